// Korvex_Annot_FileAttachment: File attachments. Their icon has a fixed size, so the rectangle
// setter is refused.
#pragma once

#include "Korvex_Annot_Markup.h"

class Korvex_Annot_FileAttachment : public Korvex_Annot_Markup {
 public:
  Korvex_Annot_FileAttachment(pdf_document *doc, kx::pdf_page *page, int pageIndex)
      : Korvex_Annot_Markup(doc, page, pageIndex, KORVEX_ANNOT_FILEATTACHMENT) {}

  // 4 with a message for a null record; otherwise the markup's Load.
  int Load(kx::pdf_annot *record) override;
  // Refused: prints the refusal and changes nothing.
  void SetRect(fz_rect rect) override;
};
