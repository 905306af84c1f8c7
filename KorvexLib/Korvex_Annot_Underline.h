// Korvex_Annot_Underline: Underlines.
#pragma once

#include "Korvex_Annot_TextMarkUp.h"

// Fixes the type to KORVEX_ANNOT_UNDERLINE; points, loading and hit-testing come from
// Korvex_Annot_TextMarkUp.
class Korvex_Annot_Underline : public Korvex_Annot_TextMarkUp {
 public:
  Korvex_Annot_Underline(pdf_document *doc, kx::pdf_page *page, int pageIndex)
      : Korvex_Annot_TextMarkUp(doc, page, pageIndex, KORVEX_ANNOT_UNDERLINE) {}
};
