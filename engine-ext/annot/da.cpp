// Default appearances (/DA), the font that goes with them, the layout record of a text
// widget, and the measuring of text against a font's width table.
//
// Form fields, button captions and free texts choose the font they draw in by one rule
// (resolve_da_font, below): the DA's font where it can show the text, else a font the
// document makes that can. So no value is left undrawn, or drawn as "?", for its font.
//
// The parser reads the DA with the engine's own PDF lexer over exactly the bytes given.
// Measuring only ever sums advances from the descriptor's width table (pdf_lookup_hmtx);
// glyph outlines are never consulted. Widths are in thousandths of the font size.
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "annot/annot.h"
#include "docext.h"
#include "draw/draw.h"
#include "fonts/fonts.h"
#include "load/load.h"

namespace kx {

// ---------------------------------------------------------------------------------------
// Small numeric helpers.

// A float truncated toward zero into an int; out-of-range values saturate and NaN is 0.
int trunc_to_int(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return (int)v;
}

// The integer value of /Q or /MaxLen: an integer as it is, a real rounded by adding 0.5
// and truncating, anything else 0.
int rounded_int(fz_context *ctx, pdf_obj *obj) {
  if (::pdf_is_int(ctx, obj)) return ::pdf_to_int(ctx, obj);
  if (::pdf_is_real(ctx, obj)) return trunc_to_int((double)::pdf_to_real(ctx, obj) + 0.5);
  return 0;
}

namespace {

// The advance of a character identifier in the descriptor's width table.
int advance_of(fz_context *ctx, pdf_font_desc *font, int cid) { return ::pdf_lookup_hmtx(ctx, font, cid).w; }

// ---------------------------------------------------------------------------------------
// The DA parser's state. It lives in the caller's frame and is only reached through a
// pointer inside the fz_try, so nothing of it is lost to the longjmp.

constexpr int kStackSize = 32;

struct da_parse_state {
  float stack[kStackSize];   // entries keep their values when the stack is emptied
  int count;
  char *name;                // the current name, owned until "Tf" takes it
};

void da_push(da_parse_state *st, float v) {
  if (st->count == kStackSize) {
    memmove(st->stack, st->stack + 1, (kStackSize - 1) * sizeof(float));
    st->count--;
  }
  st->stack[st->count++] = v;
}

void da_keyword(fz_context *ctx, da_parse_state *st, const char *kw, default_appearance *out) {
  if (!strcmp(kw, "Tf")) {
    // A size no int holds counts as automatic (0): a wrapped one would mirror the text.
    double size = st->stack[0];
    out->font_size = size > -2147483648.0 && size < 2147483648.0 ? trunc_to_int(size) : 0;
    ::fz_free(ctx, out->font_name);
    out->font_name = st->name;   // the record owns it now
    st->name = nullptr;
  } else if (!strcmp(kw, "rg")) {
    out->col[0] = st->stack[0];
    out->col[1] = st->stack[1];
    out->col[2] = st->stack[2];
    out->col_size = 3;
  } else if (!strcmp(kw, "g")) {
    out->col[0] = st->stack[0];
    out->col_size = 1;
  } else if (!strcmp(kw, "k")) {
    // A CMYK colour is kept as one: read as no colour it would turn black wherever the DA
    // is written again.
    for (int i = 0; i < 4; i++) out->col[i] = st->stack[i];
    out->col_size = 4;
  }
  st->count = 0;
}

// Reads tokens until the end of the input. Runs inside the caller's fz_try.
void da_lex_all(fz_context *ctx, fz_stream *stm, pdf_lexbuf *lb, da_parse_state *st, default_appearance *out) {
  for (;;) {
    int64_t before = ::fz_tell(ctx, stm);
    pdf_token tok = ::pdf_lex(ctx, stm, lb);
    switch (tok) {
      case PDF_TOK_EOF:
        return;
      case PDF_TOK_NAME: {
        char *name = ::fz_strdup(ctx, lb->scratch);
        ::fz_free(ctx, st->name);
        st->name = name;
        break;
      }
      case PDF_TOK_INT:
      case PDF_TOK_REAL:
        // The number the token spells: the lexer wraps integer parts at 2^31.
        da_push(st, ::fz_atof(lb->scratch));
        break;
      case PDF_TOK_KEYWORD:
        da_keyword(ctx, st, lb->scratch, out);
        break;
      default:
        // Strings, arrays, dictionaries and lexer errors are skipped; an error token that
        // consumed nothing would be returned for ever, so it ends the input.
        if (tok == PDF_TOK_ERROR && ::fz_tell(ctx, stm) == before) return;
        break;
    }
  }
}

}  // namespace

// An inherited field entry: the field, its /Parent chain, then the document's
// /Root/AcroForm. A /Parent chain that loops ends where it meets itself.
pdf_obj *field_inheritable(fz_context *ctx, pdf_document *doc, pdf_obj *field, pdf_obj *key) {
  pdf_obj *node = ::pdf_resolve_indirect(ctx, field);
  pdf_obj *slow = node;   // moves at half speed: meeting it again means the chain loops
  for (int step = 1; ::pdf_is_dict(ctx, node); step++) {
    pdf_obj *v = ::pdf_dict_get(ctx, node, key);
    if (v) return v;
    node = ::pdf_resolve_indirect(ctx, ::pdf_dict_get(ctx, node, PDF_NAME(Parent)));
    if (step % 2 == 0) slow = ::pdf_resolve_indirect(ctx, ::pdf_dict_get(ctx, slow, PDF_NAME(Parent)));
    if (node && node == slow) break;
  }
  pdf_obj *acroform = ::pdf_dict_getp(ctx, ::pdf_trailer(ctx, doc), "Root/AcroForm");
  return ::pdf_dict_get(ctx, acroform, key);
}

// ---------------------------------------------------------------------------------------
// Border style and width.

int annot_border_style(fz_context *ctx, pdf_obj *annot) {
  pdf_obj *s = ::pdf_dict_get(ctx, ::pdf_dict_get(ctx, annot, PDF_NAME(BS)), PDF_NAME(S));
  if (!::pdf_is_name(ctx, s)) return BORDER_SOLID;
  const char *name = ::pdf_to_name(ctx, s);
  if (!strcmp(name, "D")) return BORDER_DASHED;
  if (!strcmp(name, "B")) return BORDER_BEVELED;
  if (!strcmp(name, "I")) return BORDER_INSET;
  if (!strcmp(name, "U")) return BORDER_UNDERLINE;
  return BORDER_SOLID;
}

float annot_border_width(fz_context *ctx, pdf_obj *annot) {
  pdf_obj *w = ::pdf_dict_get(ctx, ::pdf_dict_get(ctx, annot, PDF_NAME(BS)), PDF_NAME(W));
  if (!::pdf_is_number(ctx, w)) return 1.0f;
  float v = ::pdf_to_real(ctx, w);
  // A width of 0 or below draws like a missing one (a negative width is no line width).
  return v > 0 ? v : 1.0f;
}

// ---------------------------------------------------------------------------------------
// Parsing and writing a DA.

void parse_default_appearance(fz_context *ctx, const char *da, size_t len, default_appearance *out) {
  da_parse_state st;
  memset(&st, 0, sizeof st);
  pdf_lexbuf lb;
  ::pdf_lexbuf_init(ctx, &lb, PDF_LEXBUF_SMALL);
  fz_stream *stm = nullptr;
  fz_var(stm);
  fz_try(ctx) {
    stm = ::fz_open_memory(ctx, (const unsigned char *)(da ? da : ""), da ? len : 0);
    da_lex_all(ctx, stm, &lb, &st, out);
  }
  fz_always(ctx) {
    ::fz_drop_stream(ctx, stm);
    ::pdf_lexbuf_fin(ctx, &lb);
    ::fz_free(ctx, st.name);   // a name that no "Tf" took
  }
  fz_catch(ctx) {
    ::fz_rethrow(ctx);
  }
}

void free_default_appearance(fz_context *ctx, default_appearance *da) {
  ::fz_free(ctx, da->font_name);
  da->font_name = nullptr;
}

void write_da_operators(fz_context *ctx, fz_buffer *buf, const default_appearance *da) {
  // Numbers in their shortest form (0.5 as .5, 1.0 as 1), as the system stores numbers.
  if (da->font_name && da->font_size != 0) {
    append_pdf_name(ctx, buf, da->font_name);
    ::fz_append_printf(ctx, buf, " %d Tf", da->font_size);
  }
  const char *op = da->col_size == 1 ? " g" : da->col_size == 3 ? " rg" : da->col_size == 4 ? " k" : nullptr;
  if (!op) {
    ::fz_append_string(ctx, buf, " 0 g");
    return;
  }
  for (int i = 0; i < da->col_size; i++) {
    ::fz_append_byte(ctx, buf, ' ');
    append_number(ctx, buf, da->col[i]);
  }
  ::fz_append_string(ctx, buf, op);
}

// ---------------------------------------------------------------------------------------
// The DA's bytes and its font: one rule for form fields, buttons and free texts alike.
//
// A value is drawn in the DA's font when that font can show all of it, in its own codes.
// Otherwise it is drawn in the first font the document makes that can: the simple WinAnsi
// font of the DA's base-14 name (else Helvetica), then the Korean CID font (Hangul, Hanja,
// Greek, Cyrillic, kana and the rest of code page 949). When none shows all of it, the font
// that shows the most does (the DA's font first, on a tie), and only the characters it
// lacks become "?".

float font_line_height(const pdf_font_desc *font) {
  if (font && font->ascent != 0 && font->descent != 0) return (font->ascent - font->descent) / 1000.0f;
  return 1.0f;
}

void annot_da_bytes(fz_context *ctx, pdf_document *doc, pdf_obj *annot, const char **bytes, size_t *len) {
  pdf_obj *da = ::pdf_name_eq(ctx, ::pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(FreeText))
                    ? ::pdf_dict_get(ctx, annot, PDF_NAME(DA))
                    : field_inheritable(ctx, doc, annot, PDF_NAME(DA));
  *bytes = "";
  *len = 0;
  if (::pdf_is_string(ctx, da)) {
    *bytes = ::pdf_to_str_buf(ctx, da);
    *len = ::pdf_to_str_len(ctx, da);
  }
}

bool is_font_dict(fz_context *ctx, pdf_obj *obj) {
  if (!pdf_is_plain_dict(ctx, obj)) return false;
  pdf_obj *subtype = ::pdf_dict_get(ctx, obj, PDF_NAME(Subtype));
  return ::pdf_name_eq(ctx, subtype, PDF_NAME(Type0)) || ::pdf_name_eq(ctx, subtype, PDF_NAME(Type1)) ||
         ::pdf_name_eq(ctx, subtype, PDF_NAME(MMType1)) || ::pdf_name_eq(ctx, subtype, PDF_NAME(TrueType)) ||
         ::pdf_name_eq(ctx, subtype, PDF_NAME(Type3));
}

namespace {

// ---------------------------------------------------------------------------------------
// Fonts the document makes: base-14 fonts and the Korean CID font.

// The full name of a base-14 font given by its name or its usual abbreviation; null for
// any other name.
const char *base14_font_name(const char *name) {
  static const char *const kNames[][2] = {
      {"Helv", "Helvetica"},       {"HeBo", "Helvetica-Bold"},  {"HeOb", "Helvetica-Oblique"},
      {"HeBO", "Helvetica-BoldOblique"},                        {"TiRo", "Times-Roman"},
      {"TiBo", "Times-Bold"},      {"TiIt", "Times-Italic"},    {"TiBI", "Times-BoldItalic"},
      {"Cour", "Courier"},         {"CoBo", "Courier-Bold"},    {"CoOb", "Courier-Oblique"},
      {"CoBO", "Courier-BoldOblique"},                          {"Symb", "Symbol"},
      {"ZaDb", "ZapfDingbats"},
  };
  if (!name) return nullptr;
  for (const auto &n : kNames)
    if (!strcmp(name, n[0]) || !strcmp(name, n[1])) return n[1];
  return nullptr;
}

bool is_symbolic_base14(const char *base) { return !strcmp(base, "Symbol") || !strcmp(base, "ZapfDingbats"); }

// resources /Font /<name> when it is a font dictionary, else null.
pdf_obj *font_in(fz_context *ctx, pdf_obj *resources, const char *name) {
  if (!name || !pdf_is_plain_dict(ctx, resources)) return nullptr;
  pdf_obj *fonts = ::pdf_dict_get(ctx, resources, PDF_NAME(Font));
  if (!pdf_is_plain_dict(ctx, fonts)) return nullptr;
  pdf_obj *font = ::pdf_dict_gets(ctx, fonts, name);
  return is_font_dict(ctx, font) ? font : nullptr;
}

// What a made font holds: a base-14 font (base) or, with base null, the Korean CID font.
// The key it is kept under says so: its subtype, encoding and base font.
std::string made_font_key(const char *base) {
  if (!base) return "Type0 KSCms-UHC-H";
  return std::string("Type1 ") + (is_symbolic_base14(base) ? "builtin " : "WinAnsiEncoding ") + base;
}

// A reference to the made font kept under the key, when that object still holds what the
// key says (a font dictionary of that subtype and, for base-14 fonts, base font); else null.
pdf_obj *kept_font(fz_context *ctx, pdf_document *doc, const char *base) {
  doc_ext *ext = find_doc_ext(doc);
  if (!ext) return nullptr;
  auto it = ext->annot_fonts.find(made_font_key(base));
  if (it == ext->annot_fonts.end() || it->second <= 0 || it->second >= ::pdf_xref_len(ctx, doc)) return nullptr;
  pdf_obj *ref = ::pdf_new_indirect(ctx, doc, it->second, 0);
  pdf_obj *dict = ::pdf_resolve_indirect(ctx, ref);
  bool same = is_font_dict(ctx, ref) &&
              (base ? !strcmp(::pdf_to_name(ctx, ::pdf_dict_get(ctx, dict, PDF_NAME(BaseFont))), base)
                    : ::pdf_name_eq(ctx, ::pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(Type0)));
  if (same) return ref;
  ::pdf_drop_obj(ctx, ref);
  return nullptr;
}

void keep_font(fz_context *ctx, pdf_document *doc, const char *base, pdf_obj *ref) {
  try {
    get_doc_ext(doc).annot_fonts[made_font_key(base)] = ::pdf_to_num(ctx, ref);
  } catch (const std::bad_alloc &) {
    // Not kept: the next annotation makes the font again.
  }
}

// A simple Type1 font object for a base-14 font: WinAnsi-encoded (Symbol and ZapfDingbats
// keep their own encoding) with the widths of codes 32 to 255 as the engine's built-in
// font has them. Made once per document; the reference is the caller's.
pdf_obj *base14_font_object(fz_context *ctx, pdf_document *doc, const char *base) {
  if (pdf_obj *ref = kept_font(ctx, doc, base)) return ref;
  const bool symbolic = is_symbolic_base14(base);
  pdf_obj *dict = ::pdf_new_dict(ctx, doc, 8);
  pdf_obj *ref = nullptr;
  pdf_font_desc *desc = nullptr;
  fz_var(ref);
  fz_var(desc);
  fz_try(ctx) {
    ::pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(Font));
    ::pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Type1));
    ::pdf_dict_put_name(ctx, dict, PDF_NAME(BaseFont), base);
    if (!symbolic) ::pdf_dict_put(ctx, dict, PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
    ref = kx::pdf_add_object(ctx, doc, dict);
    if (!symbolic) {
      desc = kx::pdf_load_font(ctx, doc, nullptr, ref, 0);
      pdf_obj *widths = ::pdf_dict_put_array(ctx, ::pdf_resolve_indirect(ctx, ref), PDF_NAME(Widths), 224);
      for (int code = 32; code <= 255; code++) ::pdf_array_push_int(ctx, widths, ::pdf_lookup_hmtx(ctx, desc, code).w);
      ::pdf_dict_put_int(ctx, ::pdf_resolve_indirect(ctx, ref), PDF_NAME(FirstChar), 32);
      ::pdf_dict_put_int(ctx, ::pdf_resolve_indirect(ctx, ref), PDF_NAME(LastChar), 255);
    }
    keep_font(ctx, doc, base, ref);
  }
  fz_always(ctx) {
    ::pdf_drop_font(ctx, desc);
    ::pdf_drop_obj(ctx, dict);
  }
  fz_catch(ctx) {
    ::pdf_drop_obj(ctx, ref);
    ::fz_rethrow(ctx);
  }
  return ref;
}

// The Korean Type0 font object (built from the built-in face), made once per document; the
// reference is the caller's.
pdf_obj *korean_font_object(fz_context *ctx, pdf_document *doc) {
  if (pdf_obj *ref = kept_font(ctx, doc, nullptr)) return ref;
  pdf_obj *ref = kx::add_korean_font_object(ctx, doc, nullptr);
  if (!ref) ::fz_throw(ctx, FZ_ERROR_GENERIC, "cannot make the Korean font resource");
  keep_font(ctx, doc, nullptr, ref);
  return ref;
}

// ---------------------------------------------------------------------------------------
// The DA's font.

// Loads the font of a resource entry into info (replacing any it had); the writers name
// the font through the object it was loaded from.
void use_font(fz_context *ctx, pdf_document *doc, da_font_info *info, pdf_obj *font, pdf_obj *resources) {
  pdf_font_desc *desc = kx::load_font_with_source(ctx, doc, resources, font);
  ::pdf_drop_font(ctx, info->font);
  info->font = desc;
  ::pdf_drop_obj(ctx, info->font_obj);
  info->font_obj = ::pdf_keep_obj(ctx, font);
  info->lineheight = font_line_height(desc);
}

// Loads a font made for the document (the caller's reference is dropped).
void use_made_font(fz_context *ctx, pdf_document *doc, da_font_info *info, pdf_obj *made) {
  fz_try(ctx) use_font(ctx, doc, info, made, nullptr);
  fz_always(ctx) ::pdf_drop_obj(ctx, made);
  fz_catch(ctx) ::fz_rethrow(ctx);
}

// The first of the resource dictionaries places[0..count) that holds a font dictionary
// under name: that entry, with the dictionary in *in; null when none does.
pdf_obj *find_font(fz_context *ctx, pdf_obj *const *places, int count, const char *name, pdf_obj **in) {
  for (int i = 0; i < count; i++) {
    if (pdf_obj *font = font_in(ctx, places[i], name)) {
      *in = places[i];
      return font;
    }
  }
  return nullptr;
}

void rename_da_font(fz_context *ctx, default_appearance *da, const char *name) {
  char *copy = ::fz_strdup(ctx, name);
  ::fz_free(ctx, da->font_name);
  da->font_name = copy;
}

// The font the DA names, loaded into info: the first font dictionary of that name in the
// places; when none holds one, or it does not load, the base-14 font the name stands for,
// made by the document; else Helvetica, with a warning. A DA without a font name, or with
// an empty one that no place holds, is read as naming Helvetica as forms usually do.
void load_da_font(fz_context *ctx, pdf_document *doc, da_font_info *info, pdf_obj *const *places, int count) {
  default_appearance *da = &info->da;
  pdf_obj *found_in_place = nullptr;
  fz_var(found_in_place);
  if (!da->font_name) {
    ::fz_warn(ctx, "no font in the default appearance: drawn in Helvetica");
    rename_da_font(ctx, da, "Helv");
  }
  pdf_obj *found = find_font(ctx, places, count, da->font_name, &found_in_place);
  if (!found && !*da->font_name) {
    ::fz_warn(ctx, "font () not found: drawn in Helvetica");
    rename_da_font(ctx, da, "Helv");
    found = find_font(ctx, places, count, da->font_name, &found_in_place);
  }
  const char *name = da->font_name;
  bool loaded = false;
  fz_var(loaded);
  if (found) {
    fz_try(ctx) {
      use_font(ctx, doc, info, found, found_in_place);
      loaded = info->font && info->font->font;
    }
    fz_catch(ctx) {
      if (::fz_caught(ctx) == FZ_ERROR_MEMORY) ::fz_rethrow(ctx);
      ::fz_warn(ctx, "cannot load font (%s): %s", name, ::fz_caught_message(ctx));
    }
  }
  if (!loaded) {
    const char *base = base14_font_name(name);
    if (!base) {
      if (!found) ::fz_warn(ctx, "font (%s) not found: drawn in Helvetica", name);
      base = "Helvetica";
    }
    use_made_font(ctx, doc, info, base14_font_object(ctx, doc, base));
  }
}

// ---------------------------------------------------------------------------------------
// The made font that can show the text.

// How many characters of the text (controls aside) a made font would lack, before it is
// made: the WinAnsi font of a base-14 name, or (base null) the Korean font, whose codes are
// code page 949 (font_char_code without a font).
size_t made_font_missing(fz_context *ctx, const char *base, const uint16_t *text, size_t len) {
  if (!base) return font_missing_chars(ctx, nullptr, text, len);
  size_t missing = 0, units = 1;
  for (size_t i = 0; text && i < len; i += units) {
    int c = utf16_char_at(text, len, i, &units);
    if (c >= 0x20 && ::fz_windows_1252_from_unicode(c) <= 0) missing++;
  }
  return missing;
}

// The BaseFont of a font resource ("" when it has none).
const char *base_font_of(fz_context *ctx, pdf_obj *font) {
  const char *name = ::pdf_to_name(ctx, ::pdf_dict_get(ctx, font, PDF_NAME(BaseFont)));
  return name ? name : "";
}

// Warns once a document that the DA's font could not show a value and which font did.
void warn_font_switch(fz_context *ctx, pdf_document *doc, const char *from, const char *to) {
  std::string text = std::string("font (") + from + ") cannot show the value: drawn in " + to;
  bool first = true;
  try {
    first = get_doc_ext(doc).font_warnings.insert(text).second;
  } catch (const std::bad_alloc &) {
    // Not remembered: the warning may come again.
  }
  if (first) ::fz_warn(ctx, "%s", text.c_str());
}

// When the loaded DA font cannot show all of the text, draws it in the first made font
// that can (or that shows the most): info then holds that font, named by its own BaseFont.
void use_font_that_shows(fz_context *ctx, pdf_document *doc, da_font_info *info, const uint16_t *text, size_t len) {
  size_t best = font_missing_chars(ctx, info->font, text, len);
  if (best == 0) return;
  const char *da_base = base14_font_name(info->da.font_name);
  const char *simple = da_base && !is_symbolic_base14(da_base) ? da_base : "Helvetica";
  // The candidates in their order: the WinAnsi font, then the Korean font (null base).
  const char *const candidates[2] = {simple, nullptr};
  int chosen = -1;
  for (int i = 0; i < 2 && best > 0; i++) {
    size_t missing = made_font_missing(ctx, candidates[i], text, len);
    if (missing < best) {
      best = missing;
      chosen = i;
    }
  }
  if (chosen < 0) return;
  const char *base = candidates[chosen];
  pdf_obj *made = base ? base14_font_object(ctx, doc, base) : korean_font_object(ctx, doc);
  // The DA's font may be this very font (made for its name): it shows no more than it did.
  if (info->font_obj && ::pdf_resolve_indirect(ctx, made) == ::pdf_resolve_indirect(ctx, info->font_obj)) {
    ::pdf_drop_obj(ctx, made);
    return;
  }
  use_made_font(ctx, doc, info, made);
  const char *own_name = base_font_of(ctx, info->font_obj);
  warn_font_switch(ctx, doc, info->da.font_name ? info->da.font_name : "", own_name);
  rename_da_font(ctx, &info->da, own_name);
}

}  // namespace

void resolve_da_font(fz_context *ctx, pdf_document *doc, da_font_info *info, pdf_obj *const *places, int count,
                     const uint16_t *text, size_t len) {
  load_da_font(ctx, doc, info, places, count);
  use_font_that_shows(ctx, doc, info, text, len);
}

void load_da_font_info(fz_context *ctx, pdf_document *doc, const char *da, size_t len, pdf_obj *dr,
                       da_font_info *info) {
  parse_default_appearance(ctx, da, len, &info->da);
  resolve_da_font(ctx, doc, info, &dr, 1, nullptr, 0);
}

bool da_font_in_resources(fz_context *ctx, pdf_obj *resources, const char *name) {
  return font_in(ctx, resources, name) != nullptr;
}

void free_da_font_info(fz_context *ctx, da_font_info *info) {
  ::pdf_drop_font(ctx, info->font);
  info->font = nullptr;
  ::pdf_drop_obj(ctx, info->font_obj);
  info->font_obj = nullptr;
  free_default_appearance(ctx, &info->da);
}

void load_text_field_layout(fz_context *ctx, pdf_document *doc, pdf_obj *widget, text_field_layout *layout,
                            const uint16_t *text, size_t len) {
  const char *da_bytes = "";
  size_t da_len = 0;
  annot_da_bytes(ctx, doc, widget, &da_bytes, &da_len);
  int flags = ::pdf_field_flags(ctx, widget);

  layout->dr = field_inheritable(ctx, doc, widget, PDF_NAME(DR));
  pdf_obj *mk = ::pdf_dict_get(ctx, widget, PDF_NAME(MK));
  layout->col = ::pdf_dict_get(ctx, mk, PDF_NAME(BG));
  layout->bc = ::pdf_dict_get(ctx, mk, PDF_NAME(BC));
  layout->q = rounded_int(ctx, field_inheritable(ctx, doc, widget, PDF_NAME(Q)));
  layout->multiline = (flags & PDF_TX_FIELD_IS_MULTILINE) ? 1 : 0;
  // A comb field is none of multiline, password and file select.
  const int comb_excludes = PDF_TX_FIELD_IS_MULTILINE | PDF_TX_FIELD_IS_PASSWORD | PDF_TX_FIELD_IS_FILE_SELECT;
  layout->comb = (flags & (PDF_TX_FIELD_IS_COMB | comb_excludes)) == PDF_TX_FIELD_IS_COMB ? 1 : 0;
  layout->border_width = annot_border_width(ctx, widget);

  pdf_obj *max_len = field_inheritable(ctx, doc, widget, PDF_NAME(MaxLen));
  if (max_len)
    layout->max_len = rounded_int(ctx, max_len);
  else
    layout->comb = 0;

  parse_default_appearance(ctx, da_bytes, da_len, &layout->font_info.da);
  resolve_da_font(ctx, doc, &layout->font_info, &layout->dr, 1, text, len);
}

// ---------------------------------------------------------------------------------------
// Measuring.

fz_rect measure_dbcs_text(fz_context *ctx, pdf_font_desc *font, const unsigned char *text, size_t len) {
  fz_rect box = {0, 0, 0, 0};
  if (!font) return box;
  // The ASCII factor is the single-precision 0.515 (0.51499998569...), applied exactly:
  // an advance of 1000 adds 514.
  const double factor = (double)0.515f;
  long long sum = 0;
  for (size_t i = 0; text && i < len; i++) {
    unsigned char c = text[i];
    if (c <= 0x2F || (c >= 0x3A && c <= 0x80)) {
      sum = (long long)((double)sum + advance_of(ctx, font, c) * factor);
    } else {
      // A digit, or the lead byte of a two-byte character, which takes its partner along.
      sum += advance_of(ctx, font, 20);
      if (c > 0x80) i++;
    }
  }
  box.x1 = (float)(sum / 1000.0);
  box.y0 = font->descent / 1000.0f;
  box.y1 = font->ascent / 1000.0f;
  return box;
}

fz_rect measure_ucs2_text(fz_context *ctx, pdf_font_desc *font, const uint16_t *text, size_t len) {
  fz_rect box = {0, 0, 0, 0};
  if (!font) return box;
  long long sum = 0;
  for (size_t i = 0; text && i < len; i++) sum += advance_of(ctx, font, text[i]);
  box.x1 = (float)(sum / 1000.0);
  box.y0 = font->descent / 1000.0f;
  box.y1 = font->ascent / 1000.0f;
  return box;
}

fz_rect count_ucs2_lines(fz_context *ctx, pdf_font_desc *font, const uint16_t *text, size_t len, float size,
                         fz_rect layout, int *lines_out) {
  float wrap = (layout.x1 - layout.x0) / size * 1000;
  int lines = 1;
  if (font && text) {
    long long line = 0;
    bool line_empty = true;
    size_t i = 0;
    while (i < len) {
      uint16_t u = text[i];
      if (u == 13 || u == 10) {
        lines++;
        line = 0;
        line_empty = true;
        i++;
        if (u == 13 && i < len && text[i] == 10) i++;
        continue;
      }
      int cid = font->encoding ? ::pdf_lookup_cmap(font->encoding, u) : u;
      int adv = advance_of(ctx, font, cid);
      if ((double)(line + adv) <= (double)wrap) {
        line += adv;
        line_empty = false;
        i++;
      } else if (line_empty) {
        // Wider than the whole line: it gets a line of its own, or the count never ends.
        line += adv;
        line_empty = false;
        i++;
      } else {
        lines++;
        line = 0;
        line_empty = true;
      }
    }
  }
  float h = font ? (font->ascent - font->descent) / 1000.0f : 0.0f;
  fz_rect box;
  box.x0 = layout.x0;
  box.x1 = layout.x1;
  box.y1 = layout.y1;
  box.y0 = layout.y1 - size * lines * h;
  if (lines_out) *lines_out = lines;
  return box;
}

fz_rect scale_da_box(fz_rect box, int font_size, fz_matrix tm) {
  float sx = font_size * tm.a;
  float sy = font_size * tm.d;
  box.x0 *= sx;
  box.x1 *= sx;
  box.y0 *= sy;
  box.y1 *= sy;
  return box;
}

fz_rect measure_da_text(fz_context *ctx, da_font_info *info, fz_matrix tm, const char *text) {
  size_t len = text ? strlen(text) : 0;
  return scale_da_box(measure_dbcs_text(ctx, info->font, (const unsigned char *)text, len), info->da.font_size, tm);
}

fz_rect measure_da_text_ucs2(fz_context *ctx, da_font_info *info, const uint16_t *text) {
  size_t len = 0;
  while (text && text[len]) len++;
  fz_rect box = measure_ucs2_text(ctx, info->font, text, len);
  float s = (float)info->da.font_size;
  box.x0 *= s;
  box.x1 *= s;
  box.y0 *= s;
  box.y1 *= s;
  return box;
}

void measure_text_ascent_descent(fz_context *, pdf_document *, da_font_info *info, const char *, float *ascent,
                                 float *descent) {
  pdf_font_desc *font = info->font;
  *ascent = font ? font->ascent / 1000.0f : 0.0f;
  *descent = font ? -font->descent / 1000.0f : 0.0f;
}

namespace {

// The height of the text at the layout's current font size.
float fitted_height(fz_context *ctx, text_field_layout *layout, const uint16_t *ucs2, const char *text,
                    fz_rect rect) {
  da_font_info *info = &layout->font_info;
  float size = (float)info->da.font_size;
  fz_rect box;
  if (ucs2) {
    size_t len = 0;
    while (ucs2[len]) len++;
    box = count_ucs2_lines(ctx, info->font, ucs2, len, size, rect, nullptr);
  } else {
    box = measure_dbcs_text(ctx, info->font, (const unsigned char *)text, text ? strlen(text) : 0);
    box.y0 *= size;
    box.y1 *= size;
  }
  return box.y1 - box.y0;
}

}  // namespace

void fit_font_size(fz_context *ctx, text_field_layout *layout, const uint16_t *ucs2, const char *text, float limit,
                   fz_rect layout_rect) {
  int &size = layout->font_info.da.font_size;
  float height = fitted_height(ctx, layout, ucs2, text, layout_rect);

  // Shrink in steps of ten: 36, 26, 16, then 4, which is taken without measuring.
  while (height >= limit) {
    size -= 10;
    if (size <= 6) {
      size = 4;
      break;
    }
    height = fitted_height(ctx, layout, ucs2, text, layout_rect);
  }

  // Grow one point at a time up to 36 while the text still fits.
  while (size < 36) {
    size++;
    height = fitted_height(ctx, layout, ucs2, text, layout_rect);
    if (height > limit) {
      size--;
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Colours.

fz_colorspace *color_from_array(fz_context *ctx, pdf_document *, pdf_obj *arr, float out[4]) {
  if (!::pdf_is_array(ctx, arr)) return nullptr;
  int n = ::pdf_array_len(ctx, arr);
  fz_colorspace *cs;
  switch (n) {
    case 1: cs = ::fz_device_gray(ctx); break;
    case 3: cs = ::fz_device_rgb(ctx); break;
    case 4: cs = ::fz_device_cmyk(ctx); break;
    default: return nullptr;
  }
  for (int i = 0; i < n; i++) {
    pdf_obj *v = ::pdf_array_get(ctx, arr, i);
    out[i] = ::pdf_is_number(ctx, v) ? ::pdf_to_real(ctx, v) : 0.0f;
  }
  return cs;
}

}  // namespace kx
