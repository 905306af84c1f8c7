// Text and choice field appearances.
//
// The value is drawn in the DA's font when that font can show it, else in a font the
// document makes that can (resolve_da_font), written in that font's own codes; inset by
// the field's border width, with automatic font sizes chosen as whole sizes. One-line values
// are placed by /Q or by the text matrix of the old appearance, comb values one character
// per cell, multiline values laid out and written like free text. A text field's
// appearance is replaced whole; a choice field's new text goes into the old stream's
// marked-content section, so what the old stream holds around it stays.
#include <climits>
#include <cstring>

#include "appearance/text_appearance.h"

namespace kx {

namespace {

// The room between multiline text and the border ring on its left and right.
constexpr float kMultilinePadding = 2;

// r moved inward by dx on the left and right and by dy at the bottom and top; a side
// that would pass the middle stops there.
fz_rect inset_rect(fz_rect r, float dx, float dy) {
  float cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;
  return ::fz_make_rect(::fz_min(r.x0 + dx, cx), ::fz_min(r.y0 + dy, cy), ::fz_max(r.x1 - dx, cx),
                        ::fz_max(r.y1 - dy, cy));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Values.

void drop_field_text(fz_context *ctx, field_text *text) {
  ::fz_drop_buffer(ctx, text->bytes);
  ::fz_free(ctx, text->ucs);
  text->bytes = nullptr;
  text->ucs = nullptr;
  text->ucs_len = 0;
}

void read_field_value(fz_context *ctx, pdf_document *doc, pdf_obj *value, field_text *out) {
  memset(out, 0, sizeof *out);
  if (::pdf_is_string(ctx, value)) {
    out->ucs = kx::pdf_to_ucs2(ctx, value, &out->ucs_len);
  } else if (::pdf_is_stream(ctx, value)) {
    // A text stream holds what a text string would: its decoded bytes are read as one.
    fz_buffer *data = ::pdf_load_stream(ctx, value);
    pdf_obj *text = nullptr;
    fz_var(text);
    fz_try(ctx) {
      unsigned char *bytes = nullptr;
      size_t len = ::fz_buffer_storage(ctx, data, &bytes);
      text = ::pdf_new_string(ctx, (const char *)bytes, len);
      read_field_value(ctx, doc, text, out);
    }
    fz_always(ctx) {
      ::pdf_drop_obj(ctx, text);
      ::fz_drop_buffer(ctx, data);
    }
    fz_catch(ctx) ::fz_rethrow(ctx);
  }
}

void encode_field_text(fz_context *ctx, const pdf_font_desc *font, field_text *text) {
  ::fz_drop_buffer(ctx, text->bytes);
  text->bytes = nullptr;
  text->bytes = ::fz_new_buffer(ctx, 2 * text->ucs_len + 1);
  append_font_text(ctx, text->bytes, font, text->ucs, text->ucs_len);
}

namespace {

// The characters of a value: a surrogate pair counting once; a value without UCS-2 text
// has one character a byte.
size_t character_count(fz_context *ctx, const field_text *text) {
  if (!text->ucs) return text->bytes ? ::fz_buffer_storage(ctx, text->bytes, nullptr) : 0;
  size_t n = 0, units = 1;
  for (size_t i = 0; i < text->ucs_len; i += units, n++) utf16_char_at(text->ucs, text->ucs_len, i, &units);
  return n;
}

}  // namespace

void mask_field_text(fz_context *ctx, field_text *text) {
  size_t n = character_count(ctx, text);
  drop_field_text(ctx, text);
  text->ucs = (uint16_t *)::fz_calloc(ctx, n + 1, sizeof(uint16_t));
  for (size_t i = 0; i < n; i++) text->ucs[i] = '*';
  text->ucs_len = n;
}

// ---------------------------------------------------------------------------------------
// Content.

namespace {

size_t text_bytes(fz_context *ctx, const field_text *text, const char **bytes) {
  unsigned char *data = nullptr;
  size_t len = text->bytes ? ::fz_buffer_storage(ctx, text->bytes, &data) : 0;
  *bytes = len ? (const char *)data : "";
  return len;
}

// True when the text laid out at the layout's size in the text box t (lines from its left
// side to its right side, the first baseline one size below its top) ends above its
// bottom, descenders included.
bool multiline_fits(fz_context *ctx, const text_field_layout *layout, const field_text *text, fz_rect t) {
  const da_font_info *info = &layout->font_info;
  float size = (float)info->da.font_size;
  int lines = count_text_layout_lines(ctx, info, text->ucs, text->ucs_len > INT_MAX ? INT_MAX : (int)text->ucs_len,
                                      t.x0, t.x1);
  float descent = info->font ? -info->font->descent / 1000.0f : 0;
  if (descent < 0) descent = 0;
  return size + (float)(lines - 1) * info->lineheight * size + descent * size <= t.y1 - t.y0;
}

// Multiline text laid out like free text, sized to its box when automatic. The border
// ring is drawn over the inner box r, the border width wide; the glyphs are placed once, in
// form space, inside the ring (with some room on the left and right), and clipped to the
// ring's inside, so that no glyph lies on the border whatever its width.
fz_buffer *multiline_content(fz_context *ctx, text_field_layout *layout, const field_text *text, fz_rect r,
                             bool automatic) {
  da_font_info *info = &layout->font_info;
  fz_rect inside = inset_rect(r, layout->border_width, layout->border_width);
  fz_rect t = inset_rect(inside, kMultilinePadding, 0);
  if (automatic) {
    // The size is fitted to the texts up to their first zero character, then made smaller
    // while the lines as they are laid out (their own wrapping, the descent of the last
    // one) would not end inside the box.
    info->da.font_size = 36;
    fit_font_size(ctx, layout, text->ucs, ::fz_string_from_buffer(ctx, text->bytes), t.y1 - t.y0, t);
    while (info->da.font_size > 4 && !multiline_fits(ctx, layout, text, t)) info->da.font_size--;
  }
  fz_buffer *buf = nullptr;
  draw_text *laid = make_text_layout(ctx, info, text->ucs, text->ucs_len, t.x0, t.y1 - (float)info->da.font_size, t.x1);
  fz_var(buf);
  fz_try(ctx) {
    buf = ::fz_new_buffer(ctx, 256);
    write_field_background_and_border(ctx, buf, layout->col, layout->bc, &r, layout->border_width);
    write_callout_text(ctx, buf, info, laid, 0, inside, ::fz_make_point(0, 0));
  }
  fz_always(ctx) drop_draw_text(ctx, laid);
  fz_catch(ctx) {
    ::fz_drop_buffer(ctx, buf);
    ::fz_rethrow(ctx);
  }
  return buf;
}

// The vertical place of one-line text: its visible height centred in the inner box.
float centred_baseline(const text_field_layout *layout, fz_rect r, float ascent, float descent) {
  float height = r.y1 - r.y0;
  return r.y1 - (height + (ascent - descent) * (float)layout->font_info.da.font_size) * 0.5f;
}

// One character per cell of the full width divided by /MaxLen.
fz_buffer *comb_content(fz_context *ctx, text_field_layout *layout, const field_text *text, fz_rect bbox, fz_rect r,
                        float ascent, float descent) {
  da_font_info *info = &layout->font_info;
  float size = (float)info->da.font_size;
  float cell = (bbox.x1 - bbox.x0) / (float)layout->max_len;
  unsigned char m[4];
  int m_len = font_char_bytes(ctx, info->font, 'M', m);
  float m_width = (float)(font_text_advance(ctx, info->font, m, (size_t)m_len) * size / 1000);
  float skip = (cell - m_width) * 0.5f;
  fz_matrix tm = ::fz_make_matrix(1, 0, 0, 1, r.x0, centred_baseline(layout, r, ascent, descent));

  fz_buffer *buf = ::fz_new_buffer(ctx, 256);
  fz_try(ctx) {
    write_text_block_start(ctx, buf, &r, layout->col, info, tm);
    const char *bytes = nullptr;
    text_bytes(ctx, text, &bytes);
    // The cells: one character's codes (one or two bytes) in each, a surrogate pair being
    // one character, or the bytes one by one for a value without UCS-2 text.
    size_t cells = character_count(ctx, text);
    if (cells > (size_t)layout->max_len) cells = (size_t)layout->max_len;
    size_t at = 0;
    for (size_t i = 0; i < cells; i++) {
      unsigned char b[4];
      size_t n = 1, units = 1;
      if (text->ucs)
        n = (size_t)font_char_bytes(ctx, info->font, utf16_char_at(text->ucs, text->ucs_len, at, &units), b);
      else
        b[0] = (unsigned char)bytes[at];
      at += units;
      append_operator(ctx, buf, {i == 0 ? skip : cell, 0}, "Td");
      append_pdf_string(ctx, buf, b, n);
      ::fz_append_string(ctx, buf, " Tj\n");
    }
    ::fz_append_string(ctx, buf, "ET\nQ\nEMC\n");
  }
  fz_catch(ctx) {
    ::fz_drop_buffer(ctx, buf);
    ::fz_rethrow(ctx);
  }
  return buf;
}

// One line, placed by the old text matrix or by /Q; an automatic size shrinks to the width.
fz_buffer *one_line_content(fz_context *ctx, pdf_document *doc, text_field_layout *layout, const field_text *text,
                            const fz_matrix *old_tm, fz_rect r, bool automatic, float ascent, float descent) {
  da_font_info *info = &layout->font_info;
  const char *bytes = nullptr;
  size_t len = text_bytes(ctx, text, &bytes);
  if (automatic) {
    // The width at size 1 of what is written, in the font it is written in.
    info->da.font_size = 1;
    float unit = field_text_box(ctx, info, fz_identity, bytes, len).x1;
    info->da.font_size = one_line_auto_font_size(r, info->lineheight, unit);
  }

  fz_matrix tm;
  if (old_tm) {
    tm = *old_tm;
  } else {
    // Left aligned text starts 2w + 2 inside the box, right aligned text ends as far from
    // its other side, centred text is centred from the left start.
    float w = layout->border_width;
    tm = ::fz_make_matrix(1, 0, 0, 1, r.x0 + w + 1, centred_baseline(layout, r, ascent, descent));
    if (layout->q == 1) tm.e += (r.x1 - r.x0) / 2;
    if (layout->q == 2) tm.e = r.x1 - (w + 1);
  }
  return build_aligned_field_text(ctx, doc, tm, r, layout, bytes, len);
}

}  // namespace

fz_buffer *build_text_field_content(fz_context *ctx, pdf_document *doc, fz_rect bbox, const fz_matrix *tm,
                                    text_field_layout *layout, const field_text *text) {
  da_font_info *info = &layout->font_info;
  fz_rect r = field_inner_rect(bbox, layout->border_width);
  // A size below 0 is no size to draw at (it would mirror the text): automatic as 0 is.
  bool automatic = info->da.font_size <= 0;
  bool comb = layout->comb && layout->max_len > 0;
  if (automatic && !layout->multiline) {
    info->da.font_size = trunc_to_int((r.y1 - r.y0) / info->lineheight);
    // A box too low for any size takes the smallest automatic size: size 0 would write no
    // "Tf", a negative size would mirror the text.
    if (info->da.font_size < 1) info->da.font_size = 4;
  }
  float ascent = 0, descent = 0;
  measure_text_ascent_descent(ctx, doc, info, nullptr, &ascent, &descent);

  if (layout->multiline) return multiline_content(ctx, layout, text, r, automatic);
  if (comb) return comb_content(ctx, layout, text, bbox, r, ascent, descent);
  return one_line_content(ctx, doc, layout, text, tm, r, automatic, ascent, descent);
}

// ---------------------------------------------------------------------------------------
// The update routines.

namespace {

// The display text /Opt pairs with the export value value, else value itself.
pdf_obj *display_of(fz_context *ctx, pdf_document *doc, pdf_obj *widget, pdf_obj *const value) {
  pdf_obj *opt = ::pdf_resolve_indirect(ctx, field_inheritable(ctx, doc, widget, PDF_NAME(Opt)));
  int n = ::pdf_is_array(ctx, opt) ? ::pdf_array_len(ctx, opt) : 0;
  pdf_obj *shown = value;
  char *want = nullptr, *text = nullptr;
  fz_var(shown);
  fz_var(want);
  fz_var(text);
  fz_try(ctx) {
    want = kx::pdf_to_utf8(ctx, value);
    for (int i = 0; i < n && shown == value; i++) {
      pdf_obj *pair = ::pdf_resolve_indirect(ctx, ::pdf_array_get(ctx, opt, i));
      if (!::pdf_is_array(ctx, pair) || ::pdf_array_len(ctx, pair) < 2) continue;
      pdf_obj *display = ::pdf_resolve_indirect(ctx, ::pdf_array_get(ctx, pair, 1));
      if (!::pdf_is_string(ctx, display)) continue;
      text = kx::pdf_to_utf8(ctx, ::pdf_array_get(ctx, pair, 0));
      if (!strcmp(text, want)) shown = display;
      ::fz_free(ctx, text);
      text = nullptr;
    }
  }
  fz_always(ctx) {
    ::fz_free(ctx, text);
    ::fz_free(ctx, want);
  }
  fz_catch(ctx) ::fz_rethrow(ctx);
  return shown;
}

// What a choice field shows: the value (the first element of a value array); where the
// field's /Opt pairs an export value with a display text, the display text of the pair
// whose export value the value is.
pdf_obj *shown_choice(fz_context *ctx, pdf_document *doc, pdf_obj *widget, pdf_obj *value) {
  value = ::pdf_resolve_indirect(ctx, value);
  if (::pdf_is_array(ctx, value)) value = ::pdf_resolve_indirect(ctx, ::pdf_array_get(ctx, value, 0));
  return ::pdf_is_string(ctx, value) ? display_of(ctx, doc, widget, value) : value;
}

// Builds the field's content and stores it: the whole stream for a text field, the
// marked-content section for a choice field. The value is read first, so that its font is
// chosen for the text it draws, and written in that font's codes.
void draw_field(fz_context *ctx, pdf_document *doc, pdf_obj *obj, bool choice) {
  struct {
    text_field_layout layout;
    field_text text;
    pdf_obj *form;
    fz_buffer *content;
  } r;
  memset(&r, 0, sizeof r);
  fz_var(r);
  fz_try(ctx) {
    pdf_obj *value = field_inheritable(ctx, doc, obj, PDF_NAME(V));
    if (choice) value = shown_choice(ctx, doc, obj, value);
    // A stream is known by its reference: its resolved dictionary is no stream to the engine.
    read_field_value(ctx, doc, value, &r.text);
    if (!choice && (::pdf_field_flags(ctx, obj) & PDF_TX_FIELD_IS_PASSWORD)) mask_field_text(ctx, &r.text);
    load_text_field_layout(ctx, doc, obj, &r.layout, r.text.ucs, r.text.ucs_len);
    encode_field_text(ctx, r.layout.font_info.font, &r.text);

    fz_rect rect;
    r.form = load_or_create_widget_form(ctx, doc, obj, &rect);
    name_da_font(ctx, doc, r.form, &r.layout.font_info);
    fz_matrix tm;
    int found = find_text_matrix(ctx, doc, r.form, r.layout.q, &tm);
    r.content = build_text_field_content(ctx, doc, form_bbox(ctx, r.form), found ? &tm : nullptr, &r.layout, &r.text);
    if (choice)
      replace_marked_content(ctx, doc, r.form, r.content);
    else
      replace_form_content(ctx, doc, r.form, r.content);
  }
  fz_always(ctx) {
    ::fz_drop_buffer(ctx, r.content);
    ::pdf_drop_obj(ctx, r.form);
    drop_field_text(ctx, &r.text);
    free_da_font_info(ctx, &r.layout.font_info);
  }
  fz_catch(ctx) ::fz_rethrow(ctx);
}

void draw_text_field(fz_context *ctx, pdf_document *doc, pdf_obj *obj) { draw_field(ctx, doc, obj, false); }

void draw_choice_field(fz_context *ctx, pdf_document *doc, pdf_obj *obj) { draw_field(ctx, doc, obj, true); }

// A field that fails keeps the /AP it had, with a warning.
void update_field_appearance(fz_context *ctx, pdf_document *doc, pdf_obj *obj,
                             void (*draw)(fz_context *, pdf_document *, pdf_obj *)) {
  fz_try(ctx) run_keeping_widget_ap(ctx, doc, obj, draw);
  fz_catch(ctx) ::fz_warn(ctx, "update_text_appearance failed");
}

}  // namespace

void update_text_appearance(fz_context *ctx, pdf_document *doc, pdf_obj *obj) {
  update_field_appearance(ctx, doc, obj, draw_text_field);
}

void update_choice_appearance(fz_context *ctx, pdf_document *doc, pdf_obj *obj) {
  update_field_appearance(ctx, doc, obj, draw_choice_field);
}

}  // namespace kx
