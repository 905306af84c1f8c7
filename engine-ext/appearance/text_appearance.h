// Text appearances: free-text annotations and callouts, text fields and choice fields.
// The update routines are the appearance hook's routines for these kinds (declared in
// appearance.h); the writers and builders here are what they are made of.
//
// Text is always written in the codes of the font it is drawn in (font_char_bytes: a simple
// font's encoding, a Type0 font's CMap), and every character of a text is written, a zero
// character included (as \000).
#pragma once

#include "appearance/appearance.h"
#include "appearance/widget_form.h"

namespace kx {

// ---------------------------------------------------------------------------------------
// Callout pieces (the callout appearance writes its own content stream with these; the
// text block also serves multiline text fields).

// "/KorvexCalloutCA gs", then the box filled with the fill colour (n components: 1 "g",
// 3 "rg", 4 "k") and stroked in red with the given width.
void write_callout_box(fz_context *ctx, fz_buffer *buf, int n, const float fill[4], float width, fz_rect box);

// The laid-out text as a "/Tx BMC" section clipped to clip (its bottom raised by half the
// inset): one "Td" and one "Tj" per line (a line ends where the baseline changes), the
// first line moved by the inset, positions relative to origin. Nothing for a text without
// glyphs or of size 0 (no "Tf" could be written for it).
void write_callout_text(fz_context *ctx, fz_buffer *buf, const da_font_info *info, const draw_text *text, float inset,
                        fz_rect clip, fz_point origin);

// The callout line in the stroke colour with round caps and joins: an open arrow head at
// p3 when both wing points are given (wing a, p3, wing b), then p1, p2, p3.
void write_callout_line(fz_context *ctx, fz_buffer *buf, const float rgb[3], float width, fz_point p1, fz_point p2,
                        fz_point p3, const fz_point *wing_a, const fz_point *wing_b);

// ---------------------------------------------------------------------------------------
// Text and choice fields.

// A field value as its appearance draws it.
struct field_text {
  fz_buffer *bytes;   // the bytes written: in the DA font's codes, or a choice value's own bytes
  uint16_t *ucs;      // the value as UCS-2, zero-terminated (fz_free); null when the value is no string
  size_t ucs_len;     // code units in ucs
};
void drop_field_text(fz_context *ctx, field_text *text);

// A text field's value (the inherited /V): a string becomes UCS-2 (UTF-16 with a
// byte-order mark, else PDFDocEncoding); a stream (given by its reference) is read the same
// way from its decoded bytes; anything else, or none, is a text without UCS-2. No bytes
// yet: encode_field_text writes them once the font is known. The text is the caller's to
// drop, also when this fails.
void read_field_value(fz_context *ctx, pdf_document *doc, pdf_obj *value, field_text *out);
// The bytes of the text's UCS-2 in the font's codes (an empty text without UCS-2).
void encode_field_text(fz_context *ctx, const pdf_font_desc *font, field_text *text);
// The value of a password field as drawn: one "*" per character of the value, as UCS-2
// (drop the text also when this fails).
void mask_field_text(fz_context *ctx, field_text *text);

// The content of a text or choice field for its form's bounding box: background and
// border, then the text one-line (placed by tm when given, else by /Q), in comb cells or
// multiline. An automatic DA size (0) is chosen here and stored into the layout.
fz_buffer *build_text_field_content(fz_context *ctx, pdf_document *doc, fz_rect bbox, const fz_matrix *tm,
                                    text_field_layout *layout, const field_text *text);

}  // namespace kx
