/*
 * Keeps a text-markup annotation's /QuadPoints as an owned array of points. Load and
 * LoadQuadPoints read the array from the dictionary. SetQuadPoints writes new points to the
 * dictionary and the array together, and HitTest checks a point against the boxes of whole
 * quadrilaterals. Capacity is tracked apart from the count, so the array is reallocated only when
 * more points arrive than it holds.
 */
#include "Korvex_Annot_TextMarkUp.h"

#include <algorithm>
#include <new>

namespace {
const char kClass[] = "Korvex_Annot_TextMarkUp";
}  // namespace

Korvex_Annot_TextMarkUp::~Korvex_Annot_TextMarkUp() { delete[] quadPoints; }

int Korvex_Annot_TextMarkUp::Load(kx::pdf_annot *record) {
  int result = LoadRecord(kClass, record);
  if (result != KORVEX_OK) return result;
  return LoadQuadPoints();
}

int Korvex_Annot_TextMarkUp::LoadQuadPoints() {
  pdf_obj *dict = Dict();
  if (!dict) {
    KorvexMessage("%s::LoadQuadPoints, annot is null or annot->obj is null", kClass);
    return KORVEX_ERR_FAILED;
  }
  fz_context *ctx = Ctx();
  pdf_obj *list = pdf_dict_get(ctx, dict, PDF_NAME(QuadPoints));
  if (!pdf_is_array(ctx, list)) {
    KorvexMessage("%s::LoadQuadPoints, there is no QuadPoints in dict.", kClass);
    return KORVEX_ERR_FAILED;
  }
  // Two numbers make a point and an odd last number is dropped, so nine numbers give four points.
  quadPointCount = pdf_array_len(ctx, list) / 2;
  if (quadPointCount == 0) {
    KorvexMessage("%s::LoadQuadPoints, there is no line in array(QuadPoints).", kClass);
    return KORVEX_ERR_FAILED;
  }
  fz_point *loaded = new (std::nothrow) fz_point[(size_t)quadPointCount]();
  // The old array is released even when the new one could not be made, which leaves a null array
  // with count and capacity 0.
  delete[] quadPoints;
  quadPoints = loaded;
  quadPointCapacity = loaded ? quadPointCount : 0;
  if (!loaded) {
    KorvexMessage("%s::LoadQuadPoints, cannot hold %d points of array(QuadPoints).", kClass, quadPointCount);
    quadPointCount = 0;
    return KORVEX_ERR_FAILED;
  }
  ReadPointArray(list, quadPoints, quadPointCount);
  return KORVEX_OK;
}

void Korvex_Annot_TextMarkUp::SetRect(fz_rect) { KorvexRefuse(kClass, "SetRect"); }

int Korvex_Annot_TextMarkUp::SetQuadPoints(const fz_point *points, int count) {
  // A count of 0 writes an empty /QuadPoints and keeps the current allocation.
  if (count < 0) count = 0;
  if (!points && count > 0) {
    KorvexMessage("%s::SetQuadPoints, points(array) is null.", kClass);
    return KORVEX_ERR_FAILED;
  }
  pdf_obj *dict = Dict();
  if (!dict) return KORVEX_ERR_FAILED;
  fz_context *ctx = Ctx();
  // The capacity is kept apart from the count: the array grows only when it is too small.
  if (count > quadPointCapacity) {
    // Old points are not copied over, because the new points overwrite the first count entries
    // below.
    fz_point *grown = new (std::nothrow) fz_point[(size_t)count]();
    if (!grown) {
      KorvexMessage("%s::SetQuadPoints(), cannot hold %d points\n", kClass, count);
      return KORVEX_ERR_FAILED;
    }
    delete[] quadPoints;
    quadPoints = grown;
    quadPointCapacity = count;
  }
  quadPointCount = count;
  // PutPointArray lets engine errors propagate, hence the try; it also copies the points as stored
  // into quadPoints.
  fz_try(ctx) PutPointArray(PDF_NAME(QuadPoints), points, count, quadPoints);
  fz_catch(ctx) {
    KorvexMessage("%s::SetQuadPoints(), %s\n", kClass, fz_caught_message(ctx));
    return KORVEX_ERR_FAILED;
  }
  return KORVEX_OK;
}

int Korvex_Annot_TextMarkUp::SetAnnotInfo(const fz_point *points, int count, int rgb, int percent,
                                          const char16_t *title, const char16_t *subject) {
  SetMarkupInfo(rgb, percent, title, subject);
  return SetQuadPoints(points, count);
}

bool Korvex_Annot_TextMarkUp::HitTest(int x, int y, int) {
  if (quadPointCount == 0 || !quadPoints) {
    KorvexMessage("%s::HitTest, this annot's quadPointCount is 0", kClass);
    return false;
  }
  fz_point p = fz_make_point((float)x, (float)y);
  // Only whole groups of four count: six points make one quadrilateral and the last two are
  // ignored.
  for (int q = 0; q < quadPointCount / 4; q++) {
    const fz_point *first = &quadPoints[4 * q], *fourth = &quadPoints[4 * q + 3];
    fz_rect box = fz_make_rect(first->x, first->y, fourth->x, fourth->y);
    if (PointInQuadBox(&box, &p)) return true;
  }
  return false;
}

// Example: for the box (10, 20, 0, 5) the point (0, 5) lies inside, on the bound.
bool PointInQuadBox(const fz_rect *box, const fz_point *p) {
  return std::min(box->x0, box->x1) <= p->x && p->x <= std::max(box->x0, box->x1) &&
         std::min(box->y0, box->y1) <= p->y && p->y <= std::max(box->y0, box->y1);
}
