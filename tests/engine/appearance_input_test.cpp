// Broken and hostile annotation data for the text-markup, redaction, ink, shape, cloud,
// icon and stamp appearances: each page load ends with the annotation drawn (its stored
// content parses) or dropped with "ignoring broken annotation", never with a crash, a
// hang, a runaway allocation, a NaN in /Rect or the content, or a change to any other
// object of the file. Saved and reloaded, every number reads back with its sign and order,
// and a second load and save writes the same bytes. The sanitizer build runs the same cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "appearance_fixture.h"
#include "pdf_judge.h"

using kxt::AnnotDoc;
using kxt::annotFile;
using kxt::streamObject;

namespace {

struct Case {
  const char *name;
  std::string annot;           // object 4
  std::string page;            // extra page entries
  bool mark;                   // marked changed before the load
  int kept;                    // records expected after the load
};

// Objects after the annotation: 5 a page content stream, 6 a font file, 7 a number array.
const std::vector<std::string> kExtra = {streamObject("", "0 0 1 rg 0 0 50 50 re f"),
                                         streamObject("/Length1 4", "abcd"), "[10 20 30 20 10 10 30 10]"};

std::string annot(const std::string &subtype, const std::string &rest) {
  return "<< /Type /Annot /Subtype /" + subtype + " /Rect [0 0 10 10] " + rest + " >>";
}

const std::string kQuad = "/QuadPoints [10 20 30 20 10 10 30 10]";
// Numbers the engine reads as huge: integers up to 2^31 - 1, and reals that round to 2^31
// (larger ones wrap around, 3e38 is no number to it).
const std::string kHuge =
    "/QuadPoints [-2147483647 2147483647.5 2147483647 2147483600.0 -2147483647.0 -2147483647 2147483647 -2147483647]";

// Walks an object of the document as it was saved (a) and the same object reloaded from the
// file (b) side by side: every number keeps its sign, and the reals of every array their
// order among themselves (so a /Rect the system writes is never reversed), the integers
// likewise. (Integers are written as they are.)
void expectReadBack(fz_context *ca, pdf_obj *a, fz_context *cb, pdf_obj *b, std::set<int> &seen,
                    const std::string &where) {
  if (pdf_is_indirect(ca, a) && !seen.insert(pdf_to_num(ca, a)).second) return;
  a = pdf_resolve_indirect(ca, a);
  b = pdf_resolve_indirect(cb, b);
  if (pdf_is_number(ca, a)) {
    ASSERT_TRUE(pdf_is_number(cb, b)) << where;
    float x = pdf_to_real(ca, a), y = pdf_to_real(cb, b);
    EXPECT_TRUE((x > 0) == (y > 0) && (x < 0) == (y < 0)) << where << ": " << x << " read back as " << y;
  } else if (pdf_is_array(ca, a)) {
    int n = pdf_array_len(ca, a);
    ASSERT_EQ(pdf_array_len(cb, b), n) << where;
    for (int i = 0; i < n; i++) {
      expectReadBack(ca, pdf_array_get(ca, a, i), cb, pdf_array_get(cb, b, i), seen, where + "[" + std::to_string(i) + "]");
      for (int j = 0; j < i; j++) {
        pdf_obj *ai = pdf_array_get(ca, a, i), *aj = pdf_array_get(ca, a, j);
        if (!pdf_is_number(ca, ai) || !pdf_is_number(ca, aj) || pdf_is_real(ca, ai) != pdf_is_real(ca, aj)) continue;
        float x = pdf_to_real(ca, aj) - pdf_to_real(ca, ai);
        float y = pdf_array_get_real(cb, b, j) - pdf_array_get_real(cb, b, i);
        EXPECT_TRUE(x < 0 ? y <= 0 : x > 0 ? y >= 0 : y == 0) << where << ": the order of " << j << " and " << i;
      }
    }
  } else if (pdf_is_dict(ca, a)) {
    for (int i = 0; i < pdf_dict_len(ca, a); i++) {
      pdf_obj *key = pdf_dict_get_key(ca, a, i);
      expectReadBack(ca, pdf_dict_get_val(ca, a, i), cb, pdf_dict_get(cb, b, key), seen,
                     where + "/" + pdf_to_name(ca, key));
    }
  }
}

// The first number of a content stream that the engine would read as another (a
// magnitude of 2^31 or more wraps in its lexer), or "" when there is none.
std::string numberThatWraps(const std::string &content) {
  size_t i = 0;
  while (i < content.size()) {
    size_t end = content.find_first_of(" \t\r\n[]()<>/", i);
    if (end == std::string::npos) end = content.size();
    std::string token = content.substr(i, end - i);
    char *stop = nullptr;
    double v = token.empty() ? 0 : strtod(token.c_str(), &stop);
    if (!token.empty() && stop && *stop == 0 && std::fabs(v) >= 2147483648.0) return token;
    i = end + 1;
  }
  return "";
}

// Loads each case's page once or twice and checks what it left.
void expectHandled(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    AnnotDoc d(annotFile({c.annot}, c.page, kExtra));
    ASSERT_NE(d.doc, nullptr) << c.name;
    int len = pdf_xref_len(d.ctx, d.doc);
    std::vector<std::string> before;
    for (int i = 1; i < len; i++) before.push_back(d.print(i) + d.stream(i));
    std::string annotBefore = d.print(4);
    if (c.mark) kx::pdf_dirty_obj(d.ctx, d.obj(4));

    EXPECT_EQ(d.loadOnce(), c.kept) << c.name;
    for (int i = 1; i < len; i++) {
      if (i == 4) continue;
      EXPECT_EQ(d.print(i) + d.stream(i), before[i - 1]) << c.name << ": object " << i;
    }
    std::string rect = d.print(pdf_dict_get(d.ctx, d.obj(4), PDF_NAME(Rect)));
    EXPECT_EQ(rect.find("nan"), std::string::npos) << c.name << " " << rect;
    EXPECT_EQ(rect.find("inf"), std::string::npos) << c.name << " " << rect;

    // Saved and reloaded, the annotation (with its forms and resources) reads back with the
    // signs and order of its numbers; loaded and saved once more, the file stays as it was.
    std::string saved = d.save("saved.pdf");
    AnnotDoc again(kxt::readFile(saved));
    ASSERT_NE(again.doc, nullptr) << c.name;
    std::set<int> seen;
    expectReadBack(d.ctx, d.obj(4), again.ctx, again.obj(4), seen, std::string(c.name) + ": ");
    int reloaded = again.loadOnce();
    if (!c.mark) {
      EXPECT_EQ(reloaded, c.kept) << c.name;   // (the mark is not saved)
    }
    EXPECT_TRUE(kxt::readFile(again.save()) == kxt::readFile(saved)) << c.name << ": a second run changed the file";
    if (c.kept == 0) {
      // Dropped: either nothing was drawn (no quads) or the routine failed and warned;
      // the annotation itself is as it was.
      EXPECT_EQ(d.print(4), annotBefore) << c.name;
      continue;
    }
    // Drawn: the stored appearance parses for pikepdf, and the second load leaves it.
    pdf_obj *n = pdf_dict_getp(d.ctx, d.obj(4), "AP/N");
    ASSERT_TRUE(pdf_is_stream(d.ctx, n)) << c.name;
    int num = pdf_to_num(d.ctx, n);
    EXPECT_GE(num, len) << c.name << ": a new form";
    std::string content = d.stream(num);
    EXPECT_EQ(content.find("nan"), std::string::npos) << c.name;
    EXPECT_EQ(content.find("inf"), std::string::npos) << c.name;
    EXPECT_EQ(numberThatWraps(content), "") << c.name;
    EXPECT_EQ(d.loadOnce(), 1) << c.name;
    EXPECT_EQ(d.stream(num), content) << c.name;
    kxt::Judged j = kxt::pikepdfOps(saved, num);
    EXPECT_TRUE(j.ok) << c.name << "\n" << content.substr(0, 2000) << j.out << j.err;
  }
}

}  // namespace

TEST(AppearanceInput, BrokenDataNeverCrashesOrChangesOtherObjects) {
  std::vector<Case> cases = {
      {"quad points of 12 numbers", annot("Highlight", "/QuadPoints [1 2 3 4 5 6 7 8 9 10 11 12]"), "", false, 0},
      {"quad points not numbers", annot("Underline", "/QuadPoints [(a) /b [1] << >> 1 2 3 4]"), "", false, 1},
      {"quad points a stream", annot("StrikeOut", "/QuadPoints 5 0 R"), "", false, 0},
      {"quad points indirect", annot("Redact", "/QuadPoints 7 0 R"), "", false, 1},
      {"huge quads, highlight", annot("Highlight", kHuge + " /CA 0.5"), "", false, 1},
      {"huge quads, underline", annot("Underline", kHuge), "", false, 1},
      {"huge quads, redact", annot("Redact", kHuge + " /IC [1 0 0] /AFC [] /CA 1"), "/Rotate 90", false, 1},
      {"huge number text", annot("StrikeOut", "/QuadPoints [99999999999999999999999999999999999999999999 0 1 1 1 1 1 1]"),
       "", false, 1},
      {"huge opacity", annot("StrikeOut", kQuad + " /CA 2147483647"), "", false, 1},
      {"opacity of negative zero", annot("Redact", kQuad + " /CA -0.0 /IC [1 0 0]"), "", false, 1},
      {"ink odd and not numbers", annot("Ink", "/InkList [[1 2 3] [(a) /b 4 5 6] 7 (x) [8]]"), "", false, 1},
      {"ink empty strokes", annot("Ink", "/InkList [[] [] []]"), "", false, 1},
      {"ink not an array", annot("Ink", "/InkList (strokes)"), "", false, 1},
      {"ink huge", annot("Ink", "/InkList [[-2147483647 -2147483647.0 2147483647.5 2147483647 0 2147483647]] "
                                "/BS << /W 2147483647 >> /CA 2147483647.0"),
       "/Rotate 270", false, 1},
      {"ink huge width", annot("Ink", "/InkList [[0 0 10 10]] /BS << /W 2000000000 >>"), "", false, 1},
      {"ink width negative", annot("Ink", "/InkList [[0 0 10 10]] /BS << /W -5 >>"), "", false, 1},
      {"ink width a string", annot("Ink", "/InkList [[0 0 10 10]] /BS << /W (wide) >>"), "", false, 1},
      {"ink border style a number", annot("Ink", "/InkList [[0 0 10 10]] /BS 3"), "", false, 1},
      {"colour of 0", annot("Ink", "/InkList [[0 0 10 10]] /C []"), "", false, 1},
      {"colour of 2", annot("StrikeOut", kQuad + " /C [1 0]"), "", false, 1},
      {"colour of 5", annot("Ink", "/InkList [[0 0 10 10]] /C [1 0 0 0 0]"), "", false, 1},
      {"colour of 6", annot("Redact", kQuad + " /OC [1 0 0 0 0 1] /IC [1 2 3 4 5 6] /AFC [1 2 3 4 5]"), "", false, 1},
      {"colour not numbers", annot("Highlight", kQuad + " /C [(r) /g [1]]"), "", false, 1},
      {"opacity a string", annot("Highlight", kQuad + " /CA (half)"), "", false, 1},
      {"appearance names the page content", annot("Highlight", kQuad + " /AP << /N 5 0 R >>"), "", true, 1},
      {"appearance names a font file", annot("Redact", kQuad + " /AP << /N 6 0 R /R 6 0 R /D 6 0 R >>"), "", true, 1},
      {"appearance is a stream", annot("Ink", "/InkList [[0 0 5 5]] /AP 5 0 R"), "", true, 1},
      {"appearance is an array", annot("Underline", kQuad + " /AP [5 0 R]"), "", true, 1},
      {"default appearance names a missing font", annot("Highlight", kQuad + " /DA (/Missing 12 Tf 0 g)"), "", false, 1},
      {"user unit 0", annot("Ink", "/InkList [[0 0 10 10]]"), "/UserUnit 0", false, 0},
      {"user unit 0, marked", annot("Underline", kQuad + " /AP << /N 5 0 R >>"), "/UserUnit 0", true, 0},
      {"subtype of the wrong kind", annot("Highlight", kQuad + " /Subtype 9"), "", false, 0},
      {"push button huge", "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /Rect [-2147483647 -2147483647 "
                           "2147483647.0 2147483647] /MK << /R 2147483647.5 /BG [0 0 1] /BC [1 0 0] >> "
                           "/BS << /W 2147483647 >> >>",
       "", false, 1},
  };
  expectHandled(cases);
}

TEST(AppearanceInput, BrokenShapeAndIconDataToo) {
  // The largest numbers the engine's lexer reads (larger integers overflow to 0).
  const std::string kBig = "2147483647", kSmall = "-2147483647";
  // Annotations without the /Rect the other cases share.
  auto bare = [](const std::string &subtype, const std::string &rest) {
    return "<< /Type /Annot /Subtype /" + subtype + " " + rest + " >>";
  };
  const std::string huge4 = "[" + kSmall + " " + kSmall + " " + kBig + " " + kBig + "]";
  const std::string wide = "/BS << /W " + kBig + " >>";
  std::vector<Case> cases = {
      {"line without L", bare("Line", "/Rect [0 0 10 10]"), "", false, 1},
      {"line L a string", bare("Line", "/L (0 0 10 10) /LE [/OpenArrow /OpenArrow]"), "", false, 1},
      {"line L short and not numbers", bare("Line", "/L [1 /x] /LE [/ClosedArrow]"), "", false, 1},
      {"line huge", bare("Line", "/L " + huge4 + " /LE [/OpenArrow /ClosedArrow] " + wide), "/Rotate 90", false, 1},
      {"line of no length", bare("Line", "/L [5 5 5 5] /LE [/ClosedArrow /ClosedArrow] /BS << /W 0.001 >>"), "",
       false, 1},
      {"line LE a number", bare("Line", "/L [0 0 10 10] /LE 5"), "", false, 1},
      {"line LE a dictionary", bare("Line", "/L [0 0 10 10] /LE << /A /OpenArrow >>"), "", false, 1},
      {"line LE numbers", bare("Line", "/L [0 0 10 10] /LE [1 2 3]"), "", false, 1},
      {"line LE empty", bare("Line", "/L [0 0 10 10] /LE []"), "", false, 1},
      {"line LE a lost object", bare("Line", "/L [0 0 10 10] /LE 99 0 R"), "", false, 1},
      {"line LE indirect numbers", bare("Line", "/L [0 0 10 10] /LE 7 0 R"), "", false, 1},
      {"square without Rect", bare("Square", "/IC [1 0 0]"), "", false, 1},
      {"square Rect short", bare("Square", "/Rect [5 6] /IC [(r) (g) (b)]"), "", false, 1},
      {"square Rect a name", bare("Square", "/Rect /Box /IC 5 /C [/a /b /c]"), "", false, 1},
      {"square huge", bare("Square", "/Rect " + huge4 + " " + wide + " /IC [0 0 1]"), "/Rotate 180", false, 1},
      {"square wider than itself", bare("Square", "/Rect [0 0 4 4] /BS << /W 50 >>"), "", false, 1},
      {"circle huge", bare("Circle", "/Rect " + huge4 + " " + wide + " /IC [1]"), "/Rotate 270", false, 1},
      {"circle of no size", bare("Circle", "/Rect [7 7 7 7] /IC [0 0 0 1]"), "", false, 1},
      {"circle colour of 5", bare("Circle", "/Rect [0 0 10 10] /C [1 0 0 0 0] /IC [1 1 1 1 1]"), "", false, 1},
      {"polygon Vertices a string", bare("Polygon", "/Vertices (1 2 3 4) /IC [1 0 0]"), "", false, 1},
      {"polygon Vertices nested", bare("Polygon", "/Vertices [[1 2] [3 4] 5 6]"), "", false, 1},
      {"polygon one point repeated", bare("Polygon", "/Vertices [5 5 5 5 5 5] /IC [0 1 0]"), "", false, 1},
      {"polygon huge", bare("Polygon", "/Vertices [" + kSmall + " 0 " + kBig + " 0 0 " + kBig + "] " + wide), "",
       false, 1},
      {"cloud without vertices or Rect", bare("Polygon", "/IT /PolygonCloud"), "", false, 1},
      {"cloud one point repeated", bare("Polygon", "/IT /PolygonCloud /Rect [0 0 10 10] /Vertices [5 5 5 5 5 5]"), "",
       false, 1},
      {"cloud vertices not numbers", bare("Polygon", "/IT /PolygonCloud /Vertices [/a (b) [1] << >> 40 40]"), "",
       false, 1},
      {"cloud centre on the vertices", bare("Polygon", "/IT /PolygonCloud /Rect [0 0 0 0] /Vertices [0 0 30 0 0 30]"),
       "", false, 1},
      {"cloud huge", bare("Polygon", "/IT (PolygonCloud) /Rect [0 0 1 1] /Vertices [" + kSmall + " 0 " + kBig + " 0]"),
       "", false, 0},
      {"cloud huge width", bare("Polygon", "/IT /PolygonCloud /Rect [0 0 50 50] /Vertices [0 0 50 0 50 50] " + wide),
       "", false, 1},
      {"polyline one vertex with endings", bare("PolyLine", "/Vertices [5 5] /LE [/OpenArrow /ClosedArrow]"), "",
       false, 1},
      {"polyline zero-length ends", bare("PolyLine", "/Vertices [5 5 5 5 9 9 9 9] /LE [/OpenArrow /ClosedArrow]"), "",
       false, 1},
      {"polyline LE a name", bare("PolyLine", "/Vertices [0 0 10 10] /LE /ClosedArrow"), "", false, 1},
      {"polyline huge", bare("PolyLine", "/Vertices " + huge4 + " /LE [/ClosedArrow /ClosedArrow] " + wide), "",
       false, 1},
      {"note without Rect", bare("Text", "/C 5 /CA [1]"), "", false, 1},
      {"note huge Rect", bare("Text", "/Rect " + huge4 + " /C [0.5 0.5]"), "/Rotate 90", false, 1},
      {"attachment Rect of strings", bare("FileAttachment", "/Rect [(a) (b) (c) (d)] /C [1 2 3 4 5 6]"), "", false,
       1},
      {"shape on a page without inverse", bare("Square", "/Rect [0 0 10 10]"), "/UserUnit 0", false, 0},
      {"icon on a page without inverse", bare("Text", "/Rect [0 0 10 10]"), "/UserUnit 0", false, 0},
  };
  expectHandled(cases);
}

TEST(AppearanceInput, ManyPointsAndManyQuads) {
  // Long data is drawn in one pass without trouble.
  std::string ink = "/InkList [[";
  for (int i = 0; i < 20000; i++) ink += std::to_string(i % 500) + " " + std::to_string((i * 7) % 700) + " ";
  ink += "]]";
  std::string quads = "/QuadPoints [";
  for (int i = 0; i < 5000; i++) quads += "10 20 30 20 10 10 30 10 ";
  quads += "]";
  std::string vertices = "/Vertices [";
  for (int i = 0; i < 20000; i++) vertices += std::to_string(i % 500) + " " + std::to_string((i * 7) % 700) + " ";
  vertices += "]";
  AnnotDoc d(annotFile({annot("Ink", ink), annot("Highlight", quads), annot("Polygon", vertices + " /IC [1 0 0]"),
                        annot("PolyLine", vertices), annot("Polygon", "/IT /PolygonCloud " + vertices)}));
  EXPECT_EQ(d.loadOnce(), 5);
  std::string inkContent = d.appearance(4);
  EXPECT_EQ(std::count(inkContent.begin(), inkContent.end(), 'c'), 19999);
  std::string hl = d.appearance(5);
  EXPECT_EQ(std::count(hl.begin(), hl.end(), 'f'), 5000);
  // Every vertex after the first and the closing line, filled and stroked; the polyline's
  // lines once; the cloud's arcs.
  std::string polygon = d.appearance(6), polyline = d.appearance(7), cloud = d.appearance(8);
  EXPECT_EQ(std::count(polygon.begin(), polygon.end(), 'l'), 2 * 20000);
  EXPECT_EQ(std::count(polyline.begin(), polyline.end(), 'l'), 19999);
  EXPECT_GT(std::count(cloud.begin(), cloud.end(), 'c'), 20000);
}
