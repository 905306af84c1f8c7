// Text and choice field appearances, built by the appearance hook while a page loads: the
// exact streams of one-line, aligned, comb, multiline and password fields and of choice
// fields, automatic sizes, values in the DA font's own codes, the old text matrix and the
// old stream around the marked content kept on a rebuild, and broken input.
//
// The fields use a test font whose figures are in the file: every width 500 except "M"
// (800), ascent 800 and descent -200, so the line height is 1 and a + d is 0.6.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "appearance/text_appearance.h"
#include "pdf_judge.h"
#include "widget_fixture.h"

using kxt::FormPdf;
using kxt::WidgetDoc;

namespace {

const char *const kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// A form with the test font as /Tst (object 6, its descriptor 7, Liberation Sans embedded
// as 11) beside Helvetica, and a Korean Type0 font as /Kor (8 to 10, not embedded).
struct FieldPdf : FormPdf {
  FieldPdf() {
    std::string widths;
    for (int c = 32; c <= 126; c++) widths += c == 'M' ? "800 " : "500 ";
    object("<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /Encoding /WinAnsiEncoding /FirstChar 32 "
           "/LastChar 126 /Widths [" + widths + "] /FontDescriptor 7 0 R >>");
    b.add("");   // the descriptor, once the font file's number is known
    std::string descriptor = "<< /Type /FontDescriptor /FontName /LiberationSans /Flags 32 /FontBBox [0 -200 1000 800] "
                             "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /MissingWidth 500 "
                             "/FontFile2 11 0 R >>";
    object("<< /Type /Font /Subtype /Type0 /BaseFont /KorFont /Encoding /KSCms-UHC-H /DescendantFonts [9 0 R] >>");
    object("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /KorFont /CIDSystemInfo << /Registry (Adobe) "
           "/Ordering (Korea1) /Supplement 1 >> /FontDescriptor 10 0 R /DW 1000 >>");
    object("<< /Type /FontDescriptor /FontName /KorFont /Flags 32 /FontBBox [0 -200 1000 800] /ItalicAngle 0 "
           "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>");
    // The font is embedded: an engine keeps the descriptor's ascent and descent only then.
    std::string ttf = kxt::readFile(kLiberation);
    stream("/Length1 " + std::to_string(ttf.size()), ttf);   // object 11
    b.objects[6] = descriptor;
    form = "<< /DR << /Font << /Helv 5 0 R /Tst 6 0 R /Kor 8 0 R >> >> /Fields [] >>";
  }
};

// The content of a widget's /AP /N after a page load.
std::string built(WidgetDoc &d, int num) { return d.content(d.get(num, "AP/N")); }

// The border ring over the inner box of a field [0 0 w h] with border width 1 and /BC [0].
std::string ring(float w, float h) {
  char buf[160];
  snprintf(buf, sizeof buf, "q\n0 g\n2 2 %g %g re\n3 3 %g %g re\nf*\nQ\n", w - 4, h - 4, w - 6, h - 6);
  return buf;
}

// The one-line text section.
std::string oneLine(const std::string &da, const std::string &td, const std::string &text) {
  return "/Tx BMC\nq\nBT\n" + da + "\n" + td + " Td\n(" + text + ") Tj\nET\nQ\nEMC\n";
}

// One widget of the given entries on a page that is loaded once: how many records the
// page kept, the widget's appearance content and the warnings.
struct Built {
  int kept = -1;
  std::string content;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
};
Built buildWidget(const std::string &entries) {
  FieldPdf p;
  p.stream("", "stream value");                                          // object 12
  p.stream("/Filter /FlateDecode /DecodeParms << /Predictor 12 /BitsPerComponent 3 >>", "x");   // object 13
  int w = p.widget(entries);
  WidgetDoc d(p.build());
  Built b;
  if (!d.doc) return b;
  b.kept = d.loadPage();
  b.errors = d.messages.errors;   // those of the load alone
  b.content = built(d, w);
  b.warnings = d.messages.warnings;
  return b;
}

bool hasNan(const std::string &s) { return s.find("nan") != std::string::npos || s.find("inf") != std::string::npos; }

}  // namespace

TEST(TextFieldAppearance, OneLineFieldsByAlignmentAndSize) {
  struct Case {
    const char *what;
    std::string entries;
    std::string want;
  } cases[] = {
      // 100 x 20, border 1: inner box 2 2 98 18 (H 16, W 96). Automatic: trunc(16 / 1) = 16;
      // baseline 18 - (16 + 0.6 x 16) / 2 = 5.2; left start 2 + 1 + 1.
      {"left, automatic", "/Rect [0 0 100 20] /DA (/Tst 0 Tf 0 g) /V (AB) /MK << /BC [0] >>",
       ring(100, 20) + oneLine("/Tst 16 Tf 0 g", "4 5.2", "AB")},
      // Centred: from 4 + 96 / 2 back by half of 10.
      {"centred", "/Rect [0 0 100 20] /DA (/Tst 10 Tf 0 g) /V (AB) /Q 1",
       oneLine("/Tst 10 Tf 0 g", "47 7", "AB")},
      // Right: ends 2w + 2 = 4 inside the box, at 96.
      {"right", "/Rect [0 0 100 20] /DA (/Tst 10 Tf 0 g) /V (AB) /Q 2", oneLine("/Tst 10 Tf 0 g", "86 7", "AB")},
      // Right with border width 3: inner box 4 4 96 16; ends 2 x 3 + 2 = 8 inside, at 92.
      {"right, wide border", "/Rect [0 0 100 20] /DA (/Tst 10 Tf 0 g) /V (AB) /Q 2 /BS << /W 3 >>",
       oneLine("/Tst 10 Tf 0 g", "82 7", "AB")},
      // Too wide at 16 (80 letters are 640 at 16): trunc(16 x 96 / 640 + .5) = 2, kept at 4.
      {"shrunk to the smallest size",
       "/Rect [0 0 100 20] /DA (/Tst 0 Tf 0 g) /V (" + std::string(80, 'x') + ")",
       oneLine("/Tst 4 Tf 0 g", "4 8.8", std::string(80, 'x'))},
      // 12 letters at 16 are 96 wide: they fit. 13 are 104: trunc(16 x 96 / 104 + .5) = 15.
      {"shrunk to the width", "/Rect [0 0 100 20] /DA (/Tst 0 Tf 0 g) /V (abcdefghijklm)",
       oneLine("/Tst 15 Tf 0 g", "4 5.5", "abcdefghijklm")},
      // A very tall field keeps a size above 36 when the value fits.
      {"tall", "/Rect [0 0 300 64] /DA (/Tst 0 Tf 0 g) /V (A)", oneLine("/Tst 60 Tf 0 g", "4 14", "A")},
      // A box too low for any size (inner height .5): the automatic size is 4, never 0
      // (which writes no Tf).
      {"too low", "/Rect [0 0 100 4.5] /DA (/Tst 0 Tf 0 g) /V (A)", oneLine("/Tst 4 Tf 0 g", "4 1.05", "A")},
      // Password fields show one star per character, never the value.
      {"password", "/Rect [0 0 100 20] /DA (/Tst 10 Tf 0 g) /V <FEFF0073D834DD1E0065> /Ff 8192",
       oneLine("/Tst 10 Tf 0 g", "4 7", "***")},
      // A value without text gives only the background and border.
      {"no value", "/Rect [0 0 100 20] /DA (/Tst 10 Tf 0 g) /MK << /BC [0] >>", ring(100, 20)},
      // Characters in the simple font's own encoding ("?" for those it lacks), a zero
      // character written as \000.
      {"own encoding", "/Rect [0 0 100 20] /DA (/Tst 10 Tf 0 g) /V <FEFF00E9AC0020AC00000041>",
       oneLine("/Tst 10 Tf 0 g", "4 7", "\xE9?\x80\\000A")},
      // A Type0 font gets CP949.
      {"Korean", "/Rect [0 0 100 20] /DA (/Kor 10 Tf 0 g) /V <FEFFAC000041>",
       oneLine("/Kor 10 Tf 0 g", "4 7", "\xB0\xA1" "A")},
      // A value that is a stream (object 12) is read like a text string.
      {"stream value", "/Rect [0 0 100 20] /DA (/Tst 10 Tf 0 g) /V 12 0 R", oneLine("/Tst 10 Tf 0 g", "4 7", "stream value")},
      {"stream value, password", "/Rect [0 0 100 20] /DA (/Tst 10 Tf 0 g) /V 12 0 R /Ff 8192",
       oneLine("/Tst 10 Tf 0 g", "4 7", "************")},
      {"stream value inherited", "/Rect [0 0 100 20] /DA (/Tst 10 Tf 0 g) /Parent << /V 12 0 R >>",
       oneLine("/Tst 10 Tf 0 g", "4 7", "stream value")},
  };
  for (const Case &c : cases) {
    Built b = buildWidget("/FT /Tx " + c.entries);
    EXPECT_EQ(b.kept, 1) << c.what;
    EXPECT_EQ(b.content, c.want) << c.what;
    EXPECT_TRUE(b.warnings.empty()) << c.what << ": " << (b.warnings.empty() ? "" : b.warnings[0]);
  }
}

TEST(TextFieldAppearance, MultilineSizesAndLines) {
  struct Case {
    const char *what;
    std::string entries;
    std::string want;
  } cases[] = {
      // Fixed size: the inner box is 2 2 98 58 and its border ring 1 wide; the text is
      // clipped to the ring's inside (3 3 97 57), its lines start 2 inside that (x 5), the
      // first baseline one size below its top (47), then one line height apart.
      {"fixed", "/Rect [0 0 100 60] /DA (/Tst 10 Tf 0 g) /V (AB\\nCD)",
       "q\n/Tx BMC\n3 3 94 54 re\nW\nn\nBT\n/Tst 10 Tf 0 g\n5 47 Td\n(AB) Tj\n0 -10 Td\n(CD) Tj\nET\nEMC\nQ\n"},
      // Automatic sizes: the fitted size for the ring's inside (34, 24, 14 and 4 as its
      // height falls from 34.5 to 1), then smaller while the descent (.2 of the size) of
      // the last line would end below it: 28 (28 + 5.6 <= 34.5), 20, 12; 4 is the smallest.
      {"36", "/Rect [0 0 100 40.5] /DA (/Tst 0 Tf 0 g) /V (AB)",
       "q\n/Tx BMC\n3 3 94 34.5 re\nW\nn\nBT\n/Tst 28 Tf 0 g\n5 9.5 Td\n(AB) Tj\nET\nEMC\nQ\n"},
      {"26", "/Rect [0 0 100 30.5] /DA (/Tst 0 Tf 0 g) /V (AB)",
       "q\n/Tx BMC\n3 3 94 24.5 re\nW\nn\nBT\n/Tst 20 Tf 0 g\n5 7.5 Td\n(AB) Tj\nET\nEMC\nQ\n"},
      {"16", "/Rect [0 0 100 20.5] /DA (/Tst 0 Tf 0 g) /V (AB)",
       "q\n/Tx BMC\n3 3 94 14.5 re\nW\nn\nBT\n/Tst 12 Tf 0 g\n5 5.5 Td\n(AB) Tj\nET\nEMC\nQ\n"},
      {"4", "/Rect [0 0 100 7] /DA (/Tst 0 Tf 0 g) /V (AB)",
       "q\n/Tx BMC\n3 3 94 1 re\nW\nn\nBT\n/Tst 4 Tf 0 g\n5 0 Td\n(AB) Tj\nET\nEMC\nQ\n"},
      // Three lines in a height of 35: fitted at 11, laid out at 10 (10 + 2 x 10 + 2 <=
      // 35; at 11 the last descent ends .2 below).
      {"three lines", "/Rect [0 0 100 41] /DA (/Tst 0 Tf 0 g) /V (A\\rB\\r\\nC)",
       "q\n/Tx BMC\n3 3 94 35 re\nW\nn\nBT\n/Tst 10 Tf 0 g\n5 28 Td\n(A) Tj\n0 -10 Td\n(B) Tj\n0 -10 Td\n(C) Tj\n"
       "ET\nEMC\nQ\n"},
      {"stream value", "/Rect [0 0 100 60] /DA (/Tst 10 Tf 0 g) /V 12 0 R",
       "q\n/Tx BMC\n3 3 94 54 re\nW\nn\nBT\n/Tst 10 Tf 0 g\n5 47 Td\n(stream value) Tj\nET\nEMC\nQ\n"},
      // Korean lines in the Type0 font as CP949.
      {"Korean", "/Rect [0 0 100 60] /DA (/Kor 10 Tf 0 g) /V <FEFFAC00000AAC01>",
       "q\n/Tx BMC\n3 3 94 54 re\nW\nn\nBT\n/Kor 10 Tf 0 g\n5 47 Td\n(\xB0\xA1) Tj\n0 -10 Td\n(\xB0\xA2) Tj\nET\nEMC\nQ\n"},
  };
  for (const Case &c : cases) {
    Built b = buildWidget("/FT /Tx /Ff 4096 " + c.entries);
    EXPECT_EQ(b.kept, 1) << c.what;
    EXPECT_EQ(b.content, c.want) << c.what;
  }
}

TEST(TextFieldAppearance, CombCells) {
  // 100 x 20 with /MaxLen 5: cells of 100 / 5 = 20, the first skip (20 - 800 x 12 / 1000) / 2
  // = 5.2; the baseline 18 - (16 + 0.6 x 12) / 2, 6.4 in single precision.
  const std::string head = "/Tx BMC\nq\n2 2 96 16 re\nW\nn\nBT\n/Tst 12 Tf 0 g\n1 0 0 1 2 6.3999998 Tm\n";
  struct Case {
    const char *what;
    std::string entries;
    std::string want;
  } cases[] = {
      {"digits, one too many", "/MaxLen 5 /V (123456)",
       head + "5.2 0 Td\n(1) Tj\n20 0 Td\n(2) Tj\n20 0 Td\n(3) Tj\n20 0 Td\n(4) Tj\n20 0 Td\n(5) Tj\nET\nQ\nEMC\n"},
      {"parenthesis", "/MaxLen 5 /V (a\\)) /MK << /BG [0.5] >>",
       "/Tx BMC\nq\n2 2 96 16 re\nW\n.5 g\nf\nBT\n/Tst 12 Tf 0 g\n1 0 0 1 2 6.3999998 Tm\n5.2 0 Td\n(a) Tj\n20 0 Td\n(\\)) Tj\n"
       "ET\nQ\nEMC\n"},
      // A two-byte character stays in one cell.
      {"Korean", "/MaxLen 5 /V <FEFFAC000041> /DA (/Kor 12 Tf 0 g)",
       "/Tx BMC\nq\n2 2 96 16 re\nW\nn\nBT\n/Kor 12 Tf 0 g\n1 0 0 1 2 6.3999998 Tm\n"},
      // A surrogate pair is one character: one cell ("?" in this font).
      {"surrogate pair", "/MaxLen 5 /V <FEFF0041D834DD1E0042>",
       head + "5.2 0 Td\n(A) Tj\n20 0 Td\n(?) Tj\n20 0 Td\n(B) Tj\nET\nQ\nEMC\n"},
      // /MaxLen 0 or below: a one-line field.
      {"MaxLen 0", "/MaxLen 0 /V (12)", oneLine("/Tst 12 Tf 0 g", "4 6.3999998", "12")},
      {"MaxLen negative", "/MaxLen -3 /V (12)", oneLine("/Tst 12 Tf 0 g", "4 6.3999998", "12")},
  };
  for (const Case &c : cases) {
    std::string da = c.entries.find("/DA") == std::string::npos ? " /DA (/Tst 12 Tf 0 g)" : "";
    Built b = buildWidget("/FT /Tx /Ff 16777216 /Rect [0 0 100 20]" + da + " " + c.entries);
    EXPECT_EQ(b.kept, 1) << c.what;
    const std::string &got = b.content;
    if (std::string(c.what) == "Korean") {
      // The Type0 font's "M" takes its default width 1000: the skip is (20 - 12) / 2 = 4.
      EXPECT_EQ(got, c.want + "4 0 Td\n(\xB0\xA1) Tj\n20 0 Td\n(A) Tj\nET\nQ\nEMC\n") << c.what;
    } else {
      EXPECT_EQ(got, c.want) << c.what;
    }
  }
}

TEST(TextFieldAppearance, ChoiceFields) {
  struct Case {
    const char *what;
    std::string entries;
    std::string want;
  } cases[] = {
      // An array value shows its first element.
      {"list, array value", "/V [(Two) (One)]", oneLine("/Tst 10 Tf 0 g", "4 7", "Two")},
      {"combo", "/Ff 131072 /V (One)", oneLine("/Tst 10 Tf 0 g", "4 7", "One")},
      // Text with a byte-order mark is converted; other strings are their bytes.
      {"UTF-16 value", "/V <FEFF004100E9>", oneLine("/Tst 10 Tf 0 g", "4 7", "A\xE9")},
      {"raw bytes", "/V <41E9004142>", oneLine("/Tst 10 Tf 0 g", "4 7", "A\xE9\\000AB")},
      {"empty array", "/V []", ""},
  };
  for (const Case &c : cases) {
    Built b = buildWidget("/FT /Ch /Rect [0 0 100 20] /DA (/Tst 10 Tf 0 g) " + c.entries);
    EXPECT_EQ(b.kept, 1) << c.what;
    EXPECT_EQ(b.content, c.want) << c.what;
  }
}

TEST(TextFieldAppearance, MarkedFieldsAreRebuiltWithTheOldTextMatrix) {
  FieldPdf p;
  // Old appearances: a text matrix at (33, 7); around the choice's marked section a frame
  // and a trailing line that must survive byte for byte.
  const std::string before = "q 1 0 0 RG 0 0 100 20 re S Q\n";
  const std::string after = "\n% kept\n0 0 m 5 5 l S";
  int textForm = p.stream("/Type /XObject /Subtype /Form /BBox [0 0 100 20]",
                          "/Tx BMC q BT /Tst 12 Tf 1 0 0 1 33 7 Tm (old) Tj ET Q EMC");
  int choiceForm = p.stream("/Type /XObject /Subtype /Form /BBox [0 0 100 20]",
                            before + "/Tx BMC q BT /Tst 12 Tf 1 0 0 1 33 7 Tm (old) Tj ET Q EMC" + after);
  int text = p.widget("/FT /Tx /Rect [0 0 100 20] /DA (/Tst 10 Tf 0 g) /V (new) /Q 2 /AP << /N " +
                      std::to_string(textForm) + " 0 R >>");
  int choice = p.widget("/FT /Ch /Rect [0 0 100 20] /DA (/Tst 10 Tf 0 g) /V (new) /AP << /N " +
                        std::to_string(choiceForm) + " 0 R >>");
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  // Not marked: left as they are.
  EXPECT_EQ(d.loadPage(), 2);
  EXPECT_NE(built(d, text).find("(old)"), std::string::npos);

  kx::pdf_dirty_obj(d.ctx, d.obj(text));
  kx::pdf_dirty_obj(d.ctx, d.obj(choice));
  EXPECT_EQ(d.loadPage(), 2);
  // Right aligned from the old matrix: e = BBox x1 - 1 = 99, less the width 15; f kept.
  EXPECT_EQ(built(d, text), oneLine("/Tst 10 Tf 0 g", "84 7", "new"));
  // Left aligned from the old matrix: e = BBox x0 + 1.
  std::string c = built(d, choice);
  EXPECT_EQ(c.substr(0, before.size() + 7), before + "/Tx BMC");
  EXPECT_NE(c.find("1 7 Td\n(new) Tj"), std::string::npos) << c;
  EXPECT_EQ(c.substr(c.size() - after.size()), after) << c;
  EXPECT_EQ(c.find("old"), std::string::npos) << c;

  // The mark is cleared: the next load leaves them alone.
  int form = pdf_to_num(d.ctx, d.get(text, "AP/N"));
  pdf_dict_put_drop(d.ctx, d.obj(text), PDF_NAME(V), pdf_new_string(d.ctx, "x", 1));
  EXPECT_EQ(d.loadPage(), 2);
  EXPECT_EQ(pdf_to_num(d.ctx, d.get(text, "AP/N")), form);
  EXPECT_NE(built(d, text).find("(new)"), std::string::npos);
}

TEST(TextFieldAppearance, ARedrawChangesNoResourcesItDidNotMake) {
  // Old appearances whose /Resources are the page's own (an indirect dictionary holding a
  // direct /Font): a redraw names the font it draws in a copy of its own, so the page, /DR
  // and the other forms keep what they name, whatever font the value takes.
  FieldPdf p;
  std::string courier = std::to_string(p.object("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"));
  std::string res = std::to_string(p.object("<< /Font << /F1 " + courier + " 0 R >> /ProcSet [/PDF /Text] >>"));
  p.pageExtra = "/Resources " + res + " 0 R";
  p.form = "<< /DR << /Font << /Helv 5 0 R /F1 6 0 R /Kor 8 0 R >> >> /Fields [] >>";
  struct Case {
    std::string da, value;
    const char *drawn;   // the BaseFont the value is drawn in
  } cases[] = {
      {"/F1 10 Tf 0 g", "(new)", "LiberationSans"},             // /DR's F1, not the page's
      {"/Nope 10 Tf 0 g", "(made)", "Helvetica"},               // a name found nowhere
      {"/F1 10 Tf 0 g", "<FEFFD55CAE00>", "DroidSansFallback"},  // Korean: the made Korean font
      {"/Helv 99999999999999999999999 Tf 0 g", "(big)", "Helvetica"},
  };
  std::vector<int> widgets;
  for (const Case &c : cases) {
    int form = p.stream("/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources " + res + " 0 R",
                        "/Tx BMC BT /F1 10 Tf (old) Tj ET EMC");
    widgets.push_back(p.widget("/FT /Tx /Rect [0 0 100 20] /DA (" + c.da + ") /V " + c.value + " /AP << /N " +
                               std::to_string(form) + " 0 R >>"));
  }
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  const std::string pageResources = kxt::printObject(d.ctx, d.obj(std::stoi(res))), dr = kxt::printObject(d.ctx, d.get(4, "DR"));
  for (int w : widgets) kx::pdf_dirty_obj(d.ctx, d.obj(w));
  EXPECT_EQ(d.loadPage(), (int)widgets.size());
  EXPECT_EQ(kxt::printObject(d.ctx, d.obj(std::stoi(res))), pageResources);
  EXPECT_EQ(kxt::printObject(d.ctx, d.get(4, "DR")), dr);
  for (size_t i = 0; i < widgets.size(); i++) {
    SCOPED_TRACE(cases[i].da + " " + cases[i].value);
    std::string got = built(d, widgets[i]);
    std::smatch tf;
    ASSERT_TRUE(std::regex_search(got, tf, std::regex("/([^ /\n]+) ([-.0-9]+) Tf"))) << got;
    EXPECT_GT(std::stof(tf[2]), 0) << got;   // never a negative (mirrored) size
    pdf_obj *font = pdf_dict_gets(d.ctx, d.get(widgets[i], "AP/N/Resources/Font"), std::string(tf[1]).c_str());
    pdf_obj *base = pdf_dict_get(d.ctx, font, PDF_NAME(BaseFont));
    EXPECT_EQ(d.name(base), cases[i].drawn) << got;
  }
}

TEST(TextFieldAppearance, BrokenInputWarnsAndKeepsTheWidget) {
  std::string longValue(100000, 'x');
  std::string longKorean = "<FEFF";
  for (int i = 0; i < 2000; i++) longKorean += "AC00";
  longKorean += ">";
  struct Case {
    const char *what;
    std::string entries;
    bool warns;
  } cases[] = {
      // A font that cannot be found no longer stops the field: see FontsFoundNowhere*.
      {"DA without a font", "/FT /Tx /DA (0 g) /V (a)", false},
      {"DA font missing from /DR", "/FT /Tx /DA (/Nope 10 Tf 0 g) /V (a)", false},
      {"no DA", "/FT /Tx /V (a)", false},
      {"value stream that cannot be decoded", "/FT /Tx /DA (/Tst 0 Tf 0 g) /V 13 0 R", true},
      {"huge size", "/FT /Tx /DA (/Tst 99999999999 Tf 0 g) /V (abc)", false},
      {"huge multiline size", "/FT /Tx /Ff 4096 /DA (/Tst 99999999999 Tf 0 g) /V (abc)", false},
      {"long value", "/FT /Tx /DA (/Tst 0 Tf 0 g) /V (" + longValue + ")", false},
      {"long multiline value", "/FT /Tx /Ff 4096 /DA (/Tst 0 Tf 0 g) /V (" + longValue + ")", false},
      {"long comb value", "/FT /Tx /Ff 16777216 /MaxLen 1000000000 /DA (/Tst 0 Tf 0 g) /V " + longKorean, false},
      {"unpaired surrogates", "/FT /Tx /DA (/Kor 10 Tf 0 g) /V <FEFFD800DC00DC00D834>", false},
      {"unpaired surrogates, multiline", "/FT /Tx /Ff 4096 /DA (/Kor 0 Tf 0 g) /V <FEFFD800DC00DC00D834>", false},
      {"value is a number", "/FT /Tx /DA (/Tst 0 Tf 0 g) /V 12", false},
      {"value is a stream", "/FT /Tx /DA (/Tst 0 Tf 0 g) /V 12 0 R", false},
      {"MaxLen huge negative", "/FT /Tx /Ff 16777216 /MaxLen -99999999999 /DA (/Tst 0 Tf 0 g) /V (1)", false},
      {"zero-size box", "/FT /Tx /Rect [5 5 5 5] /DA (/Tst 0 Tf 0 g) /V (1)", false},
      {"choice with a dictionary value", "/FT /Ch /DA (/Tst 0 Tf 0 g) /V << /A 1 >>", false},
  };
  for (const Case &c : cases) {
    Built b = buildWidget("/Rect [0 0 100 20] " + c.entries);
    EXPECT_EQ(b.kept, c.warns ? 0 : 1) << c.what;   // a failed widget has no /AP, so no record
    bool warned = false;
    for (const std::string &w : b.warnings) warned = warned || w == "update_text_appearance failed";
    EXPECT_EQ(warned, c.warns) << c.what;
    // A font missing from /DR is found missing before anything is loaded: no engine error.
    if (std::string(c.what) == "DA font missing from /DR") {
      EXPECT_EQ(b.errors, std::vector<std::string>{}) << c.what;
    }
    if (!c.warns) {
      EXPECT_FALSE(hasNan(b.content)) << c.what;
    }
  }
}

TEST(TextFieldAppearance, AFailedRebuildKeepsTheOldAppearance) {
  FieldPdf p;
  int form = p.stream("/Type /XObject /Subtype /Form /BBox [0 0 100 20]", "/Tx BMC BT (old) Tj ET EMC");
  int value = p.stream("/Filter /FlateDecode /DecodeParms << /Predictor 12 /BitsPerComponent 3 >>", "x");
  int w = p.widget("/FT /Tx /Rect [0 0 100 20] /DA (/Tst 10 Tf 0 g) /V " + std::to_string(value) + " 0 R /AP << /N " +
                   std::to_string(form) + " 0 R >>");
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  kx::pdf_dirty_obj(d.ctx, d.obj(w));
  EXPECT_EQ(d.loadPage(), 1);
  EXPECT_TRUE(d.hasWarning("update_text_appearance failed"));
  EXPECT_EQ(built(d, w), "/Tx BMC BT (old) Tj ET EMC");
}

TEST(TextFieldAppearance, FontNamesThatNeedEscapesDrawCleanly) {
  // Font resources named with a space, with parentheses, with nothing at all and with 127
  // letters: the DA operators name them in PDF name syntax, and poppler draws every
  // widget of the saved file without a complaint and with its text.
  FormPdf p;
  std::string name127(127, 'y');
  p.form = "<< /DR << /Font << /Helv#20Bold 5 0 R /F#28a#29 5 0 R / 5 0 R /" + name127 + " 5 0 R >> >> /Fields [] >>";
  struct Case {
    std::string entries;
    std::string written;
    std::string shown;
  } cases[] = {
      {"/FT /Tx /Rect [10 250 200 270] /DA (/Helv#20Bold 12 Tf 0 g) /V (Bold)", "/Helv#20Bold 12 Tf", "Bold"},
      {"/FT /Tx /Ff 4096 /Rect [10 190 200 240] /DA (/F#28a#29 10 Tf 0 g) /V (Paren)", "/F#28a#29 10 Tf", "Paren"},
      {"/FT /Tx /Rect [10 160 200 180] /DA (/ 10 Tf 0 g) /V (Empty)", "\n/ 10 Tf", "Empty"},
      {"/FT /Tx /Rect [10 130 200 150] /DA (/" + name127 + " 10 Tf 0 g) /V (Long)", "/" + name127 + " 10 Tf", "Long"},
      {"/FT /Btn /Ff 65536 /Rect [10 90 120 120] /DA (/F#28a#29 10 Tf 0 g) /MK << /CA (Go) >>", "/F#28a#29 10 Tf",
       "Go"},
  };
  std::vector<int> nums;
  for (const Case &c : cases) nums.push_back(p.widget(c.entries));
  WidgetDoc d(p.build());
  ASSERT_TRUE(d.doc);
  EXPECT_EQ(d.loadPage(), (int)nums.size());
  // The engine's lexer says so of a 127-byte name, but keeps it whole.
  for (const std::string &w : d.messages.warnings) EXPECT_EQ(w, "name is too long");
  for (size_t i = 0; i < nums.size(); i++)
    EXPECT_NE(built(d, nums[i]).find(cases[i].written), std::string::npos) << built(d, nums[i]);

  std::string saved = d.save();
  ASSERT_FALSE(saved.empty());
  kxt::Rendered img = kxt::pdftoppm(saved, 1, 72);
  EXPECT_TRUE(img.ok);
  EXPECT_EQ(img.err, "");
  kxt::Judged text = kxt::pdftotext(saved, 1);
  for (const Case &c : cases) EXPECT_NE(text.out.find(c.shown), std::string::npos) << c.shown << ": " << text.out;
}

TEST(TextFieldAppearance, FontsFoundNowhereAreDrawnAndNamedByTheFormAlone) {
  // Fields whose DA font /DR does not hold (a form without /DR, a /DR that is no
  // dictionary, /Font entries that are no fonts, a Type0 font without descendants): each
  // value is drawn in the base-14 font its name gives, else in Helvetica, or, for Korean
  // text, in the Korean font; the field's form names that font under the DA's name, /DR
  // gains nothing, and poppler draws every value without a complaint.
  const std::string name127(127, 'y');
  struct Form {
    const char *what;
    std::string acroform;
    bool helvInDr;   // /DR holds a usable /Helv (object 5)
  } forms[] = {
      {"/DR with Helv", "<< /DR << /Font << /Helv 5 0 R >> >> /Fields [] >>", true},
      {"no /DR", "<< /Fields [] >>", false},
      {"/DR not a dictionary", "<< /DR 5 /Fields [] >>", false},
      {"/Font entries that are no fonts", "<< /DR << /Font << /Helv 7 /Nope (x) /Cour << /Type /Font >> >> >> "
                                          "/Fields [] >>", false},
      {"a Type0 font without descendants", "<< /DR << /Font << /Helv 5 0 R /Nope << /Type /Font /Subtype /Type0 "
                                           "/BaseFont /X /Encoding /Identity-H >> >> >> /Fields [] >>", true},
  };
  for (const Form &form : forms) {
    SCOPED_TRACE(form.what);
    FormPdf p;
    p.form = form.acroform;
    struct Case {
      std::string entries;
      std::string written;   // the Tf line's name and size
      const char *base;      // /BaseFont of the font named so ("Korean": the Korean Type0 font); null: /DR's Helv
      const char *shown;     // what pdftotext reads
    } cases[] = {
        {"/FT /Tx /Rect [10 270 200 290] /DA (/Nope 10 Tf 0 g) /V (Unknown)", "/Nope 10 Tf", "Helvetica", "Unknown"},
        {"/FT /Tx /Rect [10 245 200 265] /DA (/Cour 10 Tf 0 g) /V (Courier)", "/Cour 10 Tf", "Courier", "Courier"},
        {"/FT /Tx /Rect [10 220 200 240] /DA (/Helvetica 0 Tf 0 g) /V (Named)", "/Helvetica ", "Helvetica", "Named"},
        {"/FT /Tx /Rect [10 195 200 215] /DA (/ 10 Tf 0 g) /V (Empty)", "/Helv 10 Tf",
         form.helvInDr ? nullptr : "Helvetica", "Empty"},
        {"/FT /Tx /Rect [10 170 200 190] /DA (0 g) /V (Fontless)", "/Helv ", form.helvInDr ? nullptr : "Helvetica",
         "Fontless"},
        {"/FT /Tx /Rect [10 145 200 165] /DA (/" + name127 + " 10 Tf 0 g) /V (Long)", "/" + name127 + " 10 Tf",
         "Helvetica", "Long"},
        {"/FT /Tx /Ff 4096 /Rect [10 100 200 140] /DA (/Nope 0 Tf 0 g) /V (Two\\rlines)", "/Nope ", "Helvetica",
         "lines"},
        {"/FT /Ch /Ff 131072 /Rect [10 75 200 95] /DA (/Nope 10 Tf 0 g) /Opt [(Choice)] /V (Choice)", "/Nope 10 Tf",
         "Helvetica", "Choice"},
        {"/FT /Tx /Rect [10 50 200 70] /DA (/Nope 10 Tf 0 g) /V <FEFFD55CAE00>", "/DroidSansFallback 10 Tf", "Korean",
         "\xED\x95\x9C\xEA\xB8\x80"},
        {"/FT /Btn /Ff 65536 /Rect [10 10 120 40] /DA (/Nope 10 Tf 0 g) /MK << /CA (Go) >>", "/Nope 10 Tf",
         "Helvetica", "Go"},
    };
    std::vector<int> nums;
    for (const Case &c : cases) nums.push_back(p.widget(c.entries));
    WidgetDoc d(p.build());
    ASSERT_TRUE(d.doc);
    std::vector<std::string> drFonts = d.keys(d.get(4, "DR/Font"));
    EXPECT_EQ(d.loadPage(), (int)nums.size());
    EXPECT_FALSE(d.hasWarning("update_text_appearance failed"));
    for (size_t i = 0; i < nums.size(); i++) {
      const Case &c = cases[i];
      std::string got = built(d, nums[i]);
      // The name written: the one expected, or (where the form holds another font under it,
      // one that did not load) that name with a number.
      std::string name = c.written.substr(1, c.written.find(' ') - 1);
      std::smatch tf;
      ASSERT_TRUE(std::regex_search(got, tf, std::regex("/(" + name + "[0-9]*)( [-.0-9]+ Tf| )"))) << got;
      EXPECT_NE(got.find("/" + std::string(tf[1]) + c.written.substr(name.size() + 1)), std::string::npos)
          << c.entries << "\n" << got;
      name = tf[1];
      pdf_obj *font = pdf_dict_gets(d.ctx, d.get(nums[i], "AP/N/Resources/Font"), name.c_str());
      if (!c.base) {
        EXPECT_EQ(pdf_to_num(d.ctx, font), 5) << c.entries;
        continue;
      }
      ASSERT_TRUE(pdf_is_indirect(d.ctx, font)) << c.entries;
      if (!strcmp(c.base, "Korean")) {
        EXPECT_TRUE(pdf_name_eq(d.ctx, pdf_dict_get(d.ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type0))) << c.entries;
      } else {
        EXPECT_STREQ(pdf_to_name(d.ctx, pdf_dict_get(d.ctx, font, PDF_NAME(BaseFont))), c.base) << c.entries;
      }
    }
    EXPECT_EQ(d.keys(d.get(4, "DR/Font")), drFonts);

    std::string saved = d.save();
    ASSERT_FALSE(saved.empty());
    kxt::Rendered img = kxt::pdftoppm(saved, 1, 72);
    EXPECT_TRUE(img.ok);
    // Poppler names the entries of /DR that are no fonts wherever a form takes them over;
    // nothing else.
    std::string complaints, line;
    std::istringstream lines(img.err);
    while (std::getline(lines, line))
      if (line != "Syntax Error: font resource is not a dictionary" &&
          line.rfind("Syntax Warning: Unknown font type: ", 0) != 0)
        complaints += line + "\n";
    EXPECT_EQ(complaints, "");
    kxt::Judged text = kxt::pdftotext(saved, 1);
    for (const Case &c : cases) EXPECT_NE(text.out.find(c.shown), std::string::npos) << c.shown << ": " << text.out;
  }
}

TEST(TextFieldAppearance, MultilineTextStaysInsideTheBorder) {
  // Judged from poppler's rendering: the pixels that the value adds to a field lie inside
  // its border ring (the ring is drawn over the inner box, the border width wide), for
  // border widths 1, 3 and 5, each alignment, and a fixed and an automatic size.
  const std::string value = "Bold words on a wide border\\nand a second line that wraps on past the end of the box";
  const int dpi = 144;
  const float scale = dpi / 72.0f;
  struct Field {
    fz_rect rect;
    float border;
    std::string entries;
  };
  std::vector<Field> fields;
  for (int border : {1, 3, 5})
    for (int q = 0; q < 3; q++)
      for (int size : {0, 12}) {
        int i = (int)fields.size();
        fz_rect r = fz_make_rect(5 + 100 * (i % 3), 5 + 50 * (i / 3), 95 + 100 * (i % 3), 50 + 50 * (i / 3));
        char rect[80];
        snprintf(rect, sizeof rect, "/Rect [%g %g %g %g]", r.x0, r.y0, r.x1, r.y1);
        fields.push_back({r, (float)border,
                          std::string("/FT /Tx /Ff 4096 ") + rect + " /Q " + std::to_string(q) + " /DA (/Helv " +
                              std::to_string(size) + " Tf 0 g) /MK << /BC [0] >> /BS << /W " + std::to_string(border) +
                              " >>"});
      }
  auto render = [&](bool withValue) {
    FormPdf p;
    for (const Field &f : fields) p.widget(f.entries + (withValue ? " /V (" + value + ")" : ""));
    WidgetDoc d(p.build());
    EXPECT_EQ(d.loadPage(), (int)fields.size());
    return kxt::pdftoppm(d.save(), 1, dpi);
  };
  kxt::Rendered with = render(true), without = render(false);
  ASSERT_TRUE(with.ok && without.ok);
  ASSERT_EQ(with.width, without.width);
  std::vector<int> inside(fields.size(), 0);
  int stray = 0, edge = 0;
  for (int y = 0; y < with.height; y++)
    for (int x = 0; x < with.width; x++) {
      if (abs(with.at(x, y)[0] - without.at(x, y)[0]) < 16) continue;
      // The pixel's square in page space must meet the inside of some field's ring.
      float px0 = x / scale, px1 = (x + 1) / scale, py1 = 300 - y / scale, py0 = 300 - (y + 1) / scale;
      bool found = false;
      for (size_t i = 0; i < fields.size() && !found; i++) {
        float in = 2 * fields[i].border + 1;
        const fz_rect &r = fields[i].rect;
        if (px1 > r.x0 + in && px0 < r.x1 - in && py1 > r.y0 + in && py0 < r.y1 - in) {
          inside[i]++;
          found = true;
          // Laid out inside, not cut by the clip: nothing at its left or right side.
          if (px0 < r.x0 + in + 0.5f || px1 > r.x1 - in - 0.5f) edge++;
        }
      }
      if (!found) stray++;
    }
  EXPECT_EQ(stray, 0);
  EXPECT_EQ(edge, 0);
  for (size_t i = 0; i < fields.size(); i++) EXPECT_GT(inside[i], 50) << fields[i].entries;
}
