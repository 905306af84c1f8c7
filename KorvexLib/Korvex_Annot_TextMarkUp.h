// Korvex_Annot_TextMarkUp: the common class of the text-markup annotations (highlight,
// underline, squiggly, strike-out), which mark runs of text.
#pragma once

#include "Korvex_Annot_Markup.h"

class Korvex_Annot_TextMarkUp : public Korvex_Annot_Markup {
 public:
  Korvex_Annot_TextMarkUp(pdf_document *doc, kx::pdf_page *page, int pageIndex, int type)
      : Korvex_Annot_Markup(doc, page, pageIndex, type) {}
};
