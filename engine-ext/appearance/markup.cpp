// Text-markup (Highlight, Underline, StrikeOut) and redaction appearances, drawn from the
// annotation's /QuadPoints: quad k is points 4k to 4k+3, p1 p2 p3 p4, its bottom edge p3
// to p4 and its height vector u = p2 - p4; its box is the bounding box of its points.
#include <cmath>

#include "appearance/appearance.h"

namespace kx {

namespace {

fz_rect points_box(const fz_point *pts, int n) {
  fz_rect box = ::fz_make_rect(pts[0].x, pts[0].y, pts[0].x, pts[0].y);
  for (int i = 1; i < n; i++) box = kx::include_point_in_box(box, pts[i]);
  return box;
}

// Appends the box of quad q as a move and four lines: (x0, y1) (x1, y1) (x1, y0)
// (x0, y0) (x0, y1).
void append_quad_box(fz_context *ctx, draw_path *path, const fz_point *q) {
  fz_rect b = points_box(q, 4);
  kx::path_moveto(ctx, path, b.x0, b.y1);
  kx::path_lineto(ctx, path, b.x1, b.y1);
  kx::path_lineto(ctx, path, b.x1, b.y0);
  kx::path_lineto(ctx, path, b.x0, b.y0);
  kx::path_lineto(ctx, path, b.x0, b.y1);
}

fz_matrix page_matrix(pdf_annot *annot) { return annot->page ? annot->page->ctm : fz_identity; }

// What a quad painter works with: the quad points, the page matrix, the drawing to paint
// into and a path slot whose path is dropped with the drawing's other records.
struct quad_drawing {
  fz_point *pts;
  int count;
  fz_matrix ctm;
  drawing *list;
  draw_path *path;
};

using quad_painter = void(fz_context *ctx, pdf_document *doc, pdf_annot *annot, quad_drawing *q, const void *arg);

// Reads the quads and, when there are any, paints them with paint and stores the drawing
// over the box of all quad points (the rollover and down appearances with states, else
// the normal one). No quads: nothing is drawn or stored.
void draw_quads(fz_context *ctx, pdf_document *doc, pdf_annot *annot, quad_painter *paint, const void *arg,
                bool states) {
  quad_drawing q = {};
  fz_var(q);
  fz_try(ctx) {
    q.pts = kx::read_quad_points(ctx, doc, annot->obj, &q.count);
    if (!q.pts || q.count < 4) break;
    q.ctm = page_matrix(annot);
    q.list = kx::new_drawing(ctx);
    paint(ctx, doc, annot, &q, arg);
    fz_rect box = kx::transform_box(points_box(q.pts, q.count), q.ctm);
    if (states)
      kx::set_state_appearances(ctx, doc, annot, box, q.list);
    else
      kx::set_normal_appearance(ctx, doc, annot, box, q.list);
  }
  fz_always(ctx) {
    ::fz_free(ctx, q.pts);
    kx::drop_draw_path(ctx, q.path);
    kx::drop_drawing(ctx, q.list);
  }
  fz_catch(ctx) ::fz_rethrow(ctx);
}

// One path holding the boxes of all quads.
void all_quad_boxes(fz_context *ctx, quad_drawing *q) {
  q->path = kx::new_draw_path(ctx);
  for (int k = 0; k + 3 < q->count; k += 4) append_quad_box(ctx, q->path, q->pts + k);
}

// A redaction colour entry (/AFC, /IC) as RGB: false when it gives no colour (absent, or an
// array of 2 or more than 4 numbers); an entry that is no array or an empty array is white.
bool redact_rgb(fz_context *ctx, pdf_obj *annot, const char *key, float rgb[3]) {
  pdf_obj *v = ::pdf_dict_gets(ctx, annot, key);
  if (!v) return false;
  int n = ::pdf_array_len(ctx, v);
  if (!::pdf_is_array(ctx, v) || n == 0) {
    rgb[0] = rgb[1] = rgb[2] = 1;
    return true;
  }
  float c[4];
  for (int i = 0; i < 4; i++) c[i] = i < n ? ::pdf_array_get_real(ctx, v, i) : 0;
  switch (n) {
    case 1: kx::gray_to_rgb(c[0], rgb); return true;
    case 3: rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2]; return true;
    case 4: kx::cmyk_to_rgb(c, rgb); return true;
    default: return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Text markup.

void synth_markup(fz_context *ctx, pdf_document *doc, pdf_annot *annot, int type) {
  float rgb[3];
  float width_factor = 0, height_factor = 0;
  switch (type) {
    case PDF_ANNOT_HIGHLIGHT: rgb[0] = 1, rgb[1] = 1, rgb[2] = 0; break;
    case PDF_ANNOT_UNDERLINE: rgb[0] = 0, rgb[1] = 0, rgb[2] = 1, width_factor = 0.07f, height_factor = 0.075f; break;
    case PDF_ANNOT_STRIKE_OUT: rgb[0] = 1, rgb[1] = 0, rgb[2] = 0, width_factor = 0.07f, height_factor = 0.375f; break;
    default: return;
  }
  pdf_obj *obj = annot->obj;
  float alpha = 1;
  if (::pdf_dict_get(ctx, obj, PDF_NAME(CA))) {
    alpha = kx::annot_opacity(ctx, obj, 1);
    if (type != PDF_ANNOT_STRIKE_OUT) alpha *= 0.5f;
  }
  if (pdf_obj *c = ::pdf_dict_get(ctx, obj, PDF_NAME(C))) {
    int n = ::pdf_array_len(ctx, c);
    float v[4];
    for (int i = 0; i < 4; i++) v[i] = i < n ? ::pdf_array_get_real(ctx, c, i) : 0;
    if (!::pdf_is_array(ctx, c) || n == 0) {
      rgb[0] = rgb[1] = rgb[2] = 1;
      alpha = 0;
    } else if (n == 1) {
      kx::gray_to_rgb(v[0], rgb);
    } else if (n == 3) {
      rgb[0] = v[0], rgb[1] = v[1], rgb[2] = v[2];
    } else if (n == 4) {
      kx::cmyk_to_rgb(v, rgb);
    }
  }
  if (type == PDF_ANNOT_HIGHLIGHT)
    kx::draw_highlight_quads(ctx, doc, annot, rgb, alpha);
  else
    kx::draw_markup_lines(ctx, doc, annot, rgb, alpha, width_factor, height_factor);
}

namespace {

struct line_style {
  const float *rgb;
  float alpha, width_factor, height_factor;
};

void paint_markup_lines(fz_context *ctx, pdf_document *, pdf_annot *, quad_drawing *q, const void *arg) {
  const line_style &ls = *static_cast<const line_style *>(arg);
  float width = 0;
  for (int k = 0; k + 3 < q->count; k += 4) {
    const fz_point &p2 = q->pts[k + 1], &p3 = q->pts[k + 2], &p4 = q->pts[k + 3];
    float ux = p2.x - p4.x, uy = p2.y - p4.y;
    float w = std::sqrt(ux * ux + uy * uy) * ls.width_factor;
    float ax = p3.x + ls.height_factor * ux, ay = p3.y + ls.height_factor * uy;
    float bx = p4.x + ls.height_factor * ux, by = p4.y + ls.height_factor * uy;
    // Lines of one width share a path; a new width strokes what was collected.
    if (q->path && !(std::fabs(w - width) < 0.00001f)) {
      stroke_style st = kx::default_stroke_style(width);
      kx::drawing_stroke_path(ctx, q->list, q->path, &st, q->ctm, ::fz_device_rgb(ctx), ls.rgb, ls.alpha);
      kx::drop_draw_path(ctx, q->path);
      q->path = nullptr;
    }
    if (!q->path) {
      q->path = kx::new_draw_path(ctx);
      width = w;
    }
    kx::path_moveto(ctx, q->path, ax, ay);
    kx::path_lineto(ctx, q->path, bx, by);
  }
  stroke_style st = kx::default_stroke_style(width);
  kx::drawing_stroke_path(ctx, q->list, q->path, &st, q->ctm, ::fz_device_rgb(ctx), ls.rgb, ls.alpha);
}

struct fill_style {
  const float *rgb;
  float alpha;
};

void paint_highlight(fz_context *ctx, pdf_document *, pdf_annot *, quad_drawing *q, const void *arg) {
  const fill_style &fs = *static_cast<const fill_style *>(arg);
  for (int k = 0; k + 3 < q->count; k += 4) {
    q->path = kx::new_draw_path(ctx);
    append_quad_box(ctx, q->path, q->pts + k);
    kx::drawing_fill_path(ctx, q->list, q->path, 0, q->ctm, ::fz_device_rgb(ctx), fs.rgb, fs.alpha);
    kx::drop_draw_path(ctx, q->path);
    q->path = nullptr;
  }
}

}  // namespace

void draw_markup_lines(fz_context *ctx, pdf_document *doc, pdf_annot *annot, const float rgb[3], float alpha,
                       float width_factor, float height_factor) {
  const line_style ls = {rgb, alpha, width_factor, height_factor};
  draw_quads(ctx, doc, annot, paint_markup_lines, &ls, false);
}

void draw_highlight_quads(fz_context *ctx, pdf_document *doc, pdf_annot *annot, const float rgb[3], float alpha) {
  const fill_style fs = {rgb, alpha};
  draw_quads(ctx, doc, annot, paint_highlight, &fs, false);
}

// ---------------------------------------------------------------------------------------
// Redaction.

void synth_redact(fz_context *ctx, pdf_document *doc, pdf_annot *annot) {
  float fill[3];
  bool has_fill = redact_rgb(ctx, annot->obj, "AFC", fill);
  kx::draw_redact_normal(ctx, doc, annot, has_fill ? fill : nullptr);
  kx::draw_redact_states(ctx, doc, annot);
}

namespace {

// The normal appearance: the boxes filled with fill_rgb (when given) under an outline of
// /OC (red by default), width 2, both at the /CA opacity, 0 when /CA is missing.
void paint_redact_normal(fz_context *ctx, pdf_document *doc, pdf_annot *annot, quad_drawing *q, const void *arg) {
  const float *fill_rgb = static_cast<const float *>(arg);
  float outline[4];
  fz_colorspace *cs = kx::color_or_red(ctx, doc, ::pdf_dict_get(ctx, annot->obj, PDF_NAME(OC)), outline);
  float alpha = kx::annot_opacity(ctx, annot->obj, 0);
  all_quad_boxes(ctx, q);
  if (fill_rgb) kx::drawing_fill_path(ctx, q->list, q->path, 0, q->ctm, ::fz_device_rgb(ctx), fill_rgb, alpha);
  stroke_style st = kx::default_stroke_style(2);
  kx::drawing_stroke_path(ctx, q->list, q->path, &st, q->ctm, cs, outline, alpha);
}

// The rollover and down appearances: the boxes filled opaque with /IC: 1, 3 or 4 numbers
// in their colour space; white when /IC is present but no array or empty; no fill when it
// is absent or of another length.
void paint_redact_states(fz_context *ctx, pdf_document *doc, pdf_annot *annot, quad_drawing *q, const void *) {
  pdf_obj *ic = ::pdf_dict_get(ctx, annot->obj, PDF_NAME(IC));
  float color[4] = {1, 1, 1, 0};
  fz_colorspace *cs = nullptr;
  if (ic && (!::pdf_is_array(ctx, ic) || ::pdf_array_len(ctx, ic) == 0))
    cs = ::fz_device_rgb(ctx);
  else if (ic)
    cs = kx::color_from_array(ctx, doc, ic, color);
  all_quad_boxes(ctx, q);
  if (cs) kx::drawing_fill_path(ctx, q->list, q->path, 0, q->ctm, cs, color, 1);
}

}  // namespace

void draw_redact_normal(fz_context *ctx, pdf_document *doc, pdf_annot *annot, const float *fill_rgb) {
  draw_quads(ctx, doc, annot, paint_redact_normal, fill_rgb, false);
}

void draw_redact_states(fz_context *ctx, pdf_document *doc, pdf_annot *annot) {
  draw_quads(ctx, doc, annot, paint_redact_states, nullptr, true);
}

}  // namespace kx
