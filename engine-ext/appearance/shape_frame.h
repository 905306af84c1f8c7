// The frame the shape and icon appearances share (inside the appearance folder only):
// records made and dropped on every path, the drawing stored over the box the painter
// computed.
#pragma once

#include "appearance/appearance.h"

namespace kx {

// What a painter draws with: a drawing to paint into and two path slots, all dropped by
// the frame (a painter may leave a slot null).
struct shape_records {
  drawing *list;
  draw_path *path;
  draw_path *extra;
};

// Builds and paints the annotation's shape into r->list under ctm (the page matrix) and
// returns its box in user space.
using shape_painter = fz_rect(fz_context *ctx, pdf_document *doc, pdf_obj *obj, fz_matrix ctm, shape_records *r);

// Runs the painter, then stores the drawing as the normal appearance over the painter's
// box mapped through the page matrix. Records are released on every path; failures pass on.
void paint_and_store(fz_context *ctx, pdf_document *doc, pdf_annot *annot, shape_painter *paint);

// The keys the shapes read alike: /CA (1 when missing, 0 when no number), /C (red when
// unusable), with filled /IC (no fill when unusable) and the /BS width W (1 when missing,
// no number, 0 or below), stroked with round caps and joins.
struct shape_style {
  float alpha;
  fz_colorspace *stroke_cs;
  float stroke[4];
  fz_colorspace *fill_cs;   // null: no fill
  float fill[4];
  float width;
  stroke_style st;
};
shape_style read_shape_style(fz_context *ctx, pdf_document *doc, pdf_obj *obj, bool filled);
// Fills the path with /IC (non-zero winding) when the style has a fill; strokes it with /C.
void fill_shape(fz_context *ctx, drawing *list, const draw_path *path, const shape_style &s, fz_matrix ctm);
void stroke_shape(fz_context *ctx, drawing *list, const draw_path *path, const shape_style &s, fz_matrix ctm);

// The whole x y pairs of a /Vertices array (0 for no array), and vertex i of it.
int vertex_count(fz_context *ctx, pdf_obj *vertices);
fz_point vertex_at(fz_context *ctx, pdf_obj *vertices, int i);

}  // namespace kx
