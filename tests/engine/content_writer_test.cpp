// The content-stream writer: paths kept as appended, colours, opacity resources, stroke
// styles, matrices, fonts and CP949 text runs; the Unicode -> CP949 table against
// Python's codec; pikepdf and pdftotext as independent readers of what is written.
//
// Glyph positions come from FreeType directly (the fallback face's unscaled advances),
// never from the code under test.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cstring>
#include <string>
#include <vector>

#include "appearance_fixture.h"
#include "appearance/appearance.h"
#include "draw/draw.h"
#include "fonts/fonts.h"
#include "load/load.h"
#include "write/write.h"
#include "failing_alloc.h"
#include "pdf_fixture.h"
#include "pdf_judge.h"
#include "test_util.h"

namespace {

// ---------------------------------------------------------------------------------------
// Fixtures.

// A page whose resources name a Helvetica (object 4, WinAnsiEncoding) and a Korean Type0
// font that is not embedded (objects 5 to 7); object 8 is a plain dictionary.
std::string fontsFile() {
  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /Helv 4 0 R /Kor 5 0 R >> >> >>");
  b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  b.add("<< /Type /Font /Subtype /Type0 /BaseFont /Batang /Encoding /KSCms-UHC-H /DescendantFonts [6 0 R] >>");
  b.add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Batang /CIDSystemInfo << /Registry (Adobe) "
        "/Ordering (Korea1) /Supplement 1 >> /FontDescriptor 7 0 R /DW 1000 >>");
  b.add("<< /Type /FontDescriptor /FontName /Batang /Flags 32 /FontBBox [0 -200 1000 800] /ItalicAngle 0 "
        "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>");
  b.add("<< /Kind /NotAFont >>");
  return b.build();
}

// The fonts file (or other bytes) opened with the system's font loaders.
struct Env : kxt::OpenedDoc {
  explicit Env(const std::string &bytes = fontsFile()) : OpenedDoc(bytes, true) {}

  // A font descriptor loaded from object num of the document (its source is recorded).
  pdf_font_desc *fontObject(int num) {
    pdf_obj *ref = pdf_new_indirect(ctx, doc, num, 0);
    pdf_font_desc *desc = kx::pdf_load_font(ctx, doc, nullptr, ref, 0);
    pdf_drop_obj(ctx, ref);
    return desc;
  }
};

// A font that came from no PDF object: the built-in fallback face in a bare descriptor.
pdf_font_desc *looseFallbackFont(fz_context *ctx) {
  size_t size = 0;
  const unsigned char *data = kx::droid_sans_fallback_data(&size);
  pdf_font_desc *desc = pdf_new_font_desc(ctx);
  desc->font = kx::fz_new_font_from_memory(ctx, nullptr, data, (int)size, 0, 0);
  return desc;
}

// The writer's output for a drawing, with a fresh resource dictionary (kept in res when
// the caller asks for it).
std::string write(fz_context *ctx, pdf_document *doc, const kx::drawing *list, pdf_obj **res = nullptr,
                  fz_matrix run = fz_identity) {
  pdf_obj *resources = pdf_new_dict(ctx, doc, 2);
  fz_buffer *buf = fz_new_buffer(ctx, 256);
  kx::write_drawing(ctx, doc, list, run, resources, buf);
  if (res)
    *res = resources;
  else
    pdf_drop_obj(ctx, resources);
  return kxt::takeBuffer(ctx, buf);
}

using kxt::HeldDrawing;
using kxt::HeldPath;
using kxt::HeldText;

// An owned path and drawing, dropped at the end of the test.
struct Rec {
  fz_context *ctx;
  kx::draw_path *path;
  kx::drawing *list;
  explicit Rec(fz_context *c) : ctx(c), path(kx::new_draw_path(c)), list(kx::new_drawing(c)) {}
  ~Rec() {
    kx::drop_draw_path(ctx, path);
    kx::drop_drawing(ctx, list);
  }
};

const float kRed[3] = {1, 0, 0};
const float kGrey1[1] = {1};
const float kBlack[1] = {0};

// FreeType's advance of a glyph at a size, as the layout and the writer compute it.
struct Face {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  Face() {
    size_t size = 0;
    const unsigned char *data = kx::droid_sans_fallback_data(&size);
    if (FT_Init_FreeType(&lib) || FT_New_Memory_Face(lib, data, (FT_Long)size, 0, &face)) face = nullptr;
  }
  ~Face() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
  int gid(unsigned cp) const { return (int)FT_Get_Char_Index(face, cp); }
  float advance(int gid, float size) const {
    FT_Fixed adv = 0;
    FT_Get_Advance(face, (FT_UInt)gid, FT_LOAD_NO_SCALE | FT_LOAD_IGNORE_TRANSFORM, &adv);
    return (float)adv * size / face->units_per_EM;
  }
};

// Appends code points to a text side by side from (x, y), each at the previous glyph's
// advance; returns the pen after the last.
float addRun(fz_context *ctx, const Face &f, kx::draw_text *text, float x, float y, float size,
             const std::vector<int> &cps) {
  for (int cp : cps) {
    int g = cp <= 0xFFFF ? f.gid((unsigned)cp) : 0;
    kx::text_add_item(ctx, text, x, y, g, cp);
    x += f.advance(g, size);
  }
  return x;
}

// The number of objects of the document whose /Subtype is Type0.
int countType0(fz_context *ctx, pdf_document *doc) {
  int n = 0;
  for (int i = 1; i < pdf_xref_len(ctx, doc); i++) {
    pdf_obj *o = pdf_load_object(ctx, doc, i);
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, o, PDF_NAME(Subtype)), PDF_NAME(Type0))) n++;
    pdf_drop_obj(ctx, o);
  }
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Paths, colours, opacity, strokes, matrices.

TEST(ContentWriter, PathsAreWrittenExactlyAsAppended) {
  Env e;
  Rec r(e.ctx);
  kx::path_moveto(e.ctx, r.path, 10, 10);
  kx::path_moveto(e.ctx, r.path, 20, 20.5f);                           // a move after a move stays
  kx::path_curveto(e.ctx, r.path, 20, 20.5f, 20, 20.5f, 30, 30);       // controls on the current point
  kx::path_lineto(e.ctx, r.path, 30, 30);                              // a line to where it is
  kx::path_lineto(e.ctx, r.path, 30, 30);
  kx::path_closepath(e.ctx, r.path);
  kx::drawing_fill_path(e.ctx, r.list, r.path, 0, fz_identity, fz_device_rgb(e.ctx), kRed, 1);
  kx::drawing_fill_path(e.ctx, r.list, r.path, 1, fz_identity, fz_device_rgb(e.ctx), kRed, 1);
  EXPECT_EQ(write(e.ctx, e.doc, r.list),
            "1 0 0 rg\n"
            "10 10 m\n20 20.5 m\n20 20.5 20 20.5 30 30 c\n30 30 l\n30 30 l\nh\nf\n"
            "10 10 m\n20 20.5 m\n20 20.5 20 20.5 30 30 c\n30 30 l\n30 30 l\nh\nf*\n");

  // A line or curve without a current point only warns; an empty path paints nothing.
  HeldPath empty(e.ctx, kx::new_draw_path(e.ctx));
  kx::path_lineto(e.ctx, empty, 1, 1);
  kx::path_curveto(e.ctx, empty, 1, 1, 2, 2, 3, 3);
  EXPECT_TRUE(kx::path_is_empty(empty));
  ASSERT_EQ(e.messages.warnings.size(), 2u);
  EXPECT_EQ(e.messages.warnings[0], "lineto with no current point");
  EXPECT_EQ(e.messages.warnings[1], "curveto with no current point");
  HeldDrawing list(e.ctx, kx::new_drawing(e.ctx));
  kx::drawing_fill_path(e.ctx, list, empty, 0, fz_identity, fz_device_gray(e.ctx), kBlack, 1);
  kx::drawing_stroke_path(e.ctx, list, empty, nullptr, fz_identity, fz_device_gray(e.ctx), kBlack, 1);
  EXPECT_EQ(write(e.ctx, e.doc, list), "");
}

TEST(ContentWriter, FirstColourOfEachKindIsAlwaysWritten) {
  // White is what a fresh writer might believe is in force; it must be written anyway.
  Env e;
  Rec r(e.ctx);
  kx::path_moveto(e.ctx, r.path, 0, 0);
  kx::path_lineto(e.ctx, r.path, 5, 0);
  const float white3[3] = {1, 1, 1}, cmyk[4] = {0, 0, 0, 0.2f};
  kx::drawing_fill_path(e.ctx, r.list, r.path, 0, fz_identity, fz_device_gray(e.ctx), kGrey1, 1);
  kx::drawing_stroke_path(e.ctx, r.list, r.path, nullptr, fz_identity, fz_device_gray(e.ctx), kGrey1, 1);
  kx::drawing_fill_path(e.ctx, r.list, r.path, 0, fz_identity, fz_device_gray(e.ctx), kGrey1, 1);   // unchanged
  kx::drawing_fill_path(e.ctx, r.list, r.path, 0, fz_identity, fz_device_rgb(e.ctx), white3, 1);    // other space
  kx::drawing_stroke_path(e.ctx, r.list, r.path, nullptr, fz_identity, fz_device_cmyk(e.ctx), cmyk, 1);
  EXPECT_EQ(write(e.ctx, e.doc, r.list),
            "1 g\n0 0 m\n5 0 l\nf\n"
            "1 G\n1 w\n0 J\n0 j\n10 M\n0 0 m\n5 0 l\nS\n"
            "0 0 m\n5 0 l\nf\n"
            "1 1 1 rg\n0 0 m\n5 0 l\nf\n"
            "0 0 0 .2 K\n0 0 m\n5 0 l\nS\n");
  // Only device grey, RGB and CMYK can be recorded.
  bool threw = false;
  fz_try(e.ctx) kx::drawing_fill_path(e.ctx, r.list, r.path, 0, fz_identity, nullptr, kGrey1, 1);
  fz_catch(e.ctx) threw = true;
  EXPECT_TRUE(threw);
}

TEST(ContentWriter, OpacityBecomesOneExtGStateObjectPerValueAndKind) {
  Env e;
  Rec r(e.ctx);
  kx::path_moveto(e.ctx, r.path, 0, 0);
  kx::path_lineto(e.ctx, r.path, 5, 5);
  fz_colorspace *rgb = fz_device_rgb(e.ctx);
  kx::drawing_fill_path(e.ctx, r.list, r.path, 0, fz_identity, rgb, kRed, 0.5f);
  kx::drawing_stroke_path(e.ctx, r.list, r.path, nullptr, fz_identity, rgb, kRed, 0.5f);
  kx::drawing_fill_path(e.ctx, r.list, r.path, 0, fz_identity, rgb, kRed, 0.5f);   // still in force
  kx::drawing_fill_path(e.ctx, r.list, r.path, 0, fz_identity, rgb, kRed, 1);
  kx::drawing_fill_path(e.ctx, r.list, r.path, 0, fz_identity, rgb, kRed, 0.5f);   // Alp0 again
  pdf_obj *res = nullptr;
  int before = pdf_xref_len(e.ctx, e.doc);
  std::string out = write(e.ctx, e.doc, r.list, &res);
  kxt::HeldObj heldRes(e.ctx, res);
  EXPECT_EQ(out,
            "/Alp0 gs\n1 0 0 rg\n0 0 m\n5 5 l\nf\n"
            "/Alp1 gs\n1 0 0 RG\n1 w\n0 J\n0 j\n10 M\n0 0 m\n5 5 l\nS\n"
            "0 0 m\n5 5 l\nf\n"
            "/Alp2 gs\n0 0 m\n5 5 l\nf\n"
            "/Alp0 gs\n0 0 m\n5 5 l\nf\n");
  EXPECT_EQ(pdf_xref_len(e.ctx, e.doc), before + 3);
  const char *keys[3] = {"ca", "CA", "ca"};
  const float values[3] = {0.5f, 0.5f, 1};
  for (int i = 0; i < 3; i++) {
    std::string path = "ExtGState/Alp" + std::to_string(i);
    pdf_obj *gs = pdf_dict_getp(e.ctx, res, path.c_str());
    ASSERT_TRUE(pdf_is_indirect(e.ctx, gs)) << path;
    EXPECT_EQ(kx::pdf_xref_kind(e.ctx, e.doc, pdf_to_num(e.ctx, gs)), 'a');
    EXPECT_EQ(pdf_dict_len(e.ctx, gs), 1) << path;
    EXPECT_FLOAT_EQ(pdf_to_real(e.ctx, pdf_dict_gets(e.ctx, gs, keys[i])), values[i]) << path;
  }
}

TEST(ContentWriter, NumbersAreWrittenAsTheSystemStoresThem) {
  // The engine reads content with the lexer that wraps at 2^31: coordinates and opacities
  // from there on are written as the largest float below it, -0 as 0.
  Env e;
  Rec r(e.ctx);
  kx::path_moveto(e.ctx, r.path, -0.0f, 3e9f);
  kx::path_lineto(e.ctx, r.path, -3e9f, 2147483648.0f);
  kx::path_lineto(e.ctx, r.path, -2147483520.0f, 5);
  kx::drawing_fill_path(e.ctx, r.list, r.path, 0, fz_identity, fz_device_gray(e.ctx), kBlack, 3e9f);
  pdf_obj *res = nullptr;
  EXPECT_EQ(write(e.ctx, e.doc, r.list, &res),
            "/Alp0 gs\n0 g\n0 2147483500 m\n-2147483500 2147483500 l\n-2147483500 5 l\nf\n");
  EXPECT_EQ(pdf_to_real(e.ctx, pdf_dict_getp(e.ctx, res, "ExtGState/Alp0/ca")), 2147483520.0f);
  pdf_drop_obj(e.ctx, res);
}

TEST(ContentWriter, StrokeStyleAndMatrixChangesOnly) {
  Env e;
  Rec r(e.ctx);
  kx::path_moveto(e.ctx, r.path, 1, 2);
  kx::path_lineto(e.ctx, r.path, 3, 4);
  fz_colorspace *rgb = fz_device_rgb(e.ctx);
  kx::stroke_style round = kx::default_stroke_style(2);
  round.start_cap = round.end_cap = 1;
  round.linejoin = 1;
  kx::stroke_style wider = round;
  wider.linewidth = 0.75f;
  kx::drawing_stroke_path(e.ctx, r.list, r.path, &round, fz_scale(2, 2), rgb, kRed, 1);
  kx::drawing_stroke_path(e.ctx, r.list, r.path, &round, fz_make_matrix(2, 0, 0, 2, 10, 0), rgb, kRed, 1);
  kx::drawing_stroke_path(e.ctx, r.list, r.path, &wider, fz_make_matrix(2, 0, 0, 2, 10, 0), rgb, kRed, 1);
  EXPECT_EQ(write(e.ctx, e.doc, r.list),
            "1 0 0 RG\n2 0 0 2 0 0 cm\n2 w\n1 J\n1 j\n10 M\n1 2 m\n3 4 l\nS\n"
            "1 0 0 1 5 0 cm\n1 2 m\n3 4 l\nS\n"
            ".75 w\n1 2 m\n3 4 l\nS\n");

  // Drawn under a rotated page's matrix and run under its inverse: no matrix at all.
  pdf_obj *page = pdf_new_dict(e.ctx, e.doc, 3);
  pdf_dict_put_rect(e.ctx, page, PDF_NAME(MediaBox), fz_make_rect(10, 20, 310, 420));
  pdf_dict_put_int(e.ctx, page, PDF_NAME(Rotate), 90);
  fz_rect box;
  fz_matrix ctm;
  pdf_page_obj_transform(e.ctx, page, &box, &ctm);
  pdf_drop_obj(e.ctx, page);
  kx::drawing *list = kx::new_drawing(e.ctx);
  kx::drawing_fill_path(e.ctx, list, r.path, 0, ctm, rgb, kRed, 1);
  EXPECT_EQ(write(e.ctx, e.doc, list, nullptr, fz_invert_matrix(ctm)), "1 0 0 rg\n1 2 m\n3 4 l\nf\n");
  kx::drop_drawing(e.ctx, list);
}

// ---------------------------------------------------------------------------------------
// Text.

TEST(ContentWriter, KoreanTextIsWrittenAsCp949RunsOfFreeTypeAdvances) {
  Env e;
  Face f;
  ASSERT_NE(f.face, nullptr);
  kxt::HeldFontDesc font(e.ctx, looseFallbackFont(e.ctx));
  HeldText text(e.ctx, kx::new_draw_text(e.ctx, font, fz_scale(12, 12), 0));
  // U+AC00 and A side by side; then on the next line (14 lower) the characters that need
  // escapes, a percent sign, a zero and a character beyond the 16-bit range.
  addRun(e.ctx, f, text, 10, 200, 12, {0xAC00, 'A'});
  addRun(e.ctx, f, text, 10, 186, 12, {'(', ')', '\\', '%', 0, '\n', '\r', '\t', 0x1F600, 'b'});
  // A glyph off the advance starts a run of its own on the same line.
  kx::text_add_item(e.ctx, text, 100, 186, f.gid('C'), 'C');
  HeldDrawing list(e.ctx, kx::new_drawing(e.ctx));
  kx::drawing_fill_text(e.ctx, list, text, fz_identity, fz_device_gray(e.ctx), kBlack, 1);
  pdf_obj *res = nullptr;
  std::string out = write(e.ctx, e.doc, list, &res);
  kxt::HeldObj heldRes(e.ctx, res);
  EXPECT_EQ(out,
            "BT\n/F0 12 Tf\n0 g\n10 200 Td\n(\xB0\xA1" "A) Tj\n"
            "0 -14 Td\n(\\(\\)\\\\%\\000\\n\\r\\t?b) Tj\n"
            "90 0 Td\n(C) Tj\nET\n");

  // The resource is a new Korean Type0 font object.
  pdf_obj *f0 = pdf_dict_getp(e.ctx, res, "Font/F0");
  ASSERT_TRUE(pdf_is_indirect(e.ctx, f0));
  EXPECT_EQ(kx::pdf_xref_kind(e.ctx, e.doc, pdf_to_num(e.ctx, f0)), 'a');
  EXPECT_TRUE(pdf_name_eq(e.ctx, pdf_dict_get(e.ctx, f0, PDF_NAME(Subtype)), PDF_NAME(Type0)));
  EXPECT_STREQ(pdf_to_name(e.ctx, pdf_dict_get(e.ctx, f0, PDF_NAME(Encoding))), "KSCms-UHC-H");

  // pikepdf reads the same operators and string bytes.
  kxt::HeldObj form(e.ctx, pdf_new_dict(e.ctx, e.doc, 1));
  kxt::HeldObj ref(e.ctx, kx::pdf_add_object(e.ctx, e.doc, form));
  kxt::HeldBuffer buf(e.ctx, fz_new_buffer_from_copied_data(e.ctx, (const unsigned char *)out.data(), out.size()));
  pdf_update_stream(e.ctx, e.doc, ref, buf, 0);
  std::string saved = e.dir.file("text.pdf");
  kx::write_options opts;
  opts.do_garbage = 0;
  kx::pdf_write_document(e.ctx, e.doc, saved.c_str(), opts);
  kxt::Judged j = kxt::pikepdfOps(saved, pdf_to_num(e.ctx, ref));
  ASSERT_TRUE(j.ok) << j.out << j.err;
  EXPECT_EQ(j.out,
            "BT\n/F0 12 Tf\n0 g\n10 200 Td\n<B0A141> Tj\n0 -14 Td\n<28295C25000A0D093F62> Tj\n"
            "90 0 Td\n<43> Tj\nET\n");
}

TEST(ContentWriter, FontsAreSelectedWhenFontOrSizeChange) {
  Env e;
  Face f;
  pdf_font_desc *a = looseFallbackFont(e.ctx);
  pdf_font_desc *b = looseFallbackFont(e.ctx);
  kx::drawing *list = kx::new_drawing(e.ctx);
  struct Piece {
    pdf_font_desc *font;
    float size;
  } pieces[] = {{a, 12}, {a, 10}, {b, 10}, {a, 10}, {a, 10}};
  for (const Piece &p : pieces) {
    kx::draw_text *t = kx::new_draw_text(e.ctx, p.font, fz_scale(p.size, p.size), 0);
    addRun(e.ctx, f, t, 0, 0, p.size, {'x'});
    kx::drawing_fill_text(e.ctx, list, t, fz_identity, fz_device_gray(e.ctx), kBlack, 1);
    kx::drop_draw_text(e.ctx, t);
  }
  int before = countType0(e.ctx, e.doc);
  pdf_obj *res = nullptr;
  EXPECT_EQ(write(e.ctx, e.doc, list, &res),
            "BT\n/F0 12 Tf\n0 g\n(x) Tj\n"
            "/F0 10 Tf\n(x) Tj\n"
            "/F1 10 Tf\n(x) Tj\n"
            "/F0 10 Tf\n(x) Tj\n"
            "(x) Tj\nET\n");
  // One new Type0 font object for each of the two fonts.
  EXPECT_EQ(countType0(e.ctx, e.doc), before + 2);
  EXPECT_NE(pdf_to_num(e.ctx, pdf_dict_getp(e.ctx, res, "Font/F0")),
            pdf_to_num(e.ctx, pdf_dict_getp(e.ctx, res, "Font/F1")));
  pdf_drop_obj(e.ctx, res);
  kx::drop_drawing(e.ctx, list);
  pdf_drop_font(e.ctx, a);
  pdf_drop_font(e.ctx, b);
}

TEST(ContentWriter, MatrixIsSetOutsideTextObjectsAndSizeZeroDrawsNothing) {
  Env e;
  Face f;
  pdf_font_desc *font = looseFallbackFont(e.ctx);
  kx::drawing *list = kx::new_drawing(e.ctx);
  kx::draw_text *t = kx::new_draw_text(e.ctx, font, fz_scale(10, 10), 0);
  addRun(e.ctx, f, t, 5, 5, 10, {'a'});
  kx::draw_text *none = kx::new_draw_text(e.ctx, font, fz_scale(0, 0), 0);
  addRun(e.ctx, f, none, 5, 5, 0, {'z'});
  kx::drawing_fill_text(e.ctx, list, none, fz_identity, fz_device_gray(e.ctx), kBlack, 1);
  kx::drawing_fill_text(e.ctx, list, t, fz_identity, fz_device_gray(e.ctx), kBlack, 1);
  kx::drawing_fill_text(e.ctx, list, none, fz_translate(3, 0), fz_device_gray(e.ctx), kBlack, 1);
  kx::drawing_fill_text(e.ctx, list, t, fz_translate(0, 50), fz_device_gray(e.ctx), kBlack, 1);
  EXPECT_EQ(write(e.ctx, e.doc, list),
            "BT\n/F0 10 Tf\n0 g\n5 5 Td\n(a) Tj\nET\n"
            "1 0 0 1 0 50 cm\nBT\n5 5 Td\n(a) Tj\nET\n");
  kx::drop_draw_text(e.ctx, t);
  kx::drop_draw_text(e.ctx, none);
  kx::drop_drawing(e.ctx, list);
  pdf_drop_font(e.ctx, font);
}

TEST(ContentWriter, FontsOfThisDocumentAreReferredToInTheirOwnEncoding) {
  Env e;
  ASSERT_NE(e.doc, nullptr);
  kxt::HeldFontDesc helv(e.ctx, e.fontObject(4));
  kxt::HeldFontDesc kor(e.ctx, e.fontObject(5));
  ASSERT_TRUE(helv && kor);
  HeldDrawing list(e.ctx, kx::new_drawing(e.ctx));
  // Positions far apart: every glyph is a run of its own, so only the bytes matter here.
  HeldText t1(e.ctx, kx::new_draw_text(e.ctx, helv, fz_scale(10, 10), 0));
  int chars1[] = {0xE9, 0xB1, 0xAC00, 'A', 0x20AC};
  for (int i = 0; i < 5; i++) kx::text_add_item(e.ctx, t1, 100.0f * i, 0, 0, chars1[i]);
  HeldText t2(e.ctx, kx::new_draw_text(e.ctx, kor, fz_scale(10, 10), 0));
  kx::text_add_item(e.ctx, t2, 0, 20, 0, 0xAC00);
  kx::drawing_fill_text(e.ctx, list, t1, fz_identity, fz_device_gray(e.ctx), kBlack, 1);
  kx::drawing_fill_text(e.ctx, list, t2, fz_identity, fz_device_gray(e.ctx), kBlack, 1);
  int before = pdf_xref_len(e.ctx, e.doc);
  pdf_obj *res = nullptr;
  std::string out = write(e.ctx, e.doc, list, &res);
  kxt::HeldObj heldRes(e.ctx, res);
  // WinAnsiEncoding: e acute E9, plus-minus B1, the euro 80; the Hangul syllable has no
  // code there and becomes "?".
  EXPECT_EQ(out,
            "BT\n/F0 10 Tf\n0 g\n(\xE9) Tj\n100 0 Td\n(\xB1) Tj\n100 0 Td\n(?) Tj\n100 0 Td\n(A) Tj\n"
            "100 0 Td\n(\x80) Tj\n/F1 10 Tf\n-400 20 Td\n(\xB0\xA1) Tj\nET\n");
  EXPECT_EQ(pdf_xref_len(e.ctx, e.doc), before) << "no new font object";
  EXPECT_EQ(pdf_to_num(e.ctx, pdf_dict_getp(e.ctx, res, "Font/F0")), 4);
  EXPECT_EQ(pdf_to_num(e.ctx, pdf_dict_getp(e.ctx, res, "Font/F1")), 5);

  // A source that names no font dictionary, or a font of another document, gets the
  // Korean font instead.
  kx::set_font_source(e.ctx, e.doc, helv->font, 8, 0);
  Env other;
  kxt::HeldFontDesc foreign(other.ctx, other.fontObject(4));
  HeldDrawing list2(e.ctx, kx::new_drawing(e.ctx));
  HeldText t3(e.ctx, kx::new_draw_text(e.ctx, helv, fz_scale(10, 10), 0));
  kx::text_add_item(e.ctx, t3, 0, 0, 0, 'A');
  HeldText t4(e.ctx, kx::new_draw_text(e.ctx, foreign, fz_scale(10, 10), 0));
  kx::text_add_item(e.ctx, t4, 0, 0, 0, 0xAC00);
  kx::drawing_fill_text(e.ctx, list2, t3, fz_identity, fz_device_gray(e.ctx), kBlack, 1);
  kx::drawing_fill_text(e.ctx, list2, t4, fz_identity, fz_device_gray(e.ctx), kBlack, 1);
  int type0 = countType0(e.ctx, e.doc);
  out = write(e.ctx, e.doc, list2, &res);
  heldRes.reset(res);
  EXPECT_EQ(out, "BT\n/F0 10 Tf\n0 g\n(A) Tj\n/F1 10 Tf\n(\xB0\xA1) Tj\nET\n");
  EXPECT_EQ(countType0(e.ctx, e.doc), type0 + 2);
  EXPECT_NE(pdf_to_num(e.ctx, pdf_dict_getp(e.ctx, res, "Font/F0")), 8);
}

TEST(ContentWriter, PdftotextReadsTheKoreanTextBack) {
  // A page whose content is the writer's output, saved and read by poppler (with
  // poppler-data's Korean CMaps).
  kxt::Engine e;
  fz_context *ctx = e.ctx;
  kx::install_system_font_loaders(ctx);
  kxt::HeldDoc doc(ctx, pdf_create_document(ctx));
  Face f;
  kxt::HeldFontDesc font(ctx, looseFallbackFont(ctx));
  HeldText t(ctx, kx::new_draw_text(ctx, font, fz_scale(20, 20), 0));
  // "가나다 ABC" and, on a second line, "한글".
  addRun(ctx, f, t, 40, 150, 20, {0xAC00, 0xB098, 0xB2E4, ' ', 'A', 'B', 'C'});
  addRun(ctx, f, t, 40, 110, 20, {0xD55C, 0xAE00});
  HeldDrawing list(ctx, kx::new_drawing(ctx));
  kx::drawing_fill_text(ctx, list, t, fz_identity, fz_device_gray(ctx), kBlack, 1);
  kxt::HeldObj res(ctx, pdf_new_dict(ctx, doc, 2));
  kxt::HeldBuffer content(ctx, fz_new_buffer(ctx, 256));
  kx::write_drawing(ctx, doc, list, fz_identity, res, content);
  kxt::HeldObj page(ctx, pdf_add_page(ctx, doc, fz_make_rect(0, 0, 300, 200), 0, res, content));
  pdf_insert_page(ctx, doc, -1, page);
  kxt::TempDir dir;
  std::string path = dir.file("korean.pdf");
  kx::write_options opts;
  kx::pdf_write_document(ctx, doc, path.c_str(), opts);
  kxt::Judged text = kxt::pdftotext(path, 1);
  ASSERT_TRUE(text.ok) << text.err;
  EXPECT_NE(text.out.find("\xEA\xB0\x80\xEB\x82\x98\xEB\x8B\xA4 ABC"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\xED\x95\x9C\xEA\xB8\x80"), std::string::npos) << text.out;
}


TEST(ContentWriter, FailuresKeepNoPartialFontResource) {
  // Every allocation of a write fails in turn: the write throws, and the resources then
  // hold either no font or a complete Korean Type0 font; the sanitizer build sees any
  // reference left behind.
  kxt::FailingAlloc fa;
  fz_alloc_context alloc = {&fa, kxt::FailingAlloc::alloc, kxt::FailingAlloc::realloc_, kxt::FailingAlloc::free_};
  kxt::Engine e(&alloc);
  fz_context *ctx = e.ctx;
  ASSERT_NE(ctx, nullptr);
  kxt::HeldDoc doc(ctx, pdf_create_document(ctx));
  kxt::HeldFontDesc font(ctx, looseFallbackFont(ctx));
  HeldText t(ctx, kx::new_draw_text(ctx, font, fz_scale(10, 10), 0));
  kx::text_add_item(ctx, t, 0, 0, 0, 0xAC00);
  HeldDrawing list(ctx, kx::new_drawing(ctx));
  kx::drawing_fill_text(ctx, list, t, fz_identity, fz_device_gray(ctx), kBlack, 0.5f);
  bool done = false;
  int failures = 0;
  for (long budget = 0; budget < 20000 && !done; budget++) {
    kxt::HeldObj res(ctx, pdf_new_dict(ctx, doc, 2));
    kxt::HeldBuffer buf(ctx, fz_new_buffer(ctx, 16));
    fa.failed = false;
    fa.left = budget;
    bool threw = kxt::caught(ctx, [&] { kx::write_drawing(ctx, doc, list, fz_identity, res, buf); }).threw();
    fa.left = -1;
    if (!threw) {
      done = !fa.failed;
    } else {
      failures++;
      pdf_obj *f0 = pdf_dict_getp(ctx, res, "Font/F0");
      if (f0) {
        pdf_obj *desc = pdf_dict_get(ctx, f0, PDF_NAME(DescendantFonts));
        EXPECT_EQ(pdf_array_len(ctx, desc), 1) << "budget " << budget;
        EXPECT_TRUE(pdf_dict_get(ctx, pdf_array_get(ctx, desc, 0), PDF_NAME(W))) << "budget " << budget;
      }
    }
  }
  EXPECT_TRUE(done);
  EXPECT_GT(failures, 10);
}

// ---------------------------------------------------------------------------------------
// Code page 949.

TEST(Cp949, TableMatchesPythonsCodecWhole) {
  // Python's cp949 codec is an implementation of its own: every one of the 65,536 entries
  // must agree with it (a character it cannot encode, and a surrogate half, is "?").
  kxt::TempDir dir;
  std::string table;
  for (int u = 0; u < 0x10000; u++) table += std::to_string(kx::unicode_to_cp949[u]) + "\n";
  kxt::writeFile(dir.file("table.txt"), table);
  const char *script =
      "import sys\n"
      "vals = [int(l) for l in open(sys.argv[1])]\n"
      "bad = []\n"
      "for u in range(0x10000):\n"
      "    want = 0x3F\n"
      "    if not 0xD800 <= u <= 0xDFFF:\n"
      "        try:\n"
      "            b = chr(u).encode('cp949')\n"
      "            want = b[0] if len(b) == 1 else (b[0] << 8) | b[1]\n"
      "        except UnicodeEncodeError:\n"
      "            pass\n"
      "    if vals[u] != want:\n"
      "        bad.append('%04X:%X/%X' % (u, vals[u], want))\n"
      "print(len(vals), len(bad), ' '.join(bad[:10]))\n";
  kxt::RunResult r = kxt::run({"/usr/bin/python3", "-c", script, dir.file("table.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "65536 0 \n");

  unsigned char b[2];
  EXPECT_EQ(kx::cp949_bytes(0xAC00, b), 2);
  EXPECT_EQ(b[0], 0xB0);
  EXPECT_EQ(b[1], 0xA1);
  EXPECT_EQ(kx::cp949_bytes('A', b), 1);
  EXPECT_EQ(b[0], 'A');
  EXPECT_EQ(kx::cp949_bytes(0, b), 1);
  EXPECT_EQ(b[0], 0);
  for (int outside : {0x10000, 0x1F600, -1, 0x7FFFFFFF}) {
    EXPECT_EQ(kx::cp949_bytes(outside, b), 1);
    EXPECT_EQ(b[0], '?') << outside;
  }
}
