// A status stamp text (what ApplyStatusStamp hands over) as the viewer core's stamp: the
// fields the reader passes to the viewer's AddText, for tests and benchmarks that draw
// straight into a ViewerCore. Header only: its users link the reader's logic and viewer.
#pragma once
#include <cstdint>

#include "StatusStamps.h"
#include "ViewerCore.h"

namespace kxt {

inline viewer::StampText viewerStamp(const StampText &t) {
  viewer::StampText s;
  s.page = t.page;
  s.text = t.text;
  s.x = t.x;
  s.y = t.y;
  s.face = t.face;
  s.lineFlag = t.lineFlag;
  s.size = t.size;
  s.colorref = (uint32_t)t.colour;
  s.style = t.style;
  s.opacity = t.opacity;
  s.angle = t.angle;
  return s;
}

}  // namespace kxt
