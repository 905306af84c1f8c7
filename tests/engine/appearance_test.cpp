// Appearance storage, the text-markup, redaction and ink appearances, and the geometry
// the appearance kinds share (text layout, arrow heads, offset points).
//
// Expected content lines are worked out here from the annotation's numbers; pikepdf reads
// the stored streams as an independent check that they parse.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <string>
#include <vector>

#include "appearance_fixture.h"
#include "load/load.h"
#include "pdf_judge.h"

using kxt::AnnotDoc;
using kxt::annotFile;
using kxt::Drawn;
using kxt::drawOne;
using kxt::expectRect;
using kxt::streamObject;

namespace {

// A page record for the file's page and a record for annotation object num, outside any
// page list (the hook does not run): for calling the storage directly.
struct Direct {
  AnnotDoc &d;
  kx::pdf_page *page = nullptr;
  kx::pdf_annot *annot = nullptr;
  Direct(AnnotDoc &doc, int num) : d(doc) {
    page = d.loadPage();
    pdf_obj *r = d.ref(num);
    annot = kx::pdf_new_annot_record(d.ctx, page, r);
    pdf_drop_obj(d.ctx, r);
  }
  ~Direct() {
    kx::pdf_free_annot(d.ctx, annot);
    kx::pdf_drop_page(d.ctx, page);
  }
};

// A drawing with one red filled rectangle given in user space, drawn under the page matrix.
kx::drawing *redBox(fz_context *ctx, fz_matrix ctm, fz_rect r) {
  kx::draw_path *p = kx::new_draw_path(ctx);
  kx::path_moveto(ctx, p, r.x0, r.y0);
  kx::path_lineto(ctx, p, r.x1, r.y0);
  kx::path_lineto(ctx, p, r.x1, r.y1);
  kx::drawing *list = kx::new_drawing(ctx);
  const float red[3] = {1, 0, 0};
  kx::drawing_fill_path(ctx, list, p, 0, ctm, fz_device_rgb(ctx), red, 1);
  kx::drop_draw_path(ctx, p);
  return list;
}

// Calls a storage operation; false when it threw.
bool storeCaught(AnnotDoc &d, Direct &x, fz_rect pageRect, kx::drawing *list, bool states = false) {
  bool ok = true;
  fz_try(d.ctx) {
    if (states)
      kx::set_state_appearances(d.ctx, d.doc, x.annot, pageRect, list);
    else
      kx::set_normal_appearance(d.ctx, d.doc, x.annot, pageRect, list);
  }
  fz_catch(d.ctx) ok = false;
  return ok;
}

const std::string kQuad = "/QuadPoints [100 110 200 110 100 100 200 100]";   // p2 - p4 = (0, 10)

}  // namespace

// ---------------------------------------------------------------------------------------
// Storage.

TEST(AppearanceStorage, NewFormHoldsTheDrawingInUserSpace) {
  AnnotDoc d(annotFile({"<< /Type /Annot /Subtype /Square /Rect [0 0 1 1] >>"}));
  ASSERT_NE(d.doc, nullptr);
  Direct x(d, 4);
  ASSERT_NE(x.page, nullptr);
  fz_rect user = fz_make_rect(10, 20, 60, 45);
  kxt::HeldDrawing list(d.ctx, redBox(d.ctx, x.page->ctm, user));
  ASSERT_TRUE(storeCaught(d, x, kx::transform_box(user, x.page->ctm), list));

  expectRect(d.rect(4), 10, 20, 60, 45);
  pdf_obj *n = pdf_dict_getp(d.ctx, d.obj(4), "AP/N");
  ASSERT_TRUE(pdf_is_indirect(d.ctx, n));
  EXPECT_EQ(kx::pdf_xref_kind(d.ctx, d.doc, pdf_to_num(d.ctx, n)), 'a');
  EXPECT_EQ(d.print(pdf_resolve_indirect(d.ctx, n)),
            "<</BBox[10 20 60 45]/FormType 1/Matrix[1 0 0 1 0 0]/Resources<</ProcSet[/PDF/Text]>>"
            "/Subtype/Form/Type/XObject/Length 35>>");
  EXPECT_EQ(d.stream(n), "1 0 0 rg\n10 20 m\n60 20 l\n60 45 l\nf\n");
  EXPECT_EQ(x.annot->ap_iteration, 1);
  expectRect(x.annot->rect, 10, 20, 60, 45);
  expectRect(x.annot->pagerect, 10, 400 - 45, 60, 400 - 20);
}

TEST(AppearanceStorage, OnlyIndirectFormStreamsAreReused) {
  // Objects: 4 the annotation (its /AP varies), 5 a page content stream, 6 a font file,
  // 7 a compressed form, 8 an indirect /AP dictionary.
  const std::string content = streamObject("", "0 0 1 rg 0 0 5 5 re f");
  const std::string fontFile = streamObject("/Length1 4", "abcd");
  const std::string packed = "x\x9c\x2b\x01\x00\x00\x74\x00\x74";   // anything: never decoded
  const std::string form = streamObject("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Filter /FlateDecode "
                                        "/DecodeParms << /Predictor 1 >> /DL 9 /Resources << /Font << /X 5 0 R >> >>",
                                        packed);
  const std::string apDict = "<< /N 7 0 R /D 5 0 R >>";
  struct Case {
    const char *name;
    std::string ap;
    bool reuses;
  } cases[] = {
      {"direct dictionary as N", "/AP << /N << /Subtype /Form >> >>", false},
      {"page content as N", "/AP << /N 5 0 R >>", false},
      {"font file as N", "/AP << /N 6 0 R >>", false},
      {"missing object as N", "/AP << /N 99 0 R >>", false},
      {"stream as AP", "/AP 5 0 R", false},
      {"number as AP", "/AP 12", false},
      {"form stream as N", "/AP << /N 7 0 R >>", true},
      {"indirect AP dictionary", "/AP 8 0 R", true},
  };
  for (const Case &c : cases) {
    AnnotDoc d(annotFile({"<< /Type /Annot /Subtype /Square /Rect [0 0 1 1] " + c.ap + " >>"}, "",
                         {content, fontFile, form, apDict}));
    ASSERT_NE(d.doc, nullptr) << c.name;
    std::string before5 = d.print(5) + d.stream(5), before6 = d.print(6) + d.stream(6), before8 = d.print(8);
    Direct x(d, 4);
    kxt::HeldDrawing list(d.ctx, redBox(d.ctx, x.page->ctm, fz_make_rect(1, 2, 3, 4)));
    ASSERT_TRUE(storeCaught(d, x, kx::transform_box(fz_make_rect(1, 2, 3, 4), x.page->ctm), list)) << c.name;

    pdf_obj *ap = pdf_dict_get(d.ctx, d.obj(4), PDF_NAME(AP));
    EXPECT_FALSE(pdf_is_indirect(d.ctx, ap)) << c.name << ": the annotation's own dictionary";
    pdf_obj *n = pdf_dict_get(d.ctx, ap, PDF_NAME(N));
    EXPECT_EQ(pdf_to_num(d.ctx, n) == 7, c.reuses) << c.name;
    EXPECT_EQ(d.stream(n), "1 0 0 rg\n1 2 m\n3 2 l\n3 4 l\nf\n") << c.name;
    // Nothing the annotation merely pointed at has changed.
    EXPECT_EQ(d.print(5) + d.stream(5), before5) << c.name;
    EXPECT_EQ(d.print(6) + d.stream(6), before6) << c.name;
    EXPECT_EQ(d.print(8), before8) << c.name;
    if (c.reuses) {
      pdf_obj *f = pdf_resolve_indirect(d.ctx, n);
      EXPECT_EQ(pdf_dict_get(d.ctx, f, PDF_NAME(Filter)), nullptr) << c.name;
      EXPECT_EQ(pdf_dict_get(d.ctx, f, PDF_NAME(DecodeParms)), nullptr) << c.name;
      EXPECT_EQ(pdf_dict_gets(d.ctx, f, "DL"), nullptr) << c.name;
      EXPECT_EQ(d.print(pdf_dict_get(d.ctx, f, PDF_NAME(Resources))), "<</ProcSet[/PDF/Text]>>") << c.name;
      EXPECT_EQ(d.print(pdf_dict_get(d.ctx, f, PDF_NAME(BBox))), "[1 2 3 4]") << c.name;
      EXPECT_EQ(kx::pdf_xref_kind(d.ctx, d.doc, 7), 'm') << c.name;
    }
    if (c.ap == "/AP 8 0 R") {   // the copy keeps the indirect dictionary's other entries
      EXPECT_EQ(pdf_to_num(d.ctx, pdf_dict_get(d.ctx, ap, PDF_NAME(D))), 5);
    }
    // Saved and read by pikepdf, the stored content parses.
    std::string saved = d.save();
    kxt::Judged j = kxt::pikepdfOps(saved, pdf_to_num(d.ctx, n));
    EXPECT_TRUE(j.ok) << c.name << j.out << j.err;
  }
}

TEST(AppearanceStorage, PageMatrixMapsTheDrawingBackToUserSpace) {
  // Rotated pages and boxes off the origin: /Rect and /BBox are in unrotated user space.
  for (const char *page : {"/Rotate 90", "/Rotate 180", "/Rotate 270", "/UserUnit 2"}) {
    AnnotDoc d(annotFile({"<< /Type /Annot /Subtype /Square /Rect [0 0 1 1] >>"}, page, {}, "[100 200 400 600]"));
    Direct x(d, 4);
    fz_rect user = fz_make_rect(150, 250, 170, 300);
    kxt::HeldDrawing list(d.ctx, redBox(d.ctx, x.page->ctm, user));
    ASSERT_TRUE(storeCaught(d, x, kx::transform_box(user, x.page->ctm), list)) << page;
    expectRect(d.rect(4), 150, 250, 170, 300, page);
    EXPECT_EQ(d.appearance(4), "1 0 0 rg\n150 250 m\n170 250 l\n170 300 l\nf\n") << page;
  }
}

TEST(AppearanceStorage, PageMatrixWithoutInverseThrowsBeforeAnythingChanges) {
  AnnotDoc d(annotFile({"<< /Type /Annot /Subtype /Square /Rect [5 6 7 8] /AP << /N 5 0 R >> >>"}, "/UserUnit 0",
                       {streamObject("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "")}));
  Direct x(d, 4);
  ASSERT_NE(x.page, nullptr);
  std::string before = d.print(4);
  kxt::HeldDrawing list(d.ctx, kx::new_drawing(d.ctx));
  EXPECT_FALSE(storeCaught(d, x, fz_make_rect(0, 0, 1, 1), list));
  EXPECT_FALSE(storeCaught(d, x, fz_make_rect(0, 0, 1, 1), list, true));
  EXPECT_EQ(d.print(4), before);
}

TEST(AppearanceStorage, StatesShareOneFormMadeOnce) {
  AnnotDoc d(annotFile({"<< /Type /Annot /Subtype /Caret /Rect [0 0 1 1] >>"}));   // no normal appearance of its own
  Direct x(d, 4);
  kxt::HeldDrawing list(d.ctx, kx::new_drawing(d.ctx));
  ASSERT_TRUE(storeCaught(d, x, fz_make_rect(0, 0, 10, 10), list, true));
  pdf_obj *ap = pdf_dict_get(d.ctx, d.obj(4), PDF_NAME(AP));
  int r = pdf_to_num(d.ctx, pdf_dict_get(d.ctx, ap, PDF_NAME(R)));
  EXPECT_GT(r, 0);
  EXPECT_EQ(pdf_to_num(d.ctx, pdf_dict_get(d.ctx, ap, PDF_NAME(D))), r);
  EXPECT_EQ(pdf_dict_get(d.ctx, ap, PDF_NAME(N)), nullptr);
  ASSERT_TRUE(storeCaught(d, x, fz_make_rect(0, 0, 20, 20), list, true));
  EXPECT_EQ(pdf_to_num(d.ctx, pdf_dict_get(d.ctx, ap, PDF_NAME(R))), r);
  EXPECT_EQ(pdf_to_num(d.ctx, pdf_dict_get(d.ctx, ap, PDF_NAME(D))), r);
}

TEST(AppearanceStorage, QuadPointsComeInWholeQuads) {
  struct Case {
    std::string entry;
    int count;
  } cases[] = {
      {"/QuadPoints [1 2 3 4 5 6 7 8 9 10 11 12]", 0},
      {"/QuadPoints [1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16]", 8},
      {"/QuadPoints [1 2 (x) 4 /N 6 7.5 8]", 4},
      {"/QuadPoints []", 0},
      {"/QuadPoints 5", 0},
      {"/QuadPoints 5 0 R", 4},
      {"", 0},
  };
  for (const Case &c : cases) {
    AnnotDoc d(annotFile({"<< /Type /Annot /Subtype /Square " + c.entry + " >>"}, "", {"[1 2 3 4 5 6 7 8]"}));
    int n = -1;
    fz_point *pts = kx::read_quad_points(d.ctx, d.doc, d.obj(4), &n);
    EXPECT_EQ(n, c.count) << c.entry;
    EXPECT_EQ(pts != nullptr, c.count > 0) << c.entry;
    if (c.count == 4 && pts) {
      EXPECT_FLOAT_EQ(pts[1].x, c.entry.find("(x)") != std::string::npos ? 0 : 3) << c.entry;
      EXPECT_FLOAT_EQ(pts[3].x, c.entry.find("(x)") != std::string::npos ? 7.5f : 7) << c.entry;
    }
    if (c.count == 8) {
      EXPECT_FLOAT_EQ(pts[7].y, 16);
    }
    fz_free(d.ctx, pts);
  }
}

// ---------------------------------------------------------------------------------------
// Text markup and redaction, through the page loader.

TEST(TextMarkup, UnderlineAndStrikeOutLinesSitAtTheirHeights) {
  Drawn u = drawOne("<< /Type /Annot /Subtype /Underline /Rect [0 0 1 1] " + kQuad + " >>");
  EXPECT_EQ(u.records, 1);
  EXPECT_EQ(u.content, "0 0 1 RG\n.7 w\n0 J\n0 j\n10 M\n100 100.75 m\n200 100.75 l\nS\n");
  Drawn s = drawOne("<< /Type /Annot /Subtype /StrikeOut /Rect [0 0 1 1] " + kQuad + " >>");
  EXPECT_EQ(s.content, "1 0 0 RG\n.7 w\n0 J\n0 j\n10 M\n100 103.75 m\n200 103.75 l\nS\n");

  // Heights 10, 10, 20: one path of two lines at .7, one of one line at 1.4.
  Drawn three = drawOne(
      "<< /Type /Annot /Subtype /StrikeOut /QuadPoints [0 10 50 10 0 0 50 0  0 30 50 30 0 20 50 20 "
      " 0 60 50 60 0 40 50 40] >>");
  EXPECT_EQ(three.content,
            "1 0 0 RG\n.7 w\n0 J\n0 j\n10 M\n0 3.75 m\n50 3.75 l\n0 23.75 m\n50 23.75 l\nS\n"
            "1.4 w\n0 47.5 m\n50 47.5 l\nS\n");

  // /Rect becomes the box of the points, without margin.
  AnnotDoc d(annotFile({"<< /Type /Annot /Subtype /Underline /Rect [0 0 1 1] /QuadPoints [100 110 200 110 90 "
                        "100 200 95] >>"}));
  d.loadOnce();
  expectRect(d.rect(4), 90, 95, 200, 110);
}

TEST(TextMarkup, HighlightFillsEachQuadsBox) {
  // Two quads, the second with its points in another order: each is its own filled box.
  Drawn h = drawOne("<< /Type /Annot /Subtype /Highlight " + kQuad +
                    " /QuadPoints [100 110 200 110 100 100 200 100 20 5 10 5 20 1 10 1] >>");
  EXPECT_EQ(h.content,
            "1 1 0 rg\n100 110 m\n200 110 l\n200 100 l\n100 100 l\n100 110 l\nf\n"
            "10 5 m\n20 5 l\n20 1 l\n10 1 l\n10 5 l\nf\n");
}

TEST(TextMarkup, ColourAndOpacityFollowCAndCa) {
  struct Case {
    const char *subtype;
    const char *entries;
    const char *colour;   // the colour line of the stream
    float alpha;          // -1: no ExtGState (opaque)
  } cases[] = {
      {"Highlight", "/CA 0.8", "1 1 0 rg", 0.4f},
      {"StrikeOut", "/CA 0.8", "1 0 0 RG", 0.8f},
      {"Underline", "/CA 1", "0 0 1 RG", 0.5f},
      {"Underline", "/CA /Half", "0 0 1 RG", 0},
      {"Highlight", "/C []", "1 1 1 rg", 0},
      {"Highlight", "/C [] /CA 1", "1 1 1 rg", 0},
      {"StrikeOut", "/C 5", "1 1 1 RG", 0},
      {"Highlight", "/C [0.5]", ".5 .5 .5 rg", -1},
      {"Highlight", "/C [0 1]", "1 1 0 rg", -1},
      {"Underline", "/C [0 1 0]", "0 1 0 RG", -1},
      {"StrikeOut", "/C [0 1 0 0]", "1 0 1 RG", -1},
      {"StrikeOut", "/C [0.25 0 0 0.5]", ".25 .5 .5 RG", -1},
      {"Underline", "/C [1 1 1 1 1]", "0 0 1 RG", -1},
  };
  for (const Case &c : cases) {
    std::string what = std::string(c.subtype) + " " + c.entries;
    Drawn dr = drawOne(std::string("<< /Type /Annot /Subtype /") + c.subtype + " " + kQuad + " " + c.entries + " >>");
    EXPECT_NE(dr.content.find(std::string(c.colour) + "\n"), std::string::npos) << what << "\n" << dr.content;
    float alpha = std::string(c.subtype) == "Highlight" ? dr.fillAlpha : dr.strokeAlpha;
    EXPECT_FLOAT_EQ(alpha, c.alpha) << what;
    EXPECT_EQ(dr.content.find("gs\n") != std::string::npos, c.alpha >= 0) << what;
  }
}

TEST(TextMarkup, SquigglyAndCaretGetNothing) {
  for (const char *subtype : {"Squiggly", "Caret"}) {
    AnnotDoc d(annotFile({std::string("<< /Type /Annot /Subtype /") + subtype + " " + kQuad + " >>"}));
    std::string before = d.print(4);
    EXPECT_EQ(d.loadOnce(), 0) << subtype;   // no appearance: not in the page's list
    EXPECT_EQ(d.print(4), before) << subtype;
  }
}

TEST(Redaction, NormalAppearanceOutlinesAndStatesFill) {
  const std::string q = "/QuadPoints [10 20 30 20 10 10 30 10]";
  const std::string box = "10 20 m\n30 20 l\n30 10 l\n10 10 l\n10 20 l\n";
  // Without /CA the normal appearance is invisible; the outline is red, width 2.
  Drawn plain = drawOne("<< /Type /Annot /Subtype /Redact " + q + " >>");
  EXPECT_EQ(plain.content, "/Alp0 gs\n1 0 0 RG\n2 w\n0 J\n0 j\n10 M\n" + box + "S\n");
  EXPECT_FLOAT_EQ(plain.strokeAlpha, 0);
  EXPECT_EQ(plain.rollover, "");   // no /IC: an empty form
  {
    AnnotDoc d(annotFile({"<< /Type /Annot /Subtype /Redact " + q + " >>"}));
    d.loadOnce();
    pdf_obj *ap = pdf_dict_get(d.ctx, d.obj(4), PDF_NAME(AP));
    int r = pdf_to_num(d.ctx, pdf_dict_get(d.ctx, ap, PDF_NAME(R)));
    EXPECT_GT(r, 0);
    EXPECT_EQ(pdf_to_num(d.ctx, pdf_dict_get(d.ctx, ap, PDF_NAME(D))), r);
    expectRect(d.rect(4), 10, 10, 30, 20);
  }
  // /OC [0] outlines in black (device grey); /AFC fills under it, converted to RGB.
  Drawn outlined = drawOne("<< /Type /Annot /Subtype /Redact " + q + " /CA 1 /OC [0] /AFC [0 0 0 1] >>");
  EXPECT_EQ(outlined.content, "0 0 0 rg\n" + box + "f\n0 G\n2 w\n0 J\n0 j\n10 M\n" + box + "S\n");
  Drawn grey = drawOne("<< /Type /Annot /Subtype /Redact " + q + " /CA 0.5 /AFC [1] /OC [0 0 1] >>");
  EXPECT_EQ(grey.content, "/Alp0 gs\n1 1 1 rg\n" + box + "f\n/Alp1 gs\n0 0 1 RG\n2 w\n0 J\n0 j\n10 M\n" + box + "S\n");
  Drawn oddFill = drawOne("<< /Type /Annot /Subtype /Redact " + q + " /CA 1 /AFC [1 0] /OC [1 0] >>");
  EXPECT_EQ(oddFill.content, "1 0 0 RG\n2 w\n0 J\n0 j\n10 M\n" + box + "S\n");

  // The rollover fill is opaque, whatever /CA says.
  struct Fill {
    const char *ic;
    std::string colour;
  } fills[] = {{"/IC [0 0 0]", "0 0 0 rg\n"}, {"/IC [0.25]", ".25 g\n"}, {"/IC []", "1 1 1 rg\n"},
               {"/IC (x)", "1 1 1 rg\n"},     {"/IC [1 0]", ""},              {"/IC [0 0 0 1]", "0 0 0 1 k\n"}};
  for (const Fill &f : fills) {
    Drawn dr = drawOne("<< /Type /Annot /Subtype /Redact " + q + " /CA 0.3 " + f.ic + " >>");
    EXPECT_EQ(dr.rollover, f.colour.empty() ? "" : f.colour + box + "f\n") << f.ic;
  }
}

// ---------------------------------------------------------------------------------------
// Ink.

TEST(Ink, StrokesBecomeSmoothedCurvesInRedByDefault) {
  AnnotDoc d(annotFile({"<< /Type /Annot /Subtype /Ink /Rect [0 0 1 1] /InkList [[10 10 50 30 90 10]] >>"}));
  EXPECT_EQ(d.loadOnce(), 1);
  EXPECT_EQ(d.appearance(4),
            "1 0 0 RG\n1 w\n1 J\n1 j\n10 M\n10 10 m\n10 10 10 10 30 20 c\n30 20 50 30 70 20 c\n90 10 l\nS\n");
  expectRect(d.rect(4), 8, 8, 92, 32);

  Drawn styled = drawOne("<< /Type /Annot /Subtype /Ink /InkList [[0 0 4 4] [8 8]] /C [0 0 1 0] /CA 0.5 "
                         "/BS << /W 3 >> >>");
  EXPECT_EQ(styled.content,
            "/Alp0 gs\n0 0 1 0 K\n3 w\n1 J\n1 j\n10 M\n0 0 m\n0 0 0 0 2 2 c\n4 4 l\n8 8 m\n8 8 l\nS\n");
  EXPECT_FLOAT_EQ(styled.strokeAlpha, 0.5f);
}

TEST(Ink, BoxGrowsByTheLineWidth) {
  struct Case {
    const char *entries;
    float x0, y0, x1, y1;
  } cases[] = {
      {"/InkList [[10 10 50 10]] /BS << /W 2 >>", 8, 8, 52, 12},      // level: one margin of w
      {"/InkList [[10 10 50 30]] /BS << /W 2 >>", 6, 6, 54, 34},      // both ways: two margins
      {"/InkList [[20 20]]", 19, 19, 21, 21},                          // one point
      {"/InkList [[] [10 10 50 30]] /BS << /W 2 >>", 6, 6, 54, 34},   // the first stroke is empty
      {"/InkList [[10 10 50 30]] /BS << /W -3 >>", 8, 8, 52, 32},     // a width below 0 is 1
      {"/InkList [[10 10 50 30]] /BS << /W (2) >>", 8, 8, 52, 32},
      {"/InkList [[10 10 50 30 70]]", 8, 8, 52, 32},                   // an odd number is ignored
      {"/InkList [[10 10 /x 30]]", -2, 8, 12, 32},                     // not a number: 0
  };
  for (const Case &c : cases) {
    AnnotDoc d(annotFile({std::string("<< /Type /Annot /Subtype /Ink /Rect [0 0 1 1] ") + c.entries + " >>"}));
    EXPECT_EQ(d.loadOnce(), 1) << c.entries;
    expectRect(d.rect(4), c.x0, c.y0, c.x1, c.y1, c.entries);
  }
}

TEST(Ink, NoPointAtAllStoresAnEmptyFormAtTheRect) {
  for (const char *ink : {"/InkList [[] []]", "/InkList 5", "", "/InkList [3 (x)]"}) {
    AnnotDoc d(annotFile({std::string("<< /Type /Annot /Subtype /Ink /Rect [40 50 10 20] ") + ink + " >>"}));
    EXPECT_EQ(d.loadOnce(), 1) << ink;
    EXPECT_EQ(d.appearance(4), "") << ink;
    expectRect(d.rect(4), 10, 20, 40, 50, ink);
    EXPECT_TRUE(pdf_is_stream(d.ctx, pdf_dict_getp(d.ctx, d.obj(4), "AP/N"))) << ink;
  }
  // The /Rect is kept as it stands (not sent through the page matrix and back), also on a
  // turned page whose box is off the origin; the form's box is its corners in order.
  struct Case {
    std::string rect, page, box;
    std::string kept, bbox;
  } cases[] = {
      {"/Rect [100.3 100.9 200.1 110.7]", "/Rotate 90", "[7 11 307 411]", "[100.3 100.9 200.1 110.7]",
       "[100.3 100.9 200.1 110.7]"},
      {"/Rect [40 50 10 20]", "/Rotate 270", "[-50 -80 250 320]", "[40 50 10 20]", "[10 20 40 50]"},
      {"/Rect [2147483647.0 0 -2147483647 1]", "", "[0 0 300 400]", "[2147483500 0 -2147483647 1]",
       "[-2147483500 0 2147483500 1]"},
      {"", "/Rotate 90", "[7 11 307 411]", "[0 0 0 0]", "[0 0 0 0]"},
  };
  for (const Case &c : cases) {
    AnnotDoc d(annotFile({"<< /Type /Annot /Subtype /Ink " + c.rect + " /InkList [[]] >>"}, c.page, {}, c.box));
    EXPECT_EQ(d.loadOnce(), 1) << c.rect;
    EXPECT_EQ(d.print(pdf_dict_get(d.ctx, d.obj(4), PDF_NAME(Rect))), c.kept) << c.rect;
    EXPECT_EQ(d.print(pdf_dict_getp(d.ctx, d.obj(4), "AP/N/BBox")), c.bbox) << c.rect;
  }
}

// ---------------------------------------------------------------------------------------
// Text layout.

namespace {

// The built-in fallback face as a DA font of size s (its Hangul advance is one em).
struct LayoutFont {
  fz_context *ctx;
  kx::da_font_info info = {};
  LayoutFont(fz_context *c, int size, float lineheight) : ctx(c) {
    size_t n = 0;
    const unsigned char *data = kx::droid_sans_fallback_data(&n);
    info.font = pdf_new_font_desc(ctx);
    info.font->font = kx::fz_new_font_from_memory(ctx, nullptr, data, (int)n, 0, 0);
    info.da.font_size = size;
    info.lineheight = lineheight;
  }
  ~LayoutFont() { kx::free_da_font_info(ctx, &info); }
};

std::vector<kx::draw_text_item> items(kx::draw_text *t) { return {t->items, t->items + t->len}; }

}  // namespace

TEST(TextLayout, LineBreaksAndWrapping) {
  kxt::Engine e;
  fz_context *ctx = e.ctx;
  {
    LayoutFont f(ctx, 10, 1.2f);   // line step 12
    const uint16_t crlf[] = {'a', 13, 10, 'b', 0};
    kxt::HeldText t(ctx, kx::make_text_layout(ctx, &f.info, crlf, 10, 100, 1000));
    EXPECT_EQ(t->trm.a, 10);
    EXPECT_EQ(t->trm.d, 10);
    auto it = items(t);
    ASSERT_EQ(it.size(), 2u);
    EXPECT_EQ(it[0].ucs, 'a');
    EXPECT_FLOAT_EQ(it[0].x, 10);
    EXPECT_FLOAT_EQ(it[0].y, 100);
    EXPECT_FLOAT_EQ(it[1].x, 10);
    EXPECT_FLOAT_EQ(it[1].y, 88);

    const uint16_t crcr[] = {'a', 13, 13, 'b', 0};
    t.reset(kx::make_text_layout(ctx, &f.info, crcr, 10, 100, 1000));
    it = items(t);
    ASSERT_EQ(it.size(), 2u);
    EXPECT_FLOAT_EQ(it[1].y, 76);   // one empty line between

    // Ten Hangul syllables of advance 10 from x 10, right limit 100: the ninth ends at 100
    // and stays, the tenth would end at 110 and starts the next line.
    std::vector<uint16_t> ten(10, 0xAC00);
    ten.push_back(0);
    t.reset(kx::make_text_layout(ctx, &f.info, ten.data(), 10, 100, 100));
    it = items(t);
    ASSERT_EQ(it.size(), 10u);
    EXPECT_FLOAT_EQ(it[8].x, 90);
    EXPECT_FLOAT_EQ(it[8].y, 100);
    EXPECT_FLOAT_EQ(it[9].x, 10);
    EXPECT_FLOAT_EQ(it[9].y, 88);
    EXPECT_GT(it[0].gid, 0);

    // A right limit left of the left edge: an empty first line, then a glyph a line.
    const uint16_t three[] = {0xAC00, 0xAC00, 0xAC00, 0};
    t.reset(kx::make_text_layout(ctx, &f.info, three, 50, 100, 20));
    it = items(t);
    ASSERT_EQ(it.size(), 3u);
    for (int i = 0; i < 3; i++) {
      EXPECT_FLOAT_EQ(it[i].x, 50);
      EXPECT_FLOAT_EQ(it[i].y, 100 - 12.0f * (i + 1));
    }

    // No text: a text without items.
    t.reset(kx::make_text_layout(ctx, &f.info, nullptr, 0, 0, 100));
    EXPECT_EQ(t->len, 0);
  }
}

TEST(TextLayout, ExactWrapBreaksWhereTheGlyphPassesTheEdge) {
  // Nine Hangul syllables of advance 10 from the left edge, right edge 100: the ninth
  // ends at left + 90. Whole units keep a ninth that passes the edge by less than a unit;
  // exact wrapping keeps it only when it ends on the edge (within the pen's rounding), and
  // never leaves a line empty.
  kxt::Engine e;
  fz_context *ctx = e.ctx;
  {
    LayoutFont f(ctx, 10, 1.2f);
    std::vector<uint16_t> nine(9, 0xAC00);
    struct Case {
      float left, right;
      kx::text_wrap wrap;
      int first_line;   // glyphs on the first line
      int lines;
    } cases[] = {
        {10.7f, 100, kx::text_wrap::whole_units, 9, 1},
        {10.7f, 100, kx::text_wrap::exact, 8, 2},
        {10.0001f, 100, kx::text_wrap::exact, 9, 1},   // past by the pen's rounding only
        {10.01f, 100, kx::text_wrap::exact, 8, 2},     // past by .01
        {10, 100, kx::text_wrap::exact, 9, 1},
        {50, 20, kx::text_wrap::whole_units, 0, 10},   // an empty first line, then one a line
        {50, 20, kx::text_wrap::exact, 1, 9},          // one a line from the first
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.left << " " << c.right << " " << (int)c.wrap);
      kxt::HeldText t(ctx, kx::make_text_layout(ctx, &f.info, nine.data(), nine.size(), c.left, 100, c.right, c.wrap));
      auto it = items(t);
      ASSERT_EQ(it.size(), 9u);
      int first = 0;
      while (first < 9 && it[first].y == 100) first++;
      EXPECT_EQ(first, c.first_line);
      EXPECT_FLOAT_EQ(it[8].y, 100 - 12.0f * (c.lines - 1));
      EXPECT_EQ(kx::count_text_layout_lines(ctx, &f.info, nine.data(), 9, c.left, c.right, c.wrap), c.lines);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Arrow heads and offset points.

TEST(Geometry, ArrowHeadsAtTheEndPoint) {
  kxt::Engine engine;
  fz_context *ctx = engine.ctx;
  kxt::HeldDoc doc(ctx, pdf_create_document(ctx));
  fz_point s = fz_make_point(0, 0), e = fz_make_point(100, 0);
  // The wings, 6 long, 0.5 radian either side of the line back towards the start.
  const double w1x = 100 - 6 * std::cos(0.5), w1y = 6 * std::sin(0.5);
  EXPECT_NEAR(w1x, 94.7345, 1e-4);
  EXPECT_NEAR(w1y, 2.8766, 1e-4);
  char open[200], closed[200];
  fz_snprintf(open, sizeof open, "%g %g m\n100 0 l\n%g %g l\n", (float)w1x, (float)w1y, (float)w1x, (float)-w1y);
  fz_snprintf(closed, sizeof closed, "%s%g %g l\n", open, (float)w1x, (float)w1y);

  struct Case {
    const char *name;
    std::string path;
  } cases[] = {{"OpenArrow", open}, {"ClosedArrow", closed}, {"openarrow", ""},
               {"Open", ""},        {"None", ""},             {nullptr, ""}};
  for (const Case &c : cases) {
    const char *name = c.name ? c.name : "(none)";
    kx::draw_path *p = kx::new_draw_path(ctx);
    fz_rect box = fz_make_rect(0, -1, 100, 1);
    kx::add_arrow_head(ctx, p, c.name, 1, &box, s, e);
    kx::drawing *list = kx::new_drawing(ctx);
    const float black[1] = {0};
    kx::drawing_stroke_path(ctx, list, p, nullptr, fz_identity, fz_device_gray(ctx), black, 1);
    pdf_obj *res = pdf_new_dict(ctx, doc, 1);
    fz_buffer *buf = fz_new_buffer(ctx, 64);
    kx::write_drawing(ctx, doc, list, fz_identity, res, buf);
    std::string out = kxt::takeBuffer(ctx, buf);
    EXPECT_EQ(out, c.path.empty() ? "" : "0 G\n1 w\n0 J\n0 j\n10 M\n" + c.path + "S\n") << name;
    // The box grows to include the wings.
    EXPECT_NEAR(box.y1, c.path.empty() ? 1 : w1y, 1e-4) << name;
    EXPECT_NEAR(box.y0, c.path.empty() ? -1 : -w1y, 1e-4) << name;
    pdf_drop_obj(ctx, res);
    kx::drop_drawing(ctx, list);
    kx::drop_draw_path(ctx, p);
  }

  fz_point a = fz_make_point(-1, -1), b = fz_make_point(-1, -1);
  kx::open_arrow_points("ClosedArrow", &a, &b, 1, s, e);
  EXPECT_FLOAT_EQ(a.x, -1);
  kx::open_arrow_points("OpenArrow", &a, &b, 1, s, e);
  EXPECT_FLOAT_EQ(a.x, (float)w1x);
  EXPECT_FLOAT_EQ(a.y, (float)w1y);
  EXPECT_FLOAT_EQ(b.x, (float)w1x);
  EXPECT_FLOAT_EQ(b.y, (float)-w1y);
}

TEST(Geometry, OffsetPointsAcrossASegment) {
  fz_point first, second;
  kx::offset_points_across_segment(&first, &second, 5, fz_make_point(0, 0), fz_make_point(2, 50));   // vertical
  EXPECT_FLOAT_EQ(first.x, -3);
  EXPECT_FLOAT_EQ(first.y, 50);
  EXPECT_FLOAT_EQ(second.x, 7);
  EXPECT_FLOAT_EQ(second.y, 50);
  kx::offset_points_across_segment(&first, &second, 5, fz_make_point(0, 0), fz_make_point(50, 2));   // level
  EXPECT_FLOAT_EQ(first.x, 50);
  EXPECT_FLOAT_EQ(first.y, -3);
  EXPECT_FLOAT_EQ(second.y, 7);
  kx::offset_points_across_segment(&first, &second, 5, fz_make_point(0, 0), fz_make_point(1, 1));    // both: level
  EXPECT_FLOAT_EQ(first.x, 1);
  EXPECT_FLOAT_EQ(first.y, -4);

  // The general case against a double-precision reference, on ordinary and on very large
  // pages (where a single-precision intersection formula goes wrong or gives NaN).
  struct Case {
    double px, py, qx, qy, a;
  } cases[] = {{0, 0, 30, 40, 5},
               {100, 100, 50, 300, 7},
               {2000, 3000, 2400, 3004, 8.4},           // A0-size, nearly level
               {1e5, 2e5, 1.3e5, 2e5 + 3.5, 3},        // far out, nearly level
               {-4e6, 1e6, -3.9e6, 1.2e6, 10}};
  for (const Case &c : cases) {
    kx::offset_points_across_segment(&first, &second, (float)c.a, fz_make_point((float)c.px, (float)c.py),
                                     fz_make_point((float)c.qx, (float)c.qy));
    double px = (float)c.px, py = (float)c.py, qx = (float)c.qx, qy = (float)c.qy, a = (float)c.a;
    double len = std::hypot(qx - px, qy - py), nx = -(qy - py) / len, ny = (qx - px) / len;
    double ux = qx - a * nx, uy = qy - a * ny, vx = qx + a * nx, vy = qy + a * ny;
    if (vx < ux) {
      std::swap(ux, vx);
      std::swap(uy, vy);
    }
    // A few steps of the float grid at the coordinates' size.
    double tol = 1e-7 * (std::fabs(qx) + std::fabs(qy)) + 1e-5;
    EXPECT_NEAR(first.x, ux, tol) << c.px;
    EXPECT_NEAR(first.y, uy, tol) << c.px;
    EXPECT_NEAR(second.x, vx, tol) << c.px;
    EXPECT_NEAR(second.y, vy, tol) << c.px;
    // Both points lie a from q.
    EXPECT_NEAR(std::hypot(first.x - qx, first.y - qy), a, 2 * tol) << c.px;
    EXPECT_FALSE(std::isnan(first.x) || std::isnan(second.y)) << c.px;
  }
}
