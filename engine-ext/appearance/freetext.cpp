// Free-text and callout appearances.
//
// A plain free text is drawn through the drawing records: its /Contents laid out in the
// DA font and stored by the appearance storage. A callout (a free text with any /IT)
// writes its own content stream: the filled and bordered text box, the text, and the
// callout line with an optional open arrow head, with an ExtGState resource carrying the
// opacity.
//
// The font is chosen as form fields choose theirs (resolve_da_font): the DA's font, looked
// up in the page's /Resources (inherited through the page tree), then in the form's
// /Root/AcroForm/DR, when it can show the text; else a font the document makes that can.
// Either way the appearance's own resources name the font it was drawn in, so no
// annotation is left without an appearance for its font alone.
//
// Text is wrapped to the width it is drawn and clipped in, glyph by glyph, with exact
// widths (text_wrap::exact), and its first baseline sits one size below the top of its
// area: the whole of /Rect for plain text, the text box inside its border for callouts.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "appearance/text_appearance.h"
#include "fonts/fonts.h"
#include "load/load.h"

namespace kx {

// ---------------------------------------------------------------------------------------
// Fonts of default appearances.

namespace {

// The page's /Resources, inherited through the page tree.
pdf_obj *page_resources(fz_context *ctx, pdf_annot *annot) {
  return annot->page ? kx::page_tree_inherited(ctx, annot->page->obj, PDF_NAME(Resources)) : nullptr;
}

// What both free-text routines draw: /Contents as UCS-2, the DA with its font (and the font
// object the text is drawn in), and the text laid out. Before the DA is read it says size
// 12 and grey 0, so a DA that sets no colour draws in grey 0.
struct free_text_source {
  uint16_t *text;
  size_t len;
  da_font_info info;
  draw_text *layout;   // null until lay_out_free_text
};

void init_free_text_source(free_text_source *src) {
  memset(src, 0, sizeof *src);
  src->info.da.font_size = 12;
  src->info.da.col_size = 1;
}

// Reads the source into src (dropped with drop_free_text_source, also after a failure);
// returns the annotation's /Rect.
fz_rect load_free_text_source(fz_context *ctx, pdf_document *doc, pdf_annot *annot, free_text_source *src) {
  fz_rect rect = kx::pdf_rect_from_obj(ctx, ::pdf_dict_get(ctx, annot->obj, PDF_NAME(Rect)));
  src->text = kx::pdf_to_ucs2(ctx, ::pdf_dict_get(ctx, annot->obj, PDF_NAME(Contents)), &src->len);
  const char *da = nullptr;
  size_t len = 0;
  annot_da_bytes(ctx, doc, annot->obj, &da, &len);
  parse_default_appearance(ctx, da, len, &src->info.da);
  // The page's fonts first, then the form's.
  pdf_obj *places[] = {page_resources(ctx, annot), ::pdf_dict_getp(ctx, ::pdf_trailer(ctx, doc), "Root/AcroForm/DR")};
  resolve_da_font(ctx, doc, &src->info, places, 2, src->text, src->len);
  return rect;
}

void drop_free_text_source(fz_context *ctx, free_text_source *src) {
  drop_draw_text(ctx, src->layout);
  src->layout = nullptr;
  free_da_font_info(ctx, &src->info);
  ::fz_free(ctx, src->text);
  src->text = nullptr;
}

// Lays the text out in area, wrapped to its width (exact widths) with the first baseline a
// size below its top. The size is the DA's, or when that is 0 or below the automatic size
// for the area.
void lay_out_free_text(fz_context *ctx, free_text_source *src, fz_rect area) {
  if (src->info.da.font_size <= 0) {
    int len = src->len > INT_MAX ? INT_MAX : (int)src->len;
    src->info.da.font_size = automatic_text_size(ctx, &src->info, src->text, len, area.x0, area.x1, area.y1 - area.y0);
  }
  float size = (float)src->info.da.font_size;
  src->layout = make_text_layout(ctx, &src->info, src->text, src->len, area.x0, area.y1 - size, area.x1,
                                 text_wrap::exact);
}

// Element i of an array as a number: 0 when it is missing or no number.
float array_number(fz_context *ctx, pdf_obj *arr, int i) {
  pdf_obj *v = ::pdf_array_get(ctx, arr, i);
  return ::pdf_is_number(ctx, v) ? ::pdf_to_real(ctx, v) : 0.0f;
}

// The name of the line ending at the start of the callout line: /LE when it is a name,
// else the first element of an /LE array when that is a name; null for none.
const char *start_ending(fz_context *ctx, pdf_obj *annot) {
  pdf_obj *le = ::pdf_dict_get(ctx, annot, PDF_NAME(LE));
  if (::pdf_is_name(ctx, le)) return ::pdf_to_name(ctx, le);
  if (::pdf_is_array(ctx, le)) {
    pdf_obj *first = ::pdf_array_get(ctx, le, 0);
    return ::pdf_is_name(ctx, first) ? ::pdf_to_name(ctx, first) : "";
  }
  return nullptr;
}

fz_point relative(fz_point p, fz_rect r) { return ::fz_make_point(p.x - r.x0, p.y - r.y0); }

void append_point(fz_context *ctx, fz_buffer *buf, fz_point p, const char *op) {
  append_operator(ctx, buf, {p.x, p.y}, op);
}

void append_box(fz_context *ctx, fz_buffer *buf, fz_rect b) {
  append_operator(ctx, buf, {b.x0, b.y0, (double)b.x1 - b.x0, (double)b.y1 - b.y0}, "re");
}

// A box shrunk by d on every side (in double precision); a box that would turn inside out
// collapses to its centre.
fz_rect shrink_box(fz_rect b, float d) {
  double x0 = (double)b.x0 + d, y0 = (double)b.y0 + d, x1 = (double)b.x1 - d, y1 = (double)b.y1 - d;
  if (x0 > x1) x0 = x1 = ((double)b.x0 + b.x1) / 2;
  if (y0 > y1) y0 = y1 = ((double)b.y0 + b.y1) / 2;
  return ::fz_make_rect(finite_coord(x0), finite_coord(y0), finite_coord(x1), finite_coord(y1));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Plain free text.

void synth_freetext(fz_context *ctx, pdf_document *doc, pdf_annot *annot) {
  struct {
    free_text_source src;
    drawing *list;
  } r = {};
  init_free_text_source(&r.src);
  fz_var(r);
  fz_try(ctx) {
    fz_rect box = load_free_text_source(ctx, doc, annot, &r.src);
    float alpha = annot_opacity(ctx, annot->obj, 1);
    lay_out_free_text(ctx, &r.src, box);
    const da_font_info *info = &r.src.info;
    fz_colorspace *cs = info->da.col_size == 3   ? ::fz_device_rgb(ctx)
                        : info->da.col_size == 4 ? ::fz_device_cmyk(ctx)
                                                 : ::fz_device_gray(ctx);
    fz_matrix ctm = annot->page ? annot->page->ctm : fz_identity;
    r.list = new_drawing(ctx);
    if (r.src.layout->len > 0) drawing_fill_text(ctx, r.list, r.src.layout, ctm, cs, info->da.col, alpha);
    set_normal_appearance(ctx, doc, annot, transform_box(box, ctm), r.list);
  }
  fz_always(ctx) {
    drop_drawing(ctx, r.list);
    drop_free_text_source(ctx, &r.src);
  }
  fz_catch(ctx) ::fz_rethrow(ctx);
}

// ---------------------------------------------------------------------------------------
// Callout writers.

void write_callout_box(fz_context *ctx, fz_buffer *buf, int n, const float fill[4], float width, fz_rect box) {
  ::fz_append_string(ctx, buf, "/KorvexCalloutCA gs\nq\n");
  switch (n) {
    case 1: append_operator(ctx, buf, {fill[0]}, "g"); break;
    case 4: append_operator(ctx, buf, {fill[0], fill[1], fill[2], fill[3]}, "k"); break;
    default: append_operator(ctx, buf, {fill[0], fill[1], fill[2]}, "rg"); break;
  }
  append_box(ctx, buf, box);
  ::fz_append_string(ctx, buf, "f\nQ\nq\n1 0 0 RG\n");
  append_operator(ctx, buf, {width}, "w");
  append_box(ctx, buf, box);
  ::fz_append_string(ctx, buf, "S\nQ\n");
}

void write_callout_text(fz_context *ctx, fz_buffer *buf, const da_font_info *info, const draw_text *text, float inset,
                        fz_rect clip, fz_point origin) {
  if (!text || text->len == 0 || info->da.font_size == 0) return;
  ::fz_append_string(ctx, buf, "q\n/Tx BMC\n");
  append_operator(ctx, buf, {clip.x0, clip.y0 + inset / 2, clip.x1 - clip.x0, clip.y1 - clip.y0}, "re");
  ::fz_append_string(ctx, buf, "W\nn\nBT\n");
  write_da_operators(ctx, buf, &info->da);
  ::fz_append_byte(ctx, buf, '\n');

  // Each later line moves from the first glyph of the line before; a positive inset moves
  // the first line only, so every line keeps it.
  const float later_inset = inset > 0 ? 0 : inset;
  float px = 0, py = 0;
  int i = 0;
  while (i < text->len) {
    const draw_text_item &first = text->items[i];
    float x = first.x - origin.x, y = first.y - origin.y;
    if (i == 0)
      append_operator(ctx, buf, {x + inset, y}, "Td");
    else
      append_operator(ctx, buf, {x + later_inset - px, y - py}, "Td");
    px = x;
    py = y;

    ::fz_append_byte(ctx, buf, '(');
    int j = i;
    do {
      unsigned char b[4];
      append_pdf_string_body(ctx, buf, b, (size_t)font_char_bytes(ctx, info->font, text->items[j].ucs, b));
      j++;
    } while (j < text->len && text->items[j].y == first.y);
    ::fz_append_string(ctx, buf, ") Tj\n");
    i = j;
  }
  ::fz_append_string(ctx, buf, "ET\nEMC\nQ\n");
}

void write_callout_line(fz_context *ctx, fz_buffer *buf, const float rgb[3], float width, fz_point p1, fz_point p2,
                        fz_point p3, const fz_point *wing_a, const fz_point *wing_b) {
  ::fz_append_string(ctx, buf, "q\n");
  append_operator(ctx, buf, {rgb[0], rgb[1], rgb[2]}, "RG");
  append_operator(ctx, buf, {width}, "w");
  ::fz_append_string(ctx, buf, "1 J\n1 j\n");
  if (wing_a && wing_b) {
    append_point(ctx, buf, *wing_a, "m");
    append_point(ctx, buf, p3, "l");
    append_point(ctx, buf, *wing_b, "l");
    ::fz_append_string(ctx, buf, "S\n");
  }
  append_point(ctx, buf, p1, "m");
  append_point(ctx, buf, p2, "l");
  append_point(ctx, buf, p3, "l");
  ::fz_append_string(ctx, buf, "S\nQ\n");
}

// ---------------------------------------------------------------------------------------
// Callouts.

namespace {

// The opacity resource: a new ExtGState object with /CA and /ca, at the form's
// ExtGState/KorvexCalloutCA.
void put_callout_opacity(fz_context *ctx, pdf_document *doc, pdf_obj *resources, float alpha) {
  pdf_obj *gs = ::pdf_new_dict(ctx, doc, 2);
  pdf_obj *ref = nullptr;
  fz_var(ref);
  fz_try(ctx) {
    ::pdf_dict_put_real(ctx, gs, PDF_NAME(CA), kx::storable_number(alpha));
    ::pdf_dict_put_real(ctx, gs, PDF_NAME(ca), kx::storable_number(alpha));
    ref = kx::pdf_add_object(ctx, doc, gs);
    ::pdf_dict_putp(ctx, resources, "ExtGState/KorvexCalloutCA", ref);
  }
  fz_always(ctx) {
    ::pdf_drop_obj(ctx, ref);
    ::pdf_drop_obj(ctx, gs);
  }
  fz_catch(ctx) ::fz_rethrow(ctx);
}

}  // namespace

void synth_freetext_callout(fz_context *ctx, pdf_document *doc, pdf_annot *annot) {
  pdf_obj *obj = annot->obj;
  struct {
    free_text_source src;
    fz_buffer *buf;
    pdf_obj *form;
  } r = {};
  init_free_text_source(&r.src);
  fz_var(r);
  fz_try(ctx) {
    fz_rect R = load_free_text_source(ctx, doc, annot, &r.src);
    // The text names its font as the form will: the form takes over the page's fonts.
    pdf_obj *page_fonts = ::pdf_dict_get(ctx, page_resources(ctx, annot), PDF_NAME(Font));
    pick_font_resource_name(ctx, page_resources(ctx, annot), &r.src.info);
    float alpha = annot_opacity(ctx, obj, 1);
    float fill[4];
    int n = ::fz_colorspace_n(ctx, color_or_red(ctx, doc, ::pdf_dict_get(ctx, obj, PDF_NAME(C)), fill));
    float W = annot_border_width(ctx, obj);
    pdf_obj *rd = ::pdf_dict_gets(ctx, obj, "RD");
    float d[4];
    for (int i = 0; i < 4; i++) d[i] = array_number(ctx, rd, i);
    pdf_obj *cl = ::pdf_dict_gets(ctx, obj, "CL");
    float c[6];
    for (int i = 0; i < 6; i++) c[i] = array_number(ctx, cl, i);
    const char *ending = start_ending(ctx, obj);

    // The text box, the area inside its border the text is laid out in (its first baseline
    // a size below the area's top), and the clip: the border's middle line, so a glyph
    // that reaches a little past its advance is not cut.
    fz_rect B = ::fz_make_rect(R.x0 + d[0], R.y0 + d[1], R.x1 - d[2], R.y1 - d[3]);
    lay_out_free_text(ctx, &r.src, shrink_box(B, W));

    // The callout points: start (at the arrow), knee, end. A four-number /CL runs from its
    // second point straight to the start.
    fz_point S = ::fz_make_point(c[0], c[1]), K = ::fz_make_point(c[2], c[3]), E = ::fz_make_point(c[4], c[5]);
    if (::pdf_array_len(ctx, cl) == 4) E = K;
    fz_point wa = S, wb = S;
    bool arrow = ending && !strcmp(ending, "OpenArrow");
    if (arrow) open_arrow_points(ending, &wa, &wb, W, K, S);

    // Everything relative to the form, whose box is the rectangle moved to the origin.
    B = ::fz_make_rect(B.x0 - R.x0, B.y0 - R.y0, B.x1 - R.x0, B.y1 - R.y0);
    S = relative(S, R);
    K = relative(K, R);
    E = relative(E, R);
    wa = relative(wa, R);
    wb = relative(wb, R);
    B = shrink_box(B, W / 2);

    const float red[3] = {1, 0, 0};
    r.buf = ::fz_new_buffer(ctx, 512);
    write_callout_box(ctx, r.buf, n, fill, W, B);
    write_callout_text(ctx, r.buf, &r.src.info, r.src.layout, 0, B, ::fz_make_point(R.x0, R.y0));
    write_callout_line(ctx, r.buf, red, W, E, K, S, arrow ? &wa : nullptr, arrow ? &wb : nullptr);

    // A new form in the place of every old appearance.
    ::pdf_dict_del(ctx, obj, PDF_NAME(AP));
    fz_rect form_rect;
    r.form = load_or_create_annot_form(ctx, doc, obj, &form_rect);
    pdf_obj *resources = form_resources(ctx, doc, r.form);
    put_callout_opacity(ctx, doc, resources, alpha);
    // The page's fonts, and under the name picked above the font the text was drawn in.
    if (!::pdf_dict_get(ctx, resources, PDF_NAME(Font)) && pdf_is_plain_dict(ctx, page_fonts))
      ::pdf_dict_put_drop(ctx, resources, PDF_NAME(Font), ::pdf_copy_dict(ctx, page_fonts));
    name_da_font(ctx, doc, r.form, &r.src.info);
    replace_form_content(ctx, doc, r.form, r.buf);
  }
  fz_always(ctx) {
    ::pdf_drop_obj(ctx, r.form);
    ::fz_drop_buffer(ctx, r.buf);
    drop_free_text_source(ctx, &r.src);
  }
  fz_catch(ctx) ::fz_rethrow(ctx);
}

}  // namespace kx
