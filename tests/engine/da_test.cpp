// Default appearances: parsing, writing back, the DA font, the text-widget layout, text
// measuring, line counting, size fitting, border style and width, colour arrays.
//
// Expected widths come from FreeType directly (unscaled advances in thousandths of an
// em), never through the code under test: the fixture fonts carry /Widths and /W written
// from those figures, and the sums are formed here from the same figures.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "annot/annot.h"
#include "fonts/fonts.h"
#include "pdf_fixture.h"

namespace {

// FreeType reads this file for the expected advances and metrics. Tests that depend on them assert
// that the face loaded before comparing anything.
const char kLiberationPath[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// The single-precision 0.515 that ASCII advances are scaled by, as a double.
const double kAsciiFactor = 0.51499998569488525390625;

// ---------------------------------------------------------------------------------------
// FreeType figures.

struct FtFace {
  // Both stay null until loaded. face is also set back to null after a failed open, so callers
  // test face alone.
  FT_Library lib = nullptr;
  FT_Face face = nullptr;

  // If the library cannot be initialised, face keeps its null default. If the file cannot be
  // opened, FreeType may have written to face, so it is cleared explicitly.
  explicit FtFace(const char *path) {
    if (FT_Init_FreeType(&lib) == 0 && FT_New_Face(lib, path, 0, &face) != 0) face = nullptr;
  }
  // A null data pointer leaves face null without calling FreeType. FreeType reads a memory face in
  // place, so the buffer must outlive the face. fallback() keeps it in a static for that reason.
  FtFace(const unsigned char *data, size_t size) {
    if (FT_Init_FreeType(&lib) == 0 && data &&
        FT_New_Memory_Face(lib, data, (FT_Long)size, 0, &face) != 0)
      face = nullptr;
  }
  // The face is released before the library that created it. Each is released only if it was set.
  ~FtFace() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
  // A copy would release the same face and library twice.
  FtFace(const FtFace &) = delete;
  FtFace &operator=(const FtFace &) = delete;

  // Converts font units to thousandths of an em, rounded to the nearest. For example, an advance
  // of 1139 in a 2048-unit em gives 1139000 / 2048 = 556.15, so 556. The face must have loaded.
  int units(long v) const { return (int)std::lround(v * 1000.0 / face->units_per_EM); }
  // The advance of the glyph the face's Unicode map gives for cp (the missing glyph when none).
  int advance(unsigned cp) const {
    // FreeType returns glyph 0, the missing glyph, when the Unicode map has no entry for cp.
    FT_UInt gid = FT_Get_Char_Index(face, cp);
    // Starts at 0, so a failed advance query gives a width of 0 rather than garbage.
    FT_Fixed adv = 0;
    // FT_LOAD_NO_SCALE yields the advance in font units, which units() then converts, independent
    // of any pixel size.
    FT_Get_Advance(face, gid, FT_LOAD_NO_SCALE, &adv);
    return units(adv);
  }
  // Taken from the face header. The descender is normally negative, so descent() is too, as the
  // PDF descriptors below expect.
  int ascent() const { return units(face->ascender); }
  int descent() const { return units(face->descender); }
};

// A function-local static, so the font is loaded on first use, shared by every test and released
// at exit.
const FtFace &liberation() {
  static FtFace face(kLiberationPath);
  return face;
}

// The statics initialise in declaration order. size exists before the data call writes it, and the
// face is built only after both are set.
const FtFace &fallback() {
  static size_t size = 0;
  static const unsigned char *data = kx::droid_sans_fallback_data(&size);
  static FtFace face(data, size);
  return face;
}

// The code points that the Korean fixture font's /W lists, with the fallback's advances.
const unsigned kKoreanCodes[] = {0x20, 0x2026, 0x3000, 0x3001, 0x4E00, 0xAC00, 0xAC01, 0xFF01, 0xFF61};
// A code point that /W leaves to /DW 1000.
const unsigned kKoreanUnlisted = 0xB098;

// ---------------------------------------------------------------------------------------
// The fixture file. Objects:
//  1 catalog with /AcroForm 6, 2 page tree, 3 page,
//  4 Liberation Sans, simple TrueType, /Widths 32..126 from FreeType, /MissingWidth 750,
//  5 Type0 Identity-H over the fallback, /W from FreeType, /DW 1000,
//  6 AcroForm: /DA (/Syn 9 Tf 0 g), /Q 1, /DR with the fonts below,
//  7 "Syn": A 1000, B 500, C 250, /MissingWidth 750, ascent 850, descent -250,
//  8 Type0 UniKS-UCS2-H: CID 34 ("A" in that encoding) 700, CID 65 300, /DW 900,
//  9 "Flat": Syn's widths, ascent 0, descent -200,
// 10 "NoDesc": Syn's widths, ascent 800, descent 0 (the engine fills a zero ascent or
//    descent from the loaded font; see zeroedMetric),
// 11 "FB": simple TrueType without /Widths, not embedded: widths come from the fallback,
// 12 a string where a font should be,
// 13 on: the extra objects.
constexpr int kFirstExtra = 13;

// Gives widths only for codes 65 to 67 (A 1000, B 500, C 250), so every other code takes
// /MissingWidth 750. The descriptor text is spliced in so that Syn, Flat, NoDesc and Inline share
// these widths but differ in ascent and descent.
std::string synFont(const std::string &descriptor) {
  return "<< /Type /Font /Subtype /TrueType /BaseFont /Synthetic /FirstChar 65 /LastChar 67 /Widths [1000 500 250]"
         " /Encoding /WinAnsiEncoding /FontDescriptor << /Type /FontDescriptor /FontName /Synthetic /Flags 32 " +
         descriptor + " /MissingWidth 750 >> >>";
}

// Writes /Widths and the descriptor metrics from FreeType's own figures. The widths the engine
// reads therefore equal the sums the tests form from the same FtFace.
std::string liberationFont() {
  const FtFace &ft = liberation();
  std::string widths;
  // 95 entries, one per code from /FirstChar 32 to /LastChar 126, each followed by a space.
  for (unsigned c = 32; c <= 126; c++) widths += std::to_string(ft.advance(c)) + " ";
  return "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /FirstChar 32 /LastChar 126 /Widths [" +
         widths + "] /Encoding /WinAnsiEncoding /FontDescriptor << /Type /FontDescriptor /FontName /LiberationSans"
         " /Flags 32 /Ascent " + std::to_string(ft.ascent()) + " /Descent " + std::to_string(ft.descent()) +
         " /MissingWidth 750 >> >>";
}

// With Identity-H, each two-byte code is its own CID. Each listed CID c gets the fallback's
// advance for code point c in the "c [w]" form of /W. Codes not listed, such as kKoreanUnlisted,
// fall to /DW 1000.
std::string koreanFont() {
  const FtFace &ft = fallback();
  std::string w;
  for (unsigned c : kKoreanCodes) w += std::to_string(c) + " [" + std::to_string(ft.advance(c)) + "] ";
  return "<< /Type /Font /Subtype /Type0 /BaseFont /Batang /Encoding /Identity-H /DescendantFonts [<< /Type /Font"
         " /Subtype /CIDFontType2 /BaseFont /Batang /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity)"
         " /Supplement 0 >> /DW 1000 /W [" + w + "] /FontDescriptor << /Type /FontDescriptor /FontName /Batang"
         " /Flags 4 /Ascent " + std::to_string(ft.ascent()) + " /Descent " + std::to_string(ft.descent()) +
         " >> >>] >>";
}

// Objects are added in the order the listing above numbers them, so extras become 13, 14 and so
// on. acroExtra is spliced into the AcroForm dictionary.
std::string fontFile(const std::vector<std::string> &extras = {}, const std::string &acroExtra = "") {
  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  b.add(liberationFont());
  b.add(koreanFont());
  // Besides references, /DR holds /Num (a number), /Bad (object 12, a string) and /Inline (a
  // direct font dictionary with no object number). Tests use these to name entries that are not
  // fonts or that have no source object.
  b.add("<< /Fields [] /DA (/Syn 9 Tf 0 g) /Q 1 " + acroExtra +
        " /DR << /Font << /Lib 4 0 R /Kor 5 0 R /Syn 7 0 R /KS 8 0 R /Flat 9 0 R /NoDesc 10 0 R /FB 11 0 R"
        " /Bad 12 0 R /Num 42 /Inline " + synFont("/Ascent 850 /Descent -250") + " >> >> >>");
  b.add(synFont("/Ascent 850 /Descent -250"));
  b.add("<< /Type /Font /Subtype /Type0 /BaseFont /Batang /Encoding /UniKS-UCS2-H /DescendantFonts [<< /Type /Font"
        " /Subtype /CIDFontType2 /BaseFont /Batang /CIDSystemInfo << /Registry (Adobe) /Ordering (Korea1)"
        " /Supplement 2 >> /DW 900 /W [34 [700] 65 [300]] /FontDescriptor << /Type /FontDescriptor"
        " /FontName /Batang /Flags 4 /Ascent 880 /Descent -120 >> >>] >>");
  b.add(synFont("/Ascent 0 /Descent -200"));
  b.add(synFont("/Ascent 800 /Descent 0"));
  b.add("<< /Type /Font /Subtype /TrueType /BaseFont /Gulim /Encoding /WinAnsiEncoding /FontDescriptor"
        " << /Type /FontDescriptor /FontName /Gulim /Flags 32 /Ascent 800 /Descent -200 >> >>");
  // Object 12: a string where a font dictionary is expected.
  b.add("(not a font)");
  // Extras are numbered from kFirstExtra on, in the order given.
  for (const std::string &o : extras) b.add(o);
  return b.build();
}

// ---------------------------------------------------------------------------------------
// Engine helpers. Engine errors are caught here and never cross into the test's frames.

pdf_document *openFromMemory(fz_context *ctx, const std::string &bytes) {
  // Both are marked with fz_var because they are assigned inside fz_try and read after a possible
  // longjmp in fz_always and fz_catch.
  pdf_document *doc = nullptr;
  fz_stream *stm = nullptr;
  fz_var(doc);
  fz_var(stm);
  fz_try(ctx) {
    // fz_open_memory reads the bytes in place without copying. The string passed in must therefore
    // live as long as the document, which is why Engine keeps its own copy.
    stm = fz_open_memory(ctx, (const unsigned char *)bytes.data(), bytes.size());
    doc = pdf_open_document_with_stream(ctx, stm);
  }
  // Runs on both paths. After a successful open, the document holds its own reference, so this
  // drop does not end the stream.
  fz_always(ctx) fz_drop_stream(ctx, stm);
  // The engine's message is discarded here. Callers only see a null document and assert on it.
  fz_catch(ctx) doc = nullptr;
  return doc;
}

// Each returns -1 on success, else the caught error code with its message in msg.
int codeAndMessage(const kxt::Caught &c, char *msg, size_t size) {
  // msg is written only when the call threw, so callers initialise it to "" to get an empty text
  // on success.
  if (c.threw()) snprintf(msg, size, "%s", c.message.c_str());
  return c.code;
}

// The same wrapper pattern appears three times. The engine call runs inside kxt::caught, so any
// engine error becomes a code and message instead of unwinding through gtest frames.
int parseCaught(fz_context *ctx, const char *da, size_t len, kx::default_appearance *out, char *msg, size_t size) {
  return codeAndMessage(kxt::caught(ctx, [&] { kx::parse_default_appearance(ctx, da, len, out); }), msg, size);
}

int loadCaught(fz_context *ctx, pdf_document *doc, const char *da, size_t len, pdf_obj *dr, kx::da_font_info *info,
               char *msg, size_t size) {
  return codeAndMessage(kxt::caught(ctx, [&] { kx::load_da_font_info(ctx, doc, da, len, dr, info); }), msg, size);
}

int layoutCaught(fz_context *ctx, pdf_document *doc, pdf_obj *widget, kx::text_field_layout *layout, char *msg,
                 size_t size) {
  return codeAndMessage(kxt::caught(ctx, [&] { kx::load_text_field_layout(ctx, doc, widget, layout); }), msg, size);
}

// The written DA operators of a record.
std::string written(fz_context *ctx, const kx::default_appearance &da, const char *before = "") {
  // before is placed in the buffer first. AppendsAndRoundTrips then checks that write_da_operators
  // adds after existing content rather than replacing it.
  fz_buffer *buf = fz_new_buffer(ctx, 64);
  fz_append_string(ctx, buf, before);
  kx::write_da_operators(ctx, buf, &da);
  return kxt::takeBuffer(ctx, buf);
}

// An engine context (its messages collected, the system's font loaders installed),
// optionally with a document opened from bytes kept alive here.
struct Engine : kxt::Engine {
  // The document reads these bytes in place, so they live in the Engine next to doc.
  std::string bytes;
  // Null when no file was given or the open failed. scratch() then creates a blank document on
  // demand.
  pdf_document *doc = nullptr;
  // Every object parsed or referenced through this Engine, dropped in the destructor before the
  // document goes.
  std::vector<pdf_obj *> kept;

  // The loaders are installed before any document is opened or font loaded. The file constructor
  // delegates here so that the order holds there too.
  Engine() { kx::install_system_font_loaders(ctx); }
  // bytes is assigned before openFromMemory because the memory stream points into this member, not
  // into the argument.
  explicit Engine(const std::string &file) : Engine() {
    bytes = file;
    doc = openFromMemory(ctx, bytes);
  }
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;
  // Objects go before the document they belong to. The base Engine's context is destroyed only
  // after this body runs, so ctx is still valid here.
  ~Engine() {
    for (pdf_obj *o : kept) pdf_drop_obj(ctx, o);
    if (doc) kx::pdf_drop_document(ctx, doc);
  }
  // Created lazily, so tests that only parse objects need no file.
  pdf_document *scratch() {
    if (!doc) doc = pdf_create_document(ctx);
    return doc;
  }
  // Null results are not recorded, so the destructor never drops a null object.
  pdf_obj *keep(pdf_obj *o) {
    if (o) kept.push_back(o);
    return o;
  }
  // Parses into the file's document when one was opened, otherwise into the blank scratch
  // document.
  pdf_obj *object(const char *text) { return keep(kxt::parseObject(ctx, scratch(), text)); }
  // Unlike object(), this uses doc as it is. It needs an opened file, since the number refers to
  // one of its objects.
  pdf_obj *ref(int num) { return keep(pdf_new_indirect(ctx, doc, num, 0)); }
  // Borrowed from the trailer path Root/AcroForm/DR and not kept, so the caller must not drop it.
  pdf_obj *dr() { return pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm/DR"); }
};

// A font info loaded from a DA over the fixture's resources, released by the destructor.
struct FontInfo {
  // A reference, so the Engine must be declared before, and outlive, every FontInfo made from it.
  Engine &e;
  // Value-initialised, so the destructor always frees a defined record, even when loading threw.
  kx::da_font_info info{};
  // -1 when the load succeeded. Otherwise it holds the engine's error code, and msg holds its
  // text.
  int code = -1;
  char msg[256] = "";
  FontInfo(Engine &engine, const std::string &da, pdf_obj *dr) : e(engine) {
    code = loadCaught(e.ctx, e.doc, da.data(), da.size(), dr, &info, msg, sizeof msg);
  }
  // Loads over the form's default resources, the usual case.
  FontInfo(Engine &engine, const std::string &da) : FontInfo(engine, da, engine.dr()) {}
  ~FontInfo() { kx::free_da_font_info(e.ctx, &info); }
  FontInfo(const FontInfo &) = delete;
  FontInfo &operator=(const FontInfo &) = delete;
  pdf_font_desc *font() const { return info.font; }
};

// Text bytes in a heap block of exactly their size, so a read past the end is caught.
struct ExactBytes {
  // No terminating zero is stored. A parser that read on until a zero byte would run off the
  // block, which the sanitizer build reports.
  std::unique_ptr<char[]> data;
  size_t size;
  // An empty string makes a zero-length array, and the copy is skipped.
  explicit ExactBytes(const std::string &s) : data(new char[s.size()]), size(s.size()) {
    if (size) memcpy(data.get(), s.data(), size);
  }
  const unsigned char *bytes() const { return (const unsigned char *)data.get(); }
};

// One UTF-16 code unit per ASCII byte, with no terminating zero. Tests that need one push it
// themselves.
std::vector<uint16_t> units(const char *ascii) {
  std::vector<uint16_t> out;
  for (const char *p = ascii; *p; p++) out.push_back((unsigned char)*p);
  return out;
}

using kxt::expectRect;

// ---------------------------------------------------------------------------------------
// Parsing.

struct ParseCase {
  const char *what;
  std::string da;
  const char *name;     // null: no font name
  int size;
  // The number of colour components the parser recorded: 0 when no colour operator ran.
  int colSize;
  float col[4];
};

// Forty numbers and then rg. The table expects rg to read 9, 10 and 11, the first three of the
// last 32 numbers kept.
std::string fortyNumbersThenRg() {
  std::string s;
  for (int i = 1; i <= 40; i++) s += std::to_string(i) + " ";
  return s + "rg";
}

// The rows show colour operators reading the numbers from the bottom of a stack whose slots keep
// old values after it is emptied. For example, in "0.2 0.4 0.6 rg 0.9 g rg", the 0.9 overwrites
// slot 0, g reads it, and the second rg reads 0.9, 0.4, 0.6 from the slots. The font size is
// truncated toward zero, and Tf consumes the current name.
const ParseCase kParseCases[] = {
    {"font, truncated size, RGB", "/Helv 12.7 Tf 0 0 1 rg", "Helv", 12, 3, {0, 0, 1, 0}},
    {"Tf without a size reads what g left", "0 g /Helv Tf", "Helv", 0, 1, {0, 0, 0, 0}},
    {"k sets CMYK", "/Helv 10 Tf 0.1 0 0 1 k", "Helv", 10, 4, {0.1f, 0, 0, 1}},
    {"k takes what is left on the stack", "0.5 0.6 0.7 rg 0.2 k", nullptr, 0, 4, {0.2f, 0.6f, 0.7f, 0}},
    {"only the last 32 numbers are kept", fortyNumbersThenRg(), nullptr, 0, 3, {9, 10, 11, 0}},
    {"an emptied stack keeps its values", "0.2 0.4 0.6 rg 0.9 g rg", nullptr, 0, 3, {0.9f, 0.4f, 0.6f, 0}},
    {"g keeps the other components", "/Helv 12 Tf 0.1 0.2 0.3 rg 0.7 g", "Helv", 12, 1, {0.7f, 0.2f, 0.3f, 0}},
    {"a second Tf takes the next name", "/F1 9 Tf /F2 Tf", "F2", 9, 0, {0, 0, 0, 0}},
    {"a name is taken by one Tf only", "/F1 9 Tf 10 Tf", nullptr, 10, 0, {0, 0, 0, 0}},
    {"a later name replaces the current one", "/A /B 7 Tf", "B", 7, 0, {0, 0, 0, 0}},
    {"a name after Tf is not taken", "/Helv 8 Tf /Cour", "Helv", 8, 0, {0, 0, 0, 0}},
    {"negative size truncates toward zero", "/Helv -12.7 Tf", "Helv", -12, 0, {0, 0, 0, 0}},
    {"negative integer size", "/Helv -5 Tf", "Helv", -5, 0, {0, 0, 0, 0}},
    {"keywords compare exactly", "/Helv 12 TF 1 G 1 1 1 RG", nullptr, 0, 0, {0, 0, 0, 0}},
    {"lower-case tf is no Tf", "/Helv 12 tf", nullptr, 0, 0, {0, 0, 0, 0}},
    {"empty", "", nullptr, 0, 0, {0, 0, 0, 0}},
    {"white space only", " \r\n\t\f ", nullptr, 0, 0, {0, 0, 0, 0}},
    {"truncated name", "/Hel", nullptr, 0, 0, {0, 0, 0, 0}},
    {"truncated operator", "/Helv 12 T", nullptr, 0, 0, {0, 0, 0, 0}},
    {"Tf without operands", "Tf", nullptr, 0, 0, {0, 0, 0, 0}},
    {"rg without operands", "rg", nullptr, 0, 3, {0, 0, 0, 0}},
    {"strings and brackets are skipped", "(x) /Helv (y) 14 <414243> [ ] Tf", "Helv", 14, 0, {0, 0, 0, 0}},
    {"true, false and null are no keywords", "true /Helv 14 null false Tf", "Helv", 14, 0, {0, 0, 0, 0}},
    {"unknown operators empty the stack", "/Helv 12 Tf 0.5 g 0.25 1e99 g", "Helv", 12, 1, {0.25f, 0, 0, 0}},
    {"unterminated string at the end", "/Helv 12 Tf 0 g (abc", "Helv", 12, 1, {0, 0, 0, 0}},
    {"unterminated hex string", "/Helv 12 Tf <41", "Helv", 12, 0, {0, 0, 0, 0}},
    {"a zero byte is white space", std::string("/Helv 12 Tf\0/Cour 9 Tf", 22), "Cour", 9, 0, {0, 0, 0, 0}},
    {"escaped name", "/Helv#20Bold 8 Tf", "Helv Bold", 8, 0, {0, 0, 0, 0}},
    {"lone slash", "/ 5 Tf", "", 5, 0, {0, 0, 0, 0}},
    {"comment", "/Helv 12 Tf % 1 g", "Helv", 12, 0, {0, 0, 0, 0}},
};

// Each DA is parsed from an exact-size block, so a read past its end is caught. Every record is
// freed afterwards, and the name pointer must then be null.
TEST(DaParse, Cases) {
  Engine e;
  for (const ParseCase &c : kParseCases) {
    ExactBytes in(c.da);
    kx::default_appearance da{};
    char msg[256] = "";
    ASSERT_EQ(parseCaught(e.ctx, in.data.get(), in.size, &da, msg, sizeof msg), -1) << c.what << ": " << msg;
    if (c.name) {
      ASSERT_NE(da.font_name, nullptr) << c.what;
      EXPECT_STREQ(da.font_name, c.name) << c.what;
    } else {
      EXPECT_EQ(da.font_name, nullptr) << c.what;
    }
    EXPECT_EQ(da.font_size, c.size) << c.what;
    EXPECT_EQ(da.col_size, c.colSize) << c.what;
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(da.col[i], c.col[i]) << c.what << " component " << i;
    kx::free_default_appearance(e.ctx, &da);
    EXPECT_EQ(da.font_name, nullptr) << c.what;
  }
}

TEST(DaParse, HugeSizes) {
  // The size is the number the text spells truncated toward zero; a number beyond the
  // range of int (which the engine's lexer would wrap, to a negative size for some) is an
  // automatic size, 0.
  Engine e;
  struct {
    const char *text;
    int expected;
  } numbers[] = {{"99999999999", 0},  {"-99999999999", 0}, {"99999999999.0", 0}, {"2147483648", 0},
                 {"-2147483649", 0},  {"4294967296.5", 0}, {"123456789012345678901234567890", 0},
                 {"99999999999999999999999", 0}, {"3000000000.0", 0}, {"-5", -5}, {"1000000", 1000000},
                 {"12.7", 12}};
  for (const auto &number : numbers) {
    const char *n = number.text;
    int expected = number.expected;
    // Each number becomes the size operand of a Tf after the name Helv, so only the size handling
    // varies between rows.
    std::string da = std::string("/Helv ") + n + " Tf";
    kx::default_appearance out{};
    char msg[256] = "";
    ASSERT_EQ(parseCaught(e.ctx, da.data(), da.size(), &out, msg, sizeof msg), -1) << n << ": " << msg;
    EXPECT_STREQ(out.font_name, "Helv") << n;
    EXPECT_EQ(out.font_size, expected) << n;
    kx::free_default_appearance(e.ctx, &out);
  }
}

// Length 11 cuts the text before " 1 g", so no colour is read. Length 10 ends at "T", so no Tf
// runs and neither name nor size is recorded.
TEST(DaParse, ReadsExactlyTheGivenLength) {
  Engine e;
  const std::string text = "/Helv 12 Tf 1 g";
  struct {
    size_t len;
    const char *name;
    int size;
    int colSize;
  } cases[] = {{text.size(), "Helv", 12, 1}, {11, "Helv", 12, 0}, {10, nullptr, 0, 0}, {0, nullptr, 0, 0}};
  for (auto &c : cases) {
    ExactBytes in(text.substr(0, c.len));
    kx::default_appearance da{};
    char msg[256] = "";
    ASSERT_EQ(parseCaught(e.ctx, in.data.get(), in.size, &da, msg, sizeof msg), -1) << c.len;
    EXPECT_STREQ(da.font_name ? da.font_name : "(none)", c.name ? c.name : "(none)") << c.len;
    EXPECT_EQ(da.font_size, c.size) << c.len;
    EXPECT_EQ(da.col_size, c.colSize) << c.len;
    kx::free_default_appearance(e.ctx, &da);
  }
  kx::default_appearance da{};
  char msg[256] = "";
  // A null pointer with length 0 must parse as an empty DA, not dereference anything.
  EXPECT_EQ(parseCaught(e.ctx, nullptr, 0, &da, msg, sizeof msg), -1) << "no bytes at all";
  EXPECT_EQ(da.font_name, nullptr);
}

TEST(DaParse, ParsingAgainReplacesTheName) {
  // The record's earlier name is released (the leak checker of the sanitizer build sees it).
  Engine e;
  kx::default_appearance da{};
  char msg[256] = "";
  // Parsed into the same record without freeing in between. The second parse must release "A", and
  // its trailing names after Tf are not taken.
  ASSERT_EQ(parseCaught(e.ctx, "/A 1 Tf", 7, &da, msg, sizeof msg), -1);
  ASSERT_EQ(parseCaught(e.ctx, "/B 2 Tf /C /D", 13, &da, msg, sizeof msg), -1);
  EXPECT_STREQ(da.font_name, "B");
  EXPECT_EQ(da.font_size, 2);
  kx::free_default_appearance(e.ctx, &da);
  kx::free_default_appearance(e.ctx, &da);   // twice is harmless
  EXPECT_EQ(da.font_name, nullptr);
}

TEST(DaParse, ArbitraryInputNeverReadsPastTheEnd) {
  // Token soup and stray bytes, each parsed from a block of exactly its size; whatever the
  // parser makes of them must be a record that writes back sanely.
  Engine e;
  const char *pieces[] = {"/Helv", "/", "12", "-3.5", ".", "-", "Tf", "rg", "g", "k", "(", ")", "\\", "<", ">",
                          "<<", ">>", "[", "]", "{", "}", "%", "#", "1e99", "99999999999", "\xB0", "\x80",
                          "\xff", "", " ", "\n", "/#4", "/Helv#"};
  const size_t count = sizeof pieces / sizeof pieces[0];
  // A fixed seed, so the 3000 rounds are the same on every run and a failing string, printed with
  // the expectation, can be parsed again.
  unsigned seed = 12345;
  // A linear congruential step. Bits 16 to 30 of the state serve as the random value.
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int round = 0; round < 3000; round++) {
    std::string s;
    // Zero to eleven pieces per round, so the empty input also occurs.
    int n = next() % 12;
    for (int i = 0; i < n; i++) {
      const char *p = pieces[next() % count];
      s += *p ? std::string(p) : std::string(1, '\0');   // "" stands for a zero byte
      if (next() % 2) s += ' ';
    }
    ExactBytes in(s);
    kx::default_appearance da{};
    char msg[256] = "";
    if (parseCaught(e.ctx, in.data.get(), in.size, &da, msg, sizeof msg) == -1) {
      // Only these component counts appear in a parsed record, whatever the input.
      EXPECT_TRUE(da.col_size == 0 || da.col_size == 1 || da.col_size == 3 || da.col_size == 4) << s;
      std::string out = written(e.ctx, da);
      // A written DA starts with the name's slash when Tf is written. Otherwise it starts with the
      // space before the colour operator, as " 0 g" in the write table shows.
      EXPECT_TRUE(!out.empty() && (out[0] == '/' || out[0] == ' ')) << s;
      // Whatever bytes the name holds, the written DA reads back with the same name.
      if (da.font_name && da.font_size != 0) {
        kx::default_appearance back{};
        ASSERT_EQ(parseCaught(e.ctx, out.data(), out.size(), &back, msg, sizeof msg), -1) << out;
        EXPECT_STREQ(back.font_name ? back.font_name : "<none>", da.font_name) << s << " -> " << out;
        kx::free_default_appearance(e.ctx, &back);
      }
    }
    kx::free_default_appearance(e.ctx, &da);
  }
}

// ---------------------------------------------------------------------------------------
// Writing.

struct WriteCase {
  const char *what;
  const char *name;
  int size;
  float col[4];
  int colSize;
  const char *expected;
};

// The rows fix the writer's rules. A Tf appears only with a name and a non-zero size. Numbers take
// their shortest form, without a leading zero or exponent. A count other than 1, 3 or 4 (2 and -1
// here) writes black grey. Name bytes outside plain characters become #xx escapes.
const WriteCase kWriteCases[] = {
    {"font and RGB", "Helv", 12, {0, 0, 1, 0}, 3, "/Helv 12 Tf 0 0 1 rg"},
    {"size 0 writes no Tf", "Helv", 0, {0, 0, 0, 0}, 1, " 0 g"},
    {"no colour writes black grey", "Helv", 10, {0, 0, 0, 0}, 0, "/Helv 10 Tf 0 g"},
    {"no font name writes no Tf", nullptr, 12, {0.5f, 0, 0, 0}, 1, " .5 g"},
    {"CMYK", "F1", 9, {0.1f, 0.2f, 0.3f, 0.4f}, 4, "/F1 9 Tf .1 .2 .3 .4 k"},
    {"negative values", "F1", -3, {-0.25f, 0, 0, 0}, 1, "/F1 -3 Tf -.25 g"},
    {"shortest form of a third", "F", 7, {1.0f / 3, 2.0f / 3, 1, 0}, 3, "/F 7 Tf .33333335 .6666667 1 rg"},
    {"large value without exponent", "F", 7, {100000, 0, 0, 0}, 1, "/F 7 Tf 100000 g"},
    {"two components count as none", "F", 7, {1, 1, 0, 0}, 2, "/F 7 Tf 0 g"},
    // Names are written in PDF name syntax: bytes a name cannot hold as they are become #xx.
    {"space in a name", "Helv Bold", 12, {0, 0, 0, 0}, 1, "/Helv#20Bold 12 Tf 0 g"},
    {"delimiters in a name", "F(a)<b>[c]{d}/e%f#g", 9, {0, 0, 0, 0}, 1,
     "/F#28a#29#3Cb#3E#5Bc#5D#7Bd#7D#2Fe#25f#23g 9 Tf 0 g"},
    {"controls and high bytes", "A\t\x7f\x80\xff", 9, {0, 0, 0, 0}, 1, "/A#09#7F#80#FF 9 Tf 0 g"},
    {"empty name", "", 9, {0, 0, 0, 0}, 1, "/ 9 Tf 0 g"},
    {"negative count", "F", 7, {1, 1, 0, 0}, -1, "/F 7 Tf 0 g"},
};

TEST(DaWrite, Cases) {
  Engine e;
  for (const WriteCase &c : kWriteCases) {
    kx::default_appearance da{};
    // The name is borrowed from the table and the record is never freed, so the literal is never
    // released.
    da.font_name = const_cast<char *>(c.name);
    da.font_size = c.size;
    memcpy(da.col, c.col, sizeof da.col);
    da.col_size = c.colSize;
    EXPECT_EQ(written(e.ctx, da), c.expected) << c.what;
  }
}

TEST(DaWrite, AppendsAndRoundTrips) {
  Engine e;
  // Each pair is a DA and what writing its parsed record gives back. For example, 12.7 truncates
  // to 12, a Tf without a size writes no Tf, and a DA without colour gains " 0 g".
  const char *pairs[][2] = {
      {"/Helv 12.7 Tf 0 0 1 rg", "/Helv 12 Tf 0 0 1 rg"},
      {"0 g /Helv Tf", " 0 g"},
      {"/Helv 10 Tf 0 0 0 1 k", "/Helv 10 Tf 0 0 0 1 k"},
      {"/Helv#20Bold 12 Tf 0 g", "/Helv#20Bold 12 Tf 0 g"},
      {"/F#28a#29 9 Tf", "/F#28a#29 9 Tf 0 g"},
      {"/Cour 9 Tf .5 g", "/Cour 9 Tf .5 g"},
      {"", " 0 g"},
  };
  for (auto &p : pairs) {
    kx::default_appearance da{};
    char msg[256] = "";
    ASSERT_EQ(parseCaught(e.ctx, p[0], strlen(p[0]), &da, msg, sizeof msg), -1) << p[0];
    EXPECT_EQ(written(e.ctx, da), p[1]) << p[0];
    // The same record written after "q " must come out appended, with the existing bytes left in
    // place.
    EXPECT_EQ(written(e.ctx, da, "q "), std::string("q ") + p[1]) << p[0];
    kx::free_default_appearance(e.ctx, &da);
  }
}

// ---------------------------------------------------------------------------------------
// Border style and width, colour arrays.

TEST(DaBorder, StyleAndWidth) {
  Engine e;
  struct {
    const char *annot;
    int style;
    float width;
  } cases[] = {
      {"<< >>", kx::BORDER_SOLID, 1.0f},
      {"<< /BS << >> >>", kx::BORDER_SOLID, 1.0f},
      {"<< /BS << /S /S /W 3 >> >>", kx::BORDER_SOLID, 3.0f},
      {"<< /BS << /S /D /W 2.5 >> >>", kx::BORDER_DASHED, 2.5f},
      {"<< /BS << /S /B /W 0 >> >>", kx::BORDER_BEVELED, 1.0f},
      {"<< /BS << /S /I /W 0.0 >> >>", kx::BORDER_INSET, 1.0f},
      {"<< /BS << /S /U /W -2 >> >>", kx::BORDER_UNDERLINE, 1.0f},   // below 0: as missing
      {"<< /BS << /S /d /W (3) >> >>", kx::BORDER_SOLID, 1.0f},
      {"<< /BS << /S /Dashed /W /Three >> >>", kx::BORDER_SOLID, 1.0f},
      {"<< /BS << /S (D) /W [2] >> >>", kx::BORDER_SOLID, 1.0f},
      {"<< /BS 5 >>", kx::BORDER_SOLID, 1.0f},
      {"<< /Border [0 0 4] >>", kx::BORDER_SOLID, 1.0f},
  };
  for (auto &c : cases) {
    pdf_obj *annot = e.object(c.annot);
    ASSERT_NE(annot, nullptr) << c.annot;
    EXPECT_EQ(kx::annot_border_style(e.ctx, annot), c.style) << c.annot;
    EXPECT_FLOAT_EQ(kx::annot_border_width(e.ctx, annot), c.width) << c.annot;
  }
  // A null annotation gives the same defaults as an empty dictionary.
  EXPECT_EQ(kx::annot_border_style(e.ctx, nullptr), kx::BORDER_SOLID);
  EXPECT_FLOAT_EQ(kx::annot_border_width(e.ctx, nullptr), 1.0f);
}

TEST(DaColor, FromArray) {
  Engine e;
  fz_colorspace *gray = fz_device_gray(e.ctx), *rgb = fz_device_rgb(e.ctx), *cmyk = fz_device_cmyk(e.ctx);
  // From the rows: the array length chooses the colour space (1 grey, 3 RGB, 4 CMYK). Entries that
  // are not numbers read as 0, and values are not clamped. Any other length, or an object that is
  // not an array, returns null and leaves out untouched.
  struct {
    const char *array;
    fz_colorspace *cs;
    float values[4];   // -7 where nothing may be written
  } cases[] = {
      {"[0.5]", gray, {0.5f, -7, -7, -7}},
      {"[1 0 0]", rgb, {1, 0, 0, -7}},
      {"[0 0.25 0.5 1]", cmyk, {0, 0.25f, 0.5f, 1}},
      {"[1 (x) /N]", rgb, {1, 0, 0, -7}},
      {"[true]", gray, {0, -7, -7, -7}},
      {"[3 -2 1.5]", rgb, {3, -2, 1.5f, -7}},
      {"[1 0]", nullptr, {-7, -7, -7, -7}},
      {"[]", nullptr, {-7, -7, -7, -7}},
      {"[1 2 3 4 5]", nullptr, {-7, -7, -7, -7}},
      {"5", nullptr, {-7, -7, -7, -7}},
      {"<< /C [1 0 0] >>", nullptr, {-7, -7, -7, -7}},
  };
  for (auto &c : cases) {
    pdf_obj *arr = e.object(c.array);
    ASSERT_NE(arr, nullptr) << c.array;
    float out[4] = {-7, -7, -7, -7};
    EXPECT_EQ(kx::color_from_array(e.ctx, e.doc, arr, out), c.cs) << c.array;
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(out[i], c.values[i]) << c.array << " value " << i;
  }
  float out[4] = {-7, -7, -7, -7};
  // A null object with the scratch document must return null without writing a value.
  EXPECT_EQ(kx::color_from_array(e.ctx, e.scratch(), nullptr, out), nullptr);
  EXPECT_FLOAT_EQ(out[0], -7);
}

// ---------------------------------------------------------------------------------------
// The DA font.

TEST(DaFontInfo, LoadsTheNamedFontAndRecordsItsSource) {
  // The expected metrics are FreeType's figures, the same ones fontFile wrote into the descriptor
  // of object 4. Without the face there is nothing to compare against.
  ASSERT_NE(liberation().face, nullptr);
  Engine e(fontFile());
  ASSERT_NE(e.doc, nullptr);
  FontInfo fi(e, "/Lib 12 Tf 0 0 1 rg");
  ASSERT_EQ(fi.code, -1) << fi.msg;
  ASSERT_NE(fi.font(), nullptr);
  EXPECT_STREQ(fi.info.da.font_name, "Lib");
  EXPECT_EQ(fi.info.da.font_size, 12);
  EXPECT_EQ(fi.info.da.col_size, 3);
  EXPECT_FLOAT_EQ(fi.font()->ascent, (float)liberation().ascent());
  EXPECT_FLOAT_EQ(fi.font()->descent, (float)liberation().descent());
  // The line height is (ascent - descent) / 1000. For Syn's 850 and -250, that gives 1.1.
  EXPECT_FLOAT_EQ(fi.info.lineheight, (liberation().ascent() - liberation().descent()) / 1000.0f);
  int num = -1, gen = -1;
  // Reports the object number and generation of the font dictionary the loaded font came from:
  // object 4, the /Lib entry.
  kx::font_source(e.ctx, e.doc, fi.font()->font, &num, &gen);
  EXPECT_EQ(num, 4);
  EXPECT_EQ(gen, 0);

  // A second load of the same entry finds the same source.
  FontInfo again(e, "/Lib 9 Tf");
  ASSERT_EQ(again.code, -1) << again.msg;
  kx::font_source(e.ctx, e.doc, again.font()->font, &num, &gen);
  EXPECT_EQ(num, 4);
}

// /Inline is a dictionary stored directly in /DR, so there is no object to report and both numbers
// come back 0. Its Syn metrics 850 and -250 give the 1.1 line height.
TEST(DaFontInfo, DirectFontDictionaryHasNoSource) {
  Engine e(fontFile());
  ASSERT_NE(e.doc, nullptr);
  FontInfo fi(e, "/Inline 10 Tf");
  ASSERT_EQ(fi.code, -1) << fi.msg;
  ASSERT_NE(fi.font(), nullptr);
  int num = -1, gen = -1;
  kx::font_source(e.ctx, e.doc, fi.font()->font, &num, &gen);
  EXPECT_EQ(num, 0);
  EXPECT_EQ(gen, 0);
  EXPECT_FLOAT_EQ(fi.info.lineheight, 1.1f);
}

// The engine fills a zero /Ascent or /Descent from the loaded font, so a descriptor with
// a zero ascent or descent is made by zeroing it in the engine's cached descriptor of the
// entry, which the next load of that entry returns. The caller releases *first.
pdf_font_desc *zeroedMetric(Engine &e, const char *da, bool ascent, kx::da_font_info *first) {
  // Only the first load of the entry is made here. The caller keeps it alive, so the cached
  // descriptor it points at survives for the later loads that must return it.
  char msg[256] = "";
  // A failed load, or one without a font, gives null so the caller's assertion stops the test.
  if (loadCaught(e.ctx, e.doc, da, strlen(da), e.dr(), first, msg, sizeof msg) != -1 || !first->font) return nullptr;
  if (ascent)
    first->font->ascent = 0;
  else
    first->font->descent = 0;
  // The same pointer the engine will hand back for the next load of this entry. The tests assert
  // that identity before relying on the zeroed metric.
  return first->font;
}

TEST(DaFontInfo, LineHeight) {
  Engine e(fontFile());
  ASSERT_NE(e.doc, nullptr);
  // Both records are freed only at the end, after every later load in the loop has used the
  // modified descriptors.
  kx::da_font_info flat{}, noDesc{};
  pdf_font_desc *flatDesc = zeroedMetric(e, "/Flat 10 Tf", true, &flat);
  pdf_font_desc *noDescDesc = zeroedMetric(e, "/NoDesc 10 Tf", false, &noDesc);
  ASSERT_NE(flatDesc, nullptr);
  ASSERT_NE(noDescDesc, nullptr);
  // A zero ascent or descent makes the line height fall back to 1.0, whatever the other metric is.
  struct {
    const char *da;
    float lineheight;
    pdf_font_desc *desc;   // the descriptor the load must give, when known
  } cases[] = {
      {"/Syn 10 Tf", 1.1f, nullptr},           // 850 - -250
      {"/KS 10 Tf", 1.0f, nullptr},            // 880 - -120
      {"/Flat 10 Tf", 1.0f, flatDesc},         // ascent 0: the fallback
      {"/NoDesc 10 Tf", 1.0f, noDescDesc},     // descent 0: the fallback
  };
  for (auto &c : cases) {
    FontInfo fi(e, c.da);
    ASSERT_EQ(fi.code, -1) << c.da << ": " << fi.msg;
    if (c.desc) {
      ASSERT_EQ(fi.font(), c.desc) << c.da;
    }
    EXPECT_FLOAT_EQ(fi.info.lineheight, c.lineheight) << c.da;
  }
  kx::free_da_font_info(e.ctx, &flat);
  kx::free_da_font_info(e.ctx, &noDesc);
}

TEST(DaFontInfo, AFontFoundNowhereIsTheBase14FontItNamesElseHelvetica) {
  // Whatever the DA names, a font comes back: the base-14 font a name or its usual
  // abbreviation gives, made once per document as a simple font object, else Helvetica,
  // with one warning when a named font was not found. /DR is left as it was.
  const std::string none = "no font in the default appearance: drawn in Helvetica";
  struct {
    const char *da;
    const char *name;       // the name the content is written with
    const char *baseFont;   // of the font object drawn with
    std::string warning;    // "" for none
  } cases[] = {
      {"", "Helv", "Helvetica", none},
      {"0 g", "Helv", "Helvetica", none},
      {"12 Tf", "Helv", "Helvetica", none},
      {"/Helv 12 tf", "Helv", "Helvetica", none},
      {"/Helv", "Helv", "Helvetica", none},
      {"/Helv 12 Tf", "Helv", "Helvetica", ""},
      {"/HeBo 9 Tf", "HeBo", "Helvetica-Bold", ""},
      {"/Times-Roman 9 Tf", "Times-Roman", "Times-Roman", ""},
      {"/Cour 9 Tf", "Cour", "Courier", ""},
      {"/Nope 12 Tf", "Nope", "Helvetica", "font (Nope) not found: drawn in Helvetica"},
      {"/Num 12 Tf", "Num", "Helvetica", "font (Num) not found: drawn in Helvetica"},
      {"/ 12 Tf", "Helv", "Helvetica", "font () not found: drawn in Helvetica"},
  };
  // Each case opens a fresh document, so warnings and fonts made for one DA cannot carry over to
  // the next.
  for (auto &c : cases) {
    Engine e(fontFile());
    ASSERT_NE(e.doc, nullptr);
    // The number of /DR font entries before loading. It is compared after the second load to show
    // that made fonts are not added to /DR.
    const int drFonts = pdf_dict_len(e.ctx, pdf_dict_get(e.ctx, e.dr(), PDF_NAME(Font)));
    FontInfo fi(e, c.da);
    ASSERT_EQ(fi.code, -1) << c.da << ": " << fi.msg;
    ASSERT_NE(fi.font(), nullptr) << c.da;
    EXPECT_STREQ(fi.info.da.font_name, c.name) << c.da;
    // Even a font made for a missing name comes back as an indirect object, so its number can be
    // compared between loads below.
    ASSERT_TRUE(pdf_is_indirect(e.ctx, fi.info.font_obj)) << c.da;
    EXPECT_STREQ(pdf_to_name(e.ctx, pdf_dict_get(e.ctx, fi.info.font_obj, PDF_NAME(BaseFont))), c.baseFont) << c.da;
    // The exact list of warnings, so a second warning for the same load, or one for a DA that
    // named a found font, fails.
    EXPECT_EQ(e.messages.warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
        << c.da;
    // The same font serves the next DA that needs it.
    FontInfo again(e, c.da);
    // Equal object numbers show the base-14 font was made once for the document and reused.
    EXPECT_EQ(pdf_to_num(e.ctx, again.info.font_obj), pdf_to_num(e.ctx, fi.info.font_obj)) << c.da;
    EXPECT_EQ(pdf_dict_len(e.ctx, pdf_dict_get(e.ctx, e.dr(), PDF_NAME(Font))), drFonts) << c.da;
  }
  // The record keeps what the parser filled.
  Engine e(fontFile());
  // With no Tf the font falls back to Helvetica, but the colour the parser read must still be in
  // the record.
  FontInfo fi(e, "0.5 g");
  EXPECT_EQ(fi.info.da.col_size, 1);
  EXPECT_FLOAT_EQ(fi.info.da.col[0], 0.5f);
}

TEST(DaFontInfo, MissingOrBrokenResourcesStaySane) {
  // The loader is called without a font dictionary (or with a broken one); whatever it
  // does then is the loader's, but nothing may crash and a loaded font must be usable.
  Engine e(fontFile());
  ASSERT_NE(e.doc, nullptr);
  // Resources with no /Font entry at all.
  pdf_obj *noFonts = e.object("<< /ExtGState << >> >>");
  // /Font present but a number, not a dictionary.
  pdf_obj *fontsNotDict = e.object("<< /Font 7 >>");
  struct {
    const char *what;
    const char *da;
    pdf_obj *dr;
    const char *name;
  } cases[] = {
      {"name not in /Font", "/Nope 12 Tf", e.dr(), "Nope"},
      {"no resource dictionary", "/Lib 12 Tf", nullptr, "Lib"},
      {"resources without /Font", "/Lib 12 Tf", noFonts, "Lib"},
      {"/Font not a dictionary", "/Lib 12 Tf", fontsNotDict, "Lib"},
      {"entry is a number", "/Num 12 Tf", e.dr(), "Num"},
      {"entry is a string object", "/Bad 12 Tf", e.dr(), "Bad"},
  };
  for (auto &c : cases) {
    FontInfo fi(e, c.da, c.dr);
    // Either outcome is accepted. On success, the loaded font must give a positive finite line
    // height and a finite measured width.
    if (fi.code == -1) {
      ASSERT_NE(fi.font(), nullptr) << c.what;
      EXPECT_TRUE(std::isfinite(fi.info.lineheight) && fi.info.lineheight > 0) << c.what;
      fz_rect box = kx::measure_da_text(e.ctx, &fi.info, fz_identity, "AB1");
      EXPECT_TRUE(std::isfinite(box.x1)) << c.what;
    } else {
      EXPECT_EQ(fi.font(), nullptr) << c.what;
      EXPECT_NE(fi.msg[0], '\0') << c.what;
    }
    // The parsed name is kept whether or not the font was found or the load threw.
    EXPECT_STREQ(fi.info.da.font_name, c.name) << c.what;
  }
}

// ---------------------------------------------------------------------------------------
// The text-widget layout.

struct LayoutCase {
  const char *what;
  // Written into the dictionary of object 13, which is the widget's parent and lists it as its
  // only kid.
  const char *parent;   // entries of the parent field (object 13)
  const char *widget;   // entries of the widget (object 14)
  const char *font;     // expected DA font name
  int size;
  float ascent;         // of the loaded font
  int q;
  // Non-zero when the multiline flag, 4096, reaches the layout.
  int multiline;
  int comb;
  // Preset to 77 before loading, so a row expecting 77 shows that the loader left the field
  // untouched.
  int maxLen;           // 77: untouched
  float border;
  bool bg, bc;          // /MK/BG, /MK/BC found
};

// Field flags: 4096 is multiline and 16777216 is comb. The comb rows add 4096, 8192 or 1048576 for
// multiline, password or file select, and comb is kept only when none of these is set and /MaxLen
// exists. /MaxLen is read and rounded even without comb, and /MK of the parent is not used. In
// "parent DR wins", ascent 850 shows that /Lib resolved to object 7 through the parent's
// resources.
const LayoutCase kLayoutCases[] = {
    {"inherits DA, Q and flags from the parent", "/DA (/Lib 11 Tf 0 0 1 rg) /Q 2 /Ff 4096", "", "Lib", 11, 905, 2,
     1, 0, 77, 1, false, false},
    {"no DA anywhere but the form's", "", "", "Syn", 9, 850, 1, 0, 0, 77, 1, false, false},
    {"widget DA wins", "/DA (/Lib 11 Tf)", "/DA (/KS 7 Tf)", "KS", 7, 880, 1, 0, 0, 77, 1, false, false},
    {"Q 1.5 rounds to 2", "/Q 1.5", "", "Syn", 9, 850, 2, 0, 0, 77, 1, false, false},
    {"Q -0.7 gives 0", "/Q -0.7", "", "Syn", 9, 850, 0, 0, 0, 77, 1, false, false},
    {"Q not a number gives 0", "/Q /Right", "", "Syn", 9, 850, 0, 0, 0, 77, 1, false, false},
    {"widget Q wins", "/Q 0", "/Q 2", "Syn", 9, 850, 2, 0, 0, 77, 1, false, false},
    {"comb with MaxLen", "/Ff 16777216 /MaxLen 8", "", "Syn", 9, 850, 1, 0, 1, 8, 1, false, false},
    {"comb flag without MaxLen", "/Ff 16777216", "", "Syn", 9, 850, 1, 0, 0, 77, 1, false, false},
    {"comb and multiline", "/Ff 16781312 /MaxLen 8", "", "Syn", 9, 850, 1, 1, 0, 8, 1, false, false},
    {"comb and password", "/Ff 16785408 /MaxLen 8", "", "Syn", 9, 850, 1, 0, 0, 8, 1, false, false},
    {"comb and file select", "/Ff 17825792 /MaxLen 8", "", "Syn", 9, 850, 1, 0, 0, 8, 1, false, false},
    {"comb and an unrelated flag", "/Ff 25165824 /MaxLen 8", "", "Syn", 9, 850, 1, 0, 1, 8, 1, false, false},
    {"MaxLen real rounds", "/MaxLen 7.6", "", "Syn", 9, 850, 1, 0, 0, 8, 1, false, false},
    {"MaxLen not a number is 0", "/Ff 16777216 /MaxLen (5)", "", "Syn", 9, 850, 1, 0, 1, 0, 1, false, false},
    {"MK of the widget only", "/MK << /BG [1] /BC [0] >>", "", "Syn", 9, 850, 1, 0, 0, 77, 1, false, false},
    {"MK of the widget", "", "/MK << /BG [0.5] /BC [1 0 0] >>", "Syn", 9, 850, 1, 0, 0, 77, 1, true, true},
    {"border width", "", "/BS << /W 2 >>", "Syn", 9, 850, 1, 0, 0, 77, 2, false, false},
    {"parent DR wins over the form's", "/DR << /Font << /Lib 7 0 R >> >> /DA (/Lib 5 Tf)", "", "Lib", 5, 850, 1, 0,
     0, 77, 1, false, false},
    // Helvetica, as the engine has it.
    {"DA not a string", "", "/DA /Lib", "Helv", 0, 1075, 1, 0, 0, 77, 1, false, false},
    {"DA without a font", "/DA (0 g)", "/Q 2 /Ff 4096 /BS << /W 3 >>", "Helv", 0, 1075, 2, 1, 0, 77, 3, false, false},
};

TEST(DaLayout, Cases) {
  for (const LayoutCase &c : kLayoutCases) {
    // The parent becomes object 13 and the widget object 14, as the numbers in /Kids and /Parent
    // expect.
    Engine e(fontFile({std::string("<< /FT /Tx /T (p) /Kids [14 0 R] ") + c.parent + " >>",
                       std::string("<< /Type /Annot /Subtype /Widget /Parent 13 0 R /Rect [0 0 100 20] ") + c.widget +
                           " >>"}));
    ASSERT_NE(e.doc, nullptr) << c.what;
    kx::text_field_layout layout{};
    // The sentinel the maxLen column checks against.
    layout.max_len = 77;
    char msg[256] = "";
    // Laid out from the widget, object 14, so DA, Q, flags and resources must be found through its
    // parent.
    int code = layoutCaught(e.ctx, e.doc, e.ref(kFirstExtra + 1), &layout, msg, sizeof msg);
    ASSERT_EQ(code, -1) << c.what << ": " << msg;
    EXPECT_STREQ(layout.font_info.da.font_name, c.font) << c.what;
    EXPECT_EQ(layout.font_info.da.font_size, c.size) << c.what;
    ASSERT_NE(layout.font_info.font, nullptr) << c.what;
    EXPECT_FLOAT_EQ(layout.font_info.font->ascent, c.ascent) << c.what;
    EXPECT_EQ(layout.q, c.q) << c.what;
    EXPECT_EQ(layout.multiline, c.multiline) << c.what;
    EXPECT_EQ(layout.comb, c.comb) << c.what;
    EXPECT_EQ(layout.max_len, c.maxLen) << c.what;
    EXPECT_FLOAT_EQ(layout.border_width, c.border) << c.what;
    EXPECT_EQ(layout.col != nullptr, c.bg) << c.what;
    EXPECT_EQ(layout.bc != nullptr, c.bc) << c.what;
    // Resources are found for every row, from the parent or the form.
    EXPECT_EQ(layout.dr != nullptr, true) << c.what;
    // Only the font info is released. The other pointers in the layout are borrowed from the
    // document.
    kx::free_da_font_info(e.ctx, &layout.font_info);
  }
}

// The layout's resources and colour arrays are the document's own objects, not copies. Here the
// widget sits in a field with no /DR, so dr resolves to the form's.
TEST(DaLayout, ResourcesAndColoursAreBorrowedFromTheFields) {
  Engine e(fontFile({"<< /FT /Tx /T (p) /Kids [14 0 R] >>",
                     "<< /Type /Annot /Subtype /Widget /Parent 13 0 R /MK << /BG [0.5] /BC [1 0 0] >> >>"}));
  ASSERT_NE(e.doc, nullptr);
  kx::text_field_layout layout{};
  char msg[256] = "";
  pdf_obj *widget = e.ref(kFirstExtra + 1);
  ASSERT_EQ(layoutCaught(e.ctx, e.doc, widget, &layout, msg, sizeof msg), -1) << msg;
  // Both sides are resolved, since the layout may hold a reference where the form holds the
  // dictionary, or the other way round.
  EXPECT_EQ(pdf_resolve_indirect(e.ctx, layout.dr), pdf_resolve_indirect(e.ctx, e.dr()));
  EXPECT_EQ(layout.col, pdf_dict_getp(e.ctx, widget, "MK/BG"));
  EXPECT_EQ(layout.bc, pdf_dict_getp(e.ctx, widget, "MK/BC"));
  kx::free_da_font_info(e.ctx, &layout.font_info);
}

TEST(DaLayout, ParentCycleEnds) {
  // 14 -> 13 -> 14: the DA lookup stops and the engine's flag lookup reports the cycle.
  Engine e(fontFile({"<< /FT /Tx /Parent 14 0 R >>", "<< /Type /Annot /Subtype /Widget /Parent 13 0 R >>"}));
  ASSERT_NE(e.doc, nullptr);
  kx::text_field_layout layout{};
  char msg[256] = "";
  int code = layoutCaught(e.ctx, e.doc, e.ref(kFirstExtra + 1), &layout, msg, sizeof msg);
  // Either result is accepted, but a failure must carry a message. On success, the DA comes from
  // the form, since neither object has one.
  if (code == -1) {
    EXPECT_STREQ(layout.font_info.da.font_name, "Syn");
  } else {
    EXPECT_NE(msg[0], '\0');
  }
  kx::free_da_font_info(e.ctx, &layout.font_info);

  // A single object 13 that names itself as parent.
  Engine self(fontFile({"<< /Type /Annot /Subtype /Widget /Parent 13 0 R /DA (/Lib 3 Tf) >>"}));
  ASSERT_NE(self.doc, nullptr);
  kx::text_field_layout one{};
  // Laid out from object 13 itself. Its own DA names /Lib, if the lookup gets that far.
  code = layoutCaught(self.ctx, self.doc, self.ref(kFirstExtra), &one, msg, sizeof msg);
  if (code == -1) {
    EXPECT_STREQ(one.font_info.da.font_name, "Lib");
  } else {
    EXPECT_NE(msg[0], '\0');
  }
  kx::free_da_font_info(self.ctx, &one.font_info);
}

// ---------------------------------------------------------------------------------------
// Measuring byte strings: ASCII scaled by 0.515 with truncation, digits and two-byte
// characters at the advance of identifier 20.

// trunc(advance x 0.515)
int scaled(int advance) { return (int)(advance * kAsciiFactor); }

// From the rows: printable bytes other than digits count their /Widths advance times 0.515,
// truncated per character. Digits and two-byte characters count 750 unscaled, since identifier 20
// lies outside codes 32 to 126 and takes /MissingWidth. 0x81 to 0xFF start a pair, and a lead byte
// at the end still counts as one pair. 0x80 and control bytes are single bytes at the scaled 750.
TEST(MeasureDbcs, LiberationSans) {
  const FtFace &ft = liberation();
  ASSERT_NE(ft.face, nullptr);
  Engine e(fontFile());
  ASSERT_NE(e.doc, nullptr);
  FontInfo fi(e, "/Lib 12 Tf");
  ASSERT_EQ(fi.code, -1) << fi.msg;
  // Also the width a two-byte character or digit adds, unscaled.
  const int missing = 750;   // /MissingWidth: codes outside 32..126, identifier 20 among them
  auto w = [&](char c) { return ft.advance((unsigned char)c); };
  struct {
    const char *what;
    std::string bytes;
    int sum;
  } cases[] = {
      {"empty", "", 0},
      {"one letter", "A", scaled(w('A'))},
      {"letters and a digit", "AB1", scaled(w('A')) + scaled(w('B')) + missing},
      {"all digits", "0123456789", 10 * missing},
      {"a Hangul syllable", "\xB0\xA1", missing},
      {"mixed", "A\xB0\xA1" "B", scaled(w('A')) + missing + scaled(w('B'))},
      {"a sentence", "Hello, World!",
       scaled(w('H')) + scaled(w('e')) + 2 * scaled(w('l')) + scaled(w('o')) + scaled(w(',')) + scaled(w(' ')) +
           scaled(w('W')) + scaled(w('o')) + scaled(w('r')) + scaled(w('l')) + scaled(w('d')) + scaled(w('!'))},
      {"the ranges' edges", "/:", scaled(w('/')) + scaled(w(':'))},
      {"0x80 is a single byte", "\x80" "A", scaled(missing) + scaled(w('A'))},
      {"0x81 takes the next byte", "\x81" "A", missing},
      {"control bytes", std::string("\0\x1F", 2), 2 * scaled(missing)},
      {"a lead byte at the end", "A\xB0", scaled(w('A')) + missing},
      {"0xFF takes the next byte", "\xFF\xFF\xFF", 2 * missing},
  };
  for (auto &c : cases) {
    ExactBytes in(c.bytes);
    // Measured from an exact-size block, so the lead byte at the end must not read a byte beyond
    // it.
    fz_rect box = kx::measure_dbcs_text(e.ctx, fi.font(), in.bytes(), in.size);
    // The box runs from 0 to the sum along x, and from descent to ascent along y, all divided by
    // 1000.
    expectRect(box, 0, ft.descent() / 1000.0, c.sum / 1000.0, ft.ascent() / 1000.0, c.what);
  }
}

TEST(MeasureDbcs, SinglePrecisionFactor) {
  // With an advance of 1000, the single-precision 0.515 adds 514, not 515.
  Engine e(fontFile());
  ASSERT_NE(e.doc, nullptr);
  FontInfo fi(e, "/Syn 12 Tf");
  ASSERT_EQ(fi.code, -1) << fi.msg;
  // 0.51499998569 times 1000 is 514.99998, which truncates to 514. B gives 257 and C gives 128
  // (from 128.7499). ABC is therefore 514 + 257 + 128 = 899, and the digit in "A7" adds 750.
  struct {
    const char *bytes;
    int sum;
  } cases[] = {{"A", 514}, {"B", 257}, {"C", 128}, {"AAAA", 2056}, {"ABC", 899}, {"A7", 514 + 750}};
  for (auto &c : cases) {
    fz_rect box = kx::measure_dbcs_text(e.ctx, fi.font(), (const unsigned char *)c.bytes, strlen(c.bytes));
    expectRect(box, 0, -0.25, c.sum / 1000.0, 0.85, c.bytes);
  }
}

TEST(MeasureDbcs, DaTextIsScaledBySizeAndMatrix) {
  const FtFace &ft = liberation();
  Engine e(fontFile());
  ASSERT_NE(e.doc, nullptr);
  FontInfo fi(e, "/Lib 12 Tf");
  ASSERT_EQ(fi.code, -1) << fi.msg;
  // The expected box below scales widths by 24 (size 12 times a, which is 2) and heights by 36
  // (size 12 times d, which is 3). The shear and offset entries do not move it, and x0 stays 0.
  fz_matrix tm = {2, 0.5f, 0.25f, 3, 5, 7};
  int sum = scaled(ft.advance('A')) + scaled(ft.advance('B')) + 750;
  fz_rect box = kx::measure_da_text(e.ctx, &fi.info, tm, "AB1");
  expectRect(box, 0, ft.descent() / 1000.0 * 36, sum / 1000.0 * 24, ft.ascent() / 1000.0 * 36, "AB1");
  box = kx::measure_da_text(e.ctx, &fi.info, fz_identity, "");
  // Empty text still spans the font's full height at size 12, with zero width.
  expectRect(box, 0, ft.descent() / 1000.0 * 12, 0, ft.ascent() / 1000.0 * 12, "empty");

  float ascent = 0, descent = 0;
  // Results are per unit size: the ascent as it is and the descent made positive, whatever the
  // text.
  kx::measure_text_ascent_descent(e.ctx, e.doc, &fi.info, "AB1", &ascent, &descent);
  EXPECT_FLOAT_EQ(ascent, ft.ascent() / 1000.0f);
  EXPECT_FLOAT_EQ(descent, -ft.descent() / 1000.0f);

  FontInfo syn(e, "/Syn 10 Tf");
  ASSERT_EQ(syn.code, -1) << syn.msg;
  // Null text still gives the font's metrics, 850 and -250 per thousand.
  kx::measure_text_ascent_descent(e.ctx, e.doc, &syn.info, nullptr, &ascent, &descent);
  EXPECT_FLOAT_EQ(ascent, 0.85f);
  EXPECT_FLOAT_EQ(descent, 0.25f);
}

// ---------------------------------------------------------------------------------------
// Measuring UCS-2 text: every code unit is a character identifier, no encoding lookup.

TEST(MeasureUcs2, Sums) {
  // Each code unit is the character identifier itself, counted at its full unscaled width, so
  // digits keep their own advances. Units outside a simple font's 32 to 126 take 750. For KS, 'A'
  // is CID 65 at 300, giving 600 for two, not the 700 its encoding would map to.
  const FtFace &lib = liberation();
  const FtFace &kor = fallback();
  ASSERT_NE(lib.face, nullptr);
  ASSERT_NE(kor.face, nullptr);
  Engine e(fontFile());
  ASSERT_NE(e.doc, nullptr);
  FontInfo libInfo(e, "/Lib 12 Tf");
  FontInfo korInfo(e, "/Kor 12 Tf");
  FontInfo ksInfo(e, "/KS 12 Tf");
  ASSERT_EQ(libInfo.code, -1) << libInfo.msg;
  ASSERT_EQ(korInfo.code, -1) << korInfo.msg;
  ASSERT_EQ(ksInfo.code, -1) << ksInfo.msg;
  auto l = [&](unsigned c) { return lib.advance(c); };
  auto k = [&](unsigned c) { return kor.advance(c); };
  struct {
    const char *what;
    FontInfo *fi;
    std::vector<uint16_t> text;
    int sum;
    int descent, ascent;
  } cases[] = {
      {"empty", &libInfo, {}, 0, lib.descent(), lib.ascent()},
      {"word", &libInfo, units("Hello"), l('H') + l('e') + 2 * l('l') + l('o'), lib.descent(), lib.ascent()},
      {"digits have their own widths", &libInfo, units("01"), l('0') + l('1'), lib.descent(), lib.ascent()},
      {"unpaired surrogates are plain identifiers", &libInfo, {0xD800, 'A', 0xDFFF}, 750 + l('A') + 750,
       lib.descent(), lib.ascent()},
      {"outside the widths", &libInfo, {0x14, 0x7F, 0xAC00}, 3 * 750, lib.descent(), lib.ascent()},
      {"Hangul, space and ideographs", &korInfo, {0xAC00, 0x20, 0x4E00, 0xFF61, 0x2026},
       k(0xAC00) + k(0x20) + k(0x4E00) + k(0xFF61) + k(0x2026), kor.descent(), kor.ascent()},
      {"not in /W", &korInfo, {kKoreanUnlisted, 0xAC01}, 1000 + k(0xAC01), kor.descent(), kor.ascent()},
      {"no encoding lookup", &ksInfo, {'A', 'A'}, 600, -120, 880},
  };
  for (auto &c : cases) {
    fz_rect box = kx::measure_ucs2_text(e.ctx, c.fi->font(), c.text.data(), c.text.size());
    expectRect(box, 0, c.descent / 1000.0, c.sum / 1000.0, c.ascent / 1000.0, c.what);
  }

  std::vector<uint16_t> hi = units("Hi");
  // measure_da_text_ucs2 takes text without a length, so a terminating zero is pushed.
  hi.push_back(0);
  // Like the byte version, the result is scaled by the DA size, here 12.
  fz_rect box = kx::measure_da_text_ucs2(e.ctx, &libInfo.info, hi.data());
  expectRect(box, 0, lib.descent() / 1000.0 * 12, (l('H') + l('i')) / 1000.0 * 12, lib.ascent() / 1000.0 * 12,
            "Hi at 12");
}

// ---------------------------------------------------------------------------------------
// Counting wrapped lines.

struct LinesCase {
  const char *what;
  const char *font;
  std::vector<uint16_t> text;
  float size;
  fz_rect rect;
  int lines;
};

// A line holds a rectangle width divided by size times 1000 font units. With r1000 at size 1000,
// BB (1000) fits and BBB wraps. A character wider than a line takes a line alone. CR LF breaks
// once, while LF CR and CR CR LF break twice. At size 0 only breaks count.
TEST(MeasureLines, Cases) {
  const FtFace &lib = liberation();
  const FtFace &kor = fallback();
  ASSERT_NE(lib.face, nullptr);
  ASSERT_NE(kor.face, nullptr);
  Engine e(fontFile());
  ASSERT_NE(e.doc, nullptr);

  // Syn at size 1000 over a rectangle 1000 wide wraps at exactly 1000 (A 1000, B 500, C 250).
  const fz_rect r1000 = {0, 0, 1000, 50};
  // 900 wide, so A (1000) never fits and always stands alone.
  const fz_rect r900 = {10, 0, 910, 50};
  // Liberation at size 10: 2.5 letters i per line.
  const int wi = lib.advance('i');
  // At size 10, a line holds width / 10 * 1000 = 2.5 * wi units, so two letters i fit and a third
  // wraps. Six letters take three lines.
  const fz_rect rI = {0, 0, (float)(2.5 * wi / 100), 100};
  // The fallback at size 10: 2.5 Hangul syllables per line.
  const int wh = kor.advance(0xAC00);
  // The same arithmetic with the Hangul advance: five syllables at two per line need three lines.
  const fz_rect rH = {0, 0, (float)(2.5 * wh / 100), 100};
  const uint16_t h = 0xAC00;

  const LinesCase cases[] = {
      {"empty", "Syn", {}, 1000, r1000, 1},
      {"exactly full", "Syn", units("BB"), 1000, r1000, 1},
      {"one over", "Syn", units("BBB"), 1000, r1000, 2},
      {"full then over", "Syn", units("AB"), 1000, r1000, 2},
      {"CR LF is one break", "Syn", units("BB\r\nBB"), 1000, r1000, 2},
      {"LF at the end", "Syn", units("BB\n"), 1000, r1000, 2},
      {"CR at the end", "Syn", units("BB\r"), 1000, r1000, 2},
      {"CR LF alone", "Syn", units("\r\n"), 1000, r1000, 2},
      {"LF CR is two breaks", "Syn", units("\n\r"), 1000, r1000, 3},
      {"CR CR LF", "Syn", units("\r\r\n"), 1000, r1000, 3},
      {"LF LF", "Syn", units("\n\n"), 1000, r1000, 3},
      {"a break resets the line", "Syn", units("BBB\nB"), 1000, r1000, 3},
      {"too wide for any line, alone", "Syn", units("A"), 1000, r900, 1},
      {"too wide for any line, each on its own", "Syn", units("AAA"), 1000, r900, 3},
      {"too wide between narrow ones", "Syn", units("BAB"), 1000, r900, 3},
      {"zero width: one character a line", "Syn", units("BBB"), 1000, {5, 0, 5, 50}, 3},
      {"negative width", "Syn", units("BC"), 1000, {5, 0, 0, 50}, 2},
      {"size 0: nothing wraps", "Syn", units("AAAAAA\nA"), 0, r1000, 2},
      {"size 0 and no width", "Syn", units("AB"), 0, {5, 0, 5, 50}, 2},
      {"letters i", "Lib", units("iiiiii"), 10, rI, 3},
      {"letters i and a break", "Lib", units("iii\niii"), 10, rI, 4},
      {"unpaired surrogates wrap like others", "Lib", {0xD800, 0xDC00, 0xD800}, 10, {0, 0, 15, 100}, 2},
      {"Hangul", "Kor", {h, h, h, h, h}, 10, rH, 3},
      {"the encoding maps A to CID 34 (700)", "KS", units("AA"), 1000, r1000, 2},
  };
  for (const LinesCase &c : cases) {
    FontInfo fi(e, std::string("/") + c.font + " 10 Tf");
    ASSERT_EQ(fi.code, -1) << c.what << ": " << fi.msg;
    int lines = -1;
    // The DA size of the loaded font is not used. Wrapping depends on the size passed here.
    fz_rect box = kx::count_ucs2_lines(e.ctx, fi.font(), c.text.data(), c.text.size(), c.size, c.rect, &lines);
    EXPECT_EQ(lines, c.lines) << c.what;
    // The line height from the descriptor itself, so the Flat font below gives (0 - -200) / 1000 =
    // 0.2.
    float h = (fi.font()->ascent - fi.font()->descent) / 1000;
    // The box keeps the rectangle's width and top, and reaches down by size times lines times line
    // height.
    expectRect(box, c.rect.x0, c.rect.y1 - c.size * c.lines * h, c.rect.x1, c.rect.y1, c.what);
  }
}

TEST(MeasureLines, NullTextAndFlatFont) {
  Engine e(fontFile());
  ASSERT_NE(e.doc, nullptr);
  FontInfo syn(e, "/Syn 10 Tf");
  ASSERT_EQ(syn.code, -1) << syn.msg;
  int lines = -1;
  // A null text pointer with a length of 5 must still give one line and not read the text.
  fz_rect box = kx::count_ucs2_lines(e.ctx, syn.font(), nullptr, 5, 10, {0, 0, 100, 50}, &lines);
  EXPECT_EQ(lines, 1);
  expectRect(box, 0, 50 - 10 * 1.1, 100, 50, "null text");

  // Ascent 0: the font info says 1.0, the line count uses (0 - descent) / 1000.
  kx::da_font_info first{};
  pdf_font_desc *desc = zeroedMetric(e, "/Flat 10 Tf", true, &first);
  ASSERT_NE(desc, nullptr);
  ASSERT_FLOAT_EQ(desc->descent, -200);
  FontInfo flat(e, "/Flat 10 Tf");
  ASSERT_EQ(flat.code, -1) << flat.msg;
  ASSERT_EQ(flat.font(), desc);
  EXPECT_FLOAT_EQ(flat.info.lineheight, 1.0f);
  std::vector<uint16_t> bb = units("BB");
  box = kx::count_ucs2_lines(e.ctx, flat.font(), bb.data(), bb.size(), 10, {0, 0, 100, 50}, &lines);
  EXPECT_EQ(lines, 1);
  // One line at size 10 with line height 0.2 reaches 2 below the top of 50, so 48.
  expectRect(box, 0, 48, 100, 50, "flat");
  kx::free_da_font_info(e.ctx, &first);
}

// ---------------------------------------------------------------------------------------
// Fitting the font size.

struct FitDoc {
  // The widget is object 13 and itself carries /FT /Tx and the DA under test.
  Engine e;
  kx::text_field_layout layout{};
  int code = -1;
  char msg[256] = "";
  explicit FitDoc(const char *da)
      : e(fontFile({std::string("<< /Type /Annot /Subtype /Widget /FT /Tx /DA (") + da + ") >>"})) {
    // Left at -1 with an empty msg if the document did not open. Tests assert code, so that case
    // fails too.
    if (e.doc) code = layoutCaught(e.ctx, e.doc, e.ref(kFirstExtra), &layout, msg, sizeof msg);
  }
  ~FitDoc() { kx::free_da_font_info(e.ctx, &layout.font_info); }
  // The layout is reused across calls, so the start size is set each time before fitting, and the
  // result is read back from the DA.
  int fit(int start, const uint16_t *ucs2, const char *text, float limit, fz_rect rect) {
    layout.font_info.da.font_size = start;
    kx::fit_font_size(e.ctx, &layout, ucs2, text, limit, rect);
    return layout.font_info.da.font_size;
  }
};

TEST(DaFit, ByteText) {
  // For byte text the height is (ascent - descent) / 1000 x size: the result is the
  // largest size up to 36 whose height stays within the limit, and never below 4.
  const FtFace &ft = liberation();
  FitDoc d("/Lib 0 Tf");
  ASSERT_EQ(d.code, -1) << d.msg;
  const double h = (ft.ascent() - ft.descent()) / 1000.0;
  // Compared in single precision, as the limit is passed as a float, so rows set just above a
  // multiple of h land on that size.
  auto largest = [&](double limit) {
    int best = 4;
    for (int s = 4; s <= 36; s++)
      if ((float)(h * s) <= limit) best = s;
    return best;
  };
  const fz_rect rect = {0, 0, 100, 100};
  // Limits just above or below multiples of h select each size boundary. 1000 gives the cap of 36,
  // and 1, 0 and -5 give the floor of 4.
  const double limits[] = {1000, h * 36 + 0.01, h * 30 + 0.01, h * 26 - 0.01, h * 20 + 0.01, h * 16 + 0.01,
                           h * 16 - 0.01, h * 5 + 0.01, h * 4 + 0.01, 1, 0, -5};
  for (double limit : limits) {
    EXPECT_EQ(d.fit(36, nullptr, "Whatever text 123", (float)limit, rect), largest(limit)) << limit;
    // Null text is sized the same way, since only the line height enters.
    EXPECT_EQ(d.fit(36, nullptr, nullptr, (float)limit, rect), largest(limit)) << "no text, " << limit;
  }
}

TEST(DaFit, WrappedUcs2Text) {
  const FtFace &ft = liberation();
  FitDoc d("/Lib 0 Tf");
  ASSERT_EQ(d.code, -1) << d.msg;
  const double h = (ft.ascent() - ft.descent()) / 1000.0;

  // Three short lines in a wide field: height = size x 3 x h.
  std::vector<uint16_t> three = units("ab\nab\nab");
  three.push_back(0);
  const fz_rect wide = {0, 0, 1000, 200};
  struct {
    double limit;
    int size;
  } cases[] = {{3 * h * 30 + 0.01, 30}, {3 * h * 27 + 0.01, 27}, {3 * h * 36 + 1, 36}, {3 * h * 20 + 0.01, 20},
               {3 * h * 5 + 0.01, 5},   {1, 4}};
  // Three lines need 3 * h * size. A limit of 1 fits no size and gives the floor of 4, and a
  // generous limit stops at 36.
  for (auto &c : cases) EXPECT_EQ(d.fit(36, three.data(), nullptr, (float)c.limit, wide), c.size) << c.limit;

  // Four letters i in a field 20 wide: one line up to the size where they no longer fit
  // side by side, then two lines.
  const int wi = ft.advance('i');
  std::vector<uint16_t> four = units("iiii");
  four.push_back(0);
  const fz_rect narrow = {0, 0, 20, 100};
  // Four letters i at size s need 4 * wi * s / 1000 <= 20, so s <= 20000 / (4 * wi). For example,
  // with an advance of 250, that gives 20.
  const int oneLineUpTo = (int)(20000.0 / (4 * wi));   // 4 wi <= 20 / s x 1000
  // At the next size, two lines need 2 * h * (s + 1), which exceeds 1.5 * h * (s + 1). At
  // oneLineUpTo, one line needs h * s, which stays within the limit.
  const double limit = h * (oneLineUpTo + 1) * 1.5;    // two lines at the next size do not fit
  EXPECT_EQ(d.fit(36, four.data(), nullptr, (float)limit, narrow), oneLineUpTo);
}

TEST(DaFit, AlwaysEnds) {
  // Odd limits and rectangles: from any start of 4 or more the search ends within 4..36;
  // smaller starts (callers set 36) still end.
  FitDoc d("/Syn 0 Tf");
  ASSERT_EQ(d.code, -1) << d.msg;
  std::vector<uint16_t> text = units("AAAA\nAA");
  text.push_back(0);
  // Includes NaN, which compares false with everything.
  const float limits[] = {0, -1, 1e30f, NAN, 12};
  const fz_rect rects[] = {{0, 0, 0, 0}, {0, 0, 1e9f, 1}, {5, 0, -5, 10}};
  // 0 and -8 are only required to end at or below 36, as the comment above says.
  const int starts[] = {36, 12, 4, 0, -8};
  for (float limit : limits)
    for (const fz_rect &r : rects)
      for (int start : starts) {
        // Both text forms are fitted from the same start for every combination of limit and
        // rectangle.
        int sizes[2] = {d.fit(start, text.data(), nullptr, limit, r), d.fit(start, nullptr, "AB1", limit, r)};
        for (int s : sizes) {
          if (start >= 4) {
            EXPECT_GE(s, 4) << limit << " " << start;
          }
          EXPECT_LE(s, 36) << limit << " " << start;
        }
      }
}

}  // namespace
