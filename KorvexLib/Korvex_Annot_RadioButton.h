// Korvex_Annot_RadioButton: radio-button fields. A new one also gets the flags NoToggleToOff
// and Radio (0xC000).
#pragma once

#include "Korvex_Annot_Widget.h"

class Korvex_Annot_RadioButton : public Korvex_Annot_Widget {
 public:
  Korvex_Annot_RadioButton(pdf_document *doc, kx::pdf_page *page, int pageIndex, Korvex_Document *owner);
  ~Korvex_Annot_RadioButton() override;

  // The widget's Create, then the radio flags: their result.
  int Create() override;
};
