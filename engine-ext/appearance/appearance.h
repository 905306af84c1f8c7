// Stage appearance: appearance synthesis. The hook that gives annotations and form widgets
// their appearance streams while a page's annotation records load, the opener that gives
// every document the hook, the changed mark that asks for a rebuild, and the appearance
// routines of each kind. The other headers of this folder (widget_form.h, buttons.h,
// text_appearance.h, shape_frame.h) hold the pieces the routines are made of.
//
// May include: kx.h, docext.h, load/, fonts/, draw/, annot/. The stages in order: core,
// load, fonts, draw, annot, appearance, write (see kx.h).
//
// The hook is installed into every document kx::pdf_open_document opens. For each record
// it returns at once when the annotation has /AP and is not marked changed; otherwise it
// routes the annotation by its subtype (and, for widgets, its field type) and clears the
// mark once the routine returned normally.
//
// Routines draw into the records of draw/draw.h, in page space (the page matrix applied
// to PDF user space), and store the result only through the storage operations below,
// which write the form and /Rect in user space.
#pragma once

#include "annot/annot.h"
#include "draw/draw.h"
#include "kx.h"

namespace kx {

// ---------------------------------------------------------------------------------------
// Opening (dispatch.cpp).

// Opens a PDF file as the system opens every document: load/'s open_pdf_file, with
// synthesize_appearance as the document's appearance hook.
pdf_document *pdf_open_document(fz_context *ctx, const char *path);

// ---------------------------------------------------------------------------------------
// The changed mark. It belongs to the dictionary a reference resolves to, lives in the
// document's side record (never in the file, never the engine's dirty flag) and is read
// and cleared by the hook. Objects that belong to no document are ignored.
void pdf_dirty_obj(fz_context *ctx, pdf_obj *obj);
int pdf_obj_is_dirty(fz_context *ctx, pdf_obj *obj);
void pdf_clean_obj(fz_context *ctx, pdf_obj *obj);

// The hook itself (the document's appearance hook from kx::pdf_open_document on).
void synthesize_appearance(fz_context *ctx, pdf_document *doc, pdf_annot *annot);
// True when the hook leaves the annotation's appearance as it is: it has an /AP (one that
// resolves to something) and no changed mark.
bool appearance_is_kept(fz_context *ctx, pdf_obj *obj);

// The routine the hook chooses for an annotation dictionary (obj as /Annots holds it):
// by /Subtype, then /IT for FreeText and Polygon, and the field type for widgets.
enum class appearance_route {
  none,              // the kind gets no appearance (Link, Squiggly, Caret, Popup, unknown ...)
  note_icon, freetext, freetext_callout, line, square, circle, polygon, polygon_cloud, polyline,
  markup,            // Highlight, Underline, StrikeOut (synth_markup with the type code)
  stamp_opacity, ink, attachment_icon, redact,
  button, checkbox, radio, text, choice,
};
appearance_route route_appearance(fz_context *ctx, pdf_document *doc, pdf_obj *obj);

// ---------------------------------------------------------------------------------------
// The routines the hook chooses. Annotation routines take the whole record (they need its
// page); widget routines take the record's obj as /Annots holds it. A failure of an
// annotation routine (and of the push button) is an engine exception that drops the
// annotation from the page's list; the text, choice, check-box and radio-button routines
// catch their own failures and warn.
using annot_appearance_routine = void(fz_context *ctx, pdf_document *doc, pdf_annot *annot);
using widget_appearance_routine = void(fz_context *ctx, pdf_document *doc, pdf_obj *obj);

annot_appearance_routine synth_note_icon;
annot_appearance_routine synth_freetext;
annot_appearance_routine synth_freetext_callout;
annot_appearance_routine synth_line;
annot_appearance_routine synth_square;
annot_appearance_routine synth_circle;
annot_appearance_routine synth_polygon;
annot_appearance_routine synth_polygon_cloud;
annot_appearance_routine synth_polyline;
void synth_markup(fz_context *ctx, pdf_document *doc, pdf_annot *annot, int type);
annot_appearance_routine sync_stamp_opacity;
annot_appearance_routine synth_ink;
annot_appearance_routine synth_attachment_icon;
annot_appearance_routine synth_redact;

widget_appearance_routine update_button_appearance;
widget_appearance_routine update_checkbox_appearance;
widget_appearance_routine pdf_update_radio_appearance;
widget_appearance_routine update_text_appearance;
widget_appearance_routine update_choice_appearance;

// Text markup and redaction. draw_markup_lines (Underline, StrikeOut: one line per quad
// at height_factor of the quad's height, width_factor of it wide) and
// draw_highlight_quads (the quads' boxes filled) draw in the RGB colour and opacity given;
// draw_redact_normal outlines the quads' boxes (width 2, /OC or red) over an optional fill,
// at the /CA opacity (0 when missing); draw_redact_states fills them with /IC as /AP /R
// and /AP /D. All of them store nothing when the annotation has no quads.
void draw_markup_lines(fz_context *ctx, pdf_document *doc, pdf_annot *annot, const float rgb[3], float alpha,
                       float width_factor, float height_factor);
void draw_highlight_quads(fz_context *ctx, pdf_document *doc, pdf_annot *annot, const float rgb[3], float alpha);
void draw_redact_normal(fz_context *ctx, pdf_document *doc, pdf_annot *annot, const float *fill_rgb);
void draw_redact_states(fz_context *ctx, pdf_document *doc, pdf_annot *annot);

// ---------------------------------------------------------------------------------------
// Appearance storage (storage.cpp).

// The one maker of appearance forms: a new form XObject stored as a new object (entry kind
// 'a'); the reference is the caller's. It has /Type /XObject, /Subtype /Form, /FormType 1,
// /BBox and /Matrix (through storable_rect and storable_matrix). With a drawing, /Resources
// is << /ProcSet [/PDF /Text] >> with what the content writer adds, the content is the
// drawing run under run_ctm, and the keys stand in the order of their names; without one
// (a form a widget routine fills), /Resources is empty, so is the content, and the keys
// stand from /Type on. Each kind keeps the key order its forms have always been written in.
pdf_obj *new_appearance_form(fz_context *ctx, pdf_document *doc, fz_rect bbox, fz_matrix matrix,
                             const drawing *list = nullptr, fz_matrix run_ctm = fz_identity);
// The one reuse rule: true when value, found under /AP, can be kept as the appearance form
// and given new content: a reference to a stream object of this document (a number within
// its cross-reference table) with /Subtype /Form. Anything else that /AP names (a direct
// dictionary, whose new content the engine would attach to the object holding it; a
// page's content stream; a font file) is left as it is and a new form is made.
bool is_reusable_form(fz_context *ctx, pdf_document *doc, pdf_obj *value);
// Replaces the form's whole content (uncompressed: /Filter, /DecodeParms and /DL go).
void replace_form_content(fz_context *ctx, pdf_document *doc, pdf_obj *form, fz_buffer *content);

// Stores a drawing made in page space as the annotation's normal appearance: /Rect becomes
// rect mapped back to user space (each number through storable_number), and /AP /N a form
// with that /BBox, the identity /Matrix and the drawing as its content (uncompressed), run
// under the inverse page matrix. An existing /AP /N is reused when is_reusable_form says so
// (it gets a fresh /Resources << /ProcSet [/PDF /Text] >> and loses /Filter, /DecodeParms
// and /DL); otherwise new_appearance_form makes a new one. An /AP that
// is not a plain dictionary of the annotation's own (absent, a stream, another kind, or an
// indirect dictionary) is replaced by a direct dictionary (holding the indirect one's
// entries). A page matrix that cannot be inverted throws before anything is touched.
// Raises the record's ap_iteration, reads its rect and pagerect back, and marks the
// document modified.
void set_normal_appearance(fz_context *ctx, pdf_document *doc, pdf_annot *annot, fz_rect rect,
                           const drawing *list);
// The same with the annotation's /Rect as it stands as the box: an array is kept
// untouched (its numbers, normalised, are the form's /BBox); anything else becomes
// [0 0 0 0].
void set_normal_appearance_at_rect(fz_context *ctx, pdf_document *doc, pdf_annot *annot, const drawing *list);
// The same for the rollover appearance /AP /R; a newly made /R form is also made /AP /D.
void set_state_appearances(fz_context *ctx, pdf_document *doc, pdf_annot *annot, fz_rect rect,
                           const drawing *list);
// The points of /QuadPoints (each number read as a real, anything else 0), newly
// allocated (fz_free), with their count; null when /QuadPoints is missing, no array, empty
// or of a length that is no multiple of 8.
fz_point *read_quad_points(fz_context *ctx, pdf_document *doc, pdf_obj *dict, int *count);

// ---------------------------------------------------------------------------------------
// Keys the annotation appearances read alike (common.cpp).

// /CA: its number (an integer converted); 0 when present but no number; missing when absent.
float annot_opacity(fz_context *ctx, pdf_obj *annot, float missing);
// A colour array through color_from_array (1, 3 or 4 numbers in device grey, RGB, CMYK);
// anything else gives device RGB red 1 0 0.
fz_colorspace *color_or_red(fz_context *ctx, pdf_document *doc, pdf_obj *arr, float out[4]);
// Device colours as RGB: grey g as g g g; CMYK as 1 - min(1, c + k) and so on (the engine
// has no colour management here).
void gray_to_rgb(float g, float rgb[3]);
void cmyk_to_rgb(const float cmyk[4], float rgb[3]);

// ---------------------------------------------------------------------------------------
// Geometry the appearance kinds share (geometry.cpp).

// A value that can be written as a PDF number: NaN as 0, values beyond the float range at
// the largest float of their sign.
float finite_coord(double v);

// The bounding box of a rectangle's four corners mapped through m, for a rectangle in any
// corner order; every value is finite (NaN as 0, overflows at the largest float).
fz_rect transform_box(fz_rect r, fz_matrix m);
// A box grown to include p; a box grown by d on every side.
fz_rect include_point_in_box(fz_rect box, fz_point p);
fz_rect expand_box(fz_rect box, float d);

// How a laid-out line breaks: whole_units starts a new line before a glyph whose end passes
// the integer part of the right edge (an empty line too); exact before a glyph whose end
// passes the right edge itself (by more than a thousandth of a unit, the rounding of the
// pen), and never on an empty line.
enum class text_wrap { whole_units, exact };

// Lays a UCS-2 text out in lines for the DA font of info: a new text (drop_draw_text) with
// the matrix [s 0 0 s 0 0], s the DA font size, and one item per code unit from (x, y),
// the first baseline. A null text gives a text without items.
draw_text *make_text_layout(fz_context *ctx, const da_font_info *info, const uint16_t *text, float x, float y,
                            float right);
// The same for len code units (zero units inside the text are laid out as characters).
draw_text *make_text_layout(fz_context *ctx, const da_font_info *info, const uint16_t *text, size_t len, float x,
                            float y, float right, text_wrap wrap = text_wrap::whole_units);
// Appends the glyph items of len code units: CR, LF and CR LF start a new line (back to
// left, down by the line height times s); a glyph that does not fit before right (by the
// wrap rule) starts a new line first (breaks fall between any two glyphs). Advances are
// FreeType's unscaled advances times s over the units per em; a font without a FreeType
// face places nothing.
void place_text_glyphs(fz_context *ctx, draw_text *text, const da_font_info *info, const uint16_t *ucs, int len,
                       float left, float y, float right, text_wrap wrap = text_wrap::whole_units);
// The number of lines place_text_glyphs lays the text out in between left and right (the
// first line included; a text that ends in a line break counts the empty line after it).
int count_text_layout_lines(fz_context *ctx, const da_font_info *info, const uint16_t *ucs, int len, float left,
                            float right, text_wrap wrap = text_wrap::whole_units);

// How far the font reaches below the baseline, in units of the size: the descriptor's
// descent, else its face's descender (a base-14 font has no descriptor), else 0.
float font_descent(fz_context *ctx, const pdf_font_desc *font);
// The height a text of the given number of lines needs below the top of its area at the
// DA size of info: the first baseline a size below the top, a line height per further
// line, and the font's descent under the last baseline.
float text_block_height(fz_context *ctx, const da_font_info *info, int lines);
// The automatic size of a text laid out (exact wrap) between left and right in an area
// limit high, as text fields choose theirs: 36, then down in steps of ten (26, 16, then 4)
// while the text does not fit, then up one at a time while it does, never past 36.
int automatic_text_size(fz_context *ctx, const da_font_info *info, const uint16_t *ucs, int len, float left,
                        float right, float limit);

// Line endings at end, pointing back towards start: "OpenArrow" (two wings: W1, end, W2)
// and "ClosedArrow" (W1, end, W2, W1, no close), wings 6 x width long, 0.5 radian either
// side of the line; the box grows to include the wing points. Any other name (the names
// compare exactly), or none, adds nothing.
void add_arrow_head(fz_context *ctx, draw_path *path, const char *name, float width, fz_rect *box, fz_point start,
                    fz_point end);
// The two wing points of an "OpenArrow" at end; any other name leaves a and b unchanged.
void open_arrow_points(const char *name, fz_point *a, fz_point *b, float width, fz_point start, fz_point end);

// The point at distance d from from towards to (a segment of length 0 counts as 1 long),
// in double precision.
fz_point point_along_segment(float d, fz_point from, fz_point to);

// The two points at distance a from q across the segment p to q, the one with the smaller
// x first. A segment with |px - qx| < 3 counts as vertical ((qx -/+ a, qy)), one with
// |py - qy| < 3 as horizontal ((qx, qy -/+ a)), the latter winning; otherwise q -/+ a times
// the unit normal, in double precision.
void offset_points_across_segment(fz_point *first, fz_point *second, float a, fz_point p, fz_point q);

}  // namespace kx
