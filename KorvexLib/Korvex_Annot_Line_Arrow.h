// Korvex_Annot_Line_Arrow: Lines with the intent LineArrow.
#pragma once

#include "Korvex_Annot_Line.h"

class Korvex_Annot_Line_Arrow : public Korvex_Annot_Line {
 public:
  Korvex_Annot_Line_Arrow(pdf_document *doc, kx::pdf_page *page, int pageIndex) : Korvex_Annot_Line(doc, page, pageIndex) {
    // Replaces the KORVEX_ANNOT_LINE code that the Line constructor passed to the markup base with
    // the arrow code.
    type = KORVEX_ANNOT_LINE_ARROW;
  }
};
