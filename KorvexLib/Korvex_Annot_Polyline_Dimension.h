// Korvex_Annot_Polyline_Dimension: PolyLines with the intent PolyLineDimension.
#pragma once

#include "Korvex_Annot_Polyline.h"

class Korvex_Annot_Polyline_Dimension : public Korvex_Annot_Polyline {
 public:
  Korvex_Annot_Polyline_Dimension(pdf_document *doc, kx::pdf_page *page, int pageIndex) : Korvex_Annot_Polyline(doc, page, pageIndex) {
    type = KORVEX_ANNOT_POLYLINE_DIMENSION;
  }
};
