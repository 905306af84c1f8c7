// The cloud border of a polygon (/IT /PolygonCloud): every edge is cut into arcs at least
// 12 units long, each arc a curve bulging away from the centre of /Rect by 0.7 times its
// half length. The inside is filled first through the same arcs, so the fill reaches the
// border everywhere; the arcs are stroked over it.
#include <cmath>

#include "appearance/shape_frame.h"

namespace kx {

fz_point point_along_segment(float d, fz_point from, fz_point to) {
  double dx = (double)to.x - from.x, dy = (double)to.y - from.y;
  double len = std::hypot(dx, dy);
  if (len == 0) len = 1;
  return ::fz_make_point(kx::finite_coord(from.x + d * dx / len), kx::finite_coord(from.y + d * dy / len));
}

namespace {

// More arcs than this would only make a stream nobody can draw (file coordinates can ask
// for billions); such a cloud fails like any other broken annotation.
constexpr double kMaxCloudArcs = 100000;

double distance2(fz_point a, double x, double y) {
  double dx = a.x - x, dy = a.y - y;
  return dx * dx + dy * dy;
}

fz_rect paint_cloud(fz_context *ctx, pdf_document *doc, pdf_obj *obj, fz_matrix ctm, shape_records *r) {
  shape_style s = kx::read_shape_style(ctx, doc, obj, true);
  fz_rect box = kx::pdf_rect_from_obj(ctx, ::pdf_dict_get(ctx, obj, PDF_NAME(Rect)));
  pdf_obj *vertices = ::pdf_dict_get(ctx, obj, PDF_NAME(Vertices));
  int n = kx::vertex_count(ctx, vertices);
  if (n == 0) return box;   // nothing to draw: the form sits at /Rect
  const double zx = ((double)box.x0 + box.x1) / 2, zy = ((double)box.y0 + box.y1) / 2;

  r->path = kx::new_draw_path(ctx);    // the arcs, each a subpath of its own
  r->extra = kx::new_draw_path(ctx);   // the same arcs joined into one outline, for the fill
  fz_point q = kx::vertex_at(ctx, vertices, 0);
  kx::path_moveto(ctx, r->extra, q.x, q.y);
  double arcs = 0;
  for (int i = 0; i < n; i++) {
    fz_point e = kx::vertex_at(ctx, vertices, i + 1 < n ? i + 1 : 0);
    double len = std::hypot((double)e.x - q.x, (double)e.y - q.y);
    double count = std::trunc(len / 12);
    if (!(count >= 1)) continue;   // too short: no arc, and the next edge starts from q
    arcs += count;
    if (!(arcs <= kMaxCloudArcs)) ::fz_throw(ctx, FZ_ERROR_GENERIC, "cloud border needs too many arcs");
    float step = (float)(len / count * 0.5);
    for (int k = 0; k < (int)count; k++) {
      fz_point m = point_along_segment(step, q, e);
      fz_point c1, c2;
      kx::offset_points_across_segment(&c1, &c2, 0.7f * step, q, m);
      fz_point next = point_along_segment(step, m, e);
      // The control point farther from the centre (the second one on a tie).
      fz_point c = distance2(c1, zx, zy) > distance2(c2, zx, zy) ? c1 : c2;
      kx::path_moveto(ctx, r->path, q.x, q.y);
      kx::path_curveto(ctx, r->path, c.x, c.y, c.x, c.y, next.x, next.y);
      kx::path_curveto(ctx, r->extra, c.x, c.y, c.x, c.y, next.x, next.y);
      box = kx::include_point_in_box(kx::include_point_in_box(box, c), next);
      q = next;
    }
  }
  if (arcs > 0) {
    kx::path_closepath(ctx, r->extra);
    kx::fill_shape(ctx, r->list, r->extra, s, ctm);
  }
  kx::stroke_shape(ctx, r->list, r->path, s, ctm);
  if (box.x1 > box.x0 && box.y1 > box.y0) box = kx::expand_box(box, s.width);
  return box;
}

}  // namespace

void synth_polygon_cloud(fz_context *ctx, pdf_document *doc, pdf_annot *annot) {
  kx::paint_and_store(ctx, doc, annot, paint_cloud);
}

}  // namespace kx
