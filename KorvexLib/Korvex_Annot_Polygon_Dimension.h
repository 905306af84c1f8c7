// Korvex_Annot_Polygon_Dimension: Polygons with the intent PolygonDimension. The combined
// setter is refused.
#pragma once

#include "Korvex_Annot_Polygon.h"

class Korvex_Annot_Polygon_Dimension : public Korvex_Annot_Polygon {
 public:
  Korvex_Annot_Polygon_Dimension(pdf_document *doc, kx::pdf_page *page, int pageIndex) : Korvex_Annot_Polygon(doc, page, pageIndex) {
    type = KORVEX_ANNOT_POLYGON_DIMENSION;
  }

  // Refused: writes nothing and returns 1.
  int SetAnnotInfo(const fz_point *, int, float, int, int, const char16_t *, const char16_t *) override {
    return KORVEX_ERR_FAILED;
  }
};
