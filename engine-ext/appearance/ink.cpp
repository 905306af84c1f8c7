// Ink appearance: the strokes of /InkList as smoothed curves.
//
// Each stroke starts with a move to its first point; every later point P adds a curve from
// the current point (first control point) with the previous point L as second control
// point, ending halfway between L and P; a line to the stroke's last point ends it.
#include "appearance/appearance.h"

namespace kx {

namespace {

struct ink_records {
  draw_path *path;
  drawing *list;
};

// Strokes every stroke into the path; true when any stroke had a point (box is then
// their bounding box).
bool build_ink_path(fz_context *ctx, pdf_obj *inklist, draw_path *path, fz_rect *box) {
  bool any = false;
  fz_point last = ::fz_make_point(0, 0);
  int strokes = ::pdf_is_array(ctx, inklist) ? ::pdf_array_len(ctx, inklist) : 0;
  for (int i = 0; i < strokes; i++) {
    pdf_obj *stroke = ::pdf_array_get(ctx, inklist, i);
    int m = ::pdf_is_array(ctx, stroke) ? ::pdf_array_len(ctx, stroke) : 0;
    for (int j = 0; j < m - 1; j += 2) {
      fz_point p = ::fz_make_point(::pdf_array_get_real(ctx, stroke, j), ::pdf_array_get_real(ctx, stroke, j + 1));
      if (!any) {
        *box = ::fz_make_rect(p.x, p.y, p.x, p.y);
        any = true;
      } else {
        *box = kx::include_point_in_box(*box, p);
      }
      if (j == 0) {
        kx::path_moveto(ctx, path, p.x, p.y);
      } else {
        fz_point c = kx::path_current_point(path);
        float mx = (float)(((double)last.x + p.x) / 2), my = (float)(((double)last.y + p.y) / 2);
        kx::path_curveto(ctx, path, c.x, c.y, last.x, last.y, mx, my);
      }
      last = p;
    }
    // The stroke ends at its last point (a stroke without points: the previous stroke's;
    // with no point yet the line only warns).
    kx::path_lineto(ctx, path, last.x, last.y);
  }
  return any;
}

}  // namespace

void synth_ink(fz_context *ctx, pdf_document *doc, pdf_annot *annot) {
  pdf_obj *obj = annot->obj;
  ink_records r = {};
  fz_var(r);
  fz_try(ctx) {
    float alpha = kx::annot_opacity(ctx, obj, 1);
    float color[4];
    fz_colorspace *cs = kx::color_or_red(ctx, doc, ::pdf_dict_get(ctx, obj, PDF_NAME(C)), color);
    float w = kx::annot_border_width(ctx, obj);
    fz_matrix ctm = annot->page ? annot->page->ctm : fz_identity;

    r.list = kx::new_drawing(ctx);
    r.path = kx::new_draw_path(ctx);
    stroke_style st = kx::default_stroke_style(w);
    st.start_cap = st.end_cap = 1;   // round
    st.linejoin = 1;
    fz_rect box = ::fz_make_rect(0, 0, 0, 0);
    if (build_ink_path(ctx, ::pdf_dict_get(ctx, obj, PDF_NAME(InkList)), r.path, &box)) {
      kx::drawing_stroke_path(ctx, r.list, r.path, &st, ctm, cs, color, alpha);
      // A margin of w where the strokes have extent in both directions, and w more.
      if (box.x1 > box.x0 && box.y1 > box.y0) box = kx::expand_box(box, w);
      box = kx::expand_box(box, w);
      kx::set_normal_appearance(ctx, doc, annot, kx::transform_box(box, ctm), r.list);
    } else {
      // No point at all: an empty form at the annotation's /Rect, which is kept as it
      // stands (not sent through the page matrix and back).
      kx::set_normal_appearance_at_rect(ctx, doc, annot, r.list);
    }
  }
  fz_always(ctx) {
    kx::drop_draw_path(ctx, r.path);
    kx::drop_drawing(ctx, r.list);
  }
  fz_catch(ctx) ::fz_rethrow(ctx);
}

}  // namespace kx
