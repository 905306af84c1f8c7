// Fonts: names without spaces, the built-in CJK fallback, the system-font loaders and the
// source object of fonts loaded from PDF font dictionaries.
//
// The engine's own constructors and loaders keep running; the system wraps the
// constructors to rename the fonts they make, and answers the engine's system-font
// questions from the system-font list (sysfonts.cpp), else with the built-in fallback
// where the engine would otherwise take a base-14 font that does not match.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <string>

#include "docext.h"
#include "fonts/fonts.h"

// The bytes of Droid Sans Fallback (droid_font.S).
extern "C" const unsigned char kx_droid_sans_fallback_begin[];
extern "C" const unsigned char kx_droid_sans_fallback_end[];

// FreeType's error texts. Debian's FreeType is built without them (FT_Error_String gives
// null), so the table is made from FreeType's own error list.
namespace {
struct ft_error_entry {
  int code;
  const char *text;
};
}  // namespace
#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST static const ft_error_entry kx_ft_errors[] = {
#define FT_ERROR_END_LIST {0, nullptr}};
#include FT_ERRORS_H

namespace kx {

const char *ft_error_text(int code) {
  if (const char *s = FT_Error_String(code)) return s;
  for (const ft_error_entry *e = kx_ft_errors; e->text; e++)
    if (e->code == code) return e->text;
  return "Unknown error";
}

void freetype_lock(fz_context *ctx) { ctx->locks.lock(ctx->locks.user, FZ_LOCK_FREETYPE); }

void freetype_unlock(fz_context *ctx) { ctx->locks.unlock(ctx->locks.user, FZ_LOCK_FREETYPE); }

const unsigned char *droid_sans_fallback_data(size_t *size) {
  if (size) *size = (size_t)(kx_droid_sans_fallback_end - kx_droid_sans_fallback_begin);
  return kx_droid_sans_fallback_begin;
}

void copy_font_name_nospace(const char *name, char *out) {
  int n = 0;
  if (name)
    for (; *name && n < 31; name++)
      if (*name != ' ') out[n++] = *name;
  out[n] = 0;
}

namespace {

// Opens face index of a font file (path) or of font data (data, len) with a FreeType
// library of our own (the engine's is private), under the engine's FreeType lock, and
// closes it again. FreeType's error code, 0 when the face opened; on success the family
// name without spaces goes to family (32 bytes) when one is asked for. A null path and
// null data are FreeType's "invalid argument".
int open_face_once(fz_context *ctx, const char *path, const unsigned char *data, size_t len, int index,
                   char *family) {
  freetype_lock(ctx);
  FT_Library lib = nullptr;
  FT_Error err = FT_Init_FreeType(&lib);
  if (!err) {
    FT_Face face = nullptr;
    if (data)
      err = FT_New_Memory_Face(lib, data, (FT_Long)len, index, &face);
    else
      err = FT_New_Face(lib, path, index, &face);
    if (!err) {
      if (family) copy_font_name_nospace(face->family_name, family);
      FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
  }
  freetype_unlock(ctx);
  return err;
}

// Names a font the engine made: the given name, or else its face's family name, without
// spaces. A face without a family name keeps the engine's name, without spaces.
void name_font(fz_context *ctx, fz_font *font, const char *name) {
  char buf[32];
  if (name) {
    copy_font_name_nospace(name, buf);
  } else {
    copy_font_name_nospace(font->name, buf);
    FT_Face face = (FT_Face)::fz_font_ft_face(ctx, font);
    if (face) {
      freetype_lock(ctx);
      if (face->family_name) copy_font_name_nospace(face->family_name, buf);
      freetype_unlock(ctx);
    }
  }
  memcpy(font->name, buf, sizeof buf);
}

// The engine's constructors, their failures turned into FreeType's reason when FreeType
// cannot open the face (any other failure, such as memory, is passed on as it is). The
// face comes from data (len bytes), else from file (kept by the font; read from path when
// one is given), else from path.
fz_font *engine_font(fz_context *ctx, const char *name, const char *path, const unsigned char *data, int len,
                     fz_buffer *file, int index, int use_glyph_bbox) {
  fz_font *font = nullptr;
  fz_var(font);
  fz_try(ctx) {
    if (data)
      font = ::fz_new_font_from_memory(ctx, name, data, len, index, use_glyph_bbox);
    else if (file)
      font = ::fz_new_font_from_buffer(ctx, name, file, index, use_glyph_bbox);
    else if (path)
      font = ::fz_new_font_from_file(ctx, name, path, index, use_glyph_bbox);
    else
      ::fz_throw(ctx, FZ_ERROR_GENERIC, "no font file");
  }
  fz_catch(ctx) {
    // A file read from path is asked of FreeType by its path, as the engine's reading
    // would have been: FreeType names some faults of a file differently from those of
    // the same bytes in memory.
    const unsigned char *bytes = data ? data : file && !path ? file->data : nullptr;
    size_t size = data ? (size_t)len : file && !path ? file->len : 0;
    int err = open_face_once(ctx, path, bytes, size, index, nullptr);
    if (err) ::fz_throw(ctx, FZ_ERROR_GENERIC, "freetype: cannot load font: %s", ft_error_text(err));
    ::fz_rethrow(ctx);
  }
  return font;
}

// The document whose fonts kx::pdf_load_font is loading, while it loads them: the
// system-font loaders then read font files through the document's record.
thread_local pdf_document *t_loading_fonts_of = nullptr;

// The data of font file path as read for doc: read on first use and kept in the document's
// record, which holds the reference returned. Throws when the file cannot be read.
fz_buffer *document_font_file(fz_context *ctx, pdf_document *doc, const char *path) {
  doc_ext *ext = find_doc_ext(doc);
  if (ext)
    for (const doc_ext::font_file &f : ext->font_files)
      if (f.path == path) return f.data;
  fz_buffer *data = ::fz_read_file(ctx, path);
  bool kept = false;
  try {
    if (!ext) ext = &get_doc_ext(doc);
    ext->font_files.push_back(doc_ext::font_file{path, data});
    kept = true;
  } catch (...) {
  }
  if (!kept) {
    ::fz_drop_buffer(ctx, data);
    ::fz_throw(ctx, FZ_ERROR_MEMORY, "cannot keep the font file '%s'", path);
  }
  return data;
}

// The document's data of font file path, or null when it cannot be read (a lack of memory
// is passed on).
fz_buffer *readable_font_file(fz_context *ctx, pdf_document *doc, const char *path) {
  fz_buffer *file = nullptr;
  fz_var(file);
  fz_try(ctx) file = document_font_file(ctx, doc, path);
  fz_catch(ctx) {
    if (::fz_caught(ctx) == FZ_ERROR_MEMORY) ::fz_rethrow(ctx);
    file = nullptr;
  }
  return file;
}

}  // namespace

fz_font *fz_new_font_from_file(fz_context *ctx, const char *name, const char *path, int index, int use_glyph_bbox) {
  fz_font *font = engine_font(ctx, name, path, nullptr, 0, nullptr, index, use_glyph_bbox);
  name_font(ctx, font, name);
  return font;
}

fz_font *fz_new_font_from_memory(fz_context *ctx, const char *name, const unsigned char *data, int len, int index,
                                 int use_glyph_bbox) {
  if (!data || len <= 0)
    ::fz_throw(ctx, FZ_ERROR_GENERIC, "freetype: cannot load font: %s", ft_error_text(FT_Err_Invalid_Argument));
  fz_font *font = engine_font(ctx, name, nullptr, data, len, nullptr, index, use_glyph_bbox);
  name_font(ctx, font, name);
  return font;
}

fz_font *new_document_font_from_file(fz_context *ctx, pdf_document *doc, const char *name, const char *path,
                                     int index, int use_glyph_bbox) {
  pdf_document *owner = doc ? doc : t_loading_fonts_of;
  // A file that cannot be read is opened from the path, which reports why.
  fz_buffer *file = owner && path ? readable_font_file(ctx, owner, path) : nullptr;
  fz_font *font = engine_font(ctx, name, path, nullptr, 0, file, index, use_glyph_bbox);
  name_font(ctx, font, name);
  return font;
}

void font_family_name_from_file(fz_context *ctx, const char *path, int index, char *out) {
  char family[32];
  int err = open_face_once(ctx, path, nullptr, 0, index, family);
  if (err) ::fz_throw(ctx, FZ_ERROR_GENERIC, "freetype: cannot load font: %s", ft_error_text(err));
  memcpy(out, family, sizeof family);
}

// ---------------------------------------------------------------------------------------
// System-font loaders.
//
// The engine asks the loader for every non-embedded simple font before it uses its own
// base-14 data, and again for a non-embedded font with a descriptor before it takes its
// own substitute. The loader declines the base-14 names and every alias the engine maps
// to one (its pdf_clean_font_name: Arial, ArialMT, Arial,Bold, Arial-BoldMT,
// TimesNewRoman, TimesNewRomanPS..., CourierNew, CourierNewPSMT..., SymbolMT,
// Helvetica,Bold and so on), so the engine's base-14 fonts stay. Every other name is
// looked up in the system-font list; a name not listed there is answered with the
// built-in fallback, named from its family, where the engine has nothing better.

namespace {

bool is_base14_name(fz_context *ctx, const char *name) {
  int len = 0;
  return ::pdf_clean_font_name(name) != name || ::fz_lookup_base14_font(ctx, name, &len) != nullptr;
}

// The built-in fallback as a new font (face 0, no glyph bounding boxes), or null with a
// warning when it cannot be made.
fz_font *new_fallback_font(fz_context *ctx, const char *name) {
  fz_font *font = nullptr;
  fz_var(font);
  fz_try(ctx) {
    size_t size = 0;
    const unsigned char *data = droid_sans_fallback_data(&size);
    font = kx::fz_new_font_from_memory(ctx, name, data, (int)size, 0, 0);
  }
  fz_catch(ctx) {
    ::fz_warn(ctx, "cannot load the built-in fallback font: %s", ::fz_caught_message(ctx));
    font = nullptr;
  }
  return font;
}

}  // namespace

fz_font *find_system_font_by_name(fz_context *ctx, const char *name, int bold, int italic,
                                  int needs_exact_metrics) {
  (void)bold;
  (void)italic;
  if (!name || is_base14_name(ctx, name)) return nullptr;
  if (fz_font *font = find_listed_system_font(ctx, name)) return font;
  // A font with a descriptor (the engine then asks without exact metrics) is left to the
  // engine's own substitute chosen from the descriptor: the built-in fallback has no Latin
  // glyphs. A font without one (no widths of its own) takes the built-in fallback.
  if (!needs_exact_metrics) return nullptr;
  return new_fallback_font(ctx, nullptr);
}

namespace {

// True when name is the built-in fallback's own name (its family name without spaces): the
// name of the Korean font the system makes for text no other font shows.
bool is_builtin_fallback_name(fz_context *ctx, const char *name) {
  static const std::string own = [ctx] {
    char family[32] = "";
    size_t size = 0;
    const unsigned char *data = droid_sans_fallback_data(&size);
    open_face_once(ctx, nullptr, data, size, 0, family);
    return std::string(family);
  }();
  return name && !own.empty() && own == name;
}

}  // namespace

fz_font *find_system_cjk_font(fz_context *ctx, const char *name, int ordering, int serif) {
  // The font the system made for text is answered with the face it was made from, without
  // searching the machine's fonts for a name they need not hold.
  if (is_builtin_fallback_name(ctx, name)) return new_fallback_font(ctx, name);
  if (fz_font *font = find_listed_cjk_font(ctx, name, ordering, serif)) return font;
  // The fallback has one face; the engine draws vertical text with it in vertical mode.
  return new_fallback_font(ctx, name);
}

void install_system_font_loaders(fz_context *ctx) {
  ::fz_install_load_system_font_funcs(ctx, find_system_font_by_name, find_system_cjk_font, nullptr);
}

// ---------------------------------------------------------------------------------------
// Source objects of fonts.
//
// The engine's font record has no room for them, so each document keeps a table of its
// own in its side record, by font, released with the document. The table holds a
// reference on each font it lists, so a listed font's address never passes to another.

void font_source(fz_context *, pdf_document *doc, fz_font *font, int *num, int *gen) {
  int n = 0, g = 0;
  doc_ext *ext = (doc && font) ? find_doc_ext(doc) : nullptr;
  if (ext) {
    auto it = ext->font_sources.find(font);
    if (it != ext->font_sources.end()) {
      n = it->second.first;
      g = it->second.second;
    }
  }
  if (num) *num = n;
  if (gen) *gen = g;
}

void set_font_source(fz_context *ctx, pdf_document *doc, fz_font *font, int num, int gen) {
  if (!doc || !font) return;
  try {
    doc_ext &ext = get_doc_ext(doc);
    auto it = ext.font_sources.find(font);
    if (num == 0 && gen == 0) {
      if (it == ext.font_sources.end()) return;
      ext.font_sources.erase(it);
      ::fz_drop_font(ctx, font);
    } else if (it != ext.font_sources.end()) {
      it->second = {num, gen};
    } else {
      ext.font_sources.emplace(font, std::make_pair(num, gen));
      ::fz_keep_font(ctx, font);
    }
  } catch (...) {
    // Out of memory: the font keeps no source, which only costs a new font object when
    // the font is written.
  }
}

pdf_font_desc *pdf_load_font(fz_context *ctx, pdf_document *doc, pdf_obj *rdb, pdf_obj *fontobj, int depth) {
  (void)depth;  // the engine limits the nesting of Type3 resources itself
  pdf_document *outer = t_loading_fonts_of;
  pdf_font_desc *desc = nullptr;
  fz_var(desc);
  t_loading_fonts_of = doc;
  fz_try(ctx) desc = ::pdf_load_font(ctx, doc, rdb, fontobj);
  fz_always(ctx) t_loading_fonts_of = outer;
  fz_catch(ctx) ::fz_rethrow(ctx);
  if (desc && desc->font && ::pdf_is_indirect(ctx, fontobj)) {
    pdf_document *owner = ::pdf_get_indirect_document(ctx, fontobj);
    if (!owner) owner = doc;
    int num = 0, gen = 0;
    font_source(ctx, owner, desc->font, &num, &gen);
    set_font_source(ctx, owner, desc->font, ::pdf_to_num(ctx, fontobj), gen);
  }
  return desc;
}

pdf_font_desc *load_font_with_source(fz_context *ctx, pdf_document *doc, pdf_obj *rdb, pdf_obj *fontobj) {
  pdf_font_desc *desc = kx::pdf_load_font(ctx, doc, rdb, fontobj, 0);
  if (desc && desc->font && ::pdf_is_indirect(ctx, fontobj)) {
    pdf_document *owner = ::pdf_get_indirect_document(ctx, fontobj);
    set_font_source(ctx, owner ? owner : doc, desc->font, ::pdf_to_num(ctx, fontobj), ::pdf_to_gen(ctx, fontobj));
  }
  return desc;
}

}  // namespace kx
