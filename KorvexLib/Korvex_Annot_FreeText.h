// Korvex_Annot_FreeText: Free-text annotations: a box of text.
#pragma once

#include "Korvex_Annot_Markup.h"

class Korvex_Annot_FreeText : public Korvex_Annot_Markup {
 public:
  Korvex_Annot_FreeText(pdf_document *doc, kx::pdf_page *page, int pageIndex)
      : Korvex_Annot_Markup(doc, page, pageIndex, KORVEX_ANNOT_FREETEXT) {}
};
