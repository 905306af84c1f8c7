// Geometry the appearance kinds share: boxes, text layout, arrow heads, offset points.
//
// Boxes are handled here rather than with the engine's rectangle helpers, which treat a
// box with x0 > x1 or y0 > y1 as empty or infinite. Points that can run far (arrow wings,
// offset points) are computed in double precision and stored as floats.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "appearance/appearance.h"
#include "fonts/fonts.h"

namespace kx {

namespace {

// A value that can be written as a PDF number: NaN as 0, beyond the float range clamped.
float finite(double v) {
  if (std::isnan(v)) return 0;
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return (float)v;
}

}  // namespace

float finite_coord(double v) { return finite(v); }

// ---------------------------------------------------------------------------------------
// Boxes.

fz_rect transform_box(fz_rect r, fz_matrix m) {
  const double xs[2] = {finite(r.x0), finite(r.x1)}, ys[2] = {finite(r.y0), finite(r.y1)};
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool first = true;
  for (double x : xs) {
    for (double y : ys) {
      double tx = x * finite(m.a) + y * finite(m.c) + finite(m.e);
      double ty = x * finite(m.b) + y * finite(m.d) + finite(m.f);
      if (first) {
        x0 = x1 = tx;
        y0 = y1 = ty;
        first = false;
      } else {
        x0 = ::fz_min(x0, tx);
        x1 = ::fz_max(x1, tx);
        y0 = ::fz_min(y0, ty);
        y1 = ::fz_max(y1, ty);
      }
    }
  }
  return ::fz_make_rect(finite(x0), finite(y0), finite(x1), finite(y1));
}

fz_rect include_point_in_box(fz_rect box, fz_point p) {
  box.x0 = ::fz_min(box.x0, p.x);
  box.y0 = ::fz_min(box.y0, p.y);
  box.x1 = ::fz_max(box.x1, p.x);
  box.y1 = ::fz_max(box.y1, p.y);
  return box;
}

fz_rect expand_box(fz_rect box, float d) {
  return ::fz_make_rect(finite((double)box.x0 - d), finite((double)box.y0 - d), finite((double)box.x1 + d),
                      finite((double)box.y1 + d));
}

// ---------------------------------------------------------------------------------------
// Text layout.

draw_text *make_text_layout(fz_context *ctx, const da_font_info *info, const uint16_t *text, float x, float y,
                            float right) {
  return make_text_layout(ctx, info, text, (size_t)kx::ucs2_length(text), x, y, right);
}

draw_text *make_text_layout(fz_context *ctx, const da_font_info *info, const uint16_t *text, size_t len, float x,
                            float y, float right, text_wrap wrap) {
  float s = (float)info->da.font_size;
  draw_text *t = kx::new_draw_text(ctx, info->font, ::fz_scale(s, s), 0);
  if (text) {
    fz_try(ctx) kx::place_text_glyphs(ctx, t, info, text, len > INT_MAX ? INT_MAX : (int)len, x, y, right, wrap);
    fz_catch(ctx) {
      kx::drop_draw_text(ctx, t);
      ::fz_rethrow(ctx);
    }
  }
  return t;
}

namespace {

// Walks the placement of len code units from (left, y): glyph(x, y, gid, c) for every glyph
// placed. The number of lines started (the first one included) is returned. A font without
// a FreeType face places nothing and counts one line.
// What the exact wrap lets a glyph's end pass the right edge by: the rounding of a pen
// summed in floats, far below anything a reader can show.
constexpr double kExactWrapNoise = 0.001;

template <typename Fn>
int walk_text_layout(fz_context *ctx, const da_font_info *info, const uint16_t *ucs, int len, float left, float y,
                     float right, text_wrap wrap, Fn glyph) {
  FT_Face face = (info->font && info->font->font) ? (FT_Face)::fz_font_ft_face(ctx, info->font->font) : nullptr;
  if (!face || face->units_per_EM == 0 || !ucs) return 1;
  const float s = (float)info->da.font_size;
  const float step = info->lineheight * s;
  const double limit = std::trunc((double)right);
  int lines = 1;
  int on_line = 0;   // glyphs on the current line
  float x = left;
  for (int i = 0; i < len; i++) {
    uint16_t c = ucs[i];
    if (c == 13 || c == 10) {
      if (c == 13 && i + 1 < len && ucs[i + 1] == 10) i++;
      x = left;
      y -= step;
      lines++;
      on_line = 0;
      continue;
    }
    kx::freetype_lock(ctx);
    FT_UInt gid = FT_Get_Char_Index(face, c);
    FT_Fixed adv = 0;
    if (FT_Get_Advance(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_IGNORE_TRANSFORM, &adv)) adv = 0;
    kx::freetype_unlock(ctx);
    float a = (float)adv * s / face->units_per_EM;
    bool breaks;
    if (wrap == text_wrap::exact)
      breaks = on_line > 0 && (double)x + a > (double)right + kExactWrapNoise;
    else
      breaks = std::trunc((double)(x + a)) > limit;
    if (breaks) {
      x = left;
      y -= step;
      lines++;
      on_line = 0;
    }
    glyph(x, y, (int)gid, c);
    x += a;
    on_line++;
  }
  return lines;
}

}  // namespace

void place_text_glyphs(fz_context *ctx, draw_text *text, const da_font_info *info, const uint16_t *ucs, int len,
                       float left, float y, float right, text_wrap wrap) {
  walk_text_layout(ctx, info, ucs, len, left, y, right, wrap,
                   [&](float gx, float gy, int gid, int c) { kx::text_add_item(ctx, text, gx, gy, gid, c); });
}

int count_text_layout_lines(fz_context *ctx, const da_font_info *info, const uint16_t *ucs, int len, float left,
                            float right, text_wrap wrap) {
  return walk_text_layout(ctx, info, ucs, len, left, 0, right, wrap, [](float, float, int, int) {});
}

// ---------------------------------------------------------------------------------------
// Text blocks.

float font_descent(fz_context *ctx, const pdf_font_desc *font) {
  if (!font) return 0;
  if (font->descent < 0) return -font->descent / 1000.0f;
  FT_Face face = font->font ? (FT_Face)::fz_font_ft_face(ctx, font->font) : nullptr;
  if (face && face->units_per_EM > 0 && face->descender < 0) return -(float)face->descender / face->units_per_EM;
  return 0;
}

float text_block_height(fz_context *ctx, const da_font_info *info, int lines) {
  const double s = info->da.font_size;
  double h = s + (double)(lines > 1 ? lines - 1 : 0) * info->lineheight * s + font_descent(ctx, info->font) * s;
  return finite(h);
}

int automatic_text_size(fz_context *ctx, const da_font_info *info, const uint16_t *ucs, int len, float left,
                        float right, float limit) {
  da_font_info at = *info;   // the same font at the sizes tried (nothing of it is owned here)
  auto height = [&](int size) {
    at.da.font_size = size;
    int lines = count_text_layout_lines(ctx, &at, ucs, len, left, right, text_wrap::exact);
    return text_block_height(ctx, &at, lines);
  };
  // Down in steps of ten from 36 (36, 26, 16, then 4, taken without measuring), then up
  // one at a time while the text still fits, never past 36.
  int size = 36;
  float h = height(size);
  while (h >= limit) {
    size -= 10;
    if (size <= 6) {
      size = 4;
      break;
    }
    h = height(size);
  }
  while (size < 36) {
    if (height(size + 1) > limit) break;
    size++;
  }
  return size;
}

// ---------------------------------------------------------------------------------------
// Arrow heads.

namespace {

enum arrow_kind { NO_ARROW, OPEN_ARROW, CLOSED_ARROW };

arrow_kind arrow_of(const char *name) {
  if (!name) return NO_ARROW;
  if (!std::strcmp(name, "OpenArrow")) return OPEN_ARROW;
  if (!std::strcmp(name, "ClosedArrow")) return CLOSED_ARROW;
  return NO_ARROW;
}

// The wing points of a head at end, pointing back along the line towards start.
void wing_points(float width, fz_point start, fz_point end, fz_point *w1, fz_point *w2) {
  double theta = std::atan2((double)end.y - start.y, (double)end.x - start.x) + M_PI;
  double l = 6.0 * width;
  *w1 = ::fz_make_point(finite(end.x + l * std::cos(theta - 0.5)), finite(end.y + l * std::sin(theta - 0.5)));
  *w2 = ::fz_make_point(finite(end.x + l * std::cos(theta + 0.5)), finite(end.y + l * std::sin(theta + 0.5)));
}

}  // namespace

void add_arrow_head(fz_context *ctx, draw_path *path, const char *name, float width, fz_rect *box, fz_point start,
                    fz_point end) {
  arrow_kind kind = arrow_of(name);
  if (kind == NO_ARROW) return;
  fz_point w1, w2;
  wing_points(width, start, end, &w1, &w2);
  kx::path_moveto(ctx, path, w1.x, w1.y);
  kx::path_lineto(ctx, path, end.x, end.y);
  kx::path_lineto(ctx, path, w2.x, w2.y);
  if (kind == CLOSED_ARROW) kx::path_lineto(ctx, path, w1.x, w1.y);
  if (box) *box = include_point_in_box(include_point_in_box(*box, w1), w2);
}

void open_arrow_points(const char *name, fz_point *a, fz_point *b, float width, fz_point start, fz_point end) {
  if (arrow_of(name) != OPEN_ARROW) return;
  wing_points(width, start, end, a, b);
}

// ---------------------------------------------------------------------------------------
// Offset points.

void offset_points_across_segment(fz_point *first, fz_point *second, float a, fz_point p, fz_point q) {
  if (std::fabs(p.y - q.y) < 3) {   // horizontal (also when it is vertical as well)
    *first = ::fz_make_point(q.x, finite((double)q.y - a));
    *second = ::fz_make_point(q.x, finite((double)q.y + a));
    return;
  }
  if (std::fabs(p.x - q.x) < 3) {   // vertical
    *first = ::fz_make_point(finite((double)q.x - a), q.y);
    *second = ::fz_make_point(finite((double)q.x + a), q.y);
    return;
  }
  // q -/+ a times the unit normal of the segment.
  double dx = (double)q.x - p.x, dy = (double)q.y - p.y;
  double len = std::hypot(dx, dy);
  double nx = -dy / len, ny = dx / len;
  double ux = q.x - a * nx, uy = q.y - a * ny, vx = q.x + a * nx, vy = q.y + a * ny;
  if (vx < ux) {   // ordered before rounding: the floats of a nearly level pair can be equal
    std::swap(ux, vx);
    std::swap(uy, vy);
  }
  *first = ::fz_make_point(finite(ux), finite(uy));
  *second = ::fz_make_point(finite(vx), finite(vy));
}

}  // namespace kx
