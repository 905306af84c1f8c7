// The system's engine extensions over the stock MuPDF engine.
//
// Everything here lives in namespace kx and keeps the system's names; inside kx the
// engine is always called with a leading "::". Engine errors raised here are engine
// exceptions (fz_throw); the document layer turns them into result codes.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <cstdint>

namespace kx {

// ---------------------------------------------------------------------------------------
// Per-document side record: what the engine's own records cannot hold.
// Created on first use, dropped with the document (kx::pdf_drop_document).
struct doc_ext;
doc_ext *find_doc_ext(pdf_document *doc);            // null when none was made
doc_ext &get_doc_ext(pdf_document *doc);             // makes one when missing
void drop_doc_ext(pdf_document *doc);

// Drops the engine document together with its side record.
void pdf_drop_document(fz_context *ctx, pdf_document *doc);

// ---------------------------------------------------------------------------------------
// Cross-reference entry kinds (xref.cpp). Besides the engine's 0, 'f', 'n' and 'o':
constexpr char XREF_KIND_STORED = 'a';     // stored through kx::pdf_update_object
constexpr char XREF_KIND_MODIFIED = 'm';   // taken over into the incremental section / marked

// Stores obj as object num; the entry's kind becomes 'a'.
void pdf_update_object(fz_context *ctx, pdf_document *doc, int num, pdf_obj *obj);
// Takes object num over into the incremental section; the copy's kind becomes 'm' unless 'a'.
void pdf_xref_ensure_incremental_object(fz_context *ctx, pdf_document *doc, int num);
// Marks object num changed in memory (kind 'm').
void pdf_mark_object_modified(fz_context *ctx, pdf_document *doc, int num);
// Creates a new indirect object holding obj (stored through kx::pdf_update_object).
pdf_obj *pdf_add_object(fz_context *ctx, pdf_document *doc, pdf_obj *obj);
// The kind of entry num as the system sees it: 0, 'f', 'n', 'o', 'a' or 'm'.
char pdf_xref_kind(fz_context *ctx, pdf_document *doc, int num);
// Reads every object of the cross-reference table once, so that damage for which the
// engine rebuilds the table is repaired now, before anything holds on to objects, and
// not in the middle of a later walk or write. Objects that cannot be read are skipped;
// nothing is thrown.
void pdf_load_all_objects(fz_context *ctx, pdf_document *doc);

// ---------------------------------------------------------------------------------------
// Document writer and object printer (writer.cpp, printer.cpp).
struct write_options {
  int do_incremental = 0;      // 0: the whole file
  int do_ascii = 0;
  int do_expand = 0;
  int do_garbage = 1;          // >= 1: only objects reachable from the trailer are written
  int do_linear = 0;
  int do_clean = 0;
  int continue_on_error = 1;   // an object that cannot be written is written as null and counted
  int *errors = nullptr;
};

// Prints one object as the writer does (compact form, the string rules below).
void pdf_print_obj(fz_context *ctx, fz_output *out, pdf_obj *obj);
// The three special string forms.
void fmt_raw_hex_text(fz_context *ctx, fz_output *out, pdf_obj *str);
void fmt_sign_contents_placeholder(fz_context *ctx, pdf_obj *str, fz_output *out);
void fmt_sign_byterange_placeholder(fz_context *ctx, pdf_obj *str, fz_output *out);

// Full rewrite of the document to path: garbage collection keeping object numbers,
// classic cross-reference table, streams copied raw, decrypted output (no /Encrypt).
void pdf_write_document(fz_context *ctx, pdf_document *doc, const char *path, const write_options &opts);
// The same to an already open output (the caller closes and drops it).
void pdf_write_document_to(fz_context *ctx, pdf_document *doc, fz_output *out, const write_options &opts);

// ---------------------------------------------------------------------------------------
// Security handler alias and password kind (crypt.cpp, alias_stream.cpp).

// Opens a PDF file. A plain open is tried first; only when it fails because the
// encryption dictionary names the alias handler "WystanEnc" is the file reopened through
// an input stream that presents that name as "Standard" (same length, offsets kept).
pdf_document *pdf_open_document(fz_context *ctx, const char *path);
// True when the document was opened through the alias.
bool pdf_opened_with_alias(pdf_document *doc);
// -2 not encrypted, 1 owner password, 0 user password, -1 neither.
int pdf_password_kind(fz_context *ctx, pdf_document *doc, const char *password);

// ---------------------------------------------------------------------------------------
// Text strings, field types and text utilities (text.cpp).

// The engine's three conversions, with control characters of PDFDocEncoded text
// (code points 1..31 other than tab, line feed and carriage return) turned into spaces.
char *pdf_to_utf8(fz_context *ctx, pdf_obj *src);                 // caller fz_free()s
uint16_t *pdf_to_ucs2(fz_context *ctx, pdf_obj *src);             // caller fz_free()s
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
// Page tree (pagetree.cpp). The root's /Count is never trusted: pages are counted by
// walking the tree over objects that exist, with cycles cut.
struct page_list {
  int count = 0;
  pdf_obj **refs = nullptr;    // page objects in document order (kept references)
};
// Walks the page tree; on success fills list (release with drop_page_list).
void load_page_list(fz_context *ctx, pdf_document *doc, page_list *list);
void drop_page_list(fz_context *ctx, page_list *list);
// The page's /Rotate as inherited through the page tree (0 when no node has one),
// brought into 0..359 and snapped to the nearest quarter turn: 0, 90, 180, 270 or 360.
int page_effective_rotation(fz_context *ctx, pdf_obj *page);
int snap_rotation(int r);

// ---------------------------------------------------------------------------------------
// Pages and annotation records (annot.cpp). The system keeps its own page record and its
// own annotation records; the engine's page loader is not used for them.

// Annotation type codes beyond the engine's 0..24 (see pdf_annot_type_from_subtype).
constexpr int FZ_ANNOT_HANDWRITE = 46;   // written on creation only; loads as -1
constexpr int FZ_ANNOT_REDACT = 47;

struct pdf_annot;
struct pdf_page;

// The appearance hook: run for each annotation record while a page's records load, before
// anything of the annotation dictionary is read. Engine errors it raises drop the record.
typedef void pdf_appearance_hook(fz_context *ctx, pdf_document *doc, pdf_annot *annot);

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
// Fonts (fonts.cpp): names without spaces, the built-in CJK fallback, source objects.

// The built-in CJK fallback font (Droid Sans Fallback, one face, embedded at build time).
const unsigned char *droid_sans_fallback_data(size_t *size);

// Copies name without its spaces, at most 31 characters, zero-terminated (out: 32 bytes).
void copy_font_name_nospace(const char *name, char *out);
// The engine's font constructors, naming the font without spaces: the given name, or the
// face's family name when none is given.
fz_font *fz_new_font_from_file(fz_context *ctx, const char *name, const char *path, int index, int use_glyph_bbox);
fz_font *fz_new_font_from_memory(fz_context *ctx, const char *name, const unsigned char *data, int len, int index,
                                 int use_glyph_bbox);
// The family name of face index of a font file, without spaces, into out (32 bytes).
// Throws "freetype: cannot load font: %s".
void font_family_name_from_file(fz_context *ctx, const char *path, int index, char *out);
// FreeType's text for an error code ("Unknown error" for a code without text).
const char *ft_error_text(int code);
// The engine's FreeType lock, around every direct FreeType call on an engine font's face.
// (The engine's inline fz_lock cannot be used in a build without NDEBUG: its checking form
// calls functions that the release-built engine library lacks.)
void freetype_lock(fz_context *ctx);
void freetype_unlock(fz_context *ctx);

// System-font loaders installed with fz_install_load_system_font_funcs. The engine asks
// them before its own base-14 data, so they decline base-14 names; other non-embedded
// fonts are answered with the built-in CJK fallback.
fz_font *find_system_font_by_name(fz_context *ctx, const char *name, int bold, int italic,
                                  int needs_exact_metrics);
fz_font *find_system_cjk_font(fz_context *ctx, const char *name, int ordering, int serif);
// Installs the loaders above into a context.
void install_system_font_loaders(fz_context *ctx);

// Loads a font descriptor as the engine does and records the font dictionary's object
// number (when fontobj is a reference) as the font's source object.
pdf_font_desc *pdf_load_font(fz_context *ctx, pdf_document *doc, pdf_obj *rdb, pdf_obj *fontobj, int depth);
// The source object of a loaded font (0, 0 when unknown) and its setter.
void font_source(fz_context *ctx, fz_font *font, int *num, int *gen);
void set_font_source(fz_context *ctx, fz_font *font, int num, int gen);

// ---------------------------------------------------------------------------------------
// The Korean CID font writer (korean_font.cpp).

// A new Type0 font dictionary (direct, owned by the caller) with the CMap "KSCms-UHC-H" over
// a new CIDFontType2 (Adobe-Korea1) and FontDescriptor object, from face 0 of the font file
// at path (UTF-8), or from the built-in fallback when path is null. Null when the file
// cannot be loaded.
pdf_obj *write_korean_type0_font(fz_context *ctx, pdf_document *doc, const char *path);
pdf_obj *write_korea1_cidfont(fz_context *ctx, pdf_document *doc, fz_font *font);
pdf_obj *write_font_descriptor(fz_context *ctx, pdf_document *doc, fz_font *font);
pdf_obj *write_ascii_widths(fz_context *ctx, pdf_document *doc, fz_font *font);
// The unscaled advance of glyph gid in thousandths of an em, 0 for a glyph the face lacks.
// Call with the engine's FreeType lock held.
int glyph_advance_1000(fz_context *ctx, int gid, fz_font *font);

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
  float lineheight;      // in units of the font size
};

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

int annot_border_style(fz_context *ctx, pdf_obj *annot);
float annot_border_width(fz_context *ctx, pdf_obj *annot);
void parse_default_appearance(fz_context *ctx, const char *da, size_t len, default_appearance *out);
void free_default_appearance(fz_context *ctx, default_appearance *da);
void load_da_font_info(fz_context *ctx, pdf_document *doc, const char *da, size_t len, pdf_obj *dr,
                       da_font_info *info);
void free_da_font_info(fz_context *ctx, da_font_info *info);
void load_text_field_layout(fz_context *ctx, pdf_document *doc, pdf_obj *widget, text_field_layout *layout);
void write_da_operators(fz_context *ctx, fz_buffer *buf, const default_appearance *da);
fz_rect measure_dbcs_text(fz_context *ctx, pdf_font_desc *font, const unsigned char *text, size_t len);
fz_rect measure_ucs2_text(fz_context *ctx, pdf_font_desc *font, const uint16_t *text, size_t len);
fz_rect count_ucs2_lines(fz_context *ctx, pdf_font_desc *font, const uint16_t *text, size_t len, float size,
                         fz_rect layout, int *lines);
fz_rect measure_da_text(fz_context *ctx, da_font_info *info, fz_matrix tm, const char *text);
fz_rect measure_da_text_ucs2(fz_context *ctx, da_font_info *info, const uint16_t *text);
void measure_text_ascent_descent(fz_context *ctx, pdf_document *doc, da_font_info *info, const char *text,
                                 float *ascent, float *descent);
void fit_font_size(fz_context *ctx, text_field_layout *layout, const uint16_t *ucs2, const char *text, float limit,
                   fz_rect layout_rect);
fz_colorspace *color_from_array(fz_context *ctx, pdf_document *doc, pdf_obj *arr, float out[4]);

}  // namespace kx
