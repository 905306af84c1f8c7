// Korvex_Annot_Polyline: PolyLine annotations, described by their vertices. The class
// writes /Vertices and sets the rectangle to the vertices' bounding box.
#pragma once

#include "Korvex_Annot_Markup.h"

class Korvex_Annot_Polyline : public Korvex_Annot_Markup {
 public:
  Korvex_Annot_Polyline(pdf_document *doc, kx::pdf_page *page, int pageIndex)
      : Korvex_Annot_Markup(doc, page, pageIndex, KORVEX_ANNOT_POLYLINE) {}

  // 4 with a message for a null record; otherwise the markup's Load.
  int Load(kx::pdf_annot *record) override;
  // As the polygon's SetVertices (messages name this class).
  int SetVertices(const fz_point *points, int count);
  // As the polygon's SetAnnotInfo.
  virtual int SetAnnotInfo(const fz_point *points, int count, float lineWidth, int rgb, int opacity,
                           const char16_t *title, const char16_t *subject);
};
