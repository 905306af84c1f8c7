// Widget content streams and appearance forms: the exact texts of the writers, the form
// found or made under /AP /N, its rotation, the text matrix of an old stream and the
// splice of new marked content into it.
#include <cstring>
#include <string>

#include "fonts/fonts.h"
#include "load/load.h"
#include "widget_fixture.h"

using kxt::FormPdf;
using kxt::WidgetDoc;

namespace {

// Runs a writer into a fresh buffer and returns the text.
template <typename Fn>
std::string written(fz_context *ctx, Fn fn) {
  fz_buffer *buf = fz_new_buffer(ctx, 64);
  fn(buf);
  return kxt::takeBuffer(ctx, buf);
}

// The widget's layout (the caller frees its font info); false with a failure recorded.
bool layoutOf(WidgetDoc &d, int num, kx::text_field_layout *layout) {
  memset(layout, 0, sizeof *layout);
  bool ok = true;
  fz_var(ok);
  fz_try(d.ctx) kx::load_text_field_layout(d.ctx, d.doc, d.obj(num), layout);
  fz_catch(d.ctx) {
    ADD_FAILURE() << fz_caught_message(d.ctx);
    ok = false;
  }
  return ok;
}

// build_aligned_field_text of "AB" at [1 0 0 1 50 5] over 100 x 20 for a widget.
std::string alignedText(WidgetDoc &d, int num) {
  kx::text_field_layout layout;
  if (!layoutOf(d, num, &layout)) return "<no layout>";
  fz_buffer *buf = nullptr;
  fz_var(buf);
  fz_try(d.ctx) {
    buf = kx::build_aligned_field_text(d.ctx, d.doc, fz_translate(50, 5), fz_make_rect(0, 0, 100, 20), &layout,
                                       "AB", 2);
  }
  fz_always(d.ctx) kx::free_da_font_info(d.ctx, &layout.font_info);
  fz_catch(d.ctx) return std::string("<error: ") + fz_caught_message(d.ctx) + ">";
  return kxt::takeBuffer(d.ctx, buf);
}

// A text string written in a font's codes, as fields write their values.
std::string bytesFor(WidgetDoc &d, pdf_font_desc *font, const std::string &bytes) {
  pdf_obj *s = pdf_new_string(d.ctx, bytes.data(), bytes.size());
  uint16_t *units = nullptr;
  fz_buffer *out = nullptr;
  fz_var(units);
  fz_var(out);
  fz_try(d.ctx) {
    size_t n = 0;
    units = kx::pdf_to_ucs2(d.ctx, s, &n);
    out = fz_new_buffer(d.ctx, 16);
    kx::append_font_text(d.ctx, out, font, units, n);
  }
  fz_always(d.ctx) {
    fz_free(d.ctx, units);
    pdf_drop_obj(d.ctx, s);
  }
  fz_catch(d.ctx) return std::string("<error: ") + fz_caught_message(d.ctx) + ">";
  return kxt::takeBuffer(d.ctx, out);
}

// The widget form of a widget, as load_or_create_widget_form gives it (the caller drops it).
pdf_obj *widgetForm(WidgetDoc &d, int num, fz_rect *r) {
  pdf_obj *ref = d.ref(num), *form = nullptr;
  fz_var(form);
  fz_try(d.ctx) form = kx::load_or_create_widget_form(d.ctx, d.doc, ref, r);
  fz_always(d.ctx) pdf_drop_obj(d.ctx, ref);
  fz_catch(d.ctx) ADD_FAILURE() << fz_caught_message(d.ctx);
  return form;
}

}  // namespace

TEST(WidgetContent, ColourLinesByComponentCount) {
  WidgetDoc d(FormPdf().build());
  ASSERT_TRUE(d.doc);
  struct Case {
    const char *array;
    int stroke;
    float adjust;
    const char *want;
  } cases[] = {
      {"[1 1 1]", 0, -0.25f, ".75 .75 .75 rg\n"},   // the lower bevel of a white button
      {"[0 0 0 0.2]", 0, -0.25f, "0 0 0 .2 k\n"},    // CMYK is not adjusted
      {"[0.5]", 1, 0, ".5 G\n"},
      {"[1 0 0]", 1, 0, "1 0 0 RG\n"},
      {"[0 1 0 0]", 1, 0, "0 1 0 0 K\n"},
      {"[(x) 1 /N]", 0, 0, "0 1 0 rg\n"},            // elements that are no number count as 0
      {"[1 0]", 0, 0, ""},
      {"[]", 0, 0, ""},
      {"7", 0, 0, ""},
  };
  for (const Case &c : cases) {
    pdf_obj *arr = kxt::parseObject(d.ctx, d.doc, c.array);
    EXPECT_EQ(written(d.ctx, [&](fz_buffer *b) { kx::write_color_array(d.ctx, b, arr, c.stroke, c.adjust); }), c.want)
        << c.array;
    pdf_drop_obj(d.ctx, arr);
  }
}

TEST(WidgetContent, BackgroundAndBorderRing) {
  WidgetDoc d(FormPdf().build());
  pdf_obj *bg = kxt::parseObject(d.ctx, d.doc, "[1]"), *bc = kxt::parseObject(d.ctx, d.doc, "[0 0 1]");
  fz_rect r = fz_make_rect(0, 0, 100, 20);
  EXPECT_EQ(written(d.ctx, [&](fz_buffer *b) { kx::write_field_background_and_border(d.ctx, b, bg, bc, &r, 1); }),
            "q\n1 g\n0 0 100 20 re\nf\nQ\n"
            "q\n0 0 1 rg\n0 0 100 20 re\n1 1 98 18 re\nf*\nQ\n");
  EXPECT_EQ(written(d.ctx, [&](fz_buffer *b) { kx::write_field_background_and_border(d.ctx, b, bg, bc, nullptr, 1); }),
            "");
  // A border only, away from the origin and with a wide border.
  fz_rect off = fz_make_rect(10, 5, 50, 25);
  EXPECT_EQ(written(d.ctx, [&](fz_buffer *b) { kx::write_field_background_and_border(d.ctx, b, nullptr, bc, &off, 2.5f); }),
            "q\n0 0 1 rg\n10 5 40 20 re\n12.5 7.5 35 15 re\nf*\nQ\n");
  pdf_drop_obj(d.ctx, bg);
  pdf_drop_obj(d.ctx, bc);
}

TEST(WidgetContent, TextSectionsAndBlocks) {
  WidgetDoc d(FormPdf().build());
  kx::da_font_info info = kxt::parsedDa(d.ctx, "/Helv 12 Tf 0 g");
  // Every byte is kept: parentheses and backslashes escaped, controls and a zero byte too.
  const char raw[] = "a(b)\\c\0d\n";
  const size_t rawLen = sizeof raw - 1;
  EXPECT_EQ(written(d.ctx, [&](fz_buffer *b) { kx::write_single_line_text(d.ctx, b, &info, nullptr, raw, rawLen); }),
            "/Tx BMC\nq\nBT\n/Helv 12 Tf 0 g\n0 0 Td\n(a\\(b\\)\\\\c\\000d\\n) Tj\nET\nQ\nEMC\n");
  fz_matrix m = fz_make_matrix(2, 0, 0, 2, 5.5f, -2.25f);   // only the translation is used
  EXPECT_EQ(written(d.ctx, [&](fz_buffer *b) { kx::write_single_line_text(d.ctx, b, &info, &m, "x", 1); }),
            "/Tx BMC\nq\nBT\n/Helv 12 Tf 0 g\n5.5 -2.25 Td\n(x) Tj\nET\nQ\nEMC\n");
  // An empty text writes nothing at all, not even the marked section.
  EXPECT_EQ(written(d.ctx, [&](fz_buffer *b) { kx::write_single_line_text(d.ctx, b, &info, &m, "", 0); }), "");
  EXPECT_EQ(written(d.ctx, [&](fz_buffer *b) { kx::write_single_line_text(d.ctx, b, &info, &m, nullptr, 0); }), "");

  fz_rect clip = fz_make_rect(1, 2, 11, 22);
  fz_matrix tm = fz_translate(3, 4);
  EXPECT_EQ(written(d.ctx, [&](fz_buffer *b) { kx::write_text_block(d.ctx, b, &clip, &info, &tm, "OK", 2); }),
            "q\n1 2 10 20 re\nW\nn\nBT\n/Helv 12 Tf 0 g\n1 0 0 1 3 4 Tm\n(OK) Tj\nET\nQ\n");
  EXPECT_EQ(written(d.ctx, [&](fz_buffer *b) { kx::write_text_block(d.ctx, b, nullptr, &info, nullptr, "", 0); }),
            "q\nBT\n/Helv 12 Tf 0 g\n() Tj\nET\nQ\n");

  pdf_obj *bg = kxt::parseObject(d.ctx, d.doc, "[1 1 0]");
  fz_rect cell = fz_make_rect(0, 0, 50, 10);
  EXPECT_EQ(written(d.ctx, [&](fz_buffer *b) { kx::write_text_block_start(d.ctx, b, &cell, bg, &info, fz_translate(2, 3)); }),
            "/Tx BMC\nq\n0 0 50 10 re\nW\n1 1 0 rg\nf\nBT\n/Helv 12 Tf 0 g\n1 0 0 1 2 3 Tm\n");
  EXPECT_EQ(written(d.ctx, [&](fz_buffer *b) { kx::write_text_block_start(d.ctx, b, &cell, nullptr, &info, fz_identity); }),
            "/Tx BMC\nq\n0 0 50 10 re\nW\nn\nBT\n/Helv 12 Tf 0 g\n1 0 0 1 0 0 Tm\n");
  pdf_drop_obj(d.ctx, bg);
  kx::free_da_font_info(d.ctx, &info);
}

TEST(WidgetContent, AlignedTextMovesByTheFontsOwnWidths) {
  // Helvetica's advances (the standard metrics): A 667, B 667, so "AB" at 10 is 13.34 wide.
  FormPdf p;
  int q1 = p.widget("/FT /Tx /Rect [0 0 100 20] /DA (/Helv 10 Tf 0 g) /Q 1 /MK << /BC [0] >>");
  int q2 = p.widget("/FT /Tx /Rect [0 0 100 20] /DA (/Helv 10 Tf 0 g) /Q 2");
  int q0 = p.widget("/FT /Tx /Rect [0 0 100 20] /DA (/Helv 10 Tf 0 g)");
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  struct Case {
    int num;
    const char *want;
  } cases[] = {
      {q1, "q\n0 g\n0 0 100 20 re\n1 1 98 18 re\nf*\nQ\n/Tx BMC\nq\nBT\n/Helv 10 Tf 0 g\n43.33 5 Td\n(AB) Tj\nET\nQ\nEMC\n"},
      {q2, "/Tx BMC\nq\nBT\n/Helv 10 Tf 0 g\n36.66 5 Td\n(AB) Tj\nET\nQ\nEMC\n"},
      {q0, "/Tx BMC\nq\nBT\n/Helv 10 Tf 0 g\n50 5 Td\n(AB) Tj\nET\nQ\nEMC\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(alignedText(d, c.num), c.want) << c.num;
  kx::text_field_layout layout;
  ASSERT_TRUE(layoutOf(d, q0, &layout));
  EXPECT_TRUE(kx::pdf_font_is_simple(layout.font_info.font));
  kx::free_da_font_info(d.ctx, &layout.font_info);
}

TEST(WidgetContent, AutomaticOneLineSize) {
  // 100 x 20 with border width 1: the inner box is inset by 2.
  fz_rect inner = kx::field_inner_rect(fz_make_rect(0, 0, 100, 20), 1);
  EXPECT_EQ(inner.x0, 2);
  EXPECT_EQ(inner.y0, 2);
  EXPECT_EQ(inner.x1, 98);
  EXPECT_EQ(inner.y1, 18);
  // A box 3 units wide is not inset at all.
  fz_rect narrow = kx::field_inner_rect(fz_make_rect(0, 0, 3, 20), 1);
  EXPECT_EQ(narrow.x0, 0);
  EXPECT_EQ(narrow.x1, 3);

  struct Case {
    const char *name;
    fz_rect box;
    float border, lineHeight, unitWidth;
    int want;
  } cases[] = {
      {"fits", {0, 0, 100, 20}, 1, 1.2f, 2, 13},             // trunc(16 / 1.2)
      {"too wide", {0, 0, 100, 20}, 1, 1.2f, 20, 5},         // trunc(13 x 96 / 260 + .5)
      {"far too wide", {0, 0, 100, 20}, 1, 1.2f, 500, 4},    // never below 4
      {"tall and short text", {0, 0, 100, 200}, 1, 1, 0.1f, 196},  // a size that fits stays above 36
      {"too low for text", {0, 0, 50, 5}, 1, 1.2f, 1, 4},   // trunc(1 / 1.2) is 0: no Tf would be written
      {"border past the middle", {0, 0, 50, 20}, 10, 1.2f, 1, 4},   // a negative height
      {"huge border", {0, 0, 50, 20}, 3e38f, 1.2f, 1, 4},
  };
  for (const Case &c : cases)
    EXPECT_EQ(kx::one_line_auto_font_size(kx::field_inner_rect(c.box, c.border), c.lineHeight, c.unitWidth), c.want)
        << c.name;
}

TEST(WidgetContent, TextBytesForTheFont) {
  FormPdf p;
  int w = p.widget("/FT /Tx /Rect [0 0 100 20] /DA (/Helv 10 Tf 0 g)");
  WidgetDoc d(p.build());
  kx::text_field_layout layout;
  ASSERT_TRUE(layoutOf(d, w, &layout));
  pdf_font_desc *helv = layout.font_info.font;

  struct Case {
    const char *name;
    std::string bytes;
    std::string want;
  } cases[] = {
      // UTF-16 text in the font's own encoding (WinAnsi: e acute E9, euro 80), "?" for a
      // character it lacks.
      {"utf16be", std::string("\xFE\xFF\x00\x41\x00\xE9\x20\xAC\x4E\x2D", 10), "A\xE9\x80?"},
      {"utf16le", std::string("\xFF\xFE\x41\x00\xE9\x00", 6), "A\xE9"},
      // PDFDocEncoded strings are read as text too (the bullet is 0x80 there, and its first
      // code in WinAnsi 0x7F), a zero character included.
      {"pdfdoc", std::string("a\0b\x80", 4), std::string("a\0b\x7F", 4)},
  };
  for (const Case &c : cases) EXPECT_EQ(bytesFor(d, helv, c.bytes), c.want) << c.name;
  kx::free_da_font_info(d.ctx, &layout.font_info);
}

TEST(WidgetContent, KoreanFontTextIsCp949AndMeasuredByItsWidths) {
  FormPdf p;
  int w = p.widget("/FT /Tx /Rect [0 0 100 20] /DA (/Kor 10 Tf 0 g) /DR << /Font << >> >>");
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  kx::text_field_layout layout;
  memset(&layout, 0, sizeof layout);
  float a_width = 0;
  fz_var(a_width);
  fz_try(d.ctx) {
    pdf_obj *font = kx::write_korean_type0_font(d.ctx, d.doc, nullptr);
    pdf_obj *ref = kx::pdf_add_object(d.ctx, d.doc, font);
    pdf_dict_putp(d.ctx, d.obj(w), "DR/Font/Kor", ref);
    // The width of "A" (CID 34) as the font's /W holds it: the run starts at CID 1.
    pdf_obj *cid_font = pdf_array_get(d.ctx, pdf_dict_get(d.ctx, ref, PDF_NAME(DescendantFonts)), 0);
    a_width = pdf_to_real(d.ctx, pdf_array_get(d.ctx, pdf_array_get(d.ctx, pdf_dict_get(d.ctx, cid_font, PDF_NAME(W)), 1), 33));
    pdf_drop_obj(d.ctx, ref);
    pdf_drop_obj(d.ctx, font);
    kx::load_text_field_layout(d.ctx, d.doc, d.obj(w), &layout);
    EXPECT_FALSE(kx::pdf_font_is_simple(layout.font_info.font));
  }
  fz_catch(d.ctx) FAIL() << fz_caught_message(d.ctx);
  // U+AC00 and "A": CP949 bytes, measured by the font's widths (a Hangul syllable the
  // default width, 1000), so a Korean value fits its box as a Latin one does.
  EXPECT_EQ(bytesFor(d, layout.font_info.font, std::string("\xFE\xFF\xAC\x00\x00\x41", 6)), "\xB0\xA1" "A");
  fz_rect box = kx::field_text_box(d.ctx, &layout.font_info, fz_identity, "\xB0\xA1" "A", 3);
  EXPECT_GT(a_width, 0);
  EXPECT_FLOAT_EQ(box.x1, (1000 + a_width) / 1000 * 10);
  kx::free_da_font_info(d.ctx, &layout.font_info);
}

TEST(WidgetForm, MkRotation) {
  struct Case {
    int rotation;
    fz_matrix matrix;
    float w, h;
  } cases[] = {
      {0, {1, 0, 0, 1, 0, 0}, 100, 20},     {90, {0, 1, -1, 0, 100, 0}, 20, 100},
      {180, {-1, 0, 0, -1, 100, 20}, 100, 20}, {270, {0, -1, 1, 0, 0, 20}, 20, 100},
      {-90, {1, 0, 0, 1, 0, 0}, 100, 20},   {450, {1, 0, 0, 1, 0, 0}, 100, 20},
      {360, {1, 0, 0, 1, 0, 0}, 100, 20},   {45, {1, 0, 0, 1, 0, 0}, 100, 20},
  };
  for (const Case &c : cases) {
    fz_rect r = fz_make_rect(0, 0, 100, 20);
    fz_matrix m;
    kx::apply_mk_rotation(&r, &m, c.rotation);
    EXPECT_EQ(r.x1, c.w) << c.rotation;
    EXPECT_EQ(r.y1, c.h) << c.rotation;
    const float got[6] = {m.a, m.b, m.c, m.d, m.e, m.f}, want[6] = {c.matrix.a, c.matrix.b, c.matrix.c,
                                                                     c.matrix.d, c.matrix.e, c.matrix.f};
    for (int i = 0; i < 6; i++) EXPECT_EQ(got[i], want[i]) << c.rotation << " " << i;
    // The matrix maps the form's box onto the widget's.
    fz_rect onto = fz_transform_rect(r, m);
    EXPECT_FLOAT_EQ(onto.x1 - onto.x0, 100) << c.rotation;
    EXPECT_FLOAT_EQ(onto.y1 - onto.y0, 20) << c.rotation;
  }
}

TEST(WidgetForm, DrEntriesAreMergedWithoutOverwriting) {
  FormPdf p;
  int form = p.object("<< /Resources << /Font << /F1 5 0 R >> /XObject 5 /ProcSet [/PDF] >> >>");
  int dr = p.object("<< /Font << /F1 4 0 R /Helv 5 0 R >> /ColorSpace << /CS0 /DeviceRGB >> /XObject << /X 4 0 R >> >>");
  int sharing = p.object("<< /Resources " + std::to_string(dr) + " 0 R >>");
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  kx::merge_dr_resources(d.ctx, d.doc, d.obj(form), d.obj(dr));
  pdf_obj *res = d.get(form, "Resources");
  pdf_obj *fonts = d.get(form, "Resources/Font");
  EXPECT_EQ(d.keys(fonts), (std::vector<std::string>{"F1", "Helv"}));
  EXPECT_EQ(pdf_to_num(d.ctx, pdf_dict_gets(d.ctx, fonts, "F1")), 5);   // its own F1 stays
  EXPECT_EQ(d.name(pdf_dict_getp(d.ctx, res, "ColorSpace/CS0")), "DeviceRGB");
  EXPECT_EQ(pdf_to_int(d.ctx, pdf_dict_get(d.ctx, res, PDF_NAME(XObject))), 5);   // not a dictionary: kept
  // A direct /DR category is taken over by reference (to one copy the document keeps),
  // never as the very dictionary every form would hold.
  pdf_obj *spaces = pdf_dict_get(d.ctx, res, PDF_NAME(ColorSpace));
  EXPECT_TRUE(pdf_is_indirect(d.ctx, spaces));
  EXPECT_NE(pdf_resolve_indirect(d.ctx, spaces), d.get(dr, "ColorSpace"));
  // Resources that are /DR itself are left alone.
  kx::merge_dr_resources(d.ctx, d.doc, d.obj(sharing), d.obj(dr));
  EXPECT_EQ(d.keys(d.get(dr, "Font")), (std::vector<std::string>{"F1", "Helv"}));
}

TEST(WidgetForm, MissingFormIsMadeTurnedAndGetsTheDrFonts) {
  FormPdf p;
  int w = p.widget("/FT /Btn /Ff 65536 /Rect [10 20 110 40] /MK << /R 90 >>");
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  fz_rect r;
  pdf_obj *form = widgetForm(d, w, &r);
  ASSERT_TRUE(form);
  EXPECT_EQ(r.x1, 20);
  EXPECT_EQ(r.y1, 100);
  EXPECT_TRUE(pdf_is_indirect(d.ctx, form));
  EXPECT_TRUE(pdf_is_stream(d.ctx, form));
  EXPECT_EQ(pdf_to_num(d.ctx, d.get(w, "AP/N")), pdf_to_num(d.ctx, form));
  EXPECT_EQ(kx::pdf_xref_kind(d.ctx, d.doc, pdf_to_num(d.ctx, form)), 'a');
  EXPECT_EQ(d.name(pdf_dict_get(d.ctx, form, PDF_NAME(Subtype))), "Form");
  EXPECT_EQ(pdf_to_int(d.ctx, pdf_dict_get(d.ctx, form, PDF_NAME(FormType))), 1);
  EXPECT_EQ(d.numbers(pdf_dict_get(d.ctx, form, PDF_NAME(BBox))), (std::vector<float>{0, 0, 20, 100}));
  EXPECT_EQ(d.numbers(pdf_dict_get(d.ctx, form, PDF_NAME(Matrix))), (std::vector<float>{0, 1, -1, 0, 100, 0}));
  EXPECT_EQ(d.keys(pdf_dict_getp(d.ctx, form, "Resources/Font")), (std::vector<std::string>{"Helv"}));
  EXPECT_EQ(d.content(form), "");
  pdf_drop_obj(d.ctx, form);

  // Asked again, the same form is used as it is.
  pdf_obj *again = widgetForm(d, w, &r);
  EXPECT_EQ(pdf_to_num(d.ctx, again), pdf_to_num(d.ctx, d.get(w, "AP/N")));
  pdf_drop_obj(d.ctx, again);
}

TEST(WidgetForm, ExistingFormsAndOddApEntries) {
  FormPdf p;
  int kept = p.stream("/Type /XObject /Subtype /Form /BBox [0 0 7 7] /Matrix [1 0 0 1 0 0]", "0 0 m");
  int apStream = p.stream("/Type /XObject /Subtype /Form /BBox [0 0 7 7]", "0 0 m");
  int reuse = p.widget("/FT /Btn /Ff 65536 /Rect [0 0 50 10] /AP << /N " + std::to_string(kept) + " 0 R >>");
  int direct = p.widget("/FT /Btn /Ff 65536 /Rect [0 0 50 10] /AP << /N << /Yes 3 0 R >> >>");
  int streamAp = p.widget("/FT /Btn /Ff 65536 /Rect [0 0 50 10] /AP " + std::to_string(apStream) + " 0 R");
  int real = p.widget("/FT /Btn /Ff 65536 /Rect [0 0 50 10] /MK << /R 179.6 >>");
  int wrong = p.widget("/FT /Btn /Ff 65536 /Rect [0 0 50 10] /MK << /R (90) >>");
  int annot = p.object("<< /Type /Annot /Subtype /FreeText /Rect [0 0 50 10] /DR << /Font << /Helv 5 0 R >> >> >>");
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  auto formOf = [&](int num, bool widget, fz_rect *r) {
    pdf_obj *ref = d.ref(num), *form = nullptr;
    fz_var(form);
    fz_try(d.ctx) form = widget ? kx::load_or_create_widget_form(d.ctx, d.doc, ref, r)
                                : kx::load_or_create_annot_form(d.ctx, d.doc, ref, r);
    fz_catch(d.ctx) ADD_FAILURE() << fz_caught_message(d.ctx);
    pdf_drop_obj(d.ctx, ref);
    int n = pdf_to_num(d.ctx, form);
    pdf_drop_obj(d.ctx, form);
    return n;
  };
  fz_rect r;
  // An existing form keeps its number, box and matrix; the rectangle returned is the widget's.
  EXPECT_EQ(formOf(reuse, true, &r), kept);
  EXPECT_EQ(d.numbers(d.get(kept, "BBox")), (std::vector<float>{0, 0, 7, 7}));
  EXPECT_EQ(r.x1, 50);
  EXPECT_TRUE(d.get(kept, "Resources/Font/Helv"));

  // A direct dictionary under /N is no form: a new one replaces it, and filling it does not
  // turn the widget into a stream.
  int made = formOf(direct, true, &r);
  EXPECT_NE(made, 0);
  pdf_obj *form = d.ref(made);
  fz_buffer *buf = fz_new_buffer_from_copied_data(d.ctx, (const unsigned char *)"0 0 m", 5);
  kx::replace_form_content(d.ctx, d.doc, form, buf);
  fz_drop_buffer(d.ctx, buf);
  pdf_obj *widgetRef = d.ref(direct);
  EXPECT_FALSE(pdf_is_stream(d.ctx, widgetRef));
  pdf_drop_obj(d.ctx, widgetRef);
  EXPECT_EQ(d.content(form), "0 0 m");
  pdf_drop_obj(d.ctx, form);

  // An /AP that is a stream is replaced by a dictionary.
  EXPECT_NE(formOf(streamAp, true, &r), apStream);
  EXPECT_TRUE(kx::pdf_is_plain_dict(d.ctx, d.get(streamAp, "AP")));

  // /MK /R read as an integer: a real is rounded, a string is no rotation.
  formOf(real, true, &r);
  EXPECT_EQ(d.numbers(d.get(real, "AP/N/Matrix")), (std::vector<float>{-1, 0, 0, -1, 50, 10}));
  formOf(wrong, true, &r);
  EXPECT_EQ(d.numbers(d.get(wrong, "AP/N/Matrix")), (std::vector<float>{1, 0, 0, 1, 0, 0}));

  // The annotation form takes no /DR.
  formOf(annot, false, &r);
  EXPECT_EQ(pdf_dict_len(d.ctx, d.get(annot, "AP/N/Resources")), 0);
}

TEST(WidgetStream, TextMatrixOfAnOldStream) {
  FormPdf p;
  int two = p.stream("/Type /XObject /Subtype /Form /BBox [0 0 100 20]",
                     "/Tx BMC BT /Helv 12 Tf 1 0 0 1 10 5 Tm (a) Tj 2 0 0 2 30 7 Tm (b) Tj ET EMC");
  int five = p.stream("/Type /XObject /Subtype /Form /BBox [0 0 100 20]", "BT 0 0 1 10 5 Tm (a) Tj ET");
  int broken = p.stream("/Type /XObject /Subtype /Form /BBox [0 0 100 20]", "BT 1 0 0 /X 1 10 5 Tm ET");
  // Numbers inside an inline image's data are no operands.
  int image = p.stream("/Type /XObject /Subtype /Form /BBox [0 0 100 20]",
                       "BT 1 0 0 1 4 6 Tm ET BI /W 1 /H 1 /BPC 8 /CS /G ID 1 2 3 4 5 6 Tm EI Q");
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  auto find = [&](int num, int q, fz_matrix *m) {
    pdf_obj *ref = d.ref(num);
    int found = -1;
    fz_var(found);
    fz_try(d.ctx) found = kx::find_text_matrix(d.ctx, d.doc, ref, q, m);
    fz_catch(d.ctx) ADD_FAILURE() << fz_caught_message(d.ctx);
    pdf_drop_obj(d.ctx, ref);
    return found;
  };
  fz_matrix m;
  // The second six-operand Tm wins; e follows the alignment within the box.
  struct Case {
    int q;
    float e;
  } cases[] = {{0, 1}, {1, 50}, {2, 99}, {5, 30}};
  for (const Case &c : cases) {
    ASSERT_EQ(find(two, c.q, &m), 1);
    EXPECT_EQ(m.a, 2);
    EXPECT_EQ(m.d, 2);
    EXPECT_EQ(m.f, 7);
    EXPECT_EQ(m.e, c.e) << c.q;
  }
  EXPECT_EQ(find(five, 0, &m), 0);
  EXPECT_EQ(find(broken, 0, &m), 0);
  ASSERT_EQ(find(image, 9, &m), 1);
  EXPECT_EQ(m.e, 4);
  EXPECT_EQ(m.f, 6);
}

TEST(WidgetStream, MarkedContentIsSplicedAndTheRestKeptByteForByte) {
  // The untouched parts hold what re-printing would change: a UTF-16 hex string, a number
  // beyond 32 bits, an inline image whose bytes hold "EMC", and odd spacing.
  const std::string head = "q  1 0 0 rg\n/Tx BMC";
  const std::string tail = "\n<FEFF0041> Tj 12345678901 0 Td\nBI /W 2 /H 1 /BPC 8 /CS /G ID \x01" "EMC EI\nQ\n";
  const std::string oldText = head + " BT (old) Tj ET EMC" + tail;
  const std::string fresh = "q\n0 0 1 rg\n0 0 10 10 re\nf\nQ\n/Tx BMC\nq\nBT\n(new) Tj\nET\nQ\nEMC\n";

  FormPdf p;
  int marked = p.stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", oldText);
  int emptied = p.stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", oldText);
  int plain = p.stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 m 5 5 l S");
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  auto splice = [&](int num, const std::string &content) {
    pdf_obj *ref = d.ref(num);
    fz_buffer *buf = fz_new_buffer_from_copied_data(d.ctx, (const unsigned char *)content.data(), content.size());
    fz_try(d.ctx) kx::replace_marked_content(d.ctx, d.doc, ref, buf);
    fz_catch(d.ctx) ADD_FAILURE() << fz_caught_message(d.ctx);
    fz_drop_buffer(d.ctx, buf);
    std::string out = d.content(ref);
    pdf_drop_obj(d.ctx, ref);
    return out;
  };
  // The new content's own section replaces the old one; its background stays out.
  EXPECT_EQ(splice(marked, fresh), head + "\nq\nBT\n(new) Tj\nET\nQ\nEMC\n" + tail);
  // An empty value (no marked section in the new content) leaves the section empty.
  EXPECT_EQ(splice(emptied, "q\n1 g\n0 0 10 10 re\nf\nQ\n"), head + "\nEMC" + tail);
  // Without marked content the new content is appended whole.
  EXPECT_EQ(splice(plain, fresh), "0 0 m 5 5 l S\n" + fresh);
  EXPECT_EQ(pdf_dict_get(d.ctx, d.obj(plain), PDF_NAME(Filter)), nullptr);
}

TEST(WidgetStream, CompressedStreamIsWrittenBackPlain) {
  FormPdf p;
  int packed = p.stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Filter /ASCIIHexDecode",
                        "2F547820424D4320454D43>");   // "/Tx BMC EMC"
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  pdf_obj *ref = d.ref(packed);
  fz_buffer *buf = fz_new_buffer_from_copied_data(d.ctx, (const unsigned char *)"/Tx BMC (v) Tj EMC", 18);
  fz_try(d.ctx) kx::replace_marked_content(d.ctx, d.doc, ref, buf);
  fz_catch(d.ctx) ADD_FAILURE() << fz_caught_message(d.ctx);
  fz_drop_buffer(d.ctx, buf);
  EXPECT_EQ(d.content(ref), "/Tx BMC (v) Tj EMC");
  EXPECT_EQ(pdf_dict_get(d.ctx, d.obj(packed), PDF_NAME(Filter)), nullptr);
  pdf_drop_obj(d.ctx, ref);
}

TEST(WidgetForm, FormFontResource) {
  // A document without a form gets one with an empty /Fields and no form-level DA.
  FormPdf bare;
  bare.noForm = true;
  WidgetDoc d(bare.build());
  ASSERT_TRUE(d.doc);
  pdf_obj *root = pdf_dict_get(d.ctx, pdf_trailer(d.ctx, d.doc), PDF_NAME(Root));
  pdf_dict_del(d.ctx, root, PDF_NAME(AcroForm));
  fz_try(d.ctx) kx::ensure_form_font(d.ctx, d.doc, "ZaDb", "ZapfDingbats", nullptr);
  fz_catch(d.ctx) FAIL() << fz_caught_message(d.ctx);
  pdf_obj *form = pdf_dict_get(d.ctx, root, PDF_NAME(AcroForm));
  EXPECT_EQ(pdf_array_len(d.ctx, pdf_dict_get(d.ctx, form, PDF_NAME(Fields))), 0);
  EXPECT_TRUE(pdf_is_array(d.ctx, pdf_dict_get(d.ctx, form, PDF_NAME(Fields))));
  EXPECT_EQ(pdf_dict_get(d.ctx, form, PDF_NAME(DA)), nullptr);
  pdf_obj *font = pdf_dict_getp(d.ctx, form, "DR/Font/ZaDb");
  EXPECT_TRUE(pdf_is_indirect(d.ctx, font));
  EXPECT_EQ(d.keys(font), (std::vector<std::string>{"BaseFont", "Name", "Subtype", "Type"}));
  EXPECT_EQ(d.name(pdf_dict_get(d.ctx, font, PDF_NAME(BaseFont))), "ZapfDingbats");
  EXPECT_EQ(kx::pdf_xref_kind(d.ctx, d.doc, pdf_to_num(d.ctx, font)), 'a');

  // Asked again, nothing changes; a DR that is no dictionary is made one.
  int len = pdf_xref_len(d.ctx, d.doc);
  kx::ensure_form_font(d.ctx, d.doc, "ZaDb", "ZapfDingbats", nullptr);
  EXPECT_EQ(pdf_xref_len(d.ctx, d.doc), len);
  pdf_dict_put_int(d.ctx, form, PDF_NAME(DR), 3);
  kx::ensure_form_font(d.ctx, d.doc, "Helv", "Helvetica", "WinAnsiEncoding");
  EXPECT_EQ(d.keys(pdf_dict_getp(d.ctx, form, "DR/Font")), (std::vector<std::string>{"Helv"}));
  EXPECT_EQ(d.name(pdf_dict_getp(d.ctx, form, "DR/Font/Helv/Encoding")), "WinAnsiEncoding");
}
