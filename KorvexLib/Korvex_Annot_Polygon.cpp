#include "Korvex_Annot_Polygon.h"

int Korvex_Annot_Polygon::Load(kx::pdf_annot *record) { return LoadRecord("Korvex_Annot_Polygon", record); }

int Korvex_Annot_Polygon::SetVertices(const fz_point *points, int count) {
  return WriteVertices("Korvex_Annot_Polygon", points, count);
}

int Korvex_Annot_Polygon::SetAnnotInfo(const fz_point *points, int count, float lineWidth, int rgb, int percent,
                                       const char16_t *title, const char16_t *subject) {
  SetLineWidth(lineWidth);
  SetMarkupInfo(rgb, percent, title, subject);
  return SetVertices(points, count);
}
