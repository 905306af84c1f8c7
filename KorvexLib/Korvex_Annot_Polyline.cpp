/*
 * Polylines load and write vertices through markup helpers. SetAnnotInfo repeats WriteVertexInfo's
 * steps but ends with this class's SetVertices, whose result it returns.
 */
#include "Korvex_Annot_Polyline.h"

int Korvex_Annot_Polyline::Load(kx::pdf_annot *record) { return LoadRecord("Korvex_Annot_Polyline", record); }

int Korvex_Annot_Polyline::SetVertices(const fz_point *points, int count) {
  return WriteVertices("Korvex_Annot_Polyline", points, count);
}

int Korvex_Annot_Polyline::SetAnnotInfo(const fz_point *points, int count, float lineWidth, int rgb, int percent,
                                        const char16_t *title, const char16_t *subject) {
  SetLineWidth(lineWidth);
  SetMarkupInfo(rgb, percent, title, subject);
  return SetVertices(points, count);
}
