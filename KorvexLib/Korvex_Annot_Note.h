// Korvex_Annot_Note: Sticky notes (Text annotations).
#pragma once

#include "Korvex_Annot_Markup.h"

class Korvex_Annot_Note : public Korvex_Annot_Markup {
 public:
  Korvex_Annot_Note(pdf_document *doc, kx::pdf_page *page, int pageIndex)
      : Korvex_Annot_Markup(doc, page, pageIndex, KORVEX_ANNOT_TEXT) {}
};
