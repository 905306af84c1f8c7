// Korvex_Annot_TextField: text fields. A new one also gets the flags DoNotSpellCheck and
// DoNotScroll (0xC00000) and a default appearance, so its appearance can be built.
#pragma once

#include "Korvex_Annot_Widget.h"

class Korvex_Annot_TextField : public Korvex_Annot_Widget {
 public:
  Korvex_Annot_TextField(pdf_document *doc, kx::pdf_page *page, int pageIndex, Korvex_Document *owner);
  ~Korvex_Annot_TextField() override;

  // The widget's Create, a /DA (the form's, else "/Helv 0 Tf 0 g" with Helvetica in the
  // form's /DR), then the text-field flags: their result.
  int Create() override;
};
