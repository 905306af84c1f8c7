// Line, square, circle, polygon, cloud and polyline appearances, through the page loader.
//
// Expected content lines are worked out here from the annotations' numbers (single
// precision where the drawing steps are single precision); pikepdf reads the stored forms
// as an independent check that they parse, and poppler renders them for the pixel checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// Path operators as content lines.
struct Ops {
  std::string s;
  Ops &m(float x, float y) { return add(g(x) + " " + g(y) + " m"); }
  Ops &l(float x, float y) { return add(g(x) + " " + g(y) + " l"); }
  Ops &c(float x1, float y1, float x2, float y2, float x3, float y3) {
    return add(g(x1) + " " + g(y1) + " " + g(x2) + " " + g(y2) + " " + g(x3) + " " + g(y3) + " c");
  }
  Ops &add(const std::string &line) {
    s += line + "\n";
    return *this;
  }
};

// The stroke state lines the shapes write: round caps and joins at width w.
std::string strokeState(float w) { return g(w) + " w\n1 J\n1 j\n10 M\n"; }
const std::string kRedStroke = "1 0 0 RG\n" + strokeState(1);

std::string annot(const std::string &subtype, const std::string &rest) {
  return "<< /Type /Annot /Subtype /" + subtype + " " + rest + " >>";
}

// The wing points of an arrow head at e pointing away from s, width w.
void wings(fz_point s, fz_point e, float w, fz_point *w1, fz_point *w2) {
  double t = std::atan2((double)e.y - s.y, (double)e.x - s.x) + M_PI, len = 6.0 * w;
  *w1 = fz_make_point((float)(e.x + len * std::cos(t - 0.5)), (float)(e.y + len * std::sin(t - 0.5)));
  *w2 = fz_make_point((float)(e.x + len * std::cos(t + 0.5)), (float)(e.y + len * std::sin(t + 0.5)));
}

// A stored /Rect went to page space and back in single precision: a few float steps off.
void expectNear(fz_rect r, fz_rect want) {
  EXPECT_NEAR(r.x0, want.x0, 1e-4);
  EXPECT_NEAR(r.y0, want.y0, 1e-4);
  EXPECT_NEAR(r.x1, want.x1, 1e-4);
  EXPECT_NEAR(r.y1, want.y1, 1e-4);
}

size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Lines.

TEST(LineAppearance, PlainLineAndItsBox) {
  Drawn d = drawOne(annot("Line", "/L [100 100 200 100] /Rect [0 0 1 1]"));
  EXPECT_EQ(d.records, 1);
  EXPECT_EQ(d.content, kRedStroke + "100 100 m\n200 100 l\nS\n");
  // 5.5 on each side (W/2 + 5), then W more.
  expectRect(d.rect, 93.5f, 93.5f, 206.5f, 106.5f);

  // A sloped line in CMYK at width 3 and half opacity.
  Drawn s = drawOne(annot("Line", "/L [10 20 40 60] /C [0 1 0 0] /BS << /W 3 >> /CA 0.5"));
  EXPECT_EQ(s.content, "/Alp0 gs\n0 1 0 0 K\n" + strokeState(3) + "10 20 m\n40 60 l\nS\n");
  expectRect(s.rect, 10 - 6.5f - 3, 20 - 6.5f - 3, 40 + 6.5f + 3, 60 + 6.5f + 3);
}

TEST(LineAppearance, EndingsFromLE) {
  const fz_point a = fz_make_point(0, 0), b = fz_make_point(100, 0);
  fz_point atB1, atB2, atA1, atA2;
  wings(a, b, 1, &atB1, &atB2);   // the head at the last point
  wings(b, a, 1, &atA1, &atA2);   // the head at the first point
  // The wings of a width-1 head at (100, 0) on a level line from the origin.
  EXPECT_NEAR(atB1.x, 94.7345, 1e-4);
  EXPECT_NEAR(atB1.y, 2.8766, 1e-4);
  EXPECT_NEAR(atB2.y, -2.8766, 1e-4);
  const std::string line = "0 0 m\n100 0 l\n";
  const std::string openB = Ops().m(atB1.x, atB1.y).l(100, 0).l(atB2.x, atB2.y).s;
  const std::string closedB = openB + Ops().l(atB1.x, atB1.y).s;
  const std::string openA = Ops().m(atA1.x, atA1.y).l(0, 0).l(atA2.x, atA2.y).s;
  const std::string closedA = openA + Ops().l(atA1.x, atA1.y).s;
  struct Case {
    const char *le;
    std::string path;
  } cases[] = {
      {"/LE [/None /OpenArrow]", line + openB},
      {"/LE [/OpenArrow /None]", line + openA},
      {"/LE [/ClosedArrow /ClosedArrow]", line + closedA + closedB},
      {"/LE [/ClosedArrow]", line + closedA},
      {"/LE /OpenArrow", line},                       // a name, not an array: no endings
      {"/LE [(OpenArrow) /OpenArrow]", line + openB},  // a string is no ending
      {"/LE [/Circle /openarrow]", line},              // other names draw nothing
      {"/LE 7 0 R", line + openA},                     // resolved: object 7 is [/OpenArrow]
      {"", line},
  };
  for (const Case &c : cases) {
    AnnotDoc d(annotFile({annot("Line", std::string("/L [0 0 100 0] ") + c.le)}, "", {"/x", "/y", "[/OpenArrow]"}));
    EXPECT_EQ(d.loadOnce(), 1) << c.le;
    EXPECT_EQ(d.appearance(4), kRedStroke + c.path + "S\n") << c.le;
    // Width-1 wings stay inside the 5.5 margin: the box is the plain one.
    expectRect(d.rect(4), -6.5f, -6.5f, 106.5f, 6.5f, c.le);
  }
}

TEST(LineAppearance, WideArrowHeadsGrowTheBox) {
  // Width 10: the wings are 60 long and reach past the 10-unit margin.
  Drawn d = drawOne(annot("Line", "/L [100 100 200 100] /LE [/ClosedArrow /OpenArrow] /BS << /W 10 >>"));
  fz_point a1, a2, b1, b2;
  wings(fz_make_point(200, 100), fz_make_point(100, 100), 10, &a1, &a2);
  wings(fz_make_point(100, 100), fz_make_point(200, 100), 10, &b1, &b2);
  EXPECT_EQ(d.content, "1 0 0 RG\n" + strokeState(10) + "100 100 m\n200 100 l\n" +
                           Ops().m(a1.x, a1.y).l(100, 100).l(a2.x, a2.y).l(a1.x, a1.y).s +
                           Ops().m(b1.x, b1.y).l(200, 100).l(b2.x, b2.y).s + "S\n");
  float top = std::max(a1.y, a2.y), bottom = std::min(a1.y, a2.y);
  ASSERT_GT(top, 110);
  expectNear(d.rect, fz_make_rect(90 - 10, bottom - 10, 210 + 10, top + 10));
}

TEST(LineAppearance, ZeroLengthAndMissingNumbers) {
  // A line of no length: a head still points somewhere (along +x), and nothing is NaN.
  Drawn z = drawOne(annot("Line", "/L [50 50 50 50] /LE [/OpenArrow /OpenArrow]"));
  EXPECT_EQ(z.records, 1);
  EXPECT_EQ(z.content.find("nan"), std::string::npos);
  fz_point w1, w2;
  wings(fz_make_point(50, 50), fz_make_point(50, 50), 1, &w1, &w2);
  EXPECT_NE(z.content.find(Ops().m(w1.x, w1.y).l(50, 50).l(w2.x, w2.y).s), std::string::npos) << z.content;
  // Missing or non-numeric numbers of /L read as 0.
  Drawn m = drawOne(annot("Line", "/L [10 (x)]"));
  EXPECT_EQ(m.content, kRedStroke + "10 0 m\n0 0 l\nS\n");
  expectRect(m.rect, -6.5f, -6.5f, 16.5f, 6.5f);
  Drawn none = drawOne(annot("Line", "/Rect [1 2 3 4]"));
  EXPECT_EQ(none.content, kRedStroke + "0 0 m\n0 0 l\nS\n");
}

// ---------------------------------------------------------------------------------------
// Squares and circles.

TEST(SquareAppearance, FilledThenStrokedInsideTheRect) {
  Drawn d = drawOne(annot("Square", "/Rect [20 200 80 250] /IC [0 0 1] /BS << /W 4 >>"));
  const std::string path = "22 202 m\n78 202 l\n78 248 l\n22 248 l\n22 202 l\n";
  // Fill first, then the stroke state, written once.
  EXPECT_EQ(d.content, "0 0 1 rg\n" + path + "f\n1 0 0 RG\n" + strokeState(4) + path + "S\n");
  expectRect(d.rect, 20, 200, 80, 250);

  // Reversed corners are put in order before the inset; no /IC, no fill.
  Drawn r = drawOne(annot("Square", "/Rect [80 250 20 200] /C [0.25]"));
  EXPECT_EQ(r.content, ".25 G\n" + strokeState(1) + "20.5 200.5 m\n79.5 200.5 l\n79.5 249.5 l\n20.5 249.5 l\n"
                       "20.5 200.5 l\nS\n");
  expectRect(r.rect, 20, 200, 80, 250);

  // Widths of 0 or below, or no number, are 1; an /IC of 2 numbers gives no fill.
  for (const char *entries : {"/BS << /W 0 >>", "/BS << /W -2 >>", "/BS << /W /Thick >>", "/IC [1 0]", "/BS 5"}) {
    Drawn w = drawOne(annot("Square", std::string("/Rect [0 0 10 10] ") + entries));
    EXPECT_EQ(w.content, kRedStroke + ".5 .5 m\n9.5 .5 l\n9.5 9.5 l\n.5 9.5 l\n.5 .5 l\nS\n") << entries;
  }
}

TEST(CircleAppearance, FourQuartersFromTheLeftPoint) {
  struct Case {
    const char *rect;
    float x0, y0, x1, y1, w;
  } cases[] = {{"[100 200 180 250]", 100, 200, 180, 250, 1},
               {"[180 250 100 200]", 100, 200, 180, 250, 1},   // reversed: put in order first
               {"[-30.5 7 12.25 90]", -30.5f, 7, 12.25f, 90, 2.5f}};
  for (const Case &c : cases) {
    std::string bs = c.w == 1 ? "" : "/BS << /W " + g(c.w) + " >>";
    Drawn d = drawOne(annot("Circle", std::string("/Rect ") + c.rect + " /IC [1 1 0] /C [0 0 0] " + bs));
    // Each step in single precision, as the drawing computes it.
    const float k = 0.5522848f;
    float h = c.w / 2;
    float X0 = c.x0 + h, Y0 = c.y0 + h, X1 = c.x1 - h, Y1 = c.y1 - h;
    float cx = X0 + (X1 - X0) * 0.5f, cy = Y0 + (Y1 - Y0) * 0.5f;
    float a = cx - (cx - X0) * k, b = cy + (Y1 - cy) * k, cc = cx + (X1 - cx) * k, dd = cy - (cy - Y0) * k;
    std::string path =
        Ops().m(X0, cy).c(X0, b, a, Y1, cx, Y1).c(cc, Y1, X1, b, X1, cy).c(X1, dd, cc, Y0, cx, Y0).c(a, Y0, X0, dd, X0, cy).s;
    EXPECT_EQ(d.content, "1 1 0 rg\n" + path + "f\n0 0 0 RG\n" + strokeState(c.w) + path + "S\n") << c.rect;
    expectRect(d.rect, c.x0, c.y0, c.x1, c.y1, c.rect);
  }
  // The first case's numbers, for the record: the control points sit k of the way out.
  Drawn d = drawOne(annot("Circle", "/Rect [100 200 180 250]"));
  EXPECT_NE(d.content.find("100.5 225 m\n100.5 238.53098 118.18475 249.5 140 249.5 c\n"), std::string::npos)
      << d.content;
}

// ---------------------------------------------------------------------------------------
// Polygons and polylines.

TEST(PolygonAppearance, ClosedByALineAndFilledFirst) {
  Drawn d = drawOne(annot("Polygon", "/Vertices [20 300 80 300 50 350] /IC [1 1 0]"));
  const std::string path = "20 300 m\n80 300 l\n50 350 l\n20 300 l\n";
  EXPECT_EQ(d.content, "1 1 0 rg\n" + path + "f\n" + kRedStroke + path + "S\n");
  expectRect(d.rect, 19, 299, 81, 351);

  // Odd numbers and non-numbers: whole pairs only, a non-number read as 0.
  Drawn odd = drawOne(annot("Polygon", "/Vertices [10 10 (x) 30 50]"));
  EXPECT_EQ(odd.content, kRedStroke + "10 10 m\n0 30 l\n10 10 l\nS\n");
  expectRect(odd.rect, -1, 9, 11, 31);
}

TEST(PolygonAppearance, FlatAndTinyVertexListsKeepTheirStroke) {
  struct Case {
    const char *subtype;
    const char *entries;
    std::string content;
    float x0, y0, x1, y1;
  } cases[] = {
      // On one level or upright line the box still grows by W, so the stroke is not cut.
      {"Polygon", "/Vertices [10 10 50 10 90 10] /BS << /W 2 >>",
       "1 0 0 RG\n" + strokeState(2) + "10 10 m\n50 10 l\n90 10 l\n10 10 l\nS\n", 8, 8, 92, 12},
      {"PolyLine", "/Vertices [10 50 110 50]", kRedStroke + "10 50 m\n110 50 l\nS\n", 9, 49, 111, 51},
      {"PolyLine", "/Vertices [30 10 30 80]", kRedStroke + "30 10 m\n30 80 l\nS\n", 29, 9, 31, 81},
      // One vertex: its point only (a polyline gets no endings).
      {"Polygon", "/Vertices [30 40]", kRedStroke + "30 40 m\n30 40 l\nS\n", 29, 39, 31, 41},
      {"PolyLine", "/Vertices [30 40] /LE [/OpenArrow /ClosedArrow]", kRedStroke + "30 40 m\nS\n", 29, 39, 31, 41},
      // No whole pair: nothing drawn, the form sits at the existing /Rect.
      {"Polygon", "/Vertices [7] /IC [0 0 1]", "", 10, 20, 60, 70},
      {"PolyLine", "/Vertices []", "", 10, 20, 60, 70},
      {"Polygon", "/Vertices (1 2 3 4)", "", 10, 20, 60, 70},
      {"PolyLine", "", "", 10, 20, 60, 70},
  };
  for (const Case &c : cases) {
    std::string what = std::string(c.subtype) + " " + c.entries;
    Drawn d = drawOne(annot(c.subtype, std::string("/Rect [60 70 10 20] ") + c.entries));
    EXPECT_EQ(d.records, 1) << what;
    EXPECT_EQ(d.content, c.content) << what;
    expectRect(d.rect, c.x0, c.y0, c.x1, c.y1, what);
  }
}

TEST(PolylineAppearance, EndingsAtTheFirstAndLastVertex) {
  const fz_point p0 = fz_make_point(20, 400), p1 = fz_make_point(80, 420), p2 = fz_make_point(120, 400);
  fz_point l1, l2, f1, f2;
  wings(p1, p2, 1, &l1, &l2);   // at the last vertex, away from the one before it
  wings(p1, p0, 1, &f1, &f2);   // at the first vertex, away from the second
  const std::string line = "20 400 m\n80 420 l\n120 400 l\n";
  const std::string closedLast = Ops().m(l1.x, l1.y).l(120, 400).l(l2.x, l2.y).l(l1.x, l1.y).s;
  const std::string openFirst = Ops().m(f1.x, f1.y).l(20, 400).l(f2.x, f2.y).s;

  Drawn d = drawOne(annot("PolyLine", "/Vertices [20 400 80 420 120 400] /LE [/None /ClosedArrow] /IC [0 0 1]"));
  EXPECT_EQ(d.content, kRedStroke + line + closedLast + "S\n");   // never filled
  fz_rect box = fz_make_rect(20, 400, 120, 420);
  for (fz_point p : {l1, l2}) box = kx::include_point_in_box(box, p);
  expectNear(d.rect, kx::expand_box(box, 1));

  Drawn both = drawOne(annot("PolyLine", "/Vertices [20 400 80 420 120 400] /LE [/OpenArrow /ClosedArrow]"));
  EXPECT_EQ(both.content, kRedStroke + line + openFirst + closedLast + "S\n");

  // Two vertices: the two ends of the one segment.
  fz_point a1, a2, b1, b2;
  wings(fz_make_point(100, 10), fz_make_point(10, 10), 1, &a1, &a2);
  wings(fz_make_point(10, 10), fz_make_point(100, 10), 1, &b1, &b2);
  Drawn two = drawOne(annot("PolyLine", "/Vertices [10 10 100 10] /LE [/OpenArrow /OpenArrow]"));
  EXPECT_EQ(two.content, kRedStroke + "10 10 m\n100 10 l\n" + Ops().m(a1.x, a1.y).l(10, 10).l(a2.x, a2.y).s +
                             Ops().m(b1.x, b1.y).l(100, 10).l(b2.x, b2.y).s + "S\n");
  expectNear(two.rect, fz_make_rect(9, std::min(a1.y, a2.y) - 1, 101, std::max(a1.y, a2.y) + 1));
}

// ---------------------------------------------------------------------------------------
// Clouds.

namespace {

std::string cloud(const std::string &rest) { return annot("Polygon", "/IT /PolygonCloud " + rest); }

}  // namespace

TEST(CloudAppearance, ArcsBulgeAwayFromTheCentre) {
  // A square of side 30 around the centre (115, 115): each edge gets two arcs of 15, the
  // control point 0.7 x 7.5 = 5.25 out from the arc's middle, away from the centre.
  const char *arcs[][3] = {
      // start, control point (both control points), end
      {"100 100", "107.5 94.75", "115 100"},   {"115 100", "122.5 94.75", "130 100"},
      {"130 100", "135.25 107.5", "130 115"},  {"130 115", "135.25 122.5", "130 130"},
      {"130 130", "122.5 135.25", "115 130"},  {"115 130", "107.5 135.25", "100 130"},
      {"100 130", "94.75 122.5", "100 115"},   {"100 115", "94.75 107.5", "100 100"},
  };
  std::string outline = "100 100 m\n", strokes;
  for (auto &a : arcs) {
    outline += std::string(a[1]) + " " + a[1] + " " + a[2] + " c\n";
    strokes += std::string(a[0]) + " m\n" + a[1] + " " + a[1] + " " + a[2] + " c\n";
  }
  // The fill runs through the same arcs (non-zero winding), then the arcs are stroked.
  Drawn d = drawOne(cloud("/Rect [90 90 140 140] /Vertices [100 100 130 100 130 130 100 130] /IC [0 1 1]"));
  EXPECT_EQ(d.records, 1);
  EXPECT_EQ(d.content, "0 1 1 rg\n" + outline + "h\nf\n" + kRedStroke + strokes + "S\n");
  expectRect(d.rect, 89, 89, 141, 141);

  // Without /IC only the arcs; a /Rect smaller than the arcs grows to hold them, then by W.
  Drawn small = drawOne(cloud("/Rect [125 125 105 105] /Vertices [100 100 130 100 130 130 100 130]"));
  EXPECT_EQ(small.content, kRedStroke + strokes + "S\n");
  expectRect(small.rect, 93.75f, 93.75f, 136.25f, 136.25f);
}

TEST(CloudAppearance, ShortEdgesTiesAndTinyVertexLists) {
  // A 10-unit edge gets no arc and the next edge is measured from where the last arc
  // ended: here from (100, 100) to (110, 130), 31.6 long, two arcs.
  Drawn d = drawOne(cloud("/Rect [90 90 140 140] /Vertices [100 100 110 100 110 130]"));
  EXPECT_EQ(count(d.content, " c\n"), 4u) << d.content;
  EXPECT_EQ(d.content.find("110 100"), std::string::npos) << d.content;
  EXPECT_EQ(d.content.find("100 100 m\n"), kRedStroke.size()) << d.content;

  // The centre on the edge's line: both candidates are as far, the second (above) wins.
  Drawn tie = drawOne(cloud("/Rect [100 90 130 110] /Vertices [100 100 130 100]"));
  EXPECT_EQ(tie.content, kRedStroke +
                             "100 100 m\n107.5 105.25 107.5 105.25 115 100 c\n115 100 m\n122.5 105.25 122.5 105.25 "
                             "130 100 c\n130 100 m\n122.5 105.25 122.5 105.25 115 100 c\n115 100 m\n107.5 105.25 "
                             "107.5 105.25 100 100 c\nS\n");

  // A single vertex draws nothing; no vertex at all keeps /Rect as it is (not grown).
  Drawn one = drawOne(cloud("/Rect [10 20 60 70] /Vertices [30 40] /IC [1 0 0]"));
  EXPECT_EQ(one.content, "");
  expectRect(one.rect, 9, 19, 61, 71);
  Drawn none = drawOne(cloud("/Rect [60 70 10 20] /IC [1 0 0]"));
  EXPECT_EQ(none.content, "");
  expectRect(none.rect, 10, 20, 60, 70);
}

TEST(CloudAppearance, ArcCountIsBounded) {
  // Two edges of 120,000: 20,000 arcs are drawn; file coordinates that ask for millions
  // of arcs (or more than an int holds) drop the annotation instead.
  Drawn many = drawOne(cloud("/Rect [0 -10 120000 10] /Vertices [0 0 120000 0]"));
  EXPECT_EQ(many.records, 1);
  EXPECT_EQ(count(many.content, " c\n"), 20000u);
  for (const char *v : {"[0 0 1000000000 0]", "[0 0 600024 0]", "[-2147483647 0 2147483647 0]",
                        "[0 0 1000000000 0 0 1000000000]"}) {
    Drawn huge = drawOne(cloud(std::string("/Rect [0 0 10 10] /Vertices ") + v));
    EXPECT_EQ(huge.records, 0) << v;
    EXPECT_EQ(huge.content, "") << v;
    bool warned = false;
    for (const std::string &w : huge.warnings) warned |= w.find("ignoring broken annotation") != std::string::npos;
    EXPECT_TRUE(warned) << v;
  }
}

// ---------------------------------------------------------------------------------------
// Pages: rotation, boxes off the origin, pixels.

TEST(ShapeAppearance, RotatedPagesStoreUserSpace) {
  for (const char *page : {"/Rotate 90", "/Rotate 180", "/Rotate 270"}) {
    AnnotDoc d(annotFile({annot("Square", "/Rect [150 250 170 300]"), annot("Line", "/L [150 250 170 300]")}, page,
                         {}, "[100 200 400 600]"));
    EXPECT_EQ(d.loadOnce(), 2) << page;
    expectRect(d.rect(4), 150, 250, 170, 300, page);
    EXPECT_EQ(d.appearance(4), kRedStroke + "150.5 250.5 m\n169.5 250.5 l\n169.5 299.5 l\n150.5 299.5 l\n"
                                            "150.5 250.5 l\nS\n")
        << page;
    expectRect(d.rect(5), 143.5f, 243.5f, 176.5f, 306.5f, page);
    std::string saved = d.save();
    for (int num : {4, 5}) {
      int form = pdf_to_num(d.ctx, pdf_dict_getp(d.ctx, d.obj(num), "AP/N"));
      kxt::Judged j = kxt::pikepdfOps(saved, form);
      EXPECT_TRUE(j.ok) << page << j.out << j.err;
    }
  }
}

namespace {

// A page of 300 x 400 filled with a mid blue, holding the annotations; rendered by poppler
// at 72 dpi with the annotations drawn, so pixel (x, 399 - y) shows user point (x, y).
kxt::Rendered renderOnBlue(const std::vector<std::string> &annots) {
  std::vector<std::string> objs = {kxt::streamObject("", "0.2 0.3 0.8 rg 0 0 300 400 re f")};
  std::string list;
  for (size_t i = 0; i < annots.size(); i++) list += std::to_string(5 + i) + " 0 R ";
  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R /Annots [" + list + "] >>");
  b.add(objs[0]);
  for (const std::string &a : annots) b.add(a);
  AnnotDoc d(b.build());
  kx::pdf_page *page = d.loadPage();
  if (page) kx::pdf_drop_page(d.ctx, page);
  std::string saved = d.save();
  kxt::Rendered img = kxt::pdftoppm(saved, 1, 72);
  EXPECT_EQ(img.err, "") << "poppler's complaints";
  return img;
}

// The colour at user point (x, y) of a 72-dpi rendering, as 0xRRGGBB.
unsigned pixel(const kxt::Rendered &img, int x, int y) {
  const unsigned char *p = img.at(x, img.height - 1 - y);
  return (unsigned)p[0] << 16 | (unsigned)p[1] << 8 | p[2];
}

bool near(unsigned got, unsigned want) {
  for (int shift : {16, 8, 0})
    if (std::abs((int)((got >> shift) & 255) - (int)((want >> shift) & 255)) > 40) return false;
  return true;
}

}  // namespace

TEST(ShapeAppearance, PixelsOfStrokeFillAndOutside) {
  const unsigned blue = 0x334CCC, white = 0xFFFFFF, black = 0x000000, red = 0xFF0000, yellow = 0xFFFF00;
  kxt::Rendered img = renderOnBlue({
      annot("Square", "/Rect [20 20 100 80] /C [1] /IC [1 0 0] /BS << /W 6 >>"),
      annot("Circle", "/Rect [120 20 200 80] /C [0] /IC [1 1 0] /BS << /W 6 >>"),
      annot("Line", "/L [20 120 200 120] /C [1] /BS << /W 6 >>"),
      annot("Polygon", "/Vertices [20 160 100 160 60 230] /C [0] /IC [1 0 0] /BS << /W 4 >>"),
      annot("Polygon", "/IT /PolygonCloud /Rect [120 160 240 250] /Vertices [130 170 230 170 230 240 130 240] "
                       "/C [1] /IC [1 1 0] /BS << /W 2 >>"),
      annot("PolyLine", "/Vertices [20 300 250 300] /C [0] /BS << /W 6 >>"),
  });
  ASSERT_TRUE(img.ok) << img.err;
  struct Probe {
    const char *what;
    int x, y;
    unsigned colour;
  } probes[] = {
      {"square stroke (3 in from the left edge)", 23, 50, white},
      {"square inside", 60, 50, red},
      {"left of the square", 14, 50, blue},
      {"circle stroke at its top", 160, 77, black},
      {"circle inside", 160, 50, yellow},
      {"circle's corner, outside", 123, 23, blue},
      {"line", 110, 120, white},
      {"above the line", 110, 127, blue},
      {"polygon's base", 60, 160, black},
      {"polygon inside", 60, 185, red},
      {"beside the polygon's apex", 40, 225, blue},
      {"cloud inside", 180, 205, yellow},
      {"cloud inside, near the lower edge", 180, 172, yellow},
      {"outside the cloud", 180, 160, blue},
      {"level polyline (two vertices)", 135, 300, black},
      {"above the polyline", 135, 306, blue},
  };
  for (const Probe &p : probes) EXPECT_TRUE(near(pixel(img, p.x, p.y), p.colour)) << p.what << ": " << std::hex << pixel(img, p.x, p.y);
}
