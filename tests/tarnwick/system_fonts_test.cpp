// A document whose text uses a font it does not embed is drawn with the installed face,
// through the library's engine context and through the reader's viewer: like the same
// text with the font embedded as pdftoppm draws it, and unlike the drawing without it.
//
// The fonts folder is the test's own (KX_FONTS_DIR) holding a copy of Debian's Liberation
// Serif Bold; pixels are compared with ImageMagick's compare.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Korvex_Document.h"
#include "ViewerCore.h"
#include "appearance/appearance.h"
#include "fonts/fonts.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

const char *const kText = "Quixotic Hamburgefonstiv 2024";

// An installed font and how a document describes it.
struct InstalledFont {
  const char *file;       // Debian's file
  const char *name;       // its PostScript name, the document's /BaseFont
  int flags;              // the descriptor's flags
};
constexpr int kDpi = 300;   // pdftoppm's resolution; the engine renders at the same

// The list read from one folder for the object's life.
struct FontsDir {
  kxt::ScopedEnv env;
  explicit FontsDir(const std::string &dir) : env("KX_FONTS_DIR", dir.c_str()) { kx::release_system_font_list(); }
  ~FontsDir() { kx::release_system_font_list(); }
  FontsDir(const FontsDir &) = delete;
  FontsDir &operator=(const FontsDir &) = delete;
};

// One page with kText in the font as a TrueType font with its widths and descriptor, the
// font file embedded or not.
std::string textPage(const InstalledFont &font, bool embed) {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  FT_Init_FreeType(&lib);
  EXPECT_EQ(FT_New_Face(lib, font.file, 0, &face), 0);
  auto em = [&](long v) { return std::to_string((long)std::lround(v * 1000.0 / face->units_per_EM)); };
  std::string widths;
  for (int c = 32; c <= 126; c++) {
    FT_Fixed adv = 0;
    FT_Get_Advance(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_SCALE, &adv);
    widths += em(adv) + " ";
  }
  const std::string descriptor = std::string("<< /Type /FontDescriptor /FontName /") + font.name + " /Flags " +
                                 std::to_string(font.flags) + " /FontBBox [" +
                                 em(face->bbox.xMin) + " " + em(face->bbox.yMin) + " " + em(face->bbox.xMax) + " " +
                                 em(face->bbox.yMax) + "] /ItalicAngle 0 /Ascent " + em(face->ascender) +
                                 " /Descent " + em(face->descender) + " /CapHeight 660 /StemV 140" +
                                 (embed ? " /FontFile2 7 0 R" : "") + " >>";
  FT_Done_Face(face);
  FT_Done_FreeType(lib);

  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 60] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>");
  b.addStream("", std::string("BT /F1 30 Tf 8 18 Td (") + kText + ") Tj ET");
  b.add(std::string("<< /Type /Font /Subtype /TrueType /BaseFont /") + font.name +
        " /FirstChar 32 /LastChar 126 /Widths [" + widths + "] /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>");
  b.add(descriptor);
  if (embed) {
    const std::string file = kxt::readFile(font.file);
    b.addStream("/Length1 " + std::to_string(file.size()), file);
  }
  return b.build();
}

void writePpm(const std::string &path, int w, int h, const unsigned char *rgb) {
  std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  out.append((const char *)rgb, (size_t)w * h * 3);
  kxt::writeFile(path, out);
}

// Page 0 drawn in the library's engine context (as a Korvex_Document makes it, with the
// system's font loaders; the document opened by the system's open) at kDpi into a PPM
// file; the engine's warnings are collected.
bool renderThroughLibrary(const std::string &pdf, const std::string &ppm, std::vector<std::string> *warnings) {
  Korvex_Document layer;
  if (layer.InitializeContext(nullptr, nullptr, 0) != KORVEX_OK) return false;
  fz_context *ctx = layer.ctx;
  kxt::EngineMessages messages(ctx);
  pdf_document *doc = nullptr;
  fz_page *page = nullptr;
  fz_pixmap *pix = nullptr;
  bool ok = true;
  fz_var(page);
  fz_var(pix);
  fz_var(ok);
  fz_var(doc);
  fz_try(ctx) {
    doc = kx::pdf_open_document(ctx, pdf.c_str());
    page = fz_load_page(ctx, (fz_document *)doc, 0);
    pix = fz_new_pixmap_from_page(ctx, page, fz_scale(kDpi / 72.0f, kDpi / 72.0f), fz_device_rgb(ctx), 0);
    fz_save_pixmap_as_pnm(ctx, pix, ppm.c_str());
  }
  fz_always(ctx) {
    fz_drop_pixmap(ctx, pix);
    fz_drop_page(ctx, page);
    kx::pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) ok = false;
  messages.flush();
  warnings->insert(warnings->end(), messages.warnings.begin(), messages.warnings.end());
  return ok;
}

// Page 0 drawn by the reader's viewer core at the same resolution.
bool renderThroughViewer(const std::string &pdf, const std::string &ppm) {
  viewer::ViewerCore core;
  std::string error;
  if (!core.Open(pdf, "", &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  viewer::PageImage img;
  if (!core.RenderPage(0, 100.0 * kDpi / 72, 0, &img, &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  writePpm(ppm, img.width, img.height, img.rgb.data());
  return true;
}

// The number of pixels that differ by more than the fuzz (ImageMagick's AE) once both
// drawings are smoothed with a Gaussian of 1.5 pixels: the two rasterisers place glyphs a
// fraction of a pixel apart, which smoothing hides, while another face's strokes remain.
// -1 when the images cannot be compared.
long differingPixels(const std::string &a, const std::string &b) {
  const std::string sa = a + ".smooth.ppm", sb = b + ".smooth.ppm";
  for (const auto &[in, out] : {std::pair<std::string, std::string>{a, sa}, {b, sb}}) {
    kxt::RunResult r = kxt::run({"convert", in, "-blur", "0x1.5", out});
    if (r.status != 0) {
      ADD_FAILURE() << "convert: " << r.err;
      return -1;
    }
  }
  kxt::RunResult r = kxt::run({"compare", "-metric", "AE", "-fuzz", "25%", sa, sb, "null:"});
  if (r.status != 0 && r.status != 1) {
    ADD_FAILURE() << "compare: " << r.err;
    return -1;
  }
  return std::atol(r.err.c_str());
}

// Pixels darker than mid-grey: how much text there is to compare.
long inkPixels(const std::string &ppm) {
  kxt::RunResult r = kxt::run({"convert", ppm, "-colorspace", "Gray", "-threshold", "50%", "-negate", "-format",
                               "%[fx:mean*w*h]", "info:"});
  EXPECT_EQ(r.status, 0) << r.err;
  return std::lround(std::atof(r.out.c_str()));
}

}  // namespace

TEST(SystemFonts, NonEmbeddedInstalledFontDrawsLikeTheEmbeddedOne) {
  for (const char *tool : {"pdftoppm", "compare", "convert"}) ASSERT_TRUE(kxt::haveTool(tool)) << tool;
  const InstalledFont fonts[] = {
      {"/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf", "LiberationSerif-Bold", 34},
      {"/usr/share/fonts/truetype/nanum/NanumGothic.ttf", "NanumGothic", 32},
  };
  for (const InstalledFont &font : fonts) {
    SCOPED_TRACE(font.name);
    kxt::TempDir dir;
    const std::string folder = dir.file("fonts");
    const std::string file = folder + "/" + std::string(font.file).substr(std::string(font.file).rfind('/') + 1);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    kxt::writeFile(file, kxt::readFile(font.file));
    const std::string plain = dir.file("plain.pdf"), embedded = dir.file("embedded.pdf");
    kxt::writeFile(plain, textPage(font, false));
    kxt::writeFile(embedded, textPage(font, true));

    // The reference: the embedded font as poppler draws it.
    kxt::RunResult r = kxt::run({"pdftoppm", "-r", std::to_string(kDpi), "-singlefile", embedded, dir.file("reference")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string reference = dir.file("reference.ppm");
    const long ink = inkPixels(reference);
    ASSERT_GT(ink, 3000);

    long library = -1, viewer = -1, fallback = -1, engine = -1;
    {
      FontsDir installed(folder);
      std::vector<std::string> warnings;
      ASSERT_TRUE(renderThroughLibrary(plain, dir.file("library.ppm"), &warnings));
      EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                          "loading non-embedded font '" + std::string(font.name) + "' from '" + file + "'"),
                warnings.end());
      ASSERT_TRUE(renderThroughViewer(plain, dir.file("viewer.ppm")));
      // The engine's own drawing of the embedded font, for the exact check below.
      ASSERT_TRUE(renderThroughLibrary(embedded, dir.file("engine.ppm"), &warnings));
      library = differingPixels(dir.file("library.ppm"), reference);
      viewer = differingPixels(dir.file("viewer.ppm"), reference);
      engine = differingPixels(dir.file("library.ppm"), dir.file("engine.ppm"));
    }
    {
      FontsDir none("");
      std::vector<std::string> warnings;
      ASSERT_TRUE(renderThroughLibrary(plain, dir.file("fallback.ppm"), &warnings));
      fallback = differingPixels(dir.file("fallback.ppm"), reference);
    }
    const std::string key = font.name;
    RecordProperty(key + "_ink", std::to_string(ink));
    RecordProperty(key + "_library", std::to_string(library));
    RecordProperty(key + "_viewer", std::to_string(viewer));
    RecordProperty(key + "_fallback", std::to_string(fallback));
    // The same pixels as the engine draws the embedded font; against poppler's drawing,
    // the two rasterisers differ only at the glyphs' edges, another face in the strokes.
    EXPECT_EQ(engine, 0);
    EXPECT_LT(library, ink / 50) << "fallback " << fallback;
    EXPECT_LT(viewer, ink / 50) << "fallback " << fallback;
    EXPECT_GT(fallback, ink / 10) << "library " << library;
  }
}
