// Korvex_Annot_CheckBox: Check-box fields.
#pragma once

#include "Korvex_Annot_Widget.h"

class Korvex_Annot_CheckBox : public Korvex_Annot_Widget {
 public:
  Korvex_Annot_CheckBox(pdf_document *doc, kx::pdf_page *page, int pageIndex, Korvex_Document *owner)
      : Korvex_Annot_Widget(doc, page, pageIndex, KORVEX_WIDGET_CHECKBOX, owner) {}
};
