// Korvex_Annot_FileAttachment: File attachments.
#pragma once

#include "Korvex_Annot_Markup.h"

class Korvex_Annot_FileAttachment : public Korvex_Annot_Markup {
 public:
  Korvex_Annot_FileAttachment(pdf_document *doc, kx::pdf_page *page, int pageIndex)
      : Korvex_Annot_Markup(doc, page, pageIndex, KORVEX_ANNOT_FILEATTACHMENT) {}
};
