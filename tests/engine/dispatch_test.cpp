// The appearance hook: the changed mark (kept per document on the resolved dictionary),
// the routing of every kind of annotation, and when the hook rebuilds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appearance/appearance.h"
#include "appearance_fixture.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

std::string twoAnnotFile() {
  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R 5 0 R] >>");
  b.add("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>");
  b.add("<< /Type /Annot /Subtype /Link /Rect [0 0 20 20] >>");
  return b.build();
}

}  // namespace

TEST(ChangedMark, BelongsToTheResolvedDictionaryOfItsDocument) {
  kxt::OpenedDoc a(twoAnnotFile()), b(twoAnnotFile());
  ASSERT_TRUE(a.doc && b.doc);
  fz_context *ctx = a.ctx;
  pdf_obj *ref4 = pdf_new_indirect(ctx, a.doc, 4, 0);
  pdf_obj *ref5 = pdf_new_indirect(ctx, a.doc, 5, 0);
  pdf_obj *dict4 = pdf_resolve_indirect(ctx, ref4);

  kx::pdf_dirty_obj(ctx, ref4);
  kx::pdf_dirty_obj(ctx, dict4);   // marking twice keeps one mark
  EXPECT_TRUE(kx::pdf_obj_is_dirty(ctx, ref4));
  EXPECT_TRUE(kx::pdf_obj_is_dirty(ctx, dict4));
  EXPECT_FALSE(kx::pdf_obj_is_dirty(ctx, ref5));

  // The same number in another document is another dictionary.
  pdf_obj *other4 = pdf_new_indirect(b.ctx, b.doc, 4, 0);
  EXPECT_FALSE(kx::pdf_obj_is_dirty(b.ctx, other4));
  pdf_drop_obj(b.ctx, other4);

  kx::pdf_clean_obj(ctx, dict4);
  EXPECT_FALSE(kx::pdf_obj_is_dirty(ctx, ref4));
  kx::pdf_clean_obj(ctx, ref4);    // cleaning an unmarked object is harmless

  // An object of no document carries no mark; a missing object neither.
  pdf_obj *loose = pdf_new_dict(ctx, nullptr, 1);
  kx::pdf_dirty_obj(ctx, loose);
  EXPECT_FALSE(kx::pdf_obj_is_dirty(ctx, loose));
  pdf_drop_obj(ctx, loose);
  pdf_obj *missing = pdf_new_indirect(ctx, a.doc, 99, 0);
  kx::pdf_dirty_obj(ctx, missing);
  EXPECT_FALSE(kx::pdf_obj_is_dirty(ctx, missing));
  pdf_drop_obj(ctx, missing);

  // A mark still set when the document closes is released with it (the leak check of
  // the sanitizer build sees the reference the mark holds).
  kx::pdf_dirty_obj(ctx, ref5);
  pdf_drop_obj(ctx, ref4);
  pdf_drop_obj(ctx, ref5);
}

// ---------------------------------------------------------------------------------------
// Routing: which routine each annotation reaches.

namespace {

using R = kx::appearance_route;

// The route of an annotation dictionary given as PDF text (object 4 of a small file; object
// 5 is the name PolygonCloud, object 6 a field parent of the given type).
R routeOf(const std::string &dict, const std::string &parentFt = "/FT /Tx") {
  kxt::OpenedDoc d(kxt::annotFile({dict}, "", {"/PolygonCloud", "<< " + parentFt + " /T (parent) >>"}));
  if (!d.doc) return R::none;
  pdf_obj *ref = pdf_new_indirect(d.ctx, d.doc, 4, 0);
  R r = kx::route_appearance(d.ctx, d.doc, ref);
  pdf_drop_obj(d.ctx, ref);
  return r;
}

std::string annot(const std::string &subtype, const std::string &extra = "") {
  return "<< /Type /Annot /Subtype /" + subtype + " /Rect [0 0 10 10] " + extra + " >>";
}

}  // namespace

TEST(AppearanceRouting, EverySubtypeReachesItsRoutine) {
  struct Case {
    std::string subtype;
    R route;
  } cases[] = {
      {"Text", R::note_icon},      {"Link", R::none},          {"FreeText", R::freetext},
      {"Line", R::line},           {"Square", R::square},      {"Circle", R::circle},
      {"Polygon", R::polygon},     {"PolyLine", R::polyline},  {"Highlight", R::markup},
      {"Underline", R::markup},    {"Squiggly", R::none},      {"StrikeOut", R::markup},
      {"Stamp", R::stamp_opacity}, {"Caret", R::none},         {"Ink", R::ink},
      {"Popup", R::none},          {"FileAttachment", R::attachment_icon},
      {"Sound", R::none},          {"Movie", R::none},         {"Widget", R::none},   // no field type
      {"Screen", R::none},         {"PrinterMark", R::none},   {"TrapNet", R::none},
      {"Watermark", R::none},      {"3D", R::none},            {"Redact", R::redact},
      {"HandWrite", R::none},      {"Unknown", R::none},       {"highlight", R::none},
  };
  for (const Case &c : cases) EXPECT_EQ(routeOf(annot(c.subtype)), c.route) << c.subtype;
  EXPECT_EQ(routeOf("<< /Type /Annot /Rect [0 0 1 1] >>"), R::none) << "no subtype";
  EXPECT_EQ(routeOf("<< /Type /Annot /Subtype (Ink) >>"), R::none) << "a string subtype";
}

TEST(AppearanceRouting, FreeTextAndPolygonFollowTheirIntent) {
  // A FreeText with /IT of any value is a callout.
  EXPECT_EQ(routeOf(annot("FreeText", "/IT /FreeTextTypeWriter")), R::freetext_callout);
  EXPECT_EQ(routeOf(annot("FreeText", "/IT ()")), R::freetext_callout);
  EXPECT_EQ(routeOf(annot("FreeText", "/IT 7")), R::freetext_callout);
  EXPECT_EQ(routeOf(annot("FreeText")), R::freetext);
  // A Polygon is a cloud only for exactly PolygonCloud, as a name or a string.
  EXPECT_EQ(routeOf(annot("Polygon", "/IT /PolygonCloud")), R::polygon_cloud);
  EXPECT_EQ(routeOf(annot("Polygon", "/IT (PolygonCloud)")), R::polygon_cloud);
  EXPECT_EQ(routeOf(annot("Polygon", "/IT 5 0 R")), R::polygon_cloud) << "an indirect name";
  EXPECT_EQ(routeOf(annot("Polygon", "/IT (PolygonCloudy)")), R::polygon);
  EXPECT_EQ(routeOf(annot("Polygon", "/IT (PolygonClou)")), R::polygon);
  EXPECT_EQ(routeOf(annot("Polygon", "/IT /PolygonDimension")), R::polygon);
  {
    // An intent that is a number: the rotation tool refuses the file.
    kxt::KeptAsRefused refused;
    EXPECT_EQ(routeOf(annot("Polygon", "/IT 3")), R::polygon);
  }
}

TEST(AppearanceRouting, WidgetsGoByFieldType) {
  struct Case {
    std::string entries;
    R route;
  } cases[] = {
      {"/FT /Btn /Ff 65536", R::button},                    // push button
      {"/FT /Btn", R::checkbox},                            // neither push nor radio
      {"/FT /Btn /Ff 32768", R::radio},
      {"/FT /Tx", R::text},
      {"/FT /Ch", R::choice},                               // list box
      {"/FT /Ch /Ff 131072", R::choice},                    // combo box
      {"/FT /Sig", R::none},
      {"/FT /Other", R::none},
      {"/Parent 6 0 R", R::text},                           // inherited
  };
  for (const Case &c : cases) EXPECT_EQ(routeOf(annot("Widget", c.entries)), c.route) << c.entries;
  EXPECT_EQ(routeOf(annot("Widget", "/Parent 6 0 R"), "/FT /Btn /Ff 32768"), R::radio);
}

// ---------------------------------------------------------------------------------------
// The hook: when it rebuilds, and what happens to the mark.

namespace {

const std::string kQuads = "/QuadPoints [10 20 30 20 10 10 30 10]";
const std::string kOldForm = kxt::streamObject("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "% old");

}  // namespace

TEST(AppearanceHook, RebuildsOnceAndOnlyOnceAfterAMark) {
  kxt::AnnotDoc d(kxt::annotFile({annot("Highlight", kQuads + " /AP << /N 5 0 R >>")}, "", {kOldForm}));
  ASSERT_NE(d.doc, nullptr);
  // With /AP and no mark: untouched, though the form does not match the quads.
  EXPECT_EQ(d.loadOnce(), 1);
  EXPECT_EQ(d.stream(5), "% old");

  kx::pdf_dirty_obj(d.ctx, d.obj(4));
  EXPECT_EQ(d.loadOnce(), 1);
  std::string built = d.stream(5);
  EXPECT_NE(built.find("10 20 m\n30 20 l\n30 10 l\n10 10 l\n10 20 l\nf\n"), std::string::npos) << built;
  EXPECT_FALSE(kx::pdf_obj_is_dirty(d.ctx, d.obj(4)));

  // The next load leaves it: moving the quads changes nothing.
  pdf_dict_put_drop(d.ctx, d.obj(4), PDF_NAME(QuadPoints), pdf_new_array(d.ctx, d.doc, 8));
  EXPECT_EQ(d.loadOnce(), 1);
  EXPECT_EQ(d.stream(5), built);
}

TEST(AppearanceHook, AnnotationsWithoutAppearanceAreDrawnUntilTheyHaveOne) {
  // A Highlight without quads stays without /AP (and out of the list) at every load;
  // given quads, it is drawn at the next load and then kept as it is.
  kxt::AnnotDoc d(kxt::annotFile({annot("Highlight")}));
  EXPECT_EQ(d.loadOnce(), 0);
  EXPECT_EQ(d.loadOnce(), 0);
  pdf_obj *quads = pdf_new_array(d.ctx, d.doc, 8);
  for (int v : {10, 20, 30, 20, 10, 10, 30, 10}) pdf_array_push_int(d.ctx, quads, v);
  pdf_dict_put_drop(d.ctx, d.obj(4), PDF_NAME(QuadPoints), quads);
  EXPECT_EQ(d.loadOnce(), 1);
  int form = pdf_to_num(d.ctx, pdf_dict_getp(d.ctx, d.obj(4), "AP/N"));
  std::string built = d.stream(form);
  EXPECT_FALSE(built.empty());
  pdf_array_put_drop(d.ctx, quads, 0, pdf_new_int(d.ctx, 0));
  EXPECT_EQ(d.loadOnce(), 1);
  EXPECT_EQ(d.stream(form), built);

  // An /AP that resolves to nothing is no appearance.
  kxt::AnnotDoc n(kxt::annotFile({annot("Underline", kQuads + " /AP 9 0 R"), annot("StrikeOut", kQuads + " /AP null")}));
  EXPECT_EQ(n.loadOnce(), 2);
  EXPECT_NE(n.appearance(4).find(" RG\n"), std::string::npos);
  EXPECT_NE(n.appearance(5).find(" RG\n"), std::string::npos);
}

TEST(AppearanceHook, FailingRoutineKeepsTheMark) {
  // A page matrix without inverse (/UserUnit 0): the Highlight's routine fails, the record
  // is dropped with a warning, the mark stays and the next load tries again.
  kxt::AnnotDoc d(
      kxt::annotFile({annot("Highlight", kQuads + " /AP << /N 5 0 R >>")}, "/UserUnit 0", {kOldForm}));
  std::string before = d.print(4);
  kx::pdf_dirty_obj(d.ctx, d.obj(4));
  EXPECT_EQ(d.loadOnce(), 0);
  EXPECT_TRUE(d.warned("ignoring broken annotation"));
  EXPECT_TRUE(kx::pdf_obj_is_dirty(d.ctx, d.obj(4)));
  EXPECT_EQ(d.print(4), before);
  EXPECT_EQ(d.stream(5), "% old");
  d.messages.clear();
  EXPECT_EQ(d.loadOnce(), 0);
  EXPECT_TRUE(d.warned("ignoring broken annotation"));
}

TEST(AppearanceHook, KindsThatGetNoAppearanceLoseTheirMark) {
  // A kind that gets no appearance (Squiggly, Link) is left as it is, and its mark cleared.
  kxt::AnnotDoc d(kxt::annotFile({annot("Squiggly", kQuads + " /AP << /N 6 0 R >>"), annot("Link", "/AP << /N 6 0 R >>")},
                                 "", {kOldForm}));
  std::vector<std::string> before;
  for (int num : {4, 5}) {
    before.push_back(d.print(num));
    kx::pdf_dirty_obj(d.ctx, d.obj(num));
  }
  EXPECT_EQ(d.loadOnce(), 2);
  EXPECT_FALSE(kx::pdf_obj_is_dirty(d.ctx, d.obj(4)));
  EXPECT_FALSE(kx::pdf_obj_is_dirty(d.ctx, d.obj(5)));
  for (int i = 0; i < 2; i++) EXPECT_EQ(d.print(4 + i), before[i]);
  EXPECT_EQ(d.stream(6), "% old");
}
