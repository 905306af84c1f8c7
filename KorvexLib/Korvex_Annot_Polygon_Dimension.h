// Korvex_Annot_Polygon_Dimension: Polygons with the intent PolygonDimension.
#pragma once

#include "Korvex_Annot_Polygon.h"

class Korvex_Annot_Polygon_Dimension : public Korvex_Annot_Polygon {
 public:
  Korvex_Annot_Polygon_Dimension(pdf_document *doc, kx::pdf_page *page, int pageIndex) : Korvex_Annot_Polygon(doc, page, pageIndex) {
    type = KORVEX_ANNOT_POLYGON_DIMENSION;
  }
};
