// Widget content streams and appearance forms.
//
// Widget appearances are written as content-stream text straight into engine buffers.
// Their forms are made and reused by the rules of the appearance storage (appearance.h).
#include "appearance/widget_form.h"
#include "appearance/appearance.h"
#include "docext.h"
#include "load/load.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <locale.h>


namespace kx {

// ---------------------------------------------------------------------------------------
// Small writers.

void append_pdf_literal(fz_context *ctx, fz_buffer *buf, const char *bytes, size_t len) {
  append_pdf_string(ctx, buf, (const unsigned char *)bytes, len);
}

void format_c_numeric(char *out, size_t size, const char *format, ...) {
  // The thread's locale is switched to "C" numbers for the one call; a desktop set to a
  // locale with a decimal comma would otherwise write "0,500000".
  static locale_t c_numeric = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
  locale_t previous = c_numeric ? uselocale(c_numeric) : (locale_t)0;
  va_list args;
  va_start(args, format);
  vsnprintf(out, size, format, args);
  va_end(args);
  if (previous) uselocale(previous);
}

bool is_color_array(fz_context *ctx, pdf_obj *color) {
  if (!::pdf_is_array(ctx, color)) return false;
  int n = ::pdf_array_len(ctx, color);
  return n == 1 || n == 3 || n == 4;
}

void write_color_array(fz_context *ctx, fz_buffer *buf, pdf_obj *color, int stroke, float adjust) {
  if (!is_color_array(ctx, color)) return;
  int n = ::pdf_array_len(ctx, color);
  float v[4] = {0, 0, 0, 0};
  for (int i = 0; i < n; i++) {
    pdf_obj *c = ::pdf_array_get(ctx, color, i);
    v[i] = ::pdf_is_number(ctx, c) ? ::pdf_to_real(ctx, c) : 0.0f;
  }
  switch (n) {
    case 1:
      append_operator(ctx, buf, {v[0] + adjust}, stroke ? "G" : "g");
      break;
    case 3:
      append_operator(ctx, buf, {v[0] + adjust, v[1] + adjust, v[2] + adjust}, stroke ? "RG" : "rg");
      break;
    default:
      append_operator(ctx, buf, {v[0], v[1], v[2], v[3]}, stroke ? "K" : "k");
      break;
  }
}

namespace {

void append_rect(fz_context *ctx, fz_buffer *buf, float x, float y, float w, float h) {
  append_operator(ctx, buf, {x, y, w, h}, "re");
}

void append_da(fz_context *ctx, fz_buffer *buf, const da_font_info *info) {
  write_da_operators(ctx, buf, &info->da);
  ::fz_append_byte(ctx, buf, '\n');
}

void append_tm(fz_context *ctx, fz_buffer *buf, const fz_matrix &m) {
  append_operator(ctx, buf, {m.a, m.b, m.c, m.d, m.e, m.f}, "Tm");
}

void append_show(fz_context *ctx, fz_buffer *buf, const char *text, size_t len) {
  append_pdf_literal(ctx, buf, text ? text : "", text ? len : 0);
  ::fz_append_string(ctx, buf, " Tj\n");
}

}  // namespace

void write_text_block(fz_context *ctx, fz_buffer *buf, const fz_rect *clip, const da_font_info *info,
                      const fz_matrix *tm, const char *text, size_t len) {
  ::fz_append_string(ctx, buf, "q\n");
  if (clip) {
    append_rect(ctx, buf, clip->x0, clip->y0, clip->x1 - clip->x0, clip->y1 - clip->y0);
    ::fz_append_string(ctx, buf, "W\nn\n");
  }
  ::fz_append_string(ctx, buf, "BT\n");
  append_da(ctx, buf, info);
  if (tm) append_tm(ctx, buf, *tm);
  append_show(ctx, buf, text, len);
  ::fz_append_string(ctx, buf, "ET\nQ\n");
}

void write_field_background_and_border(fz_context *ctx, fz_buffer *buf, pdf_obj *background, pdf_obj *border,
                                       const fz_rect *rect, float border_width) {
  if (!rect) return;
  float w = rect->x1 - rect->x0, h = rect->y1 - rect->y0, bw = border_width;
  // An array that is no colour (empty: transparent) paints nothing.
  if (is_color_array(ctx, background)) {
    ::fz_append_string(ctx, buf, "q\n");
    write_color_array(ctx, buf, background, 0, 0);
    append_rect(ctx, buf, rect->x0, rect->y0, w, h);
    ::fz_append_string(ctx, buf, "f\nQ\n");
  }
  if (is_color_array(ctx, border)) {
    // The border is a ring: the outer and the inner rectangle filled even-odd.
    ::fz_append_string(ctx, buf, "q\n");
    write_color_array(ctx, buf, border, 0, 0);
    append_rect(ctx, buf, rect->x0, rect->y0, w, h);
    append_rect(ctx, buf, rect->x0 + bw, rect->y0 + bw, w - 2 * bw, h - 2 * bw);
    ::fz_append_string(ctx, buf, "f*\nQ\n");
  }
}

void write_single_line_text(fz_context *ctx, fz_buffer *buf, const da_font_info *info, const fz_matrix *tm,
                            const char *text, size_t len) {
  if (!text || len == 0) return;
  ::fz_append_string(ctx, buf, "/Tx BMC\nq\nBT\n");
  append_da(ctx, buf, info);
  if (tm)
    append_operator(ctx, buf, {tm->e, tm->f}, "Td");
  else
    ::fz_append_string(ctx, buf, "0 0 Td\n");
  append_show(ctx, buf, text, len);
  ::fz_append_string(ctx, buf, "ET\nQ\nEMC\n");
}

fz_buffer *build_field_text_buffer(fz_context *ctx, fz_rect rect, text_field_layout *layout, const fz_matrix *tm,
                                   const char *text, size_t len) {
  fz_buffer *buf = ::fz_new_buffer(ctx, 256);
  fz_try(ctx) {
    write_field_background_and_border(ctx, buf, layout->col, layout->bc, &rect, layout->border_width);
    write_single_line_text(ctx, buf, &layout->font_info, tm, text, len);
  }
  fz_catch(ctx) {
    ::fz_drop_buffer(ctx, buf);
    ::fz_rethrow(ctx);
  }
  return buf;
}

fz_buffer *build_aligned_field_text(fz_context *ctx, pdf_document *, fz_matrix tm, fz_rect rect,
                                    text_field_layout *layout, const char *text, size_t len) {
  fz_matrix m = tm;
  if (text && len > 0 && layout->q != 0) {
    fz_rect b = field_text_box(ctx, &layout->font_info, m, text, len);
    // Right aligned text ends at e (taking the border width back as well would put it on
    // the border ring, or beyond it for wide borders).
    if (layout->q == 2)
      m.e -= b.x1;
    else
      m.e -= (b.x1 - b.x0) * 0.5f;
  }
  return build_field_text_buffer(ctx, rect, layout, &m, text, len);
}

void write_text_block_start(fz_context *ctx, fz_buffer *buf, const fz_rect *clip, pdf_obj *background,
                            const da_font_info *info, fz_matrix tm) {
  ::fz_append_string(ctx, buf, "/Tx BMC\nq\n");
  if (clip) {
    append_rect(ctx, buf, clip->x0, clip->y0, clip->x1 - clip->x0, clip->y1 - clip->y0);
    ::fz_append_string(ctx, buf, "W\n");
    if (is_color_array(ctx, background)) {
      write_color_array(ctx, buf, background, 0, 0);
      ::fz_append_string(ctx, buf, "f\n");
    } else {
      ::fz_append_string(ctx, buf, "n\n");
    }
  }
  ::fz_append_string(ctx, buf, "BT\n");
  append_da(ctx, buf, info);
  append_tm(ctx, buf, tm);
}

// ---------------------------------------------------------------------------------------
// Measuring field text and choosing an automatic size.

fz_rect field_text_box(fz_context *ctx, const da_font_info *info, fz_matrix tm, const char *text, size_t len) {
  pdf_font_desc *font = info->font;
  if (!font) return ::fz_make_rect(0, 0, 0, 0);
  double advance = font_text_advance(ctx, font, (const unsigned char *)text, len);
  fz_rect box = ::fz_make_rect(0, font->descent / 1000.0f, (float)(advance / 1000.0), font->ascent / 1000.0f);
  return scale_da_box(box, info->da.font_size, tm);
}

fz_rect field_inner_rect(fz_rect box, float border_width) {
  fz_rect r = box;
  if (box.x1 - box.x0 > 3 && box.y1 - box.y0 > 3) {
    float inset = border_width + 1;
    r.x0 += inset;
    r.y0 += inset;
    r.x1 -= inset;
    r.y1 -= inset;
  }
  return r;
}

int one_line_auto_font_size(fz_rect inner, float line_height, float unit_width) {
  float height = inner.y1 - inner.y0, width = inner.x1 - inner.x0;
  int size = trunc_to_int(height / line_height);
  float text_width = unit_width * (float)size;
  if (width < text_width) {
    size = trunc_to_int((float)size * width / text_width + 0.5f);
    if (size < 4) size = 4;
    if (size > 36) size = 36;
  }
  // Size 0 would write no Tf at all, and a negative size mirrors the text.
  if (size < 1) size = 4;
  return size;
}

// ---------------------------------------------------------------------------------------
// Appearance forms.

void apply_mk_rotation(fz_rect *rect, fz_matrix *matrix, int rotation) {
  float w = rect->x1 - rect->x0, h = rect->y1 - rect->y0;
  switch (rotation) {
    case 90:
      *matrix = ::fz_make_matrix(0, 1, -1, 0, w, 0);
      *rect = ::fz_make_rect(0, 0, h, w);
      break;
    case 180:
      *matrix = ::fz_make_matrix(-1, 0, 0, -1, w, h);
      break;
    case 270:
      *matrix = ::fz_make_matrix(0, -1, 1, 0, 0, h);
      *rect = ::fz_make_rect(0, 0, h, w);
      break;
    default:
      *matrix = fz_identity;
      break;
  }
}

// ---------------------------------------------------------------------------------------
// Resources: copied before they are written, shared by reference.
//
// A form's /Resources, or a category in them, may be an object the page or other forms use
// too (an indirect object), or a dictionary inside one. Nothing is written into such a
// dictionary: the path to what is written is copied first, whole, with new reference
// objects, so the copy shares nothing with what it was copied from. A direct dictionary
// that is not copied is the form's own: /DR entries that forms take over are put in by
// reference, never as a direct dictionary that several forms would hold.

namespace {

// A copy of obj that shares no object with it: direct dictionaries and arrays copied
// through, references made anew (an engine object held more than 32,767 times is never
// freed, so one reference object must not stand in every form).
pdf_obj *copy_with_new_references(fz_context *ctx, pdf_document *doc, pdf_obj *obj) {
  if (::pdf_is_indirect(ctx, obj)) {
    pdf_document *owner = ::pdf_get_indirect_document(ctx, obj);
    return ::pdf_new_indirect(ctx, owner ? owner : doc, ::pdf_to_num(ctx, obj), ::pdf_to_gen(ctx, obj));
  }
  if (::pdf_is_dict(ctx, obj)) {
    int n = ::pdf_dict_len(ctx, obj);
    pdf_obj *copy = ::pdf_new_dict(ctx, doc, n);
    fz_try(ctx) {
      for (int i = 0; i < n; i++)
        ::pdf_dict_put_drop(ctx, copy, ::pdf_dict_get_key(ctx, obj, i),
                            copy_with_new_references(ctx, doc, ::pdf_dict_get_val(ctx, obj, i)));
    }
    fz_catch(ctx) {
      ::pdf_drop_obj(ctx, copy);
      ::fz_rethrow(ctx);
    }
    return copy;
  }
  if (::pdf_is_array(ctx, obj)) {
    int n = ::pdf_array_len(ctx, obj);
    pdf_obj *copy = ::pdf_new_array(ctx, doc, n);
    fz_try(ctx) {
      for (int i = 0; i < n; i++) ::pdf_array_push_drop(ctx, copy, copy_with_new_references(ctx, doc, ::pdf_array_get(ctx, obj, i)));
    }
    fz_catch(ctx) {
      ::pdf_drop_obj(ctx, copy);
      ::fz_rethrow(ctx);
    }
    return copy;
  }
  return ::pdf_deep_copy_obj(ctx, obj);
}

// The document's object holding a copy of a direct /DR dictionary or array, made once and
// made again when the entry no longer holds what the copy holds; a new reference to it.
pdf_obj *shared_dr_copy(fz_context *ctx, pdf_document *doc, pdf_obj *value) {
  doc_ext *ext = find_doc_ext(doc);
  if (ext) {
    auto it = ext->dr_copies.find(value);
    if (it != ext->dr_copies.end() && it->second > 0 && it->second < ::pdf_xref_len(ctx, doc)) {
      pdf_obj *ref = ::pdf_new_indirect(ctx, doc, it->second, 0);
      if (::pdf_objcmp(ctx, ::pdf_resolve_indirect(ctx, ref), value) == 0) return ref;
      ::pdf_drop_obj(ctx, ref);
    }
  }
  pdf_obj *copy = copy_with_new_references(ctx, doc, value);
  pdf_obj *ref = nullptr;
  fz_try(ctx) ref = kx::pdf_add_object(ctx, doc, copy);
  fz_always(ctx) ::pdf_drop_obj(ctx, copy);
  fz_catch(ctx) ::fz_rethrow(ctx);
  try {
    get_doc_ext(doc).dr_copies[value] = ::pdf_to_num(ctx, ref);
  } catch (const std::bad_alloc &) {
    // Not kept: the next form gets a copy of its own.
  }
  return ref;
}

// A /DR value as a form's resources take it over: a reference for a direct dictionary or
// array (the document's copy of it), a new reference object for a reference, a copy of
// anything else. The caller owns the result.
pdf_obj *dr_value_for_form(fz_context *ctx, pdf_document *doc, pdf_obj *value) {
  if (!::pdf_is_indirect(ctx, value) && (::pdf_is_dict(ctx, value) || ::pdf_is_array(ctx, value)))
    return shared_dr_copy(ctx, doc, value);
  return copy_with_new_references(ctx, doc, value);
}

}  // namespace

pdf_obj *writable_form_resources(fz_context *ctx, pdf_document *doc, pdf_obj *form, pdf_obj *category) {
  pdf_obj *keys[2] = {PDF_NAME(Resources), category};
  pdf_obj *parent = form;
  for (int i = 0; i < (category ? 2 : 1); i++) {
    pdf_obj *child = ::pdf_dict_get(ctx, parent, keys[i]);
    if (!pdf_is_plain_dict(ctx, child)) {
      child = ::pdf_dict_put_dict(ctx, parent, keys[i], 4);
    } else if (::pdf_is_indirect(ctx, child)) {
      ::pdf_dict_put_drop(ctx, parent, keys[i], copy_with_new_references(ctx, doc, ::pdf_resolve_indirect(ctx, child)));
      child = ::pdf_dict_get(ctx, parent, keys[i]);
    }
    parent = child;
  }
  return parent;
}

void merge_dr_resources(fz_context *ctx, pdf_document *doc, pdf_obj *form, pdf_obj *dr) {
  if (!pdf_is_plain_dict(ctx, dr)) return;
  pdf_obj *resources = ::pdf_dict_get(ctx, form, PDF_NAME(Resources));
  if (::pdf_resolve_indirect(ctx, resources) == ::pdf_resolve_indirect(ctx, dr)) return;
  int n = ::pdf_dict_len(ctx, dr);
  for (int i = 0; i < n; i++) {
    pdf_obj *key = ::pdf_dict_get_key(ctx, dr, i);
    pdf_obj *value = ::pdf_dict_get_val(ctx, dr, i);
    pdf_obj *own = pdf_is_plain_dict(ctx, resources) ? ::pdf_dict_get(ctx, resources, key) : nullptr;
    if (!own) {
      resources = writable_form_resources(ctx, doc, form, nullptr);
      ::pdf_dict_put_drop(ctx, resources, key, dr_value_for_form(ctx, doc, value));
      continue;
    }
    // Both hold the category: add the entries the form lacks, keep its own.
    if (!pdf_is_plain_dict(ctx, own) || !pdf_is_plain_dict(ctx, value)) continue;
    if (::pdf_resolve_indirect(ctx, own) == ::pdf_resolve_indirect(ctx, value)) continue;
    int m = ::pdf_dict_len(ctx, value);
    for (int k = 0; k < m; k++) {
      pdf_obj *entry = ::pdf_dict_get_key(ctx, value, k);
      if (::pdf_dict_get(ctx, own, entry)) continue;
      own = writable_form_resources(ctx, doc, form, key);
      ::pdf_dict_put_drop(ctx, own, entry, dr_value_for_form(ctx, doc, ::pdf_dict_get_val(ctx, value, k)));
    }
    resources = ::pdf_dict_get(ctx, form, PDF_NAME(Resources));
  }
}

pdf_obj *form_resources(fz_context *ctx, pdf_document *, pdf_obj *form) {
  pdf_obj *res = ::pdf_dict_get(ctx, form, PDF_NAME(Resources));
  if (!pdf_is_plain_dict(ctx, res)) res = ::pdf_dict_put_dict(ctx, form, PDF_NAME(Resources), 2);
  return res;
}

namespace {

// What a /Font dictionary holds under a name, for the font drawn with: no font dictionary
// (the name is free to take), that very font, or another font.
enum class named_font { free, same, other };

named_font font_under(fz_context *ctx, pdf_obj *fonts, const char *name, pdf_obj *font) {
  pdf_obj *named = pdf_is_plain_dict(ctx, fonts) ? ::pdf_dict_gets(ctx, fonts, name) : nullptr;
  if (!is_font_dict(ctx, named)) return named_font::free;
  return ::pdf_objcmp(ctx, ::pdf_resolve_indirect(ctx, named), font) == 0 ? named_font::same : named_font::other;
}

}  // namespace

bool pick_font_resource_name(fz_context *ctx, pdf_obj *resources, da_font_info *info) {
  const char *name = info->da.font_name;
  if (!name || !info->font_obj) return false;
  pdf_obj *fonts = ::pdf_dict_get(ctx, resources, PDF_NAME(Font));
  pdf_obj *font = ::pdf_resolve_indirect(ctx, info->font_obj);
  named_font held = font_under(ctx, fonts, name, font);
  if (held != named_font::other) return held == named_font::same;
  // Taken by another font: the name with the first number that makes it free.
  size_t size = strlen(name) + 12;
  char *other = (char *)::fz_malloc(ctx, size);
  for (int i = 1; held == named_font::other; i++) {
    ::fz_snprintf(other, size, "%s%d", name, i);
    held = font_under(ctx, fonts, other, font);
  }
  ::fz_free(ctx, info->da.font_name);
  info->da.font_name = other;
  return held == named_font::same;
}

void name_da_font(fz_context *ctx, pdf_document *doc, pdf_obj *form, da_font_info *info) {
  if (!info->da.font_name || !info->font_obj) return;
  if (pick_font_resource_name(ctx, ::pdf_dict_get(ctx, form, PDF_NAME(Resources)), info)) return;
  pdf_obj *fonts = writable_form_resources(ctx, doc, form, PDF_NAME(Font));
  ::pdf_dict_puts_drop(ctx, fonts, info->da.font_name, copy_with_new_references(ctx, doc, info->font_obj));
}

fz_rect form_bbox(fz_context *ctx, pdf_obj *form) {
  return kx::pdf_rect_from_obj(ctx, ::pdf_dict_get(ctx, form, PDF_NAME(BBox)));
}

void widget_form_geometry(fz_context *ctx, pdf_obj *widget, fz_rect *rect, fz_matrix *matrix) {
  int rotation = rounded_int(ctx, ::pdf_dict_get(ctx, ::pdf_dict_get(ctx, widget, PDF_NAME(MK)), PDF_NAME(R)));
  fz_rect r = kx::pdf_rect_from_obj(ctx, ::pdf_dict_get(ctx, widget, PDF_NAME(Rect)));
  *rect = ::fz_make_rect(0, 0, r.x1 - r.x0, r.y1 - r.y0);
  apply_mk_rotation(rect, matrix, rotation);
}

namespace {

// Puts the former /AP back (removes /AP when there was none); never throws.
void restore_widget_ap(fz_context *ctx, pdf_obj *widget, pdf_obj *old) {
  fz_try(ctx) {
    if (old)
      ::pdf_dict_put(ctx, widget, PDF_NAME(AP), old);
    else
      ::pdf_dict_del(ctx, widget, PDF_NAME(AP));
  }
  fz_catch(ctx) ::fz_warn(ctx, "cannot put the former appearance back");
}

}  // namespace

void run_keeping_widget_ap(fz_context *ctx, pdf_document *doc, pdf_obj *widget,
                           void (*routine)(fz_context *ctx, pdf_document *doc, pdf_obj *widget)) {
  pdf_obj *old = nullptr;   // the /AP entry as it was (held)
  fz_var(old);
  fz_try(ctx) {
    pdf_obj *ap = ::pdf_dict_get(ctx, widget, PDF_NAME(AP));
    old = ::pdf_keep_obj(ctx, ap);
    pdf_obj *dict = ::pdf_resolve_indirect(ctx, ap);
    if (pdf_is_plain_dict(ctx, dict)) ::pdf_dict_put_drop(ctx, widget, PDF_NAME(AP), ::pdf_deep_copy_obj(ctx, dict));
    routine(ctx, doc, widget);
  }
  fz_catch(ctx) {
    restore_widget_ap(ctx, widget, old);
    ::pdf_drop_obj(ctx, old);
    ::fz_rethrow(ctx);
  }
  ::pdf_drop_obj(ctx, old);
}

namespace {

pdf_obj *load_or_create_form(fz_context *ctx, pdf_document *doc, pdf_obj *annot, fz_rect *rect, bool merge_dr) {
  fz_rect r;
  fz_matrix m;
  widget_form_geometry(ctx, annot, &r, &m);

  pdf_obj *ap = ::pdf_dict_get(ctx, annot, PDF_NAME(AP));
  if (!pdf_is_plain_dict(ctx, ap)) ap = ::pdf_dict_put_dict(ctx, annot, PDF_NAME(AP), 1);

  pdf_obj *form = nullptr;
  fz_var(form);
  fz_try(ctx) {
    pdf_obj *n = ::pdf_dict_get(ctx, ap, PDF_NAME(N));
    if (is_reusable_form(ctx, doc, n)) {
      form = ::pdf_keep_obj(ctx, n);
    } else {
      form = new_appearance_form(ctx, doc, r, m);
      ::pdf_dict_put(ctx, ap, PDF_NAME(N), form);
    }
    if (merge_dr) merge_dr_resources(ctx, doc, form, field_inheritable(ctx, doc, annot, PDF_NAME(DR)));
  }
  fz_catch(ctx) {
    ::pdf_drop_obj(ctx, form);
    ::fz_rethrow(ctx);
  }
  *rect = r;
  return form;
}

}  // namespace

pdf_obj *load_or_create_widget_form(fz_context *ctx, pdf_document *doc, pdf_obj *widget, fz_rect *rect) {
  return load_or_create_form(ctx, doc, widget, rect, true);
}

pdf_obj *load_or_create_annot_form(fz_context *ctx, pdf_document *doc, pdf_obj *annot, fz_rect *rect) {
  return load_or_create_form(ctx, doc, annot, rect, false);
}

// ---------------------------------------------------------------------------------------
// Reading and splicing content streams.

namespace {

bool is_white(unsigned char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_delim(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
         c == '/' || c == '%';
}

// Tokens of content bytes with their byte offsets. The data of an inline image (after
// "ID", up to and including its "EI") is stepped over as part of the ID token.
struct content_lexer {
  const unsigned char *data;
  size_t len;
  fz_stream *stm;
  pdf_lexbuf lb;
};

void open_lexer(fz_context *ctx, content_lexer *lx, fz_buffer *buf) {
  unsigned char *data = nullptr;
  lx->len = ::fz_buffer_storage(ctx, buf, &data);
  lx->data = data;
  lx->stm = nullptr;
  ::pdf_lexbuf_init(ctx, &lx->lb, PDF_LEXBUF_SMALL);
  fz_try(ctx) lx->stm = ::fz_open_memory(ctx, lx->data, lx->len);
  fz_catch(ctx) {
    ::pdf_lexbuf_fin(ctx, &lx->lb);
    ::fz_rethrow(ctx);
  }
}

void close_lexer(fz_context *ctx, content_lexer *lx) {
  ::fz_drop_stream(ctx, lx->stm);
  lx->stm = nullptr;
  ::pdf_lexbuf_fin(ctx, &lx->lb);
}

// The end of an inline image's data: just after the "EI" that stands alone after white
// space, or the end of the data.
size_t inline_image_end(const content_lexer *lx, size_t from) {
  for (size_t i = from; i + 1 < lx->len; i++) {
    if (lx->data[i] != 'E' || lx->data[i + 1] != 'I') continue;
    if (i == 0 || !is_white(lx->data[i - 1])) continue;
    size_t after = i + 2;
    if (after == lx->len || is_white(lx->data[after]) || is_delim(lx->data[after])) return after;
  }
  return lx->len;
}

// The next token; *end receives the offset just after it. A lexer error that reads
// nothing ends the input.
pdf_token next_token(fz_context *ctx, content_lexer *lx, size_t *end) {
  int64_t before = ::fz_tell(ctx, lx->stm);
  pdf_token tok = ::pdf_lex(ctx, lx->stm, &lx->lb);
  int64_t after = ::fz_tell(ctx, lx->stm);
  if (tok == PDF_TOK_ERROR && after == before) tok = PDF_TOK_EOF;
  if (tok == PDF_TOK_KEYWORD && !strcmp(lx->lb.scratch, "ID")) {
    after = (int64_t)inline_image_end(lx, (size_t)after + 1);
    ::fz_seek(ctx, lx->stm, after, SEEK_SET);
  }
  *end = (size_t)after;
  return tok;
}

bool is_keyword(const content_lexer *lx, pdf_token tok, const char *word) {
  return tok == PDF_TOK_KEYWORD && !strcmp(lx->lb.scratch, word);
}

// The offset just after the first keyword word from the lexer's position, or -1.
long long find_keyword(fz_context *ctx, content_lexer *lx, const char *word) {
  for (;;) {
    size_t end = 0;
    pdf_token tok = next_token(ctx, lx, &end);
    if (tok == PDF_TOK_EOF) return -1;
    if (is_keyword(lx, tok, word)) return (long long)end;
  }
}

// Scans the matrix operands of the content: the last Tm read with exactly six numbers.
int scan_text_matrix(fz_context *ctx, content_lexer *lx, fz_matrix *out) {
  float nums[6];
  int count = 0, found = 0;
  for (;;) {
    size_t end = 0;
    pdf_token tok = next_token(ctx, lx, &end);
    if (tok == PDF_TOK_EOF) break;
    if (tok == PDF_TOK_INT || tok == PDF_TOK_REAL) {
      if (count == 6) {
        memmove(nums, nums + 1, 5 * sizeof(float));
        count = 5;
      }
      nums[count++] = tok == PDF_TOK_INT ? ::fz_atof(lx->lb.scratch) : lx->lb.f;
      continue;
    }
    if (is_keyword(lx, tok, "Tm") && count == 6) {
      *out = ::fz_make_matrix(nums[0], nums[1], nums[2], nums[3], nums[4], nums[5]);
      found = 1;
    }
    count = 0;
  }
  return found;
}

// Appends bytes, with a line feed first when neither side has white space at the join.
void append_joined(fz_context *ctx, fz_buffer *out, const unsigned char *data, size_t len) {
  if (len == 0) return;
  unsigned char *have = nullptr;
  size_t n = ::fz_buffer_storage(ctx, out, &have);
  if (n > 0 && !is_white(have[n - 1]) && !is_white(data[0])) ::fz_append_byte(ctx, out, '\n');
  ::fz_append_data(ctx, out, data, len);
}

}  // namespace

int find_text_matrix(fz_context *ctx, pdf_document *, pdf_obj *form, int q, fz_matrix *out) {
  fz_buffer *data = ::pdf_load_stream(ctx, form);
  content_lexer lx;
  int found = 0;
  fz_matrix m = fz_identity;
  fz_var(found);
  fz_try(ctx) {
    open_lexer(ctx, &lx, data);
    fz_try(ctx) found = scan_text_matrix(ctx, &lx, &m);
    fz_always(ctx) close_lexer(ctx, &lx);
    fz_catch(ctx) ::fz_rethrow(ctx);
  }
  fz_always(ctx) ::fz_drop_buffer(ctx, data);
  fz_catch(ctx) ::fz_rethrow(ctx);
  if (!found) return 0;

  fz_rect box = form_bbox(ctx, form);
  switch (q) {
    case 0: m.e = box.x0 + 1; break;
    case 1: m.e = (box.x1 - box.x0) * 0.5f; break;
    case 2: m.e = box.x1 - 1; break;
    default: break;
  }
  *out = m;
  return 1;
}

void replace_marked_content(fz_context *ctx, pdf_document *doc, pdf_obj *form, fz_buffer *content) {
  fz_buffer *old = ::pdf_load_stream(ctx, form);
  fz_buffer *out = nullptr;
  content_lexer ol, nl;
  ol.stm = nl.stm = nullptr;
  bool ol_open = false, nl_open = false;
  fz_var(out);
  fz_var(ol_open);
  fz_var(nl_open);
  fz_try(ctx) {
    open_lexer(ctx, &ol, old);
    ol_open = true;
    open_lexer(ctx, &nl, content);
    nl_open = true;
    out = ::fz_new_buffer(ctx, ol.len + nl.len + 16);

    long long bmc_end = find_keyword(ctx, &ol, "BMC");
    if (bmc_end < 0) {
      // No marked content: the old stream, then the whole new content.
      ::fz_append_data(ctx, out, ol.data, ol.len);
      append_joined(ctx, out, nl.data, nl.len);
    } else {
      long long emc_end = find_keyword(ctx, &ol, "EMC");
      ::fz_append_data(ctx, out, ol.data, (size_t)bmc_end);
      // The new content's own marked section: what follows its first BMC (its background
      // and border stay out). Without one the section is left empty.
      long long new_bmc_end = find_keyword(ctx, &nl, "BMC");
      if (new_bmc_end >= 0)
        append_joined(ctx, out, nl.data + new_bmc_end, nl.len - (size_t)new_bmc_end);
      else
        append_joined(ctx, out, (const unsigned char *)"EMC", 3);
      if (emc_end >= 0) append_joined(ctx, out, ol.data + emc_end, ol.len - (size_t)emc_end);
    }
    replace_form_content(ctx, doc, form, out);
  }
  fz_always(ctx) {
    if (ol_open) close_lexer(ctx, &ol);
    if (nl_open) close_lexer(ctx, &nl);
    ::fz_drop_buffer(ctx, out);
    ::fz_drop_buffer(ctx, old);
  }
  fz_catch(ctx) ::fz_rethrow(ctx);
}

// ---------------------------------------------------------------------------------------
// Form-level font resources.

namespace {

// dict[key] as a plain dictionary, made (replacing whatever stood there) when it is not one.
pdf_obj *plain_dict_entry(fz_context *ctx, pdf_obj *dict, pdf_obj *key) {
  pdf_obj *v = ::pdf_dict_get(ctx, dict, key);
  if (pdf_is_plain_dict(ctx, v)) return v;
  return ::pdf_dict_put_dict(ctx, dict, key, 4);
}

}  // namespace

void ensure_form_font(fz_context *ctx, pdf_document *doc, const char *name, const char *base_font,
                      const char *encoding) {
  pdf_obj *root = ::pdf_dict_get(ctx, ::pdf_trailer(ctx, doc), PDF_NAME(Root));
  pdf_obj *acroform = ::pdf_dict_get(ctx, root, PDF_NAME(AcroForm));
  if (::pdf_dict_gets(ctx, ::pdf_dict_getp(ctx, acroform, "DR/Font"), name)) return;
  if (!pdf_is_plain_dict(ctx, root)) ::fz_throw(ctx, FZ_ERROR_GENERIC, "document has no catalog");

  if (!pdf_is_plain_dict(ctx, acroform)) {
    acroform = ::pdf_dict_put_dict(ctx, root, PDF_NAME(AcroForm), 4);
    ::pdf_dict_put_array(ctx, acroform, PDF_NAME(Fields), 1);
  }
  pdf_obj *fonts = plain_dict_entry(ctx, plain_dict_entry(ctx, acroform, PDF_NAME(DR)), PDF_NAME(Font));

  pdf_obj *font = ::pdf_new_dict(ctx, doc, 5);
  pdf_obj *ref = nullptr;
  fz_var(ref);
  fz_try(ctx) {
    ::pdf_dict_put_name(ctx, font, PDF_NAME(BaseFont), base_font);
    if (encoding) ::pdf_dict_put_name(ctx, font, PDF_NAME(Encoding), encoding);
    ::pdf_dict_put_name(ctx, font, PDF_NAME(Name), name);
    ::pdf_dict_put(ctx, font, PDF_NAME(Subtype), PDF_NAME(Type1));
    ::pdf_dict_put(ctx, font, PDF_NAME(Type), PDF_NAME(Font));
    ref = kx::pdf_add_object(ctx, doc, font);
    ::pdf_dict_puts(ctx, fonts, name, ref);
  }
  fz_always(ctx) {
    ::pdf_drop_obj(ctx, font);
    ::pdf_drop_obj(ctx, ref);
  }
  fz_catch(ctx) ::fz_rethrow(ctx);
}

}  // namespace kx
