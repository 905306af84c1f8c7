// Korvex_Annot_Polygon: Polygon annotations, described by their vertices. The class
// writes /Vertices and sets the rectangle to the vertices' bounding box.
#pragma once

#include "Korvex_Annot_Markup.h"

class Korvex_Annot_Polygon : public Korvex_Annot_Markup {
 public:
  Korvex_Annot_Polygon(pdf_document *doc, kx::pdf_page *page, int pageIndex)
      : Korvex_Annot_Markup(doc, page, pageIndex, KORVEX_ANNOT_POLYGON) {}

  // 4 with a message for a null record; otherwise the markup's Load.
  int Load(kx::pdf_annot *record) override;
  // /Vertices from count points, then the rectangle (and the popup's place) from their
  // bounding box. 0; 4 for null points; 1 on an engine error or without a record. A count
  // of 0 or less writes an empty /Vertices and leaves the rectangle.
  int SetVertices(const fz_point *points, int count);
  // Line width (1..100), colour, opacity, title and subject, then the vertices; the result
  // of SetVertices.
  virtual int SetAnnotInfo(const fz_point *points, int count, float lineWidth, int rgb, int opacity,
                           const char16_t *title, const char16_t *subject);
};
