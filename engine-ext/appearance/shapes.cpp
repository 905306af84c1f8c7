// Line, square, circle, polygon and polyline appearances, and the frame they share with
// the cloud and the icons.
//
// Shapes are built in PDF user space and painted under the page matrix, with round caps
// and joins at the /BS width. Closed shapes are filled with /IC (non-zero winding) before
// they are stroked with /C; lines and polylines are only stroked.
#include "appearance/shape_frame.h"

namespace kx {

// ---------------------------------------------------------------------------------------
// The frame.

void paint_and_store(fz_context *ctx, pdf_document *doc, pdf_annot *annot, shape_painter *paint) {
  shape_records r = {};
  fz_var(r);
  fz_try(ctx) {
    fz_matrix ctm = annot->page ? annot->page->ctm : fz_identity;
    r.list = kx::new_drawing(ctx);
    fz_rect box = paint(ctx, doc, annot->obj, ctm, &r);
    kx::set_normal_appearance(ctx, doc, annot, kx::transform_box(box, ctm), r.list);
  }
  fz_always(ctx) {
    kx::drop_draw_path(ctx, r.path);
    kx::drop_draw_path(ctx, r.extra);
    kx::drop_drawing(ctx, r.list);
  }
  fz_catch(ctx) ::fz_rethrow(ctx);
}

shape_style read_shape_style(fz_context *ctx, pdf_document *doc, pdf_obj *obj, bool filled) {
  shape_style s;
  s.alpha = kx::annot_opacity(ctx, obj, 1);
  s.stroke_cs = kx::color_or_red(ctx, doc, ::pdf_dict_get(ctx, obj, PDF_NAME(C)), s.stroke);
  s.fill_cs = filled ? kx::color_from_array(ctx, doc, ::pdf_dict_get(ctx, obj, PDF_NAME(IC)), s.fill) : nullptr;
  s.width = kx::annot_border_width(ctx, obj);
  s.st = kx::default_stroke_style(s.width);
  s.st.start_cap = s.st.end_cap = 1;   // round
  s.st.linejoin = 1;
  return s;
}

void fill_shape(fz_context *ctx, drawing *list, const draw_path *path, const shape_style &s, fz_matrix ctm) {
  if (s.fill_cs) kx::drawing_fill_path(ctx, list, path, 0, ctm, s.fill_cs, s.fill, s.alpha);
}

void stroke_shape(fz_context *ctx, drawing *list, const draw_path *path, const shape_style &s, fz_matrix ctm) {
  kx::drawing_stroke_path(ctx, list, path, &s.st, ctm, s.stroke_cs, s.stroke, s.alpha);
}

int vertex_count(fz_context *ctx, pdf_obj *vertices) {
  return ::pdf_is_array(ctx, vertices) ? ::pdf_array_len(ctx, vertices) / 2 : 0;
}

fz_point vertex_at(fz_context *ctx, pdf_obj *vertices, int i) {
  return ::fz_make_point(::pdf_array_get_real(ctx, vertices, 2 * i), ::pdf_array_get_real(ctx, vertices, 2 * i + 1));
}

namespace {

fz_point number_pair(fz_context *ctx, pdf_obj *arr, int i) {
  return ::fz_make_point(::pdf_array_get_real(ctx, arr, i), ::pdf_array_get_real(ctx, arr, i + 1));
}

// The endings of /LE: each element that is a name, for an array; none otherwise.
void line_endings(fz_context *ctx, pdf_obj *obj, const char **first, const char **second) {
  pdf_obj *le = ::pdf_dict_get(ctx, obj, PDF_NAME(LE));
  pdf_obj *a = ::pdf_array_get(ctx, le, 0), *b = ::pdf_array_get(ctx, le, 1);
  *first = ::pdf_is_name(ctx, a) ? ::pdf_to_name(ctx, a) : nullptr;
  *second = ::pdf_is_name(ctx, b) ? ::pdf_to_name(ctx, b) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Line.

fz_rect paint_line(fz_context *ctx, pdf_document *doc, pdf_obj *obj, fz_matrix ctm, shape_records *r) {
  shape_style s = read_shape_style(ctx, doc, obj, false);
  pdf_obj *l = ::pdf_dict_get(ctx, obj, PDF_NAME(L));
  fz_point a = number_pair(ctx, l, 0), b = number_pair(ctx, l, 2);
  r->path = kx::new_draw_path(ctx);
  kx::path_moveto(ctx, r->path, a.x, a.y);
  kx::path_lineto(ctx, r->path, b.x, b.y);
  fz_rect box = kx::include_point_in_box(::fz_make_rect(a.x, a.y, a.x, a.y), b);
  box = kx::expand_box(box, s.width / 2 + 5);
  const char *first, *second;
  line_endings(ctx, obj, &first, &second);
  kx::add_arrow_head(ctx, r->path, first, s.width, &box, b, a);
  kx::add_arrow_head(ctx, r->path, second, s.width, &box, a, b);
  stroke_shape(ctx, r->list, r->path, s, ctm);
  return kx::expand_box(box, s.width);
}

// ---------------------------------------------------------------------------------------
// Square and circle: inside the normalised /Rect, the stroke W/2 in from its edges.

fz_rect paint_square(fz_context *ctx, pdf_document *doc, pdf_obj *obj, fz_matrix ctm, shape_records *r) {
  shape_style s = read_shape_style(ctx, doc, obj, true);
  fz_rect rc = kx::pdf_rect_from_obj(ctx, ::pdf_dict_get(ctx, obj, PDF_NAME(Rect)));
  float h = s.width / 2;
  float x0 = kx::finite_coord(rc.x0 + h), y0 = kx::finite_coord(rc.y0 + h);
  float x1 = kx::finite_coord(rc.x1 - h), y1 = kx::finite_coord(rc.y1 - h);
  r->path = kx::new_draw_path(ctx);
  kx::path_moveto(ctx, r->path, x0, y0);
  kx::path_lineto(ctx, r->path, x1, y0);
  kx::path_lineto(ctx, r->path, x1, y1);
  kx::path_lineto(ctx, r->path, x0, y1);
  kx::path_lineto(ctx, r->path, x0, y0);
  fill_shape(ctx, r->list, r->path, s, ctm);
  stroke_shape(ctx, r->list, r->path, s, ctm);
  return rc;
}

// Four Bezier quarters from the left point counter-clockwise, each value a single-precision
// step.
fz_rect paint_circle(fz_context *ctx, pdf_document *doc, pdf_obj *obj, fz_matrix ctm, shape_records *r) {
  shape_style s = read_shape_style(ctx, doc, obj, true);
  fz_rect rc = kx::pdf_rect_from_obj(ctx, ::pdf_dict_get(ctx, obj, PDF_NAME(Rect)));
  const float k = 0.5522848f;
  float h = s.width / 2;
  float X0 = rc.x0 + h, Y0 = rc.y0 + h, X1 = rc.x1 - h, Y1 = rc.y1 - h;
  float cx = X0 + (X1 - X0) * 0.5f, cy = Y0 + (Y1 - Y0) * 0.5f;
  float a = cx - (cx - X0) * k, b = cy + (Y1 - cy) * k;
  float c = cx + (X1 - cx) * k, d = cy - (cy - Y0) * k;
  // Far beyond any page the steps overflow; what is written stays a number.
  for (float *v : {&X0, &Y0, &X1, &Y1, &cx, &cy, &a, &b, &c, &d}) *v = kx::finite_coord(*v);
  r->path = kx::new_draw_path(ctx);
  kx::path_moveto(ctx, r->path, X0, cy);
  kx::path_curveto(ctx, r->path, X0, b, a, Y1, cx, Y1);
  kx::path_curveto(ctx, r->path, c, Y1, X1, b, X1, cy);
  kx::path_curveto(ctx, r->path, X1, d, c, Y0, cx, Y0);
  kx::path_curveto(ctx, r->path, a, Y0, X0, d, X0, cy);
  fill_shape(ctx, r->list, r->path, s, ctm);
  stroke_shape(ctx, r->list, r->path, s, ctm);
  return rc;
}

// ---------------------------------------------------------------------------------------
// Polygon and polyline. The box is the vertices' bounding box grown by W, also when the
// vertices lie on one level or upright line (the stroke would otherwise be cut away).
// Without any vertex nothing is drawn and the form sits at the existing /Rect.

// The vertices of /Vertices as one open subpath in r->path, their count and box; with no
// whole pair nothing is made and the box is the existing /Rect.
int vertex_path(fz_context *ctx, pdf_obj *obj, shape_records *r, pdf_obj **vertices, fz_rect *box) {
  *vertices = ::pdf_dict_get(ctx, obj, PDF_NAME(Vertices));
  int n = vertex_count(ctx, *vertices);
  if (n == 0) {
    *box = kx::pdf_rect_from_obj(ctx, ::pdf_dict_get(ctx, obj, PDF_NAME(Rect)));
    return 0;
  }
  r->path = kx::new_draw_path(ctx);
  fz_point p = vertex_at(ctx, *vertices, 0);
  *box = ::fz_make_rect(p.x, p.y, p.x, p.y);
  kx::path_moveto(ctx, r->path, p.x, p.y);
  for (int i = 1; i < n; i++) {
    p = vertex_at(ctx, *vertices, i);
    kx::path_lineto(ctx, r->path, p.x, p.y);
    *box = kx::include_point_in_box(*box, p);
  }
  return n;
}

fz_rect paint_polygon(fz_context *ctx, pdf_document *doc, pdf_obj *obj, fz_matrix ctm, shape_records *r) {
  shape_style s = read_shape_style(ctx, doc, obj, true);
  pdf_obj *vertices;
  fz_rect box;
  if (vertex_path(ctx, obj, r, &vertices, &box) == 0) return box;
  fz_point first = vertex_at(ctx, vertices, 0);
  kx::path_lineto(ctx, r->path, first.x, first.y);   // closed by a line, not by "h"
  fill_shape(ctx, r->list, r->path, s, ctm);
  stroke_shape(ctx, r->list, r->path, s, ctm);
  return kx::expand_box(box, s.width);
}

fz_rect paint_polyline(fz_context *ctx, pdf_document *doc, pdf_obj *obj, fz_matrix ctm, shape_records *r) {
  shape_style s = read_shape_style(ctx, doc, obj, false);
  pdf_obj *vertices;
  fz_rect box;
  int n = vertex_path(ctx, obj, r, &vertices, &box);
  if (n == 0) return box;
  // Endings need a segment to point along: a single vertex has none.
  if (n >= 2) {
    const char *first, *second;
    line_endings(ctx, obj, &first, &second);
    kx::add_arrow_head(ctx, r->path, first, s.width, &box, vertex_at(ctx, vertices, 1), vertex_at(ctx, vertices, 0));
    kx::add_arrow_head(ctx, r->path, second, s.width, &box, vertex_at(ctx, vertices, n - 2),
                       vertex_at(ctx, vertices, n - 1));
  }
  stroke_shape(ctx, r->list, r->path, s, ctm);
  return kx::expand_box(box, s.width);
}

}  // namespace

void synth_line(fz_context *ctx, pdf_document *doc, pdf_annot *annot) {
  kx::paint_and_store(ctx, doc, annot, paint_line);
}

void synth_square(fz_context *ctx, pdf_document *doc, pdf_annot *annot) {
  kx::paint_and_store(ctx, doc, annot, paint_square);
}

void synth_circle(fz_context *ctx, pdf_document *doc, pdf_annot *annot) {
  kx::paint_and_store(ctx, doc, annot, paint_circle);
}

void synth_polygon(fz_context *ctx, pdf_document *doc, pdf_annot *annot) {
  kx::paint_and_store(ctx, doc, annot, paint_polygon);
}

void synth_polyline(fz_context *ctx, pdf_document *doc, pdf_annot *annot) {
  kx::paint_and_store(ctx, doc, annot, paint_polyline);
}

}  // namespace kx
