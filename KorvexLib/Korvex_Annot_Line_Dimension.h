// Korvex_Annot_Line_Dimension: Lines with the intent LineDimension.
#pragma once

#include "Korvex_Annot_Line.h"

class Korvex_Annot_Line_Dimension : public Korvex_Annot_Line {
 public:
  Korvex_Annot_Line_Dimension(pdf_document *doc, kx::pdf_page *page, int pageIndex) : Korvex_Annot_Line(doc, page, pageIndex) {
    // Replaces the KORVEX_ANNOT_LINE code that the Line constructor passed to the markup base with
    // the dimension code.
    type = KORVEX_ANNOT_LINE_DIMENSION;
  }
};
