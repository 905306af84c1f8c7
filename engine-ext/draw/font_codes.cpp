// Text in a font's own codes: which characters a font can show, the bytes that show them,
// and the width of those bytes as the font reads them.
//
// A font is written in the codes its encoding gives: a simple font by its /Encoding (or
// its built-in one), a Type0 font by its CMap. The Korean CMaps written in code page 949
// take CP949 codes; the Unicode CMaps take UCS-2 or UTF-16; Identity-H over an embedded
// program takes the program's glyphs, found through its Unicode character map. A CMap of
// any other kind is one this writer cannot write. An embedded program shows only the
// glyphs it holds (a subset usually holds few), so a character whose glyph it lacks is one
// the font cannot show.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>

#include "draw/draw.h"
#include "fonts/fonts.h"

namespace kx {

bool pdf_font_is_simple(const pdf_font_desc *font) {
  const pdf_cmap *enc = font ? font->encoding : nullptr;
  return enc && enc->codespace_len == 1 && enc->codespace[0].n == 1;
}

int utf16_char_at(const uint16_t *text, size_t len, size_t i, size_t *units) {
  uint16_t u = text[i];
  *units = 1;
  if (u >= 0xD800 && u <= 0xDBFF && i + 1 < len && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
    *units = 2;
    return 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
  }
  return u;
}

namespace {

// How a font's codes are made from characters.
enum class code_kind {
  simple,     // one byte, by the encoding's character names (or Latin-1 without them)
  cp949,      // code page 949: KSCms-UHC-H, KSC-EUC-H, and the Korean font the writer makes
  ucs2,       // UniKS-UCS2-H
  utf16,      // UniKS-UTF16-H
  identity,   // Identity-H over an embedded program: glyphs by the program's Unicode map
  none,       // a CMap this writer cannot write
};

code_kind code_kind_of(const pdf_font_desc *font) {
  if (!font) return code_kind::cp949;
  if (pdf_font_is_simple(font)) return code_kind::simple;
  const pdf_cmap *enc = font->encoding;
  if (!enc) return code_kind::none;
  const char *name = enc->cmap_name;
  if (!strcmp(name, "KSCms-UHC-H") || !strcmp(name, "KSC-EUC-H")) return code_kind::cp949;
  if (!strcmp(name, "UniKS-UCS2-H")) return code_kind::ucs2;
  if (!strcmp(name, "UniKS-UTF16-H")) return code_kind::utf16;
  if (!strcmp(name, "Identity-H") && font->is_embedded) return code_kind::identity;
  return code_kind::none;
}

// The code of a character in a simple font: the first code whose character it is in the
// encoding (a font without such a table is read as Latin-1); -1 when there is none.
int simple_code(const pdf_font_desc *font, int ucs) {
  if (!font->cid_to_ucs || font->cid_to_ucs_len == 0) return ucs > 0 && ucs < 256 ? ucs : -1;
  if (ucs <= 0 || ucs > 0xFFFF || ucs == 0xFFFD) return -1;   // empty codes hold U+FFFD
  size_t n = font->cid_to_ucs_len < 256 ? font->cid_to_ucs_len : 256;
  for (size_t c = 0; c < n; c++)
    if (font->cid_to_ucs[c] == ucs) return (int)c;
  // The no-break space and the soft hyphen have no glyph names of their own: an encoding
  // holds them as a second code under the name of the space or the hyphen (WinAnsi at
  // 0xA0 and 0xAD), which the engine reads as that plain character. That second code is
  // theirs.
  int plain = ucs == 0xA0 ? ' ' : ucs == 0xAD ? '-' : 0;
  for (size_t c = 0; plain && c < n; c++)
    if (c != (size_t)plain && font->cid_to_ucs[c] == plain) return (int)c;
  return -1;
}

// True when the glyph a simple font shows for code is there: always for a font the viewer
// supplies; for an embedded program, when the code leads to a glyph of its own.
bool simple_glyph_held(const pdf_font_desc *font, int code) {
  const fz_font *f = font->font;
  if (f && f->t3procs) return f->t3procs[code] != nullptr;
  if (!font->is_embedded || !font->cid_to_gid || (size_t)code >= font->cid_to_gid_len) return true;
  return font->cid_to_gid[code] != 0;
}

// The glyph of a character in the face's Unicode character map (0 when it has none), with
// the face's selected map left as it was.
unsigned unicode_glyph(fz_context *ctx, fz_font *font, int ucs) {
  FT_Face face = font ? (FT_Face)::fz_font_ft_face(ctx, font) : nullptr;
  if (!face) return 0;
  FT_UInt gid = 0;
  freetype_lock(ctx);
  FT_CharMap selected = face->charmap, unicode = nullptr;
  for (int i = 0; i < face->num_charmaps; i++) {
    FT_CharMap m = face->charmaps[i];
    bool full = m->platform_id == 3 && m->encoding_id == 10;
    if (full || (!unicode && ((m->platform_id == 3 && m->encoding_id == 1) || m->platform_id == 0))) unicode = m;
    if (full) break;
  }
  if (unicode && !FT_Set_Charmap(face, unicode)) {
    gid = FT_Get_Char_Index(face, (FT_ULong)ucs);
    face->charmap = selected;
  }
  freetype_unlock(ctx);
  return gid;
}

// The character identifier that shows glyph gid through the font's /CIDToGIDMap (gid
// itself without one); -1 when no identifier does.
int cid_of_glyph(const pdf_font_desc *font, unsigned gid) {
  if (!font->cid_to_gid || font->cid_to_gid_len == 0) return gid <= 0xFFFF ? (int)gid : -1;
  for (size_t cid = 0; cid < font->cid_to_gid_len && cid <= 0xFFFF; cid++)
    if (font->cid_to_gid[cid] == gid) return (int)cid;
  return -1;
}

int put_code(unsigned code, int n, unsigned char out[4]) {
  for (int i = 0; i < n; i++) out[i] = (unsigned char)(code >> (8 * (n - 1 - i)));
  return n;
}

// True when the CMap of a Type0 font leads code to a character identifier.
bool cmap_shows(const pdf_font_desc *font, unsigned code) {
  return !font || ::pdf_lookup_cmap(font->encoding, code) > 0;
}

}  // namespace

int font_char_code(fz_context *ctx, const pdf_font_desc *font, int ucs, unsigned char out[4]) {
  code_kind kind = code_kind_of(font);
  if (ucs == 0 && kind != code_kind::none) {
    // A zero character is written as a zero code in every font that can be written.
    memset(out, 0, 4);
    return kind == code_kind::simple || kind == code_kind::cp949 ? 1 : 2;
  }
  switch (kind) {
    case code_kind::simple: {
      int code = simple_code(font, ucs);
      if (code < 0 || !simple_glyph_held(font, code)) return 0;
      return put_code((unsigned)code, 1, out);
    }
    case code_kind::cp949: {
      unsigned code = ucs > 0 && ucs <= 0xFFFF ? unicode_to_cp949[ucs] : 0x3F;
      if (code == 0x3F && ucs != '?') return 0;
      if (!cmap_shows(font, code)) return 0;
      return put_code(code, code < 0x100 ? 1 : 2, out);
    }
    case code_kind::ucs2:
      if (ucs > 0xFFFF || (ucs >= 0xD800 && ucs <= 0xDFFF) || !cmap_shows(font, (unsigned)ucs)) return 0;
      return put_code((unsigned)ucs, 2, out);
    case code_kind::utf16: {
      if ((ucs >= 0xD800 && ucs <= 0xDFFF) || ucs > 0x10FFFF) return 0;
      if (ucs <= 0xFFFF) return cmap_shows(font, (unsigned)ucs) ? put_code((unsigned)ucs, 2, out) : 0;
      unsigned v = (unsigned)ucs - 0x10000;
      unsigned code = ((0xD800 + (v >> 10)) << 16) | (0xDC00 + (v & 0x3FF));
      return cmap_shows(font, code) ? put_code(code, 4, out) : 0;
    }
    case code_kind::identity: {
      unsigned gid = unicode_glyph(ctx, font->font, ucs);
      int cid = gid ? cid_of_glyph(font, gid) : -1;
      return cid > 0 ? put_code((unsigned)cid, 2, out) : 0;
    }
    case code_kind::none:
      break;
  }
  return 0;
}

int font_char_bytes(fz_context *ctx, const pdf_font_desc *font, int ucs, unsigned char out[4]) {
  int n = font_char_code(ctx, font, ucs, out);
  return n ? n : font_char_code(ctx, font, '?', out);
}

void append_font_text(fz_context *ctx, fz_buffer *buf, const pdf_font_desc *font, const uint16_t *text, size_t len) {
  size_t units = 1;
  for (size_t i = 0; text && i < len; i += units) {
    unsigned char b[4];
    int n = font_char_bytes(ctx, font, utf16_char_at(text, len, i, &units), b);
    ::fz_append_data(ctx, buf, b, (size_t)n);
  }
}

size_t font_missing_chars(fz_context *ctx, const pdf_font_desc *font, const uint16_t *text, size_t len) {
  size_t missing = 0, units = 1;
  for (size_t i = 0; text && i < len; i += units) {
    int c = utf16_char_at(text, len, i, &units);
    unsigned char b[4];
    if (c >= 0x20 && font_char_code(ctx, font, c, b) == 0) missing++;
  }
  return missing;
}

double font_text_advance(fz_context *ctx, pdf_font_desc *font, const unsigned char *bytes, size_t len) {
  if (!font || !bytes) return 0;
  double sum = 0;
  if (pdf_font_is_simple(font) || !font->encoding) {
    for (size_t i = 0; i < len; i++) sum += ::pdf_lookup_hmtx(ctx, font, bytes[i]).w;
    return sum;
  }
  unsigned char *s = (unsigned char *)bytes, *end = s + len;
  while (s < end) {
    unsigned int code = 0;
    int n = ::pdf_decode_cmap(font->encoding, s, end, &code);
    if (n <= 0) n = 1;
    int cid = ::pdf_lookup_cmap(font->encoding, code);
    sum += ::pdf_lookup_hmtx(ctx, font, cid > 0 ? cid : 0).w;
    s += n;
  }
  return sum;
}

}  // namespace kx
