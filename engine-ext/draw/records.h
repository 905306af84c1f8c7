// The inside of the drawing records, shared by the records and the content-stream writer
// (not part of draw.h: the rest of the system builds records through its functions).
#pragma once

#include "draw/draw.h"

namespace kx {

struct path_segment {
  char op;          // 'm', 'l', 'c' or 'h'
  float v[6];       // m, l: x y; c: x1 y1 x2 y2 x3 y3
};

struct draw_path {
  int len;
  int cap;
  path_segment *segs;
  fz_point current;
  fz_point start;   // of the current subpath
};

struct drawing_item {
  enum kind_t { FILL, STROKE, TEXT } kind;
  fz_matrix ctm;
  int n;                    // colour components: 1 grey, 3 RGB, 4 CMYK
  float color[4];
  float alpha;
  // FILL, STROKE
  int seg_len;
  path_segment *segs;
  int even_odd;
  stroke_style stroke;
  // TEXT
  pdf_font_desc *font;      // one reference held
  fz_matrix trm;
  int wmode;
  int glyph_len;
  draw_text_item *glyphs;
};

struct drawing {
  int len;
  int cap;
  drawing_item *items;
};

}  // namespace kx
