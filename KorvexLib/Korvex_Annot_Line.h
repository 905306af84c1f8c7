// Korvex_Annot_Line: Line annotations (also the base of the arrow and dimension intents).
#pragma once

#include "Korvex_Annot_Markup.h"

class Korvex_Annot_Line : public Korvex_Annot_Markup {
 public:
  Korvex_Annot_Line(pdf_document *doc, kx::pdf_page *page, int pageIndex)
      : Korvex_Annot_Markup(doc, page, pageIndex, KORVEX_ANNOT_LINE) {}

  // 4 with a message for a null record; otherwise the markup's Load.
  int Load(kx::pdf_annot *record) override;
};
