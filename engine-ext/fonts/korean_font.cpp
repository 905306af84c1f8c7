// The Korean CID font writer: a Type0 font with the CMap KSCms-UHC-H over a CIDFontType2
// font of the Adobe-Korea1 collection, not embedded. The font file (or the built-in
// fallback) only supplies the name and the metrics.
//
// Metrics are integers in thousandths of an em: a value v in ems is written as
// (v + 0.0005) x 1000 truncated toward zero, a glyph advance as
// (advance / units per em + 0.0005) x 1000.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cstring>

#include "docext.h"
#include "fonts/fonts.h"
#include "load/load.h"

namespace kx {

namespace {

int em_to_1000(float v) { return (int)((v + 0.0005) * 1000); }

int units_to_1000(long units, int units_per_em) { return (int)(((double)units / units_per_em + 0.0005) * 1000); }

FT_Face face_of(fz_context *ctx, fz_font *font) { return (FT_Face)::fz_font_ft_face(ctx, font); }

// The glyph of a character code through the face's selected character map; 0 without one.
// Call with the FreeType lock held.
unsigned glyph_of(FT_Face face, unsigned long code) { return face->charmap ? FT_Get_Char_Index(face, code) : 0; }

// The advance of the glyph of a character code, in thousandths of an em.
int char_advance_1000(fz_context *ctx, fz_font *font, unsigned long code) {
  FT_Face face = face_of(ctx, font);
  if (!face) return 0;
  freetype_lock(ctx);
  int w = glyph_advance_1000(ctx, (int)glyph_of(face, code), font);
  freetype_unlock(ctx);
  return w;
}

// The height of the letter A, in thousandths of an em; 500 with a warning when it cannot
// be measured. The character size is set to the units per em in 26.6 at 72 dpi, so one
// font unit measures one 26.6 unit.
int cap_height_1000(fz_context *ctx, fz_font *font) {
  FT_Face face = face_of(ctx, font);
  if (!face || face->units_per_EM == 0) return 500;
  int upem = face->units_per_EM;
  int gid = 0;
  long height = 0;
  bool sized = false;
  freetype_lock(ctx);
  FT_Error err = FT_Set_Char_Size(face, upem, upem, 72, 72);
  if (!err) {
    sized = true;
    gid = (int)glyph_of(face, 'A');
    err = FT_Load_Glyph(face, gid, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM);
    if (!err) height = face->glyph->metrics.height;
  }
  freetype_unlock(ctx);
  if (err) {
    if (!sized)
      ::fz_warn(ctx, "freetype set character size: %s", ft_error_text(err));
    else
      ::fz_warn(ctx, "freetype load glyph (gid %d): %s", gid, ft_error_text(err));
    return 500;
  }
  return units_to_1000(height, upem);
}

// The font the writer measures: face 0 of the file at path with glyph bounding boxes, or
// the built-in fallback without. Null when it cannot be loaded (no fallback for a path).
fz_font *load_korean_source_font(fz_context *ctx, const char *path) {
  fz_font *font = nullptr;
  fz_var(font);
  fz_try(ctx) {
    if (path) {
      font = kx::fz_new_font_from_file(ctx, nullptr, path, 0, 1);
    } else {
      size_t size = 0;
      const unsigned char *data = droid_sans_fallback_data(&size);
      font = kx::fz_new_font_from_memory(ctx, nullptr, data, (int)size, 0, 0);
    }
  }
  fz_catch(ctx) font = nullptr;
  return font;
}

// True when dict is a complete Korean Type0 font: one descendant with a descriptor and widths.
bool is_complete_type0(fz_context *ctx, pdf_obj *dict) {
  pdf_obj *desc = ::pdf_dict_get(ctx, dict, PDF_NAME(DescendantFonts));
  if (!::pdf_is_array(ctx, desc) || ::pdf_array_len(ctx, desc) != 1) return false;
  pdf_obj *cid = ::pdf_array_get(ctx, desc, 0);
  return ::pdf_is_dict(ctx, cid) && ::pdf_dict_get(ctx, cid, PDF_NAME(FontDescriptor)) &&
         ::pdf_dict_get(ctx, cid, PDF_NAME(W));
}

}  // namespace

int glyph_advance_1000(fz_context *ctx, int gid, fz_font *font) {
  FT_Face face = face_of(ctx, font);
  if (!face || face->units_per_EM == 0 || gid < 0 || gid >= face->num_glyphs) return 0;
  FT_Fixed advance = 0;
  if (FT_Get_Advance(face, (FT_UInt)gid, FT_LOAD_NO_SCALE | FT_LOAD_IGNORE_TRANSFORM, &advance)) return 0;
  return units_to_1000(advance, face->units_per_EM);
}

pdf_obj *write_ascii_widths(fz_context *ctx, pdf_document *doc, fz_font *font) {
  int widths[96] = {0};
  if (FT_Face face = face_of(ctx, font)) {
    freetype_lock(ctx);
    for (int c = 32; c < 128; c++) widths[c - 32] = glyph_advance_1000(ctx, (int)glyph_of(face, c), font);
    freetype_unlock(ctx);
  }
  pdf_obj *w = nullptr;
  fz_var(w);
  fz_try(ctx) {
    w = ::pdf_new_array(ctx, doc, 2);
    ::pdf_array_push_int(ctx, w, 1);
    pdf_obj *run = ::pdf_array_push_array(ctx, w, 96);
    for (int width : widths) ::pdf_array_push_int(ctx, run, width);
  }
  fz_catch(ctx) {
    ::pdf_drop_obj(ctx, w);
    w = nullptr;
  }
  return w;
}

pdf_obj *write_font_descriptor(fz_context *ctx, pdf_document *doc, fz_font *font) {
  const int cap_height = cap_height_1000(ctx, font);
  const fz_rect bbox = ::fz_font_bbox(ctx, font);
  pdf_obj *dict = nullptr;
  pdf_obj *ref = nullptr;
  fz_var(dict);
  fz_var(ref);
  fz_try(ctx) {
    dict = ::pdf_new_dict(ctx, doc, 9);
    ::pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(FontDescriptor));
    ::pdf_dict_put_name(ctx, dict, PDF_NAME(FontName), ::fz_font_name(ctx, font));
    ::pdf_dict_put_int(ctx, dict, PDF_NAME(Flags), PDF_FD_NONSYMBOLIC);
    pdf_obj *box = ::pdf_dict_put_array(ctx, dict, PDF_NAME(FontBBox), 4);
    ::pdf_array_push_int(ctx, box, em_to_1000(bbox.x0));
    ::pdf_array_push_int(ctx, box, em_to_1000(bbox.y0));
    ::pdf_array_push_int(ctx, box, em_to_1000(bbox.x1));
    ::pdf_array_push_int(ctx, box, em_to_1000(bbox.y1));
    ::pdf_dict_put_int(ctx, dict, PDF_NAME(ItalicAngle), 0);
    ::pdf_dict_put_int(ctx, dict, PDF_NAME(Ascent), em_to_1000(bbox.y1));
    ::pdf_dict_put_int(ctx, dict, PDF_NAME(Descent), em_to_1000(bbox.y0));
    ::pdf_dict_put_int(ctx, dict, PDF_NAME(CapHeight), cap_height);
    ::pdf_dict_put_int(ctx, dict, PDF_NAME(StemV), 80);
    ref = kx::pdf_add_object(ctx, doc, dict);
  }
  fz_always(ctx) ::pdf_drop_obj(ctx, dict);
  fz_catch(ctx) ref = nullptr;
  return ref;
}

pdf_obj *write_korea1_cidfont(fz_context *ctx, pdf_document *doc, fz_font *font) {
  const int dw = char_advance_1000(ctx, font, 0xAC00);  // the first Hangul syllable
  pdf_obj *dict = nullptr;
  pdf_obj *descriptor = nullptr;
  pdf_obj *widths = nullptr;
  pdf_obj *ref = nullptr;
  fz_var(dict);
  fz_var(descriptor);
  fz_var(widths);
  fz_var(ref);
  fz_try(ctx) {
    dict = ::pdf_new_dict(ctx, doc, 7);
    ::pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(Font));
    ::pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(CIDFontType2));
    ::pdf_dict_put_name(ctx, dict, PDF_NAME(BaseFont), ::fz_font_name(ctx, font));
    ::pdf_dict_put_int(ctx, dict, PDF_NAME(DW), dw);
    pdf_obj *info = ::pdf_dict_put_dict(ctx, dict, PDF_NAME(CIDSystemInfo), 3);
    ::pdf_dict_put_string(ctx, info, PDF_NAME(Registry), "Adobe", 5);
    ::pdf_dict_put_string(ctx, info, PDF_NAME(Ordering), "Korea1", 6);
    ::pdf_dict_put_int(ctx, info, PDF_NAME(Supplement), 1);
    // A part that could not be made is left out; the rest is still written.
    descriptor = write_font_descriptor(ctx, doc, font);
    if (descriptor) ::pdf_dict_put(ctx, dict, PDF_NAME(FontDescriptor), descriptor);
    widths = write_ascii_widths(ctx, doc, font);
    if (widths) ::pdf_dict_put(ctx, dict, PDF_NAME(W), widths);
    ref = kx::pdf_add_object(ctx, doc, dict);
  }
  fz_always(ctx) {
    ::pdf_drop_obj(ctx, widths);
    ::pdf_drop_obj(ctx, descriptor);
    ::pdf_drop_obj(ctx, dict);
  }
  fz_catch(ctx) ref = nullptr;
  return ref;
}

pdf_obj *write_korean_type0_font(fz_context *ctx, pdf_document *doc, const char *path) {
  fz_font *font = load_korean_source_font(ctx, path);
  if (!font) return nullptr;
  pdf_obj *dict = write_korean_type0_font_from(ctx, doc, font);
  ::fz_drop_font(ctx, font);
  return dict;
}

korean_font_source korean_font_source_for(fz_context *ctx, pdf_document *doc, const char *path) {
  doc_ext *found = find_doc_ext(doc);
  if (!found) {
    // A document the system did not open has no side record yet.
    try {
      found = &get_doc_ext(doc);
    } catch (...) {
      found = nullptr;
    }
    if (!found) ::fz_throw(ctx, FZ_ERROR_MEMORY, "cannot make the document's side record");
  }
  doc_ext &ext = *found;
  const char *key = path ? path : "";
  for (const doc_ext::korean_font_file &f : ext.korean_fonts)
    if (f.path == key) return f.source;

  korean_font_source source;
  memset(&source, 0, sizeof source);
  if (path) {
    // Opened as the writer opens it; a file FreeType cannot read reports FreeType's reason.
    source.font = kx::new_document_font_from_file(ctx, doc, nullptr, path, 0, 1);
    FT_Face face = face_of(ctx, source.font);
    freetype_lock(ctx);
    copy_font_name_nospace(face ? face->family_name : nullptr, source.family);
    freetype_unlock(ctx);
  } else {
    size_t size = 0;
    const unsigned char *data = droid_sans_fallback_data(&size);
    source.font = kx::fz_new_font_from_memory(ctx, nullptr, data, (int)size, 0, 0);
  }
  bool kept = false;
  try {
    ext.korean_fonts.push_back(doc_ext::korean_font_file{key, source});
    kept = true;
  } catch (...) {
  }
  if (!kept) {
    ::fz_drop_font(ctx, source.font);
    ::fz_throw(ctx, FZ_ERROR_MEMORY, "cannot keep the font of '%s'", key);
  }
  return source;
}

pdf_obj *write_korean_type0_font_from(fz_context *ctx, pdf_document *doc, fz_font *font) {
  pdf_obj *dict = nullptr;
  pdf_obj *cidfont = nullptr;
  fz_var(dict);
  fz_var(cidfont);
  fz_try(ctx) {
    dict = ::pdf_new_dict(ctx, doc, 5);
    ::pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(Font));
    ::pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Type0));
    ::pdf_dict_put_name(ctx, dict, PDF_NAME(BaseFont), ::fz_font_name(ctx, font));
    ::pdf_dict_put_name(ctx, dict, PDF_NAME(Encoding), "KSCms-UHC-H");
    cidfont = write_korea1_cidfont(ctx, doc, font);
    pdf_obj *descendants = ::pdf_dict_put_array(ctx, dict, PDF_NAME(DescendantFonts), 1);
    if (cidfont) ::pdf_array_push(ctx, descendants, cidfont);
  }
  fz_always(ctx) ::pdf_drop_obj(ctx, cidfont);
  fz_catch(ctx) {
    // The dictionary as far as it was built (null when it was not made).
  }
  return dict;
}

pdf_obj *add_korean_font_object(fz_context *ctx, pdf_document *doc, const char *path) {
  korean_font_source source = korean_font_source_for(ctx, doc, path);
  pdf_obj *dict = write_korean_type0_font_from(ctx, doc, source.font);
  pdf_obj *ref = nullptr;
  fz_var(ref);
  fz_try(ctx) {
    if (dict && is_complete_type0(ctx, dict)) ref = kx::pdf_add_object(ctx, doc, dict);
  }
  fz_always(ctx) ::pdf_drop_obj(ctx, dict);
  fz_catch(ctx) ::fz_rethrow(ctx);
  return ref;
}

}  // namespace kx
