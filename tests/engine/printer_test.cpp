// The writer's object printer: the engine's compact layout (the empty name included), the
// raw hex text form and the two signature placeholders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "write/write.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

using kxt::Engine;

// Runs one printing function into a buffer and returns what it wrote.
std::string capture(fz_context *ctx, const std::function<void(fz_output *)> &print) {
  fz_buffer *buf = fz_new_buffer(ctx, 256);
  fz_output *out = fz_new_output_with_buffer(ctx, buf);
  print(out);
  fz_close_output(ctx, out);
  fz_drop_output(ctx, out);
  return kxt::takeBuffer(ctx, buf);
}

std::string printed(fz_context *ctx, pdf_obj *obj) { return kxt::printObject(ctx, obj); }

// The engine's own compact form of the same object.
std::string engine_printed(fz_context *ctx, pdf_obj *obj) {
  return capture(ctx, [&](fz_output *out) { ::pdf_print_obj(ctx, out, obj, 1, 0); });
}

std::string printed_string(fz_context *ctx, const std::string &bytes) {
  pdf_obj *s = pdf_new_string(ctx, bytes.data(), bytes.size());
  std::string r = printed(ctx, s);
  pdf_drop_obj(ctx, s);
  return r;
}

const std::string CONTENTS_PLACEHOLDER = "<" + std::string(5120, '0') + ">";
const std::string BYTERANGE_PLACEHOLDER = "[" + std::string(64, ' ') + "]";


}  // namespace

TEST(PrinterStrings, MarkersSelectTheForm) {
  Engine e;
  const std::string z("\0", 1);
  struct Case {
    std::string bytes;
    std::string expected;
  } cases[] = {
      // The text of a hex string with the UTF-16BE mark reaches the file as that hex string.
      {"<FEFF00410042>", "<FEFF00410042>"},
      {"<FEFF 0041 0042>", "<FEFF 0041 0042>"},
      {"<FEFF00e9>", "<FEFF00e9>"},
      // Anything else holding the marker keeps the ordinary form: no invalid syntax.
      {"x<FEFF\n", "(x<FEFF\\n)"},
      {"<FEFF0041> tail", "(<FEFF0041> tail)"},
      {"<FEFF00G1>", "(<FEFF00G1>)"},
      {"<FEFF0041", "(<FEFF0041)"},
      // The marker is case-sensitive.
      {"<feff00410042>", "(<feff00410042>)"},
      // Placeholders, whatever else the string holds.
      {"my VarnelSignContents", CONTENTS_PLACEHOLDER},
      {"VarnelSignByteRange", BYTERANGE_PLACEHOLDER},
      {"(VarnelSignByteRange)\x01", BYTERANGE_PLACEHOLDER},
      // The order of the markers decides, not their position in the string.
      {"VarnelSignByteRange VarnelSignContents", CONTENTS_PLACEHOLDER},
      // "<FEFF" comes first: not a hex string as a whole, so the ordinary form.
      {"<FEFF VarnelSignContents>", "(<FEFF VarnelSignContents>)"},
      // Markers after the first zero byte do not count.
      {"a" + z + "<FEFF0041>", "(a\\000<FEFF0041>)"},
      {z + "VarnelSignContents", "(\\000VarnelSignContents)"},
      {"Varnel" + z + "SignContents", "(Varnel\\000SignContents)"},
      {"varnelsigncontents", "(varnelsigncontents)"},
  };
  for (const Case &c : cases) EXPECT_EQ(printed_string(e.ctx, c.bytes), c.expected) << c.bytes;
}

TEST(PrinterStrings, RawFormEscapesBytesWithoutDelimiters) {
  Engine e;
  struct Case {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"x<FEFF\n", "x<FEFF\\n"},
      {"\r\t\b\f()", "\\r\\t\\b\\f\\(\\)"},
      {"a\\b <>", "a\\b <>"},   // a backslash stays itself
      {std::string("\x01\x7F\x80\xFF", 4), "\\001\\177\\200\\377"},
      {std::string("a\0b", 3), "a\\000b"},
      {"", ""},
  };
  for (const Case &c : cases) {
    pdf_obj *s = pdf_new_string(e.ctx, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(capture(e.ctx, [&](fz_output *out) { kx::fmt_raw_hex_text(e.ctx, out, s); }), c.expected);
    pdf_drop_obj(e.ctx, s);
  }
}

TEST(PrinterStrings, PlaceholdersHaveFixedSizes) {
  Engine e;
  for (const std::string &bytes : {std::string(), std::string("VarnelSignContents"), std::string(9000, 'x')}) {
    pdf_obj *s = pdf_new_string(e.ctx, bytes.data(), bytes.size());
    std::string contents = capture(e.ctx, [&](fz_output *out) { kx::fmt_sign_contents_placeholder(e.ctx, s, out); });
    std::string range = capture(e.ctx, [&](fz_output *out) { kx::fmt_sign_byterange_placeholder(e.ctx, s, out); });
    EXPECT_EQ(contents.size(), 5122u);
    EXPECT_EQ(contents, CONTENTS_PLACEHOLDER);
    EXPECT_EQ(range.size(), 66u);
    EXPECT_EQ(range, BYTERANGE_PLACEHOLDER);
    pdf_drop_obj(e.ctx, s);
  }

  // Inside a dictionary they stand where the value stood.
  pdf_obj *sig = pdf_new_dict(e.ctx, nullptr, 3);
  pdf_dict_put_name(e.ctx, sig, PDF_NAME(Type), "Sig");
  pdf_dict_put_string(e.ctx, sig, PDF_NAME(Contents), "VarnelSignContents", 18);
  pdf_dict_put_string(e.ctx, sig, PDF_NAME(ByteRange), "VarnelSignByteRange", 19);
  EXPECT_EQ(printed(e.ctx, sig), "<</Type/Sig/Contents" + CONTENTS_PLACEHOLDER + "/ByteRange" + BYTERANGE_PLACEHOLDER + ">>");
  pdf_drop_obj(e.ctx, sig);
}

// Everything without a marker prints exactly as the engine's compact printer prints it.
TEST(PrinterLayout, MatchesTheEngineWithoutMarkers) {
  Engine e;
  fz_context *ctx = e.ctx;
  std::mt19937 rng(20240607);
  auto random_bytes = [&](size_t n, int lo, int hi) {
    std::uniform_int_distribution<int> d(lo, hi);
    std::string s;
    for (size_t i = 0; i < n; i++) s.push_back((char)d(rng));
    return s;
  };

  std::vector<pdf_obj *> objs;
  // Strings: mostly printable, mostly binary, all escapes, empty, UTF-16 text.
  for (int i = 0; i < 300; i++) {
    std::string s = random_bytes(i % 40, i % 3 == 0 ? 0 : 32, i % 3 == 1 ? 126 : 255);
    objs.push_back(pdf_new_string(ctx, s.data(), s.size()));
  }
  for (std::string s : {std::string(""), std::string("()\\\n\r\t\b\f"), std::string("\xFE\xFF\0A\0B", 6)})
    objs.push_back(pdf_new_string(ctx, s.data(), s.size()));
  // Names with every byte value that can stand in one.
  for (int c = 1; c < 256; c++) {
    char name[4] = {'N', (char)c, 'x', 0};
    objs.push_back(pdf_new_name(ctx, name));
  }
  // Numbers, booleans, null.
  for (int v : {0, 1, -1, 2147483647, -2147483647 - 1}) objs.push_back(pdf_new_int(ctx, v));
  // (Reals of 2^31 and more and -0 differ on purpose: see RealsReadBackAsTheyAreWritten.)
  for (float v : {0.5f, -0.25f, 3.0f, 1e-5f, 2e9f, 0.1f, 612.375f, -1e-30f, -2147483520.0f, NAN})
    objs.push_back(pdf_new_real(ctx, v));
  objs.push_back(PDF_TRUE);
  objs.push_back(PDF_FALSE);
  objs.push_back(PDF_NULL);

  // Containers mixing every kind, so that the separators between tokens are exercised.
  pdf_document *doc = pdf_create_document(ctx);
  std::vector<pdf_obj *> scalars = objs;
  for (int i = 0; i < 60; i++) {
    pdf_obj *arr = pdf_new_array(ctx, doc, 8);
    pdf_obj *dict = pdf_new_dict(ctx, doc, 8);
    for (int k = 0; k < 8; k++) {
      pdf_obj *v = scalars[rng() % scalars.size()];
      pdf_array_push(ctx, arr, v);
      if (k % 3 == 0) pdf_array_push_drop(ctx, arr, pdf_new_indirect(ctx, doc, 10 + k, k % 2));
      char key[8];
      snprintf(key, sizeof key, "K%d", k);
      pdf_dict_puts(ctx, dict, key, v);
    }
    pdf_array_push(ctx, arr, dict);
    pdf_array_push_drop(ctx, arr, pdf_new_array(ctx, doc, 0));
    pdf_dict_puts_drop(ctx, dict, "Empty", pdf_new_dict(ctx, doc, 0));
    pdf_dict_puts_drop(ctx, dict, "Ref", pdf_new_indirect(ctx, doc, 7, 0));
    pdf_obj *inner = pdf_dict_put_array(ctx, dict, PDF_NAME(Kids), 2);
    pdf_array_push_real(ctx, inner, 1.25);
    pdf_array_push_drop(ctx, inner, pdf_new_indirect(ctx, doc, 3, 0));
    objs.push_back(arr);
    objs.push_back(dict);
  }

  for (pdf_obj *o : objs) EXPECT_EQ(printed(ctx, o), engine_printed(ctx, o));
  for (pdf_obj *o : objs) pdf_drop_obj(ctx, o);
  pdf_drop_document(ctx, doc);
}

TEST(PrinterLayout, NumbersNeverUseExponentsOrNan) {
  Engine e;
  struct Case {
    float value;
    std::string expected;
  } reals[] = {
      {0.5f, ".5"},
      {-0.25f, "-.25"},
      {3.0f, "3"},
      {1e-5f, ".00001"},
      {1e9f, "1000000000"},
      {NAN, "0"},
      {-0.0f, "0"},
      // From 2^31 on, the largest float below it (in its shortest digits).
      {2147483520.0f, "2147483500"},
      {2147483648.0f, "2147483500"},
      {9.3e18f, "2147483500"},
      {INFINITY, "2147483500"},
      {-INFINITY, "-2147483500"},
  };
  for (const Case &c : reals) {
    pdf_obj *o = pdf_new_real(e.ctx, c.value);
    EXPECT_EQ(printed(e.ctx, o), c.expected);
    pdf_drop_obj(e.ctx, o);
  }
  // Tiny values still print as plain decimals.
  for (float v : {1e-30f, -1.5e-45f, 1.17549435e-38f}) {
    pdf_obj *o = pdf_new_real(e.ctx, v);
    std::string s = printed(e.ctx, o);
    EXPECT_EQ(s.find_first_not_of("-.0123456789"), std::string::npos) << s;
    EXPECT_FLOAT_EQ((float)strtod(s.c_str(), nullptr), v);
    pdf_drop_obj(e.ctx, o);
  }
  // Integers keep their full 64-bit value.
  for (int64_t v : {int64_t(5000000000), INT64_MIN, INT64_MAX}) {
    pdf_obj *o = pdf_new_int(e.ctx, v);
    EXPECT_EQ(printed(e.ctx, o), std::to_string(v));
    pdf_drop_obj(e.ctx, o);
  }
}

// The empty name, "/" alone: a regular character after it would continue it as another
// name, so the printer separates the two (the engine's own compact printer writes "/null"
// for the empty name followed by null, which reads back as the name "null").
TEST(PrinterLayout, TheEmptyNameReadsBackAsItself) {
  Engine e;
  fz_context *ctx = e.ctx;
  kxt::HeldDoc doc(ctx, pdf_create_document(ctx));
  kxt::HeldObj empty(ctx, pdf_new_name(ctx, ""));
  kxt::HeldObj dict(ctx, pdf_new_dict(ctx, doc, 4));
  pdf_dict_puts(ctx, dict, "", PDF_NULL);       // key "" with the value null
  pdf_dict_puts(ctx, dict, "A", empty);         // value "" before the next key
  pdf_dict_puts_drop(ctx, dict, "B", pdf_new_array(ctx, doc, 6));
  pdf_obj *a = pdf_dict_gets(ctx, dict, "B");
  pdf_array_push(ctx, a, empty);
  pdf_array_push_int(ctx, a, 5);
  pdf_array_push(ctx, a, empty);
  pdf_array_push(ctx, a, PDF_TRUE);
  pdf_array_push(ctx, a, empty);
  pdf_array_push_drop(ctx, a, pdf_new_string(ctx, "x", 1));
  pdf_dict_puts(ctx, dict, "C", empty);         // the last value, before ">>"

  const std::string text = printed(ctx, dict);
  EXPECT_EQ(text, "<</ null/A//B[/ 5/ true/(x)]/C/>>");
  kxt::HeldObj back(ctx, kxt::parseObject(ctx, doc, text));
  EXPECT_EQ(pdf_objcmp(ctx, back, dict), 0) << text;
}

// The engine's lexer wraps the integer part of a number at 2^31: a real from there on is
// written as the largest float below 2^31, so that what is written reads back with its sign
// and order kept, and a second write of what was read writes the same text.
TEST(PrinterLayout, RealsReadBackAsTheyAreWritten) {
  Engine e;
  fz_context *ctx = e.ctx;
  // In ascending order.
  const float values[] = {-INFINITY, -FLT_MAX, -3e9f, -2147483648.0f, -2147483520.0f, -16777217.0f, -0.5f,
                          -0.0f, 0.0f, 1e-30f, 100.9f, 16777216.0f, 2e9f, 2147483520.0f, 2147483648.0f,
                          3e9f, 4294967296.0f, 1e20f, FLT_MAX, INFINITY};
  pdf_obj *arr = pdf_new_array(ctx, nullptr, 24);
  for (float v : values) pdf_array_push_real(ctx, arr, v);
  std::string text = printed(ctx, arr);
  pdf_drop_obj(ctx, arr);

  kxt::HeldObj back(ctx, kxt::parseObject(ctx, nullptr, text));
  ASSERT_EQ(pdf_array_len(ctx, back), (int)(sizeof values / sizeof *values)) << text;
  for (int i = 0; i < pdf_array_len(ctx, back); i++) {
    float v = values[i], got = pdf_to_real(ctx, pdf_array_get(ctx, back, i));
    SCOPED_TRACE(text + " at " + std::to_string(i));
    EXPECT_EQ(got > 0, v > 0);
    EXPECT_EQ(got < 0, v < 0);
    EXPECT_FALSE(std::signbit(got) && got == 0);
    EXPECT_LT(std::fabs(got), 2147483648.0f);
    if (std::fabs(v) <= 2147483520.0f) {
      EXPECT_EQ(got, v);
    }
    if (i > 0) {
      EXPECT_GE(got, pdf_to_real(ctx, pdf_array_get(ctx, back, i - 1)));
    }
  }
  EXPECT_EQ(printed(ctx, back), text);
}

TEST(PrinterLayout, RealsAreFormattedAsTheEnginesPercentG) {
  // The printer formats reals itself; the text must be the engine's "%g" for every value.
  std::vector<float> values = {0.0f, -0.0f, NAN, -NAN, INFINITY, -INFINITY, FLT_MAX, -FLT_MAX, FLT_MIN,
                               FLT_TRUE_MIN, -FLT_TRUE_MIN, 0.1f, 1.0f / 3, 612.375f, 1e-7f, 123456789.0f};
  for (int i = -45; i <= 38; i++) {
    float p = std::pow(10.0f, (float)i);
    values.insert(values.end(), {p, -p, std::nextafter(p, 0.0f), std::nextafter(p, INFINITY), 1.5f * p});
  }
  for (int i = 0; i <= 70000; i++) values.push_back((float)i / 100);
  // Whole numbers, up to and past 2^24, where floats stop holding every one of them.
  for (int i = 0; i <= 4000; i++) {
    for (float base : {0.0f, 16777216.0f - 2000, 1e8f}) {
      values.push_back(base + (float)i);
      values.push_back(-(base + (float)i));
    }
  }
  std::mt19937 rng(42);
  for (int i = 0; i < 200000; i++) {
    uint32_t bits = (uint32_t)rng();
    float f;
    memcpy(&f, &bits, sizeof f);
    values.push_back(f);
  }
  Engine e;
  for (float v : values) {
    char engine[80], ours[kx::REAL_TEXT_SIZE];
    fz_snprintf(engine, sizeof engine, "%g", v);
    kx::format_real(v, ours);
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    ASSERT_STREQ(ours, engine) << "bits " << std::hex << bits;
  }
}

TEST(PrinterLayout, DeepNestingDoesNotExhaustTheStack) {
  Engine e;
  const int depth = 20001;   // levels: arrays and dictionaries alternating, ending in an array
  pdf_obj *root = pdf_new_array(e.ctx, nullptr, 1);
  pdf_obj *cur = root;
  std::string open = "[", close = "]";
  for (int i = 1; i < depth; i++) {
    if (i % 2) {
      cur = pdf_array_push_dict(e.ctx, cur, 1);
      open += "<</Kids";
      close = ">>" + close;
    } else {
      cur = pdf_dict_put_array(e.ctx, cur, PDF_NAME(Kids), 1);
      open += "[";
      close = "]" + close;
    }
  }
  pdf_array_push_int(e.ctx, cur, 7);

  std::string s;
  kxt::onSmallStack([&] { s = printed(e.ctx, root); });
  EXPECT_EQ(s, open + "7" + close);
  pdf_drop_obj(e.ctx, root);
}
