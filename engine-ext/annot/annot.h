// Stage annot: the system's page and annotation records (the appearance hook runs while
// they load), annotation and field type codes, default appearances and the measuring of
// their text, and PDF text strings.
//
// May include: kx.h, docext.h, load/, fonts/, draw/. The stages in order: core, load,
// fonts, draw, annot, appearance, write (see kx.h).
#pragma once

#include "kx.h"

namespace kx {

// ---------------------------------------------------------------------------------------
// Pages and annotation records (annot.cpp). The system keeps its own page record and its
// own annotation records; the engine's page loader is not used for them.

// Annotation type codes as the system numbers them (pdf_annot_type_from_subtype): the
// subtypes "Text" .. "3D" in the PDF order as 0..24, then codes of the system's own. Up to
// StrikeOut (11) the engine's PDF_ANNOT_* enum numbers them alike and serves as their
// names; from Stamp on the engine's numbers differ (1.21 puts Redact at 12), so those
// codes have names here.
static_assert(PDF_ANNOT_TEXT == 0 && PDF_ANNOT_FREE_TEXT == 2 && PDF_ANNOT_POLY_LINE == 7 &&
                  PDF_ANNOT_HIGHLIGHT == 8 && PDF_ANNOT_STRIKE_OUT == 11,
              "the engine numbers the subtypes up to StrikeOut as the system does");
enum : int {
  ANNOT_STAMP = 12,
  ANNOT_CARET = 13,
  ANNOT_INK = 14,
  ANNOT_POPUP = 15,
  ANNOT_FILE_ATTACHMENT = 16,
  ANNOT_SOUND = 17,
  ANNOT_MOVIE = 18,
  ANNOT_WIDGET = 19,
  ANNOT_SCREEN = 20,
  ANNOT_PRINTER_MARK = 21,
  ANNOT_TRAP_NET = 22,
  ANNOT_WATERMARK = 23,
  ANNOT_3D = 24,
};
constexpr int FZ_ANNOT_HANDWRITE = 46;   // written on creation only; loads as -1
constexpr int FZ_ANNOT_REDACT = 47;

struct pdf_page;

// One annotation of a loaded page.
struct pdf_annot {
  pdf_page *page;            // the page the record belongs to
  pdf_obj *obj;              // the annotation as /Annots holds it (kept): a reference, or a direct dictionary
  fz_rect rect;              // /Rect in PDF space
  fz_rect pagerect;          // rect through the page matrix
  pdf_obj *ap;               // the appearance form (a stream, kept), or null
  int ap_iteration;          // raised whenever the appearance form is rebuilt
  fz_matrix matrix;          // maps the form's transformed bounding box onto rect
  pdf_annot *next;           // next record of the page's list
  pdf_annot *next_changed;   // next record of the changed list (unused until appearances change)
  int annot_type;            // subtype code (pdf_annot_type_from_subtype)
  int widget_type;           // field type of a widget (layer numbering), -1 otherwise
};

// A loaded page: its object, box, matrix and annotation records.
struct pdf_page {
  fz_context *ctx;           // the context the page was loaded with
  pdf_document *doc;
  pdf_obj *obj;              // the page object as the page tree holds it (kept)
  int number;                // 0-based page number
  fz_rect mediabox;          // the media box cut by the crop box, in PDF space
  fz_matrix ctm;             // page matrix: PDF space to page space (box origin, /Rotate, /UserUnit)
  pdf_annot *annots;         // the annotation records in /Annots order
  pdf_annot **annot_tailp;   // where created records are appended
};

// The subtype-to-code mapping: the engine's codes 0..24 for "Text" .. "3D" in the PDF
// order, 47 for "Redact", -1 for a missing, non-name or other subtype ("HandWrite" too).
int pdf_annot_type_from_subtype(fz_context *ctx, pdf_obj *subtype);
int pdf_annot_type_from_name(const char *name);
// The /Subtype name written when creating an annotation of a code: the names above for
// 0..24, "HandWrite" for 46, "Redact" for 47, "" for any other code.
const char *pdf_annot_subtype_name(int type);
// The field type of a widget annotation or field (inherited /FT and /Ff) in the layer's
// numbering (PDF_WIDGET_TYPE_*), -1 when it is not a field.
int pdf_field_type(fz_context *ctx, pdf_document *doc, pdf_obj *obj);

// The document's appearance hook (none until one is installed).
void pdf_set_appearance_hook(pdf_document *doc, pdf_appearance_hook *hook);
pdf_appearance_hook *pdf_get_appearance_hook(pdf_document *doc);

// Loads a page: box and matrix from the page object, then its annotation records.
// The caller drops it with kx::pdf_drop_page.
pdf_page *pdf_load_page(fz_context *ctx, pdf_document *doc, pdf_obj *pageobj, int number);
void pdf_drop_page(fz_context *ctx, pdf_page *page);

// Builds the page's records from an /Annots array: replies (/RT /R) get none; the
// appearance hook runs first for each record; records without an /AP dictionary and
// records whose reading fails ("ignoring broken annotation") are dropped.
void pdf_load_annots(fz_context *ctx, pdf_document *doc, pdf_page *page, pdf_obj *annots);
pdf_annot *pdf_first_annot(fz_context *ctx, pdf_page *page);
pdf_annot *pdf_next_annot(fz_context *ctx, pdf_annot *annot);

// A zeroed record for obj on page (obj kept, widget type -1), in no list. Its owner frees it.
pdf_annot *pdf_new_annot_record(fz_context *ctx, pdf_page *page, pdf_obj *obj);
// Frees a record and every record after it in its list.
void pdf_free_annot(fz_context *ctx, pdf_annot *annot);

// Removes a record from its page: its entry leaves the page's /Annots, and a record of the
// page's list leaves the list and is freed (a record of no list is left to its owner).
// The annotation object itself stays until a full write drops it as unreachable.
void pdf_delete_annot(fz_context *ctx, pdf_document *doc, pdf_page *page, pdf_annot *annot);

// A rectangle as the annotation code reads it: corners ordered, 0 0 0 0 for a non-array.
fz_rect pdf_rect_from_obj(fz_context *ctx, pdf_obj *array);

// Creates a new annotation of a type code on the page: /Type /Annot, /Subtype (the name
// above), /Rect [0 0 0 0], /F 4, stored as a new object (kind 'a'), pushed onto /Annots
// and appended to the page's records.
pdf_annot *pdf_create_annot(fz_context *ctx, pdf_document *doc, pdf_page *page, int type);
// Stores a dictionary the caller filled as a new annotation object of the page, unchanged
// (kind 'a'); the record's rectangle and page rectangle are its /Rect. Throws
// "can't find Rect." when /Rect is missing.
pdf_annot *pdf_create_annot_from_dict(fz_context *ctx, pdf_document *doc, pdf_page *page, int type,
                                      pdf_obj *dict);

// ---------------------------------------------------------------------------------------
// Text strings, field types and text utilities (text.cpp).

// The engine's three conversions, with control characters of PDFDocEncoded text
// (code points 1..31 other than tab, line feed and carriage return) turned into spaces.
char *pdf_to_utf8(fz_context *ctx, pdf_obj *src);                 // caller fz_free()s
uint16_t *pdf_to_ucs2(fz_context *ctx, pdf_obj *src);             // caller fz_free()s
// The same with the number of code units (zero units inside the text included).
uint16_t *pdf_to_ucs2(fz_context *ctx, pdf_obj *src, size_t *len);
void pdf_to_ucs2_buf(fz_context *ctx, uint16_t *buffer, pdf_obj *src);  // room: byte length + 1
// Widget types as the layer numbers them.
enum {
  PDF_WIDGET_TYPE_PUSHBUTTON = 0,
  PDF_WIDGET_TYPE_CHECKBOX = 1,
  PDF_WIDGET_TYPE_RADIOBUTTON = 2,
  PDF_WIDGET_TYPE_TEXT = 3,
  PDF_WIDGET_TYPE_LISTBOX = 4,
  PDF_WIDGET_TYPE_COMBOBOX = 5,
  PDF_WIDGET_TYPE_SIGNATURE = 6,
};
void pdf_set_field_type(fz_context *ctx, pdf_document *doc, pdf_obj *obj, int type);
int ucs2_length(const uint16_t *text);
int ucs2_length(const char16_t *text);
char *int_to_text(int value, char *buffer);

// ---------------------------------------------------------------------------------------
// Default appearances, font info and text measuring (da.cpp).

struct default_appearance {
  char *font_name;     // owned (fz_free), without the slash; null when no font was named
  int font_size;
  float col[4];
  int col_size;        // 0 none, 1 grey, 3 RGB, 4 CMYK
};

struct da_font_info {
  default_appearance da;
  pdf_font_desc *font;   // one reference held
  float lineheight;      // in units of the font size (font_line_height)
  pdf_obj *font_obj;     // the font resource the font was loaded from (one reference held)
};

// The line height of a DA font in units of the size: (ascent - descent) / 1000 of the
// descriptor when both are set, else 1.
float font_line_height(const pdf_font_desc *font);

struct text_field_layout {
  pdf_obj *dr;           // borrowed
  pdf_obj *col;          // /MK/BG, borrowed
  pdf_obj *bc;           // /MK/BC, borrowed
  da_font_info font_info;
  int q;
  int multiline;
  int comb;
  int max_len;
  float border_width;
};

enum { BORDER_SOLID = 0, BORDER_DASHED = 1, BORDER_BEVELED = 2, BORDER_INSET = 3, BORDER_UNDERLINE = 4 };

// A value truncated toward zero into an int; out-of-range values saturate and NaN is 0.
int trunc_to_int(double v);
// The integer value of an entry such as /Q or /MK /R: an integer as it is, a real rounded
// by adding 0.5 and truncating, anything else 0.
int rounded_int(fz_context *ctx, pdf_obj *obj);
// An inherited field entry: the field, its /Parent chain (a loop ends where it meets
// itself), then the document's /Root/AcroForm.
pdf_obj *field_inheritable(fz_context *ctx, pdf_document *doc, pdf_obj *field, pdf_obj *key);

int annot_border_style(fz_context *ctx, pdf_obj *annot);
float annot_border_width(fz_context *ctx, pdf_obj *annot);
void parse_default_appearance(fz_context *ctx, const char *da, size_t len, default_appearance *out);
void free_default_appearance(fz_context *ctx, default_appearance *da);

// True for a font dictionary as a resource may hold one: a dictionary (no stream) whose
// /Subtype names a kind of font.
bool is_font_dict(fz_context *ctx, pdf_obj *obj);
// The DA bytes of an annotation: a free text's own /DA; a form field's inherited one (the
// field, its /Parent chain, then the form's /DA). "" when there is none or it is no string.
void annot_da_bytes(fz_context *ctx, pdf_document *doc, pdf_obj *annot, const char **bytes, size_t *len);

// Finds and loads the font a text is drawn in, for every kind that draws text (fields,
// button captions, free texts). The DA's font: the first of the resource dictionaries
// places[0..count) whose /Font holds a font dictionary under the DA's name; when none
// does, or it does not load, a font the document makes for a base-14 name or its usual
// abbreviation, else Helvetica with the warning "font (NAME) not found: drawn in
// Helvetica". A DA that names no font is read as naming "Helv" (with a warning), and so is
// the empty name when no resource holds it. That font is kept when it can show every
// character of the text (len UTF-16 units; none for no text) in its own codes
// (font_char_code). Otherwise the text is drawn in the first font the document makes that
// can: the WinAnsi font of the DA's base-14 name (else Helvetica), then the Korean CID
// font; when none can show all of it, the one that shows the most (the DA's font on a
// tie). A made font drawn instead of the DA's gives the warning "font (X) cannot show the
// value: drawn in Y" once a document, and info->da.font_name becomes its own name (its
// BaseFont). info->font_obj is the font resource drawn with, to be named under
// info->da.font_name by the resources of whatever is drawn. Throws only on engine failures
// (memory).
void resolve_da_font(fz_context *ctx, pdf_document *doc, da_font_info *info, pdf_obj *const *places, int count,
                     const uint16_t *text, size_t len);
// Parses the DA and resolves its font in the one resource dictionary dr.
void load_da_font_info(fz_context *ctx, pdf_document *doc, const char *da, size_t len, pdf_obj *dr,
                       da_font_info *info);
void free_da_font_info(fz_context *ctx, da_font_info *info);
// True when resources' /Font holds a font dictionary under the name.
bool da_font_in_resources(fz_context *ctx, pdf_obj *resources, const char *name);
// Fills the layout of a text widget, its font resolved in the inherited /DR for the text
// it will draw (len UCS-2 units; none for a widget that draws no text).
void load_text_field_layout(fz_context *ctx, pdf_document *doc, pdf_obj *widget, text_field_layout *layout,
                            const uint16_t *text = nullptr, size_t len = 0);
void write_da_operators(fz_context *ctx, fz_buffer *buf, const default_appearance *da);
fz_rect measure_dbcs_text(fz_context *ctx, pdf_font_desc *font, const unsigned char *text, size_t len);
fz_rect measure_ucs2_text(fz_context *ctx, pdf_font_desc *font, const uint16_t *text, size_t len);
fz_rect count_ucs2_lines(fz_context *ctx, pdf_font_desc *font, const uint16_t *text, size_t len, float size,
                         fz_rect layout, int *lines);
// A box measured in units of the font size, scaled to the DA size under tm: x by size x
// tm.a, y by size x tm.d.
fz_rect scale_da_box(fz_rect box, int font_size, fz_matrix tm);
fz_rect measure_da_text(fz_context *ctx, da_font_info *info, fz_matrix tm, const char *text);
fz_rect measure_da_text_ucs2(fz_context *ctx, da_font_info *info, const uint16_t *text);
void measure_text_ascent_descent(fz_context *ctx, pdf_document *doc, da_font_info *info, const char *text,
                                 float *ascent, float *descent);
void fit_font_size(fz_context *ctx, text_field_layout *layout, const uint16_t *ucs2, const char *text, float limit,
                   fz_rect layout_rect);
fz_colorspace *color_from_array(fz_context *ctx, pdf_document *doc, pdf_obj *arr, float out[4]);

}  // namespace kx
