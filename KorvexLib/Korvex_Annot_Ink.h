// Korvex_Annot_Ink: Ink drawings.
#pragma once

#include "Korvex_Annot_Markup.h"

class Korvex_Annot_Ink : public Korvex_Annot_Markup {
 public:
  Korvex_Annot_Ink(pdf_document *doc, kx::pdf_page *page, int pageIndex)
      : Korvex_Annot_Markup(doc, page, pageIndex, KORVEX_ANNOT_INK) {}
};
