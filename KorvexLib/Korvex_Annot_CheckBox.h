// Korvex_Annot_CheckBox: check-box fields. Created as the widget class creates fields: the
// check-box field type and no further flags.
#pragma once

#include "Korvex_Annot_Widget.h"

class Korvex_Annot_CheckBox : public Korvex_Annot_Widget {
 public:
  Korvex_Annot_CheckBox(pdf_document *doc, kx::pdf_page *page, int pageIndex, Korvex_Document *owner);
  ~Korvex_Annot_CheckBox() override;
};
