// PDF text strings as UTF-8 and UTF-16, form field types, text utilities.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "annot/annot.h"
#include "engine.h"

namespace {

// An engine context with an empty document to make objects in.
struct Engine : kxt::Engine {
  pdf_document *doc = pdf_create_document(ctx);
  ~Engine() { pdf_drop_document(ctx, doc); }
};

// Bytes from hex digits; spaces are ignored.
std::string hex(const char *digits) {
  // The digits are read in pairs: the first of a pair waits in high (-1 means no digit is waiting)
  // and the second completes a byte, so "FE" gives 15 << 4 | 14 = 0xFE. A lone last digit is never
  // written out.
  std::string out;
  int high = -1;
  for (const char *p = digits; *p; p++) {
    if (*p == ' ') continue;
    // Digits map by subtraction; letters are forced to lower case with | 0x20 and counted from
    // 'a', so 'F' (0x46) becomes 'f' and then 15.
    int v = *p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out += (char)(high << 4 | v);
      high = -1;
    }
  }
  return out;
}

std::string utf8Of(fz_context *ctx, pdf_obj *obj) {
  // The engine's result is allocated with the context, so it is copied into a std::string and
  // freed with fz_free before returning; tests then compare plain strings without leaking.
  char *s = kx::pdf_to_utf8(ctx, obj);
  std::string r(s);
  fz_free(ctx, s);
  return r;
}

std::vector<uint16_t> ucs2Of(fz_context *ctx, pdf_obj *obj) {
  uint16_t *s = kx::pdf_to_ucs2(ctx, obj);
  // The length comes from ucs2_length, which stops at the first zero unit, so the terminator is
  // not part of the returned vector.
  std::vector<uint16_t> r(s, s + kx::ucs2_length(s));
  fz_free(ctx, s);
  return r;
}

pdf_obj *newStream(fz_context *ctx, pdf_document *doc, const std::string &data, pdf_obj *dict = nullptr) {
  fz_buffer *buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)data.data(), data.size());
  // Passing dict != nullptr marks the data as already encoded, so a /Filter in dict is applied
  // when the stream is read back; without a dict the bytes are stored and read raw.
  pdf_obj *ref = pdf_add_stream(ctx, doc, buf, dict, dict != nullptr);
  fz_drop_buffer(ctx, buf);
  return ref;
}

// One conversion case. ucs2 keeps a surrogate pair as two units, while utf8 joins the pair into
// one four-byte sequence.
struct TextCase {
  const char *what;
  std::string bytes;
  std::string utf8;
  std::vector<uint16_t> ucs2;
};

// Cases without FE FF or FF FE are PDFDocEncoding: controls become spaces except tab, LF and CR,
// and 0x18 to 0x1F map to accents. UTF-16 keeps controls; an unpaired surrogate is U+FFFD in UTF-8
// but stays a unit in UCS-2, and an odd last byte is dropped.
const TextCase kTextCases[] = {
    {"control character becomes a space", "A\x07" "B", "A B", {0x41, 0x20, 0x42}},
    {"tab kept", "A\tB", "A\tB", {0x41, 0x09, 0x42}},
    {"every code below 0x20",
     hex("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F"),
     "        \t\n  \r          "
     "\xCB\x98\xCB\x87\xCB\x86\xCB\x99\xCB\x9D\xCB\x9B\xCB\x9A\xCB\x9C",
     {32, 32, 32, 32, 32, 32, 32, 32, 9, 10, 32, 32, 13, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
      0x2D8, 0x2C7, 0x2C6, 0x2D9, 0x2DD, 0x2DB, 0x2DA, 0x2DC}},
    {"0x18 is a breve", "\x18", "\xCB\x98", {0x2D8}},
    {"upper half through the table", hex("80 A0 E9"), "\xE2\x80\xA2" "\xE2\x82\xAC" "\xC3\xA9", {0x2022, 0x20AC, 0xE9}},
    {"UTF-16BE keeps control characters", hex("FEFF 0007 0041 0001"), "\x07" "A\x01", {0x07, 0x41, 0x01}},
    {"UTF-16LE", hex("FFFE 4100 0700 AC20"), "A\x07" "\xE2\x82\xAC", {0x41, 0x07, 0x20AC}},
    {"UTF-16BE surrogate pair", hex("FEFF D83D DE00 0041"), "\xF0\x9F\x98\x80" "A", {0xD83D, 0xDE00, 0x41}},
    {"UTF-16LE surrogate pair", hex("FFFE 3DD8 00DE"), "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
    {"unpaired high surrogate", hex("FEFF D83D 0041"), "\xEF\xBF\xBD" "A", {0xD83D, 0x41}},
    {"unpaired low surrogate", hex("FEFF DE00 0041"), "\xEF\xBF\xBD" "A", {0xDE00, 0x41}},
    {"high surrogate at the end", hex("FEFF 0041 D83D"), "A\xEF\xBF\xBD", {0x41, 0xD83D}},
    {"UTF-16BE of odd length", hex("FEFF 0041 00"), "A", {0x41}},
    {"UTF-16LE of odd length", hex("FFFE 4100 42"), "A", {0x41}},
    {"pair cut by the odd end", hex("FEFF D83D DE"), "\xEF\xBF\xBD", {0xD83D}},
    {"mark only", hex("FEFF"), "", {}},
    {"mark and one byte", hex("FFFE 41"), "", {}},
    {"empty", "", "", {}},
    {"a single FE is PDFDocEncoding", hex("FE"), "\xC3\xBE", {0xFE}},
    {"FF then a letter is PDFDocEncoding", hex("FF 41"), "\xC3\xBF" "A", {0xFF, 0x41}},
    {"UTF-8 mark is PDFDocEncoding", hex("EF BB BF 41"), "\xC3\xAF\xC2\xBB\xC2\xBF" "A", {0xEF, 0xBB, 0xBF, 0x41}},
};

}  // namespace

TEST(TextStrings, AllConversionsOfAString) {
  Engine e;
  for (const TextCase &c : kTextCases) {
    SCOPED_TRACE(c.what);
    pdf_obj *str = pdf_new_string(e.ctx, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(utf8Of(e.ctx, str), c.utf8);
    EXPECT_EQ(ucs2Of(e.ctx, str), c.ucs2);

    // Exactly the room the caller gives: byte length plus one, then guard units.
    const uint16_t guard = 0xBEEF;
    // One unit per input byte plus the terminator is enough for every case. For example, "A\x07B"
    // is 3 bytes, giving a room of 4: three units and the zero. The four guard units after it must
    // stay untouched.
    size_t room = c.bytes.size() + 1;
    std::vector<uint16_t> buf(room + 4, guard);
    kx::pdf_to_ucs2_buf(e.ctx, buf.data(), str);
    std::vector<uint16_t> expected = c.ucs2;
    expected.push_back(0);
    EXPECT_EQ(std::vector<uint16_t>(buf.begin(), buf.begin() + expected.size()), expected);
    for (size_t i = room; i < buf.size(); i++) EXPECT_EQ(buf[i], guard) << "unit " << i;

    // The same bytes as the contents of a stream.
    pdf_obj *stm = newStream(e.ctx, e.doc, c.bytes);
    EXPECT_EQ(utf8Of(e.ctx, stm), c.utf8);
    pdf_drop_obj(e.ctx, stm);
    pdf_drop_obj(e.ctx, str);
  }
}

TEST(TextStrings, StreamsGiveTheirDecodedContents) {
  Engine e;
  // The stored text is hex ending with the '>' end marker and is decoded through the /Filter
  // first. The first case's FEFF mark makes it UTF-16BE, so 0x07 is kept; the second is
  // PDFDocEncoding, where 0x07 becomes a space.
  const std::pair<const char *, std::string> cases[] = {
      {"FEFF 0041 0007 D83D DE00>", "A\x07" "\xF0\x9F\x98\x80"},
      {"41 07 42>", "A B"},
  };
  for (const auto &c : cases) {
    pdf_obj *dict = pdf_new_dict(e.ctx, e.doc, 1);
    pdf_dict_put(e.ctx, dict, PDF_NAME(Filter), PDF_NAME(ASCIIHexDecode));
    pdf_obj *stm = newStream(e.ctx, e.doc, c.first, dict);
    EXPECT_EQ(utf8Of(e.ctx, stm), c.second) << c.first;
    pdf_drop_obj(e.ctx, stm);
    pdf_drop_obj(e.ctx, dict);
  }
}

TEST(TextStrings, OtherObjectsAreEmptyAndReferencesResolve) {
  Engine e;
  // A null pointer, an integer, a name and an array carry no text. Both conversions give empty
  // results, and the buffer form writes only the terminator into buf[0], leaving buf[1] alone.
  pdf_obj *others[] = {nullptr, pdf_new_int(e.ctx, 65), PDF_NAME(Tx), pdf_new_array(e.ctx, e.doc, 1)};
  for (pdf_obj *o : others) {
    EXPECT_EQ(utf8Of(e.ctx, o), "");
    EXPECT_TRUE(ucs2Of(e.ctx, o).empty());
    uint16_t buf[2] = {0xBEEF, 0xBEEF};
    kx::pdf_to_ucs2_buf(e.ctx, buf, o);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0xBEEF);
    pdf_drop_obj(e.ctx, o);
  }
  pdf_obj *str = pdf_new_string(e.ctx, "A\x07" "B", 3);
  // pdf_add_object returns an indirect reference; the conversions resolve it to the string, so
  // 0x07 again reads as a space.
  pdf_obj *ref = pdf_add_object(e.ctx, e.doc, str);
  EXPECT_EQ(utf8Of(e.ctx, ref), "A B");
  EXPECT_EQ(ucs2Of(e.ctx, ref), (std::vector<uint16_t>{0x41, 0x20, 0x42}));
  pdf_drop_obj(e.ctx, ref);
  pdf_drop_obj(e.ctx, str);
}

// ---------------------------------------------------------------------------------------

namespace {

// How a case sets /Ff before the call: absent, an integer, a real, or a name that is no number.
enum FfKind { FF_NONE, FF_INT, FF_REAL, FF_NAME };

// The /Ff entry as text: "none", "int 5", "real 2.5" or "name".
std::string describeFf(fz_context *ctx, pdf_obj *field) {
  pdf_obj *ff = pdf_dict_get(ctx, field, PDF_NAME(Ff));
  if (!ff) return "none";
  // Integers and reals are told apart so a test can see whether a real /Ff was rewritten as an
  // integer; %g prints 2.5 as "2.5".
  if (pdf_is_int(ctx, ff)) return "int " + std::to_string(pdf_to_int(ctx, ff));
  if (pdf_is_real(ctx, ff)) {
    char buf[32];
    snprintf(buf, sizeof buf, "real %g", pdf_to_real(ctx, ff));
    return buf;
  }
  return pdf_is_name(ctx, ff) ? "name" : "other";
}

}  // namespace

TEST(TextFieldType, TypeTable) {
  struct Case {
    int type;
    FfKind kind;
    double ff;
    const char *ft;        // /FT afterwards
    const char *ffAfter;   // /Ff afterwards
  };
  // Worked flags: a pushbutton ORs in 0x10000, so 0x10002 gives 65538, and a real 2.5 is rounded
  // to 3, giving 65539 (2.4 rounds to 2, giving 65538). A checkbox clears 0x18000, so 0x38003
  // gives 0x20003 = 131075. A radio button clears 0x10000 and sets 0x8000, so 0x4000 gives 0xC000
  // = 49152. A list box clears 0x20000, while a combo box sets it, and a name counts as 0. Text
  // and signature fields keep /Ff as it is.
  const Case cases[] = {
      {kx::PDF_WIDGET_TYPE_PUSHBUTTON, FF_NONE, 0, "Btn", "int 65536"},
      {kx::PDF_WIDGET_TYPE_PUSHBUTTON, FF_INT, 0x10002, "Btn", "int 65538"},
      {kx::PDF_WIDGET_TYPE_PUSHBUTTON, FF_REAL, 2.5, "Btn", "int 65539"},
      {kx::PDF_WIDGET_TYPE_PUSHBUTTON, FF_REAL, 2.4, "Btn", "int 65538"},
      {kx::PDF_WIDGET_TYPE_CHECKBOX, FF_INT, 0x18000, "Btn", "int 0"},
      {kx::PDF_WIDGET_TYPE_CHECKBOX, FF_INT, 0x38003, "Btn", "int 131075"},
      {kx::PDF_WIDGET_TYPE_CHECKBOX, FF_NONE, 0, "Btn", "int 0"},
      {kx::PDF_WIDGET_TYPE_RADIOBUTTON, FF_INT, 0x10000, "Btn", "int 32768"},
      {kx::PDF_WIDGET_TYPE_RADIOBUTTON, FF_INT, 0x4000, "Btn", "int 49152"},
      {kx::PDF_WIDGET_TYPE_TEXT, FF_INT, 5, "Tx", "int 5"},
      {kx::PDF_WIDGET_TYPE_TEXT, FF_REAL, 2.5, "Tx", "real 2.5"},
      {kx::PDF_WIDGET_TYPE_TEXT, FF_NONE, 0, "Tx", "none"},
      {kx::PDF_WIDGET_TYPE_LISTBOX, FF_INT, 0x420000, "Ch", "int 4194304"},
      {kx::PDF_WIDGET_TYPE_COMBOBOX, FF_NAME, 0, "Ch", "int 131072"},
      {kx::PDF_WIDGET_TYPE_COMBOBOX, FF_INT, 0x20001, "Ch", "int 131073"},
      {kx::PDF_WIDGET_TYPE_SIGNATURE, FF_INT, 7, "Sig", "int 7"},
      {7, FF_INT, 7, "Xx", "int 7"},
      {-1, FF_NONE, 0, "Xx", "none"},
  };
  Engine e;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " Ff " << c.ff);
    pdf_obj *field = pdf_new_dict(e.ctx, e.doc, 2);
    // /FT starts as Xx, so a type the call does not know (7, -1) leaves both /FT and /Ff as they
    // were.
    pdf_dict_put_name(e.ctx, field, PDF_NAME(FT), "Xx");
    // The cast truncates, but every FF_INT value is whole.
    if (c.kind == FF_INT) pdf_dict_put_int(e.ctx, field, PDF_NAME(Ff), (int64_t)c.ff);
    if (c.kind == FF_REAL) pdf_dict_put_real(e.ctx, field, PDF_NAME(Ff), c.ff);
    if (c.kind == FF_NAME) pdf_dict_put(e.ctx, field, PDF_NAME(Ff), PDF_NAME(Tx));
    kx::pdf_set_field_type(e.ctx, e.doc, field, c.type);
    pdf_obj *ft = pdf_dict_get(e.ctx, field, PDF_NAME(FT));
    EXPECT_TRUE(pdf_is_name(e.ctx, ft));
    EXPECT_STREQ(pdf_to_name(e.ctx, ft), c.ft);
    EXPECT_EQ(describeFf(e.ctx, field), c.ffAfter);
    pdf_drop_obj(e.ctx, field);
  }
}

// ---------------------------------------------------------------------------------------

TEST(TextUtilities, Ucs2Length) {
  const uint16_t units[] = {0x41, 0xD83D, 0xDE00, 0x20AC, 0, 0x42, 0};
  // Counting stops at the first zero, and each surrogate counts as one unit: four units here, and
  // none from units + 4, which points at the zero.
  EXPECT_EQ(kx::ucs2_length(units), 4);
  EXPECT_EQ(kx::ucs2_length(units + 4), 0);
  EXPECT_EQ(kx::ucs2_length(u"Stamp\u20ACDate"), 10);
  EXPECT_EQ(kx::ucs2_length(u""), 0);
  EXPECT_EQ(kx::ucs2_length(static_cast<const uint16_t *>(nullptr)), 0);
  EXPECT_EQ(kx::ucs2_length(static_cast<const char16_t *>(nullptr)), 0);
}

TEST(TextUtilities, IntToText) {
  const std::pair<int, const char *> cases[] = {{0, "0"}, {12, "12"}, {2147483647, "2147483647"}};
  for (const auto &c : cases) {
    char buf[16];
    // The 'x' fill makes EXPECT_STREQ fail unless a terminating zero is written; INT_MAX needs 10
    // digits plus the zero, which fits in 16 bytes.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(kx::int_to_text(c.first, buf), buf);
    EXPECT_STREQ(buf, c.second);
  }
}
