// The document layer's free-text annotations: the Korean font resource and /DA that
// SetAnnotInfo writes, measuring the text and fitting the rectangle at its top-left corner,
// SetContents and SetFontSize refits, failure messages, and saving.
//
// Widths and vertical metrics are checked against figures read from the font files with
// FreeType here, not through the layer or the font writer.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Korvex_Annot_FreeText.h"
#include "Korvex_Document.h"
#include "Korvex_Page.h"
#include "fonts/fonts.h"
#include "kx_text.h"
#include "layer_file.h"
#include "pdf_fixture.h"
#include "test_util.h"

using kxt::PdfBuilder;

namespace {

const char *const kLiberationPath = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const char *const kDroidPath = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
const float kTolerance = 0.01f;

// ---------------------------------------------------------------------------------------
// Independent font figures

// Font units in thousandths of an em, truncated: (units / upem + 0.0005) x 1000.
int unitsTo1000(long units, int upem) { return (int)(((double)units / upem + 0.0005) * 1000); }
// A value in ems (single precision) in thousandths of an em, truncated.
int emTo1000(float v) { return (int)((v + 0.0005) * 1000); }

// What the font file itself says, read with FreeType: the advances of the character codes
// 32..127, the advance of U+AC00 (the default width), the bounding box top and bottom.
struct FaceFigures {
  bool ok = false;
  std::string family;   // the family name without blanks
  int upem = 0;
  int adv[128] = {0};   // thousandths of an em, for codes 32..127
  int hangul = 0;       // advance of the glyph of U+AC00 (glyph 0 when the face has none)
  int ascent = 0;       // from the bounding box top
  int descent = 0;      // from the bounding box bottom

  explicit FaceFigures(const char *path) {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib)) return;
    FT_Face face = nullptr;
    if (FT_New_Face(lib, path, 0, &face) == 0) {
      upem = face->units_per_EM;
      for (const char *p = face->family_name; p && *p; p++)
        if (*p != ' ') family += *p;
      auto advanceOf = [&](unsigned long code) {
        FT_UInt gid = face->charmap ? FT_Get_Char_Index(face, code) : 0;
        FT_Fixed a = 0;
        FT_Get_Advance(face, gid, FT_LOAD_NO_SCALE, &a);
        return unitsTo1000(a, upem);
      };
      for (int c = 32; c < 128; c++) adv[c] = advanceOf((unsigned long)c);
      hangul = advanceOf(0xAC00);
      ascent = emTo1000((float)face->bbox.yMax / upem);
      descent = emTo1000((float)face->bbox.yMin / upem);
      ok = upem > 0;
      FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
  }

  // The width a text unit measures with the writer's font: codes 32..126 map to the CIDs
  // of the /W run, everything else takes the default width.
  int unitWidth(char16_t u) const { return u >= 0x20 && u <= 0x7E ? adv[u] : hangul; }
  int width(const std::u16string &line) const {
    int w = 0;
    for (char16_t u : line) w += unitWidth(u);
    return w;
  }
  float lineHeight() const { return (float)((ascent - descent) / 1000.0); }
};

const FaceFigures &liberation() {
  static const FaceFigures f(kLiberationPath);
  return f;
}
const FaceFigures &droid() {
  static const FaceFigures f(kDroidPath);
  return f;
}

// ---------------------------------------------------------------------------------------
// Documents

// A one-page document: catalog 1, page tree 2, page 3 (/MediaBox [0 0 612 792], with the
// given extra entries), then whatever objects the test adds (from 4 on).
struct FreeTextPdf {
  PdfBuilder b;
  std::string pageExtra;
  std::string catalogExtra;
  FreeTextPdf() {
    b.add("");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("");
  }
  int object(const std::string &body) { return b.add(body); }
  // A free-text annotation with the given entries and a small appearance (a record without
  // one is left out of the page's list), listed in the page's /Annots.
  int freeText(const std::string &entries) {
    int form = b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 m 10 10 l S");
    int num = b.add("<< /Type /Annot /Subtype /FreeText " + entries + " /AP << /N " + std::to_string(form) +
                    " 0 R >> >>");
    annots += std::to_string(num) + " 0 R ";
    return num;
  }
  std::string annots;
  // A Type0 font (KSCms-UHC-H over a CIDFontType2 of Adobe-Korea1, not embedded) with the
  // given CIDFont width entries and descriptor ascent and descent; the Type0 object number.
  int koreanFont(const std::string &widthEntries, int ascent, int descent) {
    int base = (int)b.objects.size() + 1;
    b.add("<< /Type /Font /Subtype /Type0 /BaseFont /TestKorean /Encoding /KSCms-UHC-H /DescendantFonts [" +
          std::to_string(base + 1) + " 0 R] >>");
    b.add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /TestKorean /CIDSystemInfo << /Registry (Adobe) "
          "/Ordering (Korea1) /Supplement 1 >> /FontDescriptor " +
          std::to_string(base + 2) + " 0 R " + widthEntries + " >>");
    b.add("<< /Type /FontDescriptor /FontName /TestKorean /Flags 32 /FontBBox [0 -200 1000 800] /ItalicAngle 0 "
          "/Ascent " + std::to_string(ascent) + " /Descent " + std::to_string(descent) +
          " /CapHeight 700 /StemV 80 >>");
    return base;
  }
  std::string build() {
    b.objects[0] = "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>";
    b.objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + pageExtra +
                   (annots.empty() ? std::string() : " /Annots [" + annots + "]") + " >>";
    return b.build();
  }
};

// A document opened through the layer with page 0 loaded.
struct FtDoc : kxt::LayerFile {
  Korvex_Page *page = nullptr;

  explicit FtDoc(const std::string &bytes) : LayerFile(bytes) {
    if (listPages()) page = doc.GetPage(0, true);
  }
  FtDoc() : FtDoc(FreeTextPdf().build()) {}
  bool ok() const { return page && page->isLoaded; }
  pdf_obj *pageDict() const { return pdf_resolve_indirect(doc.ctx, page->pageObj); }
  pdf_obj *fontDict() const { return pdf_dict_getp(doc.ctx, pageDict(), "Resources/Font"); }

  Korvex_Annot_FreeText *create() {
    return dynamic_cast<Korvex_Annot_FreeText *>(page->CreateAnnot(KORVEX_ANNOT_FREETEXT));
  }
  std::string da(const Korvex_Annotation *a) const;
  // Objects of the document that are Type0 font dictionaries.
  int type0Count() const {
    int n = 0;
    for (int i = 1; i < pdf_xref_len(doc.ctx, doc.doc); i++) {
      pdf_obj *o = pdf_load_object(doc.ctx, doc.doc, i);
      if (pdf_name_eq(doc.ctx, pdf_dict_get(doc.ctx, o, PDF_NAME(Subtype)), PDF_NAME(Type0))) n++;
      pdf_drop_obj(doc.ctx, o);
    }
    return n;
  }
};

using kxt::bytesOf;
using kxt::nameOf;

std::string FtDoc::da(const Korvex_Annotation *a) const { return bytesOf(doc.ctx, get(a, "DA")); }

// The PDF text-string bytes of a UTF-16 text: FE FF, then each unit high byte first.
std::string pdfText(const std::u16string &t) {
  std::string s = "\xFE\xFF";
  for (char16_t u : t) {
    s += (char)(u >> 8);
    s += (char)(u & 0xFF);
  }
  return s;
}

// The rectangle stored under /Rect, as written.
fz_rect rectOf(fz_context *ctx, pdf_obj *dict) {
  pdf_obj *r = pdf_dict_get(ctx, dict, PDF_NAME(Rect));
  if (pdf_array_len(ctx, r) != 4) return fz_make_rect(-1, -1, -1, -1);
  return fz_make_rect(pdf_to_real(ctx, pdf_array_get(ctx, r, 0)), pdf_to_real(ctx, pdf_array_get(ctx, r, 1)),
                      pdf_to_real(ctx, pdf_array_get(ctx, r, 2)), pdf_to_real(ctx, pdf_array_get(ctx, r, 3)));
}

// The rectangle expected for a text whose widest line is `width` thousandths wide, with
// `lines` lines, at `size`, top-left corner (x, y), for a font of the given line height.
fz_rect fitted(float x, float y, int width, int lines, float size, float lineHeight) {
  return fz_make_rect(x, y - lines * lineHeight * size, x + width / 1000.0f * size, y);
}

void expectRectNear(fz_rect got, fz_rect want, const std::string &what) {
  EXPECT_FLOAT_EQ(got.x0, want.x0) << what;
  EXPECT_FLOAT_EQ(got.y1, want.y1) << what;
  EXPECT_NEAR(got.x1, want.x1, kTolerance) << what;
  EXPECT_NEAR(got.y0, want.y0, kTolerance) << what;
}

// The annotation's rectangle both as the layer reads it and as the dictionary holds it.
void expectAnnotRect(FtDoc &d, Korvex_Annotation *a, fz_rect want, const std::string &what) {
  expectRectNear(a->GetRect(), want, what + " (GetRect)");
  expectRectNear(rectOf(d.ctx(), d.dict(a)), want, what + " (/Rect)");
}

std::u16string liberationPath() { return kxp::utf8_to_utf16(kLiberationPath); }

// SetAnnotInfo with the usual caller's arguments and the Liberation Sans file.
int setInfo(Korvex_Annot_FreeText *a, float x, float y, const char16_t *text, float size,
            const char16_t *font = nullptr, int rgb = 0x00FF00) {
  return a->SetAnnotInfo(x, y, text, size, rgb, 100, u"test", u"test", font);
}

using kxt::stderrOf;

class KorvexFreeTextTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(liberation().ok) << kLiberationPath;
    ASSERT_EQ(liberation().family, "LiberationSans");
  }
};
using KorvexFreeTextInfo = KorvexFreeTextTest;      // SetAnnotInfo
using KorvexFreeTextMeasure = KorvexFreeTextTest;   // measuring and fitting the rectangle
using KorvexFreeTextFontSize = KorvexFreeTextTest;  // SetFontSize and where the /DA comes from
using KorvexFreeTextFailure = KorvexFreeTextTest;   // failures, messages and Load
using KorvexFreeTextSave = KorvexFreeTextTest;

// ---------------------------------------------------------------------------------------
// SetAnnotInfo

TEST_F(KorvexFreeTextInfo, WritesFontResourceDaContentsAndFittedRect) {
  FtDoc d;
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  Korvex_Annot_FreeText *a = d.create();
  ASSERT_NE(a, nullptr);
  std::u16string font = liberationPath();
  ASSERT_EQ(setInfo(a, 100, 700, u"APPROVED", 15, font.c_str()), KORVEX_OK);

  // The page's own /Resources/Font holds an indirect reference to the Type0 font.
  pdf_obj *fonts = d.fontDict();
  ASSERT_TRUE(pdf_is_dict(ctx, fonts));
  EXPECT_EQ(pdf_dict_len(ctx, fonts), 1);
  pdf_obj *ref = pdf_dict_gets(ctx, fonts, "LiberationSans");
  ASSERT_TRUE(pdf_is_indirect(ctx, ref));
  pdf_obj *type0 = pdf_resolve_indirect(ctx, ref);
  EXPECT_EQ(nameOf(ctx, pdf_dict_gets(ctx, type0, "Type")), "Font");
  EXPECT_EQ(nameOf(ctx, pdf_dict_gets(ctx, type0, "Subtype")), "Type0");
  EXPECT_EQ(nameOf(ctx, pdf_dict_gets(ctx, type0, "Encoding")), "KSCms-UHC-H");
  EXPECT_EQ(nameOf(ctx, pdf_dict_gets(ctx, type0, "BaseFont")), "LiberationSans");

  // The writer's descendant carries the file's figures.
  const FaceFigures &lib = liberation();
  pdf_obj *cidfont = pdf_array_get(ctx, pdf_dict_gets(ctx, type0, "DescendantFonts"), 0);
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_gets(ctx, cidfont, "DW")), lib.hangul);
  pdf_obj *run = pdf_array_get(ctx, pdf_dict_gets(ctx, cidfont, "W"), 1);
  ASSERT_EQ(pdf_array_len(ctx, run), 96);
  for (char c : std::string("APROVED "))
    EXPECT_EQ(pdf_to_int(ctx, pdf_array_get(ctx, run, c - 32)), lib.adv[(int)c]) << c;
  pdf_obj *descriptor = pdf_dict_gets(ctx, cidfont, "FontDescriptor");
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_gets(ctx, descriptor, "Ascent")), lib.ascent);
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_gets(ctx, descriptor, "Descent")), lib.descent);

  // The engine measures with the descriptor's ascent and descent.
  pdf_font_desc *loaded = ::pdf_load_font(ctx, d.doc.doc, nullptr, ref);
  EXPECT_FLOAT_EQ(loaded->ascent, (float)lib.ascent);
  EXPECT_FLOAT_EQ(loaded->descent, (float)lib.descent);
  pdf_drop_font(ctx, loaded);

  EXPECT_EQ(d.da(a), "/LiberationSans 15.000000 Tf 0.000000 1.000000 0.000000 rg");
  EXPECT_EQ(bytesOf(ctx, d.get(a, "Contents")), pdfText(u"APPROVED"));
  EXPECT_EQ(bytesOf(ctx, d.get(a, "T")), pdfText(u"test"));
  EXPECT_EQ(bytesOf(ctx, d.get(a, "Subj")), pdfText(u"test"));
  EXPECT_FLOAT_EQ(pdf_to_real(ctx, d.get(a, "CA")), 1.0f);
  EXPECT_TRUE(pdf_is_int(ctx, d.get(a, "F")));
  EXPECT_EQ(pdf_to_int(ctx, d.get(a, "F")), 4);

  // A = 667, P = 667, R = 722, O = 778, V = 667, E = 667, D = 722 for Liberation Sans;
  // the figures come from the file.
  int w = lib.width(u"APPROVED");
  expectAnnotRect(d, a, fitted(100, 700, w, 1, 15, lib.lineHeight()), "APPROVED at 15");
  // Nothing warned but the system-font list (which has no fonts under the test runner).
  for (const std::string &warning : d.messages.warnings)
    EXPECT_TRUE(warning == "couldn't find any usable system fonts" || warning.rfind("... repeated ", 0) == 0 ||
                warning.rfind("loading non-embedded font '", 0) == 0)
        << warning;
}

TEST_F(KorvexFreeTextInfo, WithoutFontFileUsesTheBuiltInDefault) {
  const FaceFigures &fb = droid();
  ASSERT_TRUE(fb.ok) << kDroidPath;
  ASSERT_EQ(fb.family, "DroidSansFallback");
  ASSERT_EQ(fb.hangul, 1000);

  struct Case {
    const char16_t *text;
    float size;
    int width;   // thousandths, from the file's figures
  };
  const Case cases[] = {
      {u"\uAC00\uB098", 15, 2 * fb.hangul},                  // two syllables: two default widths
      {u"\uAC00 \uB098", 20, 2 * fb.hangul + fb.adv[32]},    // the space has its own width
      {u"AB", 10, fb.adv['A'] + fb.adv['B']},                 // Latin letters: glyph 0's advance
      {u"\u00E9\u4E00", 12, 2 * fb.hangul},                   // not in the /W run: default width
  };
  for (const Case &c : cases) {
    FtDoc d;
    ASSERT_TRUE(d.ok());
    fz_context *ctx = d.ctx();
    Korvex_Annot_FreeText *a = d.create();
    ASSERT_NE(a, nullptr);
    std::string what = kxp::utf16_to_utf8(c.text);
    ASSERT_EQ(setInfo(a, 50, 600, c.text, c.size), KORVEX_OK) << what;
    pdf_obj *ref = pdf_dict_gets(ctx, d.fontDict(), "KORVEXDefault");
    ASSERT_TRUE(pdf_is_indirect(ctx, ref)) << what;
    pdf_obj *type0 = pdf_resolve_indirect(ctx, ref);
    EXPECT_EQ(nameOf(ctx, pdf_dict_gets(ctx, type0, "Subtype")), "Type0");
    EXPECT_EQ(nameOf(ctx, pdf_dict_gets(ctx, type0, "Encoding")), "KSCms-UHC-H");
    EXPECT_EQ(nameOf(ctx, pdf_dict_gets(ctx, type0, "BaseFont")), "DroidSansFallback");
    pdf_obj *cidfont = pdf_array_get(ctx, pdf_dict_gets(ctx, type0, "DescendantFonts"), 0);
    EXPECT_EQ(pdf_to_int(ctx, pdf_dict_gets(ctx, cidfont, "DW")), 1000);
    pdf_obj *descriptor = pdf_dict_gets(ctx, cidfont, "FontDescriptor");
    EXPECT_EQ(pdf_to_int(ctx, pdf_dict_gets(ctx, descriptor, "Ascent")), fb.ascent);
    EXPECT_EQ(pdf_to_int(ctx, pdf_dict_gets(ctx, descriptor, "Descent")), fb.descent);
    char expectDa[128];
    snprintf(expectDa, sizeof expectDa, "/KORVEXDefault %.06f Tf 0.000000 1.000000 0.000000 rg", c.size);
    EXPECT_EQ(d.da(a), expectDa);
    EXPECT_EQ(bytesOf(ctx, d.get(a, "Contents")), pdfText(c.text)) << what;
    expectAnnotRect(d, a, fitted(50, 600, c.width, 1, c.size, fb.lineHeight()), what);
  }
}

TEST_F(KorvexFreeTextInfo, ColourAndOpacityArgumentsTable) {
  struct Case {
    int rgb;
    int opacity;
    const char *colour;  // the three components as /DA writes them
    float ca;
  };
  const Case cases[] = {
      {0x00FF00, 100, "0.000000 1.000000 0.000000", 1.0f},
      {0x000000, 50, "0.000000 0.000000 0.000000", 0.5f},
      {0xFFFFFF, 0, "1.000000 1.000000 1.000000", 0.0f},
      {0xFF8000, 25, "1.000000 0.501961 0.000000", 0.25f},
      {0x123456, 75, "0.070588 0.203922 0.337255", 0.75f},
      {(int)0xAB0000FF, 100, "0.000000 0.000000 1.000000", 1.0f},  // the top byte is no colour
  };
  FtDoc d;
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  std::u16string font = liberationPath();
  for (const Case &c : cases) {
    Korvex_Annot_FreeText *a = d.create();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->SetAnnotInfo(10, 100, u"x", 12, c.rgb, c.opacity, u"t", u"s", font.c_str()), KORVEX_OK);
    EXPECT_EQ(d.da(a), std::string("/LiberationSans 12.000000 Tf ") + c.colour + " rg") << std::hex << c.rgb;
    EXPECT_FLOAT_EQ(pdf_to_real(ctx, d.get(a, "CA")), c.ca) << c.opacity;
  }
}

TEST_F(KorvexFreeTextInfo, TwiceWithTheSameFontAddsTheResourceOnce) {
  FtDoc d;
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  std::u16string font = liberationPath();
  Korvex_Annot_FreeText *a = d.create();
  Korvex_Annot_FreeText *b = d.create();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  int before = d.type0Count();
  ASSERT_EQ(setInfo(a, 100, 700, u"ONE", 15, font.c_str()), KORVEX_OK);
  EXPECT_EQ(d.type0Count(), before + 1);
  int xrefAfterFirst = pdf_xref_len(ctx, d.doc.doc);
  pdf_obj *first = pdf_dict_gets(ctx, d.fontDict(), "LiberationSans");
  int firstNum = pdf_to_num(ctx, first);

  ASSERT_EQ(setInfo(a, 100, 700, u"TWO", 12, font.c_str()), KORVEX_OK);
  ASSERT_EQ(setInfo(b, 300, 500, u"THREE", 20, font.c_str()), KORVEX_OK);
  EXPECT_EQ(pdf_dict_len(ctx, d.fontDict()), 1);
  EXPECT_EQ(pdf_to_num(ctx, pdf_dict_gets(ctx, d.fontDict(), "LiberationSans")), firstNum);
  EXPECT_EQ(d.type0Count(), before + 1);
  EXPECT_EQ(pdf_xref_len(ctx, d.doc.doc), xrefAfterFirst) << "new objects were made for a font already there";

  // The default font is a second, separate resource.
  ASSERT_EQ(setInfo(b, 300, 500, u"\uAC00", 20), KORVEX_OK);
  EXPECT_EQ(pdf_dict_len(ctx, d.fontDict()), 2);
  EXPECT_EQ(d.type0Count(), before + 2);
  ASSERT_EQ(setInfo(a, 300, 500, u"\uAC00", 20), KORVEX_OK);
  EXPECT_EQ(pdf_dict_len(ctx, d.fontDict()), 2);
  EXPECT_EQ(d.type0Count(), before + 2);
}

TEST_F(KorvexFreeTextInfo, FontResourceGoesIntoThePagesOwnResources) {
  // A page with resources of its own keeps them and gains the /Font entry beside them; a
  // /Font dictionary already there keeps its entries.
  FreeTextPdf p;
  int form = p.object("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 0 >>\nstream\n\nendstream");
  int helv = p.object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  p.pageExtra = "/Resources << /XObject << /Fm0 " + std::to_string(form) + " 0 R >> /Font << /Helv " +
                std::to_string(helv) + " 0 R >> >>";
  FtDoc d(p.build());
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  Korvex_Annot_FreeText *a = d.create();
  ASSERT_NE(a, nullptr);
  std::u16string font = liberationPath();
  ASSERT_EQ(setInfo(a, 100, 700, u"A", 15, font.c_str()), KORVEX_OK);
  pdf_obj *fonts = d.fontDict();
  EXPECT_EQ(pdf_dict_len(ctx, fonts), 2);
  EXPECT_EQ(pdf_to_num(ctx, pdf_dict_gets(ctx, fonts, "Helv")), helv);
  EXPECT_TRUE(pdf_is_indirect(ctx, pdf_dict_gets(ctx, fonts, "LiberationSans")));
  EXPECT_EQ(pdf_to_num(ctx, pdf_dict_getp(ctx, d.pageDict(), "Resources/XObject/Fm0")), form);
}

TEST_F(KorvexFreeTextInfo, FractionalSizeIsWrittenInFullButMeasuredWhole) {
  FtDoc d;
  ASSERT_TRUE(d.ok());
  Korvex_Annot_FreeText *a = d.create();
  ASSERT_NE(a, nullptr);
  std::u16string font = liberationPath();
  const FaceFigures &lib = liberation();
  ASSERT_EQ(setInfo(a, 100, 700, u"AB", 12.5f, font.c_str()), KORVEX_OK);
  EXPECT_EQ(d.da(a), "/LiberationSans 12.500000 Tf 0.000000 1.000000 0.000000 rg");
  // SetAnnotInfo itself measures at 12.5.
  expectAnnotRect(d, a, fitted(100, 700, lib.width(u"AB"), 1, 12.5f, lib.lineHeight()), "SetAnnotInfo at 12.5");
  // SetContents parses the /DA: the size is truncated to 12.
  a->SetContents(u"ABC");
  expectAnnotRect(d, a, fitted(100, 700, lib.width(u"ABC"), 1, 12, lib.lineHeight()), "SetContents after 12.5");
  EXPECT_EQ(d.da(a), "/LiberationSans 12.500000 Tf 0.000000 1.000000 0.000000 rg");
}

TEST_F(KorvexFreeTextFailure, MissingOrBrokenFontFileFailsWithBothMessages) {
  kxt::TempDir files;
  std::string notAFont = files.file("not-a-font.ttf");
  kxt::writeFile(notAFont, "this is not a font file\n");
  struct Case {
    std::string path;
    const char *engineText;
  };
  const Case cases[] = {
      {files.file("missing.ttf"), "freetype: cannot load font: cannot open resource"},
      {notAFont, "freetype: cannot load font: unknown file format"},
  };
  for (const Case &c : cases) {
    FtDoc d;
    ASSERT_TRUE(d.ok());
    fz_context *ctx = d.ctx();
    Korvex_Annot_FreeText *a = d.create();
    ASSERT_NE(a, nullptr);
    a->SetRect(fz_make_rect(1, 2, 3, 4));
    std::u16string path = kxp::utf8_to_utf16(c.path);
    int result = -1;
    std::string err = stderrOf([&] { result = setInfo(a, 100, 700, u"APPROVED", 15, path.c_str()); });
    EXPECT_EQ(result, KORVEX_ERR_FAILED) << c.path;
    EXPECT_EQ(err, std::string("Korvex_Annot_FreeText::AddFont(), ") + c.engineText + "\n\n" +
                       "Korvex_Annot_FreeText::SetAnnotInfo, " + c.engineText + "\n.\n")
        << c.path;
    // The failure came in the first step: nothing after it was written.
    EXPECT_EQ(d.get(a, "DA"), nullptr);
    EXPECT_EQ(d.get(a, "Contents"), nullptr);
    EXPECT_EQ(d.get(a, "T"), nullptr);
    EXPECT_EQ(d.get(a, "CA"), nullptr);
    kxt::expectRect(a->GetRect(), 1, 2, 3, 4, c.path);
    EXPECT_EQ(pdf_dict_len(ctx, d.fontDict()), 0);
    EXPECT_EQ(d.type0Count(), 0);
    // The page stays usable: the default font still works on the same object.
    ASSERT_EQ(setInfo(a, 100, 700, u"\uAC00", 10), KORVEX_OK);
    EXPECT_EQ(pdf_dict_len(ctx, d.fontDict()), 1);
  }
}

// ---------------------------------------------------------------------------------------
// Measuring through SetContents

TEST_F(KorvexFreeTextMeasure, SetContentsRefitsAtTheSameTopLeftCorner) {
  const FaceFigures &lib = liberation();
  struct Case {
    const char16_t *text;
    std::u16string widest;  // the widest line
    int lines;
  };
  const Case cases[] = {
      {u"A", u"A", 1},
      {u"APPROVED AND SIGNED", u"APPROVED AND SIGNED", 1},
      {u"A\r\nB", u"A", 2},   // CR LF is one break
      {u"A\rB", u"A", 2},     // a lone CR
      {u"A\nB", u"A", 2},     // a lone LF
      {u"A\r\n", u"A", 2},    // a letter, then CR LF: the second line is empty
      {u"I\r\nWWW\nMM", u"WWW", 3},
      {u"WWW\r\rI", u"WWW", 3},      // CR CR: two breaks
      {u"W\n\rI", u"W", 3},          // LF CR: two breaks, not one
      {u"\r\n", u"", 2},             // only line breaks: zero width
      {u"\n\n\n", u"", 4},
      {u"\r", u"", 2},
      {u"\uAC00A\uB098", u"\uAC00A\uB098", 1},  // syllables take the default width
  };
  FtDoc d;
  ASSERT_TRUE(d.ok());
  Korvex_Annot_FreeText *a = d.create();
  ASSERT_NE(a, nullptr);
  std::u16string font = liberationPath();
  ASSERT_EQ(setInfo(a, 100, 700, u"APPROVED", 15, font.c_str()), KORVEX_OK);
  for (const Case &c : cases) {
    std::string what = kxp::utf16_to_utf8(c.text);
    a->SetContents(c.text);
    EXPECT_EQ(bytesOf(d.ctx(), d.get(a, "Contents")), pdfText(c.text)) << what;
    expectAnnotRect(d, a, fitted(100, 700, lib.width(c.widest), c.lines, 15, lib.lineHeight()), what);
  }
  // Wider text, wider box; the corner stays where it was moved to.
  a->SetRect(fz_make_rect(40, 300, 45, 320));
  a->SetContents(u"AB");
  fz_rect shortRect = a->GetRect();
  a->SetContents(u"ABABAB");
  fz_rect longRect = a->GetRect();
  expectRectNear(shortRect, fitted(40, 320, lib.width(u"AB"), 1, 15, lib.lineHeight()), "moved, short");
  expectRectNear(longRect, fitted(40, 320, lib.width(u"ABABAB"), 1, 15, lib.lineHeight()), "moved, long");
  EXPECT_GT(longRect.x1, shortRect.x1);
  EXPECT_FLOAT_EQ(longRect.y0, shortRect.y0);
}

TEST_F(KorvexFreeTextMeasure, EmptyTextGivesASquareOfTheFontSize) {
  std::u16string font = liberationPath();
  struct Case {
    const char *what;
    std::function<void(Korvex_Annot_FreeText *)> act;
    float size;
  };
  const Case cases[] = {
      {"SetAnnotInfo with an empty text",
       [&](Korvex_Annot_FreeText *a) { ASSERT_EQ(setInfo(a, 100, 700, u"", 15, font.c_str()), KORVEX_OK); }, 15},
      {"SetContents with an empty text",
       [&](Korvex_Annot_FreeText *a) {
         ASSERT_EQ(setInfo(a, 100, 700, u"APPROVED", 15, font.c_str()), KORVEX_OK);
         a->SetContents(u"");
       },
       15},
      {"SetContents with no text",
       [&](Korvex_Annot_FreeText *a) {
         ASSERT_EQ(setInfo(a, 100, 700, u"APPROVED", 15, font.c_str()), KORVEX_OK);
         a->SetContents(nullptr);
       },
       15},
      {"SetFontSize after an empty text",
       [&](Korvex_Annot_FreeText *a) {
         ASSERT_EQ(setInfo(a, 100, 700, u"", 15, font.c_str()), KORVEX_OK);
         a->SetFontSize(9);
       },
       9},
      {"the default font",
       [&](Korvex_Annot_FreeText *a) { ASSERT_EQ(setInfo(a, 100, 700, u"", 22, nullptr), KORVEX_OK); }, 22},
  };
  for (const Case &c : cases) {
    FtDoc d;
    ASSERT_TRUE(d.ok());
    Korvex_Annot_FreeText *a = d.create();
    ASSERT_NE(a, nullptr);
    c.act(a);
    expectAnnotRect(d, a, fz_make_rect(100, 700 - c.size, 100 + c.size, 700), c.what);
  }
}

// The default width of the measuring font: when the descriptor's is 0 or less it becomes
// 1000; then, when the code 0xB0A1 maps to a CID above 0, that CID's width.
TEST_F(KorvexFreeTextMeasure, DefaultWidthFollowsTheFirstHangulSyllable) {
  struct Case {
    const char *widths;  // CIDFont width entries
    int ascent, descent;
    const char16_t *text;
    int width;           // thousandths
  };
  // KSCms-UHC-H maps 0xB0A1 to CID 1086 and 'A' (0x41) to CID 34.
  const Case cases[] = {
      {"/DW 500 /W [1086 [900]]", 800, -200, u"\uAC00\uB098", 1800},  // CID 1086's width wins
      {"/DW 500", 800, -200, u"\uAC00\uB098", 1000},                  // no width of its own: DW
      {"/DW 0", 800, -200, u"\uAC00", 1000},                          // DW 0 becomes 1000
      {"/DW -40", 800, -200, u"\uAC00", 1000},                        // as does a negative DW
      // CID 1086 has width 0, which then every CID without a width of its own takes.
      {"/DW 0 /W [1086 [0]]", 800, -200, u"\uAC00A", 0},
      {"/DW 500 /W [34 [250] 1086 [700]]", 800, -200, u"A\uAC00A", 1200},
      {"/DW 500 /W [1 [111 222]]", 900, -100, u" !\u00E9", 111 + 222 + 500},
  };
  for (const Case &c : cases) {
    FreeTextPdf p;
    int font = p.koreanFont(c.widths, c.ascent, c.descent);
    p.pageExtra = "/Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >>";
    p.freeText("/Rect [100 600 110 700] /DA (/F1 10 Tf 0 0 1 rg)");
    FtDoc d(p.build());
    ASSERT_TRUE(d.ok()) << c.widths;
    auto *a = dynamic_cast<Korvex_Annot_FreeText *>(d.page->GetAnnot(0));
    ASSERT_NE(a, nullptr) << c.widths;
    std::string err = stderrOf([&] { a->SetContents(c.text); });
    EXPECT_EQ(err, "") << c.widths;
    float height = (float)((c.ascent - c.descent) / 1000.0);
    expectAnnotRect(d, a, fitted(100, 700, c.width, 1, 10, height), c.widths);
  }
}

TEST_F(KorvexFreeTextMeasure, TopEdgeStaysAtTheCornerWhateverTheAscent) {
  struct Case {
    int ascent, descent;
    const char16_t *text;
    int lines;
  };
  const Case cases[] = {
      {800, -200, u"A", 1}, {800, -200, u"A\nA", 2}, {0, -300, u"A", 1},     {0, -300, u"A\r\nA\rA", 3},
      {1000, 0, u"A", 1},   {-100, -400, u"A", 1},   {1200, 300, u"A\nA", 2},
  };
  for (const Case &c : cases) {
    FreeTextPdf p;
    int font = p.koreanFont("/DW 1000 /W [34 [600]]", c.ascent, c.descent);
    p.pageExtra = "/Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >>";
    p.freeText("/Rect [20 30 40 50] /DA (/F1 20 Tf 0 g)");
    FtDoc d(p.build());
    ASSERT_TRUE(d.ok());
    auto *a = dynamic_cast<Korvex_Annot_FreeText *>(d.page->GetAnnot(0));
    ASSERT_NE(a, nullptr);
    // The engine's own reading of the descriptor decides the line height: it replaces an
    // ascent or descent of 0 with the substitute font's figure, so no case here reaches a
    // zero ascent in the measuring.
    pdf_font_desc *loaded =
        ::pdf_load_font(d.ctx(), d.doc.doc, nullptr, pdf_dict_getp(d.ctx(), d.pageDict(), "Resources/Font/F1"));
    float ascent = loaded->ascent, descent = loaded->descent;
    pdf_drop_font(d.ctx(), loaded);
    a->SetContents(c.text);
    std::string what = std::to_string(c.ascent) + "/" + std::to_string(c.descent) + " " + kxp::utf16_to_utf8(c.text);
    float height = (float)((ascent - descent) / 1000.0);
    expectAnnotRect(d, a, fitted(20, 50, 600, c.lines, 20, height), what);
  }
}

// ---------------------------------------------------------------------------------------
// SetFontSize

TEST_F(KorvexFreeTextFontSize, SetFontSizeRewritesDaAndRescalesTheBox) {
  const FaceFigures &lib = liberation();
  FtDoc d;
  ASSERT_TRUE(d.ok());
  Korvex_Annot_FreeText *a = d.create();
  ASSERT_NE(a, nullptr);
  std::u16string font = liberationPath();
  ASSERT_EQ(setInfo(a, 100, 700, u"APPROVED\r\nOK", 15, font.c_str()), KORVEX_OK);
  int w = lib.width(u"APPROVED");
  fz_rect at15 = a->GetRect();
  expectRectNear(at15, fitted(100, 700, w, 2, 15, lib.lineHeight()), "at 15");

  const int sizes[] = {10, 30, 1, 15};
  for (int size : sizes) {
    a->SetFontSize(size);
    EXPECT_EQ(d.da(a), "/LiberationSans " + std::to_string(size) + " Tf 0.000000 1.000000 0.000000 rg");
    expectAnnotRect(d, a, fitted(100, 700, w, 2, (float)size, lib.lineHeight()), "size " + std::to_string(size));
    // The width is proportional to the size.
    EXPECT_NEAR((a->GetRect().x1 - 100) / size, (at15.x1 - 100) / 15, 0.001) << size;
  }
  // The size the /DA now holds is the one SetContents measures at.
  a->SetFontSize(10);
  a->SetContents(u"OK");
  expectAnnotRect(d, a, fitted(100, 700, lib.width(u"OK"), 1, 10, lib.lineHeight()), "SetContents after 10");
}

TEST_F(KorvexFreeTextFontSize, SetFontSizeKeepsTheColourForm) {
  const FaceFigures &lib = liberation();
  struct Case {
    const char *da;
    int size;
    const char *want;
  };
  const Case cases[] = {
      {"/LiberationSans 12 Tf 0.5 g", 20, "/LiberationSans 20 Tf 0.500000 g"},
      {"0 g /LiberationSans 12 Tf", 8, "/LiberationSans 8 Tf 0.000000 g"},
      {"/LiberationSans 12.75 Tf .25 .5 1 rg", 14, "/LiberationSans 14 Tf 0.250000 0.500000 1.000000 rg"},
      {"1 0 0 rg /LiberationSans 9 Tf", 11, "/LiberationSans 11 Tf 1.000000 0.000000 0.000000 rg"},
  };
  std::u16string font = liberationPath();
  for (const Case &c : cases) {
    FtDoc d;
    ASSERT_TRUE(d.ok());
    fz_context *ctx = d.ctx();
    Korvex_Annot_FreeText *a = d.create();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(setInfo(a, 100, 700, u"AW", 15, font.c_str()), KORVEX_OK);
    pdf_dict_put_string(ctx, d.dict(a), PDF_NAME(DA), c.da, strlen(c.da));
    std::string err = stderrOf([&] { a->SetFontSize(c.size); });
    EXPECT_EQ(err, "") << c.da;
    EXPECT_EQ(d.da(a), c.want) << c.da;
    expectAnnotRect(d, a, fitted(100, 700, lib.width(u"AW"), 1, (float)c.size, lib.lineHeight()), c.da);
  }
}

// Where the /DA is looked for: the annotation, its /Parent chain, then the form.
TEST_F(KorvexFreeTextFontSize, DaIsFoundOnTheAnnotationItsParentsOrTheForm) {
  struct Case {
    const char *what;
    const char *own;      // the annotation's /DA, or null
    const char *parent;   // the parent's /DA, or null (no parent at all when both are null)
    const char *grand;    // the grandparent's /DA, or null
    const char *form;     // /AcroForm /DA, or null
    int size;             // the size measured at
    const char *colour;   // how SetFontSize writes the colour
  };
  const Case cases[] = {
      {"own", "/F1 10 Tf 0 g", nullptr, nullptr, "/F1 30 Tf 0 g", 10, "0.000000 g"},
      {"parent", nullptr, "/F1 14 Tf 1 0 0 rg", nullptr, "/F1 30 Tf 0 g", 14, "1.000000 0.000000 0.000000 rg"},
      {"own before parent", "/F1 11 Tf .5 g", "/F1 14 Tf 0 g", nullptr, nullptr, 11, "0.500000 g"},
      {"grandparent", nullptr, nullptr, "/F1 16 Tf 0 0 1 rg", "/F1 30 Tf 0 g", 16, "0.000000 0.000000 1.000000 rg"},
      {"form", nullptr, nullptr, nullptr, "/F1 18 Tf .75 g", 18, "0.750000 g"},
  };
  for (const Case &c : cases) {
    FreeTextPdf p;
    int font = p.koreanFont("/DW 1000 /W [34 [600]]", 800, -200);
    p.pageExtra = "/Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >>";
    if (c.form) p.catalogExtra = std::string("/AcroForm << /Fields [] /DA (") + c.form + ") >>";
    std::string entries = "/Rect [100 600 110 700]";
    if (c.own) entries += std::string(" /DA (") + c.own + ")";
    if (c.parent || c.grand) {
      int grand = p.object(std::string("<< ") + (c.grand ? std::string("/DA (") + c.grand + ")" : "") + " >>");
      int parent = p.object("<< /Parent " + std::to_string(grand) + " 0 R " +
                            (c.parent ? std::string("/DA (") + c.parent + ")" : "") + " >>");
      entries += " /Parent " + std::to_string(parent) + " 0 R";
    }
    p.freeText(entries);
    FtDoc d(p.build());
    ASSERT_TRUE(d.ok()) << c.what;
    auto *a = dynamic_cast<Korvex_Annot_FreeText *>(d.page->GetAnnot(0));
    ASSERT_NE(a, nullptr) << c.what;
    std::string err = stderrOf([&] { a->SetContents(u"AA"); });
    EXPECT_EQ(err, "") << c.what;
    expectAnnotRect(d, a, fitted(100, 700, 1200, 1, (float)c.size, 1.0f), c.what);
    err = stderrOf([&] { a->SetFontSize(5); });
    EXPECT_EQ(err, "") << c.what;
    EXPECT_EQ(d.da(a), std::string("/F1 5 Tf ") + c.colour) << c.what;
    expectAnnotRect(d, a, fitted(100, 700, 1200, 1, 5, 1.0f), std::string(c.what) + " at 5");
  }
}

TEST_F(KorvexFreeTextFontSize, DaInheritedFromTheFormIsMeasuredAndSetFontSizeWritesItsOwn) {
  const FaceFigures &lib = liberation();
  FreeTextPdf p;
  p.catalogExtra = "/AcroForm << /Fields [] /DA (/LiberationSans 20 Tf 0.25 g) >>";
  FtDoc d(p.build());
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  Korvex_Annot_FreeText *a = d.create();
  ASSERT_NE(a, nullptr);
  std::u16string font = liberationPath();
  ASSERT_EQ(setInfo(a, 100, 700, u"A", 15, font.c_str()), KORVEX_OK);
  pdf_dict_del(ctx, d.dict(a), PDF_NAME(DA));
  a->SetContents(u"AB");
  expectAnnotRect(d, a, fitted(100, 700, lib.width(u"AB"), 1, 20, lib.lineHeight()), "form /DA at 20");
  EXPECT_EQ(d.get(a, "DA"), nullptr);
  a->SetFontSize(7);
  EXPECT_EQ(d.da(a), "/LiberationSans 7 Tf 0.250000 g");
  EXPECT_EQ(bytesOf(ctx, pdf_dict_getp(ctx, pdf_trailer(ctx, d.doc.doc), "Root/AcroForm/DA")),
            "/LiberationSans 20 Tf 0.25 g");
  expectAnnotRect(d, a, fitted(100, 700, lib.width(u"AB"), 1, 7, lib.lineHeight()), "own /DA at 7");
}

// ---------------------------------------------------------------------------------------
// Failures of SetContents and SetFontSize

TEST_F(KorvexFreeTextFailure, SetContentsWithoutDaPrintsAndLeavesTheAnnotation) {
  FtDoc d;
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  Korvex_Annot_FreeText *a = d.create();
  ASSERT_NE(a, nullptr);
  a->SetRect(fz_make_rect(10, 20, 30, 40));
  a->Korvex_Annot_Markup::SetContents(u"old");  // the markup's own: no /DA needed
  std::string err = stderrOf([&] { a->SetContents(u"new text"); });
  EXPECT_EQ(err, "Korvex_Annot_FreeText::SetContents, DA is NULL.\n.\n");
  kxt::expectRect(a->GetRect(), 10, 20, 30, 40, "rect after the failure");
  EXPECT_EQ(bytesOf(ctx, d.get(a, "Contents")), pdfText(u"old"));

  err = stderrOf([&] { a->SetFontSize(12); });
  EXPECT_EQ(err, "Korvex_Annot_FreeText::SetFontSize(), DA is NULL.\n\n");
  EXPECT_EQ(d.get(a, "DA"), nullptr);
  kxt::expectRect(a->GetRect(), 10, 20, 30, 40, "rect after SetFontSize");

  // A /DA that is not a string counts as none.
  pdf_dict_put_int(ctx, d.dict(a), PDF_NAME(DA), 5);
  err = stderrOf([&] { a->SetContents(u"new text"); });
  EXPECT_EQ(err, "Korvex_Annot_FreeText::SetContents, DA is NULL.\n.\n");
}

TEST_F(KorvexFreeTextFailure, FontMissingFromThePageIsReported) {
  FtDoc d;
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  Korvex_Annot_FreeText *a = d.create();
  ASSERT_NE(a, nullptr);
  a->SetRect(fz_make_rect(10, 20, 30, 40));
  const char *da = "/Nope 12 Tf 0 g";
  pdf_dict_put_string(ctx, d.dict(a), PDF_NAME(DA), da, strlen(da));

  // No /Resources at all on the page.
  std::string err = stderrOf([&] { a->SetContents(u"text"); });
  EXPECT_EQ(err, "Korvex_Annot_FreeText::SetContents, cannot get font(Nope).\n.\n");
  // The contents were stored before measuring; the rectangle stays.
  EXPECT_EQ(bytesOf(ctx, d.get(a, "Contents")), pdfText(u"text"));
  kxt::expectRect(a->GetRect(), 10, 20, 30, 40, "SetContents");

  // With a /Font dictionary that lacks the name.
  std::u16string font = liberationPath();
  Korvex_Annot_FreeText *other = d.create();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(setInfo(other, 100, 700, u"A", 15, font.c_str()), KORVEX_OK);
  err = stderrOf([&] { a->SetFontSize(10); });
  EXPECT_EQ(err, "Korvex_Annot_FreeText::SetFontSize(), cannot get font(Nope).\n\n");
  EXPECT_EQ(d.da(a), "/Nope 10 Tf 0.000000 g");  // written before measuring
  kxt::expectRect(a->GetRect(), 10, 20, 30, 40, "SetFontSize");
}

TEST_F(KorvexFreeTextFailure, WithoutARecordNothingIsWritten) {
  FtDoc d;
  ASSERT_TRUE(d.ok());
  Korvex_Annot_FreeText loose(d.doc.doc, d.page->page, 0);
  std::string err = stderrOf([&] { loose.SetFontSize(10); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(loose.GetAnnotRecord(), nullptr);
  fz_rect r = loose.GetRect();
  EXPECT_TRUE(r.x0 == 0 && r.y0 == 0 && r.x1 == 0 && r.y1 == 0);
}

TEST_F(KorvexFreeTextFailure, FailureWhileMeasuringKeepsWhatWasWritten) {
  // A page whose /Font already holds the name with a broken Type0 font: the entry is kept
  // as it is, and loading it for measuring fails after /DA and /Contents were written.
  FreeTextPdf p;
  int broken = p.object("<< /Type /Font /Subtype /Type0 /BaseFont /LiberationSans >>");
  p.pageExtra = "/Resources << /Font << /LiberationSans " + std::to_string(broken) + " 0 R >> >>";
  FtDoc d(p.build());
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  Korvex_Annot_FreeText *a = d.create();
  ASSERT_NE(a, nullptr);
  a->SetRect(fz_make_rect(1, 2, 3, 4));
  std::u16string font = liberationPath();
  int result = -1;
  std::string err = stderrOf([&] { result = setInfo(a, 100, 700, u"AB", 15, font.c_str()); });
  EXPECT_EQ(result, KORVEX_ERR_FAILED);
  EXPECT_EQ(err, "Korvex_Annot_FreeText::SetAnnotInfo, cid font is missing descendant fonts\n.\n");
  EXPECT_EQ(pdf_dict_len(ctx, d.fontDict()), 1);
  EXPECT_EQ(pdf_to_num(ctx, pdf_dict_gets(ctx, d.fontDict(), "LiberationSans")), broken);
  EXPECT_EQ(d.type0Count(), 1);
  EXPECT_EQ(d.da(a), "/LiberationSans 15.000000 Tf 0.000000 1.000000 0.000000 rg");
  EXPECT_EQ(bytesOf(ctx, d.get(a, "Contents")), pdfText(u"AB"));
  kxt::expectRect(a->GetRect(), 1, 2, 3, 4, "rect after the failure");
  EXPECT_EQ(d.get(a, "T"), nullptr);
  EXPECT_EQ(d.get(a, "Subj"), nullptr);
  EXPECT_EQ(d.get(a, "CA"), nullptr);
  // The same failure through SetContents: its own message, the rectangle stays.
  err = stderrOf([&] { a->SetContents(u"ABC"); });
  EXPECT_EQ(err, "Korvex_Annot_FreeText::SetContents, cid font is missing descendant fonts\n.\n");
  kxt::expectRect(a->GetRect(), 1, 2, 3, 4, "rect after SetContents");
}

// ---------------------------------------------------------------------------------------
// Load

TEST_F(KorvexFreeTextFailure, LoadOfANullRecord) {
  FtDoc d;
  ASSERT_TRUE(d.ok());
  Korvex_Annot_FreeText loose(d.doc.doc, d.page->page, 0);
  int result = -1;
  std::string err = stderrOf([&] { result = loose.Load(nullptr); });
  EXPECT_EQ(result, KORVEX_ERR_NULL);
  EXPECT_EQ(err, "Korvex_Annot_FreeText::Load, annot is null.\n");
  EXPECT_EQ(loose.GetAnnotRecord(), nullptr);
  EXPECT_EQ(loose.GetType(), KORVEX_ANNOT_FREETEXT);
}

// ---------------------------------------------------------------------------------------
// Saving

TEST_F(KorvexFreeTextSave, SavedFileReadsBack) {
  const FaceFigures &lib = liberation();
  FtDoc d;
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  Korvex_Annot_FreeText *a = d.create();
  Korvex_Annot_FreeText *b = d.create();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::u16string font = liberationPath();
  ASSERT_EQ(setInfo(a, 100, 700, u"APPROVED", 15, font.c_str()), KORVEX_OK);
  a->SetFontSize(10);
  ASSERT_EQ(setInfo(b, 200, 400, u"\uAC00\uB098", 12), KORVEX_OK);
  int aNum = pdf_to_num(ctx, a->GetAnnotRecord()->obj);
  int bNum = pdf_to_num(ctx, b->GetAnnotRecord()->obj);
  fz_rect aRect = a->GetRect(), bRect = b->GetRect();
  std::string bDa = d.da(b);

  std::string out = d.dir.file("out.pdf");
  ASSERT_EQ(d.doc.SaveDocument(kxp::utf8_to_utf16(out).c_str()), KORVEX_OK);

  Korvex_Document back;
  ASSERT_EQ(back.InitializeContext(nullptr, nullptr, 0), KORVEX_OK);
  kxt::EngineMessages backMessages(back.ctx);
  ASSERT_EQ(back.OpenDocument(kxp::utf8_to_utf16(out).c_str(), ""), KORVEX_OK);
  ASSERT_EQ(back.InitPages(), KORVEX_OK);
  fz_context *bctx = back.ctx;
  pdf_obj *page = pdf_resolve_indirect(bctx, back.PageObject(0));
  pdf_obj *fonts = pdf_dict_getp(bctx, page, "Resources/Font");
  EXPECT_EQ(pdf_dict_len(bctx, fonts), 2);
  struct FontCase {
    const char *name;
    const char *baseFont;
    int dw;
  };
  const FontCase fontCases[] = {{"LiberationSans", "LiberationSans", lib.hangul},
                                {"KORVEXDefault", "DroidSansFallback", 1000}};
  for (const FontCase &fc : fontCases) {
    pdf_obj *ref = pdf_dict_gets(bctx, fonts, fc.name);
    ASSERT_TRUE(pdf_is_indirect(bctx, ref)) << fc.name;
    pdf_obj *type0 = pdf_resolve_indirect(bctx, ref);
    EXPECT_EQ(nameOf(bctx, pdf_dict_gets(bctx, type0, "Subtype")), "Type0");
    EXPECT_EQ(nameOf(bctx, pdf_dict_gets(bctx, type0, "Encoding")), "KSCms-UHC-H");
    EXPECT_EQ(nameOf(bctx, pdf_dict_gets(bctx, type0, "BaseFont")), fc.baseFont);
    pdf_obj *cidfont = pdf_array_get(bctx, pdf_dict_gets(bctx, type0, "DescendantFonts"), 0);
    EXPECT_EQ(nameOf(bctx, pdf_dict_gets(bctx, cidfont, "Subtype")), "CIDFontType2");
    EXPECT_EQ(pdf_to_int(bctx, pdf_dict_gets(bctx, cidfont, "DW")), fc.dw);
    EXPECT_EQ(pdf_array_len(bctx, pdf_array_get(bctx, pdf_dict_gets(bctx, cidfont, "W"), 1)), 96);
    EXPECT_TRUE(pdf_is_dict(bctx, pdf_dict_gets(bctx, cidfont, "FontDescriptor")));
  }

  pdf_obj *ba = pdf_load_object(bctx, back.doc, aNum);
  pdf_obj *bb = pdf_load_object(bctx, back.doc, bNum);
  EXPECT_EQ(nameOf(bctx, pdf_dict_gets(bctx, ba, "Subtype")), "FreeText");
  EXPECT_EQ(bytesOf(bctx, pdf_dict_gets(bctx, ba, "DA")), "/LiberationSans 10 Tf 0.000000 1.000000 0.000000 rg");
  EXPECT_EQ(bytesOf(bctx, pdf_dict_gets(bctx, ba, "Contents")), pdfText(u"APPROVED"));
  expectRectNear(rectOf(bctx, ba), aRect, "saved rectangle of the first");
  EXPECT_EQ(bytesOf(bctx, pdf_dict_gets(bctx, bb, "DA")), bDa);
  EXPECT_EQ(bytesOf(bctx, pdf_dict_gets(bctx, bb, "Contents")), pdfText(u"\uAC00\uB098"));
  expectRectNear(rectOf(bctx, bb), bRect, "saved rectangle of the second");
  pdf_drop_obj(bctx, ba);
  pdf_drop_obj(bctx, bb);

  // The reopened page's free-text objects measure with the saved font resource. (A record
  // without an appearance is left out of the page's list, so the test gives it one.)
  fz_buffer *empty = fz_new_buffer(bctx, 1);
  pdf_obj *form = pdf_new_xobject(bctx, back.doc, fz_make_rect(0, 0, 10, 10), fz_identity, nullptr, empty);
  fz_drop_buffer(bctx, empty);
  pdf_obj *reopened = pdf_load_object(bctx, back.doc, aNum);
  pdf_dict_put_drop(bctx, pdf_dict_put_dict(bctx, reopened, PDF_NAME(AP), 1), PDF_NAME(N), form);
  pdf_drop_obj(bctx, reopened);
  Korvex_Page *bpage = back.GetPage(0, true);
  ASSERT_NE(bpage, nullptr);
  Korvex_Annot_FreeText *again = nullptr;
  for (int i = 0; i < bpage->GetAnnotCount(); i++) {
    Korvex_Annotation *x = bpage->GetAnnot(i);
    if (x && x->GetAnnotRecord() && pdf_to_num(bctx, x->GetAnnotRecord()->obj) == aNum)
      again = dynamic_cast<Korvex_Annot_FreeText *>(x);
  }
  ASSERT_NE(again, nullptr);
  std::string err = stderrOf([&] { again->SetContents(u"OK"); });
  EXPECT_EQ(err, "");
  expectRectNear(again->GetRect(), fitted(100, 700, lib.width(u"OK"), 1, 10, lib.lineHeight()), "reopened");

  if (kxt::haveTool("qpdf")) {
    kxt::RunResult r = kxt::run({"qpdf", "--check", out});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

namespace {

// The operand of Tf in a /DA as the engine's lexer reads it (the lexer every reading of a
// /DA goes through); NaN when there is none.
float daFontSize(fz_context *ctx, const std::string &da) {
  float size = NAN, last = NAN;
  fz_stream *stm = fz_open_memory(ctx, (const unsigned char *)da.data(), da.size());
  pdf_lexbuf lb;
  pdf_lexbuf_init(ctx, &lb, PDF_LEXBUF_SMALL);
  fz_var(size);
  fz_var(last);
  fz_try(ctx) {
    for (pdf_token t = pdf_lex(ctx, stm, &lb); t != PDF_TOK_EOF; t = pdf_lex(ctx, stm, &lb)) {
      if (t == PDF_TOK_REAL) last = lb.f;
      if (t == PDF_TOK_INT) last = (float)lb.i;
      if (t == PDF_TOK_KEYWORD && !strcmp(lb.scratch, "Tf")) size = last;
    }
  }
  fz_always(ctx) {
    pdf_lexbuf_fin(ctx, &lb);
    fz_drop_stream(ctx, stm);
  }
  fz_catch(ctx) size = NAN;
  return size;
}

}  // namespace

TEST_F(KorvexFreeTextSave, DaNumbersFollowTheNumberRule) {
  // The engine's lexer wraps the integer part of a number at 2^31: a size of 3e9 written in
  // full would read back as -1294967296. The /DA holds every number by the number rule
  // (NaN and -0 as 0, magnitudes below 2^31), so the saved file's size reads back as what
  // the layer measured with, a sane positive value or 0; ordinary sizes keep their text.
  struct Case {
    const char *what;
    float size;
    float readBack;   // the size the engine reads from the saved /DA
  } cases[] = {
      {"3e9", 3e9f, kx::STORABLE_LIMIT},
      {"2^31", 2147483648.0f, kx::STORABLE_LIMIT},
      {"-3e9", -3e9f, -kx::STORABLE_LIMIT},
      {"NaN", NAN, 0},
      {"-0", -0.0f, 0},
      {"12.5", 12.5f, 12.5f},
  };
  std::u16string font = liberationPath();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FtDoc d;
    ASSERT_TRUE(d.ok());
    Korvex_Annot_FreeText *a = d.create();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(setInfo(a, 100, 700, u"AB", c.size, font.c_str()), KORVEX_OK);
    int num = pdf_to_num(d.ctx(), a->GetAnnotRecord()->obj);
    std::string out = d.dir.file("out.pdf");
    ASSERT_EQ(d.doc.SaveDocument(kxp::utf8_to_utf16(out).c_str()), KORVEX_OK);

    kxt::Engine back;
    pdf_document *doc = pdf_open_document(back.ctx, out.c_str());
    pdf_obj *annot = pdf_load_object(back.ctx, doc, num);
    std::string da = bytesOf(back.ctx, pdf_dict_gets(back.ctx, annot, "DA"));
    float size = daFontSize(back.ctx, da);
    EXPECT_EQ(size, c.readBack) << da;
    EXPECT_FALSE(std::signbit(size) && size == 0) << da;
    EXPECT_EQ(da.find("-0."), std::string::npos) << da;
    EXPECT_EQ(da.find("nan"), std::string::npos) << da;
    // The saved rectangle holds numbers the engine reads back as written.
    fz_rect r = rectOf(back.ctx, annot);
    EXPECT_TRUE(std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1)) << da;
    pdf_drop_obj(back.ctx, annot);
    pdf_drop_document(back.ctx, doc);
  }
}

TEST_F(KorvexFreeTextFontSize, SetFontSizeWritesAColourOfMinusZeroAsZero) {
  std::u16string font = liberationPath();
  struct Case {
    const char *da;
    const char *want;
  } cases[] = {
      {"/LiberationSans 12 Tf -0.0 g", "/LiberationSans 20 Tf 0.000000 g"},
      {"/LiberationSans 12 Tf -0.0 0.5 -0.0 rg", "/LiberationSans 20 Tf 0.000000 0.500000 0.000000 rg"},
  };
  for (const Case &c : cases) {
    FtDoc d;
    ASSERT_TRUE(d.ok());
    Korvex_Annot_FreeText *a = d.create();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(setInfo(a, 100, 700, u"AW", 15, font.c_str()), KORVEX_OK);
    pdf_dict_put_string(d.ctx(), d.dict(a), PDF_NAME(DA), c.da, strlen(c.da));
    a->SetFontSize(20);
    EXPECT_EQ(d.da(a), c.want) << c.da;
  }
}

// ---------------------------------------------------------------------------------------
// The font resource across the pages of one document: the font file is read once and
// reused for every page, each page still gets its own resource (new objects of the same
// content as a fresh build of the font), and nothing outlives the document.

// A document of n pages without resources, opened with its pages listed.
struct Pages : kxt::LayerFile {
  explicit Pages(int n) : LayerFile(kxt::simplePages(n)) { listPages(); }
  // SetAnnotInfo on a new free-text annotation of page i with the given font file.
  int stamp(int i, const std::string &fontFile) {
    Korvex_Page *page = doc.GetPage(i, true);
    if (!page) return -1;
    auto *a = dynamic_cast<Korvex_Annot_FreeText *>(page->CreateAnnot(KORVEX_ANNOT_FREETEXT));
    if (!a) return -1;
    std::u16string font = kxp::utf8_to_utf16(fontFile);
    return a->SetAnnotInfo(0, 0, u"APPROVED", 15, 0x00FF00, 100, u"test", u"test",
                           fontFile.empty() ? nullptr : font.c_str());
  }
  pdf_obj *fontEntry(int i, const char *name) {
    pdf_obj *page = pdf_resolve_indirect(doc.ctx, doc.PageObject(i));
    return pdf_dict_gets(doc.ctx, pdf_dict_getp(doc.ctx, page, "Resources/Font"), name);
  }
};

// The font resource with its descendant and descriptor, printed with their references
// resolved, so two resources compare by content.
std::string content(fz_context *ctx, pdf_obj *type0) {
  pdf_obj *cid = pdf_array_get(ctx, pdf_dict_get(ctx, type0, PDF_NAME(DescendantFonts)), 0);
  pdf_obj *descriptor = pdf_dict_get(ctx, cid, PDF_NAME(FontDescriptor));
  std::string text;
  for (pdf_obj *o : {type0, cid, descriptor}) text += kxt::printObject(ctx, pdf_resolve_indirect(ctx, o)) + "\n";
  // The references differ from page to page; the rest must not.
  for (size_t at; (at = text.find(" 0 R")) != std::string::npos;) {
    size_t start = text.find_last_not_of("0123456789", at - 1) + 1;
    text.replace(start, at + 4 - start, "@");
  }
  return text;
}

TEST(KorvexFreeTextFontReuse, EveryPageGetsItsOwnResourceFromOneReading) {
  kxt::TempDir fonts;
  std::string font = fonts.file("stamp.ttf");
  std::filesystem::copy_file(kLiberationPath, font);

  Pages d(3);
  ASSERT_EQ(d.doc.pageCount, 3);
  fz_context *ctx = d.doc.ctx;
  ASSERT_EQ(d.stamp(0, font), KORVEX_OK);
  // The file is gone after the first page: the later pages use what was read.
  std::filesystem::remove(font);
  ASSERT_EQ(d.stamp(1, font), KORVEX_OK);
  ASSERT_EQ(d.stamp(2, font), KORVEX_OK);
  ASSERT_EQ(d.stamp(2, ""), KORVEX_OK);   // the built-in face beside it

  // What a fresh build from the file gives, as the writer builds it without reuse.
  std::string expected;
  {
    kxt::HeldObj fresh(ctx, kx::write_korean_type0_font(ctx, d.doc.doc, kLiberationPath));
    ASSERT_NE(fresh.get(), nullptr);
    expected = content(ctx, fresh);
  }
  ASSERT_NE(expected.find("/Encoding/KSCms-UHC-H"), std::string::npos) << expected;
  ASSERT_NE(expected.find("/FontName/LiberationSans"), std::string::npos) << expected;

  std::vector<int> nums;
  for (int i = 0; i < 3; i++) {
    pdf_obj *ref = d.fontEntry(i, "LiberationSans");
    ASSERT_TRUE(pdf_is_indirect(ctx, ref)) << "page " << i;
    nums.push_back(pdf_to_num(ctx, ref));
    EXPECT_EQ(content(ctx, pdf_resolve_indirect(ctx, ref)), expected) << "page " << i;
  }
  EXPECT_NE(nums[0], nums[1]);
  EXPECT_NE(nums[1], nums[2]);
  EXPECT_TRUE(pdf_is_indirect(ctx, d.fontEntry(2, "KORVEXDefault")));
  // The tests give the system-font list no folder: only its own report may appear.
  for (const std::string &w : d.messages.warnings) EXPECT_EQ(w, "couldn't find any usable system fonts");

  // Another document reads the file again: without it, the font cannot be made.
  Pages other(1);
  int result = -1;
  std::string err = stderrOf([&] { result = other.stamp(0, font); });
  EXPECT_EQ(result, KORVEX_ERR_FAILED);
  EXPECT_NE(err.find("freetype: cannot load font: cannot open resource"), std::string::npos) << err;
}

TEST(KorvexFreeTextFontReuse, AFailedReadingIsNotKept) {
  kxt::TempDir fonts;
  std::string font = fonts.file("later.ttf");
  Pages d(2);
  int result = -1;
  stderrOf([&] { result = d.stamp(0, font); });
  EXPECT_EQ(result, KORVEX_ERR_FAILED);
  // The file appears: the next page reads it.
  std::filesystem::copy_file(kLiberationPath, font);
  EXPECT_EQ(d.stamp(1, font), KORVEX_OK);
  EXPECT_TRUE(pdf_is_indirect(d.doc.ctx, d.fontEntry(1, "LiberationSans")));
}

}  // namespace
