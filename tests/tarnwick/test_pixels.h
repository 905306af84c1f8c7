// Where the pixels that pass a test lie in a rendered image (anything with width, height
// and at(x, y) giving an RGB pixel).
#pragma once
#include <algorithm>
#include <cmath>

namespace kxt {

struct Ink {
  int count = 0;
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;   // inclusive bounds
  double mx = 0, my = 0;                               // centroid
  double slopeDegrees = 0;                             // principal axis, counter-clockwise as seen
  double cx() const { return (x0 + x1 + 1) / 2.0; }    // centre of the bounds
  double cy() const { return (y0 + y1 + 1) / 2.0; }
};

template <class Image, class Test>
Ink inkOf(const Image &img, const Test &test) {
  Ink ink;
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (int y = 0; y < img.height; y++)
    for (int x = 0; x < img.width; x++) {
      if (!test(img.at(x, y))) continue;
      ink.count++;
      ink.x0 = std::min(ink.x0, x);
      ink.y0 = std::min(ink.y0, y);
      ink.x1 = std::max(ink.x1, x);
      ink.y1 = std::max(ink.y1, y);
      sx += x;
      sy += y;
      sxx += (double)x * x;
      syy += (double)y * y;
      sxy += (double)x * y;
    }
  if (ink.count) {
    ink.mx = sx / ink.count;
    ink.my = sy / ink.count;
    double vxx = sxx / ink.count - ink.mx * ink.mx, vyy = syy / ink.count - ink.my * ink.my;
    double vxy = sxy / ink.count - ink.mx * ink.my;
    // y grows downwards: negated, the angle is counter-clockwise as seen.
    ink.slopeDegrees = -0.5 * std::atan2(2 * vxy, vxx - vyy) * 180.0 / M_PI;
  }
  return ink;
}

}  // namespace kxt
