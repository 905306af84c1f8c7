// Korvex_Annot_RubberStamp: Rubber stamps (Stamp annotations).
#pragma once

#include "Korvex_Annot_Markup.h"

class Korvex_Annot_RubberStamp : public Korvex_Annot_Markup {
 public:
  Korvex_Annot_RubberStamp(pdf_document *doc, kx::pdf_page *page, int pageIndex)
      : Korvex_Annot_Markup(doc, page, pageIndex, KORVEX_ANNOT_STAMP) {}

  // 4 with a message for a null record; otherwise the markup's Load.
  int Load(kx::pdf_annot *record) override;
};
