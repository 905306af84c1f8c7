// The annotation classes of notes, attachments, stamps, redactions, lines, squares,
// circles, ink, polygons, polylines and text markup: Load with a null record, refusals,
// rectangles, ink strokes and their hit test (judged by point-to-segment distances computed
// here), vertices and quadrilaterals read back by qpdf, and real annotation files.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Korvex_Annot_Circle.h"
#include "Korvex_Annot_FileAttachment.h"
#include "Korvex_Annot_Highlight.h"
#include "Korvex_Annot_Ink.h"
#include "Korvex_Annot_Line.h"
#include "Korvex_Annot_Line_Arrow.h"
#include "Korvex_Annot_Line_Dimension.h"
#include "Korvex_Annot_Note.h"
#include "Korvex_Annot_Polygon.h"
#include "Korvex_Annot_Polygon_Cloud.h"
#include "Korvex_Annot_Polygon_Dimension.h"
#include "Korvex_Annot_Polyline.h"
#include "Korvex_Annot_Polyline_Dimension.h"
#include "Korvex_Annot_RedAct.h"
#include "Korvex_Annot_RubberStamp.h"
#include "Korvex_Annot_Square.h"
#include "Korvex_Annot_Squiggly.h"
#include "Korvex_Annot_StrikeOut.h"
#include "Korvex_Annot_TextMarkUp.h"
#include "Korvex_Annot_Underline.h"
#include "Korvex_HitPolygon.h"
#include "annot_fixture.h"

using kxt::AnnotDoc;
using kxt::AnnotPdf;
using kxt::bytesOf;
using kxt::exactly;
using kxt::expectRectArray;
using kxt::nameOf;
using kxt::numbersOf;
using kxt::stderrOf;

namespace {

// ---------------------------------------------------------------------------------------
// The classes

using Factory = std::function<Korvex_Annotation *(pdf_document *, kx::pdf_page *, int)>;

// Wraps T's constructor in a Factory so the table can hold every class in the same form; each call
// returns a new object made with new, which the null-record test deletes once it has checked it.
template <class T>
Factory make() {
  return [](pdf_document *d, kx::pdf_page *p, int i) -> Korvex_Annotation * { return new T(d, p, i); };
}

// How SetRect(0 0 100 100) must end: Plain writes the rectangle as given, Grown widens it by the
// border width on every side (with /BS /W 2 that is -2 -2 102 102), Refused writes nothing and
// prints the class's refusal on standard error.
enum class RectRule { Plain, Grown, Refused };

// One row per annotation class. The table test relies on this order, because the rows that have
// entries go into the file in the same order and are paired with the page's annotations by index.
struct ClassCase {
  const char *name;
  Factory construct;
  std::function<bool(const Korvex_Annotation *)> isClass;
  // The GetType value expected both right after construction and after a failed Load, so a failed
  // Load must not change the type.
  int type;
  const char *loadMessage;  // Load(null), without the second line feed
  const char *entries;      // the annotation in a file whose table chooses the class; null: none
  RectRule rect;
  const char *refusal;      // SetRect's refusal, without the second line feed
};

// The note's refusal as far as the messages are compared. The null-record test compares only this
// many leading characters of standard error, while the table test expects exactly this text plus
// one line feed.
const char kNoteRefusal[] =
    "Korvex_Annot_Note::SetRect, this function cannot use Korvex_Annot_Note class.\n use SetRect(fz_point)";
const char kAttachmentRefusal[] =
    "Korvex_Annot_FileAttachment::SetRect, this function cannot use Korvex_Annot_FileAttachment class.\n use "
    "SetRect(fz_point)";
// Shared by the base text-markup row and the four markup rows, because each of them reports the
// refusal under the base class's name.
const char kMarkupRefusal[] =
    "Korvex_Annot_TextMarkUp::SetRect, this function cannot use Korvex_Annot_TextMarkUp class.";
// One quadrilateral: four corners, eight numbers, spanning x 10 to 20 and y 10 to 20, so every
// markup row loads with one whole quadrilateral.
const char kQuad[] = "/QuadPoints [10 20 20 20 10 10 20 10]";

// Both the factory and the class test come from T, so a row cannot pair one class's constructor
// with another's check; refusal defaults to empty for classes whose setter does not refuse.
template <class T>
ClassCase row(const char *name, int type, const char *loadMessage, const char *entries, RectRule rect,
              const char *refusal = "") {
  return {name, make<T>(), [](const Korvex_Annotation *a) { return exactly<T>(a); }, type, loadMessage, entries,
          rect, refusal};
}

// The markup entry strings are static, so the c_str pointers kept in the rows stay valid after
// this function returns and on every later call.
std::vector<ClassCase> classCases() {
  static const std::string highlight = std::string("/Subtype /Highlight ") + kQuad;
  static const std::string underline = std::string("/Subtype /Underline ") + kQuad;
  static const std::string squiggly = std::string("/Subtype /Squiggly ") + kQuad;
  static const std::string strikeOut = std::string("/Subtype /StrikeOut ") + kQuad;
  // The base text-markup class has no subtype of its own. Its row starts as the Highlight row and
  // then gets a factory that constructs the base class directly with the highlight type. Its
  // entries are null, so the table test never loads it, and the Highlight class test it inherits
  // is never run.
  ClassCase markupBase = row<Korvex_Annot_Highlight>("TextMarkUp", KORVEX_ANNOT_HIGHLIGHT,
                                                     "Korvex_Annot_TextMarkUp::Load, annot is null.", nullptr,
                                                     RectRule::Refused, kMarkupRefusal);
  markupBase.construct = [](pdf_document *d, kx::pdf_page *p, int i) -> Korvex_Annotation * {
    return new Korvex_Annot_TextMarkUp(d, p, i, KORVEX_ANNOT_HIGHLIGHT);
  };
  // Several rows share their parent class's Load message. The arrow and dimension lines report as
  // Korvex_Annot_Line, the cloud and dimension polygons as Korvex_Annot_Polygon, the dimension
  // polyline as Korvex_Annot_Polyline, and all four markups as Korvex_Annot_TextMarkUp.
  return {
      row<Korvex_Annot_Note>("Note", KORVEX_ANNOT_TEXT, "Korvex_Annot_Note::Load, annot is null.", "/Subtype /Text",
                             RectRule::Refused, kNoteRefusal),
      row<Korvex_Annot_FileAttachment>("FileAttachment", KORVEX_ANNOT_FILEATTACHMENT,
                                       "Korvex_Annot_FileAttachment::Load, annot is null.",
                                       "/Subtype /FileAttachment", RectRule::Refused, kAttachmentRefusal),
      row<Korvex_Annot_RubberStamp>("RubberStamp", KORVEX_ANNOT_STAMP, "Korvex_Annot_RubberStamp::Load, annot is null.",
                                    "/Subtype /Stamp", RectRule::Plain),
      row<Korvex_Annot_RedAct>("RedAct", KORVEX_ANNOT_REDACT, "Korvex_Annot_RedAct::Load, annot is null.",
                               "/Subtype /Redact", RectRule::Plain),
      row<Korvex_Annot_Line>("Line", KORVEX_ANNOT_LINE, "Korvex_Annot_Line::Load, annot is null.",
                             "/Subtype /Line /L [10 10 20 20]", RectRule::Plain),
      row<Korvex_Annot_Line_Arrow>("Line_Arrow", KORVEX_ANNOT_LINE_ARROW, "Korvex_Annot_Line::Load, annot is null.",
                                   "/Subtype /Line /IT /LineArrow", RectRule::Plain),
      row<Korvex_Annot_Line_Dimension>("Line_Dimension", KORVEX_ANNOT_LINE_DIMENSION,
                                       "Korvex_Annot_Line::Load, annot is null.", "/Subtype /Line /IT (LineDimension)",
                                       RectRule::Plain),
      row<Korvex_Annot_Square>("Square", KORVEX_ANNOT_SQUARE, "Korvex_Annot_Square::Load, annot is null.",
                               "/Subtype /Square", RectRule::Plain),
      row<Korvex_Annot_Circle>("Circle", KORVEX_ANNOT_CIRCLE, "Korvex_Annot_Circle::Load, annot is null.",
                               "/Subtype /Circle", RectRule::Plain),
      row<Korvex_Annot_Ink>("Ink", KORVEX_ANNOT_INK, "Korvex_Annot_Ink::Load, annot is null.",
                            "/Subtype /Ink /InkList [[10 10 20 20]]", RectRule::Grown),
      row<Korvex_Annot_Polygon>("Polygon", KORVEX_ANNOT_POLYGON, "Korvex_Annot_Polygon::Load, annot is null.",
                                "/Subtype /Polygon /Vertices [10 10 20 10 15 20]", RectRule::Plain),
      row<Korvex_Annot_Polygon_Cloud>("Polygon_Cloud", KORVEX_ANNOT_POLYGON_CLOUD,
                                      "Korvex_Annot_Polygon::Load, annot is null.",
                                      "/Subtype /Polygon /IT /PolygonCloud", RectRule::Plain),
      row<Korvex_Annot_Polygon_Dimension>("Polygon_Dimension", KORVEX_ANNOT_POLYGON_DIMENSION,
                                          "Korvex_Annot_Polygon::Load, annot is null.",
                                          "/Subtype /Polygon /IT /PolygonDimension", RectRule::Plain),
      row<Korvex_Annot_Polyline>("Polyline", KORVEX_ANNOT_POLYLINE, "Korvex_Annot_Polyline::Load, annot is null.",
                                 "/Subtype /PolyLine", RectRule::Plain),
      row<Korvex_Annot_Polyline_Dimension>("Polyline_Dimension", KORVEX_ANNOT_POLYLINE_DIMENSION,
                                           "Korvex_Annot_Polyline::Load, annot is null.",
                                           "/Subtype /PolyLine /IT /PolyLineDimension", RectRule::Plain),
      markupBase,
      row<Korvex_Annot_Highlight>("Highlight", KORVEX_ANNOT_HIGHLIGHT, "Korvex_Annot_TextMarkUp::Load, annot is null.",
                                  highlight.c_str(), RectRule::Refused, kMarkupRefusal),
      row<Korvex_Annot_Underline>("Underline", KORVEX_ANNOT_UNDERLINE, "Korvex_Annot_TextMarkUp::Load, annot is null.",
                                  underline.c_str(), RectRule::Refused, kMarkupRefusal),
      row<Korvex_Annot_Squiggly>("Squiggly", KORVEX_ANNOT_SQUIGGLY, "Korvex_Annot_TextMarkUp::Load, annot is null.",
                                 squiggly.c_str(), RectRule::Refused, kMarkupRefusal),
      row<Korvex_Annot_StrikeOut>("StrikeOut", KORVEX_ANNOT_STRIKEOUT, "Korvex_Annot_TextMarkUp::Load, annot is null.",
                                  strikeOut.c_str(), RectRule::Refused, kMarkupRefusal),
  };
}

// A loaded page whose only annotation has the given entries (and a small appearance).
std::string oneAnnot(const std::string &entries) {
  // Each call builds a separate file, so a test that loops over cases starts from a fresh document
  // every time.
  AnnotPdf p;
  p.annot(entries);
  return p.build();
}

// The result is null when the first annotation is neither a T nor derived from one, so every
// caller asserts on it before use.
template <class T>
T *firstAs(const AnnotDoc &d) {
  return dynamic_cast<T *>(d.page->GetAnnot(0));
}

// Loads the page of d (opened unloaded), expecting message on standard error (a message line
// without its second line feed; empty: none). The table ignores Load's results, so the first
// object's record is loaded again: that result goes to *result. The first object as T.
template <class T>
T *loadTwice(AnnotDoc &d, const char *message, int *result) {
  // The document must open even though its page is not loaded yet. Without a page nothing further
  // can be checked, and null is returned.
  EXPECT_EQ(d.openResult, KORVEX_OK);
  if (!d.page) return nullptr;
  // The page load runs inside stderrOf so its message can be compared. Its result is stored in the
  // document, where d.ok() reads it.
  std::string err = stderrOf([&] { d.loadResult = d.page->LoadPage(); });
  EXPECT_TRUE(d.ok());
  // The expected text is the message plus exactly one line feed, or nothing at all when the
  // message is empty.
  EXPECT_EQ(err, message[0] ? std::string(message) + "\n" : "");
  T *a = firstAs<T>(d);
  EXPECT_NE(a, nullptr);
  // The second Load goes through the record the object already holds. Its standard error is thrown
  // away because the first load's message has already been checked.
  if (a) stderrOf([&] { *result = a->Load(a->GetAnnotRecord()); });
  return a;
}

// ---------------------------------------------------------------------------------------
// Independent geometry

struct Pt {
  double x, y;
};

// The distance from p to the segment a-b; t receives the unclamped projection parameter.
double segmentDistance(Pt p, Pt a, Pt b, double *t) {
  // A worked case: for p (5, 3), a (0, 0) and b (10, 0), len2 is 100, u is 0.5, the nearest point
  // is (5, 0) and the distance is 3. For p (-4, 3), u is -0.4, which is clamped to 0, so the
  // distance is 5, measured to a.
  double dx = b.x - a.x, dy = b.y - a.y;
  double len2 = dx * dx + dy * dy;
  // A segment of length 0 gives u 0, so the distance is the distance to its one point, and no
  // division by zero happens.
  double u = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  *t = u;
  // The clamp keeps the nearest point on the segment itself. t is left unclamped so callers can
  // tell a point beside the middle third from one beyond the ends.
  double c = u < 0 ? 0 : u > 1 ? 1 : u;
  return std::hypot(p.x - (a.x + c * dx), p.y - (a.y + c * dy));
}

// The /InkList text of strokes of points.
std::string inkListText(const std::vector<std::vector<Pt>> &strokes) {
  std::ostringstream s;
  // With ten significant digits, every coordinate used here, up to 14020, prints as a plain
  // integer, so the file holds exactly the points that the distance checks use.
  s.precision(10);
  s << "[";
  for (const auto &stroke : strokes) {
    s << "[";
    // Each number is followed by one space, so a stroke of (1, 2) and (3, 4) prints as [1 2 3 4 ],
    // and the whole list as [[1 2 3 4 ]].
    for (Pt p : stroke) s << p.x << " " << p.y << " ";
    s << "]";
  }
  s << "]";
  return s.str();
}

// ---------------------------------------------------------------------------------------
// What qpdf reads

// For each annotation object of a file of the kinds below: its subtype, whether it has /AP,
// whether a page lists it, its /Rect, /Vertices and /QuadPoints numbers and its ink strokes (x: not a number).
const char kQpdfAnnots[] = R"PY(
import json, subprocess, sys
run = subprocess.run(["qpdf", "--json=2", "--json-key=qpdf", sys.argv[1]], capture_output=True, text=True)
if run.returncode not in (0, 3):
    sys.exit("qpdf failed: " + run.stderr)
objs = json.loads(run.stdout)["qpdf"][1]
def res(v):
    for _ in range(50):
        if not (isinstance(v, str) and v.endswith(" R")):
            break
        o = objs.get("obj:" + v)
        if o is None:
            return None
        v = o.get("value", (o.get("stream") or {}).get("dict"))
    return v
def nums(a):
    a = res(a)
    if not isinstance(a, list):
        return None
    out = []
    for e in a:
        e = res(e)
        ok = isinstance(e, (int, float)) and not isinstance(e, bool)
        out.append(repr(float(e)) if ok else "x")
    return out
listed = set()
for o in objs.values():
    v = o.get("value") if isinstance(o, dict) else None
    if isinstance(v, dict) and v.get("/Type") == "/Page":
        annots = res(v.get("/Annots"))
        for e in annots if isinstance(annots, list) else []:
            if isinstance(e, str) and e.endswith(" R"):
                listed.add(e.split()[0])
kinds = ("/Ink", "/Polygon", "/PolyLine", "/Highlight", "/Underline", "/Squiggly", "/StrikeOut")
for k, o in objs.items():
    v = o.get("value") if k.startswith("obj:") else None
    if not isinstance(v, dict) or v.get("/Subtype") not in kinds:
        continue
    num = k[4:].split()[0]
    print("A", num, v["/Subtype"][1:], "AP" if "/AP" in v else "-", "listed" if num in listed else "-")
    for key in ("/Rect", "/Vertices", "/QuadPoints"):
        n = nums(v.get(key)) if key in v else None
        if n is not None:
            print("K", num, key[1:], *n)
    strokes = res(v.get("/InkList"))
    if isinstance(strokes, list):
        for s in strokes:
            n = nums(s)
            print("S", num, *(n if n is not None else ["-"]))
)PY";

// One annotation object as the Python script reports it. qpdfAnnots keys these records by object
// number, and d.num gives the matching number for a loaded annotation.
struct QpdfAnnot {
  std::string subtype;
  bool hasAppearance = false;
  bool listed = false;  // in the /Annots of a page
  // Holds each of /Rect, /Vertices and /QuadPoints that the object has. A key whose value is not
  // an array is absent from the map, and one whose value is an empty array maps to an empty list.
  std::map<std::string, std::vector<double>> keys;
  std::vector<std::vector<double>> strokes;  // a stroke that is no array reads as empty
};

// Runs the script and turns its output lines into records. On failure *error is set and the map is
// empty; on success *error is left untouched, so callers start it empty and compare it with "".
std::map<int, QpdfAnnot> qpdfAnnots(const std::string &path, std::string *error) {
  std::map<int, QpdfAnnot> out;
  // The script is passed inline with -c, and the PDF path is its argument. Any non-zero exit,
  // including the exit the script makes when qpdf fails, ends here.
  kxt::RunResult r = kxt::run({"/usr/bin/python3", "-c", kQpdfAnnots, path});
  if (r.status != 0) {
    *error = "reading with qpdf failed: " + r.err;
    return out;
  }
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string tag, word;
    // Every line starts with a tag and an object number: A for the annotation itself, K for one
    // key with its numbers, S for one ink stroke.
    int num = 0;
    in >> tag >> num;
    // out[num] creates the record the first time a number appears, so the K and S lines fill the
    // same record as the A line that comes before them.
    QpdfAnnot &a = out[num];
    if (tag == "A") {
      in >> a.subtype >> word;
      a.hasAppearance = word == "AP";
      in >> word;
      a.listed = word == "listed";
      continue;
    }
    std::string key;
    // Only K lines carry a key name before their numbers; S lines go straight to the numbers.
    if (tag == "K") in >> key;
    std::vector<double> values;
    while (in >> word) {
      if (word == "-") continue;
      values.push_back(word == "x" ? 0 : strtod(word.c_str(), nullptr));  // anything else reads 0
    }
    if (tag == "K") a.keys[key] = values;
    if (tag == "S") a.strokes.push_back(values);
  }
  return out;
}

bool qpdfChecks(const std::string &path, std::string *report) {
  // Only exit status 0 counts as passing. qpdf's warnings-only status 3 fails here, although the
  // reading script accepts it.
  kxt::RunResult r = kxt::run({"qpdf", "--check", path});
  *report = r.out + r.err;
  return r.status == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Every class: Load with a null record, the rectangle setter

TEST(KorvexAnnotClasses, LoadWithoutARecordGivesFourAndTheClassMessage) {
  // An empty built file is enough here: it gives a loaded document and page to pass to the
  // constructors, and none of its annotations is used.
  AnnotDoc d(AnnotPdf().build());
  ASSERT_TRUE(d.ok());
  for (const ClassCase &c : classCases()) {
    SCOPED_TRACE(c.name);
    // Each object is made outside the page's own list, from index 0, and deleted at the end of the
    // iteration.
    Korvex_Annotation *a = c.construct(d.doc.doc, d.page->page, 0);
    EXPECT_EQ(a->GetType(), c.type);
    // Every class in the table counts as markup, the text-markup base included.
    EXPECT_TRUE(a->IsMarkup());
    int result = -1;
    // Load(nullptr) must print the class's message with exactly one line feed and leave no record
    // behind.
    EXPECT_EQ(stderrOf([&] { result = a->Load(nullptr); }), std::string(c.loadMessage) + "\n");
    EXPECT_EQ(result, KORVEX_ERR_NULL);
    EXPECT_EQ(a->GetAnnotRecord(), nullptr);
    EXPECT_EQ(a->GetType(), c.type);
    // Without a record the setters write nothing and the hit test finds nothing.
    std::string err = stderrOf([&] {
      a->SetRect(fz_make_rect(0, 0, 100, 100));
      EXPECT_FALSE(a->HitTest(0, 0, 5));
    });
    // A refused class may print more after its refusal, so only that many leading characters of
    // standard error are compared. Every other class must print nothing.
    if (c.rect == RectRule::Refused)
      EXPECT_EQ(err.substr(0, strlen(c.refusal)), c.refusal);
    else
      EXPECT_EQ(err, "");
    delete a;
  }
}

TEST(KorvexAnnotClasses, TableChoosesTheClassAndSetRectIsPlainGrownOrRefused) {
  AnnotPdf p;
  std::vector<ClassCase> cases;
  // Only rows with entries go into the file, each with /Rect [10 10 20 20] and border width 2. The
  // kept rows line up, index for index, with the page's annotations.
  for (const ClassCase &c : classCases()) {
    if (!c.entries) continue;
    p.annot(std::string(c.entries) + " /Rect [10 10 20 20] /BS << /W 2 >>");
    cases.push_back(c);
  }
  AnnotDoc d(p.build());
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  // The page must load one annotation per kept row, none dropped or added, or the pairing by index
  // below would compare the wrong classes.
  ASSERT_EQ(d.page->GetAnnotCount(), (int)cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    const ClassCase &c = cases[i];
    SCOPED_TRACE(c.name);
    Korvex_Annotation *a = d.page->GetAnnot((int)i);
    ASSERT_TRUE(c.isClass(a));
    EXPECT_EQ(a->GetType(), c.type);
    // The popup checked is the one created when the page loaded. The same dictionary is read again
    // after SetRect to see whether it moved.
    pdf_obj *popup = d.popupDict(a);
    ASSERT_NE(popup, nullptr);
    // The popup made at load sits beside [10 10 20 20].
    expectRectArray(ctx, pdf_dict_gets(ctx, popup, "Rect"), 120, 15, 300, 135);

    std::string err = stderrOf([&] { a->SetRect(fz_make_rect(0, 0, 100, 100)); });
    switch (c.rect) {
      case RectRule::Plain:
        EXPECT_EQ(err, "");
        expectRectArray(ctx, d.get(a, "Rect"), 0, 0, 100, 100);
        // Both expected popups follow one rule: x runs from the rectangle's right edge plus 100 to
        // plus 280, and y from its middle height up 120. So [10 10 20 20] gives 120 15 300 135,
        // and [0 0 100 100] gives 200 50 380 170.
        expectRectArray(ctx, pdf_dict_gets(ctx, popup, "Rect"), 200, 50, 380, 170);
        break;
      case RectRule::Grown:
        EXPECT_EQ(err, "");
        // Grown by the border width 2 on every side, so the popup's left edge is 102 + 100 = 202.
        expectRectArray(ctx, d.get(a, "Rect"), -2, -2, 102, 102);
        expectRectArray(ctx, pdf_dict_gets(ctx, popup, "Rect"), 202, 50, 382, 170);
        break;
      case RectRule::Refused:
        EXPECT_EQ(err, std::string(c.refusal) + "\n");
        // A refused setter leaves both the annotation's rectangle and its popup where loading put
        // them.
        expectRectArray(ctx, d.get(a, "Rect"), 10, 10, 20, 20);
        expectRectArray(ctx, pdf_dict_gets(ctx, popup, "Rect"), 120, 15, 300, 135);
        break;
    }
  }
}

TEST(KorvexAnnotClasses, CreatedClassesKeepTheMarkupCreation) {
  AnnotDoc d(AnnotPdf().build());
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  struct Case {
    int type;
    const char *subtype;
    std::function<bool(const Korvex_Annotation *)> isClass;
  } cases[] = {
      {KORVEX_ANNOT_REDACT, "Redact", exactly<Korvex_Annot_RedAct>},
      {KORVEX_ANNOT_TEXT, "Text", exactly<Korvex_Annot_Note>},
      {KORVEX_ANNOT_INK, "Ink", exactly<Korvex_Annot_Ink>},
      {KORVEX_ANNOT_POLYLINE_DIMENSION, "PolyLine", exactly<Korvex_Annot_Polyline_Dimension>},
      {KORVEX_ANNOT_STRIKEOUT, "StrikeOut", exactly<Korvex_Annot_StrikeOut>},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.subtype);
    // Each object created through the page must carry its subtype name, /F 4, a /CreationDate and
    // a popup, whichever class the type chooses.
    Korvex_Annotation *a = d.page->CreateAnnot(c.type);
    ASSERT_TRUE(c.isClass(a));
    EXPECT_EQ(a->GetType(), c.type);
    EXPECT_EQ(nameOf(ctx, d.get(a, "Subtype")), c.subtype);
    EXPECT_EQ(pdf_to_int(ctx, d.get(a, "F")), 4);
    EXPECT_NE(d.get(a, "CreationDate"), nullptr);
    EXPECT_NE(d.popupDict(a), nullptr);
  }
  // A note made through the layer stays at an empty rectangle: its setter is refused.
  Korvex_Annotation *note = d.page->GetAnnot(1);
  stderrOf([&] { note->SetRect(fz_make_rect(5, 5, 50, 50)); });
  expectRectArray(ctx, d.get(note, "Rect"), 0, 0, 0, 0);
  // A created ink has no strokes.
  EXPECT_FALSE(d.page->GetAnnot(2)->HitTest(0, 0, 1000));
}

// ---------------------------------------------------------------------------------------
// Ink strokes

TEST(KorvexAnnotInk, InkListIsReadStrokeByStroke) {
  // Entries that are not numbers read as 0, so 1.5 (a) /N null true 7 gives the points (1.5, 0),
  // (0, 0) and (0, 7). An entry that is not an array gives an empty stroke. References are
  // followed, for the whole list too: 13 0 R reaches [5 6 7 8] through object 12. A list that
  // resolves to [5 6 7 8] has four entries that are not arrays, giving four empty strokes and
  // result 1.
  struct Case {
    const char *inkList;  // the /InkList entry, empty for none
    int result;
    const char *message;  // without the second line feed; empty for none
    std::vector<std::vector<float>> strokes;
  } cases[] = {
      {"/InkList [[10 10 20 20] [30 30 40 40]]", 0, "", {{10, 10, 20, 20}, {30, 30, 40, 40}}},
      {"/InkList [[1 2 3 4 5]]", 0, "", {{1, 2, 3, 4}}},
      {"/InkList [[10 10]]", 0, "", {{10, 10}}},
      {"/InkList [[1.5 (a) /N null true 7] 9 [3 4] 12 0 R]", 0, "", {{1.5f, 0, 0, 0, 0, 7}, {}, {3, 4}, {5, 6, 7, 8}}},
      {"/InkList 13 0 R", 0, "", {{5, 6, 7, 8}}},
      {"/InkList 12 0 R", 1, "Korvex_Annot_Ink::LoadInkList, there is no any points in array(InkList).",
       {{}, {}, {}, {}}},
      {"", 1, "Korvex_Annot_Ink::LoadInkList, there is no InkList in dict.", {}},
      {"/InkList 5", 1, "Korvex_Annot_Ink::LoadInkList, there is no InkList in dict.", {}},
      {"/InkList (10 10 20 20)", 1, "Korvex_Annot_Ink::LoadInkList, there is no InkList in dict.", {}},
      {"/InkList []", 1, "Korvex_Annot_Ink::LoadInkList, there is no line in array(InkList).", {}},
      {"/InkList [5 (a) [1] []]", 1, "Korvex_Annot_Ink::LoadInkList, there is no any points in array(InkList).",
       {{}, {}, {}, {}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.inkList);
    AnnotPdf p;
    p.annot(std::string("/Subtype /Ink /Rect [0 0 50 50] ") + c.inkList);
    while (p.b.objects.size() < 11) p.object("<< >>");
    p.object("[5 6 7 8]");  // object 12
    p.object("[12 0 R]");   // object 13
    // false opens the file without loading the page, so loadTwice can capture the page load's
    // message.
    AnnotDoc d(p.build(), false);
    int result = -1;
    auto *ink = loadTwice<Korvex_Annot_Ink>(d, c.message, &result);  // the second load frees what it replaces
    ASSERT_NE(ink, nullptr);
    // The result compared is the second Load's; the page load's own result only has to leave the
    // document usable.
    EXPECT_EQ(result, c.result);
    // The markup's popup work stays when the strokes fail.
    EXPECT_NE(d.popupDict(ink), nullptr);
    // The points of all strokes lie one after another in a single array. The walk below moves one
    // pointer across all strokes, taking from each stroke its count of points.
    ASSERT_EQ(ink->GetLineCount(), (int)c.strokes.size());
    const fz_point *pt = ink->GetInkPoints();
    for (size_t i = 0; i < c.strokes.size(); i++) {
      const std::vector<float> &s = c.strokes[i];
      // A stroke's count is half its numbers, rounded down, so [1 2 3 4 5] gives two points and
      // the 5 is dropped.
      ASSERT_EQ(ink->GetInkCounts()[i], (int)s.size() / 2) << i;
      for (size_t k = 0; k + 1 < s.size(); k += 2, pt++) {
        EXPECT_FLOAT_EQ(pt->x, s[k]) << i << "," << k;
        EXPECT_FLOAT_EQ(pt->y, s[k + 1]) << i << "," << k;
      }
    }
  }
}

TEST(KorvexAnnotInk, InkListReadAgainReplacesTheStrokes) {
  // The list is replaced in the dictionary after loading and then read again. The counts, the
  // points and the hit test must all follow the new list.
  AnnotDoc d(oneAnnot("/Subtype /Ink /Rect [0 0 50 50] /InkList [[1 2 3 4] [5 6 7 8 9 10]]"));
  ASSERT_TRUE(d.ok());
  auto *ink = firstAs<Korvex_Annot_Ink>(d);
  ASSERT_NE(ink, nullptr);
  ASSERT_EQ(ink->GetLineCount(), 2);
  pdf_obj *list = pdf_new_array(d.ctx(), d.doc.doc, 1);
  pdf_obj *stroke = pdf_array_push_array(d.ctx(), list, 2);
  // One stroke of four points: (100, 200), (300, 400), (500, 600) and (700, 800). The probe at
  // (150, 250) below lies halfway along its first segment.
  for (float v : {100.0f, 200.0f, 300.0f, 400.0f, 500.0f, 600.0f, 700.0f, 800.0f})
    pdf_array_push_real(d.ctx(), stroke, v);
  pdf_dict_put_drop(d.ctx(), d.dict(ink), PDF_NAME(InkList), list);
  EXPECT_EQ(ink->LoadInkList(), KORVEX_OK);
  ASSERT_EQ(ink->GetLineCount(), 1);
  EXPECT_EQ(ink->GetInkCounts()[0], 4);
  EXPECT_FLOAT_EQ(ink->GetInkPoints()[3].y, 800);
  EXPECT_TRUE(ink->HitTest(150, 250, 0));   // on the new stroke
  EXPECT_FALSE(ink->HitTest(2, 3, 0));      // the old one is gone
}

TEST(KorvexAnnotInk, HitTestMatchesTheDistanceToTheStrokes) {
  struct Stroke {
    const char *name;
    std::vector<std::vector<Pt>> strokes;
  };
  const Stroke strokes[] = {
      {"level at 700", {{{100, 700}, {500, 700}}}},
      {"level, drawn right to left", {{{500, 700}, {100, 700}}}},
      {"vertical at 5000", {{{5000, 5000}, {5000, 5400}}}},
      {"diagonal", {{{100, 100}, {400, 400}}}},
      {"falling diagonal at 5000", {{{5000, 5400}, {5400, 5000}}}},
      {"slanted at 5000", {{{1000, 5000}, {1600, 5200}}}},
      {"long, nearly level at 14000", {{{100, 14000}, {10100, 14020}}}},
      {"two strokes, never joined", {{{10, 10}, {50, 50}}, {{90, 90}, {130, 50}}}},
      {"polyline with a duplicate point", {{{200, 200}, {200, 200}, {260, 260}, {320, 200}}}},
      {"one-point stroke beside a stroke", {{{60, 60}}, {{100, 100}, {140, 100}}}},
  };
  struct Width {
    int lineWidth, tolerance;
  } const widths[] = {{1, 0}, {2, 1}, {0, 3}, {10, 2}};

  int hits = 0, misses = 0;
  for (const Stroke &s : strokes) {
    for (const Width &w : widths) {
      SCOPED_TRACE(std::string(s.name) + ", width " + std::to_string(w.lineWidth) + ", tolerance " +
                   std::to_string(w.tolerance));
      AnnotDoc d(oneAnnot("/Subtype /Ink /Rect [0 0 10 10] /BS << /W " + std::to_string(w.lineWidth) +
                          " >> /InkList " + inkListText(s.strokes)));
      ASSERT_TRUE(d.ok());
      auto *ink = firstAs<Korvex_Annot_Ink>(d);
      ASSERT_NE(ink, nullptr);
      // For tolerance t and line width w the band is 2t + w wide. Width 10 with tolerance 2 gives
      // 14, so half is 7.
      const double band = 2.0 * w.tolerance + w.lineWidth;
      const double half = band / 2;

      // Points on each segment, away from its very ends, and points close to its middle.
      std::vector<Pt> inside;
      // The bounding box of all points of all strokes, used to place and size the probe grid.
      double lo = 1e9, hi = -1e9, left = 1e9, right = -1e9;
      for (const auto &stroke : s.strokes) {
        for (size_t k = 0; k < stroke.size(); k++) {
          left = std::min(left, stroke[k].x), right = std::max(right, stroke[k].x);
          lo = std::min(lo, stroke[k].y), hi = std::max(hi, stroke[k].y);
          // The last point of a stroke starts no segment, so a one-point stroke only widens the
          // box.
          if (k + 1 == stroke.size()) continue;
          Pt a = stroke[k], b = stroke[k + 1];
          // Nineteen points at j/20 along each segment, without either end. For 100,700 to 500,700
          // these are x 120, 140 and so on up to 480, all at y 700.
          for (int j = 1; j < 20; j++) {
            Pt on = {a.x + (b.x - a.x) * j / 20, a.y + (b.y - a.y) * j / 20};
            // HitTest takes whole numbers, so only points with integer coordinates are probed. For
            // every segment in the table each twentieth step lands on integers, so none is
            // skipped.
            if (on.x == std::floor(on.x) && on.y == std::floor(on.y)) inside.push_back(on);
          }
        }
      }
      // Grid points near the middle third of a segment within 0.3 x half the band.
      auto nearMiddle = [&](Pt q) {
        for (const auto &stroke : s.strokes)
          for (size_t k = 0; k + 1 < stroke.size(); k++) {
            double t;
            // A grid point must hit when it is within 0.3 of the half band of some segment and
            // projects onto that segment's middle third, well away from the band's edges and ends.
            if (segmentDistance(q, stroke[k], stroke[k + 1], &t) <= 0.3 * half && t >= 1.0 / 3 && t <= 2.0 / 3)
              return true;
          }
        return false;
      };
      // The band reaches at most half its width past the lengthened ends, which lie half the
      // width further out in each axis: nothing beyond 1.25 x the band is inside.
      auto farAway = [&](Pt q) {
        for (const auto &stroke : s.strokes)
          for (size_t k = 0; k + 1 < stroke.size(); k++) {
            double t;
            // A point must miss only when every segment is at least 1.5 bands + 2 away. For band 1
            // that is 3.5, and for band 14 it is 23.
            if (segmentDistance(q, stroke[k], stroke[k + 1], &t) < 1.5 * band + 2) return false;
          }
        return true;
      };
      for (Pt q : inside) {
        EXPECT_TRUE(ink->HitTest((int)q.x, (int)q.y, w.tolerance)) << q.x << "," << q.y;
        hits++;
      }
      // The grid reaches 2 bands + 8 past the box and takes about 60 steps per axis. For the level
      // stroke at 700 with width 1 and tolerance 0, the margin is 10, so x runs from 90 to 510 in
      // steps of 7 and y from 690 to 710 in steps of 1.
      double margin = 2 * band + 8;
      double stepX = std::max(1.0, std::floor((right - left + 2 * margin) / 60));
      double stepY = std::max(1.0, std::floor((hi - lo + 2 * margin) / 60));
      for (double x = std::floor(left - margin); x <= right + margin; x += stepX) {
        for (double y = std::floor(lo - margin); y <= hi + margin; y += stepY) {
          Pt q = {x, y};
          bool hit = ink->HitTest((int)x, (int)y, w.tolerance);
          // Points in neither zone are probed but not judged, because the band's exact edges and
          // ends are not pinned down by this test.
          if (nearMiddle(q)) {
            EXPECT_TRUE(hit) << x << "," << y;
            hits++;
          } else if (farAway(q)) {
            EXPECT_FALSE(hit) << x << "," << y;
            misses++;
          }
        }
      }
    }
  }
  // These floors make sure a grid or a stroke table that shrinks by mistake still fails, instead
  // of passing with almost nothing judged.
  EXPECT_GT(hits, 500);
  EXPECT_GT(misses, 50000);
}

TEST(KorvexAnnotInk, HitTestBandIsTwiceTheToleranceAndTheLineWidthWide) {
  // Probes across the middle of level, vertical and diagonal strokes, just inside and just
  // outside half the band (2 x tolerance + line width) from the stroke.
  struct Width {
    int lineWidth, tolerance;
  } const widths[] = {{1, 3}, {5, 1}, {3, 0}, {7, 4}};
  for (const Width &w : widths) {
    const double half = (2.0 * w.tolerance + w.lineWidth) / 2;   // n + 0.5
    // Every band in this table is odd, so half is n + 0.5. Width 1 with tolerance 3 gives a band
    // of 7, half 3.5 and n 3, so probes n away hit and n + 1 away miss.
    const int n = (int)half;
    int in = 0, out = 0;   // diagonal: the last step inside, the first outside
    while ((in + 1) * std::sqrt(2.0) < half) in++;
    out = in + 1;
    struct Probe {
      int x, y;
      bool hit;
    };
    struct Stroke {
      const char *ink;
      std::vector<Probe> probes;
    } const strokes[] = {
        {"[[100 700 500 700]]",
         {{300, 700 + n, true}, {300, 700 - n, true}, {300, 700 + n + 1, false}, {300, 700 - n - 1, false}}},
        {"[[5000 5000 5000 5400]]",
         {{5000 + n, 5200, true}, {5000 - n, 5200, true}, {5000 + n + 1, 5200, false}, {5000 - n - 1, 5200, false}}},
        {"[[100 100 400 400]]",
         {{250 - in, 250 + in, true}, {250 + in, 250 - in, true}, {250 - out, 250 + out, false},
          {250 + out, 250 - out, false}}},
    };
    for (const Stroke &s : strokes) {
      // Each stroke gets its own document, so only that stroke is present when the probes are
      // tested.
      AnnotDoc d(oneAnnot("/Subtype /Ink /Rect [0 0 10 10] /BS << /W " + std::to_string(w.lineWidth) +
                          " >> /InkList " + s.ink));
      ASSERT_TRUE(d.ok());
      auto *ink = firstAs<Korvex_Annot_Ink>(d);
      ASSERT_NE(ink, nullptr);
      for (const Probe &p : s.probes)
        EXPECT_EQ(ink->HitTest(p.x, p.y, w.tolerance), p.hit)
            << s.ink << " width " << w.lineWidth << " tolerance " << w.tolerance << " at " << p.x << "," << p.y;
    }
  }
}

TEST(KorvexAnnotInk, HitTestEdgeCases) {
  // The cases without /BS hit on the stroke at tolerance 0, while with /W 0 the same probe needs
  // tolerance 1. With width 1, a tolerance of -1 gives a band of 2 × -1 + 1 = -1.
  struct Case {
    const char *entries;
    int x, y, tolerance;
    bool hit;
  } cases[] = {
      // Two strokes are never joined.
      {"/InkList [[10 10 20 20] [30 30 40 40]]", 15, 15, 0, true},
      {"/InkList [[10 10 20 20] [30 30 40 40]]", 35, 35, 0, true},
      {"/InkList [[10 10 20 20] [30 30 40 40]]", 25, 25, 0, false},
      // A stroke of one point has no segment.
      {"/InkList [[10 10]]", 10, 10, 5, false},
      // A trailing unpaired number is ignored.
      {"/InkList [[10 10 20 20 30]]", 20, 20, 0, true},
      {"/InkList [[10 10 20 20 30]]", 25, 25, 0, false},
      // Duplicate points.
      {"/InkList [[10 10 10 10 10 10]]", 10, 10, 0, true},
      {"/InkList [[10 10 10 10 10 10]]", 13, 10, 0, false},
      // Tolerance 0 and width 0: no band at all; a tolerance gives one.
      {"/BS << /W 0 >> /InkList [[10 10 20 20]]", 15, 15, 0, false},
      {"/BS << /W 0 >> /InkList [[10 10 20 20]]", 15, 15, 1, true},
      // A point far to the left of a level band, level with its left end.
      {"/InkList [[100 100 200 100]]", 0, 100, 0, false},
      {"/InkList [[100 100 200 100]]", 150, 100, 0, true},
      // The level stroke on which the slope form gave no band.
      {"/InkList [[100 700 500 700]]", 300, 700, 0, true},
      // A negative tolerance can take the band away.
      {"/InkList [[100 700 500 700]]", 300, 700, -1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.entries) + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
    AnnotDoc d(oneAnnot(std::string("/Subtype /Ink /Rect [0 0 10 10] ") + c.entries));
    ASSERT_TRUE(d.ok());
    auto *ink = firstAs<Korvex_Annot_Ink>(d);
    ASSERT_NE(ink, nullptr);
    EXPECT_EQ(ink->HitTest(c.x, c.y, c.tolerance), c.hit);
  }
}

TEST(KorvexAnnotInk, SetRectGrowsByTheLineWidth) {
  struct Case {
    const char *entries;  // besides /Subtype /Ink and /InkList
    float width;          // the width the rectangle grows by
  } cases[] = {
      {"/BS << /W 2 >>", 2},
      {"/BS << /W 2.7 >>", 2},  // read as a whole number
      {"", 1},
      {"/BS << /W 0 >>", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entries);
    AnnotDoc d(oneAnnot(std::string("/Subtype /Ink /Rect [5 5 6 6] /InkList [[1 1 2 2]] ") + c.entries));
    ASSERT_TRUE(d.ok());
    auto *ink = firstAs<Korvex_Annot_Ink>(d);
    ASSERT_NE(ink, nullptr);
    ink->SetRect(fz_make_rect(0, 0, 100, 100));
    // The rectangle grows by the width on each side, both in the file and in GetRect: width 2
    // turns 0 0 100 100 into -2 -2 102 102.
    float w = c.width;
    expectRectArray(d.ctx(), d.get(ink, "Rect"), -w, -w, 100 + w, 100 + w);
    kxt::expectRect(ink->GetRect(), -w, -w, 100 + w, 100 + w);
  }
  // A width set through the layer is the one used.
  AnnotDoc d(AnnotPdf().build());
  ASSERT_TRUE(d.ok());
  Korvex_Annotation *ink = d.page->CreateAnnot(KORVEX_ANNOT_INK);
  // The width set here is the one used: 10 20 30 40 grows by 3 on each side to 7 17 33 43.
  ink->SetLineWidth(3);
  ink->SetRect(fz_make_rect(10, 20, 30, 40));
  expectRectArray(d.ctx(), d.get(ink, "Rect"), 7, 17, 33, 43);
}

// ---------------------------------------------------------------------------------------
// Hit polygons and the perpendicular points

TEST(KorvexHitPolygon, PerpendicularPointsAreComputedExactly) {
  struct Case {
    float x0, y0, x1, y1, r;
  } cases[] = {
      {0, 0, 10, 20, 5},
      {100, 700, 500, 700, 0.5f},      // level
      {500, 700, 100, 700, 0.5f},      // level, the other way
      {100, 14000, 10100, 14001, 0.5f},  // long and nearly level
      {10100, 14001, 100, 14000, 0.5f},
      {5, 0, 5, 10, 2},                // vertical
      {-3e38f, 0, 3e38f, 1, 1},        // huge
      {1, 1, 2, 2, 3e38f},             // a radius past the range
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.x0) + "," + std::to_string(c.y0) + " " + std::to_string(c.x1) + "," +
                 std::to_string(c.y1) + " r " + std::to_string(c.r));
    fz_point a, b;
    CircleLineIntersect(c.x0, c.y0, c.x1, c.y1, c.r, &a, &b);
    // The expected points are worked out in double precision: the unit perpendicular (-dy, dx) /
    // len, scaled by r, is placed on both sides of the end point (x1, y1).
    double dx = (double)c.x1 - c.x0, dy = (double)c.y1 - c.y0, len = std::sqrt(dx * dx + dy * dy);
    double ox = c.r * -dy / len, oy = c.r * dx / len;
    // a is the point with the smaller exact x; on a level segment the lower one.
    double sign = (ox < 0 || (ox == 0 && oy < 0)) ? 1 : -1;
    // For 0,0 to 10,20 with r 5: len is √500, the offset is (-4.472, 2.236) and sign is 1, so a is
    // (5.528, 22.236) and b is (14.472, 17.764). For the level 100,700 to 500,700, ox is -0 and oy
    // is 0.5, so sign is -1 and a is (500, 699.5).
    double ax = c.x1 + sign * ox, ay = c.y1 + sign * oy, bx = c.x1 - sign * ox, by = c.y1 - sign * oy;
    // Clamping to ±FLT_MAX before the cast makes the huge cases expect the largest finite float
    // rather than infinity.
    auto rounded = [](double v) { return (float)std::max(-(double)FLT_MAX, std::min((double)FLT_MAX, v)); };
    EXPECT_EQ(a.x, rounded(ax));
    EXPECT_EQ(a.y, rounded(ay));
    EXPECT_EQ(b.x, rounded(bx));
    EXPECT_EQ(b.y, rounded(by));
    for (float v : {a.x, a.y, b.x, b.y}) EXPECT_TRUE(std::isfinite(v));
    // a never lies right of b, including where rounding to float makes their x values equal.
    EXPECT_LE(a.x, b.x);
  }
  // Where the slope form is accurate, it gives the same points.
  {
    double x0 = 0, y0 = 0, x1 = 10, y1 = 20, r = 5;
    // The perpendicular through (x1, y1) meets the circle about (x0, y0) with squared radius len²
    // + r² exactly r from that end, by Pythagoras.
    double m = (x1 - x0) * -1 / (y1 - y0), cc = y1 - m * x1;
    double R2 = (x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0) + r * r;
    double A = m * m + 1, B = (-x0 + m * cc - y0 * m) * 2, C = x0 * x0 + cc * cc - y0 * 2 * cc + y0 * y0 - R2;
    // Here m is -0.5, cc is 25, the squared radius R2 is 500 + 25 = 525, A is 1.25, B is -25, C is
    // 100 and D is 125. So x = (25 ∓ 11.18) / 2.5, which is 5.528 or 14.472, the same points as
    // above.
    double D = B * B - A * 4 * C;
    fz_point a, b;
    CircleLineIntersect(0, 0, 10, 20, 5, &a, &b);
    EXPECT_NEAR(a.x, (-B - std::sqrt(D)) / (A * 2), 1e-4);
    EXPECT_NEAR(a.y, m * ((-B - std::sqrt(D)) / (A * 2)) + cc, 1e-4);
    EXPECT_NEAR(b.x, (-B + std::sqrt(D)) / (A * 2), 1e-4);
    EXPECT_NEAR(b.y, m * ((-B + std::sqrt(D)) / (A * 2)) + cc, 1e-4);
  }
  // A segment of length 0 has no perpendicular: both points are its end.
  fz_point a, b;
  CircleLineIntersect(3, 4, 3, 4, 2, &a, &b);
  EXPECT_EQ(a.x, 3);
  EXPECT_EQ(a.y, 4);
  EXPECT_EQ(b.x, 3);
  EXPECT_EQ(b.y, 4);
}

TEST(KorvexHitPolygon, EvenOddTestAndSegmentBands) {
  HitPolygon square;
  // The corners are added in order around the square, and no closing point is repeated.
  for (fz_point p : {fz_point{0, 0}, fz_point{10, 0}, fz_point{10, 10}, fz_point{0, 10}}) square.AddPoint(p);
  EXPECT_EQ(square.EvenOddTest(5, 5), 1);
  EXPECT_EQ(square.EvenOddTest(15, 5), 0);
  EXPECT_EQ(square.EvenOddTest(-5, 5), 0);  // the closing edge counts
  EXPECT_EQ(square.EvenOddTest(5, 15), 0);
  EXPECT_TRUE(square.Contains(1, 9));
  square.Reset();
  EXPECT_EQ(square.Count(), 0);
  square.AddPoint({0, 0});
  EXPECT_EQ(square.EvenOddTest(0, 0), 0);  // fewer than two points

  // Width 0 or less leaves the polygon as it is.
  EXPECT_EQ(square.BuildFromSegment(0, 0, 10, 0, 0), KORVEX_ERR_NULL);
  EXPECT_EQ(square.BuildFromSegment(0, 0, 10, 0, -1), KORVEX_ERR_NULL);
  EXPECT_EQ(square.Count(), 1);

  // A band is a rectangle of the given width around the lengthened segment: its sides have
  // the length of that segment and the width, at right angles.
  struct Seg {
    float x0, y0, x1, y1, w;
  } const segs[] = {{100, 700, 500, 700, 1}, {0, 0, 0, 50, 4}, {5000, 5000, 5300, 5400, 3}, {30, 10, 10, 10, 2}};
  for (const Seg &s : segs) {
    SCOPED_TRACE(std::to_string(s.x0) + "," + std::to_string(s.y0));
    HitPolygon band;
    // Each band is a fresh polygon, and a valid build must leave exactly four corners in it.
    ASSERT_EQ(band.BuildFromSegment(s.x0, s.y0, s.x1, s.y1, s.w), KORVEX_OK);
    ASSERT_EQ(band.Count(), 4);
    for (int i = 0; i < 4; i++) {
      // p, q and n are three consecutive corners. The cosine of the angle at q must be near 0 at
      // each of the four corners.
      fz_point p = band.Point(i), q = band.Point((i + 1) % 4), n = band.Point((i + 2) % 4);
      EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
      double ux = q.x - p.x, uy = q.y - p.y, vx = n.x - q.x, vy = n.y - q.y;
      EXPECT_NEAR((ux * vx + uy * vy) / (std::hypot(ux, uy) * std::hypot(vx, vy)), 0, 1e-3) << i;
    }
    fz_point aa = band.Point(0), ab = band.Point(3);
    // Corners 0 and 3 close the outline, and the side between them must be as long as the width.
    EXPECT_NEAR(std::hypot(aa.x - ab.x, aa.y - ab.y), s.w, 1e-2);
    // The middle of the segment is inside, a point two widths beside it is not.
    float mx = (s.x0 + s.x1) / 2, my = (s.y0 + s.y1) / 2;
    EXPECT_TRUE(band.Contains(mx, my));
    double dx = s.x1 - s.x0, dy = s.y1 - s.y0, len = std::hypot(dx, dy);
    // The probe sits 2w along the unit normal (-dy, dx)/len from the middle. For 100,700 to
    // 500,700 with width 1 it is (300, 702), 2 from the stroke and well past the half width of
    // 0.5.
    EXPECT_FALSE(band.Contains((float)(mx - 2 * s.w * dy / len), (float)(my + 2 * s.w * dx / len)));
  }
}

// ---------------------------------------------------------------------------------------
// Polygons and polylines

TEST(KorvexAnnotVertices, SetVerticesWritesTheArrayTheBoxAndMovesThePopup) {
  AnnotPdf p;
  p.annot("/Subtype /Polygon /Rect [300 300 400 400]");
  p.annot("/Subtype /PolyLine /Rect [300 300 400 400]");
  p.annot("/Subtype /Polygon /IT /PolygonCloud /Rect [300 300 400 400]");
  AnnotDoc d(p.build());
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  auto *polygon = dynamic_cast<Korvex_Annot_Polygon *>(d.page->GetAnnot(0));
  auto *polyline = dynamic_cast<Korvex_Annot_Polyline *>(d.page->GetAnnot(1));
  auto *cloud = dynamic_cast<Korvex_Annot_Polygon_Cloud *>(d.page->GetAnnot(2));
  ASSERT_NE(polygon, nullptr);
  ASSERT_NE(polyline, nullptr);
  ASSERT_NE(cloud, nullptr);

  const fz_point three[] = {{0, 0}, {10, 5}, {4, 20}};
  std::function<int(const fz_point *, int)> setters[] = {
      [&](const fz_point *pts, int n) { return polygon->SetVertices(pts, n); },
      [&](const fz_point *pts, int n) { return polyline->SetVertices(pts, n); },
      [&](const fz_point *pts, int n) { return cloud->SetVertices(pts, n); },
  };
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    Korvex_Annotation *a = d.page->GetAnnot(i);
    // Each setter must return KORVEX_OK and print nothing. The numbers it writes are reals, and
    // the box of the three points is 0 0 10 20.
    EXPECT_EQ(stderrOf([&] { EXPECT_EQ(setters[i](three, 3), KORVEX_OK); }), "");
    EXPECT_EQ(numbersOf(ctx, d.get(a, "Vertices")), (std::vector<float>{0, 0, 10, 5, 4, 20}));
    EXPECT_TRUE(pdf_is_real(ctx, pdf_array_get(ctx, d.get(a, "Vertices"), 0)));
    expectRectArray(ctx, d.get(a, "Rect"), 0, 0, 10, 20);
    // The popup follows the rectangle's right edge and middle: 10 + 100 = 110, middle height 10,
    // 110 + 180 = 290 and 10 + 120 = 130.
    expectRectArray(ctx, pdf_dict_gets(ctx, d.popupDict(a), "Rect"), 110, 10, 290, 130);
  }

  // One point: a rectangle of no size at that point.
  const fz_point one[] = {{7.5f, 8.25f}};
  EXPECT_EQ(polygon->SetVertices(one, 1), KORVEX_OK);
  expectRectArray(ctx, d.get(polygon, "Rect"), 7.5f, 8.25f, 7.5f, 8.25f);

  // No points: an empty /Vertices, the rectangle stays.
  for (int count : {0, -3}) {
    SCOPED_TRACE(count);
    // The rectangle checked is the one the three-point call set on the polyline, 0 0 10 20. A
    // count of -3 is handled the same as 0.
    EXPECT_EQ(polyline->SetVertices(three, count), KORVEX_OK);
    pdf_obj *v = d.get(polyline, "Vertices");
    ASSERT_TRUE(pdf_is_array(ctx, v));
    EXPECT_EQ(pdf_array_len(ctx, v), 0);
    expectRectArray(ctx, d.get(polyline, "Rect"), 0, 0, 10, 20);
  }

  // A null array is refused before anything is written.
  struct Refusal {
    Korvex_Annotation *a;
    std::function<int()> call;
    const char *message;
  } refusals[] = {
      {polygon, [&] { return polygon->SetVertices(nullptr, 3); },
       "Korvex_Annot_Polygon::SetVertices, points(array) is null.\n"},
      {polyline, [&] { return polyline->SetVertices(nullptr, 3); },
       "Korvex_Annot_Polyline::SetVertices, points(array) is null.\n"},
  };
  for (const Refusal &r : refusals) {
    // The values from before the call show that the refused call left /Vertices unchanged.
    std::vector<float> before = numbersOf(ctx, d.get(r.a, "Vertices"));
    int result = -1;
    EXPECT_EQ(stderrOf([&] { result = r.call(); }), r.message);
    EXPECT_EQ(result, KORVEX_ERR_NULL);
    EXPECT_EQ(numbersOf(ctx, d.get(r.a, "Vertices")), before);
  }

  // The file that is saved holds what was set, as qpdf reads it.
  const fz_point four[] = {{100.5f, 200}, {150, 250.25f}, {90, 300}, {-10, 210}};
  ASSERT_EQ(polygon->SetVertices(four, 4), KORVEX_OK);
  std::string out = d.dir.file("out.pdf");
  ASSERT_EQ(d.doc.SaveDocument(kxp::utf8_to_utf16(out).c_str()), KORVEX_OK);
  std::string report;
  EXPECT_TRUE(qpdfChecks(out, &report)) << report;
  std::string error;
  std::map<int, QpdfAnnot> read = qpdfAnnots(out, &error);
  ASSERT_EQ(error, "");
  // read is keyed by object number, so d.num maps each loaded annotation to the record qpdf gave
  // for it.
  QpdfAnnot &pg = read[d.num(polygon)];
  EXPECT_EQ(pg.subtype, "Polygon");
  EXPECT_EQ(pg.keys["Vertices"], (std::vector<double>{100.5, 200, 150, 250.25, 90, 300, -10, 210}));
  // The saved box of the four points: x from -10 to 150 and y from 200 to 300.
  EXPECT_EQ(pg.keys["Rect"], (std::vector<double>{-10, 200, 150, 300}));
  QpdfAnnot &pl = read[d.num(polyline)];
  EXPECT_EQ(pl.subtype, "PolyLine");
  EXPECT_TRUE(pl.keys.count("Vertices"));
  // The polyline was last set with count -3, so its saved /Vertices is present but empty.
  EXPECT_EQ(pl.keys["Vertices"].size(), 0u);
  // The cloud still holds the three points from the first loop, since nothing set it again.
  EXPECT_EQ(read[d.num(cloud)].keys["Vertices"], (std::vector<double>{0, 0, 10, 5, 4, 20}));
}

TEST(KorvexAnnotVertices, SetAnnotInfoWritesEverythingInOrderOrIsRefused) {
  AnnotPdf p;
  p.annot("/Subtype /Polygon /Rect [300 300 400 400]");
  p.annot("/Subtype /Polygon /IT /PolygonCloud /Rect [300 300 400 400]");
  p.annot("/Subtype /PolyLine /Rect [300 300 400 400]");
  p.annot("/Subtype /Polygon /IT /PolygonDimension /Rect [300 300 400 400]");
  p.annot("/Subtype /PolyLine /IT /PolyLineDimension /Rect [300 300 400 400]");
  AnnotDoc d(p.build());
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  const fz_point pts[] = {{0, 0}, {10, 5}, {4, 20}};
  auto polygonInfo = [](Korvex_Annotation *a, const fz_point *v, float width) {
    // Both setters pass colour 0xFF0000, opacity 40, title Kim and subject Area; only the points
    // and the width change from case to case.
    return dynamic_cast<Korvex_Annot_Polygon *>(a)->SetAnnotInfo(v, 3, width, 0xFF0000, 40, u"Kim", u"Area");
  };
  auto polylineInfo = [](Korvex_Annotation *a, const fz_point *v, float width) {
    return dynamic_cast<Korvex_Annot_Polyline *>(a)->SetAnnotInfo(v, 3, width, 0xFF0000, 40, u"Kim", u"Area");
  };
  struct Case {
    int slot;
    std::function<int(Korvex_Annotation *, const fz_point *, float)> info;
    const fz_point *points;
    float width;
    int result;
    // The expected widths hold the width between 1 and 100: 0.2 is written as 1, 250 as 100, and 3
    // stays 3.
    float writtenWidth;  // -1: nothing written
  } cases[] = {
      {0, polygonInfo, pts, 0.2f, KORVEX_OK, 1},
      {1, polygonInfo, pts, 250, KORVEX_OK, 100},
      {2, polylineInfo, pts, 3, KORVEX_OK, 3},
      {0, polygonInfo, nullptr, 7, KORVEX_ERR_NULL, 7},
      {3, polygonInfo, pts, 3, KORVEX_ERR_FAILED, -1},
      {4, polylineInfo, pts, 3, KORVEX_ERR_FAILED, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.slot);
    Korvex_Annotation *a = d.page->GetAnnot(c.slot);
    std::vector<float> vertices = numbersOf(ctx, d.get(a, "Vertices"));
    int result = -1;
    std::string err = stderrOf([&] { result = c.info(a, c.points, c.width); });
    EXPECT_EQ(result, c.result);
    // The dimension variants refuse with KORVEX_ERR_FAILED before writing anything, print nothing,
    // and leave /Rect as the file had it.
    if (c.writtenWidth < 0) {
      EXPECT_EQ(err, "");
      for (const char *key : {"BS", "C", "CA", "T", "Subj", "Vertices"}) EXPECT_EQ(d.get(a, key), nullptr) << key;
      expectRectArray(ctx, d.get(a, "Rect"), 300, 300, 400, 400);
      continue;
    }
    // A null point array still gets the border, colour, opacity, title and subject written. Only
    // the vertices step fails, and the result is then KORVEX_ERR_NULL.
    EXPECT_FLOAT_EQ(pdf_to_real(ctx, pdf_dict_getp(ctx, d.dict(a), "BS/W")), c.writtenWidth);
    // Colour 0xFF0000 is written as the components [1 0 0], and opacity 40 as 0.4.
    EXPECT_EQ(numbersOf(ctx, d.get(a, "C")), (std::vector<float>{1, 0, 0}));
    EXPECT_FLOAT_EQ(pdf_to_real(ctx, d.get(a, "CA")), 0.4f);
    // Title and subject are written as UTF-16 big-endian strings behind the FE FF byte order mark.
    EXPECT_EQ(bytesOf(ctx, d.get(a, "T")), std::string("\xFE\xFF\x00K\x00i\x00m", 8));
    EXPECT_EQ(bytesOf(ctx, d.get(a, "Subj")), std::string("\xFE\xFF\x00" "A\x00r\x00" "e\x00" "a", 10));
    if (c.points) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(numbersOf(ctx, d.get(a, "Vertices")), (std::vector<float>{0, 0, 10, 5, 4, 20}));
      expectRectArray(ctx, d.get(a, "Rect"), 0, 0, 10, 20);
    } else {
      // The null-array case is a polygon, so the message names Korvex_Annot_Polygon::SetVertices.
      EXPECT_EQ(err, "Korvex_Annot_Polygon::SetVertices, points(array) is null.\n");
      EXPECT_EQ(numbersOf(ctx, d.get(a, "Vertices")), vertices);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Text markup

TEST(KorvexAnnotTextMarkUp, QuadPointsAreLoadedAndHitTested) {
  struct Probe {
    int x, y;
    bool hit;
  };
  struct Case {
    const char *quadPoints;  // the /QuadPoints entry, empty for none
    int result;
    const char *message;  // of the page load, without the second line feed
    // count is the number of points, half the numbers read and rounded down: 19 numbers give 9, 3
    // give 1 and 1 gives 0.
    int count;
    std::vector<Probe> probes;
  } cases[] = {
      {"/QuadPoints [0 10 50 10 0 0 50 0]", 0, "", 4, {{25, 5, true}, {50, 10, true}, {0, 0, true}, {25, 11, false}}},
      // Lower-left first spans the same box.
      {"/QuadPoints [0 0 50 0 0 10 50 10]", 0, "", 4, {{25, 5, true}, {50, 10, true}, {25, 11, false}, {51, 5, false}}},
      // One and a half quadrilaterals: only the first is tested.
      {"/QuadPoints [0 10 50 10 0 0 50 0 100 110 150 110]", 0, "", 6, {{25, 5, true}, {120, 105, false}}},
      // Two quadrilaterals, and a length that is not a multiple of 8.
      {"/QuadPoints [0 10 50 10 0 0 50 0 100 110 150 110 100 100 150 100 7 7 9]", 0, "", 9,
       {{120, 105, true}, {8, 8, true}, {75, 50, false}}},
      {"/QuadPoints [(a) 10 50 /N 0 0 50 0]", 0, "", 4, {{0, 0, true}, {25, 5, true}}},
      {"/QuadPoints [1 2 3]", 0, "", 1, {}},
      {"", 1, "Korvex_Annot_TextMarkUp::LoadQuadPoints, there is no QuadPoints in dict.", 0, {}},
      {"/QuadPoints 8", 1, "Korvex_Annot_TextMarkUp::LoadQuadPoints, there is no QuadPoints in dict.", 0, {}},
      {"/QuadPoints []", 1, "Korvex_Annot_TextMarkUp::LoadQuadPoints, there is no line in array(QuadPoints).", 0, {}},
      {"/QuadPoints [5]", 1, "Korvex_Annot_TextMarkUp::LoadQuadPoints, there is no line in array(QuadPoints).", 0, {}},
  };
  const char *subtypes[] = {"Highlight", "Underline", "Squiggly", "StrikeOut"};
  int n = 0;
  for (const Case &c : cases) {
    // The cases cycle through the four subtypes, so each subtype is loaded with several of the
    // shapes.
    const char *subtype = subtypes[n++ % 4];
    SCOPED_TRACE(std::string(subtype) + " " + c.quadPoints);
    AnnotDoc d(oneAnnot(std::string("/Subtype /") + subtype + " /Rect [0 0 200 200] " + c.quadPoints), false);
    int result = -1;
    auto *m = loadTwice<Korvex_Annot_TextMarkUp>(d, c.message, &result);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(result, c.result);
    EXPECT_NE(d.popupDict(m), nullptr);  // the markup's popup work stays
    EXPECT_EQ(m->GetQuadPointCount(), c.count);
    // Tolerance 1000 still misses (25, 11), just above a box from 0 to 10, so the tolerance does
    // not widen a quadrilateral. The edges, such as (50, 10), count as inside.
    for (const Probe &p : c.probes) EXPECT_EQ(m->HitTest(p.x, p.y, 1000), p.hit) << p.x << "," << p.y;
    // With no points the hit test prints its own message and misses, whatever the probe.
    if (c.count == 0) {
      bool hit = true;
      EXPECT_EQ(stderrOf([&] { hit = m->HitTest(0, 0, 0); }),
                "Korvex_Annot_TextMarkUp::HitTest, this annot's quadPointCount is 0\n");
      EXPECT_FALSE(hit);
    }
  }
}

TEST(KorvexAnnotTextMarkUp, PointInQuadBoxTakesTheCornersInAnyOrder) {
  // The box is given by two opposite corners in any of the four orders. The corner (x1, y0) counts
  // as inside, and 10.001 past the edge does not.
  fz_point p = {5, 5};
  for (fz_rect box : {fz_rect{0, 0, 10, 10}, fz_rect{10, 10, 0, 0}, fz_rect{0, 10, 10, 0}, fz_rect{10, 0, 0, 10}}) {
    EXPECT_TRUE(PointInQuadBox(&box, &p));
    fz_point corner = {box.x1, box.y0};
    EXPECT_TRUE(PointInQuadBox(&box, &corner));
    fz_point out = {10.001f, 5};
    EXPECT_FALSE(PointInQuadBox(&box, &out));
  }
}

TEST(KorvexAnnotTextMarkUp, SetQuadPointsGrowsKeepsAndWrites) {
  AnnotPdf p;
  p.annot("/Subtype /Highlight /Rect [0 0 60 20] /QuadPoints [0 10 50 10 0 0 50 0]");
  p.annot("/Subtype /Underline /Rect [0 0 60 20] /QuadPoints [0 10 50 10 0 0 50 0]");
  AnnotDoc d(p.build());
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  auto *hl = dynamic_cast<Korvex_Annot_TextMarkUp *>(d.page->GetAnnot(0));
  auto *ul = dynamic_cast<Korvex_Annot_TextMarkUp *>(d.page->GetAnnot(1));
  ASSERT_NE(hl, nullptr);
  ASSERT_NE(ul, nullptr);
  pdf_obj *popup = d.popupDict(hl);
  // The popup's rectangle is kept so the checks below can show that setting points never moves it.
  std::vector<float> popupRect = numbersOf(ctx, pdf_dict_gets(ctx, popup, "Rect"));

  // More points than were loaded: the array grows and the hit test sees all of them.
  const fz_point two[] = {{0, 10}, {50, 10}, {0, 0}, {50, 0}, {100, 210}, {150, 210}, {100, 200}, {150, 200}};
  EXPECT_EQ(hl->SetQuadPoints(two, 8), KORVEX_OK);
  EXPECT_EQ(hl->GetQuadPointCount(), 8);
  // (120, 205) lies inside the second quadrilateral, x 100 to 150 and y 200 to 210, which exists
  // only after the array has grown.
  EXPECT_TRUE(hl->HitTest(120, 205, 0));
  EXPECT_EQ(numbersOf(ctx, d.get(hl, "QuadPoints")),
            (std::vector<float>{0, 10, 50, 10, 0, 0, 50, 0, 100, 210, 150, 210, 100, 200, 150, 200}));
  expectRectArray(ctx, d.get(hl, "Rect"), 0, 0, 60, 20);  // /Rect is not touched
  EXPECT_EQ(numbersOf(ctx, pdf_dict_gets(ctx, popup, "Rect")), popupRect);

  // Fewer points: the count follows, the array stays.
  EXPECT_EQ(hl->SetQuadPoints(two + 4, 4), KORVEX_OK);
  EXPECT_EQ(hl->GetQuadPointCount(), 4);
  // Only the second quadrilateral is active now, so (25, 5), inside the first, misses.
  EXPECT_FALSE(hl->HitTest(25, 5, 0));
  EXPECT_TRUE(hl->HitTest(120, 205, 0));

  // A negative count is 0: an empty array, nothing to hit.
  EXPECT_EQ(hl->SetQuadPoints(two, -4), KORVEX_OK);
  EXPECT_EQ(hl->GetQuadPointCount(), 0);
  EXPECT_EQ(pdf_array_len(ctx, d.get(hl, "QuadPoints")), 0);
  // A null array with count 0 is accepted, since there is nothing to write.
  EXPECT_EQ(hl->SetQuadPoints(nullptr, 0), KORVEX_OK);

  // A null array with points to write is refused before anything is written.
  EXPECT_EQ(ul->SetQuadPoints(two, 4), KORVEX_OK);
  int result = -1;
  EXPECT_EQ(stderrOf([&] { result = ul->SetQuadPoints(nullptr, 8); }),
            "Korvex_Annot_TextMarkUp::SetQuadPoints, points(array) is null.\n");
  // The refusal keeps both the count of 4 and the array, which still holds the eight numbers of
  // the four points set just before.
  EXPECT_EQ(result, KORVEX_ERR_FAILED);
  EXPECT_EQ(ul->GetQuadPointCount(), 4);
  EXPECT_EQ(pdf_array_len(ctx, d.get(ul, "QuadPoints")), 8);

  // The combined setter: colour, opacity, title, subject, then the points; /Rect stays.
  EXPECT_EQ(ul->SetAnnotInfo(two, 8, 0x00FF00, 30, u"Lee", u"Mark"), KORVEX_OK);
  // Colour 0x00FF00 is written as [0 1 0], and opacity 30 as 0.3.
  EXPECT_EQ(numbersOf(ctx, d.get(ul, "C")), (std::vector<float>{0, 1, 0}));
  EXPECT_FLOAT_EQ(pdf_to_real(ctx, d.get(ul, "CA")), 0.3f);
  EXPECT_EQ(bytesOf(ctx, d.get(ul, "T")), std::string("\xFE\xFF\x00L\x00" "e\x00" "e", 8));
  EXPECT_EQ(bytesOf(ctx, d.get(ul, "Subj")), std::string("\xFE\xFF\x00M\x00" "a\x00r\x00k", 10));
  expectRectArray(ctx, d.get(ul, "Rect"), 0, 0, 60, 20);
  EXPECT_EQ(stderrOf([&] { result = ul->SetAnnotInfo(nullptr, 4, 0x0000FF, 50, u"X", u"Y"); }),
            "Korvex_Annot_TextMarkUp::SetQuadPoints, points(array) is null.\n");
  EXPECT_EQ(result, KORVEX_ERR_FAILED);
  EXPECT_EQ(numbersOf(ctx, d.get(ul, "C")), (std::vector<float>{0, 0, 1}));  // the rest is written

  // A text-markup object without a record writes nothing.
  Korvex_Annot_Highlight loose(d.doc.doc, d.page->page, 0);
  // The object was constructed but never loaded, so it has no record. The setter fails and the
  // count stays 0.
  EXPECT_EQ(loose.SetQuadPoints(two, 4), KORVEX_ERR_FAILED);
  EXPECT_EQ(loose.GetQuadPointCount(), 0);

  // Saved and read back by qpdf.
  std::string out = d.dir.file("out.pdf");
  ASSERT_EQ(d.doc.SaveDocument(kxp::utf8_to_utf16(out).c_str()), KORVEX_OK);
  std::string report;
  EXPECT_TRUE(qpdfChecks(out, &report)) << report;
  std::string error;
  std::map<int, QpdfAnnot> read = qpdfAnnots(out, &error);
  ASSERT_EQ(error, "");
  // hl's last setter emptied its array, so the saved key is present with no numbers.
  EXPECT_EQ(read[d.num(hl)].keys["QuadPoints"].size(), 0u);
  EXPECT_TRUE(read[d.num(hl)].keys.count("QuadPoints"));
  // ul holds the eight points from the combined setter; its later refused call changed none of
  // them.
  EXPECT_EQ(read[d.num(ul)].keys["QuadPoints"],
            (std::vector<double>{0, 10, 50, 10, 0, 0, 50, 0, 100, 210, 150, 210, 100, 200, 150, 200}));
  EXPECT_EQ(read[d.num(ul)].keys["Rect"], (std::vector<double>{0, 0, 60, 20}));
}

// ---------------------------------------------------------------------------------------
// Real files and bad input

TEST(KorvexAnnotFiles, RealAnnotationFilesLoadAsQpdfReadsThem) {
  if (!kxt::haveTool("qpdf")) GTEST_SKIP() << "qpdf missing";
  const std::string dir = std::string(KX_SOURCE_DIR) + "/tests/korvex/fixtures/pdfjs/";
  const char *files[] = {
      "annotation-caret-ink.pdf",
      "annotation-ink-without-appearance.pdf",
      "annotation-polyline-polygon.pdf",
      "annotation-underline.pdf",
      "annotation-highlight.pdf",
      "annotation-strikeout-without-appearance.pdf",
      "annotation-squiggly-without-appearance.pdf",
      "annotation-link-text-popup.pdf",
      "annotation-fileattachment.pdf",
      "annotation-stamp.pdf",
      "annotation-square-circle.pdf",
      "annotation-line.pdf",
  };
  int strokesCompared = 0, quadsCompared = 0, polygons = 0;
  for (const char *name : files) {
    SCOPED_TRACE(name);
    std::string path = dir + name;
    std::string error;
    std::map<int, QpdfAnnot> expected = qpdfAnnots(path, &error);
    ASSERT_EQ(error, "");
    // false opens the file without loading the page; the page load below then swallows its
    // messages instead of comparing them.
    AnnotDoc d(kxt::readFile(path), false);
    ASSERT_EQ(d.openResult, KORVEX_OK);
    stderrOf([&] { d.loadResult = d.page->LoadPage(); });
    ASSERT_TRUE(d.ok());

    std::map<int, Korvex_Annotation *> loaded;
    // Loaded annotations are keyed by object number, so they can be matched with qpdf's records.
    for (int i = 0; i < d.page->GetAnnotCount(); i++) loaded[d.num(d.page->GetAnnot(i))] = d.page->GetAnnot(i);
    // Every annotation of these kinds that the page lists with an appearance is loaded
    // (others may be dropped until appearances are synthesised for them).
    for (auto &e : expected) {
      if (e.second.hasAppearance && e.second.listed) {
        EXPECT_TRUE(loaded.count(e.first)) << e.first << " " << e.second.subtype;
      }
    }

    for (auto &l : loaded) {
      Korvex_Annotation *a = l.second;
      if (!expected.count(l.first)) continue;
      QpdfAnnot &q = expected[l.first];
      SCOPED_TRACE(std::to_string(l.first) + " " + q.subtype);
      if (auto *ink = dynamic_cast<Korvex_Annot_Ink *>(a)) {
        ASSERT_EQ(ink->GetLineCount(), (int)q.strokes.size());
        const fz_point *pt = ink->GetInkPoints();
        for (size_t i = 0; i < q.strokes.size(); i++) {
          ASSERT_EQ(ink->GetInkCounts()[i], (int)q.strokes[i].size() / 2);
          for (size_t k = 0; k + 1 < q.strokes[i].size(); k += 2, pt++) {
            // The comparison is exact after qpdf's doubles are cast to float, so the stored points
            // must equal the file's numbers read as float.
            EXPECT_EQ(pt->x, (float)q.strokes[i][k]);
            EXPECT_EQ(pt->y, (float)q.strokes[i][k + 1]);
          }
          strokesCompared++;
          // The middle of the stroke's last segment is on it.
          if (ink->GetInkCounts()[i] > 1) {
            // pt has just moved past the stroke, so pt[-2] and pt[-1] are its last two points.
            // Their middle, rounded, is probed with tolerance 2.
            fz_point p = pt[-2], e = pt[-1];
            EXPECT_TRUE(ink->HitTest((int)lround((p.x + e.x) / 2), (int)lround((p.y + e.y) / 2), 2));
          }
        }
      } else if (auto *m = dynamic_cast<Korvex_Annot_TextMarkUp *>(a)) {
        const std::vector<double> &qp = q.keys["QuadPoints"];
        // The point count must be half of qpdf's number count, and each point must match in order.
        ASSERT_EQ(m->GetQuadPointCount(), (int)qp.size() / 2);
        for (int k = 0; k < m->GetQuadPointCount(); k++) {
          EXPECT_EQ(m->GetQuadPoints()[k].x, (float)qp[2 * k]);
          EXPECT_EQ(m->GetQuadPoints()[k].y, (float)qp[2 * k + 1]);
        }
        // Each four points make one quadrilateral.
        quadsCompared += m->GetQuadPointCount() / 4;
      } else if (dynamic_cast<Korvex_Annot_Polygon *>(a) || dynamic_cast<Korvex_Annot_Polyline *>(a)) {
        EXPECT_TRUE(q.subtype == "Polygon" ? exactly<Korvex_Annot_Polygon>(a) : exactly<Korvex_Annot_Polyline>(a));
        polygons++;
      } else {
        ADD_FAILURE() << "loaded as another class";
      }
    }
  }
  // Across all files at least one stroke and two quadrilaterals must be compared, and exactly two
  // polygons or polylines found, so a fixture that stops loading is noticed.
  EXPECT_GT(strokesCompared, 0);
  EXPECT_GE(quadsCompared, 2);
  EXPECT_EQ(polygons, 2);
}

TEST(KorvexAnnotFiles, BadAndHugeGeometryNeverCrashesOrWritesNaN) {
  // Strokes sharing one array object, huge and level coordinates, strings in /Vertices.
  AnnotPdf p;
  std::string big = "[";
  // 2000 numbers alternating i and 700 make 1000 points, (0, 700), (2, 700) and so on up to (1998,
  // 700): one level run at y 700.
  for (int i = 0; i < 2000; i++) big += std::to_string(i % 2 ? 700 : i) + " ";
  big += "]";
  int shared = p.object(big);
  std::string ink = "/Subtype /Ink /Rect [0 0 10 10] /InkList [";
  // 500 strokes all refer to the same array object, so each of them must read all 1000 points.
  for (int i = 0; i < 500; i++) ink += std::to_string(shared) + " 0 R ";
  ink += "]";
  p.annot(ink);
  // This is FLT_MAX written out. With 1 or -1 in front it becomes about 1.34e39, past the float
  // range, which the third stroke uses.
  const std::string huge = "340282346638528859811704183484516925440.0";
  p.annot("/Subtype /Ink /Rect [0 0 10 10] /BS << /W 100 >> /InkList [[-" + huge + " 0 " + huge + " 1] [" + huge +
          " " + huge + " " + huge + " " + huge + "] [1" + huge + " -5 -1" + huge + " 5]]");
  std::string quads = "/Subtype /Highlight /Rect [0 0 10 10] /QuadPoints [";
  // 100001 numbers give 50000 points; the odd last number is dropped. Every value lies below 997.
  for (int i = 0; i < 100001; i++) quads += std::to_string(i % 997) + " ";
  quads += "]";
  p.annot(quads);
  p.annot("/Subtype /Polygon /Rect [0 0 10 10] /Vertices [(a) (b) 1 2]");
  AnnotDoc d(p.build(), false);
  ASSERT_EQ(d.openResult, KORVEX_OK);
  std::string err = stderrOf([&] { d.loadResult = d.page->LoadPage(); });
  ASSERT_TRUE(d.ok()) << err;
  // None of these inputs prints a message, not even the odd-length quadrilateral list or the
  // strings in /Vertices.
  EXPECT_EQ(err, "");
  ASSERT_EQ(d.page->GetAnnotCount(), 4);

  auto *many = dynamic_cast<Korvex_Annot_Ink *>(d.page->GetAnnot(0));
  ASSERT_NE(many, nullptr);
  EXPECT_EQ(many->GetLineCount(), 500);
  EXPECT_EQ(many->GetInkCounts()[499], 1000);
  // (500, 700) lies on the level run from (0, 700) to (1998, 700), and (500, 600) lies 100 below
  // it.
  EXPECT_TRUE(many->HitTest(500, 700, 0));
  EXPECT_FALSE(many->HitTest(500, 600, 0));

  auto *far = dynamic_cast<Korvex_Annot_Ink *>(d.page->GetAnnot(1));
  ASSERT_NE(far, nullptr);
  ASSERT_EQ(far->GetLineCount(), 3);
  for (int i = 0; i < 6; i++) {
    // The first six points are the two points of each of the three strokes. Even the values past
    // the float range must load finite.
    EXPECT_TRUE(std::isfinite(far->GetInkPoints()[i].x));
    EXPECT_TRUE(std::isfinite(far->GetInkPoints()[i].y));
  }
  for (int x : {0, 1, -1, INT_MAX, INT_MIN})
    for (int t : {0, 1, INT_MAX, INT_MIN}) far->HitTest(x, 0, t);  // answers without failing

  auto *markup = dynamic_cast<Korvex_Annot_TextMarkUp *>(d.page->GetAnnot(2));
  ASSERT_NE(markup, nullptr);
  EXPECT_EQ(markup->GetQuadPointCount(), 50000);
  // (5000, 5000) lies beyond every coordinate of the list, all of which are below 997.
  EXPECT_FALSE(markup->HitTest(5000, 5000, 0));

  // Rectangles and vertices beyond what the engine reads back (its lexer wraps at 2^31) are
  // stored at the largest float below 2^31, with their signs.
  const float kLimit = 2147483520.0f;
  auto finiteNumbers = [&](Korvex_Annotation *a, const char *key) {
    std::vector<float> v = numbersOf(d.ctx(), d.get(a, key));
    for (float x : v) EXPECT_TRUE(std::isfinite(x)) << key << " " << x;
    return v;
  };
  far->SetRect(fz_make_rect(-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX));
  EXPECT_EQ(finiteNumbers(far, "Rect"), (std::vector<float>{-kLimit, -kLimit, kLimit, kLimit}));
  kxt::expectRect(far->GetRect(), -kLimit, -kLimit, kLimit, kLimit);
  auto *polygon = dynamic_cast<Korvex_Annot_Polygon *>(d.page->GetAnnot(3));
  ASSERT_NE(polygon, nullptr);
  const fz_point edge[] = {{FLT_MAX, -FLT_MAX}, {-FLT_MAX, FLT_MAX}, {0, 0}};
  EXPECT_EQ(polygon->SetVertices(edge, 3), KORVEX_OK);
  // The values are stored in the order given, each clamped to ±kLimit with its sign, and the box
  // spans the clamped extremes.
  EXPECT_EQ(finiteNumbers(polygon, "Vertices"), (std::vector<float>{kLimit, -kLimit, -kLimit, kLimit, 0, 0}));
  EXPECT_EQ(finiteNumbers(polygon, "Rect"), (std::vector<float>{-kLimit, -kLimit, kLimit, kLimit}));
  fz_point a, b;
  // A level segment from -FLT_MAX to FLT_MAX with r 300 puts both points at the right end, 300
  // below and above. Their x is stored as kLimit.
  CircleLineIntersect(-FLT_MAX, 0, FLT_MAX, 0, 300, &a, &b);
  const fz_point band[] = {a, b};
  EXPECT_EQ(polygon->SetVertices(band, 2), KORVEX_OK);
  EXPECT_EQ(finiteNumbers(polygon, "Vertices"), (std::vector<float>{kLimit, -300, kLimit, 300}));

  // Saved, they read back so for other readers too; coordinates within the range as they are.
  far->SetRect(fz_make_rect(-3e9f, -5e8f, 3e9f, 5e8f));
  // Nearly level, with dx 2e15 and dy 1: the offset is about (-5e-7, 1e9), so a lies about 1e9
  // above y 14001 and b about 1e9 below it, both at x near 1e15.
  CircleLineIntersect(-1e15f, 14000, 1e15f, 14001, 1e9f, &a, &b);
  const fz_point large[] = {a, b, {5000, -1e15f}};
  EXPECT_EQ(polygon->SetVertices(large, 3), KORVEX_OK);
  std::string out = d.dir.file("out.pdf");
  ASSERT_EQ(d.doc.SaveDocument(kxp::utf8_to_utf16(out).c_str()), KORVEX_OK);
  std::string report;
  EXPECT_TRUE(qpdfChecks(out, &report)) << report;
  std::string error;
  std::map<int, QpdfAnnot> read = qpdfAnnots(out, &error);
  ASSERT_EQ(error, "");
  std::vector<double> rect = read[d.num(far)].keys["Rect"];
  ASSERT_EQ(rect.size(), 4u);
  EXPECT_FLOAT_EQ((float)rect[0], -kLimit);
  EXPECT_FLOAT_EQ((float)rect[1], -5e8f - 100);
  EXPECT_FLOAT_EQ((float)rect[3], 5e8f + 100);
  std::vector<double> vertices = read[d.num(polygon)].keys["Vertices"];
  ASSERT_EQ(vertices.size(), 6u);
  // Both band points are stored at x kLimit with their y kept, and the third point's y of -1e15 is
  // clamped to -kLimit.
  const float expected[] = {kLimit, a.y, kLimit, b.y, 5000, -kLimit};
  for (int i = 0; i < 6; i++) {
    EXPECT_TRUE(std::isfinite(vertices[(size_t)i]));
    EXPECT_FLOAT_EQ((float)vertices[(size_t)i], expected[i]) << i;
  }
  // The rounded x values are equal; a is still the point on the side of the smaller exact x.
  EXPECT_EQ(a.x, b.x);
  // The two points differ by twice the radius of 1e9, within 1e6.
  EXPECT_NEAR(a.y - b.y, 2e9, 1e6);
}
