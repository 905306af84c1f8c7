// The document layer's free-text callouts: the knee placed on the side that faces the
// target, /CL, /RD and /Rect (read back with qpdf --json from the saved file), the arrow
// head, the rectangle traces, refits that keep the text box's left, right and top edges and
// the target, measuring that always ends, and a box that holds every line the appearance
// draws.
//
// Line breaks are checked against FreeType advances read from the built-in font's file
// here, not through the layer.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Korvex_Annot_FreeText_Callout.h"
#include "annot_fixture.h"

using kxt::AnnotDoc;
using kxt::AnnotPdf;
using kxt::stderrOf;

namespace {

const char *const kDroidPath = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

// The built-in font's figures, read with FreeType: unscaled advances, units per em, and
// the bounding box the font writer takes its ascent and descent from.
struct Droid {
  bool ok = false;
  int upem = 0;
  float ascent = 0, descent = 0;   // thousandths, as the font descriptor holds them
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  Droid() {
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, kDroidPath, 0, &face)) return;
    upem = face->units_per_EM;
    ascent = (float)(int)(((double)face->bbox.yMax / upem + 0.0005) * 1000);
    descent = (float)(int)(((double)face->bbox.yMin / upem - 0.0005) * 1000);
    ok = upem > 0;
  }
  ~Droid() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
  // The advance of a character at a size, as the text layout computes it.
  float advance(char16_t c, float size) const {
    FT_Fixed a = 0;
    FT_Get_Advance(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_SCALE | FT_LOAD_IGNORE_TRANSFORM, &a);
    return (float)a * size / upem;
  }
  float width(const std::u16string &text, float size) const {
    float x = 0;
    for (char16_t c : text) x += advance(c, size);
    return x;
  }
};

const Droid &droid() {
  static Droid d;
  return d;
}

// A page with one callout created through the layer.
struct CalloutDoc : AnnotDoc {
  Korvex_Annot_FreeText_Callout *a = nullptr;
  CalloutDoc() : AnnotDoc(AnnotPdf().build()) {
    if (ok()) a = dynamic_cast<Korvex_Annot_FreeText_Callout *>(page->CreateAnnot(KORVEX_ANNOT_FREETEXT_CALLOUT));
  }
  std::vector<float> numbers(const char *key) { return kxt::numbersOf(ctx(), get(a, key)); }
  // The line height of the callout's font in units of the font size.
  float step() {
    pdf_obj *fonts = pdf_dict_getp(ctx(), pageDict(), "Resources/Font");
    pdf_font_desc *font = ::pdf_load_font(ctx(), doc.doc, nullptr, pdf_dict_gets(ctx(), fonts, "KORVEXDefault"));
    float s = (float)((font->ascent - font->descent) / 1000.0);
    pdf_drop_font(ctx(), font);
    return s;
  }
  // The text box height the appearance needs for lines of text at a size inside a border
  // of the given width: the border above and below, the first baseline a size below the
  // inner top, a line height for each further line, and the font's descent (from its
  // descriptor) under the last baseline.
  float held(int lines, float size, float width) {
    pdf_obj *fonts = pdf_dict_getp(ctx(), pageDict(), "Resources/Font");
    pdf_font_desc *font = ::pdf_load_font(ctx(), doc.doc, nullptr, pdf_dict_gets(ctx(), fonts, "KORVEXDefault"));
    float descent = -font->descent / 1000.0f;
    pdf_drop_font(ctx(), font);
    return 2 * width + size + (lines - 1) * step() * size + descent * size;
  }
  std::string save() {
    std::string out = dir.file("out.pdf");
    return doc.SaveDocument(kxp::utf8_to_utf16(out).c_str()) == KORVEX_OK ? out : "";
  }
};

// The callout entries of the saved file as qpdf's JSON gives them: "CL ...\nRD ...\nRect ...\n".
std::string qpdfEntries(const std::string &pdf) {
  const char *script =
      "import json, subprocess, sys\n"
      "d = json.loads(subprocess.run(['qpdf', '--json', '--json-key=qpdf', sys.argv[1]], capture_output=True).stdout)\n"
      "for o in d['qpdf'][1].values():\n"
      "    v = o.get('value')\n"
      "    if isinstance(v, dict) and v.get('/IT') == '/FreeTextCallout':\n"
      "        for k in ('/CL', '/RD', '/Rect'):\n"
      "            print(k[1:], ' '.join('%.4f' % x for x in v[k]))\n";
  kxt::RunResult r = kxt::run({"/usr/bin/python3", "-c", script, pdf});
  return r.status == 0 ? r.out : "qpdf json failed: " + r.err;
}

std::string fixed4(const std::vector<float> &v) {
  std::string s;
  char buf[64];
  for (float x : v) {
    snprintf(buf, sizeof buf, "%s%.4f", s.empty() ? "" : " ", x);
    s += buf;
  }
  return s;
}

bool allFinite(const std::vector<float> &v) {
  for (float x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

class KorvexCallout : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(droid().ok) << kDroidPath; }
};

}  // namespace

TEST_F(KorvexCallout, KneeFacesTheTargetAndRdGivesTheTextBoxBack) {
  // The text box [100 300 200 322] measured for one line at 12; targets on each side.
  struct Case {
    const char *what;
    float tx, ty;
    char side;   // where the knee goes: l, r, b(ottom), t(op), or i(nside: knee = attachment)
  } cases[] = {
      {"left", 20, 310, 'l'},   {"right", 300, 310, 'r'},  {"below", 150, 100, 'b'},
      {"above", 150, 500, 't'}, {"inside", 150, 315, 'i'},
      // 5 units left of the box (within the knee distance) and 50 above it: the top edge.
      {"near left, far above", 95, 372, 't'},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CalloutDoc d;
    ASSERT_NE(d.a, nullptr);
    fz_rect box = fz_make_rect(100, 300, 200, 322);
    std::string err = stderrOf([&] {
      EXPECT_EQ(d.a->SetAnnotInfo(c.tx, c.ty, box, u"Note", 12, 0, 100, 2, 0xFF0000, u"t", u"s", nullptr), KORVEX_OK);
    });
    float h = d.held(1, 12, 2);
    fz_rect b = fz_make_rect(100, 322 - h, 200, 322);   // one line held, top kept
    float midY = b.y0 + (b.y1 - b.y0) / 2, midX = 150;
    fz_point A, K;
    switch (c.side) {
      case 'l': A = {100, midY}; K = {90, midY}; break;
      case 'r': A = {200, midY}; K = {210, midY}; break;
      case 'b': A = {midX, b.y0}; K = {midX, b.y0 - 10}; break;
      case 't': A = {midX, b.y1}; K = {midX, b.y1 + 10}; break;
      default: A = K = {midX, b.y0}; break;
    }
    std::vector<float> cl = d.numbers("CL");
    ASSERT_EQ(cl.size(), 6u);
    EXPECT_FLOAT_EQ(cl[0], c.tx);
    EXPECT_FLOAT_EQ(cl[1], c.ty);
    EXPECT_NEAR(cl[2], K.x, 1e-3);
    EXPECT_NEAR(cl[3], K.y, 1e-3);
    EXPECT_NEAR(cl[4], A.x, 1e-3);
    EXPECT_NEAR(cl[5], A.y, 1e-3);

    // /Rect less /RD is the text box; /Rect holds the target, the knee and the head.
    fz_rect r = d.a->GetRect();
    std::vector<float> rd = d.numbers("RD");
    ASSERT_EQ(rd.size(), 4u);
    EXPECT_NEAR(r.x0 + rd[0], b.x0, 1e-3);
    EXPECT_NEAR(r.y0 + rd[1], b.y0, 1e-3);
    EXPECT_NEAR(r.x1 - rd[2], b.x1, 1e-3);
    EXPECT_NEAR(r.y1 - rd[3], b.y1, 1e-3);
    fz_point first, second;
    ASSERT_TRUE(ArrowHeadPoints("OpenArrow", cl[2], cl[3], c.tx, c.ty, 2, &first, &second));
    for (fz_point p : {fz_make_point(c.tx, c.ty), fz_make_point(cl[2], cl[3]), first, second}) {
      EXPECT_LE(r.x0, p.x - 2 + 1e-3);
      EXPECT_LE(r.y0, p.y - 2 + 1e-3);
      EXPECT_GE(r.x1, p.x + 2 - 1e-3);
      EXPECT_GE(r.y1, p.y + 2 - 1e-3);
    }
    EXPECT_EQ(kxt::nameOf(d.ctx(), d.get(d.a, "IT")), "FreeTextCallout");
    pdf_obj *lea = d.get(d.a, "LE");
    ASSERT_EQ(pdf_array_len(d.ctx(), lea), 2);
    EXPECT_EQ(kxt::nameOf(d.ctx(), pdf_array_get(d.ctx(), lea, 0)), "OpenArrow");
    EXPECT_EQ(kxt::nameOf(d.ctx(), pdf_array_get(d.ctx(), lea, 1)), "None");
    EXPECT_FLOAT_EQ(pdf_to_real(d.ctx(), pdf_dict_getp(d.ctx(), d.dict(d.a), "BS/W")), 2);

    // The traces: the rectangle with the head and the text box, then the rectangle again.
    char want[512];
    fz_rect w = fz_make_rect(r.x0 + 2, r.y0 + 2, r.x1 - 2, r.y1 - 2);
    snprintf(want, sizeof want, "Rect : %f %f %f %f calloutRect : %f %f %f %f\nIncludeRect : %f %f %f %f\n", w.x0,
             w.y0, w.x1, w.y1, b.x0, b.y0, b.x1, b.y1, w.x0, w.y0, w.x1, w.y1);
    EXPECT_EQ(err, want);

    // The saved file says the same to qpdf.
    std::string out = d.save();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(qpdfEntries(out), "CL " + fixed4(cl) + "\nRD " + fixed4(rd) + "\nRect " +
                                    fixed4({r.x0, r.y0, r.x1, r.y1}) + "\n");
  }
}

TEST_F(KorvexCallout, ShortFormBoxAndArrowHead) {
  // SetAnnotInfo(300, 500, text, 12): the box [0 0 100 22], width 2, the target to the right.
  CalloutDoc d;
  ASSERT_NE(d.a, nullptr);
  stderrOf([&] { EXPECT_EQ(d.a->SetAnnotInfo(300, 500, u"One line", 12, 0x0000FF, 100, u"t", u"s", nullptr), KORVEX_OK); });
  float h = d.held(1, 12, 2);
  float m = (22 - h) + h / 2;
  std::vector<float> cl = d.numbers("CL");
  ASSERT_EQ(cl.size(), 6u);
  EXPECT_EQ(fixed4(cl), fixed4({300, 500, 110, m, 100, m}));
  // The head: 12 units back from the target towards the knee and 6 to either side.
  fz_point first, second;
  ASSERT_TRUE(ArrowHeadPoints("OpenArrow", 110, m, 300, 500, 2, &first, &second));
  double dx = 300 - 110, dy = 500 - m, len = std::hypot(dx, dy);
  for (fz_point p : {first, second}) {
    double along = ((p.x - 300) * dx + (p.y - 500) * dy) / len;
    double across = std::fabs((p.x - 300) * -dy + (p.y - 500) * dx) / len;
    EXPECT_NEAR(along, -12, 1e-3);
    EXPECT_NEAR(across, 6, 1e-3);
  }
  // /Rect: the box, the target and the head, grown by the line width.
  fz_rect r = d.a->GetRect();
  EXPECT_FLOAT_EQ(r.x0, -2);
  EXPECT_FLOAT_EQ(r.x1, std::max({300.0f, first.x, second.x}) + 2);
  EXPECT_FLOAT_EQ(r.y1, std::max({500.0f, first.y, second.y}) + 2);
  EXPECT_NEAR(r.y0, 22 - h - 2, 1e-3);
  // No line colour: an empty /C.
  EXPECT_EQ(pdf_array_len(d.ctx(), d.get(d.a, "C")), 0);
  EXPECT_EQ(kxt::bytesOf(d.ctx(), d.get(d.a, "DA")), "/KORVEXDefault 12.000000 Tf 0.000000 0.000000 1.000000 rg");
}

TEST(KorvexCalloutArrow, LinesAlongTheAxesGiveExactHeads) {
  struct Case {
    float fx, fy, tx, ty;
    fz_point first, second;
  } cases[] = {
      {0, 0, 100, 0, {88, -6}, {88, 6}},       // to the right
      {100, 0, 0, 0, {12, -6}, {12, 6}},       // to the left
      {0, 0, 0, 100, {-6, 88}, {6, 88}},       // up
      {0, 100, 0, 0, {-6, 12}, {6, 12}},       // down
  };
  for (const Case &c : cases) {
    fz_point a, b;
    ASSERT_TRUE(ArrowHeadPoints("OpenArrow", c.fx, c.fy, c.tx, c.ty, 2, &a, &b));
    ASSERT_TRUE(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(b.x) && std::isfinite(b.y));
    // The two points, in either order.
    bool same = std::fabs(a.x - c.first.x) < 1e-4 && std::fabs(a.y - c.first.y) < 1e-4;
    fz_point p = same ? a : b, q = same ? b : a;
    EXPECT_NEAR(p.x, c.first.x, 1e-4) << c.tx << " " << c.ty;
    EXPECT_NEAR(p.y, c.first.y, 1e-4);
    EXPECT_NEAR(q.x, c.second.x, 1e-4);
    EXPECT_NEAR(q.y, c.second.y, 1e-4);
  }
  fz_point a = {7, 7}, b = {8, 8};
  EXPECT_FALSE(ArrowHeadPoints("ClosedArrow", 0, 0, 10, 0, 2, &a, &b));
  EXPECT_FALSE(ArrowHeadPoints("openarrow", 0, 0, 10, 0, 2, &a, &b));
  EXPECT_FALSE(ArrowHeadPoints(nullptr, 0, 0, 10, 0, 2, &a, &b));
  EXPECT_EQ(a.x, 7);
  EXPECT_EQ(b.y, 8);
}

TEST_F(KorvexCallout, RefitKeepsTheBoxEdgesAndTheTarget) {
  CalloutDoc d;
  ASSERT_NE(d.a, nullptr);
  fz_rect box = fz_make_rect(50, 400, 150, 430);
  stderrOf([&] { d.a->SetAnnotInfo(400, 200, box, u"One", 12, 0, 100, 2, 0, u"t", u"s", nullptr); });
  auto textBox = [&] {
    fz_rect r = d.a->GetRect();
    std::vector<float> rd = d.numbers("RD");
    return fz_make_rect(r.x0 + rd[0], r.y0 + rd[1], r.x1 - rd[2], r.y1 - rd[3]);
  };
  fz_rect before = textBox();
  EXPECT_NEAR(before.y1 - before.y0, d.held(1, 12, 2), 1e-3);

  // Three lines of text: the box grows downwards; the target stays. (The built-in font
  // draws every Latin letter one em wide.)
  stderrOf([&] { d.a->SetContents(u"One\r\nTwo\nSix"); });
  fz_rect after = textBox();
  EXPECT_NEAR(after.x0, 50, 1e-3);
  EXPECT_NEAR(after.x1, 150, 1e-3);
  EXPECT_NEAR(after.y1, 430, 1e-3);
  EXPECT_NEAR(after.y1 - after.y0, d.held(3, 12, 2), 1e-3);
  std::vector<float> cl = d.numbers("CL");
  EXPECT_FLOAT_EQ(cl[0], 400);
  EXPECT_FLOAT_EQ(cl[1], 200);

  // A new size measures the current text at that size.
  stderrOf([&] { d.a->SetFontSize(20); });
  fz_rect bigger = textBox();
  EXPECT_NEAR(bigger.y1, 430, 1e-3);
  EXPECT_NEAR(bigger.y1 - bigger.y0, d.held(3, 20, 2), 1e-3);

  // Without /RD or /CL there is nothing to refit from.
  pdf_dict_dels(d.ctx(), d.dict(d.a), "RD");
  std::string err = stderrOf([&] { d.a->SetContents(u"x"); });
  EXPECT_EQ(err, "Korvex_Annot_FreeText::SetContents, cannot get RD obj.\n.\n");
  pdf_dict_puts_drop(d.ctx(), d.dict(d.a), "RD", pdf_new_int(d.ctx(), 3));
  pdf_dict_puts_drop(d.ctx(), d.dict(d.a), "CL", pdf_new_name(d.ctx(), "X"));
  err = stderrOf([&] { d.a->SetContents(u"x"); });
  EXPECT_EQ(err, "Korvex_Annot_FreeText::SetContents, cannot get RD obj.\n.\n");
}

TEST_F(KorvexCallout, MeasuringAlwaysEndsAndStoresOnlyNumbers) {
  // Boxes of no width, sizes of 0 and below, huge sizes, a long text, a target far away
  // along an axis: every call ends and /CL, /RD and /Rect hold finite numbers.
  std::u16string longText(100000, u'가');
  struct Case {
    const char *what;
    fz_rect box;
    float size;
    const char16_t *text;
    float tx, ty;
  } cases[] = {
      {"box of width 0", {10, 10, 10, 40}, 12, u"ABC", 300, 25},
      {"reversed box", {60, 10, 10, 40}, 12, u"ABC", 300, 25},
      {"size 0", {10, 10, 110, 40}, 0, u"ABC", 300, 25},
      {"negative size", {10, 10, 110, 40}, -12, u"ABC", 300, 25},
      {"huge size", {10, 10, 110, 40}, 1e30f, u"ABCDEF", 300, 25},
      {"largest float", {10, 10, 110, 40}, 3.4e38f, u"AB", 1e38f, -1e38f},
      {"long text", {10, 10, 110, 40}, 12, longText.c_str(), 10, 5000},
      {"straight up", {10, 10, 110, 40}, 12, u"x", 60, 700},
      {"straight right", {10, 10, 110, 40}, 12, u"x", 700, 25},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CalloutDoc d;
    ASSERT_NE(d.a, nullptr);
    stderrOf([&] { EXPECT_EQ(d.a->SetAnnotInfo(c.tx, c.ty, c.box, c.text, c.size, 0, 100, 2, 0, u"t", u"s", nullptr), KORVEX_OK); });
    EXPECT_TRUE(allFinite(d.numbers("CL")));
    EXPECT_TRUE(allFinite(d.numbers("RD")));
    EXPECT_TRUE(allFinite(d.numbers("Rect")));
    EXPECT_EQ(d.numbers("CL").size(), 6u);
  }
}

TEST_F(KorvexCallout, BoxHoldsEveryLineTheAppearanceDraws) {
  // A text just narrower and just wider than the box less its border on both sides, at
  // every border width: the class sizes the box, the appearance drawn at the next load
  // breaks the lines where the font's advances say, and every line lies inside the text
  // clip: its start and end within the sides, its baseline and the font's descent under
  // the last one above the bottom, the first baseline a size below the inner top.
  const float size = 12;
  std::u16string text = u"ABCDEFGHIJ";
  const float ft = droid().width(text, size);
  const float descent = -droid().descent / 1000 * size;
  for (float width : {1.0f, 2.0f, 4.0f, 8.0f}) {
    for (float spare : {0.5f, -0.5f}) {
      SCOPED_TRACE(testing::Message() << "border " << width << " spare " << spare);
      fz_rect box = fz_make_rect(100, 500, 100 + ft + 2 * width + spare, 530);
      CalloutDoc d;
      ASSERT_NE(d.a, nullptr);
      stderrOf([&] { d.a->SetAnnotInfo(400, 515, box, text.c_str(), size, 0, 100, width, 0, u"t", u"s", nullptr); });
      int lines = spare > 0 ? 1 : 2;
      fz_rect r = d.a->GetRect();
      std::vector<float> rd = d.numbers("RD");
      fz_rect b = fz_make_rect(r.x0 + rd[0], r.y0 + rd[1], r.x1 - rd[2], r.y1 - rd[3]);
      EXPECT_NEAR(b.y1 - b.y0, d.held(lines, size, width), 1e-3);

      std::string out = d.save();
      ASSERT_FALSE(out.empty());
      AnnotDoc again(kxt::readFile(out));
      ASSERT_TRUE(again.ok());
      pdf_obj *annot = pdf_array_get(again.ctx(), again.annotsArray(), 0);
      pdf_obj *ap = pdf_dict_getp(again.ctx(), annot, "AP/N");
      ASSERT_TRUE(pdf_is_stream(again.ctx(), ap));
      std::string content = kxt::takeBuffer(again.ctx(), pdf_load_stream(again.ctx(), ap));

      // The clip of the text block, and each line's start and text (form space: the
      // origin is /Rect's corner).
      std::smatch m;
      ASSERT_TRUE(std::regex_search(content, m, std::regex("/Tx BMC\n(\\S+) (\\S+) (\\S+) (\\S+) re\nW\n")))
          << content;
      fz_rect clip = fz_make_rect(std::stof(m[1]), std::stof(m[2]), std::stof(m[1]) + std::stof(m[3]),
                                  std::stof(m[2]) + std::stof(m[4]));
      fz_rect inner = fz_make_rect(b.x0 - r.x0 + width, b.y0 - r.y0 + width, b.x1 - r.x0 - width,
                                   b.y1 - r.y0 - width);
      EXPECT_NEAR(clip.x0, b.x0 - r.x0 + width / 2, 1e-3);
      EXPECT_NEAR(clip.y0, b.y0 - r.y0 + width / 2, 1e-3);
      EXPECT_NEAR(clip.x1, b.x1 - r.x0 - width / 2, 1e-3);
      EXPECT_NEAR(clip.y1, b.y1 - r.y0 - width / 2, 1e-3);
      float x = 0, y = 0;
      std::vector<std::u16string> got;
      std::string rest = content;
      while (std::regex_search(rest, m, std::regex("(-?[0-9.]+) (-?[0-9.]+) Td\n\\(([^)]*)\\) Tj"))) {
        x += std::stof(m[1]);
        y += std::stof(m[2]);
        std::string bytes = m[3];
        std::u16string line(bytes.begin(), bytes.end());
        if (got.empty()) {
          EXPECT_NEAR(y, inner.y1 - size, 1e-3) << "first baseline";
        }
        EXPECT_GE(x, clip.x0 - 1e-3);
        EXPECT_LE(x + droid().width(line, size), clip.x1 + 1e-3) << content;
        EXPECT_GE(y - descent, clip.y0 - 1e-3) << "descent under the baseline " << y << "\n" << content;
        EXPECT_LE(y, clip.y1);
        got.push_back(line);
        rest = m.suffix();
      }
      EXPECT_EQ(got.size(), (size_t)lines) << content;
      std::u16string joined;
      for (const auto &l : got) joined += l;
      EXPECT_TRUE(joined == text) << content;
    }
  }
}
