// Fonts: names without spaces, font-file errors, the system-font loaders with the built-in
// fallback, the source object of loaded fonts, and the Korean CID font writer.
//
// Expected metrics are read from the font files with FreeType directly, not through the
// engine or the code under test.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "failing_alloc.h"
#include "font_folder.h"
#include "appearance/appearance.h"
#include "fonts/fonts.h"
#include "load/load.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

const char *const kDroid = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
const char *const kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const char *const kNanum = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";

// A font file read with a FreeType library of the test's own.
struct FtFile {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  FT_Error err = 0;

  explicit FtFile(const std::string &path) {
    FT_Init_FreeType(&lib);
    err = FT_New_Face(lib, path.c_str(), 0, &face);
  }
  ~FtFile() {
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(lib);
  }
  FtFile(const FtFile &) = delete;
  FtFile &operator=(const FtFile &) = delete;

  int upem() const { return face->units_per_EM; }
  unsigned glyph(unsigned long code) const { return FT_Get_Char_Index(face, code); }
  long advance(unsigned gid) const {
    FT_Fixed a = 0;
    EXPECT_EQ(FT_Get_Advance(face, gid, FT_LOAD_NO_SCALE, &a), 0);
    return a;
  }
  long height(unsigned gid) const {
    EXPECT_EQ(FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE), 0);
    return face->glyph->metrics.height;
  }
  std::string familyNoSpaces() const {
    std::string s;
    for (const char *p = face->family_name; p && *p; p++)
      if (*p != ' ') s += *p;
    return s;
  }
};

// Thousandths of an em as the writer gives them.
int units1000(long units, int upem) { return (int)(((double)units / upem + 0.0005) * 1000); }
int em1000(float v) { return (int)((v + 0.0005) * 1000); }

// An engine context with the system's font loaders, errors and warnings collected.
using Ctx = kxt::FontCtx;

// The outcome of a call that may throw: the font (or null) and the engine's message.
struct FontResult {
  fz_font *font = nullptr;
  std::string error;
};

enum class Source { File, Memory };

FontResult fromFile(Ctx &c, const char *name, const char *path) {
  FontResult r;
  r.error = kxt::caught(c.ctx, [&] { r.font = kx::fz_new_font_from_file(c.ctx, name, path, 0, 1); }).message;
  return r;
}

FontResult fromMemory(Ctx &c, const char *name, const std::string &bytes) {
  FontResult r;
  r.error = kxt::caught(c.ctx, [&] {
    r.font = kx::fz_new_font_from_memory(c.ctx, name, (const unsigned char *)bytes.data(), (int)bytes.size(), 0, 0);
  }).message;
  return r;
}

// The family name read through the system; the engine's message when it threw.
std::string familyOf(Ctx &c, const char *path, std::string *error) {
  char family[32];
  memset(family, 'x', sizeof family);
  family[31] = 0;
  *error = kxt::caught(c.ctx, [&] { kx::font_family_name_from_file(c.ctx, path, 0, family); }).message;
  return family;
}

std::string fileBytes(const char *path) { return kxt::readFile(path); }

// The family name of a font record's FreeType face.
std::string faceFamily(fz_context *ctx, fz_font *font) {
  FT_Face face = (FT_Face)fz_font_ft_face(ctx, font);
  return face && face->family_name ? face->family_name : "";
}

// Overwrites 16-bit big-endian values in a TrueType file's tables.
struct TtfPatcher {
  std::string bytes;
  explicit TtfPatcher(const std::string &b) : bytes(b) {}
  unsigned u16(size_t at) const { return ((unsigned char)bytes[at] << 8) | (unsigned char)bytes[at + 1]; }
  unsigned long u32(size_t at) const { return ((unsigned long)u16(at) << 16) | u16(at + 2); }
  void put16(size_t at, int v) {
    bytes[at] = (char)((v >> 8) & 0xFF);
    bytes[at + 1] = (char)(v & 0xFF);
  }
  size_t table(const char *tag) const {
    unsigned n = u16(4);
    for (unsigned i = 0; i < n; i++)
      if (bytes.compare(12 + 16 * i, 4, tag) == 0) return u32(12 + 16 * i + 8);
    ADD_FAILURE() << "no table " << tag;
    return 0;
  }
  // Offset of a glyph's data in the glyf table.
  size_t glyph(unsigned gid) const {
    size_t head = table("head"), loca = table("loca"), glyf = table("glyf");
    bool longOffsets = u16(head + 50) != 0;
    return glyf + (longOffsets ? u32(loca + 4 * gid) : 2 * (size_t)u16(loca + 2 * gid));
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Names without spaces.

TEST(FontNames, CopyWithoutSpaces) {
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
  std::string fortySpaced;  // 30 letters and 10 spaces
  for (int i = 0; i < 30; i++) fortySpaced += std::string(i % 3 == 0 ? " " : "") + (char)('a' + i % 26);
  ASSERT_EQ(forty.size(), 40u);
  ASSERT_EQ(fortySpaced.size(), 40u);
  std::string thirty;
  for (char ch : fortySpaced)
    if (ch != ' ') thirty += ch;

  struct Case {
    const char *name;
    std::string expected;
  } cases[] = {
      {forty.c_str(), forty.substr(0, 31)},
      {fortySpaced.c_str(), thirty},
      {"Times New Roman", "TimesNewRoman"},
      {"Arial Black", "ArialBlack"},
      {"  Leading and trailing  ", "Leadingandtrailing"},
      {"NoSpaces", "NoSpaces"},
      {"", ""},
      {"     ", ""},
      {nullptr, ""},
      // 31 characters are copied; spaces behind them do not count.
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcde   fgh", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde"},
      // Other blanks are not spaces.
      {"Tab\tName", "Tab\tName"},
  };
  for (const Case &c : cases) {
    char out[40];
    memset(out, '#', sizeof out);
    kx::copy_font_name_nospace(c.name, out);
    EXPECT_EQ(std::string(out), c.expected) << (c.name ? c.name : "(null)");
    // Terminated right after the last copied character; nothing written behind it.
    for (size_t i = c.expected.size() + 1; i < sizeof out; i++) EXPECT_EQ(out[i], '#') << c.expected;
  }
}

TEST(FontNames, ConstructorsNameFontsWithoutSpaces) {
  Ctx c;
  FtFile lib(kLiberation), nanum(kNanum), droid(kDroid);
  ASSERT_EQ(lib.err, 0);
  ASSERT_EQ(nanum.err, 0);
  ASSERT_EQ(droid.err, 0);
  ASSERT_EQ(lib.familyNoSpaces(), "LiberationSans");
  size_t droidSize = 0;
  const unsigned char *droidData = kx::droid_sans_fallback_data(&droidSize);
  const std::string droidBytes((const char *)droidData, droidSize);
  EXPECT_EQ(droidBytes, fileBytes(kDroid)) << "the embedded fallback is the Debian file";

  struct Case {
    Source src;
    const char *path;
    const char *name;
    std::string expected;
  } cases[] = {
      {Source::File, kLiberation, nullptr, lib.familyNoSpaces()},
      {Source::File, kLiberation, "Arial Black", "ArialBlack"},
      {Source::File, kLiberation, "Times New Roman", "TimesNewRoman"},
      {Source::File, kLiberation, "A B C D E F G H I J K L M N O P Q R S T U V W X Y Z a b c d e f g",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde"},
      {Source::File, kNanum, nullptr, nanum.familyNoSpaces()},
      {Source::File, kDroid, nullptr, droid.familyNoSpaces()},
      {Source::Memory, kLiberation, nullptr, lib.familyNoSpaces()},
      {Source::Memory, kLiberation, "Arial Black", "ArialBlack"},
      {Source::Memory, nullptr, nullptr, droid.familyNoSpaces()},
      {Source::Memory, nullptr, "Batang Che", "BatangChe"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.path ? k.path : "built-in") + " / " + (k.name ? k.name : "(no name)"));
    FontResult r;
    if (k.src == Source::File)
      r = fromFile(c, k.name, k.path);
    else
      r = fromMemory(c, k.name, k.path ? fileBytes(k.path) : droidBytes);
    ASSERT_NE(r.font, nullptr) << r.error;
    EXPECT_EQ(std::string(fz_font_name(c.ctx, r.font)), k.expected);
    EXPECT_EQ(std::strchr(r.font->name, ' '), nullptr);
    // The bounding box is the face's, in ems.
    FtFile ft(k.path ? k.path : kDroid);
    fz_rect box = fz_font_bbox(c.ctx, r.font);
    EXPECT_FLOAT_EQ(box.x0, (float)ft.face->bbox.xMin / ft.upem());
    EXPECT_FLOAT_EQ(box.y0, (float)ft.face->bbox.yMin / ft.upem());
    EXPECT_FLOAT_EQ(box.x1, (float)ft.face->bbox.xMax / ft.upem());
    EXPECT_FLOAT_EQ(box.y1, (float)ft.face->bbox.yMax / ft.upem());
    fz_drop_font(c.ctx, r.font);
  }
  EXPECT_EQ(droid.familyNoSpaces(), "DroidSansFallback");
}

TEST(FontNames, FamilyNameFromFile) {
  Ctx c;
  for (const char *path : {kLiberation, kNanum, kDroid}) {
    FtFile ft(path);
    ASSERT_EQ(ft.err, 0);
    std::string error;
    EXPECT_EQ(familyOf(c, path, &error), ft.familyNoSpaces()) << path;
    EXPECT_EQ(error, "");
  }
}

TEST(FontNames, UnreadableFontsThrowFreeTypesReason) {
  Ctx c;
  kxt::TempDir dir;
  const std::string lib = fileBytes(kLiberation);
  kxt::writeFile(dir.file("text.ttf"), "This is not a font.\n");
  kxt::writeFile(dir.file("empty.ttf"), "");
  kxt::writeFile(dir.file("cut12.ttf"), lib.substr(0, 12));
  kxt::writeFile(dir.file("cut100.ttf"), lib.substr(0, 100));
  kxt::writeFile(dir.file("cut1000.ttf"), lib.substr(0, 1000));
  const std::string missing = dir.file("missing.ttf");

  struct Case {
    std::string path;
    const char *reason;  // FreeType's text; null: whatever FreeType says, but a known text
  } cases[] = {
      {missing, "cannot open resource"},
      {dir.file("text.ttf"), "unknown file format"},
      {dir.file("empty.ttf"), "unknown file format"},
      {dir.file("cut12.ttf"), nullptr},
      {dir.file("cut100.ttf"), nullptr},
      {dir.file("cut1000.ttf"), nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.path);
    FtFile ft(k.path);
    ASSERT_NE(ft.err, 0) << "FreeType itself refuses the file";
    const std::string expected = k.reason ? std::string("freetype: cannot load font: ") + k.reason : "";

    FontResult r = fromFile(c, nullptr, k.path.c_str());
    EXPECT_EQ(r.font, nullptr);
    if (k.reason) {
      EXPECT_EQ(r.error, expected);
    }
    EXPECT_EQ(r.error.rfind("freetype: cannot load font: ", 0), 0u) << r.error;
    EXPECT_NE(r.error, "freetype: cannot load font: Unknown error");

    std::string familyError;
    std::string family = familyOf(c, k.path.c_str(), &familyError);
    EXPECT_EQ(familyError, r.error);

    if (k.path != missing) {
      // From memory FreeType may name another reason for the same bytes (a memory stream
      // reports reading past its end as an invalid stream operation).
      FontResult m = fromMemory(c, "Name", kxt::readFile(k.path));
      EXPECT_EQ(m.font, nullptr);
      EXPECT_EQ(m.error.rfind("freetype: cannot load font: ", 0), 0u) << m.error;
      EXPECT_NE(m.error, "freetype: cannot load font: Unknown error");
    }
  }

  // No path at all is FreeType's invalid argument.
  FontResult none = fromFile(c, "Name", nullptr);
  EXPECT_EQ(none.font, nullptr);
  EXPECT_EQ(none.error, "freetype: cannot load font: invalid argument");
}

TEST(FontNames, FontCutAfterItsTablesOpensWithoutCrashing) {
  // The table directory is intact, the tables behind the cut are missing: FreeType opens
  // the face, glyphs come out empty.
  Ctx c;
  kxt::TempDir dir;
  const std::string path = dir.file("half.ttf");
  kxt::writeFile(path, fileBytes(kLiberation).substr(0, 200000));
  FtFile ft(path);
  ASSERT_EQ(ft.err, 0);
  FontResult r = fromFile(c, nullptr, path.c_str());
  ASSERT_NE(r.font, nullptr) << r.error;
  EXPECT_EQ(std::strchr(r.font->name, ' '), nullptr);
  fz_drop_font(c.ctx, r.font);
  std::string error;
  EXPECT_EQ(familyOf(c, path.c_str(), &error), ft.familyNoSpaces());
  EXPECT_EQ(error, "");
}

// ---------------------------------------------------------------------------------------
// The system-font loaders.

TEST(FontLoaders, DeclineBase14NamesAndTheEnginesAliases) {
  // Even with faces listed for them.
  kxt::FontFolder folder({"arial.ttf", "arialbd.ttf", "times.ttf", "timesbd.ttf", "timesbi.ttf", "zapf.ttf"});
  Ctx c;
  const char *names[] = {
      "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic", "Helvetica", "Helvetica-Bold",
      "Helvetica-Oblique", "Helvetica-BoldOblique", "Courier", "Courier-Bold", "Courier-Oblique",
      "Courier-BoldOblique", "Symbol", "ZapfDingbats", "Arial", "ArialMT", "Arial,Bold", "Arial-BoldMT",
      "Arial,Italic", "Arial-BoldItalicMT", "TimesNewRoman", "TimesNewRomanPS", "TimesNewRoman,Bold",
      "TimesNewRomanPS-BoldItalicMT", "CourierNew", "CourierNewPSMT", "CourierNew,Italic", "Helvetica,Bold",
      "SymbolMT",
  };
  for (const char *name : names) {
    for (int exact : {0, 1}) {
      EXPECT_EQ(kx::find_system_font_by_name(c.ctx, name, 0, 0, exact), nullptr) << name;
      EXPECT_EQ(kx::find_system_font_by_name(c.ctx, name, 1, 1, exact), nullptr) << name;
    }
  }
}

TEST(FontLoaders, OtherNamesGetTheFallbackWithoutSystemFonts) {
  kxt::NoSystemFonts none;
  Ctx c;
  FtFile droid(kDroid);
  for (const char *name : {"Garamond", "Verdana", "Helv", "Times", "Arial Black", "ABCDEF+Arial", "Batang"}) {
    SCOPED_TRACE(name);
    fz_font *font = kx::find_system_font_by_name(c.ctx, name, 0, 0, 1);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(std::string(font->name), "DroidSansFallback");
    EXPECT_EQ(faceFamily(c.ctx, font), droid.face->family_name);
    EXPECT_EQ(font->glyph_count, droid.face->num_glyphs);
    fz_drop_font(c.ctx, font);
    // Asked for a substitute of a font with a descriptor: declined, so the engine picks its
    // own substitute from the descriptor (the fallback has no Latin glyphs).
    EXPECT_EQ(kx::find_system_font_by_name(c.ctx, name, 1, 1, 0), nullptr);
  }
  EXPECT_EQ(kx::find_system_font_by_name(c.ctx, nullptr, 0, 0, 1), nullptr);

  // CJK requests: the fallback, named with the name asked for.
  struct Case {
    const char *name;
    int ordering;
    const char *expected;
  } cases[] = {
      {"Batang", FZ_ADOBE_KOREA, "Batang"},
      {"Batang Che", FZ_ADOBE_KOREA, "BatangChe"},
      {"MS Mincho", FZ_ADOBE_JAPAN, "MSMincho"},
      {"SimSun", FZ_ADOBE_GB, "SimSun"},
      {nullptr, FZ_ADOBE_CNS, "DroidSansFallback"},
  };
  for (const Case &k : cases) {
    fz_font *font = kx::find_system_cjk_font(c.ctx, k.name, k.ordering, 0);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(std::string(font->name), k.expected);
    EXPECT_EQ(faceFamily(c.ctx, font), droid.face->family_name);
    fz_drop_font(c.ctx, font);
  }
  // The only errors are the empty list's.
  EXPECT_FALSE(c.messages.errors.empty());
  for (const std::string &e : c.messages.errors) EXPECT_EQ(e, "fonterror: couldn't find any fonts");
}

namespace {

// A one-page file whose page shows text with font /F1 (object 5, the given dictionary):
// 1 catalog, 2 pages, 3 page, 4 content, 5 the font, then the extra objects.
std::string fontPage(const std::string &font, const std::string &text, const std::vector<std::string> &extra = {}) {
  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 120 60] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
  b.addStream("", "BT /F1 40 Tf 10 12 Td " + text + " Tj ET");
  b.add(font);
  for (const std::string &o : extra) b.add(o);
  return b.build();
}

// A document opened from bytes, in the context's hands.
struct Doc {
  Ctx &c;
  kxt::TempDir dir;
  pdf_document *doc = nullptr;
  Doc(Ctx &cx, const std::string &bytes) : c(cx) {
    kxt::writeFile(dir.file("in.pdf"), bytes);
    doc = kx::pdf_open_document(c.ctx, dir.file("in.pdf").c_str());
  }
  ~Doc() { kx::pdf_drop_document(c.ctx, doc); }
  Doc(const Doc &) = delete;
  Doc &operator=(const Doc &) = delete;
};

// Renders page 0 in grey; the number of dark pixels, -1 when the engine threw.
int renderInk(fz_context *ctx, pdf_document *doc) {
  fz_page *page = nullptr;
  fz_pixmap *pix = nullptr;
  fz_device *dev = nullptr;
  int ink = -1;
  fz_var(page);
  fz_var(pix);
  fz_var(dev);
  fz_var(ink);
  fz_try(ctx) {
    page = fz_load_page(ctx, (fz_document *)doc, 0);
    pix = fz_new_pixmap_with_bbox(ctx, fz_device_gray(ctx), fz_round_rect(fz_bound_page(ctx, page)), nullptr, 0);
    fz_clear_pixmap_with_value(ctx, pix, 255);
    dev = fz_new_draw_device(ctx, fz_identity, pix);
    fz_run_page(ctx, page, dev, fz_identity, nullptr);
    fz_close_device(ctx, dev);
    ink = 0;
    const unsigned char *s = fz_pixmap_samples(ctx, pix);
    for (int i = 0, n = fz_pixmap_width(ctx, pix) * fz_pixmap_height(ctx, pix); i < n; i++)
      if (s[i] < 128) ink++;
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
    fz_drop_pixmap(ctx, pix);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) ink = -1;
  return ink;
}

// Loads a font through the system's loader; null when the engine threw.
pdf_font_desc *loadFont(fz_context *ctx, pdf_document *doc, pdf_obj *fontobj) {
  pdf_font_desc *desc = nullptr;
  fz_var(desc);
  fz_try(ctx) desc = kx::pdf_load_font(ctx, doc, nullptr, fontobj, 0);
  fz_catch(ctx) desc = nullptr;
  return desc;
}

pdf_font_desc *loadFontNum(fz_context *ctx, pdf_document *doc, int num) {
  pdf_obj *ref = pdf_new_indirect(ctx, doc, num, 0);
  pdf_font_desc *desc = loadFont(ctx, doc, ref);
  pdf_drop_obj(ctx, ref);
  return desc;
}

}  // namespace

TEST(FontLoaders, NonEmbeddedSimpleFontsInDocuments) {
  FtFile droid(kDroid);
  struct Case {
    const char *font;
    const char *name;     // the loaded font's name
    bool fallback;        // made from the built-in fallback
    bool listed;          // made from the listed Garamond face, when the list has it
  } cases[] = {
      // No descriptor, a name the engine does not know: the listed face, else the fallback
      // named from its family.
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Garamond >>", "DroidSansFallback", true, true},
      {"<< /Type /Font /Subtype /TrueType /BaseFont /Verdana >>", "DroidSansFallback", true, false},
      // The engine's base-14 fonts and aliases stay, named as the file names them.
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", "Helvetica", false, false},
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>", "Times-Roman", false, false},
      {"<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold >>", "Arial,Bold", false, false},
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Courier /FontDescriptor 6 0 R >>", "Courier", false, false},
      // A descriptor without a font file, a name the engine does not know: the listed face,
      // else the engine's own substitute chosen from the descriptor, which draws Latin text.
      {"<< /Type /Font /Subtype /TrueType /BaseFont /Garamond /FontDescriptor 6 0 R >>", "Garamond", false, true},
  };
  for (bool withList : {false, true}) {
    // The list holds faces for every base-14 font too; they stay unused.
    kxt::FontFolder folder;
    if (withList)
      for (const char *f : {"gara.ttf", "arial.ttf", "arialbd.ttf", "times.ttf", "zapf.ttf"}) folder.add(f);
    for (const Case &k : cases) {
      SCOPED_TRACE(std::string(k.font) + (withList ? " (listed)" : ""));
      Ctx c;
      Doc d(c, fontPage(k.font, "(Hello)", {"<< /Type /FontDescriptor /FontName /Garamond /Flags 34 >>"}));
      ASSERT_NE(d.doc, nullptr);
      const bool listed = withList && k.listed;
      int ink = renderInk(c.ctx, d.doc);
      EXPECT_GE(ink, 0);
      if (!k.fallback || listed) {
        EXPECT_GT(ink, 0);
      }
      // Only the list's own reports.
      for (const std::string &e : c.messages.errors)
        EXPECT_TRUE(e == "fonterror: couldn't find any fonts" || e.rfind("couldn't find system font '", 0) == 0) << e;
      pdf_font_desc *desc = loadFontNum(c.ctx, d.doc, 5);
      ASSERT_NE(desc, nullptr);
      if (listed) {
        EXPECT_EQ(std::string(desc->font->name), "Garamond");
        EXPECT_EQ(faceFamily(c.ctx, desc->font), "Garamond");
        EXPECT_EQ(c.warned("loading non-embedded font 'Garamond' from '" + folder.file("gara.ttf") + "'"), 1);
      } else {
        EXPECT_EQ(std::string(desc->font->name), k.name);
        EXPECT_EQ(faceFamily(c.ctx, desc->font) == droid.face->family_name, k.fallback) << faceFamily(c.ctx, desc->font);
        EXPECT_NE(faceFamily(c.ctx, desc->font), "Garamond");
        EXPECT_NE(faceFamily(c.ctx, desc->font), "Arial");
      }
      pdf_drop_font(c.ctx, desc);
    }
  }
}

TEST(FontLoaders, NonEmbeddedCjkFontsInDocuments) {
  FtFile droid(kDroid);
  struct Case {
    const char *encoding;
    const char *text;   // U+AC00 in that encoding
    int wmode;
  } cases[] = {
      {"/KSCms-UHC-H", "<B0A1>", 0},
      {"/Identity-H", nullptr, 0},
      {"/Identity-V", nullptr, 1},
  };
  for (bool withList : {false, true}) {
    // Listed: Batang is face 0 of the collection.
    kxt::FontFolder folder;
    if (withList) folder.add("cjk3.TTC");
    for (const Case &k : cases) {
      SCOPED_TRACE(std::string(k.encoding) + (withList ? " (listed)" : ""));
      Ctx c;
      std::string font = std::string("<< /Type /Font /Subtype /Type0 /BaseFont /Batang /Encoding ") + k.encoding +
                         " /DescendantFonts [6 0 R] >>";
      Doc d(c, fontPage(font, k.text ? k.text : "<0001>",
                        {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Batang /CIDSystemInfo << /Registry (Adobe) "
                         "/Ordering (Korea1) /Supplement 1 >> /FontDescriptor 7 0 R >>",
                         "<< /Type /FontDescriptor /FontName /Batang /Flags 4 /FontBBox [0 -200 1000 800] >>"}));
      ASSERT_NE(d.doc, nullptr);
      int ink = renderInk(c.ctx, d.doc);
      EXPECT_GE(ink, 0);
      // The Hangul syllable is drawn with the face's glyph.
      if (k.text) {
        EXPECT_GT(ink, 50);
      }
      for (const std::string &e : c.messages.errors) EXPECT_EQ(e, "fonterror: couldn't find any fonts");
      pdf_font_desc *desc = loadFontNum(c.ctx, d.doc, 5);
      ASSERT_NE(desc, nullptr);
      EXPECT_EQ(std::string(desc->font->name), "Batang");
      EXPECT_EQ(faceFamily(c.ctx, desc->font), withList ? "Batang" : droid.face->family_name);
      EXPECT_EQ(desc->wmode, k.wmode);
      pdf_drop_font(c.ctx, desc);
    }
  }
}

// A listed font file is read once for a document: the fonts of every font dictionary that
// names it share the data (the free-text stamp loads one dictionary per page), the
// document's Korean font resource of the same file shares it too, and a font outlives the
// document that read its file.
TEST(FontLoaders, ListedFileIsReadOncePerDocument) {
  kxt::FontFolder folder({"gara.ttf"});
  const std::string garamond = "<< /Type /Font /Subtype /TrueType /BaseFont /Garamond >>";
  const std::string bytes = fontPage(garamond, "(Hello)", {garamond});
  Ctx c;
  kxt::HeldFont kept(c.ctx);
  fz_buffer *first = nullptr;
  {
    Doc d(c, bytes);
    ASSERT_NE(d.doc, nullptr);
    kxt::HeldFontDesc a(c.ctx, loadFontNum(c.ctx, d.doc, 5));
    kxt::HeldFontDesc b(c.ctx, loadFontNum(c.ctx, d.doc, 6));
    ASSERT_NE(a.get(), nullptr);
    ASSERT_NE(b.get(), nullptr);
    EXPECT_NE(a->font, b->font);
    EXPECT_EQ(std::string(b->font->name), "Garamond");
    ASSERT_NE(a->font->buffer, nullptr);
    EXPECT_EQ(a->font->buffer, b->font->buffer);
    first = a->font->buffer;
    const std::string path = folder.file("gara.ttf");
    kx::korean_font_source source = kx::korean_font_source_for(c.ctx, d.doc, path.c_str());
    EXPECT_EQ(source.font->buffer, first);
    EXPECT_EQ(std::string(source.family), "Garamond");
    kept.reset(fz_keep_font(c.ctx, b->font));
  }
  // The document and its record are gone; the font still draws from its data.
  EXPECT_GT(fz_encode_character(c.ctx, kept, 'H'), 0);
  EXPECT_GT(fz_advance_glyph(c.ctx, kept, fz_encode_character(c.ctx, kept, 'H'), 0), 0.0f);
  // Another document reads the file for itself.
  {
    Doc d(c, bytes);
    kxt::HeldFontDesc a(c.ctx, loadFontNum(c.ctx, d.doc, 5));
    ASSERT_NE(a.get(), nullptr);
    EXPECT_NE(a->font->buffer, kept->buffer);
  }
}

// ---------------------------------------------------------------------------------------
// Source objects.

TEST(FontSource, LoadingThroughAReferenceRecordsItsNumber) {
  Ctx c;
  // Objects 5 and 6 are two fonts; the page uses object 5.
  Doc d(c, fontPage("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", "(A)",
                    {"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}));
  ASSERT_NE(d.doc, nullptr);

  kxt::HeldFontDesc first(c.ctx, loadFontNum(c.ctx, d.doc, 6));
  ASSERT_NE(first.get(), nullptr);
  int num = -1, gen = -1;
  kx::font_source(c.ctx, d.doc, first->font, &num, &gen);
  EXPECT_EQ(num, 6);
  EXPECT_EQ(gen, 0);

  // A generation set by another loader stays when the font is loaded again (a store hit).
  kx::set_font_source(c.ctx, d.doc, first->font, 6, 3);
  kxt::HeldFontDesc again(c.ctx, loadFontNum(c.ctx, d.doc, 6));
  ASSERT_EQ(again.get(), first.get()) << "the second load comes from the engine's store";
  kx::font_source(c.ctx, d.doc, again->font, &num, &gen);
  EXPECT_EQ(num, 6);
  EXPECT_EQ(gen, 3);

  // Setting again replaces the entry; clearing it gives 0, 0.
  kx::set_font_source(c.ctx, d.doc, first->font, 9, 1);
  kx::font_source(c.ctx, d.doc, first->font, &num, &gen);
  EXPECT_EQ(num, 9);
  EXPECT_EQ(gen, 1);
  kx::set_font_source(c.ctx, d.doc, first->font, 0, 0);
  kx::font_source(c.ctx, d.doc, first->font, &num, &gen);
  EXPECT_EQ(num, 0);
  EXPECT_EQ(gen, 0);
  {
    kxt::HeldFontDesc third(c.ctx, loadFontNum(c.ctx, d.doc, 6));
    kx::font_source(c.ctx, d.doc, third->font, &num, &gen);
    EXPECT_EQ(num, 6);
  }
  again.reset();
  first.reset();

  // The other font has its own number.
  kxt::HeldFontDesc other(c.ctx, loadFontNum(c.ctx, d.doc, 5));
  ASSERT_NE(other.get(), nullptr);
  kx::font_source(c.ctx, d.doc, other->font, &num, &gen);
  EXPECT_EQ(num, 5);
  // The source belongs to the document the font was loaded from: another document knows
  // nothing of it.
  {
    Doc second(c, fontPage("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", "(A)"));
    ASSERT_NE(second.doc, nullptr);
    kx::font_source(c.ctx, second.doc, other->font, &num, &gen);
    EXPECT_EQ(num, 0);
  }
  other.reset();

  // A direct dictionary records nothing.
  {
    kxt::HeldObj direct(c.ctx, pdf_new_dict(c.ctx, d.doc, 3));
    pdf_dict_put(c.ctx, direct, PDF_NAME(Type), PDF_NAME(Font));
    pdf_dict_put(c.ctx, direct, PDF_NAME(Subtype), PDF_NAME(Type1));
    pdf_dict_put_name(c.ctx, direct, PDF_NAME(BaseFont), "Times-Bold");
    kxt::HeldFontDesc plain(c.ctx, loadFont(c.ctx, d.doc, direct));
    ASSERT_NE(plain.get(), nullptr);
    kx::font_source(c.ctx, d.doc, plain->font, &num, &gen);
    EXPECT_EQ(num, 0);
    EXPECT_EQ(gen, 0);
  }

  // A font made outside any document has no source; asking about no font is harmless.
  fz_font *loose = kx::find_system_cjk_font(c.ctx, "Batang", FZ_ADOBE_KOREA, 0);
  kx::font_source(c.ctx, d.doc, loose, &num, &gen);
  EXPECT_EQ(num, 0);
  fz_drop_font(c.ctx, loose);
  kx::font_source(c.ctx, d.doc, nullptr, &num, &gen);
  EXPECT_EQ(num, 0);
  EXPECT_EQ(gen, 0);
}

// ---------------------------------------------------------------------------------------
// The Korean CID font writer.

namespace {

std::vector<std::string> keysOf(fz_context *ctx, pdf_obj *dict) {
  std::vector<std::string> keys;
  for (int i = 0, n = pdf_dict_len(ctx, dict); i < n; i++) keys.push_back(pdf_to_name(ctx, pdf_dict_get_key(ctx, dict, i)));
  return keys;
}

std::string stringOf(fz_context *ctx, pdf_obj *obj) {
  return pdf_is_string(ctx, obj) ? std::string(pdf_to_str_buf(ctx, obj), pdf_to_str_len(ctx, obj)) : "(not a string)";
}

// What the writer must write for a font file, read from the file with FreeType.
struct Expected {
  std::string name;
  int dw;
  int widths[96];
  int bbox[4];
  int capHeight;
};

Expected expectedFor(const char *path) {
  FtFile ft(path);
  EXPECT_EQ(ft.err, 0) << path;
  Expected e;
  e.name = ft.familyNoSpaces();
  e.dw = units1000(ft.advance(ft.glyph(0xAC00)), ft.upem());
  for (int c = 32; c < 128; c++) e.widths[c - 32] = units1000(ft.advance(ft.glyph(c)), ft.upem());
  // The font record's box is in ems, single precision.
  e.bbox[0] = em1000((float)ft.face->bbox.xMin / ft.upem());
  e.bbox[1] = em1000((float)ft.face->bbox.yMin / ft.upem());
  e.bbox[2] = em1000((float)ft.face->bbox.xMax / ft.upem());
  e.bbox[3] = em1000((float)ft.face->bbox.yMax / ft.upem());
  e.capHeight = units1000(ft.height(ft.glyph('A')), ft.upem());
  return e;
}

// Checks a Type0 dictionary and the objects it refers to against the expected values.
// Returns the CIDFont's and the FontDescriptor's object numbers.
std::pair<int, int> checkKoreanFont(fz_context *ctx, pdf_document *doc, pdf_obj *type0, const Expected &e) {
  using V = std::vector<std::string>;
  EXPECT_FALSE(pdf_is_indirect(ctx, type0));
  EXPECT_EQ(keysOf(ctx, type0), (V{"Type", "Subtype", "BaseFont", "Encoding", "DescendantFonts"}));
  EXPECT_TRUE(pdf_name_eq(ctx, pdf_dict_get(ctx, type0, PDF_NAME(Type)), PDF_NAME(Font)));
  EXPECT_TRUE(pdf_name_eq(ctx, pdf_dict_get(ctx, type0, PDF_NAME(Subtype)), PDF_NAME(Type0)));
  EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_get(ctx, type0, PDF_NAME(BaseFont))), e.name.c_str());
  EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_get(ctx, type0, PDF_NAME(Encoding))), "KSCms-UHC-H");
  pdf_obj *descendants = pdf_dict_get(ctx, type0, PDF_NAME(DescendantFonts));
  EXPECT_TRUE(pdf_is_array(ctx, descendants));
  EXPECT_EQ(pdf_array_len(ctx, descendants), 1);
  pdf_obj *cidRef = pdf_array_get(ctx, descendants, 0);
  EXPECT_TRUE(pdf_is_indirect(ctx, cidRef));
  EXPECT_EQ(pdf_to_gen(ctx, cidRef), 0);
  const int cidNum = pdf_to_num(ctx, cidRef);
  EXPECT_EQ(kx::pdf_xref_kind(ctx, doc, cidNum), 'a');

  pdf_obj *cid = pdf_resolve_indirect(ctx, cidRef);
  EXPECT_EQ(keysOf(ctx, cid), (V{"Type", "Subtype", "BaseFont", "DW", "CIDSystemInfo", "FontDescriptor", "W"}));
  EXPECT_TRUE(pdf_name_eq(ctx, pdf_dict_get(ctx, cid, PDF_NAME(Type)), PDF_NAME(Font)));
  EXPECT_TRUE(pdf_name_eq(ctx, pdf_dict_get(ctx, cid, PDF_NAME(Subtype)), PDF_NAME(CIDFontType2)));
  EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_get(ctx, cid, PDF_NAME(BaseFont))), e.name.c_str());
  EXPECT_TRUE(pdf_is_int(ctx, pdf_dict_get(ctx, cid, PDF_NAME(DW))));
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_get(ctx, cid, PDF_NAME(DW))), e.dw);
  pdf_obj *info = pdf_dict_get(ctx, cid, PDF_NAME(CIDSystemInfo));
  EXPECT_FALSE(pdf_is_indirect(ctx, info));
  EXPECT_EQ(keysOf(ctx, info), (V{"Registry", "Ordering", "Supplement"}));
  EXPECT_EQ(stringOf(ctx, pdf_dict_get(ctx, info, PDF_NAME(Registry))), "Adobe");
  EXPECT_EQ(stringOf(ctx, pdf_dict_get(ctx, info, PDF_NAME(Ordering))), "Korea1");
  EXPECT_TRUE(pdf_is_int(ctx, pdf_dict_get(ctx, info, PDF_NAME(Supplement))));
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_get(ctx, info, PDF_NAME(Supplement))), 1);

  pdf_obj *w = pdf_dict_get(ctx, cid, PDF_NAME(W));
  EXPECT_FALSE(pdf_is_indirect(ctx, w));
  EXPECT_EQ(pdf_array_len(ctx, w), 2);
  EXPECT_TRUE(pdf_is_int(ctx, pdf_array_get(ctx, w, 0)));
  EXPECT_EQ(pdf_to_int(ctx, pdf_array_get(ctx, w, 0)), 1);
  pdf_obj *run = pdf_array_get(ctx, w, 1);
  EXPECT_EQ(pdf_array_len(ctx, run), 96);
  for (int i = 0; i < 96 && i < pdf_array_len(ctx, run); i++) {
    EXPECT_TRUE(pdf_is_int(ctx, pdf_array_get(ctx, run, i)));
    EXPECT_EQ(pdf_to_int(ctx, pdf_array_get(ctx, run, i)), e.widths[i]) << "code " << i + 32;
  }

  pdf_obj *fdRef = pdf_dict_get(ctx, cid, PDF_NAME(FontDescriptor));
  EXPECT_TRUE(pdf_is_indirect(ctx, fdRef));
  EXPECT_EQ(pdf_to_gen(ctx, fdRef), 0);
  const int fdNum = pdf_to_num(ctx, fdRef);
  EXPECT_NE(fdNum, cidNum);
  EXPECT_EQ(kx::pdf_xref_kind(ctx, doc, fdNum), 'a');
  pdf_obj *fd = pdf_resolve_indirect(ctx, fdRef);
  EXPECT_EQ(keysOf(ctx, fd), (V{"Type", "FontName", "Flags", "FontBBox", "ItalicAngle", "Ascent", "Descent",
                                "CapHeight", "StemV"}));
  EXPECT_TRUE(pdf_name_eq(ctx, pdf_dict_get(ctx, fd, PDF_NAME(Type)), PDF_NAME(FontDescriptor)));
  EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_get(ctx, fd, PDF_NAME(FontName))), e.name.c_str());
  struct IntEntry {
    pdf_obj *key;
    int value;
  } ints[] = {
      {PDF_NAME(Flags), 32},           {PDF_NAME(ItalicAngle), 0},         {PDF_NAME(Ascent), e.bbox[3]},
      {PDF_NAME(Descent), e.bbox[1]},  {PDF_NAME(CapHeight), e.capHeight}, {PDF_NAME(StemV), 80},
  };
  for (const IntEntry &k : ints) {
    pdf_obj *v = pdf_dict_get(ctx, fd, k.key);
    EXPECT_TRUE(pdf_is_int(ctx, v)) << pdf_to_name(ctx, k.key);
    EXPECT_EQ(pdf_to_int(ctx, v), k.value) << pdf_to_name(ctx, k.key);
  }
  pdf_obj *box = pdf_dict_get(ctx, fd, PDF_NAME(FontBBox));
  EXPECT_EQ(pdf_array_len(ctx, box), 4);
  for (int i = 0; i < 4; i++) {
    EXPECT_TRUE(pdf_is_int(ctx, pdf_array_get(ctx, box, i)));
    EXPECT_EQ(pdf_to_int(ctx, pdf_array_get(ctx, box, i)), e.bbox[i]) << "FontBBox " << i;
  }
  return {cidNum, fdNum};
}

struct KoreanDoc {
  Ctx c;
  Doc d{c, kxt::simplePages(1)};
  pdf_obj *write(const char *path) { return kx::write_korean_type0_font(c.ctx, d.doc, path); }
};

}  // namespace

TEST(KoreanFont, WritesType0OverKorea1CidFont) {
  struct Case {
    const char *path;      // given to the writer
    const char *measured;  // the file the values come from
  } cases[] = {
      {nullptr, kDroid},
      {kLiberation, kLiberation},
      {kNanum, kNanum},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.measured);
    KoreanDoc t;
    ASSERT_NE(t.d.doc, nullptr);
    const Expected e = expectedFor(k.measured);
    kxt::HeldObj type0(t.c.ctx, t.write(k.path));
    ASSERT_NE(type0.get(), nullptr);
    checkKoreanFont(t.c.ctx, t.d.doc, type0, e);
    type0.reset();
    EXPECT_TRUE(t.c.messages.warnings.empty()) << t.c.messages.warnings.front();
  }
}

TEST(KoreanFont, BuiltInFallbackValues) {
  // Debian's Droid Sans Fallback: 256 units per em, the Hangul syllable 256 units wide,
  // box 0 -61 257 231, no Latin letters (the letter A and the missing ASCII codes take
  // glyph 0).
  FtFile ft(kDroid);
  ASSERT_EQ(ft.upem(), 256);
  ASSERT_EQ(ft.glyph('A'), 0u);
  KoreanDoc t;
  kxt::HeldObj type0(t.c.ctx, t.write(nullptr));
  ASSERT_NE(type0.get(), nullptr);
  pdf_obj *cid = pdf_array_get(t.c.ctx, pdf_dict_get(t.c.ctx, type0, PDF_NAME(DescendantFonts)), 0);
  pdf_obj *fd = pdf_dict_get(t.c.ctx, cid, PDF_NAME(FontDescriptor));
  EXPECT_STREQ(pdf_to_name(t.c.ctx, pdf_dict_get(t.c.ctx, type0, PDF_NAME(BaseFont))), "DroidSansFallback");
  EXPECT_EQ(pdf_to_int(t.c.ctx, pdf_dict_get(t.c.ctx, cid, PDF_NAME(DW))), 1000);
  pdf_obj *box = pdf_dict_get(t.c.ctx, fd, PDF_NAME(FontBBox));
  const int bbox[4] = {0, -237, 1004, 902};
  for (int i = 0; i < 4; i++) EXPECT_EQ(pdf_to_int(t.c.ctx, pdf_array_get(t.c.ctx, box, i)), bbox[i]);
  EXPECT_EQ(pdf_to_int(t.c.ctx, pdf_dict_get(t.c.ctx, fd, PDF_NAME(Ascent))), 902);
  EXPECT_EQ(pdf_to_int(t.c.ctx, pdf_dict_get(t.c.ctx, fd, PDF_NAME(Descent))), -237);
  EXPECT_EQ(pdf_to_int(t.c.ctx, pdf_dict_get(t.c.ctx, fd, PDF_NAME(CapHeight))), units1000(ft.height(0), 256));
}

TEST(KoreanFont, MetricsAreCutToThousandthsOfAnEm) {
  // Liberation Sans made to say 256 units per em and a box from y -68 to 267: the box is
  // written as -265 and 1043, advances as (units / 256 + 0.0005) x 1000 cut.
  kxt::TempDir dir;
  TtfPatcher p(fileBytes(kLiberation));
  const size_t head = p.table("head");
  p.put16(head + 18, 256);      // unitsPerEm
  p.put16(head + 38, -68);      // yMin
  p.put16(head + 42, 267);      // yMax
  const std::string path = dir.file("em256.ttf");
  kxt::writeFile(path, p.bytes);
  FtFile ft(path);
  ASSERT_EQ(ft.err, 0);
  ASSERT_EQ(ft.upem(), 256);

  KoreanDoc t;
  kxt::HeldObj type0(t.c.ctx, t.write(path.c_str()));
  ASSERT_NE(type0.get(), nullptr);
  const Expected e = expectedFor(path.c_str());
  EXPECT_EQ(e.bbox[1], -265);
  EXPECT_EQ(e.bbox[3], 1043);
  checkKoreanFont(t.c.ctx, t.d.doc, type0, e);
  pdf_obj *cid = pdf_array_get(t.c.ctx, pdf_dict_get(t.c.ctx, type0, PDF_NAME(DescendantFonts)), 0);
  pdf_obj *fd = pdf_dict_get(t.c.ctx, cid, PDF_NAME(FontDescriptor));
  EXPECT_EQ(pdf_to_int(t.c.ctx, pdf_dict_get(t.c.ctx, fd, PDF_NAME(Descent))), -265);
  EXPECT_EQ(pdf_to_int(t.c.ctx, pdf_dict_get(t.c.ctx, fd, PDF_NAME(Ascent))), 1043);
  // The space of Liberation Sans is 569 units: 569 / 256 = 2.22265625 em.
  ASSERT_EQ(ft.advance(ft.glyph(' ')), 569);
  EXPECT_EQ(pdf_to_int(t.c.ctx, pdf_array_get(t.c.ctx, pdf_array_get(t.c.ctx, pdf_dict_get(t.c.ctx, cid, PDF_NAME(W)), 1), 0)),
            2223);
}

TEST(KoreanFont, UnusableFontFilesGiveNoFont) {
  KoreanDoc t;
  kxt::TempDir dir;
  kxt::writeFile(dir.file("text.ttf"), "This is not a font.\n");
  kxt::writeFile(dir.file("cut.ttf"), fileBytes(kLiberation).substr(0, 100));
  const int objects = pdf_xref_len(t.c.ctx, t.d.doc);
  for (const std::string &path : {dir.file("missing.ttf"), dir.file("text.ttf"), dir.file("cut.ttf")}) {
    EXPECT_EQ(t.write(path.c_str()), nullptr) << path;
  }
  // No objects were made: the built-in font did not step in.
  EXPECT_EQ(pdf_xref_len(t.c.ctx, t.d.doc), objects);
}

TEST(KoreanFont, EachCallMakesItsOwnObjects) {
  KoreanDoc t;
  const Expected e = expectedFor(kLiberation);
  kxt::HeldObj a(t.c.ctx, t.write(kLiberation));
  kxt::HeldObj b(t.c.ctx, t.write(kLiberation));
  ASSERT_NE(a.get(), nullptr);
  ASSERT_NE(b.get(), nullptr);
  EXPECT_NE(a.get(), b.get());
  std::pair<int, int> first = checkKoreanFont(t.c.ctx, t.d.doc, a, e);
  std::pair<int, int> second = checkKoreanFont(t.c.ctx, t.d.doc, b, e);
  EXPECT_NE(first.first, second.first);
  EXPECT_NE(first.second, second.second);
  EXPECT_NE(first.first, second.second);
  EXPECT_NE(first.second, second.first);
}

TEST(KoreanFont, LetterAThatCannotBeLoadedGivesCapHeight500) {
  // Liberation Sans whose glyph of A claims 32000 contours: FreeType refuses the outline.
  kxt::TempDir dir;
  TtfPatcher p(fileBytes(kLiberation));
  FtFile intact(kLiberation);
  const unsigned gidA = intact.glyph('A');
  ASSERT_NE(gidA, 0u);
  p.put16(p.glyph(gidA), 32000);
  const std::string path = dir.file("brokenA.ttf");
  kxt::writeFile(path, p.bytes);
  {
    FtFile broken(path);
    ASSERT_EQ(broken.err, 0);
    ASSERT_NE(FT_Load_Glyph(broken.face, gidA, FT_LOAD_NO_SCALE), 0) << "the glyph must be unloadable";
  }

  KoreanDoc t;
  kxt::HeldObj type0(t.c.ctx, t.write(path.c_str()));
  ASSERT_NE(type0.get(), nullptr);
  Expected e = expectedFor(kLiberation);  // everything else as with the intact file
  e.capHeight = 500;
  checkKoreanFont(t.c.ctx, t.d.doc, type0, e);
  ASSERT_EQ(t.c.messages.warnings.size(), 1u);
  EXPECT_EQ(t.c.messages.warnings[0], "freetype load glyph (gid " + std::to_string(gidA) + "): invalid outline");
}

using kxt::FailingAlloc;

TEST(KoreanFont, FailingAllocationsNeverCrash) {
  // Every allocation of a call fails in turn: the call returns null or a dictionary, and
  // whatever it returns is sound. The run ends with the first call that needs no failure.
  FailingAlloc fa;
  fz_alloc_context alloc = {&fa, FailingAlloc::alloc, FailingAlloc::realloc_, FailingAlloc::free_};
  kxt::Engine engine(&alloc);
  fz_context *ctx = engine.ctx;
  ASSERT_NE(ctx, nullptr);
  kxt::HeldDoc doc(ctx, pdf_create_document(ctx));
  int partial = 0, none = 0;
  bool complete = false;
  for (long budget = 0; budget < 20000 && !complete; budget++) {
    fa.failed = false;
    fa.left = budget;
    kxt::HeldObj type0(ctx, kx::write_korean_type0_font(ctx, doc, nullptr));
    fa.left = -1;
    if (!type0) {
      none++;
      ASSERT_TRUE(fa.failed);
      continue;
    }
    EXPECT_TRUE(pdf_is_dict(ctx, type0));
    if (fa.failed)
      partial++;
    else
      complete = true;
  }
  EXPECT_TRUE(complete);
  EXPECT_GT(none, 0);
  EXPECT_GT(partial, 0);
}
