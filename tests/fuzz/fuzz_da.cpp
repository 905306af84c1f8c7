// libFuzzer target: default-appearance strings and text measuring. The input gives a /DA
// string, the entries of a text widget around it (/Q, /Ff, /MaxLen, /MK/BG, /BS) and a text;
// the DA is parsed and written back, the widget's layout is loaded with the DA's font from
// a resource dictionary of ordinary and odd fonts (one of them made from the input's
// widths and metrics), and the text is measured as bytes, as UCS-2 and as wrapped lines,
// and the font size is fitted.
//
// Oracles besides the sanitizers: a DA written back parses to the same font, size and
// colour kind; line counts are at least one; a fitted size lies between 4 and 36.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"
#include "fuzz_check.h"
#include "annot/annot.h"
#include "draw/draw.h"
#include "fonts/fonts.h"

namespace {

struct Harness {
  fz_context *ctx = nullptr;
  pdf_document *doc = nullptr;
  pdf_obj *dr = nullptr;   // << /Font << ... >> >>
};

pdf_obj *add_font(fz_context *ctx, pdf_document *doc, pdf_obj *fonts, const char *name, pdf_obj *font) {
  pdf_obj *ref = ::pdf_add_object(ctx, doc, font);
  pdf_dict_puts_drop(ctx, fonts, name, ref);
  pdf_drop_obj(ctx, font);
  return ref;
}

// An object from PDF syntax; an engine error when it does not parse.
pdf_obj *parse(fz_context *ctx, pdf_document *doc, const char *text) {
  pdf_obj *obj = kxt::parseObject(ctx, doc, text);
  if (!obj) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot parse %s", text);
  return obj;
}

Harness make_harness() {
  Harness h;
  h.ctx = fz_new_context(nullptr, nullptr, 64u << 20);
  if (!h.ctx) kxf::fail("fuzz_da: no engine context");
  // The context lives for the whole run, and so do its callbacks.
  static kxt::EngineMessages quiet(h.ctx, kxt::EngineMessages::discard);
  fz_context *ctx = h.ctx;
  fz_try(ctx) {
    kx::install_system_font_loaders(ctx);
    h.doc = pdf_create_document(ctx);
    h.dr = pdf_new_dict(ctx, h.doc, 1);
    pdf_obj *fonts = pdf_dict_put_dict(ctx, h.dr, PDF_NAME(Font), 8);
    add_font(ctx, h.doc, fonts, "Helv",
             parse(ctx, h.doc, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    add_font(ctx, h.doc, fonts, "TiRo", parse(ctx, h.doc, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"));
    add_font(ctx, h.doc, fonts, "Cour", parse(ctx, h.doc, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"));
    // A font the system does not have: the loaders' fallback serves it.
    add_font(ctx, h.doc, fonts, "Arial",
             parse(ctx, h.doc,
                   "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FirstChar 32 /LastChar 40 "
                   "/Widths [278 278 355 556 556 889 667 191 333] >>"));
    // A Type0 font with nothing below it.
    add_font(ctx, h.doc, fonts, "Broken", parse(ctx, h.doc, "<< /Type /Font /Subtype /Type0 >>"));
    pdf_obj *korean = kx::write_korean_type0_font(ctx, h.doc, nullptr);
    if (korean) add_font(ctx, h.doc, fonts, "KR", korean);
  }
  fz_catch(ctx) kxf::fail("fuzz_da: cannot make the resources");
  return h;
}

Harness &harness() {
  static Harness h = make_harness();
  return h;
}

// Everything taken from the input, before any engine call: engine errors unwind by
// longjmp, so nothing with a destructor may be made where one can be thrown.
struct Inputs {
  std::string da;
  // The widget.
  bool qIsReal;
  float qReal;
  int qInt;
  int flags;
  bool hasMaxLen;
  int maxLen;
  std::vector<float> background;   // NaN stands for a non-number entry
  float borderWidth;
  const char *borderStyle;
  // The input's own font, when there is one.
  bool ownFont;
  const char *ownFontBase;          // a base-14 name: the fallback font is too slow to load per input
  int firstChar, lastChar, ascent, descent;
  std::vector<int> widths;
  // The text and how it is measured.
  std::string text;                // bytes, up to the first zero byte
  std::vector<uint16_t> units;     // the input's bytes in pairs, zero-terminated
  fz_matrix tm;
  fz_rect rect;
  float size;
  bool fitUcs2;
  float limit;
};

float some_float(FuzzedDataProvider &in) {
  return in.ConsumeBool() ? in.ConsumeFloatingPointInRange<float>(-2000.0f, 2000.0f) : in.ConsumeFloatingPoint<float>();
}

Inputs take_inputs(FuzzedDataProvider &in) {
  static const char *const styles[] = {"S", "D", "B", "I", "U", "X"};
  Inputs x;
  x.da = in.ConsumeRandomLengthString(256);
  x.qIsReal = in.ConsumeBool();
  x.qReal = some_float(in);
  x.qInt = in.ConsumeIntegral<int>();
  x.flags = in.ConsumeIntegral<int>();
  x.hasMaxLen = in.ConsumeBool();
  x.maxLen = in.ConsumeIntegral<int>();
  int n = in.ConsumeIntegralInRange<int>(0, 5);
  for (int i = 0; i < n; i++) x.background.push_back(in.ConsumeBool() ? some_float(in) : NAN);
  x.borderWidth = some_float(in);
  x.borderStyle = styles[in.ConsumeIntegralInRange<int>(0, 5)];
  x.ownFont = in.ConsumeBool();
  static const char *const bases[] = {"Helvetica", "Times-Bold", "Courier", "Symbol"};
  x.ownFontBase = bases[in.ConsumeIntegralInRange<int>(0, 3)];
  x.firstChar = in.ConsumeIntegralInRange<int>(-10, 300);
  int count = in.ConsumeIntegralInRange<int>(0, 64);
  x.lastChar = x.firstChar + count - 1 + in.ConsumeIntegralInRange<int>(-2, 2);
  for (int i = 0; i < count; i++) x.widths.push_back(in.ConsumeIntegral<int16_t>() * 4);
  x.ascent = in.ConsumeIntegralInRange<int>(-2000, 3000);
  x.descent = in.ConsumeIntegralInRange<int>(-3000, 2000);
  x.tm = fz_scale(some_float(in), some_float(in));
  x.rect = {some_float(in), some_float(in), some_float(in), some_float(in)};
  x.size = some_float(in);
  x.fitUcs2 = in.ConsumeBool();
  x.limit = some_float(in);
  std::string rest = in.ConsumeRemainingBytesAsString();
  x.text = rest.c_str();
  for (size_t i = 0; i + 1 < rest.size(); i += 2)
    x.units.push_back((uint16_t)((unsigned char)rest[i] << 8 | (unsigned char)rest[i + 1]));
  x.units.push_back(0);
  return x;
}

// A simple font whose widths and metrics come from the input.
pdf_obj *input_font(fz_context *ctx, pdf_document *doc, const Inputs &x) {
  pdf_obj *font = pdf_new_dict(ctx, doc, 6);
  fz_try(ctx) {
    pdf_dict_put(ctx, font, PDF_NAME(Type), PDF_NAME(Font));
    pdf_dict_put(ctx, font, PDF_NAME(Subtype), PDF_NAME(Type1));
    pdf_dict_put_name(ctx, font, PDF_NAME(BaseFont), x.ownFontBase);
    pdf_dict_put_int(ctx, font, PDF_NAME(FirstChar), x.firstChar);
    pdf_dict_put_int(ctx, font, PDF_NAME(LastChar), x.lastChar);
    pdf_obj *widths = pdf_dict_put_array(ctx, font, PDF_NAME(Widths), (int)x.widths.size());
    for (int w : x.widths) pdf_array_push_int(ctx, widths, w);
    pdf_obj *desc = pdf_dict_put_dict(ctx, font, PDF_NAME(FontDescriptor), 4);
    pdf_dict_put(ctx, desc, PDF_NAME(Type), PDF_NAME(FontDescriptor));
    pdf_dict_put_int(ctx, desc, PDF_NAME(Ascent), x.ascent);
    pdf_dict_put_int(ctx, desc, PDF_NAME(Descent), x.descent);
    pdf_dict_put_int(ctx, desc, PDF_NAME(Flags), 32);
  }
  fz_catch(ctx) {
    pdf_drop_obj(ctx, font);
    fz_rethrow(ctx);
  }
  return font;
}

// A text widget around the DA.
pdf_obj *make_widget(fz_context *ctx, pdf_document *doc, pdf_obj *dr, const Inputs &x) {
  pdf_obj *w = pdf_new_dict(ctx, doc, 8);
  fz_try(ctx) {
    pdf_dict_put(ctx, w, PDF_NAME(Type), PDF_NAME(Annot));
    pdf_dict_put(ctx, w, PDF_NAME(Subtype), PDF_NAME(Widget));
    pdf_dict_put(ctx, w, PDF_NAME(FT), PDF_NAME(Tx));
    pdf_dict_put_drop(ctx, w, PDF_NAME(DA), pdf_new_string(ctx, x.da.data(), x.da.size()));
    pdf_dict_put(ctx, w, PDF_NAME(DR), dr);
    if (x.qIsReal)
      pdf_dict_put_real(ctx, w, PDF_NAME(Q), x.qReal);
    else
      pdf_dict_put_int(ctx, w, PDF_NAME(Q), x.qInt);
    pdf_dict_put_int(ctx, w, PDF_NAME(Ff), x.flags);
    if (x.hasMaxLen) pdf_dict_put_int(ctx, w, PDF_NAME(MaxLen), x.maxLen);
    pdf_obj *mk = pdf_dict_put_dict(ctx, w, PDF_NAME(MK), 1);
    pdf_obj *bg = pdf_dict_put_array(ctx, mk, PDF_NAME(BG), (int)x.background.size());
    for (float v : x.background) {
      if (v == v)
        pdf_array_push_real(ctx, bg, v);
      else
        pdf_array_push(ctx, bg, PDF_NAME(Off));
    }
    pdf_obj *bs = pdf_dict_put_dict(ctx, w, PDF_NAME(BS), 2);
    pdf_dict_put_real(ctx, bs, PDF_NAME(W), x.borderWidth);
    pdf_dict_put_name(ctx, bs, PDF_NAME(S), x.borderStyle);
  }
  fz_catch(ctx) {
    pdf_drop_obj(ctx, w);
    fz_rethrow(ctx);
  }
  return w;
}

// A DA written back reads as the same font, size and colour kind.
void check_written_da(fz_context *ctx, const kx::default_appearance &da) {
  fz_buffer *buf = nullptr;
  kx::default_appearance again;
  std::memset(&again, 0, sizeof again);
  fz_var(buf);
  fz_try(ctx) {
    buf = fz_new_buffer(ctx, 64);
    kx::write_da_operators(ctx, buf, &da);
    unsigned char *bytes = nullptr;
    size_t len = fz_buffer_storage(ctx, buf, &bytes);
    kx::parse_default_appearance(ctx, (const char *)bytes, len, &again);
  }
  fz_always(ctx) fz_drop_buffer(ctx, buf);
  fz_catch(ctx) kxf::fail("fuzz_da: a written DA does not parse");
  // Every name is written in name syntax, so whatever bytes it holds it reads back.
  bool tf = da.font_name && da.font_size != 0;
  if (tf && da.font_size >= -(1 << 24) && da.font_size <= (1 << 24))
    kxf::check(again.font_name && std::strcmp(again.font_name, da.font_name) == 0 && again.font_size == da.font_size,
               "fuzz_da: a written DA names another font or size");
  int kind = da.col_size == 3 || da.col_size == 4 ? da.col_size : 1;
  kxf::check(again.col_size == kind, "fuzz_da: a written DA has another kind of colour");
  kx::free_default_appearance(ctx, &again);
}

void measure(fz_context *ctx, pdf_document *doc, kx::text_field_layout &layout, const Inputs &x) {
  kx::da_font_info &info = layout.font_info;
  kx::measure_da_text(ctx, &info, x.tm, x.text.c_str());
  size_t count = x.units.size() - 1;
  kx::measure_ucs2_text(ctx, info.font, x.units.data(), count);
  int lines = 0;
  kx::count_ucs2_lines(ctx, info.font, x.units.data(), count, x.size, x.rect, &lines);
  kxf::check(lines >= 1, "fuzz_da: fewer than one line");
  kx::measure_da_text_ucs2(ctx, &info, x.units.data());
  float ascent = 0, descent = 0;
  kx::measure_text_ascent_descent(ctx, doc, &info, x.text.c_str(), &ascent, &descent);

  // The value in the codes of the font chosen for it, and their width as the font reads them.
  kx::font_missing_chars(ctx, info.font, x.units.data(), count);
  fz_buffer *codes = fz_new_buffer(ctx, 2 * count + 1);
  fz_try(ctx) {
    kx::append_font_text(ctx, codes, info.font, x.units.data(), count);
    unsigned char *bytes = nullptr;
    size_t len = fz_buffer_storage(ctx, codes, &bytes);
    kxf::check(len <= 4 * count, "fuzz_da: more than four bytes a character");
    kx::font_text_advance(ctx, info.font, bytes, len);
  }
  fz_always(ctx) fz_drop_buffer(ctx, codes);
  fz_catch(ctx) fz_rethrow(ctx);

  // The callers start fitting at 36.
  info.da.font_size = 36;
  kx::fit_font_size(ctx, &layout, x.fitUcs2 ? x.units.data() : nullptr, x.text.c_str(), x.limit, x.rect);
  kxf::check(info.da.font_size >= 4 && info.da.font_size <= 36, "fuzz_da: a fitted size outside 4..36");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Harness &h = harness();
  fz_context *ctx = h.ctx;
  FuzzedDataProvider in(data, size);
  const Inputs x = take_inputs(in);

  // The DA on its own.
  kx::default_appearance parsed;
  std::memset(&parsed, 0, sizeof parsed);
  fz_try(ctx) kx::parse_default_appearance(ctx, x.da.data(), x.da.size(), &parsed);
  fz_catch(ctx) {}
  check_written_da(ctx, parsed);
  kx::free_default_appearance(ctx, &parsed);

  // The DA in a widget, with the resources and perhaps the input's own font.
  pdf_obj *dr = nullptr;
  pdf_obj *widget = nullptr;
  kx::text_field_layout layout;
  std::memset(&layout, 0, sizeof layout);
  fz_var(dr);
  fz_var(widget);
  fz_try(ctx) {
    dr = pdf_copy_dict(ctx, h.dr);
    pdf_obj *fonts = pdf_copy_dict(ctx, pdf_dict_get(ctx, h.dr, PDF_NAME(Font)));
    pdf_dict_put_drop(ctx, dr, PDF_NAME(Font), fonts);
    if (x.ownFont) pdf_dict_puts_drop(ctx, fonts, "In", input_font(ctx, h.doc, x));
    widget = make_widget(ctx, h.doc, dr, x);
    kx::annot_border_style(ctx, widget);
    kx::annot_border_width(ctx, widget);
    float colour[4];
    kx::color_from_array(ctx, h.doc, pdf_dict_getp(ctx, widget, "MK/BG"), colour);
    // The font is chosen for the value, as the fields choose theirs.
    kx::load_text_field_layout(ctx, h.doc, widget, &layout, x.units.data(), x.units.size() - 1);
    measure(ctx, h.doc, layout, x);
  }
  fz_always(ctx) {
    kx::free_da_font_info(ctx, &layout.font_info);
    pdf_drop_obj(ctx, widget);
    pdf_drop_obj(ctx, dr);
  }
  fz_catch(ctx) {}
  return 0;
}
