// Stage fonts: names without spaces, the built-in CJK fallback, the system-font loaders
// and list, the source objects of loaded fonts, and the Korean CID font writer.
//
// May include: kx.h, docext.h, load/. The stages in order: core, load, fonts, draw, annot,
// appearance, write (see kx.h).
#pragma once

#include <string>
#include <vector>

#include "docext.h"
#include "kx.h"

namespace kx {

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

}  // namespace kx
