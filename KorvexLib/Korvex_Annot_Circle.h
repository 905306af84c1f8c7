// Korvex_Annot_Circle: Circle annotations.
#pragma once

#include "Korvex_Annot_Markup.h"

class Korvex_Annot_Circle : public Korvex_Annot_Markup {
 public:
  Korvex_Annot_Circle(pdf_document *doc, kx::pdf_page *page, int pageIndex)
      : Korvex_Annot_Markup(doc, page, pageIndex, KORVEX_ANNOT_CIRCLE) {}

  // 4 with a message for a null record; otherwise the markup's Load.
  int Load(kx::pdf_annot *record) override;
};
