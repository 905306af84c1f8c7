/*
 * Holds ink strokes as one flat point array plus a count per stroke, read from /InkList by Load
 * and freed by the destructor. HitTest walks the same layout, so the counts and points must stay
 * in step.
 */
#include "Korvex_Annot_Ink.h"

#include <climits>
#include <new>

#include "Korvex_HitPolygon.h"

Korvex_Annot_Ink::~Korvex_Annot_Ink() {
  delete[] inkCounts;
  delete[] inkPoints;
}

// Loading stops at the first failing step, so GetLineWidth runs only once the record and ink list
// have both loaded.
int Korvex_Annot_Ink::Load(kx::pdf_annot *record) {
  int result = LoadRecord("Korvex_Annot_Ink", record);
  if (result != KORVEX_OK) return result;
  result = LoadInkList();
  if (result != KORVEX_OK) return result;
  GetLineWidth();
  return KORVEX_OK;
}

int Korvex_Annot_Ink::LoadInkList() {
  pdf_obj *dict = Dict();
  if (!dict) {
    KorvexMessage("Korvex_Annot_Ink::LoadInkList, annot is null or annot->obj is null");
    return KORVEX_ERR_FAILED;
  }
  fz_context *ctx = Ctx();
  pdf_obj *list = pdf_dict_get(ctx, dict, PDF_NAME(InkList));
  if (!pdf_is_array(ctx, list)) {
    KorvexMessage("Korvex_Annot_Ink::LoadInkList, there is no InkList in dict.");
    return KORVEX_ERR_FAILED;
  }
  lineCount = pdf_array_len(ctx, list);
  if (lineCount == 0) {
    KorvexMessage("Korvex_Annot_Ink::LoadInkList, there is no line in array(InkList).");
    return KORVEX_ERR_FAILED;
  }

  // Each load replaces earlier arrays. For example, /InkList [[0 0 10 10] [5 5 6 6 7 7]] gives
  // counts 2 and 3 and a total of 5. An odd-length stroke drops its last number, and a non-array
  // stroke counts 0.
  delete[] inkCounts;
  delete[] inkPoints;
  inkPoints = nullptr;
  inkCounts = new (std::nothrow) int[(size_t)lineCount]();
  // Strokes may share one array object: the total is counted wide.
  long long total = 0;
  for (int i = 0; inkCounts && i < lineCount; i++) {
    pdf_obj *stroke = pdf_array_get(ctx, list, i);
    inkCounts[i] = pdf_is_array(ctx, stroke) ? pdf_array_len(ctx, stroke) / 2 : 0;
    total += inkCounts[i];
  }
  // The cap keeps the byte size of the point array within int. Above it, or when allocation fails,
  // the counts are dropped as well and lineCount returns to 0.
  if (inkCounts && total > 0 && total <= (long long)(INT_MAX / sizeof(fz_point)))
    inkPoints = new (std::nothrow) fz_point[(size_t)total]();
  if (!inkCounts || (total > 0 && !inkPoints)) {
    KorvexMessage("Korvex_Annot_Ink::LoadInkList, cannot hold %lld points of array(InkList).", total);
    delete[] inkCounts;
    inkCounts = nullptr;
    lineCount = 0;
    return KORVEX_ERR_FAILED;
  }
  // With no points, the counts stay and inkPoints stays null, so HitTest returns false.
  if (total == 0) {
    KorvexMessage("Korvex_Annot_Ink::LoadInkList, there is no any points in array(InkList).");
    return KORVEX_ERR_FAILED;
  }

  // The second stroke starts at inkPoints + 2 in the example, after the first stroke's points.
  fz_point *p = inkPoints;
  for (int i = 0; i < lineCount; p += inkCounts[i], i++)
    ReadPointArray(pdf_array_get(ctx, list, i), p, inkCounts[i]);
  return KORVEX_OK;
}

// The rectangle grows by the line width on every side. For example, width 2 turns [10 10 20 20]
// into [8 8 22 22].
void Korvex_Annot_Ink::SetRect(fz_rect rect) {
  if (!Dict()) return;
  float w = GetLineWidth();
  rect.x0 -= w;
  rect.y0 -= w;
  rect.x1 += w;
  rect.y1 += w;
  Korvex_Annot_Markup::SetRect(rect);
}

bool Korvex_Annot_Ink::HitTest(int x, int y, int tolerance) {
  if (lineCount == 0 || !inkCounts || !inkPoints) return false;
  float px = (float)x, py = (float)y;
  // Tolerance 3 with line width 1 gives a band 7 wide; 2LL keeps the doubling from overflowing
  // int.
  float w = (float)(2LL * tolerance) + GetLineWidth();
  HitPolygon band;
  const fz_point *stroke = inkPoints;
  for (int i = 0; i < lineCount; stroke += inkCounts[i], i++) {
    // A stroke with one point has no segment, so it can never be hit.
    for (int k = 0; k + 1 < inkCounts[i]; k++) {
      fz_point p = stroke[k], q = stroke[k + 1];
      if (band.BuildFromSegment(p.x, p.y, q.x, q.y, w) == KORVEX_OK && band.Contains(px, py)) return true;
    }
  }
  return false;
}
