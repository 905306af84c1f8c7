// Korvex_Annot_Note: Sticky notes (Text annotations). Their icon has a fixed size, so
// the rectangle setter is refused.
#pragma once

#include "Korvex_Annot_Markup.h"

class Korvex_Annot_Note : public Korvex_Annot_Markup {
 public:
  Korvex_Annot_Note(pdf_document *doc, kx::pdf_page *page, int pageIndex)
      : Korvex_Annot_Markup(doc, page, pageIndex, KORVEX_ANNOT_TEXT) {}

  // 4 with a message for a null record; otherwise the markup's Load.
  int Load(kx::pdf_annot *record) override;
  // Refused: prints the refusal and changes nothing.
  void SetRect(fz_rect rect) override;
};
