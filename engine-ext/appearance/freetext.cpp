// Free-text and callout appearances.
//
// A plain free text is drawn through the drawing records: its /Contents laid out in the
// DA font and stored by the appearance storage. A callout (a free text with any /IT)
// writes its own content stream: the filled and bordered text box, the text, and the
// callout line with an optional open arrow head, with an ExtGState resource carrying the
// opacity. The DA font is looked up in the page's own /Resources, not inherited ones.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "text_appearance.h"

namespace kx {

// ---------------------------------------------------------------------------------------
// Fonts of default appearances.

void check_da_font_resource(fz_context *ctx, pdf_obj *resources, const default_appearance *da) {
  if (!da->font_name) return;
  pdf_obj *font = ::pdf_dict_gets(ctx, ::pdf_dict_get(ctx, resources, PDF_NAME(Font)), da->font_name);
  if (!pdf_is_plain_dict(ctx, font)) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot find font (%s) in resources", da->font_name);
}

namespace {

// A number that can be written into a content stream: NaN as 0, beyond the float range
// clamped.
float finite(float v) {
  if (std::isnan(v)) return 0;
  return fz_clamp(v, -FLT_MAX, FLT_MAX);
}

// The page's own /Resources (the annotation's page object, no inheritance).
pdf_obj *page_resources(fz_context *ctx, pdf_annot *annot) {
  return ::pdf_dict_get(ctx, annot->page ? annot->page->obj : nullptr, PDF_NAME(Resources));
}

// The annotation's /DA bytes ("" when it has none or it is no string).
void annot_da(fz_context *ctx, pdf_obj *annot, const char **bytes, size_t *len) {
  pdf_obj *da = ::pdf_dict_get(ctx, annot, PDF_NAME(DA));
  *bytes = "";
  *len = 0;
  if (::pdf_is_string(ctx, da)) {
    *bytes = ::pdf_to_str_buf(ctx, da);
    *len = ::pdf_to_str_len(ctx, da);
  }
}

// Throws when the DA names a font that the resources lack.
void check_da_font_named(fz_context *ctx, const char *da, size_t len, pdf_obj *resources) {
  default_appearance named;
  memset(&named, 0, sizeof named);
  fz_try(ctx) {
    parse_default_appearance(ctx, da, len, &named);
    check_da_font_resource(ctx, resources, &named);
  }
  fz_always(ctx) free_default_appearance(ctx, &named);
  fz_catch(ctx) fz_rethrow(ctx);
}

// Loads the annotation's DA font from the page's own resources into info (the caller
// frees it).
void load_annot_da_font(fz_context *ctx, pdf_document *doc, pdf_annot *annot, da_font_info *info) {
  const char *da = nullptr;
  size_t len = 0;
  annot_da(ctx, annot->obj, &da, &len);
  pdf_obj *resources = page_resources(ctx, annot);
  check_da_font_named(ctx, da, len, resources);
  load_da_font_info(ctx, doc, da, len, resources, info);
}

// What both free-text routines draw: /Contents as UCS-2 and the DA's font. Before the DA is
// read it says size 12 and grey 0, so a DA that sets no colour draws in grey 0.
struct free_text_source {
  uint16_t *text;
  size_t len;
  da_font_info info;
};

void init_free_text_source(free_text_source *src) {
  memset(src, 0, sizeof *src);
  src->info.da.font_size = 12;
  src->info.da.col_size = 1;
}

// Reads the source into src (dropped with drop_free_text_source, also after a failure).
void load_free_text_source(fz_context *ctx, pdf_document *doc, pdf_annot *annot, free_text_source *src) {
  src->text = kx::pdf_to_ucs2(ctx, ::pdf_dict_get(ctx, annot->obj, PDF_NAME(Contents)), &src->len);
  load_annot_da_font(ctx, doc, annot, &src->info);
}

void drop_free_text_source(fz_context *ctx, free_text_source *src) {
  free_da_font_info(ctx, &src->info);
  ::fz_free(ctx, src->text);
  src->text = nullptr;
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

fz_point relative(fz_point p, fz_rect r) { return fz_make_point(p.x - r.x0, p.y - r.y0); }

void append_point(fz_context *ctx, fz_buffer *buf, fz_point p, const char *op) {
  ::fz_append_printf(ctx, buf, "%g %g %s\n", finite(p.x), finite(p.y), op);
}

void append_box(fz_context *ctx, fz_buffer *buf, fz_rect b) {
  ::fz_append_printf(ctx, buf, "%g %g %g %g re\n", finite(b.x0), finite(b.y0), finite(b.x1 - b.x0),
                     finite(b.y1 - b.y0));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Plain free text.

void synth_freetext(fz_context *ctx, pdf_document *doc, pdf_annot *annot) {
  pdf_obj *obj = annot->obj;
  struct {
    free_text_source src;
    draw_text *layout;
    drawing *list;
  } r;
  memset(&r, 0, sizeof r);
  init_free_text_source(&r.src);
  fz_var(r);
  fz_try(ctx) {
    fz_rect box = kx::pdf_rect_from_obj(ctx, ::pdf_dict_get(ctx, obj, PDF_NAME(Rect)));
    float alpha = annot_opacity(ctx, obj, 1);
    load_free_text_source(ctx, doc, annot, &r.src);
    const da_font_info *info = &r.src.info;

    fz_colorspace *cs = info->da.col_size == 3   ? ::fz_device_rgb(ctx)
                        : info->da.col_size == 4 ? ::fz_device_cmyk(ctx)
                                                 : ::fz_device_gray(ctx);
    float size = (float)info->da.font_size;
    r.layout = make_text_layout(ctx, info, r.src.text, r.src.len, box.x0, box.y1 - size, box.x1);

    fz_matrix ctm = annot->page ? annot->page->ctm : fz_identity;
    r.list = new_drawing(ctx);
    if (r.layout->len > 0) drawing_fill_text(ctx, r.list, r.layout, ctm, cs, info->da.col, alpha);
    set_normal_appearance(ctx, doc, annot, transform_box(box, ctm), r.list);
  }
  fz_always(ctx) {
    drop_drawing(ctx, r.list);
    drop_draw_text(ctx, r.layout);
    drop_free_text_source(ctx, &r.src);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

// ---------------------------------------------------------------------------------------
// Callout writers.

void write_callout_box(fz_context *ctx, fz_buffer *buf, int n, const float fill[4], float width, fz_rect box) {
  ::fz_append_string(ctx, buf, "/KorvexCalloutCA gs\nq\n");
  switch (n) {
    case 1: ::fz_append_printf(ctx, buf, "%g g\n", fill[0]); break;
    case 4: ::fz_append_printf(ctx, buf, "%g %g %g %g k\n", fill[0], fill[1], fill[2], fill[3]); break;
    default: ::fz_append_printf(ctx, buf, "%g %g %g rg\n", fill[0], fill[1], fill[2]); break;
  }
  append_box(ctx, buf, box);
  ::fz_append_string(ctx, buf, "f\nQ\nq\n1 0 0 RG\n");
  ::fz_append_printf(ctx, buf, "%g w\n", finite(width));
  append_box(ctx, buf, box);
  ::fz_append_string(ctx, buf, "S\nQ\n");
}

void write_callout_text(fz_context *ctx, fz_buffer *buf, const da_font_info *info, const draw_text *text, float inset,
                        fz_rect clip, fz_point origin) {
  if (!text || text->len == 0 || info->da.font_size == 0) return;
  ::fz_append_string(ctx, buf, "q\n/Tx BMC\n");
  ::fz_append_printf(ctx, buf, "%g %g %g %g re\n", finite(clip.x0), finite(clip.y0 + inset / 2),
                     finite(clip.x1 - clip.x0), finite(clip.y1 - clip.y0));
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
      ::fz_append_printf(ctx, buf, "%g %g Td\n", finite(x + inset), finite(y));
    else
      ::fz_append_printf(ctx, buf, "%g %g Td\n", finite(x + later_inset - px), finite(y - py));
    px = x;
    py = y;

    ::fz_append_byte(ctx, buf, '(');
    int j = i;
    do {
      unsigned char b[2];
      append_pdf_string_body(ctx, buf, b, (size_t)font_char_bytes(info->font, text->items[j].ucs, b));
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
  ::fz_append_printf(ctx, buf, "%g %g %g RG\n", rgb[0], rgb[1], rgb[2]);
  ::fz_append_printf(ctx, buf, "%g w\n", finite(width));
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
  fz_catch(ctx) fz_rethrow(ctx);
}

}  // namespace

void synth_freetext_callout(fz_context *ctx, pdf_document *doc, pdf_annot *annot) {
  pdf_obj *obj = annot->obj;
  struct {
    free_text_source src;
    draw_text *layout;
    fz_buffer *buf;
    pdf_obj *form;
  } r;
  memset(&r, 0, sizeof r);
  init_free_text_source(&r.src);
  fz_var(r);
  fz_try(ctx) {
    fz_rect R = kx::pdf_rect_from_obj(ctx, ::pdf_dict_get(ctx, obj, PDF_NAME(Rect)));
    load_free_text_source(ctx, doc, annot, &r.src);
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

    // The text box and the text laid out in it.
    fz_rect B = fz_make_rect(R.x0 + d[0], R.y0 + d[1], R.x1 - d[2], R.y1 - d[3]);
    float size = (float)r.src.info.da.font_size;
    r.layout = make_text_layout(ctx, &r.src.info, r.src.text, r.src.len, R.x0 + d[0] + W / 2, B.y1 - size, B.x1);

    // The callout points: start (at the arrow), knee, end. A four-number /CL runs from its
    // second point straight to the start.
    fz_point S = fz_make_point(c[0], c[1]), K = fz_make_point(c[2], c[3]), E = fz_make_point(c[4], c[5]);
    if (::pdf_array_len(ctx, cl) == 4) E = K;
    fz_point wa = S, wb = S;
    bool arrow = ending && !strcmp(ending, "OpenArrow");
    if (arrow) open_arrow_points(ending, &wa, &wb, W, K, S);

    // Everything relative to the form, whose box is the rectangle moved to the origin.
    B = fz_make_rect(B.x0 - R.x0, B.y0 - R.y0, B.x1 - R.x0, B.y1 - R.y0);
    S = relative(S, R);
    K = relative(K, R);
    E = relative(E, R);
    wa = relative(wa, R);
    wb = relative(wb, R);
    B = fz_make_rect(B.x0 + W / 2, B.y0 + W / 2, B.x1 - W / 2, B.y1 - W / 2);

    const float red[3] = {1, 0, 0};
    r.buf = ::fz_new_buffer(ctx, 512);
    write_callout_box(ctx, r.buf, n, fill, W, B);
    write_callout_text(ctx, r.buf, &r.src.info, r.layout, W / 2, B, fz_make_point(R.x0, R.y0));
    write_callout_line(ctx, r.buf, red, W, E, K, S, arrow ? &wa : nullptr, arrow ? &wb : nullptr);

    // A new form in the place of every old appearance.
    ::pdf_dict_del(ctx, obj, PDF_NAME(AP));
    fz_rect form_rect;
    r.form = load_or_create_annot_form(ctx, doc, obj, &form_rect);
    pdf_obj *resources = form_resources(ctx, doc, r.form);
    put_callout_opacity(ctx, doc, resources, alpha);
    pdf_obj *page_fonts = ::pdf_dict_get(ctx, page_resources(ctx, annot), PDF_NAME(Font));
    if (!::pdf_dict_get(ctx, resources, PDF_NAME(Font)) && page_fonts)
      ::pdf_dict_put_drop(ctx, resources, PDF_NAME(Font), ::pdf_copy_dict(ctx, page_fonts));
    replace_form_content(ctx, doc, r.form, r.buf);
  }
  fz_always(ctx) {
    ::pdf_drop_obj(ctx, r.form);
    ::fz_drop_buffer(ctx, r.buf);
    drop_draw_text(ctx, r.layout);
    drop_free_text_source(ctx, &r.src);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

}  // namespace kx
