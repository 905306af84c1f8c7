// Form-widget appearance pieces: the content-stream text that widget appearances are made
// of (colours, background and border rings, text blocks, the "/Tx BMC" ... "EMC" section),
// the appearance form under a widget's /AP /N (found, or made and turned by /MK /R), the
// text matrix of an existing appearance, and the splice of new marked content into one.
//
// Text is appended to engine buffers, one operator with its operands per line. Numbers go
// through the engine's printer, whose "%g" writes the shortest form of a single-precision
// value (.5, -.25, 12.75, 1). Strings are written by append_pdf_literal, which keeps every
// byte (a zero byte too). A form is the document's own indirect stream object: functions
// that return one hand over a reference the caller drops.
#pragma once

#include "annot/annot.h"
#include "draw/draw.h"
#include "kx.h"

namespace kx {

// ---------------------------------------------------------------------------------------
// Small writers.

// A PDF literal string of len bytes: parentheses, a backslash before "(", ")" and "\",
// \n \r \t \b \f for those controls, \000 for a zero byte, every other byte as it is.
void append_pdf_literal(fz_context *ctx, fz_buffer *buf, const char *bytes, size_t len);

// Formats into out as C's snprintf does, with the numeric conventions of the "C" locale
// whatever the process's locale ("%.06f" of 0.5 is always "0.500000").
void format_c_numeric(char *out, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// True for a colour array: 1, 3 or 4 elements. Any other array (an empty one is
// transparent) is no colour: nothing is filled or stroked with it.
bool is_color_array(fz_context *ctx, pdf_obj *color);
// One colour operator line from a colour array of 1 (g), 3 (rg) or 4 (k) numbers, the
// stroking form (G, RG, K) when stroke is set. adjust is added to grey and RGB components
// (not to CMYK). Elements that are no number count as 0; any other array writes nothing.
void write_color_array(fz_context *ctx, fz_buffer *buf, pdf_obj *color, int stroke, float adjust);

// "q", an optional clip (re W n), "BT", the DA operators, an optional Tm, the text with
// Tj, "ET", "Q".
void write_text_block(fz_context *ctx, fz_buffer *buf, const fz_rect *clip, const da_font_info *info,
                      const fz_matrix *tm, const char *text, size_t len);

// Nothing without a rectangle. A background colour fills the rectangle; a border colour
// fills the ring between the rectangle and the rectangle inset by the border width (f*).
// An array that is no colour (is_color_array) draws nothing.
void write_field_background_and_border(fz_context *ctx, fz_buffer *buf, pdf_obj *background, pdf_obj *border,
                                       const fz_rect *rect, float border_width);

// The "/Tx BMC" ... "EMC" section with the text placed by the matrix's translation
// ("0 0 Td" without one); nothing at all for an empty text.
void write_single_line_text(fz_context *ctx, fz_buffer *buf, const da_font_info *info, const fz_matrix *tm,
                            const char *text, size_t len);

// A new buffer: the layout's background and border over rect, then the one-line text.
fz_buffer *build_field_text_buffer(fz_context *ctx, fz_rect rect, text_field_layout *layout, const fz_matrix *tm,
                                   const char *text, size_t len);

// build_field_text_buffer with the matrix moved for the layout's alignment: right aligned
// (Q 2) by the text's width, so that it ends at the matrix's e, centred (other non-zero Q)
// by half its width. The width is measured as field_text_box does.
fz_buffer *build_aligned_field_text(fz_context *ctx, pdf_document *doc, fz_matrix tm, fz_rect rect,
                                    text_field_layout *layout, const char *text, size_t len);

// The comb field's opening: "/Tx BMC", "q", an optional clip (filled with the background
// when it is a colour, else "n"), "BT", the DA operators and the Tm.
void write_text_block_start(fz_context *ctx, fz_buffer *buf, const fz_rect *clip, pdf_obj *background,
                            const da_font_info *info, fz_matrix tm);

// ---------------------------------------------------------------------------------------
// Measuring field text and choosing an automatic size.

// The box of field text (bytes in the DA font's codes) at the DA's size under tm (x
// scaled by size x tm.a, y by size x tm.d): the advances of the codes as the font reads
// them (font_text_advance), its ascent and descent.
fz_rect field_text_box(fz_context *ctx, const da_font_info *info, fz_matrix tm, const char *text, size_t len);

// The inner box of a field: box inset by the border width + 1 on every side when box is
// wider and taller than 3, else box itself.
fz_rect field_inner_rect(fz_rect box, float border_width);
// The automatic font size of a one-line field: the inner box's height over the line
// height, truncated; when the text (unit_width wide at size 1) is then wider than the
// inner box, the size that fits its width, rounded and kept within 4..36. A size below 1
// (a box too low for any text) becomes 4.
int one_line_auto_font_size(fz_rect inner, float line_height, float unit_width);

// ---------------------------------------------------------------------------------------
// Appearance forms.

// The form rectangle (0, 0, w, h) and matrix for /MK /R: 90, 180 and 270 turn the form
// (90 and 270 swap w and h); any other value leaves the identity.
void apply_mk_rotation(fz_rect *rect, fz_matrix *matrix, int rotation);

// The form's /Resources (category null) or the category of them (/Font, ...) as a plain
// dictionary the caller may write into: made when missing or no dictionary; copied, whole
// and with new reference objects, when it is an indirect object (which the page or other
// forms may use too).
pdf_obj *writable_form_resources(fz_context *ctx, pdf_document *doc, pdf_obj *form, pdf_obj *category);
// Copies every /DR entry that the form's resources lack, and inside categories both hold
// (/Font, /ColorSpace ...) every entry the form's category lacks. Nothing is overwritten,
// and nothing is written into resources the form may share (writable_form_resources). An
// entry that is a direct dictionary or array is put in by reference to one copy the
// document keeps of it, so that no engine object is held by every form.
void merge_dr_resources(fz_context *ctx, pdf_document *doc, pdf_obj *form, pdf_obj *dr);

// The form's resource dictionary, made when the form has none (or one that is no plain
// dictionary).
pdf_obj *form_resources(fz_context *ctx, pdf_document *doc, pdf_obj *form);
// Makes info->da.font_name a name under which resources' /Font holds the font drawn with
// (info->font_obj), or no font dictionary at all (is_font_dict): the name as it is, else
// with the first number appended that makes it so. True when the font is there already.
bool pick_font_resource_name(fz_context *ctx, pdf_obj *resources, da_font_info *info);
// Makes the form's resources name the font drawn with (info->font_obj) under the DA's font
// name (pick_font_resource_name first, so no other font's name is taken); what is written
// is made writable first (writable_form_resources), so /DR, the page and other forms keep
// what they name.
void name_da_font(fz_context *ctx, pdf_document *doc, pdf_obj *form, da_font_info *info);
// The form's /BBox as an ordered rectangle.
fz_rect form_bbox(fz_context *ctx, pdf_obj *form);

// The widget's appearance form rectangle (0, 0, w, h of /Rect, turned by /MK /R) and matrix.
void widget_form_geometry(fz_context *ctx, pdf_obj *widget, fz_rect *rect, fz_matrix *matrix);

// Runs a widget's appearance routine with the widget's /AP kept as it was. The routine
// gets a copy of its own of an /AP that is a plain dictionary (direct, its inner
// dictionaries copied too) to change, so that nothing shared with other widgets changes
// with it. When the routine fails, the widget gets back the /AP it had (none when it had
// none) and the failure passes on: no failed routine leaves an empty or half-made form
// stored, and since the widget then has the /AP it had, the next load tries again.
void run_keeping_widget_ap(fz_context *ctx, pdf_document *doc, pdf_obj *widget,
                           void (*routine)(fz_context *ctx, pdf_document *doc, pdf_obj *widget));

// The form under the widget's /AP /N: kept when is_reusable_form says so, else a new
// one (rectangle and matrix of widget_form_geometry) stored there; /AP itself is made a
// new dictionary when it is missing or not a plain dictionary. The widget's inherited /DR
// is merged into the form's resources. rect receives the form rectangle.
pdf_obj *load_or_create_widget_form(fz_context *ctx, pdf_document *doc, pdf_obj *widget, fz_rect *rect);
// The same for an annotation, without the /DR merge.
pdf_obj *load_or_create_annot_form(fz_context *ctx, pdf_document *doc, pdf_obj *annot, fz_rect *rect);

// ---------------------------------------------------------------------------------------
// Reading and splicing existing appearance streams.

// The last six-operand Tm of the form's content; its e then set by the alignment q from the
// form's /BBox (0: x0 + 1, 1: half the width, 2: x1 - 1). 1 when found, else 0.
int find_text_matrix(fz_context *ctx, pdf_document *doc, pdf_obj *form, int q, fz_matrix *out);

// Replaces the form's first marked-content section with that of the new content: the form's
// bytes up to and including its first "BMC", the new content after its own first "BMC"
// (only "EMC" when it has none), then the form's bytes after the first "EMC" that follows.
// A form without "BMC" gets the whole new content appended. Untouched spans are copied
// byte for byte (inline images included).
void replace_marked_content(fz_context *ctx, pdf_document *doc, pdf_obj *form, fz_buffer *content);

// ---------------------------------------------------------------------------------------
// Form-level font resources.

// Makes /Root/AcroForm/DR/Font/<name> a new font object (/Type /Font /Subtype /Type1
// /BaseFont base /Name name, /Encoding when given) unless that entry exists. Missing
// dictionaries on the way are made; a new /AcroForm gets an empty /Fields.
void ensure_form_font(fz_context *ctx, pdf_document *doc, const char *name, const char *base_font,
                      const char *encoding);

}  // namespace kx
