// Korvex_Annot_FreeText_Callout: Free text with a callout line (intent FreeTextCallout).
#pragma once

#include "Korvex_Annot_FreeText.h"

class Korvex_Annot_FreeText_Callout : public Korvex_Annot_FreeText {
 public:
  Korvex_Annot_FreeText_Callout(pdf_document *doc, kx::pdf_page *page, int pageIndex) : Korvex_Annot_FreeText(doc, page, pageIndex) {
    type = KORVEX_ANNOT_FREETEXT_CALLOUT;
  }
};
