// Korvex_Annot_Polygon_Cloud: Polygons with the intent PolygonCloud.
#pragma once

#include "Korvex_Annot_Polygon.h"

class Korvex_Annot_Polygon_Cloud : public Korvex_Annot_Polygon {
 public:
  Korvex_Annot_Polygon_Cloud(pdf_document *doc, kx::pdf_page *page, int pageIndex) : Korvex_Annot_Polygon(doc, page, pageIndex) {
    // Replaces the KORVEX_ANNOT_POLYGON code that the Polygon constructor passed, so the object
    // carries the cloud code.
    type = KORVEX_ANNOT_POLYGON_CLOUD;
  }
};
