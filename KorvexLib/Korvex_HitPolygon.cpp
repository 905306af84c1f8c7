#include "Korvex_HitPolygon.h"

#include <cfloat>
#include <cmath>

#include "Korvex_Types.h"

namespace {
// A coordinate beyond the single-precision range is kept at its largest finite value.
float to_float(double v) {
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return (float)v;
}
}  // namespace

// The offset is computed directly instead of through the perpendicular's slope: the slope
// form cancels catastrophically in single precision on nearly level segments and has no
// value on level ones.
void CircleLineIntersect(float x0, float y0, float x1, float y1, float r, fz_point *a, fz_point *b) {
  double dx = (double)x1 - x0;
  double dy = (double)y1 - y0;
  double len = std::hypot(dx, dy);
  if (!(len > 0) || !std::isfinite(len)) {
    *a = *b = fz_make_point(x1, y1);
    return;
  }
  double ox = r * -dy / len;
  double oy = r * dx / len;
  fz_point plus = fz_make_point(to_float(x1 + ox), to_float(y1 + oy));
  fz_point minus = fz_make_point(to_float(x1 - ox), to_float(y1 - oy));
  bool plusFirst = ox < 0 || (ox == 0 && oy < 0);
  *a = plusFirst ? plus : minus;
  *b = plusFirst ? minus : plus;
}

int HitPolygon::EvenOddTest(float x, float y) const {
  size_t n = points.size();
  if (n < 2) return 0;
  int crossings = 0;
  for (size_t i = 0; i < n; i++) {
    fz_point p = points[i];
    fz_point q = points[(i + 1) % n];
    if (!((p.y <= y && y < q.y) || (q.y <= y && y < p.y))) continue;
    float t = (y - p.y) / (q.y - p.y);
    float dx = q.x - p.x;
    float step = dx * t;
    float edgeX = p.x + step;
    if (x < edgeX) crossings++;
  }
  return crossings % 2;
}

int HitPolygon::BuildFromSegment(float x0, float y0, float x1, float y1, float width) {
  if (!(width > 0)) return KORVEX_ERR_NULL;
  float h = width / 2;
  fz_point A = fz_make_point(x0, y0);
  fz_point B = fz_make_point(x1, y1);
  if (!(x1 > x0)) {
    A = fz_make_point(x1, y1);
    B = fz_make_point(x0, y0);
  }
  // Both ends move outwards by half the width in each axis, so a level segment becomes
  // slightly slanted: its two ends never share a y.
  if (B.y > A.y) {
    A.y -= h;
    B.y += h;
  } else {
    A.y += h;
    B.y -= h;
  }
  A.x -= h;
  B.x += h;

  fz_point Ba, Bb, Aa, Ab;
  CircleLineIntersect(A.x, A.y, B.x, B.y, h, &Ba, &Bb);
  CircleLineIntersect(B.x, B.y, A.x, A.y, h, &Aa, &Ab);
  Reset();
  AddPoint(Aa);
  AddPoint(Ba);
  AddPoint(Bb);
  AddPoint(Ab);
  return KORVEX_OK;
}
