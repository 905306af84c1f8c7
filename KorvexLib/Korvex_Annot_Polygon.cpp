/*
 * Polygon methods pass kClass to markup helpers so that messages name this class. SetAnnotInfo's
 * result is that of WriteVertices, since the earlier setters report nothing.
 */
#include "Korvex_Annot_Polygon.h"

namespace {
const char kClass[] = "Korvex_Annot_Polygon";
}  // namespace

int Korvex_Annot_Polygon::Load(kx::pdf_annot *record) { return LoadRecord(kClass, record); }

int Korvex_Annot_Polygon::SetVertices(const fz_point *points, int count) {
  return WriteVertices(kClass, points, count);
}

int Korvex_Annot_Polygon::SetAnnotInfo(const fz_point *points, int count, float lineWidth, int rgb, int percent,
                                       const char16_t *title, const char16_t *subject) {
  return WriteVertexInfo(kClass, points, count, lineWidth, rgb, percent, title, subject);
}
