// Annotations without appearance streams through the rotation tool: highlights,
// underlines, strike-outs, redactions, ink, lines, squares, circles, polygons, clouds,
// polylines, notes and file attachments get an /AP /N form (and then a popup), drawn
// where the annotation is on pages of every rotation and on boxes off the origin; a
// second run writes the file again byte for byte; squiggly and caret annotations get
// nothing.
//
// The judges are independent of the engine: pikepdf reads the structure and parses every
// stored stream, qpdf checks the file, and poppler renders each output page next to a
// reference page that draws the same marks in its own content (text markup and ink), or
// with and without its annotations, whose difference must lie in the annotations' own
// regions (shapes and icons).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "pdf_fixture.h"
#include "pdf_judge.h"
#include "turnleaf_tool.h"

using kxt::Tool;

namespace {

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// The page's marks, placed relative to its box origin (ox, oy): each kind's annotation
// (without /AP) and, for the reference page, what its appearance draws in user space.
struct Marks {
  double ox, oy;
  std::string at(double x, double y) const { return num(ox + x) + " " + num(oy + y); }
  // Quad points of the box (x0, y0)-(x1, y1), in the usual order p1 p2 p3 p4.
  std::string quad(double x0, double y0, double x1, double y1) const {
    return "/QuadPoints [" + at(x0, y1) + " " + at(x1, y1) + " " + at(x0, y0) + " " + at(x1, y0) + "]";
  }
  std::string rect(double x0, double y0, double x1, double y1) const {
    return "/Rect [" + at(x0, y0) + " " + at(x1, y1) + "]";
  }

  std::vector<std::string> annots() const {
    return {
        "<< /Type /Annot /Subtype /Highlight " + rect(40, 300, 160, 312) + " " + quad(40, 300, 160, 312) +
            " /CA 0.8 /T (A) >>",
        "<< /Type /Annot /Subtype /Underline " + rect(40, 260, 160, 272) + " " + quad(40, 260, 160, 280) +
            " /T (A) >>",
        "<< /Type /Annot /Subtype /StrikeOut " + rect(40, 220, 160, 232) + " " + quad(40, 220, 160, 240) +
            " /C [0 0.6 0] /T (A) >>",
        "<< /Type /Annot /Subtype /Redact " + rect(40, 140, 160, 190) + " " + quad(40, 140, 160, 190) +
            " /CA 1 /OC [0 0 1] /AFC [1 0.5 0] /T (A) >>",
        "<< /Type /Annot /Subtype /Ink " + rect(0, 0, 1, 1) + " /InkList [[" + at(180, 100) + " " + at(220, 160) +
            " " + at(260, 100) + "]] /C [1 0 1] /BS << /W 4 >> /T (A) >>",
    };
  }
  // The same marks drawn in page content (the appearances' geometry worked out by hand).
  std::string content() const {
    std::ostringstream c;
    c << "q /Half gs 1 1 0 rg " << at(40, 300) << " 120 12 re f Q\n";
    c << "q 0 0 1 RG 1.4 w " << at(40, 261.5) << " m " << at(160, 261.5) << " l S Q\n";
    c << "q 0 .6 0 RG 1.4 w " << at(40, 227.5) << " m " << at(160, 227.5) << " l S Q\n";
    // The redaction's outline is cut by its form's box, which is the quad's box.
    c << "q " << at(40, 140) << " 120 50 re W n 1 .5 0 rg " << at(40, 140) << " 120 50 re f 0 0 1 RG 2 w "
      << at(40, 140) << " 120 50 re S Q\n";
    c << "q 1 0 1 RG 4 w 1 J 1 j " << at(180, 100) << " m " << at(180, 100) << " " << at(180, 100) << " "
      << at(200, 130) << " c " << at(200, 130) << " " << at(220, 160) << " " << at(240, 130) << " c " << at(260, 100)
      << " l S Q\n";
    return c.str();
  }
};

struct PageSetup {
  std::string box;
  double ox, oy;
  int rotate;
};

// Pages of every rotation, and boxes off the origin.
const PageSetup kSetups[] = {
    {"[0 0 300 400]", 0, 0, 0},     {"[0 0 300 400]", 0, 0, 90},      {"[0 0 300 400]", 0, 0, 180},
    {"[0 0 300 400]", 0, 0, 270},   {"[100 200 400 600]", 100, 200, 0}, {"[100 200 400 600]", 100, 200, 90},
    {"[-50 -80 250 320]", -50, -80, 270},
};

// The annotated document: the annotations of marks on page 1 (contents 4, annotations from
// 6 on), a squiggly and a caret on page 2 (object 5); the reference: page 1 drawing the
// marks in its content.
std::string document(const PageSetup &p, bool annotated) {
  Marks m{p.ox, p.oy};
  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add(annotated ? "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>" : "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox " + p.box + " /Rotate " + std::to_string(p.rotate) +
                     " /Contents 4 0 R /Resources << /ExtGState << /Half << /ca 0.4 >> >> >>";
  std::vector<std::string> annots = annotated ? m.annots() : std::vector<std::string>{};
  if (annotated) {
    page += " /Annots [";
    for (size_t i = 0; i < annots.size(); i++) page += std::to_string(6 + i) + " 0 R ";
    page += "]";
  }
  b.add(page + " >>");
  std::string mark = "0 0 0 RG .5 w " + m.at(10, 390) + " m " + m.at(20, 390) + " l S\n";
  b.addStream("", annotated ? mark : mark + m.content());
  if (annotated) {
    int first = 6 + (int)annots.size();
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox " + p.box + " /Annots [" + std::to_string(first) + " 0 R " +
          std::to_string(first + 1) + " 0 R] >>");
    for (const std::string &a : annots) b.add(a);
    b.add("<< /Type /Annot /Subtype /Squiggly " + m.rect(40, 20, 160, 32) + " " + m.quad(40, 20, 160, 32) + " >>");
    b.add("<< /Type /Annot /Subtype /Caret " + m.rect(200, 20, 220, 32) + " >>");
  }
  return b.build();
}

// Pixels that differ clearly between two renderings, and the pixels the reference inks.
struct Diff {
  long differ = 0, inked = 0;
};
Diff compare(const kxt::Rendered &a, const kxt::Rendered &b) {
  Diff d;
  if (a.width != b.width || a.height != b.height) {
    d.differ = -1;
    return d;
  }
  for (int y = 0; y < a.height; y++)
    for (int x = 0; x < a.width; x++) {
      const unsigned char *p = a.at(x, y), *q = b.at(x, y);
      bool ink = q[0] < 200 || q[1] < 200 || q[2] < 200;
      d.inked += ink;
      int delta = 0;
      for (int k = 0; k < 3; k++) delta = std::max(delta, std::abs((int)p[k] - (int)q[k]));
      if (delta > 60) d.differ++;
    }
  return d;
}

std::vector<std::string> lines(const std::string &s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string field(const std::string &line, const std::string &key) {
  size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  size_t end = line.find(' ', at);
  if (line[at] == '[') end = line.find(']', at) + 1;
  return line.substr(at, end - at);
}

}  // namespace

TEST(TurnleafAppearance, MarkupWithoutAppearanceIsDrawnWhereItIs) {
  Tool t;
  for (const PageSetup &p : kSetups) {
    std::string label = p.box + " /Rotate " + std::to_string(p.rotate);
    SCOPED_TRACE(label);
    std::string in = t.path("in.pdf"), ref = t.path("ref.pdf");
    kxt::writeFile(in, document(p, true));
    kxt::writeFile(ref, document(p, false));
    // Two runs: the second writes the file again byte for byte; qpdf finds it sound.
    std::string out = kxt::rotateTwice(t, in, "markup");

    // Each drawn kind has a form and a popup; squiggly and caret have neither.
    kxt::Judged annots = kxt::pikepdfAnnots(out);
    ASSERT_TRUE(annots.ok) << label << annots.err;
    int drawn = 0, bare = 0;
    for (const std::string &l : lines(annots.out)) {
      std::string subtype = l.substr(4, l.find(' ', 4) - 4);
      if (subtype == "/Popup") continue;
      bool none = subtype == "/Squiggly" || subtype == "/Caret";
      EXPECT_EQ(field(l, "ap") == "-", none) << label << ": " << l;
      EXPECT_EQ(field(l, "popup") == "-", none) << label << ": " << l;
      (none ? bare : drawn)++;
    }
    EXPECT_EQ(drawn, 5) << label << annots.out;
    EXPECT_EQ(bare, 2) << label << annots.out;
    kxt::Judged ops = kxt::pikepdfAppearanceOps(out);
    EXPECT_TRUE(ops.ok) << label << ops.out << ops.err;

    // Rendered with its annotations, the page looks like the reference page (only edge
    // pixels of the strokes may differ).
    kxt::Rendered got = kxt::pdftoppm(out, 1, 72), want = kxt::pdftoppm(ref, 1, 72);
    ASSERT_TRUE(got.ok && want.ok) << label << got.err << want.err;
    EXPECT_EQ(got.err, "") << label << ": poppler's complaints";
    Diff d = compare(got, want);
    EXPECT_GT(d.inked, 5000) << label;
    EXPECT_LT(d.differ, d.inked / 50) << label << ": " << d.differ << " of " << d.inked << " inked pixels differ";

  }
}

// ---------------------------------------------------------------------------------------
// Shapes and icons.

namespace {

// One annotation (its entries without /AP) and the region, relative to the box origin,
// that its drawing must stay in.
struct Mark {
  std::string subtype, entries;
  double x0, y0, x1, y1;
};

std::vector<Mark> marks(double ox, double oy) {
  auto at = [&](double x, double y) { return num(ox + x) + " " + num(oy + y); };
  return {
      {"Line", "/L [" + at(20, 350) + " " + at(120, 350) + "] /LE [/OpenArrow /ClosedArrow] /BS << /W 2 >>", 5, 335,
       135, 365},
      {"Square", "/Rect [" + at(150, 320) + " " + at(220, 380) + "] /IC [0 0 1] /C [0 0.5 0]", 148, 318, 222, 382},
      {"Circle", "/Rect [" + at(230, 320) + " " + at(290, 380) + "] /BS << /W 3 >>", 228, 318, 292, 382},
      {"Polygon", "/Vertices [" + at(20, 240) + " " + at(100, 240) + " " + at(60, 300) + "] /IC [1 1 0]", 15, 235,
       105, 305},
      {"Polygon",
       "/IT /PolygonCloud /Rect [" + at(140, 230) + " " + at(280, 300) + "] /Vertices [" + at(150, 240) + " " +
           at(270, 240) + " " + at(270, 290) + " " + at(150, 290) + "] /IC [0 1 1]",
       135, 225, 285, 305},
      {"PolyLine",
       "/Vertices [" + at(20, 180) + " " + at(120, 200) + " " + at(200, 180) + "] /LE [/None /ClosedArrow] /C [0 0 1]",
       10, 170, 210, 210},
      {"PolyLine", "/Vertices [" + at(220, 180) + " " + at(290, 180) + "]", 215, 175, 295, 185},   // level
      {"Text", "/Rect [" + at(20, 100) + " " + at(40, 120) + "] /C [1 1 0]", 18, 98, 42, 122},
      {"FileAttachment", "/Rect [" + at(80, 100) + " " + at(105, 125) + "] /FS << /Type /Filespec /F (a.txt) >>", 78,
       98, 107, 127},
  };
}

std::string shapeDocument(const PageSetup &p) {
  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  std::vector<Mark> ms = marks(p.ox, p.oy);
  std::string list;
  for (size_t i = 0; i < ms.size(); i++) list += std::to_string(5 + i) + " 0 R ";
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox " + p.box + " /Rotate " + std::to_string(p.rotate) +
        " /Contents 4 0 R /Annots [" + list + "] >>");
  b.addStream("", "0.9 0.9 0.9 rg " + num(p.ox) + " " + num(p.oy) + " 300 400 re f\n");
  for (const Mark &m : ms) b.add("<< /Type /Annot /Subtype /" + m.subtype + " " + m.entries + " /T (Reviewer) >>");
  return b.build();
}

// Where poppler shows user point (u, v) of the box (relative to its origin) at 72 dpi.
void toDevice(int rotate, double u, double v, double *x, double *y) {
  const double w = 300, h = 400;
  switch (rotate) {
    case 90: *x = v, *y = u; break;
    case 180: *x = w - u, *y = v; break;
    case 270: *x = h - v, *y = w - u; break;
    default: *x = u, *y = h - v; break;
  }
}

struct DeviceBox {
  double x0, y0, x1, y1;
  bool holds(int x, int y) const { return x + 1 > x0 && x < x1 && y + 1 > y0 && y < y1; }
};

DeviceBox deviceBox(int rotate, const Mark &m) {
  double ax, ay, bx, by;
  if (m.subtype == "Text" && rotate != 0) {
    // Poppler keeps notes upright (as if /F had NoRotate): the form hangs from the
    // device point of the rectangle's upper-left corner, unturned.
    toDevice(rotate, m.x0 + 2, m.y1 - 2, &ax, &ay);
    return {ax - 2, ay - 2, ax + 22, ay + 22};
  }
  toDevice(rotate, m.x0, m.y0, &ax, &ay);
  toDevice(rotate, m.x1, m.y1, &bx, &by);
  return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

}  // namespace

TEST(TurnleafShapes, ShapesAndIconsWithoutAppearanceAreDrawnWhereTheyAre) {
  Tool t;
  for (const PageSetup &p : kSetups) {
    std::string label = p.box + " /Rotate " + std::to_string(p.rotate);
    SCOPED_TRACE(label);
    std::string in = t.path("in.pdf");
    kxt::writeFile(in, shapeDocument(p));
    // Two runs: the second writes the file again byte for byte; qpdf finds it sound.
    std::string out = kxt::rotateTwice(t, in, "shapes");

    // Every mark has a form and a popup.
    kxt::Judged annots = kxt::pikepdfAnnots(out);
    ASSERT_TRUE(annots.ok) << label << annots.err;
    int drawn = 0;
    for (const std::string &l : lines(annots.out)) {
      if (l.find(" /Popup ") != std::string::npos) continue;
      EXPECT_NE(field(l, "ap"), "-") << label << ": " << l;
      EXPECT_NE(field(l, "popup"), "-") << label << ": " << l;
      drawn++;
    }
    EXPECT_EQ(drawn, (int)marks(0, 0).size()) << label << annots.out;
    kxt::Judged ops = kxt::pikepdfAppearanceOps(out);
    EXPECT_TRUE(ops.ok) << label << ops.out << ops.err;

    // Rendered with and without annotations: the difference lies in the marks' regions,
    // and every region holds some of it.
    kxt::Rendered with = kxt::pdftoppm(out, 1, 72), without = kxt::pdftoppm(out, 1, 72, {"-hide-annotations"});
    ASSERT_TRUE(with.ok && without.ok) << label << with.err << without.err;
    EXPECT_EQ(with.err, "") << label << ": poppler's complaints";
    ASSERT_EQ(with.width, without.width) << label;
    const std::vector<Mark> ms = marks(p.ox, p.oy);
    std::vector<DeviceBox> boxes;
    for (const Mark &m : ms) boxes.push_back(deviceBox(p.rotate, m));
    std::vector<long> inside(ms.size(), 0);
    long stray = 0;
    for (int y = 0; y < with.height; y++)
      for (int x = 0; x < with.width; x++) {
        const unsigned char *a = with.at(x, y), *b = without.at(x, y);
        int delta = 0;
        for (int k = 0; k < 3; k++) delta = std::max(delta, std::abs((int)a[k] - (int)b[k]));
        if (delta <= 60) continue;
        bool placed = false;
        for (size_t i = 0; i < boxes.size(); i++)
          if (boxes[i].holds(x, y)) inside[i]++, placed = true;
        stray += !placed;
      }
    for (size_t i = 0; i < ms.size(); i++) EXPECT_GT(inside[i], 40) << label << ": " << ms[i].subtype << " " << ms[i].entries;
    EXPECT_EQ(stray, 0) << label;

  }
}
