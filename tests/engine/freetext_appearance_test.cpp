// Free-text and callout appearances, built by the appearance hook while a page loads: the
// exact callout stream (box, text block, line with its arrow head), its fill in /C's own
// colour space, widths, line endings and callout lines, the opacity resource made anew on
// every rebuild, the plain free text drawn through the content writer, text in the DA
// font's own codes, and broken input.
//
// The page's fonts: /Tst, Liberation Sans embedded with every width 500, ascent 800 and
// descent -200 (line height 1); /Kor, a Korean Type0 font (not embedded).
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "appearance/text_appearance.h"
#include "appearance_fixture.h"

using kxt::AnnotDoc;
using kxt::expectRect;

namespace {

const char *const kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// The page's /Resources and the font objects 5 to 10 behind it (the annotation is 4).
const std::string kPageFonts = "/Resources << /Font << /Tst 5 0 R /Kor 8 0 R >> >>";

std::vector<std::string> fontObjects() {
  std::string widths;
  for (int c = 32; c <= 126; c++) widths += "500 ";
  std::string ttf = kxt::readFile(kLiberation);
  return {
      "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /Encoding /WinAnsiEncoding /FirstChar 32 "
      "/LastChar 126 /Widths [" + widths + "] /FontDescriptor 6 0 R >>",
      "<< /Type /FontDescriptor /FontName /LiberationSans /Flags 32 /FontBBox [0 -200 1000 800] /ItalicAngle 0 "
      "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 7 0 R >>",
      kxt::streamObject("/Length1 " + std::to_string(ttf.size()), ttf),
      "<< /Type /Font /Subtype /Type0 /BaseFont /KorFont /Encoding /KSCms-UHC-H /DescendantFonts [9 0 R] >>",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /KorFont /CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(Korea1) /Supplement 1 >> /FontDescriptor 10 0 R /DW 1000 >>",
      "<< /Type /FontDescriptor /FontName /KorFont /Flags 32 /FontBBox [0 -200 1000 800] /ItalicAngle 0 "
      "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>",
  };
}

// A page with one free text of the given entries and the fonts.
std::string freeTextFile(const std::string &entries, const std::string &box = "[0 0 300 400]",
                         const std::string &pageExtra = "") {
  return kxt::annotFile({"<< /Type /Annot /Subtype /FreeText " + entries + " >>"}, kPageFonts + " " + pageExtra,
                        fontObjects(), box);
}

const std::string kCallout =
    "/IT /FreeTextCallout /Rect [100 100 300 200] /RD [10 20 30 40] /CL [50 50 80 150 100 150] /DA (/Tst 12 Tf 0 g) ";

// The wing points of the open arrow at (50, 50) of the line from the knee (80, 150), width
// 2, relative to the form's origin (100, 100).
void wings(fz_point *a, fz_point *b) {
  double theta = std::atan2(50.0 - 150, 50.0 - 80) + M_PI;
  *a = fz_make_point((float)(50 + 12 * std::cos(theta - 0.5)) - 100, (float)(50 + 12 * std::sin(theta - 0.5)) - 100);
  *b = fz_make_point((float)(50 + 12 * std::cos(theta + 0.5)) - 100, (float)(50 + 12 * std::sin(theta + 0.5)) - 100);
}

bool finiteText(const std::string &s) { return s.find("nan") == std::string::npos && s.find("inf") == std::string::npos; }

}  // namespace

TEST(CalloutAppearance, ExactStream) {
  AnnotDoc d(freeTextFile(kCallout + "/LE [/OpenArrow /None] /BS << /W 2 >> /C [0 0 1] /CA 0.5 /Contents (Hi\\nYo)"));
  ASSERT_TRUE(d.doc);
  ASSERT_EQ(d.loadOnce(), 1);
  std::string got = d.appearance(4);
  // The arrow's two wing lines, checked by value.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(got, m, std::regex("\n(-?[0-9.]+) (-?[0-9.]+) m\n-50 -50 l\n(-?[0-9.]+) (-?[0-9.]+) l\n")))
      << got;
  fz_point a, b;
  wings(&a, &b);
  EXPECT_NEAR(std::stof(m[1]), a.x, 1e-4);
  EXPECT_NEAR(std::stof(m[2]), a.y, 1e-4);
  EXPECT_NEAR(std::stof(m[3]), b.x, 1e-4);
  EXPECT_NEAR(std::stof(m[4]), b.y, 1e-4);
  got = std::regex_replace(got, std::regex("\n-?[0-9.]+ -?[0-9.]+ m\n-50 -50 l\n-?[0-9.]+ -?[0-9.]+ l\n"),
                           "\nWA m\n-50 -50 l\nWB l\n");
  // The box [110 120 270 160] relative to the form and shrunk by half the width (the
  // border's middle line, also the text's clip); the text from the box's inner edge (the
  // box less the width), the first baseline the inner top less the size; the line from the
  // end over the knee to the start.
  EXPECT_EQ(got,
            "/KorvexCalloutCA gs\nq\n0 0 1 rg\n11 21 158 38 re\nf\nQ\n"
            "q\n1 0 0 RG\n2 w\n11 21 158 38 re\nS\nQ\n"
            "q\n/Tx BMC\n11 21 158 38 re\nW\nn\nBT\n/Tst 12 Tf 0 g\n12 46 Td\n(Hi) Tj\n0 -12 Td\n(Yo) Tj\nET\nEMC\nQ\n"
            "q\n1 0 0 RG\n2 w\n1 J\n1 j\nWA m\n-50 -50 l\nWB l\nS\n0 50 m\n-20 50 l\n-50 -50 l\nS\nQ\n");

  // The form: /Rect's box at the origin, the opacity resource and the page's fonts.
  pdf_obj *form = pdf_dict_getp(d.ctx, d.obj(4), "AP/N");
  EXPECT_EQ(d.print(pdf_dict_get(d.ctx, form, PDF_NAME(BBox))), "[0 0 200 100]");
  pdf_obj *gs = pdf_dict_getp(d.ctx, form, "Resources/ExtGState/KorvexCalloutCA");
  ASSERT_TRUE(pdf_is_indirect(d.ctx, gs));
  EXPECT_EQ(d.print(pdf_resolve_indirect(d.ctx, gs)), "<</CA .5/ca .5>>");
  EXPECT_EQ(d.print(pdf_dict_getp(d.ctx, form, "Resources/Font")), "<</Tst 5 0 R/Kor 8 0 R>>");
  expectRect(d.rect(4), 100, 100, 300, 200);
}

TEST(CalloutAppearance, FillWidthEndingsAndLines) {
  struct Case {
    const char *what;
    std::string entries;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  } cases[] = {
      // The fill in /C's own colour space; red without a usable /C. The border is red always.
      {"no /C", "", {"q\n1 0 0 rg\n", "q\n1 0 0 RG\n1 w\n"}, {}},
      {"grey /C", "/C [0.5]", {"q\n.5 g\n"}, {"rg\n11"}},
      {"CMYK /C", "/C [0 0 0 1]", {"q\n0 0 0 1 k\n"}, {}},
      {"/C of two numbers", "/C [0 1]", {"q\n1 0 0 rg\n"}, {}},
      {"typewriter without /C", "/IT /FreeTextTypeWriter", {"q\n1 0 0 rg\n"}, {}},
      // Widths of 0 or below draw 1 wide.
      {"width 0", "/BS << /W 0 >>", {"1 w\n", "10.5 20.5 159 39 re\n"}, {}},
      {"negative width", "/BS << /W -3 >>", {"1 w\n", "10.5 20.5 159 39 re\n"}, {}},
      // Endings: only an open arrow (a name, or the first of an array) draws the head.
      {"OpenArrow", "/LE /OpenArrow", {"-50 -50 l\n"}, {}},
      {"ClosedArrow", "/LE /ClosedArrow", {"1 j\n0 50 m\n"}, {"-50 -50 l\n-"}},
      {"second of the array", "/LE [/None /OpenArrow]", {"1 j\n0 50 m\n"}, {}},
      {"a string", "/LE (OpenArrow)", {"1 j\n0 50 m\n"}, {}},
      {"letter case", "/LE /openarrow", {"1 j\n0 50 m\n"}, {}},
      // A four-number /CL: one segment from its second point to its first.
      {"four numbers", "/LE /None /CL [50 50 100 150]", {"0 50 m\n0 50 l\n-50 -50 l\nS\n"}, {"-20 50 l"}},
      // No /Contents: box and line, no text block.
      {"no contents", "", {"/KorvexCalloutCA gs\n", "1 J\n"}, {"/Tx BMC", "Tf"}},
      // A DA without colour draws in grey 0.
      {"DA without colour", "/DA (/Tst 12 Tf) /Contents (A)", {"/Tst 12 Tf 0 g\n"}, {}},
      // Text in the font's own codes: the simple font's encoding ("?" for what it lacks, a
      // zero character as \000), CP949 in the Type0 font ("?" outside the code page).
      {"simple font", "/Contents <FEFF00E9AC0000000041>", {"(\xE9?\\000A) Tj\n"}, {}},
      {"Type0 font", "/DA (/Kor 12 Tf 0 g) /Contents <FEFFAC0000410E01>", {"(\xB0\xA1" "A?) Tj\n"}, {}},
      // Size 0: the automatic size, the largest up to 36 whose line (a size, then the
      // descent of 0.2) fits the inner height of 38.
      {"size 0", "/DA (/Tst 0 Tf 0 g) /Contents (A)", {"/Tst 31 Tf 0 g\n"}, {}},
  };
  for (const Case &c : cases) {
    // kCallout's /DA comes first; a later /DA in the case's entries wins.
    AnnotDoc d(freeTextFile(kCallout + c.entries));
    ASSERT_TRUE(d.doc) << c.what;
    ASSERT_EQ(d.loadOnce(), 1) << c.what;
    std::string got = d.appearance(4);
    for (const std::string &h : c.has) EXPECT_NE(got.find(h), std::string::npos) << c.what << " lacks " << h << "\n" << got;
    for (const std::string &l : c.lacks) EXPECT_EQ(got.find(l), std::string::npos) << c.what << " has " << l << "\n" << got;
  }
}

TEST(CalloutAppearance, EveryRebuildMakesANewOpacityObject) {
  AnnotDoc d(freeTextFile(kCallout + "/Contents (A) /CA 0.25"));
  ASSERT_TRUE(d.doc);
  ASSERT_EQ(d.loadOnce(), 1);
  auto gsNum = [&] {
    return pdf_to_num(d.ctx, pdf_dict_getp(d.ctx, d.obj(4), "AP/N/Resources/ExtGState/KorvexCalloutCA"));
  };
  int first = gsNum();
  int form = pdf_to_num(d.ctx, pdf_dict_getp(d.ctx, d.obj(4), "AP/N"));
  // Unmarked: not rebuilt.
  ASSERT_EQ(d.loadOnce(), 1);
  EXPECT_EQ(gsNum(), first);
  kx::pdf_dirty_obj(d.ctx, d.obj(4));
  ASSERT_EQ(d.loadOnce(), 1);
  int second = gsNum();
  EXPECT_NE(second, first);
  EXPECT_NE(pdf_to_num(d.ctx, pdf_dict_getp(d.ctx, d.obj(4), "AP/N")), form);
  // The old object is still there, only no longer referred to.
  EXPECT_EQ(d.print(first), "<</CA .25/ca .25>>");
  EXPECT_EQ(d.print(second), "<</CA .25/ca .25>>");
  EXPECT_EQ(kx::pdf_obj_is_dirty(d.ctx, d.obj(4)), 0);
}

TEST(FreeTextAppearance, DrawnThroughTheContentWriter) {
  struct Case {
    const char *what;
    std::string entries;
    std::string want;
  } cases[] = {
      // Lines from the box's top-left corner, the first baseline a size below the top.
      {"two lines", "/Contents (Hi\\nYo) /DA (/Tst 12 Tf 0 0 1 rg) /CA 0.5",
       "BT\n/F0 12 Tf\n/Alp0 gs\n0 0 1 rg\n100 188 Td\n(Hi) Tj\n0 -12 Td\n(Yo) Tj\nET\n"},
      {"opacity given as a name", "/Contents (A) /DA (/Tst 10 Tf 1 g) /CA /Half",
       "BT\n/F0 10 Tf\n/Alp0 gs\n1 g\n100 190 Td\n(A) Tj\nET\n"},
      {"DA without colour", "/Contents (A) /DA (/Tst 10 Tf)", "BT\n/F0 10 Tf\n0 g\n100 190 Td\n(A) Tj\nET\n"},
      {"Korean", "/Contents <FEFFAC000041> /DA (/Kor 10 Tf 0 g)", "BT\n/F0 10 Tf\n0 g\n100 190 Td\n(\xB0\xA1" "A) Tj\nET\n"},
      {"zero character", "/Contents <FEFF004100000042> /DA (/Tst 10 Tf 0 g)",
       "BT\n/F0 10 Tf\n0 g\n100 190 Td\n(A\\000B) Tj\nET\n"},
      {"no contents", "/DA (/Tst 10 Tf 0 g)", ""},
  };
  for (const Case &c : cases) {
    AnnotDoc d(freeTextFile("/Rect [100 100 300 200] " + c.entries));
    ASSERT_TRUE(d.doc) << c.what;
    ASSERT_EQ(d.loadOnce(), 1) << c.what;
    EXPECT_EQ(d.appearance(4), c.want) << c.what;
    expectRect(d.rect(4), 100, 100, 300, 200, c.what);
  }
  // The font resource refers to the page's own font object.
  AnnotDoc d(freeTextFile("/Rect [100 100 300 200] /Contents (A) /DA (/Kor 10 Tf 0 g)"));
  ASSERT_EQ(d.loadOnce(), 1);
  EXPECT_EQ(d.print(pdf_dict_getp(d.ctx, d.obj(4), "AP/N/Resources/Font")), "<</F0 8 0 R>>");
}

TEST(FreeTextAppearance, TurnedPagesKeepTheRectangle) {
  for (int rotate : {90, 180, 270}) {
    AnnotDoc d(freeTextFile("/Rect [100 100 300 200] /Contents (A) /DA (/Tst 10 Tf 0 g)", "[0 0 300 400]",
                            "/Rotate " + std::to_string(rotate)));
    ASSERT_EQ(d.loadOnce(), 1) << rotate;
    expectRect(d.rect(4), 100, 100, 300, 200, std::to_string(rotate));
    EXPECT_NE(d.appearance(4).find("100 190 Td\n(A) Tj"), std::string::npos) << rotate << d.appearance(4);
  }
}

namespace {

// A file with the free texts of the given entries (objects 4 on), the fonts of
// fontObjects() after them (/Tst first), then the extra objects; the catalog carries
// /AcroForm << acroform >> when acroform is given, and the page tree's root pagesExtra.
struct FontFile {
  std::vector<std::string> annots;
  std::string pageExtra, pagesExtra, acroform;
  std::vector<std::string> extra;
  int fontBase() const { return 4 + (int)annots.size(); }
  std::string build() const {
    kxt::PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R " + (acroform.empty() ? "" : "/AcroForm << " + acroform + " >> ") + ">>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 " + pagesExtra + " >>");
    std::string list;
    for (size_t i = 0; i < annots.size(); i++) list += std::to_string(4 + i) + " 0 R ";
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Annots [" + list + "] " + pageExtra + " >>");
    for (const std::string &a : annots) b.add("<< /Type /Annot /Subtype /FreeText /Rect [100 100 300 200] " + a + " >>");
    for (const std::string &o : fontObjects()) b.add(o);
    for (const std::string &o : extra) b.add(o);
    return b.build();
  }
};

// The font dictionary a free text's appearance draws its text in (the callout's under the
// DA's name, the plain text's under F0), and its reference.
// The font resource the appearance's text is drawn in: the one its last "Tf" names.
pdf_obj *drawnFont(AnnotDoc &d, int annot, pdf_obj **ref = nullptr) {
  pdf_obj *fonts = pdf_dict_getp(d.ctx, d.obj(annot), "AP/N/Resources/Font");
  std::string stream = d.appearance(annot), name;
  std::regex tf("/([^ /]+) [-.0-9]+ Tf");
  for (auto it = std::sregex_iterator(stream.begin(), stream.end(), tf); it != std::sregex_iterator(); ++it)
    name = (*it)[1];
  pdf_obj *f = pdf_dict_gets(d.ctx, fonts, name.c_str());
  if (ref) *ref = f;
  return pdf_resolve_indirect(d.ctx, f);
}

std::string nameOf(AnnotDoc &d, pdf_obj *dict, pdf_obj *key) { return pdf_to_name(d.ctx, pdf_dict_get(d.ctx, dict, key)); }

}  // namespace

TEST(FreeTextFonts, FoundWhereverTheyAreOrMadeForTheirNames) {
  // The page's fonts (its own or inherited), then the form's; a base-14 name found nowhere
  // is made as a simple font, any other name is drawn in Helvetica with one warning; text
  // that font cannot show goes to the Korean Type0 font when that shows more of it (a tie
  // keeps the DA's font: e-acute and a Hangul syllable stay in the simple font).
  const std::string tst = "/Font << /Tst 5 0 R >>", kor = "/Font << /Tst 8 0 R >>";
  const std::string brokenType0 = "<< /Type /Font /Subtype /Type0 /BaseFont /Broken /Encoding /Identity-H >>";
  struct Case {
    const char *what;
    std::string da, contents, page, pages, acroform;
    std::string base;     // the /BaseFont drawn with ("5 0 R" / "8 0 R": that very object)
    std::string shows;    // the text as the stream shows it
    const char *warning;  // expected once, or null for none
  } cases[] = {
      {"page", "/Tst 12 Tf", "(Ab)", "/Resources << " + tst + " >>", "", "", "5 0 R", "(Ab) Tj", nullptr},
      {"inherited", "/Tst 12 Tf", "(Ab)", "", "/Resources << " + tst + " >>", "", "5 0 R", "(Ab) Tj", nullptr},
      {"form", "/Tst 12 Tf", "(Ab)", "", "", "/DR << " + tst + " >>", "5 0 R", "(Ab) Tj", nullptr},
      {"page before form", "/Tst 12 Tf", "(Ab)", "/Resources << " + tst + " >>", "", "/DR << " + kor + " >>",
       "5 0 R", "(Ab) Tj", nullptr},
      {"Helv nowhere", "/Helv 12 Tf", "(Ab\\351)", "", "", "", "Helvetica", "(Ab\xE9) Tj", nullptr},
      {"Helvetica nowhere", "/Helvetica 12 Tf", "(Ab)", "", "", "/DR 5", "Helvetica", "(Ab) Tj", nullptr},
      {"Cour nowhere", "/Cour 12 Tf", "(Ab)", "/Resources << /Font << /Cour 7 >> >>", "", "", "Courier", "(Ab) Tj",
       nullptr},
      {"TiBI nowhere", "/TiBI 12 Tf", "(Ab)", "", "", "/DR << /Font 3 >>", "Times-BoldItalic", "(Ab) Tj", nullptr},
      {"F1 nowhere", "/F1 12 Tf", "(Ab)", "", "", "", "Helvetica", "(Ab) Tj", "font (F1) not found"},
      {"no font in the DA", "0 0 1 rg", "(Ab)", "", "", "", "Helvetica", "(Ab) Tj", "no font in the default"},
      // A font that is found but does not load is drawn as one found nowhere.
      {"page font that does not load", "/Bad 12 Tf", "(Ab)", "/Resources << /Font << /Bad " + brokenType0 + " >> >>",
       "", "", "Helvetica", "(Ab) Tj", "cannot load font (Bad)"},
      {"form's Cour that does not load", "/Cour 12 Tf", "(Ab)", "", "", "/DR << /Font << /Cour " + brokenType0 + " >> >>",
       "Courier", "(Ab) Tj", "cannot load font (Cour)"},
      {"Korean, Helv nowhere", "/Helv 12 Tf", "<FEFFAC000041>", "", "", "", "Type0", "(\xB0\xA1" "A) Tj", nullptr},
      {"Korean, simple page font", "/Tst 12 Tf", "<FEFFAC00>", "/Resources << " + tst + " >>", "", "", "Type0",
       "(\xB0\xA1) Tj", nullptr},
      {"a tie", "/Tst 12 Tf", "<FEFF00E9AC00>", "/Resources << " + tst + " >>", "", "", "5 0 R", "(\xE9?) Tj",
       nullptr},
      {"Korean font on the page", "/Tst 12 Tf", "<FEFFAC00>", "/Resources << " + kor + " >>", "", "", "8 0 R",
       "(\xB0\xA1) Tj", nullptr},
  };
  for (const Case &c : cases) {
    for (const char *kind : {"", "/IT /FreeTextCallout "}) {
      SCOPED_TRACE(testing::Message() << c.what << " " << kind);
      FontFile f;
      f.annots = {std::string(kind) + "/DA (" + c.da + ") /Contents " + c.contents};
      f.pageExtra = c.page;
      f.pagesExtra = c.pages;
      f.acroform = c.acroform;
      AnnotDoc d(f.build());
      ASSERT_TRUE(d.doc);
      ASSERT_EQ(d.loadOnce(), 1);
      pdf_obj *ref = nullptr;
      pdf_obj *font = drawnFont(d, 4, &ref);
      if (c.base.find(" 0 R") != std::string::npos)
        EXPECT_EQ(d.print(ref), c.base);
      else if (c.base == "Type0")
        EXPECT_EQ(nameOf(d, font, PDF_NAME(Encoding)), "KSCms-UHC-H");
      else
        EXPECT_EQ(nameOf(d, font, PDF_NAME(BaseFont)), c.base);
      std::string got = d.appearance(4);
      EXPECT_NE(got.find(c.shows), std::string::npos) << got;
      int warned = 0;
      d.messages.flush();
      for (const std::string &w : d.messages.warnings) warned += c.warning && w.find(c.warning) != std::string::npos;
      EXPECT_EQ(warned, c.warning ? 1 : 0);
      EXPECT_FALSE(d.warned("broken annotation"));
    }
  }
}

TEST(FreeTextFonts, MadeFontsAreSimpleWinAnsiFontsMadeOncePerDocument) {
  FontFile f;
  f.annots = {"/DA (/Helv 12 Tf) /Contents (A)", "/IT /FreeTextCallout /DA (/Helv 10 Tf) /Contents (B)",
              "/DA (/ZaDb 12 Tf) /Contents (C)"};
  AnnotDoc d(f.build());
  ASSERT_EQ(d.loadOnce(), 3);
  pdf_obj *plain = nullptr, *callout = nullptr, *dingbats = nullptr;
  pdf_obj *helv = drawnFont(d, 4, &plain);
  drawnFont(d, 5, &callout);
  pdf_obj *zadb = drawnFont(d, 6, &dingbats);
  ASSERT_TRUE(pdf_is_indirect(d.ctx, plain));
  EXPECT_EQ(pdf_to_num(d.ctx, plain), pdf_to_num(d.ctx, callout));
  EXPECT_NE(pdf_to_num(d.ctx, plain), pdf_to_num(d.ctx, dingbats));
  EXPECT_EQ(nameOf(d, helv, PDF_NAME(Subtype)), "Type1");
  EXPECT_EQ(nameOf(d, helv, PDF_NAME(Encoding)), "WinAnsiEncoding");
  EXPECT_EQ(pdf_to_int(d.ctx, pdf_dict_get(d.ctx, helv, PDF_NAME(FirstChar))), 32);
  EXPECT_EQ(pdf_to_int(d.ctx, pdf_dict_get(d.ctx, helv, PDF_NAME(LastChar))), 255);
  // Helvetica's widths: space 278, A 667, W 944, e-acute 556.
  pdf_obj *w = pdf_dict_get(d.ctx, helv, PDF_NAME(Widths));
  ASSERT_EQ(pdf_array_len(d.ctx, w), 224);
  EXPECT_EQ(pdf_array_get_int(d.ctx, w, ' ' - 32), 278);
  EXPECT_EQ(pdf_array_get_int(d.ctx, w, 'A' - 32), 667);
  EXPECT_EQ(pdf_array_get_int(d.ctx, w, 'W' - 32), 944);
  EXPECT_EQ(pdf_array_get_int(d.ctx, w, 0xE9 - 32), 556);
  // The symbolic fonts keep their own encoding.
  EXPECT_EQ(nameOf(d, zadb, PDF_NAME(BaseFont)), "ZapfDingbats");
  EXPECT_EQ(pdf_dict_get(d.ctx, zadb, PDF_NAME(Encoding)), nullptr);
  EXPECT_TRUE(d.messages.warnings.empty()) << d.messages.warnings[0];
}

TEST(FreeTextFonts, NoBreakSpaceAndSoftHyphenTakeTheirWinAnsiCodes) {
  // WinAnsi holds the no-break space and the soft hyphen as second codes of the space and
  // the hyphen (0xA0 and 0xAD); e-acute, u-umlaut and the euro sign have codes of their
  // own. poppler reads the two second codes as the plain space and hyphen.
  struct Case {
    const char *what;
    std::string contents;   // UTF-16BE
    std::string shows;      // the string as the stream shows it
    std::string read;       // pdftotext's text of it (UTF-8)
  } cases[] = {
      {"no-break space", "<FEFF006100A00062002000E9002000FC002020AC>", "(a\xA0" "b \xE9 \xFC \x80) Tj",
       "a b \xC3\xA9 \xC3\xBC \xE2\x82\xAC"},
      {"soft hyphen", "<FEFF006300AD0064>", "(c\xAD" "d) Tj", "c-d"},
  };
  for (const Case &c : cases) {
    for (const char *kind : {"", "/IT /FreeTextCallout "}) {
      SCOPED_TRACE(testing::Message() << c.what << " " << kind);
      FontFile f;
      f.annots = {std::string(kind) + "/DA (/Helv 12 Tf) /Contents " + c.contents};
      AnnotDoc d(f.build());
      ASSERT_TRUE(d.doc);
      ASSERT_EQ(d.loadOnce(), 1);
      pdf_obj *font = drawnFont(d, 4);
      EXPECT_EQ(nameOf(d, font, PDF_NAME(Encoding)), "WinAnsiEncoding");
      std::string got = d.appearance(4);
      EXPECT_NE(got.find(c.shows), std::string::npos) << got;
      if (!kxt::haveTool("pdftotext")) continue;
      // In the stream's order: poppler's layout would join words of one letter each.
      kxt::RunResult text = kxt::run({"pdftotext", "-q", "-raw", "-enc", "UTF-8", d.save(), "-"});
      ASSERT_EQ(text.status, 0) << text.err;
      EXPECT_NE(text.out.find(c.read), std::string::npos) << text.out;
      EXPECT_EQ(text.out.find('?'), std::string::npos) << text.out;
    }
  }
}

TEST(FreeTextAppearance, BrokenInput) {
  // Every case gets a sound appearance: finite numbers, a text that is drawn, nothing
  // dropped. The page's fonts hold, besides /Tst and /Kor, a number, a stream, a
  // dictionary without /Subtype and one of an unknown subtype.
  std::string longText = "(" + std::string(100000, 'x') + ")";
  struct Case {
    const char *what;
    std::string entries;
    std::string acroform;
  } cases[] = {
      {"DA without a font", "/DA (0 g) /Contents (A)", ""},
      {"DA font missing from the page", "/DA (/Nope 12 Tf 0 g) /Contents (A)", ""},
      {"no DA", "/Contents (A)", ""},
      {"DA font a number", "/DA (/Num 12 Tf 0 g) /Contents (A)", ""},
      {"DA font a stream", "/DA (/Stm 12 Tf 0 g) /Contents (A)", ""},
      {"DA font without /Subtype", "/DA (/Bare 12 Tf 0 g) /Contents (A)", ""},
      {"DA font of an unknown subtype", "/IT /FreeTextCallout /DA (/Odd 12 Tf 0 g) /Contents (A)", ""},
      {"/DR an array", "/DA (/Nope 12 Tf 0 g) /Contents (A)", "/DR [1 2]"},
      {"/DR a number, a callout", "/IT /FreeTextCallout /DA (/Nope 12 Tf 0 g) /Contents (A)", "/DR 7"},
      {"/DR /Font a stream", "/DA (/Nope 12 Tf 0 g) /Contents (A)", "/DR << /Font 11 0 R >>"},
      {"size 1e9", "/DA (/Tst 1000000000 Tf 0 g) /Contents (AB\\nC)", ""},
      {"huge size", "/DA (/Tst 99999999999 Tf 0 g) /Contents (AB\\nC)", ""},
      {"size -12", "/DA (/Tst -12 Tf 0 g) /Contents (AB)", ""},
      {"size -12, a callout", "/IT /FreeTextCallout /DA (/Tst -12 Tf 0 g) /Contents (AB)", ""},
      {"long text", "/DA (/Tst 12 Tf 0 g) /Contents " + longText, ""},
      {"long text, size 0, a callout", "/IT /FreeTextCallout /DA (/Helv 0 Tf 0 g) /Contents " + longText, ""},
      {"unpaired surrogates", "/DA (/Kor 12 Tf 0 g) /Contents <FEFFD800DC00DC00D834>", ""},
      {"RD too short", "/IT /FreeTextCallout /RD [5] /CL [1 2 3] /DA (/Tst 12 Tf 0 g) /Contents (A)", ""},
      {"RD and CL of the wrong kinds", "/IT 7 /RD (x) /CL << >> /LE 5 /DA (/Tst 12 Tf 0 g) /Contents (A)", ""},
      {"RD wider than the box", "/IT /FreeTextCallout /RD [500 500 500 500] /DA (/Tst 12 Tf 0 g) /Contents (A)", ""},
      {"huge numbers", "/IT /FreeTextCallout /RD [3e38 -3e38 3e38 3e38] /CL [3e38 -3e38 -3e38 3e38 0 0] /LE /OpenArrow "
       "/BS << /W 3e38 >> /DA (/Tst 99999999999 Tf 0 g) /Contents (AB)", ""},
      {"vertical line", "/IT /FreeTextCallout /CL [50 0 50 100] /LE /OpenArrow /DA (/Tst 12 Tf 0 g)", ""},
      {"horizontal line", "/IT /FreeTextCallout /CL [0 50 100 50] /LE /OpenArrow /DA (/Tst 12 Tf 0 g)", ""},
      {"zero-length line", "/IT /FreeTextCallout /CL [5 5 5 5 5 5] /LE /OpenArrow /DA (/Tst 12 Tf 0 g)", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FontFile f;
    f.annots = {c.entries};
    f.pageExtra = "/Resources << /Font << /Tst 5 0 R /Kor 8 0 R /Num 42 /Stm 11 0 R /Bare 12 0 R /Odd 13 0 R >> >>";
    f.acroform = c.acroform;
    f.extra = {kxt::streamObject("", "BT ET"), "<< /Type /Font /BaseFont /Courier >>",
               "<< /Type /Font /Subtype /Foo /BaseFont /Courier >>"};
    AnnotDoc d(f.build());
    ASSERT_TRUE(d.doc);
    EXPECT_EQ(d.loadOnce(), 1);
    std::string got = d.appearance(4);
    EXPECT_TRUE(finiteText(got));
    fz_rect r = d.rect(4);
    EXPECT_TRUE(std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1));
    // Text in a font the form names (a callout's box may hide it, but its operators are there).
    if (c.entries.find("/Contents") != std::string::npos) {
      EXPECT_NE(got.find(") Tj\n"), std::string::npos) << got.substr(0, 400);
      EXPECT_NE(pdf_dict_getp(d.ctx, d.obj(4), "AP/N/Resources/Font"), nullptr);
    }
  }
}
