// Korvex_Annot_Polyline_Dimension: PolyLines with the intent PolyLineDimension. The combined
// setter is refused.
#pragma once

#include "Korvex_Annot_Polyline.h"

class Korvex_Annot_Polyline_Dimension : public Korvex_Annot_Polyline {
 public:
  Korvex_Annot_Polyline_Dimension(pdf_document *doc, kx::pdf_page *page, int pageIndex) : Korvex_Annot_Polyline(doc, page, pageIndex) {
    type = KORVEX_ANNOT_POLYLINE_DIMENSION;
  }

  // Refused: writes nothing and returns 1.
  int SetAnnotInfo(const fz_point *, int, float, int, int, const char16_t *, const char16_t *) override {
    return KORVEX_ERR_FAILED;
  }
};
