// Note and file-attachment icons, through the page loader: the fixed symbols at the lower
// left of /Rect, the body filled in the annotation's colour and everything stroked in the
// icon's own colour, and a /Rect smaller than the icon grown to hold it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appearance_fixture.h"
#include "pdf_judge.h"

using kxt::AnnotDoc;
using kxt::annotFile;
using kxt::Drawn;
using kxt::drawOne;
using kxt::expectRect;
using kxt::g;

namespace {

// An icon's segments as offsets from the anchor; written out at an anchor the way the
// drawing stores them (the anchor plus the offset in double precision, as a float).
struct Seg {
  char op;
  std::vector<double> v;
};
std::string at(const std::vector<Seg> &segs, double x, double y) {
  std::string s;
  for (const Seg &seg : segs) {
    for (size_t i = 0; i < seg.v.size(); i++) s += g((i % 2 ? y : x) + seg.v[i]) + " ";
    s += std::string(1, seg.op) + "\n";
  }
  return s;
}

const std::vector<Seg> kNoteBody = {
    {'m', {1.33333, 16.6667}},
    {'c', {1.33333, 17.403, 1.93029, 18, 2.66667, 18}},
    {'l', {17.3333, 18}},
    {'c', {18.0697, 18, 18.6667, 17.403, 18.6667, 16.6667}},
    {'l', {18.6667, 6.66667}},
    {'c', {18.6667, 6.06971, 18.0697, 5.33333, 17.3333, 5.33333}},
    {'l', {6.66667, 5.33333}},
    {'c', {6.66667, 4.13943, 5.19391, 2.66667, 4, 2.66667}},
    {'c', {5.03486, 2.66667, 4.66667, 4.13943, 4.66667, 5.33333}},
    {'l', {2.66667, 5.33333}},
    {'c', {1.93029, 5.33333, 1.33333, 5.93029, 1.33333, 6.66667}},
    {'l', {1.33333, 16.6667}},
};
const std::vector<Seg> kNoteLines = {
    {'m', {2.66667, 14.6667}}, {'l', {17.3333, 14.6667}}, {'m', {2.66667, 11.6667}},
    {'l', {17.3333, 11.6667}}, {'m', {2.66667, 8.66667}},  {'l', {14.6667, 8.66667}},
};
const std::vector<Seg> kPinBody = {
    {'m', {6, 21.6}},        {'l', {9.6, 18.48}},  {'l', {9.6, 12}},
    {'c', {9.6, 12.96, 14.4, 12.96, 14.4, 12}},    {'l', {14.4, 18.48}},
    {'l', {18, 21.6}},       {'l', {6, 21.6}},     {'l', {9.6, 18.48}},
    {'l', {14.4, 18.48}},    {'m', {9.6, 12}},     {'c', {7.2, 12, 3.6, 9.84, 3.6, 8.4}},
    {'l', {20.4, 8.4}},      {'c', {20.4, 9.84, 16.8, 12, 14.4, 12}},
    {'c', {14.4, 12.96, 9.6, 12.96, 9.6, 12}},
};
const std::vector<Seg> kNeedle = {{'m', {12, 8.4}}, {'l', {12, 2.4}}};

std::string note(double x, double y, const std::string &fill) {
  return fill + at(kNoteBody, x, y) + "f*\n.2 .2 .2 RG\n.6 w\n1 J\n1 j\n10 M\n" + at(kNoteBody, x, y) +
         at(kNoteLines, x, y) + "S\n";
}
std::string pin(double x, double y, const std::string &fill) {
  return fill + at(kPinBody, x, y) + "f*\n.2 .65 .65 RG\n.6 w\n0 J\n0 j\n10 M\n" + at(kPinBody, x, y) +
         at(kNeedle, x, y) + "S\n";
}

}  // namespace

TEST(IconAppearance, NoteIsASpeechBubbleAtTheLowerLeft) {
  Drawn d = drawOne("<< /Type /Annot /Subtype /Text /Rect [100 200 150 260] >>");
  EXPECT_EQ(d.records, 1);
  // Red by default; the outline and the three lines dark grey, the last line shorter.
  EXPECT_EQ(d.content, note(100, 200, "1 0 0 rg\n"));
  EXPECT_NE(d.content.find("102.66667 208.66667 m\n114.6667 208.66667 l\n"), std::string::npos) << d.content;
  expectRect(d.rect, 100, 200, 150, 260);

  struct Case {
    const char *entries;
    std::string fill;
  } cases[] = {{"/C [1 1 0]", "1 1 0 rg\n"},
               {"/C [0.5]", ".5 g\n"},
               {"/C [0 0 0 1]", "0 0 0 1 k\n"},
               {"/C [1 0]", "1 0 0 rg\n"},   // neither 1, 3 nor 4 numbers: red
               {"/C (blue)", "1 0 0 rg\n"},
               {"/Name /Comment", "1 0 0 rg\n"},
               {"/Name /Key /C [0 0 1]", "0 0 1 rg\n"}};
  for (const Case &c : cases) {
    Drawn v = drawOne(std::string("<< /Type /Annot /Subtype /Text /Rect [10 20 30 40] ") + c.entries + " >>");
    EXPECT_EQ(v.content, note(10, 20, c.fill)) << c.entries;
  }
}

TEST(IconAppearance, AttachmentIsAPinWithItsNeedle) {
  Drawn d = drawOne("<< /Type /Annot /Subtype /FileAttachment /Rect [40 50 60 75] /C [0 0 1] /Name /Paperclip >>");
  EXPECT_EQ(d.records, 1);
  EXPECT_EQ(d.content, pin(40, 50, "0 0 1 rg\n"));
  // The needle runs from 8.4 down to 2.4 above the anchor, at dx 12.
  EXPECT_NE(d.content.find("52 58.4 m\n52 52.4 l\nS\n"), std::string::npos) << d.content;
  // The pin's cell is 24 wide: /Rect grows to hold it.
  expectRect(d.rect, 40, 50, 64, 75);
}

TEST(IconAppearance, OpacityRectAndAnchor) {
  // /CA 0.5: fill and outline both at half opacity.
  Drawn half = drawOne("<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /CA 0.5 >>");
  EXPECT_EQ(half.content.find("/Alp0 gs\n"), 0u) << half.content;
  EXPECT_NE(half.content.find("f*\n/Alp1 gs\n"), std::string::npos) << half.content;
  EXPECT_FLOAT_EQ(half.fillAlpha, 0.5f);
  EXPECT_FLOAT_EQ(half.strokeAlpha, 0.5f);
  Drawn none = drawOne("<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 20 20] /CA /Half >>");
  EXPECT_FLOAT_EQ(none.fillAlpha, 0);

  // Reversed corners: drawn at the smaller corner, /Rect put in order.
  Drawn rev = drawOne("<< /Type /Annot /Subtype /Text /Rect [100 200 50 150] >>");
  EXPECT_EQ(rev.content, note(50, 150, "1 0 0 rg\n"));
  expectRect(rev.rect, 50, 150, 100, 200);

  // No /Rect, or one smaller than the icon's cell (20 for the note, 24 for the pin): drawn
  // at the lower left as before, /Rect grown from there to hold the cell; a larger /Rect
  // keeps its size.
  struct Small {
    std::string annot;
    std::string content;
    float x0, y0, x1, y1;
  } small[] = {
      {"/Subtype /FileAttachment", pin(0, 0, "1 0 0 rg\n"), 0, 0, 24, 24},
      {"/Subtype /Text /Rect [50 50 50 50]", note(50, 50, "1 0 0 rg\n"), 50, 50, 70, 70},
      {"/Subtype /Text /Rect [50 50 60 90]", note(50, 50, "1 0 0 rg\n"), 50, 50, 70, 90},
      {"/Subtype /FileAttachment /Rect [50 50 50 50]", pin(50, 50, "1 0 0 rg\n"), 50, 50, 74, 74},
      {"/Subtype /Text /Rect [10 10 100 100]", note(10, 10, "1 0 0 rg\n"), 10, 10, 100, 100},
  };
  for (const Small &c : small) {
    Drawn v = drawOne("<< /Type /Annot " + c.annot + " >>");
    EXPECT_EQ(v.content, c.content) << c.annot;
    expectRect(v.rect, c.x0, c.y0, c.x1, c.y1, c.annot);
  }

  // Off-grid anchors: each coordinate is the anchor plus the constant, then a float.
  Drawn odd = drawOne("<< /Type /Annot /Subtype /Text /Rect [0.1 1234.567 30 1300] >>");
  EXPECT_EQ(odd.content, note(0.1f, 1234.567f, "1 0 0 rg\n"));
}

TEST(IconAppearance, RotatedPagesAndPixels) {
  // On a rotated page with its box off the origin, the stored form is in user space.
  for (const char *page : {"/Rotate 90", "/Rotate 180", "/Rotate 270"}) {
    AnnotDoc d(annotFile({"<< /Type /Annot /Subtype /Text /Rect [150 250 170 270] /C [0 0 1] >>",
                          "<< /Type /Annot /Subtype /FileAttachment /Rect [200 300 230 330] >>"},
                         page, {}, "[100 200 400 600]"));
    EXPECT_EQ(d.loadOnce(), 2) << page;
    EXPECT_EQ(d.appearance(4), note(150, 250, "0 0 1 rg\n")) << page;
    EXPECT_EQ(d.appearance(5), pin(200, 300, "1 0 0 rg\n")) << page;
    expectRect(d.rect(4), 150, 250, 170, 270, page);
  }

  // Rendered by poppler at 4 pixels a unit: the bubble blue between its lines, a line
  // dark grey, the pin's head red, its needle teal, and white around them.
  AnnotDoc d(annotFile({"<< /Type /Annot /Subtype /Text /Rect [20 20 40 40] /C [0 0 1] >>",
                        "<< /Type /Annot /Subtype /FileAttachment /Rect [60 20 90 50] "
                        "/FS << /Type /Filespec /F (a.txt) >> >>"},
                       "", {}, "[0 0 100 100]"));
  EXPECT_EQ(d.loadOnce(), 2);
  std::string saved = d.save();
  kxt::Rendered img = kxt::pdftoppm(saved, 1, 288);
  ASSERT_TRUE(img.ok) << img.err;
  EXPECT_EQ(img.err, "");
  auto px = [&](double x, double y) {
    const unsigned char *p = img.at((int)(x * 4), img.height - 1 - (int)(y * 4));
    return (unsigned)p[0] << 16 | (unsigned)p[1] << 8 | p[2];
  };
  EXPECT_EQ(px(30, 33), 0x0000FFu) << "bubble between the first and second line";
  unsigned line = px(30, 20 + 11.6667);
  EXPECT_LT(line >> 16, 0x60u) << std::hex << line;
  EXPECT_EQ(px(20 + 16.5, 20 + 8.6667), 0x0000FFu) << "bubble where the shorter last line has ended";
  EXPECT_EQ(px(30, 41), 0xFFFFFFu) << "above the bubble";
  EXPECT_EQ(px(72, 20 + 20.5), 0xFF0000u) << "pin head";
  unsigned needle = px(72, 20 + 5);   // .2 .65 .65
  EXPECT_NEAR((int)(needle >> 16), 51, 8) << std::hex << needle;
  EXPECT_NEAR((int)(needle >> 8 & 255), 166, 8) << std::hex << needle;
  EXPECT_NEAR((int)(needle & 255), 166, 8) << std::hex << needle;
  EXPECT_EQ(px(75, 20 + 5), 0xFFFFFFu) << "beside the needle";
}
