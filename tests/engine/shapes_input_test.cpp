// Broken and hostile data for the shape, cloud, icon and stamp appearances: every page
// load ends with the annotation drawn (its stored content parses, no NaN anywhere) or
// dropped with "ignoring broken annotation", never with a crash, a hang, a runaway
// allocation or a change to another object. The sanitizer build runs the same cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appearance_fixture.h"
#include "pdf_judge.h"

using kxt::AnnotDoc;
using kxt::annotFile;
using kxt::streamObject;

namespace {

// The largest numbers the engine's lexer reads (larger integers overflow to 0).
const std::string kBig = "2147483647", kSmall = "-2147483647";

// Wraps the entries in an annotation dictionary, with subtype written as a name, so that "Line"
// gives "<< /Type /Annot /Subtype /Line ... >>".
std::string annot(const std::string &subtype, const std::string &rest) {
  return "<< /Type /Annot /Subtype /" + subtype + " " + rest + " >>";
}

// One hostile file. The test loads it once, then checks the result against the expected count and
// against the objects as they were before loading.
struct Case {
  const char *name;
  std::string annot;   // object 4; objects 5 (a form with graphics states) and 6 (an array) follow
  // Extra entries placed in the page dictionary, such as "/Rotate 90" or "/UserUnit 0"; empty adds
  // nothing.
  std::string page;
  // When true, object 4 is passed to kx::pdf_dirty_obj before the page loads. Only the stamp cases
  // set it.
  bool mark;
  // What loadOnce must return: 1 when the annotation survives, 0 when it is dropped, in which case
  // the "ignoring broken annotation" warning is also required.
  int kept;
};

}  // namespace

TEST(ShapeInput, BrokenDataNeverCrashesOrChangesOtherObjects) {
  // A rectangle that spans the full range the lexer reads, on both axes.
  const std::string huge4 = "[" + kSmall + " " + kSmall + " " + kBig + " " + kBig + "]";
  // A border width of kBig, so margins and arrow wings derived from W reach the same extreme.
  const std::string wide = "/BS << /W " + kBig + " >>";
  // Objects 5 and 6. "line LE indirect" points /LE at 6, the "stamp N" cases point /AP /N at 5,
  // and "stamp CA indirect" refers to a missing object 99.
  const std::vector<std::string> extra = {
      streamObject("/Subtype /Form /BBox [0 0 1 1] /Resources << /ExtGState << /G << /CA 1 >> >> >>", "/G gs"),
      "[/OpenArrow 1 2]"};
  std::vector<Case> cases = {
      {"line without L", annot("Line", "/Rect [0 0 10 10]"), "", false, 1},
      {"line L a string", annot("Line", "/L (0 0 10 10) /LE [/OpenArrow /OpenArrow]"), "", false, 1},
      {"line L short and not numbers", annot("Line", "/L [1 /x] /LE [/ClosedArrow]"), "", false, 1},
      {"line huge", annot("Line", "/L " + huge4 + " /LE [/OpenArrow /ClosedArrow] " + wide), "/Rotate 90", false, 1},
      {"line of no length", annot("Line", "/L [5 5 5 5] /LE [/ClosedArrow /ClosedArrow] /BS << /W 0.001 >>"), "",
       false, 1},
      {"line LE a number", annot("Line", "/L [0 0 10 10] /LE 5"), "", false, 1},
      {"line LE a dictionary", annot("Line", "/L [0 0 10 10] /LE << /A /OpenArrow >>"), "", false, 1},
      {"line LE numbers", annot("Line", "/L [0 0 10 10] /LE [1 2 3]"), "", false, 1},
      {"line LE empty", annot("Line", "/L [0 0 10 10] /LE []"), "", false, 1},
      {"line LE a lost object", annot("Line", "/L [0 0 10 10] /LE 99 0 R"), "", false, 1},
      {"line LE indirect", annot("Line", "/L [0 0 10 10] /LE 6 0 R"), "", false, 1},
      {"square without Rect", annot("Square", "/IC [1 0 0]"), "", false, 1},
      {"square Rect short", annot("Square", "/Rect [5 6] /IC [(r) (g) (b)]"), "", false, 1},
      {"square Rect a name", annot("Square", "/Rect /Box /IC 5 /C [/a /b /c]"), "", false, 1},
      {"square huge", annot("Square", "/Rect " + huge4 + " " + wide + " /IC [0 0 1]"), "/Rotate 180", false, 1},
      {"square wider than itself", annot("Square", "/Rect [0 0 4 4] /BS << /W 50 >>"), "", false, 1},
      {"circle huge", annot("Circle", "/Rect " + huge4 + " " + wide + " /IC [1]"), "/Rotate 270", false, 1},
      {"circle of no size", annot("Circle", "/Rect [7 7 7 7] /IC [0 0 0 1]"), "", false, 1},
      {"circle colour of 5", annot("Circle", "/Rect [0 0 10 10] /C [1 0 0 0 0] /IC [1 1 1 1 1]"), "", false, 1},
      {"polygon Vertices a string", annot("Polygon", "/Vertices (1 2 3 4) /IC [1 0 0]"), "", false, 1},
      {"polygon Vertices nested", annot("Polygon", "/Vertices [[1 2] [3 4] 5 6]"), "", false, 1},
      {"polygon one point repeated", annot("Polygon", "/Vertices [5 5 5 5 5 5] /IC [0 1 0]"), "", false, 1},
      {"polygon huge", annot("Polygon", "/Vertices [" + kSmall + " 0 " + kBig + " 0 0 " + kBig + "] " + wide), "",
       false, 1},
      {"cloud without vertices or Rect", annot("Polygon", "/IT /PolygonCloud"), "", false, 1},
      {"cloud one point repeated", annot("Polygon", "/IT /PolygonCloud /Rect [0 0 10 10] /Vertices [5 5 5 5 5 5]"), "",
       false, 1},
      {"cloud vertices not numbers", annot("Polygon", "/IT /PolygonCloud /Vertices [/a (b) [1] << >> 40 40]"), "",
       false, 1},
      {"cloud centre on the vertices", annot("Polygon", "/IT /PolygonCloud /Rect [0 0 0 0] /Vertices [0 0 30 0 0 30]"),
       "", false, 1},
      {"cloud huge", annot("Polygon", "/IT (PolygonCloud) /Rect [0 0 1 1] /Vertices [" + kSmall + " 0 " + kBig + " 0]"),
       "", false, 0},
      {"cloud huge width", annot("Polygon", "/IT /PolygonCloud /Rect [0 0 50 50] /Vertices [0 0 50 0 50 50] " + wide),
       "", false, 1},
      {"polyline one vertex with endings", annot("PolyLine", "/Vertices [5 5] /LE [/OpenArrow /ClosedArrow]"), "",
       false, 1},
      {"polyline zero-length ends", annot("PolyLine", "/Vertices [5 5 5 5 9 9 9 9] /LE [/OpenArrow /ClosedArrow]"), "",
       false, 1},
      {"polyline LE a name", annot("PolyLine", "/Vertices [0 0 10 10] /LE /ClosedArrow"), "", false, 1},
      {"polyline huge", annot("PolyLine", "/Vertices " + huge4 + " /LE [/ClosedArrow /ClosedArrow] " + wide), "",
       false, 1},
      {"note without Rect", annot("Text", "/C 5 /CA [1]"), "", false, 1},
      {"note huge Rect", annot("Text", "/Rect " + huge4 + " /C [0.5 0.5]"), "/Rotate 90", false, 1},
      {"attachment Rect of strings", annot("FileAttachment", "/Rect [(a) (b) (c) (d)] /C [1 2 3 4 5 6]"), "", false,
       1},
      {"shape on a page without inverse", annot("Square", "/Rect [0 0 10 10]"), "/UserUnit 0", false, 0},
      {"icon on a page without inverse", annot("Text", "/Rect [0 0 10 10]"), "/UserUnit 0", false, 0},
      {"stamp AP a number", annot("Stamp", "/CA 0.5 /AP 5"), "", true, 0},
      {"stamp N a number", annot("Stamp", "/CA 0.5 /AP << /N 3 >>"), "", true, 1},
      {"stamp N an array", annot("Stamp", "/CA 0.5 /AP << /N [5 0 R] >>"), "", true, 1},
      {"stamp CA indirect", annot("Stamp", "/CA 99 0 R /AP << /N 5 0 R >>"), "", true, 0},
  };
  // Each case builds its own document, so nothing one case changes can carry into the next.
  for (const Case &c : cases) {
    AnnotDoc d(annotFile({c.annot}, c.page, extra));
    ASSERT_NE(d.doc, nullptr) << c.name;
    // The length is read before loading, so forms created by the drawing get numbers at or above
    // len and are left out of the snapshot comparison.
    int len = pdf_xref_len(d.ctx, d.doc);
    std::vector<std::string> before;
    // before[i - 1] holds object i. Both the dictionary and the stream bytes are compared, so a
    // rewritten stream also counts as a change.
    for (int i = 1; i < len; i++) before.push_back(d.print(i) + d.stream(i));
    if (c.mark) kx::pdf_dirty_obj(d.ctx, d.obj(4));

    // The count returned is the number of annotations kept on this load.
    EXPECT_EQ(d.loadOnce(), c.kept) << c.name;
    // Stamps are recognised from the annotation text alone.
    bool stamp = c.annot.find("/Stamp") != std::string::npos;
    for (int i = 1; i < len; i++) {
      // Object 4 is the annotation being rewritten. A stamp's /AP /N may name object 5, so its
      // form is allowed to change for stamps only.
      if (i == 4 || (stamp && i == 5)) continue;
      EXPECT_EQ(d.print(i) + d.stream(i), before[i - 1]) << c.name << ": object " << i;
    }
    // The rect is checked even for dropped annotations, since loading may have written a /Rect
    // before giving up.
    std::string rect = d.print(pdf_dict_get(d.ctx, d.obj(4), PDF_NAME(Rect)));
    for (const char *bad : {"nan", "inf"}) EXPECT_EQ(rect.find(bad), std::string::npos) << c.name << " " << rect;
    // Dropped annotations and stamps end here. Only the drawn shapes get a fresh form to inspect.
    if (c.kept == 0 || stamp) {
      if (c.kept == 0) {
        EXPECT_TRUE(d.warned("ignoring broken annotation")) << c.name;
      }
      continue;
    }
    // Drawn: a new form whose content parses for pikepdf and holds no NaN; the second
    // load leaves it.
    pdf_obj *n = pdf_dict_getp(d.ctx, d.obj(4), "AP/N");
    // A stream, not the number, array or null that some cases put in place of a form.
    ASSERT_TRUE(pdf_is_stream(d.ctx, n)) << c.name;
    int num = pdf_to_num(d.ctx, n);
    // A number at or above the old length shows that the form was newly added, not object 5
    // reused.
    EXPECT_GE(num, len) << c.name << ": a new form";
    std::string content = d.stream(num);
    for (const char *bad : {"nan", "inf"}) EXPECT_EQ(content.find(bad), std::string::npos) << c.name;
    // A second load keeps the annotation and must not redraw it; the stored content stays byte for
    // byte the same.
    EXPECT_EQ(d.loadOnce(), 1) << c.name;
    EXPECT_EQ(d.stream(num), content) << c.name;
    // The saved file is checked by pikepdf, which parses the operators of form num.
    std::string saved = d.save();
    kxt::Judged j = kxt::pikepdfOps(saved, num);
    EXPECT_TRUE(j.ok) << c.name << "\n" << content.substr(0, 2000) << j.out << j.err;
  }
}

// Twenty thousand vertex pairs; each list must be drawn in a single pass within its form.
TEST(ShapeInput, LongVertexListsAreDrawnInOnePass) {
  std::string vertices = "/Vertices [";
  // x runs over i % 500 and y over (i * 7) % 700, so every vertex lies inside the cloud's /Rect [0
  // 0 500 700].
  for (int i = 0; i < 20000; i++) vertices += std::to_string(i % 500) + " " + std::to_string((i * 7) % 700) + " ";
  vertices += "]";
  // The three annotations become objects 4, 5 and 6 in this order: a filled polygon, a polyline
  // and a cloud.
  AnnotDoc d(annotFile({annot("Polygon", vertices + " /IC [1 0 0]"), annot("PolyLine", vertices),
                        annot("Polygon", "/IT /PolygonCloud /Rect [0 0 500 700] " + vertices)}));
  EXPECT_EQ(d.loadOnce(), 3);
  std::string polygon = d.appearance(4), polyline = d.appearance(5), cloud = d.appearance(6);
  // Counts the occurrences of op, searching again from one past each match.
  auto lines = [](const std::string &s, const char *op) {
    size_t n = 0;
    for (size_t at = s.find(op); at != std::string::npos; at = s.find(op, at + 1)) n++;
    return n;
  };
  EXPECT_EQ(lines(polygon, " l\n"), 2u * 20000);   // every vertex after the first and the closing line, twice
  // A polyline is neither closed nor filled: one line for each vertex after the first, so 20000 -
  // 1.
  EXPECT_EQ(lines(polyline, " l\n"), 19999u);
  // Only a lower bound is checked for the cloud, because its arc count depends on edge lengths,
  // and edges too short for an arc get none.
  EXPECT_GT(lines(cloud, " c\n"), 20000u);
}
