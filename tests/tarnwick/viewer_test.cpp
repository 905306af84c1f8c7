// The viewer component without a display: the core's pages, renders and stamp texts,
// and the dispatch ids with their state and events.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "ViewerControl.h"
#include "ViewerCore.h"
#include "pdf_fixture.h"
#include "test_pixels.h"
#include "test_util.h"

using kxt::PdfBuilder;
using viewer::DispatchError;
using viewer::PageImage;
using viewer::StampText;
using viewer::Variant;
using viewer::ViewerCore;
using viewer::ViewerDispatch;

namespace {

// One page with the given page entries (a box among them) and content stream.
std::string onePage(const std::string &entries, const std::string &content = "") {
  // The objects are added in the order their references assume: catalog 1, page tree 2, page 3,
  // content stream 4. The page's resources are empty, so content may use only operators that need
  // no resources, such as the rectangles filled with rg elsewhere in this file.
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /Resources << >> /Contents 4 0 R " + entries + " >>");
  b.addStream("", content);
  return b.build();
}

// The /Rotate value is written as given, negative ones included. For example, rotated(90) gives a
// 200 x 300 box that the core reports as 300 x 200 with one quarter turn.
std::string rotated(int rotate, const std::string &box = "[0 0 200 300]", const std::string &content = "") {
  return onePage("/MediaBox " + box + " /Rotate " + std::to_string(rotate), content);
}

// The code of the DispatchError that call throws; 0 when it throws none.
uint32_t dispatchErrorOf(const std::function<void()> &call) {
  // Only a DispatchError is caught; any other exception passes on to the caller. A return of 0
  // therefore means that the call finished normally.
  try {
    call();
  } catch (const DispatchError &e) {
    return e.code();
  }
  return 0;
}

// A file in a private folder, opened by a core.
struct Opened {
  // The folder is declared first, so it is destroyed last, after the core that opened the file
  // inside it.
  kxt::TempDir dir;
  ViewerCore core;
  std::string path;
  std::string error;
  bool ok = false;
  // Nothing is asserted here, because gtest's ASSERT macros need a void function. The caller
  // checks ok and error instead.
  explicit Opened(const std::string &bytes, const std::string &password = "") {
    path = dir.file("doc.pdf");
    kxt::writeFile(path, bytes);
    ok = core.Open(path, password, &error);
  }
};

// EXPECT rather than ASSERT, since this function returns a value. On failure, the test goes on
// with whatever RenderPage left in img.
PageImage render(ViewerCore &core, int page, double zoom, int turns) {
  PageImage img;
  std::string error;
  EXPECT_TRUE(core.RenderPage(page, zoom, turns, &img, &error)) << error;
  return img;
}

using kxt::Ink;
using kxt::inkOf;

// An exact match, so any anti-aliased edge pixel counts as neither white nor red. The exact pixel
// counts in the rectangle test rely on this.
bool isWhite(const unsigned char *p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }
bool isPureRed(const unsigned char *p) { return p[0] == 255 && p[1] == 0 && p[2] == 0; }
// Matches red blended over white with equal green and blue. For example, opacity 150 gives (255,
// 105, 105): 255 > 200, 105 < 215, and 150 > 40. White fails because its red and green are equal.
bool isReddish(const unsigned char *p) { return p[0] > 200 && p[1] < 215 && p[0] - p[1] > 40 && p[1] == p[2]; }

// The face is always "Arial". The default colorref 0x0000FF draws as pure red (255, 0, 0), as the
// colour test shows, and the default opacity of 255 draws it opaque.
StampText stamp(int page, const std::string &text, float x, float y, int size, int angle,
                uint32_t colorref = 0x0000FF, int opacity = 255) {
  StampText s;
  s.page = page;
  s.text = text;
  s.x = x;
  s.y = y;
  s.face = "Arial";
  s.size = size;
  s.colorref = colorref;
  s.opacity = opacity;
  s.angle = angle;
  return s;
}

// A rectangle (x0, y0)-(x1, y1) on an image w x h, turned clockwise a quarter turn.
struct Rect {
  // w and h are the size of the image that the rectangle lies on. A turn swaps them.
  double x0, y0, x1, y1, w, h;
};
// A point (x, y) on a w x h image moves to (h - y, x) on an h x w image. For example, {20, 220,
// 60, 270, 200, 300} becomes {30, 20, 80, 60, 300, 200}.
Rect turnClockwise(Rect r) { return {r.h - r.y1, r.x0, r.h - r.y0, r.x1, r.h, r.w}; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Pages

TEST(ViewerCore, PageCountSizeAndRotationAsShown) {
  // The width, height and turns are the page as shown, after its /Rotate. For example, -90 is
  // reported as three clockwise turns.
  struct Case {
    const char *label;
    std::string file;
    int count;
    float width, height;
    int turns;
  } cases[] = {
      {"three pages", kxt::simplePages(3), 3, 200, 300, 0},
      {"rotate 90", rotated(90), 1, 300, 200, 1},
      {"rotate 180", rotated(180), 1, 200, 300, 2},
      {"rotate 270", rotated(270), 1, 300, 200, 3},
      {"rotate -90", rotated(-90), 1, 300, 200, 3},
      {"inherited rotation", kxt::simplePages(1, "", "/Rotate 90"), 1, 300, 200, 1},
      {"crop box", onePage("/MediaBox [0 0 200 300] /CropBox [10 20 110 220]"), 1, 100, 200, 0},
      {"box away from the origin", onePage("/MediaBox [-100 -50 300 250]"), 1, 400, 300, 0},
      {"claims two billion pages", kxt::oddPageTree("3 0 R", "2000000000"), 1, 100, 100, 0},
  };
  // A crop box wins over the media box: 110 - 10 = 100 wide. A box away from the origin is
  // measured by its extent: 300 - (-100) = 400. The two-billion case expects one page, not the
  // claimed /Count.
  for (const Case &c : cases) {
    Opened o(c.file);
    ASSERT_TRUE(o.ok) << c.label << ": " << o.error;
    EXPECT_EQ(o.core.PageCount(), c.count) << c.label;
    for (int i = 0; i < c.count; i++) {
      float w = 0, h = 0;
      // This starts at -1, a value no case expects, so a call that succeeds without writing turns
      // is still caught.
      int turns = -1;
      ASSERT_TRUE(o.core.PageSize(i, &w, &h)) << c.label;
      ASSERT_TRUE(o.core.PageRotation(i, &turns)) << c.label;
      EXPECT_FLOAT_EQ(w, c.width) << c.label << " page " << i;
      EXPECT_FLOAT_EQ(h, c.height) << c.label << " page " << i;
      EXPECT_EQ(turns, c.turns) << c.label << " page " << i;
    }
  }
}

TEST(ViewerCore, BrokenFilesFailToOpenWithAnError) {
  kxt::TempDir dir;
  std::string good = kxt::simplePages(2);
  // A page tree with no kids and a count of zero: a structurally valid file with nothing to show.
  std::string noPages = [] {
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [] /Count 0 >>");
    return b.build();
  }();
  std::string random;
  // Fixed bytes from 0 to 250, the same on every run: i = 0 gives 13, and i = 1 gives 7932 % 251 =
  // 151.
  for (int i = 0; i < 4096; i++) random += (char)((i * 7919 + 13) % 251);
  struct Case {
    const char *label;
    std::string path;
  } cases[] = {
      {"missing", dir.file("missing.pdf")},
      {"empty", dir.file("empty.pdf")},
      {"random bytes", dir.file("random.pdf")},
      {"header only", dir.file("header.pdf")},
      {"no pages", dir.file("nopages.pdf")},
      {"a directory", dir.file("folder.pdf")},
  };
  // Each case file is written except missing.pdf, which must not exist. folder.pdf is made a
  // directory.
  kxt::writeFile(dir.file("empty.pdf"), "");
  kxt::writeFile(dir.file("random.pdf"), random);
  kxt::writeFile(dir.file("header.pdf"), "%PDF-1.4\n");
  kxt::writeFile(dir.file("nopages.pdf"), noPages);
  ASSERT_EQ(mkdir(dir.file("folder.pdf").c_str(), 0700), 0);
  kxt::writeFile(dir.file("good.pdf"), good);

  // One core is shared by every case. After the first case, good.pdf is already open when the next
  // bad open is tried, so IsOpen being false shows that a failed Open leaves no document open.
  ViewerCore core;
  for (const Case &c : cases) {
    std::string error;
    EXPECT_FALSE(core.Open(c.path, "", &error)) << c.label;
    EXPECT_FALSE(error.empty()) << c.label;
    EXPECT_FALSE(core.IsOpen()) << c.label;
    EXPECT_EQ(core.PageCount(), 0) << c.label;
    PageImage img;
    EXPECT_FALSE(core.RenderPage(0, 100, 0, &img, &error)) << c.label;
    // The same core still opens a good file afterwards.
    ASSERT_TRUE(core.Open(dir.file("good.pdf"), "", &error)) << c.label << ": " << error;
    EXPECT_EQ(core.PageCount(), 2) << c.label;
  }
}

// qpdf's --encrypt takes the user password, then the owner password, then the key length. "secret"
// is therefore what opening needs.
TEST(ViewerCore, PasswordProtectedDocumentNeedsItsPassword) {
  if (!kxt::haveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  kxt::TempDir dir;
  kxt::writeFile(dir.file("plain.pdf"), kxt::simplePages(1));
  kxt::RunResult r = kxt::run({"qpdf", "--encrypt", "secret", "owner", "256", "--", dir.file("plain.pdf"),
                               dir.file("locked.pdf")});
  ASSERT_EQ(r.status, 0) << r.err;
  ViewerCore core;
  std::string error;
  EXPECT_FALSE(core.Open(dir.file("locked.pdf"), "", &error));
  // Only the attempt with no password is checked for a message that mentions the password.
  EXPECT_NE(error.find("password"), std::string::npos) << error;
  EXPECT_FALSE(core.Open(dir.file("locked.pdf"), "wrong", &error));
  ASSERT_TRUE(core.Open(dir.file("locked.pdf"), "secret", &error)) << error;
  PageImage img = render(core, 0, 100, 0);
  // Any non-white pixel shows that the decrypted content was drawn.
  EXPECT_GT(inkOf(img, [](const unsigned char *p) { return !isWhite(p); }).count, 0);
}

TEST(ViewerCore, PagesAndAreasOutOfRangeFailCleanly) {
  // A core that never opened a file refuses to render, with a message, and refuses stamps.
  ViewerCore closed;
  PageImage img;
  std::string error;
  EXPECT_FALSE(closed.RenderPage(0, 100, 0, &img, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(closed.AddStamp(stamp(0, "X", 10, 10, 12, 0)));

  Opened o(kxt::simplePages(2));
  ASSERT_TRUE(o.ok) << o.error;
  float w, h;
  // -1, then 2 (one past the last of two pages), then a value far out of range.
  for (int bad : {-1, 2, 1000}) {
    error.clear();
    EXPECT_FALSE(o.core.RenderPage(bad, 100, 0, &img, &error)) << bad;
    EXPECT_NE(error.find("out of range"), std::string::npos) << bad << ": " << error;
    EXPECT_FALSE(o.core.PageSize(bad, &w, &h)) << bad;
    EXPECT_FALSE(o.core.AddStamp(stamp(bad, "X", 10, 10, 12, 0))) << bad;
  }
  // Zoom must be positive and bounded; a zoom of 1e9 percent is refused along with zero and
  // negative values.
  EXPECT_FALSE(o.core.RenderPage(0, 0, 0, &img, &error));
  EXPECT_FALSE(o.core.RenderPage(0, -100, 0, &img, &error));
  EXPECT_FALSE(o.core.RenderPage(0, 1e9, 0, &img, &error));
  // The rectangle starts at (500, 500), outside the 200 x 300 image that zoom 100 gives, so there
  // is nothing to draw.
  viewer::PixelRect outside{500, 500, 10, 10};
  EXPECT_FALSE(o.core.RenderPage(0, 100, 0, &img, &error, &outside));
  // A page whose object is lost keeps its place and shows as an empty page.
  Opened lost(kxt::oddPageTree("3 0 R 9 0 R", "2"));
  ASSERT_TRUE(lost.ok) << lost.error;
  EXPECT_EQ(lost.core.PageCount(), 2);
  ASSERT_TRUE(lost.core.RenderPage(1, 100, 0, &img, &error)) << error;
  EXPECT_EQ(inkOf(img, isWhite).count, img.width * img.height);
}

// ---------------------------------------------------------------------------------------
// Rendering

TEST(ViewerCore, FilledRectangleLandsWhereExpectedAtEachZoomAndRotation) {
  // Red rectangle x 20..60, y 30..80 in PDF space on a 200 x 300 page.
  const std::string content = "1 0 0 rg 20 30 40 50 re f";
  // 4 page rotations x 2 zooms x 4 view turns make 32 renders, each checked pixel-exactly.
  for (int pageRotate : {0, 90, 180, 270}) {
    Opened o(rotated(pageRotate, "[0 0 200 300]", content));
    ASSERT_TRUE(o.ok) << o.error;
    for (double zoom : {100.0, 200.0}) {
      for (int view = 0; view < 4; view++) {
        std::string label = "page /Rotate " + std::to_string(pageRotate) + ", zoom " +
                            std::to_string((int)zoom) + ", view " + std::to_string(view);
        // The unrotated page as seen (y downwards), turned clockwise by both rotations.
        Rect r{20, 300 - 80, 60, 300 - 30, 200, 300};
        // The turns add up to as many as six, and four turns bring the rectangle back.
        for (int t = 0; t < pageRotate / 90 + view; t++) r = turnClockwise(r);
        double s = zoom / 100;
        // Edges are rounded after scaling. At zoom 200 with no turns, x runs from 40 to 120.
        int x0 = (int)std::lround(r.x0 * s), y0 = (int)std::lround(r.y0 * s);
        int x1 = (int)std::lround(r.x1 * s), y1 = (int)std::lround(r.y1 * s);

        PageImage img = render(o.core, 0, zoom, view);
        ASSERT_EQ(img.width, (int)std::lround(r.w * s)) << label;
        ASSERT_EQ(img.height, (int)std::lround(r.h * s)) << label;
        Ink red = inkOf(img, isPureRed);
        EXPECT_EQ(red.x0, x0) << label;
        EXPECT_EQ(red.y0, y0) << label;
        // x1 and y1 are exclusive edges, so the last red pixel is one before them. For page
        // rotation 0, view 1 and zoom 100, red covers x 30..79 and y 20..59: 50 x 40 = 2000 pixels
        // on a 300 x 200 image.
        EXPECT_EQ(red.x1, x1 - 1) << label;
        EXPECT_EQ(red.y1, y1 - 1) << label;
        EXPECT_EQ(red.count, (x1 - x0) * (y1 - y0)) << label;
        // Every pixel is either pure red or white, so the rectangle's edges fall on whole pixels
        // with no blending.
        EXPECT_EQ(inkOf(img, isWhite).count, img.width * img.height - red.count) << label;
      }
    }
  }
}

TEST(ViewerCore, ClippedRenderMatchesThatAreaOfTheWholePage) {
  // A 90-rotated page with a red and a blue rectangle. The 120-degree stamp lets the clip cross
  // text as well.
  Opened o(rotated(90, "[0 0 200 300]", "1 0 0 rg 20 30 40 50 re f 0 0 1 rg 100 200 30 30 re f"));
  ASSERT_TRUE(o.ok) << o.error;
  ASSERT_TRUE(o.core.AddStamp(stamp(0, "Clip", 120, 80, 30, 120)));
  for (int view = 0; view < 4; view++) {
    PageImage whole = render(o.core, 0, 150, view);
    // The rectangle is x, y, width, height. At zoom 150 the page shows as 450 x 300 in view 0 and
    // 300 x 450 in view 1, so this clip fits whole in each view.
    viewer::PixelRect clip{37, 51, 180, 140};
    PageImage part;
    std::string error;
    ASSERT_TRUE(o.core.RenderPage(0, 150, view, &part, &error, &clip)) << error;
    EXPECT_EQ(part.x, 37);
    EXPECT_EQ(part.y, 51);
    EXPECT_EQ(part.pageWidth, whole.width);
    EXPECT_EQ(part.pageHeight, whole.height);
    // The expected size is the clip cut to the image, for views where the clip would run past the
    // edge.
    ASSERT_EQ(part.width, std::min(180, whole.width - 37)) << view;
    ASSERT_EQ(part.height, std::min(140, whole.height - 51)) << view;
    int differing = 0;
    // Each byte must match the full render at the clip's offset: partial drawing may not shift or
    // smooth anything.
    for (int y = 0; y < part.height; y++)
      for (int x = 0; x < part.width; x++)
        if (memcmp(part.at(x, y), whole.at(x + 37, y + 51), 3) != 0) differing++;
    EXPECT_EQ(differing, 0) << "view " << view;
  }
}

// ---------------------------------------------------------------------------------------
// Stamp texts

// The position rule, checked with an upright "I" (a bar from the baseline up) whose
// expected place as seen is worked out by hand from the rule in ViewerCore.h.
TEST(ViewerStamps, PositionRuleForEachPageRotation) {
  // At zoom 100 one page unit is one pixel, so a 40-unit "I" is about 29 pixels tall.
  const int size = 40;
  const double cap = 0.729 * size;   // height of "I" in Liberation Sans
  // The angle passed equals the page rotation, so the bar stands upright as seen. For rotations 0
  // and 180, (x, y) lands at (x, 300 - y). For 90 the pairs fit u = y, v = 200 - x, so (50, 100)
  // maps to (100, 150). For 270 they fit u = y + 100, v = 300 - x.
  struct Case {
    int rotate;
    float x, y;       // AddText position
    double u, v;      // baseline start as seen (x right, y down) on the 200 x 300 page
  } cases[] = {
      {0, 50, 100, 50, 200},    {0, 170, 260, 170, 40},       // corner: (W - 30, H - 40)
      {90, 50, 100, 100, 150},  {90, 160, 270, 270, 40},      // corner: (H - 40, W - 30)
      {180, 50, 100, 50, 200},  {180, 170, 260, 170, 40},     // corner: (W - 30, H - 40)
      {270, 150, 100, 200, 150}, {270, 260, 170, 270, 40},    // corner: (W - 40, H - 30)
  };
  for (const Case &c : cases) {
    std::string label = "rotate " + std::to_string(c.rotate) + " at (" + std::to_string((int)c.x) + ", " +
                        std::to_string((int)c.y) + ")";
    Opened o(rotated(c.rotate));
    ASSERT_TRUE(o.ok) << o.error;
    ASSERT_TRUE(o.core.AddStamp(stamp(0, "I", c.x, c.y, size, c.rotate)));
    PageImage img = render(o.core, 0, 100, 0);
    Ink ink = inkOf(img, [](const unsigned char *p) { return !isWhite(p); });
    ASSERT_GT(ink.count, 0) << label;
    // Upright: a narrow bar standing on the baseline, just right of the start.
    EXPECT_NEAR(ink.y1 + 1, c.v, 1.5) << label;
    EXPECT_NEAR(ink.y0, c.v - cap, 2.0) << label;
    // The bar starts at or after the start point (side bearing) and is at most 9 pixels wide.
    EXPECT_GE(ink.x0, c.u) << label;
    EXPECT_LE(ink.x1, c.u + 9) << label;
  }
}

// The reader's status-stamp tables for pages whose box starts at the origin: corner
// stamps end up in the upper-right corner and diagonal stamps around the centre, falling
// at 30 degrees, on pages rotated 0, 90, 180 and 270.
TEST(ViewerStamps, ReaderPositionTablesLandAsIntended) {
  // This core never opens a document; it is used only to measure text widths.
  ViewerCore measurer;
  const std::string date = "2024-05-01";
  // k(t) = t (1 - cos 30°) / 2 is half of what a line of length t loses in width when tilted 30°.
  // Adding it to (W - t) / 2 centres the tilted line. For t = 200, k = (200 - 173.2) / 2 = 13.4.
  auto k = [](double t) { return (t - std::sqrt(3.0) * t * 0.5) * 0.5; };
  struct Page {
    float boxW, boxH;
  } pages[] = {{595, 842}, {842, 595}, {612, 792}, {792, 612}};
  for (const Page &pg : pages) {
    for (int r : {0, 90, 180, 270}) {
      bool odd = r == 90 || r == 270;
      // W and H are the page as seen: the box's sides swap for quarter turns.
      double W = odd ? pg.boxH : pg.boxW, H = odd ? pg.boxW : pg.boxH;
      for (bool diagonal : {false, true}) {
        std::string label = std::to_string((int)pg.boxW) + "x" + std::to_string((int)pg.boxH) + " rotate " +
                            std::to_string(r) + (diagonal ? " diagonal" : " corner");
        const std::string text = diagonal ? "SUPERSEDED" : "APPROVED";
        // Diagonal sizes scale with the seen width against 595. W = 842 gives a label size of
        // (int)63.7 = 63 and a date size of (int)28.3 = 28.
        int Ls = diagonal ? (int)(45 * W / 595) : 15, Ds = diagonal ? (int)(20 * W / 595) : 8;
        double L = measurer.MeasureText("Arial", (float)Ls, text);
        while (L > W) L = measurer.MeasureText("Arial", (float)(Ls -= 5), text);
        double D = measurer.MeasureText("Arial", (float)Ds, date);
        while (D > W || Ls < Ds) D = measurer.MeasureText("Arial", (float)(Ds = (int)(Ds - 2.25)), date);
        double X = 0, Y = 0, X2 = 0, Y2 = 0;
        if (!diagonal) {
          // Corner stamps: the label starts 92 from the right edge with its baseline at H - 40,
          // and the date sits 20 higher. For 90 and 270 the coordinates are given in the rotated
          // form that the position rule reads.
          const double o = 92;
          if (r == 0 || r == 180) X = W - o, Y = H - 40, X2 = W - 50, Y2 = H - 20;
          if (r == 90) X = H - 40, Y = W - o, X2 = H - 20, Y2 = W - 50;
          if (r == 270) X = W - 40, Y = H - o, X2 = W - 20, Y2 = H - 50;
        } else if (r == 0) {
          // Since sin 30° = 1/2, a tilted line rises L/2, and L/4 puts its middle at the centre.
          // The date goes one label size lower, and both lines move down by half a label size on
          // landscape pages.
          X = k(L) + (W - L) / 2, Y = H / 2 + L / 4;
          X2 = k(D) + (W - D) / 2, Y2 = H / 2 + D / 4 + Ls;
          if (H <= W) Y -= Ls / 2.0, Y2 -= Ls / 2.0;
        } else if (r == 90) {
          X = H / 2 + L / 4 - Ls / 2.0, Y = k(L) + (W - L) / 2;
          X2 = H / 2 + D / 4 + Ls / 2.0, Y2 = k(D) + (W - D) / 2;
        } else if (r == 180) {
          X = k(L) + (W - L) / 2, Y = H / 2 + L / 4 - Ls / 2.0;
          X2 = k(D) + (W - D) / 2, Y2 = H / 2 + D / 4 + Ls / 2.0;
        } else {
          // The 270 rows place the lines by d = |W - H| rather than by centring.
          double d = std::abs(W - H);
          X = H < W ? 2 * d + L / 4 : d + L / 4 - 2.5 * Ls;
          X2 = H < W ? 2 * d + D / 4 + Ls : d + D / 4 - 1.5 * Ls;
          Y = k(L) + (W - L) / 2 + H - W, Y2 = k(D) + (W - D) / 2 + H - W;
        }
        // Adding the page rotation makes the text fall at 30 degrees as seen, whatever the page's
        // /Rotate.
        int angle = (diagonal ? 30 : 0) + r;

        Opened o(rotated(r, "[0 0 " + std::to_string((int)pg.boxW) + " " + std::to_string((int)pg.boxH) + "]"));
        ASSERT_TRUE(o.ok) << o.error;
        ASSERT_TRUE(o.core.AddStamp(stamp(0, text, (float)X, (float)Y, Ls, angle, 0x0000FF, 150)));
        ASSERT_TRUE(o.core.AddStamp(stamp(0, date, (float)X2, (float)Y2, Ds, angle, 0x0000FF, 150)));
        // Zoom 50 halves everything, so ink coordinates are doubled back into page units.
        PageImage img = render(o.core, 0, 50, 0);
        ASSERT_EQ(img.width, (int)std::lround(W / 2)) << label;
        Ink ink = inkOf(img, isReddish);
        ASSERT_GT(ink.count, 50) << label;
        // Back to page units as seen.
        double x0 = ink.x0 * 2.0, x1 = (ink.x1 + 1) * 2.0, y0 = ink.y0 * 2.0, y1 = (ink.y1 + 1) * 2.0;
        if (!diagonal) {
          EXPECT_GE(x0, W - 95) << label;
          EXPECT_LE(x1, W - 2) << label;
          EXPECT_GE(y0, 5) << label;               // the date line, 20 below the top
          EXPECT_NEAR(y1, 40, 3) << label;         // the label's baseline
          // Level text is much wider than tall. A tilted line would fail this.
          EXPECT_GT(x1 - x0, 1.5 * (y1 - y0)) << label;   // level lines
        } else {
          // The ink's centroid should lie within 5% of the seen width from the middle.
          EXPECT_NEAR(ink.mx * 2.0, W / 2, 0.05 * W) << label;
          // The rows for 270 place the text by |W - H|, which centres it on sheets of
          // A4's proportions; on others it is centred across and lies higher or lower.
          bool a4Shape = std::abs(std::max(W, H) / std::min(W, H) - std::sqrt(2.0)) < 0.01;
          if (r != 270 || a4Shape) {
            EXPECT_NEAR(ink.my * 2.0, H / 2, 0.12 * H) << label;
          }
          // Falling text has its principal axis clockwise as seen, which inkOf reports as negative
          // degrees.
          EXPECT_NEAR(ink.slopeDegrees, -30, 4) << label;
          // The ink must span at least 80% of the label's horizontal extent, L cos 30°.
          EXPECT_GT(x1 - x0, 0.8 * L * std::cos(M_PI / 6)) << label;
          // Nothing may be drawn off the page.
          EXPECT_GE(x0, 0) << label;
          EXPECT_LE(x1, W) << label;
          EXPECT_GE(y0, 0) << label;
          EXPECT_LE(y1, H) << label;
        }
      }
    }
  }
}

// A colorref holds red in its low byte, so 0x336699 draws as (0x99, 0x66, 0x33). Opacity 150 over
// white gives 255 - 255 x 150 / 255 = 105 for a zero channel.
TEST(ViewerStamps, ColourIsAColorrefAndOpacityBlendsOverThePage) {
  struct Case {
    uint32_t colorref;
    int opacity;
    int r, g, b;
  } cases[] = {
      {0x0000FF, 255, 255, 0, 0},       {0x00FF00, 255, 0, 255, 0},     {0xFF0000, 255, 0, 0, 255},
      {0x336699, 255, 0x99, 0x66, 0x33}, {0x0000FF, 150, 255, 105, 105}, {0xFF0000, 150, 105, 105, 255},
  };
  for (const Case &c : cases) {
    Opened o(rotated(0));
    ASSERT_TRUE(o.ok) << o.error;
    // A 150-unit "I" gives a bar thick enough to have fully covered pixels inside it.
    ASSERT_TRUE(o.core.AddStamp(stamp(0, "I", 60, 200, 150, 0, c.colorref, c.opacity)));
    PageImage img = render(o.core, 0, 100, 0);
    // The most strongly covered pixel, inside the bar.
    const unsigned char *best = nullptr;
    int bestDistance = -1;
    for (int y = 0; y < img.height; y++)
      for (int x = 0; x < img.width; x++) {
        const unsigned char *p = img.at(x, y);
        // The sum of each channel's distance from white. Because of the strict >, the first of
        // several equally dark pixels is kept.
        int distance = (255 - p[0]) + (255 - p[1]) + (255 - p[2]);
        if (distance > bestDistance) bestDistance = distance, best = p;
      }
    ASSERT_NE(best, nullptr);
    EXPECT_NEAR(best[0], c.r, 2) << std::hex << c.colorref << " " << std::dec << c.opacity;
    EXPECT_NEAR(best[1], c.g, 2) << std::hex << c.colorref << " " << std::dec << c.opacity;
    EXPECT_NEAR(best[2], c.b, 2) << std::hex << c.colorref << " " << std::dec << c.opacity;
  }
}

TEST(ViewerStamps, OnlyTheirOwnPageAndNothingWhenInvisible) {
  Opened o(kxt::simplePages(2, "", ""));
  ASSERT_TRUE(o.ok) << o.error;
  ASSERT_TRUE(o.core.AddStamp(stamp(1, "HELLO", 20, 150, 30, 0)));
  // A stamp at opacity 0 is still stored, as the count below shows, but draws nothing.
  ASSERT_TRUE(o.core.AddStamp(stamp(0, "HIDDEN", 20, 150, 30, 0, 0x0000FF, 0)));
  EXPECT_EQ(o.core.StampsOf(1).size(), 1u);
  EXPECT_EQ(o.core.StampsOf(0).size(), 1u);
  EXPECT_EQ(inkOf(render(o.core, 0, 100, 0), isPureRed).count, 0);
  EXPECT_GT(inkOf(render(o.core, 1, 100, 0), isPureRed).count, 100);
  // Stamps go with the document.
  unsigned long generation = o.core.StampGeneration();
  std::string error;
  ASSERT_TRUE(o.core.Open(o.path, "", &error)) << error;
  EXPECT_NE(o.core.StampGeneration(), generation);
  EXPECT_TRUE(o.core.StampsOf(1).empty());
  EXPECT_EQ(inkOf(render(o.core, 1, 100, 0), isPureRed).count, 0);
}

TEST(ViewerStamps, FontsFromFontconfigWithFallbackForKorean) {
  // Arial resolves to a Liberation file, and an unknown family still gets some file rather than an
  // empty path.
  EXPECT_NE(ViewerCore::FindFontFile("Arial").find("Liberation"), std::string::npos)
      << ViewerCore::FindFontFile("Arial");
  EXPECT_FALSE(ViewerCore::FindFontFile("No Such Family Anywhere").empty());
  ViewerCore core;
  // Liberation Sans has Arial's widths: "APPROVED" is 5.557 em.
  EXPECT_NEAR(core.MeasureText("Arial", 15, "APPROVED"), 5.557 * 15, 0.01);
  // Korean comes from a fallback face, full-width.
  EXPECT_GT(core.MeasureText("Arial", 20, "\xEC\x8A\xB9\xEC\x9D\xB8"), 2 * 20 * 0.8);

  Opened o(rotated(0));
  ASSERT_TRUE(o.ok) << o.error;
  ASSERT_TRUE(o.core.AddStamp(stamp(0, "\xEC\x8A\xB9\xEC\x9D\xB8", 40, 150, 40, 0)));   // "승인"
  Ink ink = inkOf(render(o.core, 0, 100, 0), [](const unsigned char *p) { return !isWhite(p); });
  // The stamp must leave visible ink that spreads across the page, not a blank line.
  EXPECT_GT(ink.count, 300);
  EXPECT_GT(ink.x1 - ink.x0, 60);
}

// ---------------------------------------------------------------------------------------
// Dispatch ids

namespace {

// The eleven arguments map, as the checks below show, to page, text, x 30, y 150, face, line flag
// 1, size 24, colorref, an unchecked 0, opacity 150 and angle 90.
std::vector<Variant> addTextArgs(int page, const std::string &text) {
  return {Variant::I2((int16_t)page), Variant::BStr(text), Variant::R4(30), Variant::R4(150), Variant::BStr("Arial"),
          Variant::I2(1),            Variant::I2(24),      Variant::I4(0x0000FF), Variant::I2(0), Variant::I2(150),
          Variant::I2(90)};
}

}  // namespace

TEST(ViewerDispatchIds, OpenShowsTheFirstPageAndRaisesDocumentOpened) {
  kxt::TempDir dir;
  std::string path = dir.file("three.rotate");   // not named .pdf, as the rotated copies are not
  kxt::writeFile(path, kxt::simplePages(3));
  ViewerDispatch d;
  std::vector<std::string> opened;
  int countSeenByHandler = -1;
  // The handler runs inside OpenFile, after the page count is known. Stamps it adds on each page
  // are kept, as page 2's stamp shows.
  d.Advise(viewer::dispid::DocumentOpened, [&](std::vector<Variant> &args) {
    ASSERT_EQ(args.size(), 1u);
    opened.push_back(args[0].ToBStr());
    countSeenByHandler = d.GetProperty(viewer::dispid::PageCount).ToI4();
    for (int i = 0; i < countSeenByHandler; i++)
      EXPECT_EQ(d.Invoke(viewer::dispid::AddText, addTextArgs(i, "STAMP")), Variant::Bool(true));
  });
  // With no document shown, the page change is ignored and the current page stays 0.
  d.Invoke(viewer::dispid::GoToPage, {Variant::I4(1)});   // nothing shown yet: ignored
  EXPECT_EQ(d.GetProperty(viewer::dispid::CurrentPage), Variant::I4(0));

  EXPECT_EQ(d.Invoke(viewer::dispid::OpenFile, {Variant::BStr(path), Variant::BStr("")}), Variant::Bool(true));
  EXPECT_EQ(opened, std::vector<std::string>{path});
  EXPECT_EQ(countSeenByHandler, 3);
  EXPECT_EQ(d.GetProperty(viewer::dispid::PageCount), Variant::I4(3));
  EXPECT_EQ(d.GetProperty(viewer::dispid::CurrentPage), Variant::I4(0));
  ASSERT_EQ(d.Core().StampsOf(2).size(), 1u);
  StampText s = d.Core().StampsOf(2)[0];
  EXPECT_EQ(s.text, "STAMP");
  EXPECT_EQ(s.lineFlag, 1);
  EXPECT_EQ(s.size, 24);
  EXPECT_EQ(s.colorref, 0x0000FFu);
  EXPECT_EQ(s.opacity, 150);
  EXPECT_EQ(s.angle, 90);
  // Page 3 is past the last of three pages, so AddText reports false.
  EXPECT_EQ(d.Invoke(viewer::dispid::AddText, addTextArgs(3, "BEYOND")), Variant::Bool(false));

  struct Step {
    int page;
    int expected;
  } steps[] = {{2, 2}, {0, 0}, {1, 1}, {3, 1}, {-1, 1}, {2, 2}};
  for (const Step &st : steps) {
    d.Invoke(viewer::dispid::GoToPage, {Variant::I4(st.page)});
    EXPECT_EQ(d.GetProperty(viewer::dispid::CurrentPage), Variant::I4(st.expected)) << st.page;
  }

  // With no arguments given, the call takes the default argument list.
  d.Invoke(viewer::dispid::CloseDocument);
  EXPECT_EQ(d.GetProperty(viewer::dispid::PageCount), Variant::I4(0));
  EXPECT_EQ(d.GetProperty(viewer::dispid::CurrentPage), Variant::I4(0));
  EXPECT_FALSE(d.Core().IsOpen());

  // A file that cannot be shown: FALSE and no event.
  kxt::writeFile(dir.file("bad.pdf"), "not a pdf");
  // Standard error is captured and discarded to keep the bad open's output out of the log.
  testing::internal::CaptureStderr();
  EXPECT_EQ(d.Invoke(viewer::dispid::OpenFile, {Variant::BStr(dir.file("bad.pdf")), Variant::BStr("")}),
            Variant::Bool(false));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(d.GetProperty(viewer::dispid::PageCount), Variant::I4(0));
}

TEST(ViewerDispatchIds, ExceptionFromAHandlerIsReportedAndTheComponentGoesOn) {
  kxt::TempDir dir;
  std::string path = dir.file("doc.pdf");
  kxt::writeFile(path, kxt::simplePages(2));
  ViewerDispatch d;
  int calls = 0;
  d.Advise(viewer::dispid::DocumentOpened, [&](std::vector<Variant> &) {
    calls++;
    throw std::invalid_argument("malformed StampDate");
  });
  // In both rounds the open succeeds despite the throwing handler, which runs once per open and
  // has its message printed.
  for (int round = 1; round <= 2; round++) {
    testing::internal::CaptureStderr();
    Variant result = d.Invoke(viewer::dispid::OpenFile, {Variant::BStr(path), Variant::BStr("")});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, Variant::Bool(true));
    EXPECT_EQ(calls, round);
    EXPECT_NE(err.find("malformed StampDate"), std::string::npos) << err;
    EXPECT_EQ(d.GetProperty(viewer::dispid::PageCount), Variant::I4(2));
  }
  // Not a standard exception either.
  d.Advise(viewer::dispid::DocumentOpened, [](std::vector<Variant> &) { throw 42; });
  std::vector<Variant> args{Variant::BStr(path)};
  testing::internal::CaptureStderr();
  EXPECT_EQ(d.FireEvent(viewer::dispid::DocumentOpened, args), DispatchError::kException);
  // The message printed names the event by its number.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("event 8"), std::string::npos);

  // Event 21's arguments are written in place by its handler.
  d.Advise(viewer::dispid::Event21, [](std::vector<Variant> &a) {
    a[0] = Variant::Bool(false);
    a[1] = Variant::I2(0);
  });
  // Event arguments are passed by reference, so the handler's writes show in byRef. A return of 0
  // means that no error occurred.
  std::vector<Variant> byRef{Variant::Bool(true), Variant::I2(7)};
  EXPECT_EQ(d.FireEvent(viewer::dispid::Event21, byRef), 0u);
  EXPECT_EQ(byRef[0], Variant::Bool(false));
  EXPECT_EQ(byRef[1], Variant::I2(0));
  // Id 9 cannot be advised, so Advise throws.
  EXPECT_THROW(d.Advise(9, [](std::vector<Variant> &) {}), DispatchError);
}

// The defaults are zoom 100, no turns and the hand tool.
TEST(ViewerDispatchIds, PropertiesReadAndWrite) {
  ViewerDispatch d;
  EXPECT_EQ(d.GetProperty(viewer::dispid::Zoom), Variant::I4(100));
  EXPECT_EQ(d.GetProperty(viewer::dispid::Rotation), Variant::I2(0));
  EXPECT_EQ(d.GetProperty(viewer::dispid::CurrentTool), Variant::BStr("Hand Tool"));

  struct Write {
    int id;
    Variant value;
    Variant readBack;
  } writes[] = {
      {viewer::dispid::Rotation, Variant::I2(1), Variant::I2(1)},
      {viewer::dispid::Rotation, Variant::I2(3), Variant::I2(3)},
      {viewer::dispid::Rotation, Variant::I2(0), Variant::I2(0)},
      {viewer::dispid::Rotation, Variant::I2(5), Variant::I2(1)},
      {viewer::dispid::Rotation, Variant::I2(-1), Variant::I2(3)},
      {viewer::dispid::Rotation, Variant::I4(2), Variant::I2(2)},
      {viewer::dispid::Zoom, Variant::I4(120), Variant::I4(120)},
      {viewer::dispid::Zoom, Variant::I4(6400), Variant::I4(6400)},
      {viewer::dispid::Zoom, Variant::I4(9000), Variant::I4(6400)},
      {viewer::dispid::Zoom, Variant::I4(5), Variant::I4(20)},
      {viewer::dispid::Zoom, Variant::R4(250.4f), Variant::I4(250)},
      {viewer::dispid::CurrentTool, Variant::BStr("ZoomIn Tool"), Variant::BStr("ZoomIn Tool")},
      {viewer::dispid::CurrentTool, Variant::BStr("select text tool"), Variant::BStr("Select Text Tool")},
      {viewer::dispid::CurrentTool, Variant::BStr("Lasso Tool"), Variant::BStr("Select Text Tool")},
      {viewer::dispid::CurrentTool, Variant::BStr("ZoomOut Tool"), Variant::BStr("ZoomOut Tool")},
      {viewer::dispid::CurrentTool, Variant::BStr("Hand Tool"), Variant::BStr("Hand Tool")},
  };
  // Rotation wraps modulo 4 (5 becomes 1, -1 becomes 3) and also accepts I4. Zoom is clamped to
  // 20..6400, and R4 is cut to a whole number (250.4 becomes 250). Tool names match regardless of
  // case and read back in their own case, and an unknown name leaves the tool unchanged.
  for (const Write &w : writes) {
    d.SetProperty(w.id, w.value);
    EXPECT_EQ(d.GetProperty(w.id), w.readBack) << w.id;
  }

  struct Refused {
    int id;
    Variant value;
    uint32_t code;
  } refused[] = {
      {viewer::dispid::PageCount, Variant::I4(3), DispatchError::kMemberNotFound},
      {viewer::dispid::CurrentPage, Variant::I4(1), DispatchError::kMemberNotFound},
      {6, Variant::I4(1), DispatchError::kMemberNotFound},
      {viewer::dispid::Zoom, Variant::BStr("200"), DispatchError::kTypeMismatch},
      {viewer::dispid::CurrentTool, Variant::I4(1), DispatchError::kTypeMismatch},
      {viewer::dispid::Rotation, Variant::I4(70000), DispatchError::kOverflow},
  };
  // Page count and current page cannot be written, and id 6 is unknown. 70000 overflows Rotation's
  // I2 range.
  for (const Refused &r : refused)
    EXPECT_EQ(dispatchErrorOf([&] { d.SetProperty(r.id, r.value); }), r.code) << "property " << r.id;
  // The refused string "200" left zoom at the last value written, 250.
  EXPECT_EQ(d.GetProperty(viewer::dispid::Zoom), Variant::I4(250));
}

TEST(ViewerDispatchIds, MethodsWithoutEffectAndCallErrors) {
  ViewerDispatch d;
  struct Call {
    int id;
    std::vector<Variant> args;
    Variant result;
  } calls[] = {
      {125, {Variant::BStr("/opt/reader/bxcjk.bin")}, Variant()},
      {95, {Variant::BStr("/opt/reader/lang_ko_kr.xml")}, Variant()},
      {49, {Variant::Bool(false)}, Variant()},
      {19, {Variant::Bool(true)}, Variant()},
      {16, {Variant::I2(26), Variant::Bool(false)}, Variant()},
      {91, {Variant::I2(0)}, Variant::R4(0)},
      {90, {Variant::I2(4)}, Variant::R4(0)},
      {35, {}, Variant()},   // nothing shown: nothing to print
      {22, {}, Variant()},
  };
  // These ids are accepted and do nothing: most return an empty Variant, and 90 and 91 return
  // R4(0).
  for (const Call &c : calls) EXPECT_EQ(d.Invoke(c.id, c.args), c.result) << c.id;

  struct Bad {
    int id;
    std::vector<Variant> args;
    uint32_t code;
  } bad[] = {
      {17, {}, DispatchError::kMemberNotFound},
      {15, {Variant::BStr("a.pdf")}, DispatchError::kBadParamCount},
      {20, {}, DispatchError::kBadParamCount},
      {20, {Variant::BStr("1")}, DispatchError::kTypeMismatch},
      {139, {Variant::I2(0)}, DispatchError::kBadParamCount},
      {91, {Variant::I4(40000)}, DispatchError::kOverflow},
  };
  // 91 takes I2 but refuses I4(40000) because that is above 32767. Wrong counts and types are
  // refused before any effect.
  for (const Bad &b : bad)
    EXPECT_EQ(dispatchErrorOf([&] { d.Invoke(b.id, b.args); }), b.code) << "method " << b.id;
}

TEST(ViewerDispatchIds, ZoomStepsAreTheReaders) {
  struct Step {
    int from, in, out;
  } steps[] = {
      {100, 120, 80}, {190, 210, 170}, {200, 300, 100}, {210, 310, 110}, {300, 400, 200},
      {1900, 2000, 1800}, {2000, 3000, 1000}, {6000, 6400, 5000}, {6400, 6400, 5400}, {20, 40, 20},
      {40, 60, 20},
  };
  // The table fits steps of 20 below 200, of 100 from 200, and of 1000 from 2000, chosen by the
  // starting zoom and clamped to 20..6400. For example, 200 goes out to 100 and 6000 goes in to
  // 6400.
  for (const Step &s : steps) {
    EXPECT_EQ(ViewerDispatch::ZoomInStep(s.from), s.in) << s.from;
    EXPECT_EQ(ViewerDispatch::ZoomOutStep(s.from), s.out) << s.from;
  }
}
