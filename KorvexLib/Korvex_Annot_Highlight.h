// Korvex_Annot_Highlight: Highlights.
#pragma once

#include "Korvex_Annot_TextMarkUp.h"

// Adds no members: only fixes the type to KORVEX_ANNOT_HIGHLIGHT and inherits all text-markup
// behaviour.
class Korvex_Annot_Highlight : public Korvex_Annot_TextMarkUp {
 public:
  Korvex_Annot_Highlight(pdf_document *doc, kx::pdf_page *page, int pageIndex)
      : Korvex_Annot_TextMarkUp(doc, page, pageIndex, KORVEX_ANNOT_HIGHLIGHT) {}
};
