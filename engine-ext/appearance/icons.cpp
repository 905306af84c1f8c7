// Note and file-attachment icons: a fixed symbol at the lower-left corner of /Rect, its
// body filled (even-odd) in the annotation's colour, then body and details stroked in the
// icon's own colour. The icon is not scaled; a /Rect smaller than the icon's cell (20 by 20
// for the note, 24 by 24 for the pin, from the same corner) grows to hold the cell, so
// the icon is always seen whole.
#include "appearance/shape_frame.h"

namespace kx {

namespace {

// One path segment of an icon: 'm', 'l' or 'c' with its points as offsets from the anchor.
struct icon_segment {
  char op;
  double v[6];
};

struct icon {
  const icon_segment *body;
  int body_len;
  const icon_segment *details;
  int details_len;
  float stroke_rgb[3];
  bool round;   // round caps and joins (else butt caps, miter joins)
  float cell;   // the square the symbol is designed in, from the anchor
};

// A speech bubble with three text lines, the last one shorter.
const icon_segment kNoteBody[] = {
    {'m', {1.33333, 16.6667}},
    {'c', {1.33333, 17.403, 1.93029, 18, 2.66667, 18}},
    {'l', {17.3333, 18}},
    {'c', {18.0697, 18, 18.6667, 17.403, 18.6667, 16.6667}},
    {'l', {18.6667, 6.66667}},
    {'c', {18.6667, 6.06971, 18.0697, 5.33333, 17.3333, 5.33333}},
    {'l', {6.66667, 5.33333}},
    {'c', {6.66667, 4.13943, 5.19391, 2.66667, 4, 2.66667}},
    {'c', {5.03486, 2.66667, 4.66667, 4.13943, 4.66667, 5.33333}},
    {'l', {2.66667, 5.33333}},
    {'c', {1.93029, 5.33333, 1.33333, 5.93029, 1.33333, 6.66667}},
    {'l', {1.33333, 16.6667}},
};
const icon_segment kNoteDetails[] = {
    {'m', {2.66667, 14.6667}}, {'l', {17.3333, 14.6667}}, {'m', {2.66667, 11.6667}},
    {'l', {17.3333, 11.6667}}, {'m', {2.66667, 8.66667}},  {'l', {14.6667, 8.66667}},
};

// A pin: head, collar, base and needle.
const icon_segment kPinBody[] = {
    {'m', {6, 21.6}},
    {'l', {9.6, 18.48}},
    {'l', {9.6, 12}},
    {'c', {9.6, 12.96, 14.4, 12.96, 14.4, 12}},
    {'l', {14.4, 18.48}},
    {'l', {18, 21.6}},
    {'l', {6, 21.6}},
    {'l', {9.6, 18.48}},
    {'l', {14.4, 18.48}},
    {'m', {9.6, 12}},
    {'c', {7.2, 12, 3.6, 9.84, 3.6, 8.4}},
    {'l', {20.4, 8.4}},
    {'c', {20.4, 9.84, 16.8, 12, 14.4, 12}},
    {'c', {14.4, 12.96, 9.6, 12.96, 9.6, 12}},
};
const icon_segment kPinDetails[] = {{'m', {12, 8.4}}, {'l', {12, 2.4}}};

const icon kNote = {kNoteBody, (int)(sizeof kNoteBody / sizeof *kNoteBody), kNoteDetails,
                    (int)(sizeof kNoteDetails / sizeof *kNoteDetails), {0.2f, 0.2f, 0.2f}, true, 20};
const icon kPin = {kPinBody, (int)(sizeof kPinBody / sizeof *kPinBody), kPinDetails,
                   (int)(sizeof kPinDetails / sizeof *kPinDetails), {0.2f, 0.65f, 0.65f}, false, 24};

// Appends segments at the anchor: each coordinate the anchor plus the offset in double
// precision, stored as a float.
void append_segments(fz_context *ctx, draw_path *path, const icon_segment *segs, int len, fz_point at) {
  for (int i = 0; i < len; i++) {
    const icon_segment &s = segs[i];
    float p[6];
    for (int k = 0; k < 6; k++) p[k] = kx::finite_coord((k % 2 ? at.y : at.x) + s.v[k]);
    switch (s.op) {
      case 'm': kx::path_moveto(ctx, path, p[0], p[1]); break;
      case 'l': kx::path_lineto(ctx, path, p[0], p[1]); break;
      default: kx::path_curveto(ctx, path, p[0], p[1], p[2], p[3], p[4], p[5]); break;
    }
  }
}

fz_rect paint_icon(fz_context *ctx, pdf_document *doc, pdf_obj *obj, fz_matrix ctm, shape_records *r,
                   const icon &ic) {
  float alpha = kx::annot_opacity(ctx, obj, 1);
  float color[4];
  fz_colorspace *cs = kx::color_or_red(ctx, doc, ::pdf_dict_get(ctx, obj, PDF_NAME(C)), color);
  fz_rect box = kx::pdf_rect_from_obj(ctx, ::pdf_dict_get(ctx, obj, PDF_NAME(Rect)));
  fz_point at = ::fz_make_point(box.x0, box.y0);

  stroke_style st = kx::default_stroke_style(0.6f);
  if (ic.round) st.start_cap = st.dash_cap = st.end_cap = st.linejoin = 1;
  r->path = kx::new_draw_path(ctx);
  append_segments(ctx, r->path, ic.body, ic.body_len, at);
  kx::drawing_fill_path(ctx, r->list, r->path, 1, ctm, cs, color, alpha);
  append_segments(ctx, r->path, ic.details, ic.details_len, at);
  kx::drawing_stroke_path(ctx, r->list, r->path, &st, ctm, ::fz_device_rgb(ctx), ic.stroke_rgb, alpha);
  fz_point far = ::fz_make_point(kx::finite_coord((double)at.x + ic.cell), kx::finite_coord((double)at.y + ic.cell));
  return kx::include_point_in_box(box, far);
}

fz_rect paint_note(fz_context *ctx, pdf_document *doc, pdf_obj *obj, fz_matrix ctm, shape_records *r) {
  return paint_icon(ctx, doc, obj, ctm, r, kNote);
}

fz_rect paint_pin(fz_context *ctx, pdf_document *doc, pdf_obj *obj, fz_matrix ctm, shape_records *r) {
  return paint_icon(ctx, doc, obj, ctm, r, kPin);
}

}  // namespace

void synth_note_icon(fz_context *ctx, pdf_document *doc, pdf_annot *annot) {
  kx::paint_and_store(ctx, doc, annot, paint_note);
}

void synth_attachment_icon(fz_context *ctx, pdf_document *doc, pdf_annot *annot) {
  kx::paint_and_store(ctx, doc, annot, paint_pin);
}

}  // namespace kx
