// Drawing records: paths, text and the drawing that lists the paint calls.
#include <cstring>

#include "draw/draw.h"
#include "draw/records.h"

namespace kx {

namespace {

// Grows an engine-allocated array so that it holds at least need elements.
template <typename T>
void reserve(fz_context *ctx, T **items, int *cap, int need) {
  // Nothing is reallocated when the capacity already covers need, so repeated appends grow the
  // array only at powers of two.
  if (need <= *cap) return;
  // An empty array starts at 4 slots and doubles from there: with cap 0 and need 9 the loop goes
  // 4, 8, 16, so cap becomes 16.
  int grown = *cap ? *cap : 4;
  while (grown < need) {
    // Doubling is refused once grown passes 1 << 28, so the largest capacity reached is 1 << 29
    // and the int never overflows.
    if (grown > (1 << 28)) ::fz_throw(ctx, FZ_ERROR_MEMORY, "drawing record too large");
    grown *= 2;
  }
  *items = (T *)::fz_realloc(ctx, *items, (size_t)grown * sizeof(T));
  *cap = grown;
}

void append_segment(fz_context *ctx, draw_path *path, char op, const float *v, int n) {
  reserve(ctx, &path->segs, &path->cap, path->len + 1);
  path_segment &s = path->segs[path->len++];
  // Zeroing the whole segment leaves the coordinates a segment does not use at 0, e.g. all six for
  // 'h' and the last four for 'm' and 'l'.
  memset(&s, 0, sizeof s);
  s.op = op;
  if (n > 0) memcpy(s.v, v, (size_t)n * sizeof(float));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Paths.

draw_path *new_draw_path(fz_context *ctx) { return fz_malloc_struct(ctx, draw_path); }

void drop_draw_path(fz_context *ctx, draw_path *path) {
  if (!path) return;
  ::fz_free(ctx, path->segs);
  ::fz_free(ctx, path);
}

void path_moveto(fz_context *ctx, draw_path *path, float x, float y) {
  const float v[2] = {x, y};
  append_segment(ctx, path, 'm', v, 2);
  // The subpath start is kept so that path_closepath can return the current point to it.
  path->current = path->start = ::fz_make_point(x, y);
}

void path_lineto(fz_context *ctx, draw_path *path, float x, float y) {
  // The test is on the segment count, so any segment, even a closepath, lets a lineto follow; only
  // a path with no segments at all refuses it.
  if (path->len == 0) {
    ::fz_warn(ctx, "lineto with no current point");
    return;
  }
  const float v[2] = {x, y};
  append_segment(ctx, path, 'l', v, 2);
  path->current = ::fz_make_point(x, y);
}

void path_curveto(fz_context *ctx, draw_path *path, float x1, float y1, float x2, float y2, float x3, float y3) {
  if (path->len == 0) {
    ::fz_warn(ctx, "curveto with no current point");
    return;
  }
  const float v[6] = {x1, y1, x2, y2, x3, y3};
  append_segment(ctx, path, 'c', v, 6);
  path->current = ::fz_make_point(x3, y3);
}

void path_closepath(fz_context *ctx, draw_path *path) {
  if (path->len == 0) {
    ::fz_warn(ctx, "closepath with no current point");
    return;
  }
  // A close carries no coordinates; the current point goes back to the last moveto's point.
  append_segment(ctx, path, 'h', nullptr, 0);
  path->current = path->start;
}

// A null path counts as empty, so callers need not test for null first.
bool path_is_empty(const draw_path *path) { return !path || path->len == 0; }

fz_point path_current_point(const draw_path *path) { return path ? path->current : ::fz_make_point(0, 0); }

// ---------------------------------------------------------------------------------------
// Text.

draw_text *new_draw_text(fz_context *ctx, pdf_font_desc *font, fz_matrix trm, int wmode) {
  draw_text *text = fz_malloc_struct(ctx, draw_text);
  // The text holds its own font reference, released in drop_draw_text.
  text->font = ::pdf_keep_font(ctx, font);
  text->trm = trm;
  text->wmode = wmode;
  return text;
}

void drop_draw_text(fz_context *ctx, draw_text *text) {
  if (!text) return;
  ::pdf_drop_font(ctx, text->font);
  ::fz_free(ctx, text->items);
  ::fz_free(ctx, text);
}

void text_add_item(fz_context *ctx, draw_text *text, float x, float y, int gid, int ucs) {
  reserve(ctx, &text->items, &text->cap, text->len + 1);
  // The item fields are filled in declaration order: x, y, gid, ucs.
  text->items[text->len++] = draw_text_item{x, y, gid, ucs};
}

// ---------------------------------------------------------------------------------------
// Stroke styles.

stroke_style default_stroke_style(float linewidth) {
  // The defaults are caps and join of 0 and a miter limit of 10; only the line width comes from
  // the caller.
  stroke_style s;
  s.linewidth = linewidth;
  s.start_cap = s.dash_cap = s.end_cap = 0;
  s.linejoin = 0;
  s.miterlimit = 10;
  return s;
}

// ---------------------------------------------------------------------------------------
// Drawings.

drawing *new_drawing(fz_context *ctx) { return fz_malloc_struct(ctx, drawing); }

void drop_drawing(fz_context *ctx, drawing *list) {
  if (!list) return;
  // Only the len counted items are released; start_item zeroes each item, so the fields of the
  // other kinds stay null.
  for (int i = 0; i < list->len; i++) {
    drawing_item &it = list->items[i];
    ::fz_free(ctx, it.segs);
    ::fz_free(ctx, it.glyphs);
    ::pdf_drop_font(ctx, it.font);
  }
  ::fz_free(ctx, list->items);
  ::fz_free(ctx, list);
}

namespace {

int color_count(fz_context *ctx, fz_colorspace *cs) {
  // Colour spaces are matched by identity with the device spaces, so any other space, even an
  // equivalent one, throws.
  if (cs == ::fz_device_gray(ctx)) return 1;
  if (cs == ::fz_device_rgb(ctx)) return 3;
  if (cs == ::fz_device_cmyk(ctx)) return 4;
  ::fz_throw(ctx, FZ_ERROR_GENERIC, "drawing colour must be device grey, RGB or CMYK");
}

// A new item at the end of the list, painted with the given matrix, colour and opacity.
// The item is counted only once the caller has filled it (finish_item).
drawing_item &start_item(fz_context *ctx, drawing *list, drawing_item::kind_t kind, fz_matrix ctm,
                         fz_colorspace *cs, const float *color, float alpha) {
  // The colour space is checked before the list grows, so a rejected colour leaves the list
  // untouched.
  int n = color_count(ctx, cs);
  reserve(ctx, &list->items, &list->cap, list->len + 1);
  // The slot at len is not counted yet; the caller increments len once it is filled, so a failure
  // in between leaves nothing for drop_drawing to free.
  drawing_item &it = list->items[list->len];
  memset(&it, 0, sizeof it);
  it.kind = kind;
  it.ctm = ctm;
  it.n = n;
  // color must hold at least n floats (1, 3 or 4); the remaining entries stay 0 from the memset.
  for (int i = 0; i < n; i++) it.color[i] = color[i];
  it.alpha = alpha;
  return it;
}

// Copies the path's segments into the item (the item is not yet counted, so a failure
// here leaves nothing behind but the unused slot).
void copy_segments(fz_context *ctx, drawing_item &it, const draw_path *path) {
  // A null path is copied as zero segments with no allocation.
  int n = path ? path->len : 0;
  if (n > 0) {
    it.segs = (path_segment *)::fz_malloc(ctx, (size_t)n * sizeof(path_segment));
    memcpy(it.segs, path->segs, (size_t)n * sizeof(path_segment));
  }
  it.seg_len = n;
}

}  // namespace

void drawing_fill_path(fz_context *ctx, drawing *list, const draw_path *path, int even_odd, fz_matrix ctm,
                       fz_colorspace *cs, const float *color, float alpha) {
  drawing_item &it = start_item(ctx, list, drawing_item::FILL, ctm, cs, color, alpha);
  copy_segments(ctx, it, path);
  it.even_odd = even_odd;
  // Counting the item last means a failed segment copy leaves the list as it was.
  list->len++;
}

void drawing_stroke_path(fz_context *ctx, drawing *list, const draw_path *path, const stroke_style *stroke,
                         fz_matrix ctm, fz_colorspace *cs, const float *color, float alpha) {
  drawing_item &it = start_item(ctx, list, drawing_item::STROKE, ctm, cs, color, alpha);
  copy_segments(ctx, it, path);
  // Without a stroke style the item is stroked with the defaults at line width 1.
  it.stroke = stroke ? *stroke : default_stroke_style(1);
  list->len++;
}

void drawing_fill_text(fz_context *ctx, drawing *list, const draw_text *text, fz_matrix ctm, fz_colorspace *cs,
                       const float *color, float alpha) {
  drawing_item &it = start_item(ctx, list, drawing_item::TEXT, ctm, cs, color, alpha);
  // text is dereferenced directly, so unlike a path it must not be null.
  if (text->len > 0) {
    it.glyphs = (draw_text_item *)::fz_malloc(ctx, (size_t)text->len * sizeof(draw_text_item));
    memcpy(it.glyphs, text->items, (size_t)text->len * sizeof(draw_text_item));
  }
  it.glyph_len = text->len;
  // The item takes its own font reference, so the text can be dropped before the drawing.
  it.font = ::pdf_keep_font(ctx, text->font);
  it.trm = text->trm;
  it.wmode = text->wmode;
  list->len++;
}

}  // namespace kx
