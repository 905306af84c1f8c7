// The content-stream writer: turns a drawing into content-stream operators.
//
// The writer believes nothing about the colours in force when it starts (the first fill
// and the first stroke colour are always written), and a matrix change is always made
// outside a text object. Its state is plain data: an engine error can leave it at any
// point, and write_drawing releases the fonts it holds on every path.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <cstring>

#include "draw/draw.h"
#include "draw/records.h"
#include "fonts/fonts.h"
#include "load/load.h"

namespace kx {

// ---------------------------------------------------------------------------------------
// CP949 and literal strings.

int cp949_bytes(int ucs, unsigned char out[2]) {
  unsigned code = (ucs >= 0 && ucs <= 0xFFFF) ? unicode_to_cp949[ucs] : 0x3F;
  if (code < 0x100) {
    out[0] = (unsigned char)code;
    return 1;
  }
  out[0] = (unsigned char)(code >> 8);
  out[1] = (unsigned char)code;
  return 2;
}

void append_pdf_string_body(fz_context *ctx, fz_buffer *buf, const unsigned char *bytes, size_t len) {
  for (size_t i = 0; i < len; i++) {
    unsigned char c = bytes[i];
    switch (c) {
      case '(':
      case ')':
      case '\\':
        ::fz_append_byte(ctx, buf, '\\');
        ::fz_append_byte(ctx, buf, c);
        break;
      case '\n': ::fz_append_string(ctx, buf, "\\n"); break;
      case '\r': ::fz_append_string(ctx, buf, "\\r"); break;
      case '\t': ::fz_append_string(ctx, buf, "\\t"); break;
      case '\b': ::fz_append_string(ctx, buf, "\\b"); break;
      case '\f': ::fz_append_string(ctx, buf, "\\f"); break;
      case 0: ::fz_append_string(ctx, buf, "\\000"); break;
      default: ::fz_append_byte(ctx, buf, c); break;
    }
  }
}

void append_pdf_string(fz_context *ctx, fz_buffer *buf, const unsigned char *bytes, size_t len) {
  ::fz_append_byte(ctx, buf, '(');
  append_pdf_string_body(ctx, buf, bytes, len);
  ::fz_append_byte(ctx, buf, ')');
}

namespace {

// Hands put the bytes of the name's PDF syntax, one by one.
template <typename Put>
void spell_pdf_name(const char *name, Put put) {
  static const char hex[] = "0123456789ABCDEF";
  put('/');
  for (const unsigned char *p = (const unsigned char *)(name ? name : ""); *p; p++) {
    if (name_byte_needs_escape(*p)) {
      put('#');
      put(hex[*p >> 4]);
      put(hex[*p & 15]);
    } else {
      put((char)*p);
    }
  }
}

}  // namespace

size_t format_pdf_name(char *out, size_t size, const char *name) {
  size_t n = 0;
  spell_pdf_name(name, [&](char c) {
    if (n + 1 < size) out[n] = c;
    n++;
  });
  if (size > 0) out[n < size ? n : size - 1] = 0;
  return n;
}

void append_number(fz_context *ctx, fz_buffer *buf, double v) {
  char text[REAL_TEXT_SIZE];
  ::fz_append_data(ctx, buf, text, (size_t)kx::format_real(kx::storable_number(v), text));
}

void append_operator(fz_context *ctx, fz_buffer *buf, std::initializer_list<double> operands, const char *op) {
  for (double v : operands) {
    append_number(ctx, buf, v);
    ::fz_append_byte(ctx, buf, ' ');
  }
  ::fz_append_string(ctx, buf, op);
  ::fz_append_byte(ctx, buf, '\n');
}

void append_pdf_name(fz_context *ctx, fz_buffer *buf, const char *name) {
  spell_pdf_name(name, [&](char c) { ::fz_append_byte(ctx, buf, c); });
}

// ---------------------------------------------------------------------------------------
// The writer.

namespace {

struct font_entry {
  fz_font *font;          // the font record the entry stands for (kept)
  pdf_font_desc *desc;    // the descriptor of its first use (kept), for a simple font's encoding
  bool made_korean;       // the resource is the Korean font the writer made: text as CP949
};

struct alpha_entry {
  float alpha;
  int stroke;
};

struct writer {
  fz_context *ctx;
  pdf_document *doc;
  pdf_obj *resources;
  fz_buffer *buf;

  fz_matrix ctm;
  int color_n[2];          // 0: not known yet (nothing written)
  float color[2][4];
  float alpha[2];
  bool has_stroke;
  stroke_style stroke;
  int font;                // index into fonts, -1 for none
  float font_size;
  fz_matrix tm;
  bool in_text;

  alpha_entry *alphas;
  int alpha_len, alpha_cap;
  font_entry *fonts;
  int font_len, font_cap;
};

void release(writer &w) {
  for (int i = 0; i < w.font_len; i++) {
    ::fz_drop_font(w.ctx, w.fonts[i].font);
    ::pdf_drop_font(w.ctx, w.fonts[i].desc);
  }
  ::fz_free(w.ctx, w.fonts);
  ::fz_free(w.ctx, w.alphas);
  w.fonts = nullptr;
  w.alphas = nullptr;
  w.font_len = w.alpha_len = 0;
}

void end_text(writer &w) {
  if (!w.in_text) return;
  w.in_text = false;
  ::fz_append_string(w.ctx, w.buf, "ET\n");
}

// One operator line, built in place: its operands, each followed by a space, then the
// operator. Reals as the engine's "%g" writes them, integers as "%d": formatted here rather
// than through the engine's formatter, as operator lines are most of what an appearance
// writes. A real is written as the system stores numbers (storable_number): the engine
// reads a content stream with the same lexer as objects, so 2^31 or more would draw
// somewhere else.
class op_line {
 public:
  static constexpr int MAX_OPERANDS = 16;
  void real(float v) {
    p_ += kx::format_real(kx::storable_number(v), p_);
    *p_++ = ' ';
  }
  void integer(int v) {
    char digits[12];
    int n = 0;
    unsigned u = v < 0 ? 0u - (unsigned)v : (unsigned)v;
    do {
      digits[n++] = (char)('0' + u % 10);
      u /= 10;
    } while (u);
    if (v < 0) *p_++ = '-';
    while (n) *p_++ = digits[--n];
    *p_++ = ' ';
  }
  // A resource name: prefix (such as "/F") and index, as in "/F0".
  void name(const char *prefix, int index) {
    size_t len = strlen(prefix);
    memcpy(p_, prefix, len);
    p_ += len;
    integer(index);
  }
  void end(writer &w, const char *op) {
    size_t len = strlen(op);
    memcpy(p_, op, len);
    p_ += len;
    *p_++ = '\n';
    ::fz_append_data(w.ctx, w.buf, text_, (size_t)(p_ - text_));
  }

 private:
  char text_[MAX_OPERANDS * (REAL_TEXT_SIZE + 1) + 32];
  char *p_ = text_;
};

// The numbers v[0..n) as operands of op (at most op_line::MAX_OPERANDS of them).
void append_op(writer &w, const float *v, int n, const char *op) {
  op_line line;
  for (int i = 0; i < n && i < op_line::MAX_OPERANDS; i++) line.real(v[i]);
  line.end(w, op);
}

void set_ctm(writer &w, fz_matrix m) {
  if (memcmp(&w.ctm, &m, sizeof m) == 0) return;
  end_text(w);
  fz_matrix rel = ::fz_concat(m, ::fz_invert_matrix(w.ctm));
  w.ctm = m;
  const float v[6] = {rel.a, rel.b, rel.c, rel.d, rel.e, rel.f};
  append_op(w, v, 6, "cm");
}

void set_color(writer &w, int n, const float *c, int stroke) {
  bool diff = w.color_n[stroke] != n;
  w.color_n[stroke] = n;
  for (int i = 0; i < n; i++) {
    if (w.color[stroke][i] != c[i]) {
      w.color[stroke][i] = c[i];
      diff = true;
    }
  }
  if (!diff) return;
  switch (n) {
    case 1: append_op(w, c, 1, stroke ? "G" : "g"); break;
    case 3: append_op(w, c, 3, stroke ? "RG" : "rg"); break;
    default: append_op(w, c, 4, stroke ? "K" : "k"); break;
  }
}

// A new ExtGState object with the opacity, at ExtGState/Alp<index> of the resources.
void add_alpha_resource(writer &w, int index, float alpha, int stroke) {
  fz_context *ctx = w.ctx;
  pdf_obj *dict = ::pdf_new_dict(ctx, w.doc, 1);
  pdf_obj *ref = nullptr;
  fz_var(ref);
  fz_try(ctx) {
    ::pdf_dict_put_real(ctx, dict, stroke ? PDF_NAME(CA) : PDF_NAME(ca), kx::storable_number(alpha));
    ref = kx::pdf_add_object(ctx, w.doc, dict);
    pdf_obj *states = ::pdf_dict_get(ctx, w.resources, PDF_NAME(ExtGState));
    if (!states) states = ::pdf_dict_put_dict(ctx, w.resources, PDF_NAME(ExtGState), 1);
    char name[24];
    ::fz_snprintf(name, sizeof name, "Alp%d", index);
    ::pdf_dict_puts(ctx, states, name, ref);
  }
  fz_always(ctx) {
    ::pdf_drop_obj(ctx, ref);
    ::pdf_drop_obj(ctx, dict);
  }
  fz_catch(ctx) ::fz_rethrow(ctx);
}

void set_alpha(writer &w, float alpha, int stroke) {
  if (w.alpha[stroke] == alpha) return;
  int i = 0;
  while (i < w.alpha_len && !(w.alphas[i].alpha == alpha && w.alphas[i].stroke == stroke)) i++;
  if (i == w.alpha_len) {
    if (w.alpha_len == w.alpha_cap) {
      int cap = w.alpha_cap ? w.alpha_cap * 2 : 4;
      w.alphas = (alpha_entry *)::fz_realloc(w.ctx, w.alphas, (size_t)cap * sizeof(alpha_entry));
      w.alpha_cap = cap;
    }
    add_alpha_resource(w, i, alpha, stroke);
    w.alphas[i] = alpha_entry{alpha, stroke};
    w.alpha_len++;
  }
  w.alpha[stroke] = alpha;
  op_line line;
  line.name("/Alp", i);
  line.end(w, "gs");
}

void set_stroke(writer &w, const stroke_style &s) {
  const bool all = !w.has_stroke;
  const stroke_style &o = w.stroke;
  // Caps and joins PDF has no name for fall back to butt caps and miter joins.
  int cap = (s.start_cap >= 0 && s.start_cap <= 2) ? s.start_cap : 0;
  int join = (s.linejoin >= 0 && s.linejoin <= 2) ? s.linejoin : 0;
  if (all || o.linewidth != s.linewidth) append_op(w, &s.linewidth, 1, "w");
  if (all || o.start_cap != s.start_cap) {
    op_line line;
    line.integer(cap);
    line.end(w, "J");
  }
  if (all || o.linejoin != s.linejoin) {
    op_line line;
    line.integer(join);
    line.end(w, "j");
  }
  if (all || o.miterlimit != s.miterlimit) append_op(w, &s.miterlimit, 1, "M");
  w.stroke = s;
  w.has_stroke = true;
}

void write_path(writer &w, const drawing_item &it) {
  for (int i = 0; i < it.seg_len; i++) {
    const path_segment &s = it.segs[i];
    switch (s.op) {
      case 'm': append_op(w, s.v, 2, "m"); break;
      case 'l': append_op(w, s.v, 2, "l"); break;
      case 'c': append_op(w, s.v, 6, "c"); break;
      default: ::fz_append_string(w.ctx, w.buf, "h\n"); break;
    }
  }
}

// ---- fonts ----------------------------------------------------------------------------

// The resource for a font: a reference to the /Type /Font dictionary of this document the
// font was loaded from, else a new Korean Type0 font object (*made_korean set). The caller
// owns the reference.
pdf_obj *font_resource(fz_context *ctx, pdf_document *doc, fz_font *font, bool *made_korean) {
  int num = 0, gen = 0;
  kx::font_source(ctx, doc, font, &num, &gen);
  if (num > 0 && num < ::pdf_xref_len(ctx, doc)) {
    pdf_obj *ref = ::pdf_new_indirect(ctx, doc, num, gen);
    pdf_obj *dict = ::pdf_resolve_indirect(ctx, ref);
    if (::pdf_is_dict(ctx, dict) && !::pdf_is_stream(ctx, ref) &&
        ::pdf_name_eq(ctx, ::pdf_dict_get(ctx, dict, PDF_NAME(Type)), PDF_NAME(Font))) {
      *made_korean = false;
      return ref;
    }
    ::pdf_drop_obj(ctx, ref);
  }
  pdf_obj *ref = kx::add_korean_font_object(ctx, doc, nullptr);
  if (!ref) ::fz_throw(ctx, FZ_ERROR_GENERIC, "cannot make the Korean font resource");
  *made_korean = true;
  return ref;
}

void select_font(writer &w, pdf_font_desc *desc, float size) {
  fz_context *ctx = w.ctx;
  fz_font *font = desc->font;
  if (w.font >= 0 && w.fonts[w.font].font == font && w.font_size == size) return;
  int i = 0;
  while (i < w.font_len && w.fonts[i].font != font) i++;
  if (i == w.font_len) {
    if (w.font_len == w.font_cap) {
      int cap = w.font_cap ? w.font_cap * 2 : 4;
      w.fonts = (font_entry *)::fz_realloc(ctx, w.fonts, (size_t)cap * sizeof(font_entry));
      w.font_cap = cap;
    }
    bool made_korean = true;
    pdf_obj *ref = font_resource(ctx, w.doc, font, &made_korean);
    fz_try(ctx) {
      char path[40];
      ::fz_snprintf(path, sizeof path, "Font/F%d", i);
      ::pdf_dict_putp(ctx, w.resources, path, ref);
    }
    fz_always(ctx) ::pdf_drop_obj(ctx, ref);
    fz_catch(ctx) ::fz_rethrow(ctx);
    w.fonts[i] = font_entry{::fz_keep_font(ctx, font), ::pdf_keep_font(ctx, desc), made_korean};
    w.font_len++;
  }
  w.font = i;
  w.font_size = size;
  op_line line;
  line.name("/F", i);
  line.real(size);
  line.end(w, "Tf");
}

// The bytes of a character in the font of the entry: CP949 for the Korean Type0 font the
// writer made itself, the codes of the font's own descriptor otherwise.
int char_bytes(fz_context *ctx, const font_entry &f, int ucs, unsigned char out[4]) {
  return font_char_bytes(ctx, f.made_korean ? nullptr : f.desc, ucs, out);
}

// ---- text -----------------------------------------------------------------------------

// The end of the run that starts at glyph i: the first glyph after it that does not sit
// at the previous glyph's FreeType advance on the same baseline.
int run_end(fz_context *ctx, const drawing_item &it, int i, float size) {
  FT_Face face = (FT_Face)::fz_font_ft_face(ctx, it.font->font);
  if (!face || face->units_per_EM == 0) return i + 1;
  const draw_text_item *g = it.glyphs;
  int j = i + 1;
  kx::freetype_lock(ctx);
  float pen = g[i].x;
  for (; j < it.glyph_len; j++) {
    FT_Fixed adv = 0;
    if (FT_Get_Advance(face, (FT_UInt)g[j - 1].gid, FT_LOAD_NO_SCALE | FT_LOAD_IGNORE_TRANSFORM, &adv)) adv = 0;
    pen += (float)adv * size / face->units_per_EM;
    if (std::fabs(pen - g[j].x) > 0.001f || std::fabs(g[j].y - g[i].y) > 0.001f) break;
  }
  kx::freetype_unlock(ctx);
  return j;
}

void write_text(writer &w, const drawing_item &it, float size) {
  fz_context *ctx = w.ctx;
  fz_matrix m = w.tm;
  m.e = m.f = 0;
  fz_matrix inv = ::fz_invert_matrix(m);
  float tx = w.tm.e, ty = w.tm.f;
  const font_entry &f = w.fonts[w.font];
  int i = 0;
  while (i < it.glyph_len) {
    const draw_text_item &g = it.glyphs[i];
    float dx = g.x - tx, dy = g.y - ty;
    float X = dx * inv.a + dy * inv.c, Y = dx * inv.b + dy * inv.d;
    if (X != 0 || Y != 0) {
      const float d[2] = {X, Y};
      append_op(w, d, 2, "Td");
      tx = g.x;
      ty = g.y;
    }
    int j = run_end(ctx, it, i, size);
    ::fz_append_byte(ctx, w.buf, '(');
    for (int k = i; k < j; k++) {
      unsigned char b[4];
      int n = char_bytes(ctx, f, it.glyphs[k].ucs, b);
      append_pdf_string_body(ctx, w.buf, b, (size_t)n);
    }
    ::fz_append_string(ctx, w.buf, ") Tj\n");
    i = j;
  }
  w.tm.e = tx;
  w.tm.f = ty;
}

void fill_text(writer &w, const drawing_item &it, fz_matrix ctm) {
  float size = ::fz_matrix_expansion(it.trm);
  if (!(size > 0) || !std::isfinite(size) || !it.font || !it.font->font) return;
  fz_matrix trm = ::fz_pre_scale(it.trm, 1 / size, 1 / size);
  set_ctm(w, ctm);
  if (!w.in_text) {
    ::fz_append_string(w.ctx, w.buf, "BT\n");
    w.tm = fz_identity;
    w.in_text = true;
  }
  // The text position (e, f) is where the last "Td" went; only a change of the linear
  // part needs a new text matrix.
  if (w.tm.a != trm.a || w.tm.b != trm.b || w.tm.c != trm.c || w.tm.d != trm.d) {
    const float m[6] = {trm.a, trm.b, trm.c, trm.d, trm.e, trm.f};
    append_op(w, m, 6, "Tm");
    w.tm = trm;
  }
  select_font(w, it.font, size);
  set_alpha(w, it.alpha, 0);
  set_color(w, it.n, it.color, 0);
  write_text(w, it, size);
}

void write_item(writer &w, const drawing_item &it, fz_matrix run_ctm) {
  fz_matrix ctm = ::fz_concat(it.ctm, run_ctm);
  switch (it.kind) {
    case drawing_item::FILL:
      if (it.seg_len == 0) return;   // nothing to paint
      end_text(w);
      set_alpha(w, it.alpha, 0);
      set_color(w, it.n, it.color, 0);
      set_ctm(w, ctm);
      write_path(w, it);
      ::fz_append_string(w.ctx, w.buf, it.even_odd ? "f*\n" : "f\n");
      break;
    case drawing_item::STROKE:
      if (it.seg_len == 0) return;
      end_text(w);
      set_alpha(w, it.alpha, 1);
      set_color(w, it.n, it.color, 1);
      set_ctm(w, ctm);
      set_stroke(w, it.stroke);
      write_path(w, it);
      ::fz_append_string(w.ctx, w.buf, "S\n");
      break;
    case drawing_item::TEXT:
      fill_text(w, it, ctm);
      break;
  }
}

}  // namespace

void write_drawing(fz_context *ctx, pdf_document *doc, const drawing *list, fz_matrix run_ctm, pdf_obj *resources,
                   fz_buffer *buf) {
  if (!::pdf_is_dict(ctx, resources)) ::fz_throw(ctx, FZ_ERROR_GENERIC, "content writer needs a resource dictionary");
  writer w;
  memset(&w, 0, sizeof w);
  w.ctx = ctx;
  w.doc = doc;
  w.resources = resources;
  w.buf = buf;
  w.ctm = fz_identity;
  w.alpha[0] = w.alpha[1] = 1;
  w.font = -1;
  w.tm = fz_identity;
  fz_var(w);
  fz_try(ctx) {
    for (int i = 0; list && i < list->len; i++) write_item(w, list->items[i], run_ctm);
    end_text(w);
  }
  fz_always(ctx) release(w);
  fz_catch(ctx) ::fz_rethrow(ctx);
}

}  // namespace kx
