// Small geometry for hit testing: a polygon with an even-odd point test, the band of a
// given width around a segment, and the points beside a segment's end on the
// perpendicular through that end (also used for callout arrow heads).
#pragma once

#include <vector>

#include "kx.h"

// The two points at distance r from (x1, y1) on the line through (x1, y1) perpendicular to
// the segment from (x0, y0): (x1, y1) -/+ r (-dy, dx) / |d|, computed in double precision
// and rounded to single precision. a is the point whose exact x is the smaller (decided
// before rounding, so the two never swap); when both have the same exact x (a level
// segment), a is the lower one. A segment of length 0 has no perpendicular: a and b are
// then (x1, y1). Finite arguments give finite points (a coordinate past the single-precision
// range is kept at the largest finite value).
void CircleLineIntersect(float x0, float y0, float x1, float y1, float r, fz_point *a, fz_point *b);

class HitPolygon {
 public:
  void AddPoint(fz_point p) { points.push_back(p); }
  void Reset() { points.clear(); }
  // 1 when (x, y) lies inside the closed polygon by the even-odd rule, else 0; a polygon of
  // fewer than two points contains nothing.
  int EvenOddTest(float x, float y) const;
  bool Contains(float x, float y) const { return EvenOddTest(x, y) != 0; }
  // Makes the polygon the rectangle of the given width around the segment, lengthened by
  // half the width at both ends. 0, or 4 (polygon untouched) when width is 0 or less.
  int BuildFromSegment(float x0, float y0, float x1, float y1, float width);

  int Count() const { return (int)points.size(); }
  fz_point Point(int i) const { return points[(size_t)i]; }

 private:
  std::vector<fz_point> points;
};
