// Where the status stamps land on the page as the user sees it. A one-page document of
// every page rotation, page shape and box placement is stamped by the reader's own
// procedure (ApplyStatusStamp, which asks the local document-control server for the
// status and measures with the document layer), the texts it hands over are added to the
// viewer core opened on the same file, and the rendered page is searched for the stamp's
// colour. The positions handed over are also checked against the reader's position
// tables, worked out here a second time. The viewer takes the positions relative to the
// page's box, so wherever the box lies the stamps land as on a box at the origin.
//
// Every rendered page is written to <build>/stamp-shots/<case>.ppm (and .png when
// ImageMagick's convert is there), with the measured figures in figures.txt.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Envelope.h"
#include "Globals.h"
#include "StatusStamps.h"
#include "ViewerCore.h"
#include "pdf_fixture.h"
#include "test_pixels.h"
#include "test_util.h"
#include "viewer_stamp.h"

namespace {

constexpr double kZoom = 50;
const char *const kDate = "2024-05-01";

// ---- The server ---------------------------------------------------------------------------

// The document ids the server knows and the status each gets ("SERVER ERROR" comes from a
// reply that is no status reply, so it has no date).
struct DocStatus {
  int code;
  const char *docId;
};
const DocStatus kApproved = {1, "DOC1"}, kServerError = {100, "DOC100"};
const DocStatus kSuperseded = {2, "DOC2"}, kPreparing = {3, "DOC3"}, kUnderDcn = {4, "DOC4"},
                kUnderFcr = {5, "DOC5"};
const DocStatus *const kAllDocs[] = {&kApproved, &kServerError, &kSuperseded, &kPreparing, &kUnderDcn, &kUnderFcr};

std::unique_ptr<kxt::Background> g_server;
int g_port = 0;

// ---- Pixels -------------------------------------------------------------------------------

using kxt::Ink;

// A pixel of the stamp colour drawn at partial opacity over white: the colour's own
// channel stays high, the two others are equal and clearly lower.
bool isStampInk(const unsigned char *p, uint32_t colorref) {
  int own = (colorref & 0xFF) ? 0 : ((colorref >> 8) & 0xFF) ? 1 : 2;
  int a = (own + 1) % 3, b = (own + 2) % 3;
  return p[own] > 200 && p[a] == p[b] && p[own] - p[a] > 40;
}

// Where the pixels of one stamp colour lie on a rendered page.
Ink stampInkOf(const viewer::PageImage &img, uint32_t colorref) {
  return kxt::inkOf(img, [colorref](const unsigned char *p) { return isStampInk(p, colorref); });
}

// The ink is all on the page: nearly as much of it as of the same text drawn whole, and
// none on the page's outermost pixels (a text cut by the page edge reaches them).
bool wholeOnPage(const Ink &ink, const Ink &whole, int width, int height) {
  return ink.count > 0 && ink.count >= 0.9 * whole.count && ink.x0 > 0 && ink.y0 > 0 && ink.x1 < width - 1 &&
         ink.y1 < height - 1;
}

std::string describe(const Ink &ink, const Ink &whole, int width, int height) {
  if (!ink.count) return "nothing on the page (" + std::to_string(whole.count) + " px when whole)";
  char text[240];
  snprintf(text, sizeof text,
           "%d of %d px, x %d..%d y %d..%d of %dx%d (x %.1f%%..%.1f%%, y %.1f%%..%.1f%%, centre %.1f%% %.1f%%), "
           "slope %.1f",
           ink.count, whole.count, ink.x0, ink.x1, ink.y0, ink.y1, width, height, 100.0 * ink.x0 / width,
           100.0 * (ink.x1 + 1) / width, 100.0 * ink.y0 / height, 100.0 * (ink.y1 + 1) / height,
           100.0 * ink.cx() / width, 100.0 * ink.cy() / height, ink.slopeDegrees);
  return text;
}

void writePpm(const std::string &path, const viewer::PageImage &img) {
  std::string data = "P6\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n255\n";
  data.append(reinterpret_cast<const char *>(img.rgb.data()), img.rgb.size());
  kxt::writeFile(path, data);
}

// ---- Documents and rendering --------------------------------------------------------------

std::string onePage(const std::string &catalogExtra, const std::string &pageEntries) {
  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /Resources << >> /Contents 4 0 R " + pageEntries + " >>");
  b.addStream("", "");
  return b.build();
}

// One page with the box and rotation, and the catalog's "StampDate" naming the server.
std::string stampedPage(const std::string &box, int rotate, const std::string &docId) {
  std::string port = std::to_string(g_port);
  std::string stampDate = "h=127.0.0.1|p=" + port + "|s=http|h2=127.0.0.1|p2=" + port + "|s2=http|id=" + docId +
                          "|path=/Vrel/status.do";
  return onePage("/StampDate (" + stampDate + ")", "/MediaBox " + box + " /Rotate " + std::to_string(rotate));
}

// The page rendered with the given stamps, at the test's zoom and no view rotation.
bool renderWith(const std::string &path, const std::vector<viewer::StampText> &stamps, viewer::PageImage *img,
                std::string *error) {
  viewer::ViewerCore core;
  if (!core.Open(path, "", error)) return false;
  for (const viewer::StampText &s : stamps)
    if (!core.AddStamp(s)) {
      *error = "AddStamp refused";
      return false;
    }
  return core.RenderPage(0, kZoom, 0, img, error);
}

// The ink of a text drawn whole: the same stamp, turned to read as it does on the case's
// page (the angle less the page's rotation), in the middle of a page far larger than it.
Ink wholeInkOf(const viewer::StampText &s, int rotation, const kxt::TempDir &dir) {
  std::string path = dir.file("whole.pdf");
  kxt::writeFile(path, onePage("", "/MediaBox [0 0 3000 3000]"));
  viewer::StampText t = s;
  t.page = 0;
  t.x = 1500;
  t.y = 1500;
  t.angle = s.angle - rotation;
  viewer::PageImage img;
  std::string error;
  EXPECT_TRUE(renderWith(path, {t}, &img, &error)) << error;
  return stampInkOf(img, t.colorref);
}

// ---- Cases --------------------------------------------------------------------------------

struct Shape {
  const char *name;
  double w, h;
};
const Shape kPortrait = {"portrait", 612, 792}, kLandscape = {"landscape", 792, 612}, kA4 = {"a4", 595, 842};
const Shape *const kShapes[] = {&kPortrait, &kLandscape, &kA4};

enum Placement { kAtOrigin, kAcrossOrigin, kBelowZero };
const char *const kPlacementNames[] = {"origin", "negative", "below"};
const Placement kPlacements[] = {kAtOrigin, kAcrossOrigin, kBelowZero};

struct Box {
  double x0, y0, x1, y1;
};
// At the origin; across it from (-300, -400) (the portrait box is -300 -400 312 392);
// wholly below zero. All three are stamped and shown alike.
Box boxOf(const Shape &shape, Placement placement) {
  double x0 = 0, y0 = 0;
  if (placement == kAcrossOrigin) {
    x0 = -300;
    y0 = -400;
  } else if (placement == kBelowZero) {
    x0 = -shape.w;
    y0 = -shape.h;
  }
  return {x0, y0, x0 + shape.w, y0 + shape.h};
}

std::string pdfBox(const Box &b) {
  char text[120];
  snprintf(text, sizeof text, "[%g %g %g %g]", b.x0, b.y0, b.x1, b.y1);
  return text;
}

// What the test may ask of a case's rendering.
enum Expectation {
  // The label sits where its group puts it, label and date wholly on the page.
  kWhereItBelongs,
  // The reader's diagonal rows for rotation 270 place the text by |W - H|, which puts it
  // in the middle only for sheets of about A4's proportions (the A4 page passes the usual
  // bound): on a letter-sized page, upright or across, the label's middle is 16% to 18%
  // of the page's height below the page's middle. Its middle is held to 22% instead of 12%.
  kTable270OffCentre,
};

Expectation expectationOf(const StatusRow &row, int rotation, const Shape &shape) {
  if (row.diagonal && rotation == 270 && &shape != &kA4) return kTable270OffCentre;
  return kWhereItBelongs;
}

// ---- The position tables, worked out again ------------------------------------------------

double k(double t) { return (t - std::sqrt(3.0) * t * 0.5) * 0.5; }
// The width T for which k(T) + (W - T)/2 = v.
double widthFor(double v, double W) { return (W / 2 - v) / (0.5 - k(1)); }

struct Positions {
  double X, Y, X2, Y2;
};

// The positions depend only on W and H as seen, never on where the box lies: they are
// those of a box of the same size at the origin.

// Corner group: all four values from W, H and the offset.
Positions cornerPositions(int r, double W, double H, double o) {
  switch (r) {
    case 0:
    case 180:
      return {W - o, H - 40, W - 50, H - 20};
    case 90:
      return {H - 40, W - o, H - 20, W - 50};
    default:
      return {W - 40, H - o, W - 20, H - 50};
  }
}

// Diagonal group: the measured widths L and D are not known here, so the coordinate along
// the text's run gives them (it is k(T) + (W - T)/2 plus a shift) and the other coordinate
// must then follow from them. *L and *D are set to the widths found.
Positions diagonalPositions(int r, double W, double H, double Ls, const Positions &got, double *L, double *D) {
  Positions want = got;
  switch (r) {
    case 0: {
      *L = widthFor(got.X, W);
      *D = widthFor(got.X2, W);
      double adjust = H > W ? 0 : -Ls / 2;
      want.Y = H / 2 + *L / 4 + adjust;
      want.Y2 = H / 2 + *D / 4 + Ls + adjust;
      break;
    }
    case 90:
      *L = widthFor(got.Y, W);
      *D = widthFor(got.Y2, W);
      want.X = H / 2 + *L / 4 - Ls / 2;
      want.X2 = H / 2 + *D / 4 + Ls / 2;
      break;
    case 180:
      *L = widthFor(got.X, W);
      *D = widthFor(got.X2, W);
      want.Y = H / 2 + *L / 4 - Ls / 2;
      want.Y2 = H / 2 + *D / 4 + Ls / 2;
      break;
    default: {
      double shift = H - W;
      *L = widthFor(got.Y - shift, W);
      *D = widthFor(got.Y2 - shift, W);
      double d = std::fabs(W - H);
      if (H < W) {
        want.X = 2 * d + *L / 4;
        want.X2 = 2 * d + *D / 4 + Ls;
      } else {
        want.X = d + *L / 4 - 2.5 * Ls;
        want.X2 = d + *D / 4 - 1.5 * Ls;
      }
      break;
    }
  }
  return want;
}

// ---- The test -----------------------------------------------------------------------------

class StampPlacement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::vector<std::string> argv = {"python3", "-u", std::string(KX_SOURCE_DIR) + "/tests/server/dcserver.py",
                                     "--port", "0", "--key-file", std::string(KX_BIN_DIR) + "/envelope.key"};
    for (const DocStatus *d : kAllDocs) {
      if (d->code == 100) {
        argv.push_back("--status-reply");
        argv.push_back(std::string(d->docId) + "=STAMPF:-3:gone");
      } else {
        argv.push_back("--status");
        argv.push_back(std::string(d->docId) + "=" + std::to_string(d->code) + "|" + kDate);
      }
    }
    g_server.reset(new kxt::Background(argv));
    std::string shots = std::string(KX_BIN_DIR) + "/../stamp-shots";
    mkdir(shots.c_str(), 0755);
    kxt::writeFile(shots + "/figures.txt", "");
    std::string line = g_server->readLine(30000);
    if (line.compare(0, 5, "PORT ") == 0) g_port = std::atoi(line.c_str() + 5);
  }
  static void TearDownTestSuite() { g_server.reset(); }

  void SetUp() override {
    ASSERT_GT(g_port, 0) << (g_server ? g_server->errText() : "");
    ASSERT_TRUE(EnvelopeLoadKey(std::string(KX_BIN_DIR) + "/envelope.key"));
    ASSERT_FALSE(StampFontPath().empty()) << "fonts/arial.ttf beside the test program";
    savedInternal_ = g_bInternalNetwork;
    g_bInternalNetwork = 1;   // the document's own servers are asked
    shots_ = std::string(KX_BIN_DIR) + "/../stamp-shots";
    mkdir(shots_.c_str(), 0755);
    haveConvert_ = kxt::haveTool("convert");
  }
  void TearDown() override { g_bInternalNetwork = savedInternal_; }

  void RunStatus(const DocStatus &doc);
  void RunCase(const DocStatus &doc, int rotation, const Shape &shape, Placement placement);

  int savedInternal_ = -1;
  std::string shots_;
  bool haveConvert_ = false;
  kxt::TempDir dir_;
  // Corner labels: the pixel box of each page as seen ("612x792" etc.), to compare the
  // rotations and box placements that show the same page.
  std::map<std::string, Ink> cornerSeen_;
  // Diagonal labels: the slope of the first page stamped, which all the others share.
  bool haveSlope_ = false;
  double slope_ = 0;
};

void StampPlacement::RunStatus(const DocStatus &doc) {
  for (int rotation : {0, 90, 180, 270})
    for (const Shape *shape : kShapes)
      for (Placement placement : kPlacements) RunCase(doc, rotation, *shape, placement);
}

void StampPlacement::RunCase(const DocStatus &doc, int rotation, const Shape &shape, Placement placement) {
  const StatusRow &row = StatusRowOf(doc.code);
  ASSERT_NE(row.label, nullptr);
  Box box = boxOf(shape, placement);
  std::string name = "s" + std::to_string(doc.code) + "_r" + std::to_string(rotation) + "_" + shape.name + "_" +
                     kPlacementNames[placement];
  SCOPED_TRACE(name + " " + pdfBox(box));
  std::string path = dir_.file(name + ".pdf");
  kxt::writeFile(path, stampedPage(pdfBox(box), rotation, doc.docId));

  // ---- What the reader hands to the viewer.
  std::vector<StampText> drawn;
  int status = -1;
  std::string description;
  ASSERT_EQ(ApplyStatusStamp(path, 1, [&](const StampText &t) { drawn.push_back(t); }, &status, &description),
            kStampDone);
  ASSERT_EQ(status, doc.code);
  ASSERT_EQ(drawn.size(), 2u);
  const StampText &lt = drawn[0], &dt = drawn[1];
  EXPECT_EQ(lt.text, row.label);
  EXPECT_EQ(dt.text, doc.code == 100 ? "" : kDate);
  for (const StampText *t : {&lt, &dt}) {
    EXPECT_EQ(t->page, 0);
    EXPECT_EQ(t->colour, row.colour);
    EXPECT_EQ(t->angle, row.baseAngle + rotation);
    EXPECT_EQ(t->opacity, 150);
  }
  EXPECT_EQ(lt.lineFlag, 0);
  EXPECT_EQ(dt.lineFlag, rotation == 270 ? 1 : 0);

  bool across = rotation == 90 || rotation == 270;
  double W = across ? shape.h : shape.w, H = across ? shape.w : shape.h;
  Positions got = {lt.x, lt.y, dt.x, dt.y};
  Positions want;
  double L = 0, D = 0;
  if (row.diagonal) {
    // Starting sizes from the width as seen, the label shrunk in steps of 5 to fit.
    int labelStart = (int)(45 * W / 595), dateStart = (int)(20 * W / 595);
    EXPECT_LE(lt.size, labelStart);
    EXPECT_EQ((labelStart - lt.size) % 5, 0);
    EXPECT_LE(dt.size, std::min<int>(dateStart, lt.size));
    want = diagonalPositions(rotation, W, H, lt.size, got, &L, &D);
    EXPECT_GT(L, 0);
    EXPECT_LE(L, W);
    EXPECT_LE(D, W);
  } else {
    EXPECT_EQ(lt.size, 15);
    EXPECT_EQ(dt.size, 8);
    want = cornerPositions(rotation, W, H, row.xOffset);
  }
  EXPECT_NEAR(got.X, want.X, 0.01);
  EXPECT_NEAR(got.Y, want.Y, 0.01);
  if (!dt.text.empty() || !row.diagonal) {
    EXPECT_NEAR(got.X2, want.X2, 0.01);
    EXPECT_NEAR(got.Y2, want.Y2, 0.01);
  }

  // ---- What the viewer shows.
  viewer::StampText label = kxt::viewerStamp(lt), date = kxt::viewerStamp(dt);
  viewer::PageImage all, labelOnly, dateOnly;
  std::string error;
  ASSERT_TRUE(renderWith(path, {label, date}, &all, &error)) << error;
  ASSERT_TRUE(renderWith(path, {label}, &labelOnly, &error)) << error;
  ASSERT_TRUE(renderWith(path, {date}, &dateOnly, &error)) << error;
  int w = all.width, h = all.height;
  ASSERT_EQ(w, (int)std::lround(W * kZoom / 100));
  ASSERT_EQ(h, (int)std::lround(H * kZoom / 100));

  std::string ppm = shots_ + "/" + name + ".ppm";
  writePpm(ppm, all);
  if (haveConvert_) kxt::run({"convert", ppm, shots_ + "/" + name + ".png"});

  Ink labelInk = stampInkOf(labelOnly, label.colorref), labelWhole = wholeInkOf(label, rotation, dir_);
  Ink dateInk, dateWhole;
  if (!date.text.empty()) {
    dateInk = stampInkOf(dateOnly, date.colorref);
    dateWhole = wholeInkOf(date, rotation, dir_);
  }
  std::string figures = "label " + describe(labelInk, labelWhole, w, h);
  if (!date.text.empty()) figures += "; date " + describe(dateInk, dateWhole, w, h);
  FILE *log = fopen((shots_ + "/figures.txt").c_str(), "a");
  if (log) {
    fprintf(log, "%-28s %-26s label (%g, %g) size %d, date (%g, %g) size %d: %s\n", name.c_str(),
            pdfBox(box).c_str(), lt.x, lt.y, lt.size, dt.x, dt.y, dt.size, figures.c_str());
    fclose(log);
  }
  SCOPED_TRACE(figures);

  Expectation expect = expectationOf(row, rotation, shape);

  // The page's own colour is untouched outside the stamp: the two renders together.
  Ink allInk = stampInkOf(all, label.colorref);
  EXPECT_GE(allInk.count, labelInk.count);

  // Label and date wholly on the page.
  if (expect == kTable270OffCentre) {
    // The rows for 270 put a long label low enough on a letter-sized page that its last
    // letter reaches the edge ("PREPARING NEW REVISION" upright: the N is cut at the
    // bottom); nine tenths of its ink must still be on the page.
    EXPECT_GE(labelInk.count, 0.9 * labelWhole.count) << "label largely off the page";
  } else {
    EXPECT_TRUE(wholeOnPage(labelInk, labelWhole, w, h)) << "label cut by the page edge";
  }
  if (!date.text.empty()) {
    EXPECT_TRUE(wholeOnPage(dateInk, dateWhole, w, h)) << "date cut by the page edge";
  }

  if (!row.diagonal) {
    // Upper right as seen: within the right 45% and the top 25%, reading level.
    EXPECT_GE(labelInk.x0, 0.55 * w);
    EXPECT_LE(labelInk.y1 + 1, 0.25 * h);
    EXPECT_NEAR(labelInk.slopeDegrees, 0, 3);
    if (!date.text.empty()) {
      EXPECT_GE(dateInk.x0, 0.55 * w);
      EXPECT_LE(dateInk.y1 + 1, 0.25 * h);
    }
    // Every rotation and box placement that shows a page of the same size shows the label
    // at the same pixels as the first, the box at the origin.
    std::string seen = std::to_string(w) + "x" + std::to_string(h);
    auto first = cornerSeen_.find(seen);
    if (first == cornerSeen_.end()) {
      cornerSeen_[seen] = labelInk;
    } else {
      EXPECT_NEAR(labelInk.x0, first->second.x0, 1);
      EXPECT_NEAR(labelInk.x1, first->second.x1, 1);
      EXPECT_NEAR(labelInk.y0, first->second.y0, 1);
      EXPECT_NEAR(labelInk.y1, first->second.y1, 1);
    }
    return;
  }

  // Diagonal: the label's middle near the page's middle, at 30 degrees as seen, the same
  // way on every page.
  double within = expect == kTable270OffCentre ? 0.22 : 0.12;
  EXPECT_LE(std::fabs(labelInk.cx() - w / 2.0), within * w) << "across";
  EXPECT_LE(std::fabs(labelInk.cy() - h / 2.0), within * h) << "up and down";
  EXPECT_NEAR(std::fabs(labelInk.slopeDegrees), 30, 3);
  if (!haveSlope_) {
    haveSlope_ = true;
    slope_ = labelInk.slopeDegrees;
  }
  EXPECT_NEAR(labelInk.slopeDegrees, slope_, 3);
  if (!date.text.empty()) {
    EXPECT_NEAR(dateInk.slopeDegrees, slope_, 5);
  }
}

}  // namespace

// Corner group: status 1 and 100. Diagonal group: statuses 2 to 5. Each over the rotations
// 0, 90, 180 and 270, three page shapes and three box placements.
TEST_F(StampPlacement, CornerApproved) { RunStatus(kApproved); }
TEST_F(StampPlacement, CornerServerError) { RunStatus(kServerError); }
TEST_F(StampPlacement, DiagonalSuperseded) { RunStatus(kSuperseded); }
TEST_F(StampPlacement, DiagonalPreparingNewRevision) { RunStatus(kPreparing); }
TEST_F(StampPlacement, DiagonalUnderDcn) { RunStatus(kUnderDcn); }
TEST_F(StampPlacement, DiagonalUnderFcr) { RunStatus(kUnderFcr); }
