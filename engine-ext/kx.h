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
#include <string>
#include <vector>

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
// The kinds of entries 0 .. len - 1 at once, into kinds (len bytes).
void pdf_xref_kinds(fz_context *ctx, pdf_document *doc, char *kinds, int len);
// When the engine takes an object over into the incremental section itself, the older
// section keeps a deep copy of its former state (for undoing, which the system never
// does; the system's own takeover keeps none). Drops every such copy.
void pdf_drop_older_copies(fz_context *ctx, pdf_document *doc);
// Reads every object of the cross-reference table once, so that damage for which the
// engine rebuilds the table is repaired now, before anything holds on to objects, and
// not in the middle of a later walk or write. Objects that cannot be read are skipped;
// nothing is thrown.
void pdf_load_all_objects(fz_context *ctx, pdf_document *doc);
// Loads object num, when it is not loaded yet, without the engine's lexer (objstm.cpp): an
// object in an object stream with all of that stream's objects, from its data decoded
// whole; a plain object from the input's bytes at hand. Whatever is out of the ordinary is
// left to the engine's loading. Never throws; reports nothing.
void load_object_quickly(fz_context *ctx, pdf_document *doc, int num);

// ---------------------------------------------------------------------------------------
// Numbers as the system stores them.
//
// The engine's lexer wraps the integer part of every number it reads at 2^31 (3000000000
// reads as -1294967296, 2147483648.0 as -2147483647, -2147483648.0 as 2147483648), so a
// number of that magnitude written to a file comes back as another. Every number the
// system computes and stores in an object (boxes, matrices, widths, opacities,
// coordinates) goes through storable_number before it is stored, and the printer writes
// every real through it: what a run stores is what the next run reads.

// The largest magnitude stored: the largest float below 2^31.
constexpr float STORABLE_LIMIT = 2147483520.0f;

// v as the system stores it: NaN as 0, -0 as 0, a magnitude beyond STORABLE_LIMIT as the
// limit with v's sign (so signs and order are kept).
inline float storable_number(double v) {
  if (v != v) return 0;
  if (v > STORABLE_LIMIT) return STORABLE_LIMIT;
  if (v < -STORABLE_LIMIT) return -STORABLE_LIMIT;
  float f = (float)v;
  return f == 0 ? 0 : f;   // a tiny negative value rounds to -0 as well
}
inline fz_rect storable_rect(fz_rect r) {
  return fz_make_rect(storable_number(r.x0), storable_number(r.y0), storable_number(r.x1), storable_number(r.y1));
}
inline fz_matrix storable_matrix(fz_matrix m) {
  return fz_make_matrix(storable_number(m.a), storable_number(m.b), storable_number(m.c), storable_number(m.d),
                        storable_number(m.e), storable_number(m.f));
}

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

// True for a byte that a PDF name cannot hold as it is, written "#" and two hex digits:
// white space and other controls, bytes above "~", the escape "#" itself and the
// delimiters ( ) < > [ ] { } / %. The one rule of every name the system writes (the object
// printer's and the content streams').
constexpr bool name_byte_needs_escape(unsigned char c) {
  if (c < 0x21 || c > 0x7E) return true;
  switch (c) {
    case '#': case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
      return true;
    default:
      return false;
  }
}

// True for the engine's constant objects: null, the booleans and the names the engine
// knows (PDF_NAME). They are no containers, never indirect, and are told apart without
// a call into the engine.
inline bool is_engine_constant(pdf_obj *obj) { return (uintptr_t)obj < (uintptr_t)PDF_LIMIT; }

// Prints one object as the writer does (compact form, the string rules below, reals as
// format_real of their storable_number; integers as they are).
void pdf_print_obj(fz_context *ctx, fz_output *out, pdf_obj *obj);
// The engine's "%g" of a float (shortest form, no exponent, no leading zero, NaN as 0).
// out: REAL_TEXT_SIZE bytes; returns the text's length.
constexpr int REAL_TEXT_SIZE = 64;
int format_real(float f, char *out);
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
// Files (file_io.cpp).

// A seekable stream over a file that keeps the last blocks it read in memory and serves
// reads and seeks within them without asking the file (the engine's file stream for what
// is not a regular file).
fz_stream *open_file_cached(fz_context *ctx, const char *path);
// A new file at path (whatever stood there is removed, the file is made exclusively) as an
// output with a large buffer that counts its own bytes: asking for the position costs no
// system call. Closing the output flushes it; the file is closed when it is dropped.
fz_output *new_file_output(fz_context *ctx, const char *path);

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
// Page tree (pagetree.cpp). The root's /Count is never trusted: pages are counted by
// walking the tree over objects that exist, with cycles cut.
struct page_list {
  int count = 0;
  pdf_obj **refs = nullptr;    // page objects in document order (kept references)
  unsigned char *repeated = nullptr;   // per page: 1 when an earlier page is the same object
};
// Walks the page tree; on success fills list (release with drop_page_list).
void load_page_list(fz_context *ctx, pdf_document *doc, page_list *list);
void drop_page_list(fz_context *ctx, page_list *list);
// The value of key on a page, or on the nearest page-tree node above it (through /Parent)
// whose value accept takes (any value when accept is null); null when none has one. The
// walk ends at an object that is no dictionary, and after MAX_PAGE_TREE_DEPTH nodes (no
// real tree is that deep; a /Parent chain that loops is cut there).
constexpr int MAX_PAGE_TREE_DEPTH = 1024;
pdf_obj *page_tree_inherited(fz_context *ctx, pdf_obj *page, pdf_obj *key,
                             bool (*accept)(fz_context *ctx, pdf_obj *value) = nullptr);
// The page's /Rotate as inherited through the page tree (0 when no node has one),
// brought into 0..359 and snapped to the nearest quarter turn: 0, 90, 180, 270 or 360.
int page_effective_rotation(fz_context *ctx, pdf_obj *page);
int snap_rotation(int r);
// A /Rotate value as a snapped rotation: a number read as the engine reads it as an
// integer (a real rounded: 44.6 gives 45, so 90), then snapped; 0 for anything else.
int rotate_entry_rotation(fz_context *ctx, pdf_obj *value);

// The page tree as the writer writes it: the tree as walked. Every walked node lists the
// entries the walk took and counts the pages under it; every page is written as a page
// (/Type /Page, no /Kids); a page object listed again, written directly into /Kids or
// typed as something else is written as a copy under a new number (first_new and up),
// and so is a new root when the catalog's /Pages is a single page.
struct page_tree_object {
  int num;           // the object number written
  pdf_obj *obj;      // kept: a node as written, or a direct page; null for a page numbered from
  int from;          // the page object written (as a copy) when obj is null
  bool page;         // a page: written as a copy that says /Type /Page
};
struct page_tree_patch {
  int count;
  page_tree_object *objs;
  int added;         // how many of the numbers are new (first_new and up)
};
// Fills a zeroed patch; drop it with drop_page_tree_patch.
void make_page_tree_patch(fz_context *ctx, pdf_document *doc, int first_new, page_tree_patch *patch);
void drop_page_tree_patch(fz_context *ctx, page_tree_patch *patch);
// The object to write for one entry of the patch (a new reference, made for this use).
pdf_obj *page_tree_written_object(fz_context *ctx, pdf_document *doc, const page_tree_object &o);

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
// A font from file path, as fz_new_font_from_file makes it, whose data is read once per
// document and kept with it. doc null: the document kx::pdf_load_font is loading fonts
// for, if any (else the file is read for this font alone).
fz_font *new_document_font_from_file(fz_context *ctx, pdf_document *doc, const char *name, const char *path,
                                     int index, int use_glyph_bbox);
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
// them before its own base-14 data, so they decline base-14 names and the engine's
// aliases; other names are looked up in the system-font list (sysfonts.cpp). A font not
// found there is answered with the built-in CJK fallback when the engine asks for exact
// metrics (a font without a descriptor) and for every CJK font; otherwise the engine
// takes its own substitute.
fz_font *find_system_font_by_name(fz_context *ctx, const char *name, int bold, int italic,
                                  int needs_exact_metrics);
fz_font *find_system_cjk_font(fz_context *ctx, const char *name, int ordering, int serif);
// Installs the loaders above into a context.
void install_system_font_loaders(fz_context *ctx);

// ---------------------------------------------------------------------------------------
// The system-font list (sysfonts.cpp): the faces of the machine's font files, one list per
// process shared by every context, built on first use under the engine's FreeType lock and
// freed at exit; lookups take no lock.

struct system_font_entry {
  char face_name[128];     // PostScript name, family-style or Chinese family-style name
  const char *file_path;   // the font file (owned by the list)
  int face_index;          // the face's index in the file
};

// The folders the list is read from: those of KX_FONTS_DIR (':'-separated; set and empty:
// none), or else the font folders of fontconfig's configuration (read without building
// fontconfig's font set), each with its subfolders, breadth first (subfolders in byte
// order; hidden ones left out). Each folder once (same device and inode), where it is met
// first; missing ones left out.
std::vector<std::string> system_font_folders();
// The list, built when it is empty: entries sorted by name (case-insensitive), *count of
// them; null and 0 when no usable font was found.
const system_font_entry *system_font_list(fz_context *ctx, int *count);
// Frees the list (registered to run at exit); the next lookup builds it again. Not while
// another thread looks fonts up.
void release_system_font_list();
// The comparison of a searched name with an entry's name: case-insensitive; a ",..." or
// "-Roman" tail of the longer name is not compared (Arial,Bold finds Arial).
int system_font_name_cmp(const char *searched, const char *entry);
// The entry for a name as a document spells it (without spaces, base-14 names by their
// installed substitutes, "Bold"/"Italic" suffixes split off with '-' or ',', code page 936
// names as UTF-8); null when none is listed. Builds the list when it is empty.
const system_font_entry *find_system_font_entry(fz_context *ctx, const char *name);
// The face of find_system_font_entry, loaded and named with the name as given; null when
// none is listed or it cannot be loaded (reported through the context's error callback).
fz_font *find_listed_system_font(fz_context *ctx, const char *name);
// The listed face of that name, else the installed face standing for the character
// collection (ordering FZ_ADOBE_*) in serif or sans-serif; null when neither is found.
fz_font *find_listed_cjk_font(fz_context *ctx, const char *name, int ordering, int serif);

// Loads a font descriptor as the engine does and records the font dictionary's object
// number (when fontobj is a reference) as the font's source object in the document the
// reference belongs to.
pdf_font_desc *pdf_load_font(fz_context *ctx, pdf_document *doc, pdf_obj *rdb, pdf_obj *fontobj, int depth);
// kx::pdf_load_font for a font the writers are to name by its object (the font of a DA, of
// a free text): the font dictionary's number and generation, when fontobj is a reference,
// are recorded as the font's source in the document the reference belongs to (doc when
// it belongs to none), so the writers refer to that very object.
pdf_font_desc *load_font_with_source(fz_context *ctx, pdf_document *doc, pdf_obj *rdb, pdf_obj *fontobj);
// The source object of a loaded font in a document (0, 0 when unknown) and its setter
// (0, 0 forgets it). Kept in the document's side record, released with the document.
void font_source(fz_context *ctx, pdf_document *doc, fz_font *font, int *num, int *gen);
void set_font_source(fz_context *ctx, pdf_document *doc, fz_font *font, int num, int gen);

// ---------------------------------------------------------------------------------------
// The Korean CID font writer (korean_font.cpp).

// A new Type0 font dictionary (direct, owned by the caller) with the CMap "KSCms-UHC-H" over
// a new CIDFontType2 (Adobe-Korea1) and FontDescriptor object, from face 0 of the font file
// at path (UTF-8), or from the built-in fallback when path is null. Null when the file
// cannot be loaded.
pdf_obj *write_korean_type0_font(fz_context *ctx, pdf_document *doc, const char *path);
// The same from a font already loaded (the font stays the caller's).
pdf_obj *write_korean_type0_font_from(fz_context *ctx, pdf_document *doc, fz_font *font);

// A font file read for the Korean font resources: the font the writer measures (face 0,
// glyph bounding boxes; the built-in face without) and the file's family name without
// spaces ("" for the built-in face).
struct korean_font_source {
  fz_font *font;
  char family[32];
};
// The source of a font file (UTF-8 path, or null for the built-in face) for the pages of
// one document: read on first use and kept with the document (which owns the font), so
// every page after the first reuses the font data and the name. Throws "freetype: cannot
// load font: %s" when the file cannot be read as a font; a failure is not kept.
korean_font_source korean_font_source_for(fz_context *ctx, pdf_document *doc, const char *path);
// The one maker of Korean font objects: a new Type0 font object (write_korean_type0_font_from)
// made from the document's source of the font file at path (korean_font_source_for; null:
// the built-in face); the reference is the caller's. Null when the font cannot be made
// whole (a descendant with its descriptor and widths).
pdf_obj *add_korean_font_object(fz_context *ctx, pdf_document *doc, const char *path);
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
  float lineheight;      // in units of the font size (font_line_height)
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
void load_da_font_info(fz_context *ctx, pdf_document *doc, const char *da, size_t len, pdf_obj *dr,
                       da_font_info *info);
void free_da_font_info(fz_context *ctx, da_font_info *info);
// True when resources' /Font holds a font dictionary under the name.
bool da_font_in_resources(fz_context *ctx, pdf_obj *resources, const char *name);
// Fills the layout of a text widget; the DA's font must be a font dictionary of the
// inherited /DR ("cannot find font (NAME) in resources" otherwise), looked for before
// anything is loaded.
void load_text_field_layout(fz_context *ctx, pdf_document *doc, pdf_obj *widget, text_field_layout *layout);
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
