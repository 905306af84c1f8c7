// The document layer's annotation objects: common entries, markup entries and popups,
// the page's annotation table, replies, and saving what was changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "Korvex_Annot_CheckBox.h"
#include "Korvex_Annot_Circle.h"
#include "Korvex_Annot_FileAttachment.h"
#include "Korvex_Annot_FreeText.h"
#include "Korvex_Annot_Highlight.h"
#include "Korvex_Annot_Ink.h"
#include "Korvex_Annot_Line.h"
#include "Korvex_Annot_Line_Arrow.h"
#include "Korvex_Annot_Line_Dimension.h"
#include "Korvex_Annot_Markup.h"
#include "Korvex_Annot_Note.h"
#include "Korvex_Annot_Polygon.h"
#include "Korvex_Annot_Polygon_Cloud.h"
#include "Korvex_Annot_Polygon_Dimension.h"
#include "Korvex_Annot_Polyline.h"
#include "Korvex_Annot_Polyline_Dimension.h"
#include "Korvex_Annot_Popup.h"
#include "Korvex_Annot_RedAct.h"
#include "Korvex_Annot_RubberStamp.h"
#include "Korvex_Annot_Square.h"
#include "Korvex_Annot_Squiggly.h"
#include "Korvex_Annot_StrikeOut.h"
#include "Korvex_Annot_TextField.h"
#include "Korvex_Annot_Underline.h"
#include "Korvex_Annot_Widget.h"
#include "Korvex_Annotation.h"
#include "Korvex_Document.h"
#include "Korvex_Page.h"
#include "annot_fixture.h"
#include "kx_text.h"
#include "pdf_fixture.h"
#include "test_util.h"

using kxt::AnnotDoc;
using kxt::AnnotPdf;
using kxt::bytesOf;
using kxt::exactly;
using kxt::expectRect;
using kxt::expectRectArray;
using kxt::nameOf;
using kxt::numbersOf;
using kxt::PdfBuilder;

namespace {

// Matches a whole date string: "D:", fourteen digits laid out as localStamp writes them, and a
// fixed +09'00' suffix. The time-zone test below expects this suffix even when the local zone is
// five hours behind UTC, so the suffix does not follow the zone.
const char *const kDatePattern = "D:[0-9]{14}\\+09'00'";
// The characters a generated /NM name may contain. isAnnotName checks only that each character is
// in this set; it does not check order or repeats.
const char *const kNameAlphabet = "NO25PQRS6UCTXVAW78HBYEF4GM3IJZ01DKL9";

// A /Popup value as text: "n 0 R" for a reference, else the number.
std::string popupText(fz_context *ctx, pdf_obj *v) {
  // Lets /Popup be compared as text before and after a load, so a reference and a plain number are
  // each compared by value. For example, 6 0 R gives "6 0 R" and the number 7 gives "7".
  return pdf_is_indirect(ctx, v) ? std::to_string(pdf_to_num(ctx, v)) + " 0 R" : std::to_string(pdf_to_int(ctx, v));
}

bool isAnnotName(const std::string &s) {
  // Both conditions must hold. A 31- or 33-character name fails even if every character is in the
  // set, and so does a 32-character name with one character outside it.
  return s.size() == 32 && s.find_first_not_of(kNameAlphabet) == std::string::npos;
}

// regex_match needs the whole string to match, so trailing bytes after the zone suffix make it
// fail. The regex is built again on each call.
bool isPdfDate(const std::string &s) { return std::regex_match(s, std::regex(kDatePattern)); }

// Shift 24 gives alpha, 16 red, 8 green and 0 blue. For example, channel(0xFF0000FF, 0) is 0xFF
// and channel(0xFF0000FF, 16) is 0. The mask keeps the low byte, so sign extension when a negative
// int is shifted does not matter.
int channel(int argb, int shift) { return (argb >> shift) & 0xFF; }

// The time zone set for a scope (a POSIX zone string needs no zone database).
struct ScopedTimeZone {
  // The earlier TZ value, copied so the destructor can put it back.
  std::string old;
  // Tells the destructor whether to restore TZ or unset it. Without it, an unset TZ would come
  // back as an empty one.
  bool had;
  explicit ScopedTimeZone(const char *tz) {
    // The value is copied into old before setenv runs, because setenv may invalidate the pointer
    // that getenv returned.
    const char *o = getenv("TZ");
    had = o != nullptr;
    if (had) old = o;
    setenv("TZ", tz, 1);
    // localtime_r need not call tzset itself, so the new zone is loaded here explicitly before any
    // stamp is taken.
    tzset();
  }
  ~ScopedTimeZone() {
    if (had) setenv("TZ", old.c_str(), 1);
    else unsetenv("TZ");
    // Reloads the zone after restoring TZ, so later tests see the process's original local time.
    tzset();
  }
};

// The current local time as fourteen digits in the same layout as the digits of a PDF date.
// Equal-length digit strings in this layout sort as times, so plain string comparison brackets a
// stamp.
std::string localStamp() {
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[32];
  // Fourteen digits plus the terminator fit easily in the 32-byte buffer.
  strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

// A loaded page whose only annotation is a Square with the given extra entries.
std::string oneSquare(const std::string &entries, const std::string &rect = "/Rect [100 100 200 150]") {
  // Objects 1 to 4 are taken by the fixture, so this Square is always object 5. Later tests rely
  // on that number.
  AnnotPdf p;
  // Callers can pass an empty rect string, so the Square is built with no /Rect at all.
  p.annot("/Subtype /Square " + rect + " " + entries);
  return p.build();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Creating annotations

TEST(KorvexAnnotCreate, TypeCodeAndSubtypeOfNewAnnotations) {
  // The built document has no annotations, so the page has no /Annots key until CreateAnnot makes
  // one.
  AnnotDoc d(AnnotPdf().build());
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();

  // The arrow code gives a line-arrow object whose /Subtype is plain Line, not a subtype of its
  // own.
  Korvex_Annotation *arrow = d.page->CreateAnnot(KORVEX_ANNOT_LINE_ARROW);
  ASSERT_NE(arrow, nullptr);
  EXPECT_TRUE(exactly<Korvex_Annot_Line_Arrow>(arrow));
  EXPECT_EQ(arrow->GetType(), KORVEX_ANNOT_LINE_ARROW);
  EXPECT_TRUE(arrow->IsMarkup());
  EXPECT_EQ(nameOf(ctx, d.get(arrow, "Subtype")), "Line");
  EXPECT_EQ(nameOf(ctx, d.get(arrow, "Type")), "Annot");

  // This code gets the base class, is no markup and has subtype HandWrite. When a file with
  // /Subtype /HandWrite is loaded, the table test below expects the type code KORVEX_ANNOT_UNKNOWN
  // instead.
  Korvex_Annotation *hand = d.page->CreateAnnot(KORVEX_ANNOT_HANDWRITE);
  ASSERT_NE(hand, nullptr);
  EXPECT_TRUE(exactly<Korvex_Annotation>(hand));
  EXPECT_EQ(hand->GetType(), KORVEX_ANNOT_HANDWRITE);
  EXPECT_FALSE(hand->IsMarkup());
  EXPECT_EQ(dynamic_cast<Korvex_Annot_Markup *>(hand), nullptr);
  EXPECT_EQ(nameOf(ctx, d.get(hand, "Subtype")), "HandWrite");
  EXPECT_EQ(d.get(hand, "Popup"), nullptr);  // not a markup: no popup

  // The arrow's popup is in /Annots but not in the page's table, so the count is 2 and not 3.
  EXPECT_EQ(d.page->GetAnnotCount(), 2);
  EXPECT_EQ(d.page->GetAnnot(0), arrow);
  EXPECT_EQ(d.page->GetAnnot(1), hand);
  // Both are in the page's /Annots (with the arrow's popup).
  std::set<int> listed;
  // The object numbers go into a set, so the order and the extra popup entry do not affect the two
  // membership checks.
  for (int i = 0; i < pdf_array_len(ctx, d.annotsArray()); i++) listed.insert(pdf_to_num(ctx, pdf_array_get(ctx, d.annotsArray(), i)));
  EXPECT_TRUE(listed.count(d.num(arrow)));
  EXPECT_TRUE(listed.count(d.num(hand)));
}

TEST(KorvexAnnotCreate, NewAnnotationsGetLocalModDateAndDistinctNames) {
  // A zone five hours behind UTC: the date must be the local time, the suffix stays +09'00'.
  ScopedTimeZone zone("KXT+5");
  AnnotDoc d(AnnotPdf().build());
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  std::set<std::string> names;
  // Squares appear three times among quick successive creations, so distinct names cannot come
  // from a clock stamp alone.
  const int types[] = {KORVEX_ANNOT_SQUARE, KORVEX_ANNOT_HANDWRITE, KORVEX_ANNOT_SQUARE,
                       KORVEX_ANNOT_TEXT,   KORVEX_ANNOT_FREETEXT,   KORVEX_ANNOT_SQUARE};
  for (int type : types) {
    SCOPED_TRACE(type);
    // Stamps taken just before and just after creation bracket the /M digits. Because the
    // comparisons are inclusive, a second that ticks over during CreateAnnot still passes.
    std::string before = localStamp();
    Korvex_Annotation *a = d.page->CreateAnnot(type);
    std::string after = localStamp();
    ASSERT_NE(a, nullptr);
    std::string m = bytesOf(ctx, d.get(a, "M"));
    EXPECT_TRUE(isPdfDate(m)) << m;
    // Prevents substr from throwing on a short or empty /M; isPdfDate has already reported the bad
    // value. substr(2, 14) skips the leading "D:".
    if (m.size() >= 16) {
      std::string stamp = m.substr(2, 14);
      EXPECT_LE(before, stamp) << m;
      EXPECT_LE(stamp, after) << m;
    }
    std::string nm = bytesOf(ctx, d.get(a, "NM"));
    EXPECT_TRUE(isAnnotName(nm)) << nm;
    names.insert(nm);
  }
  // The set holds six names only if all six creations produced different /NM values.
  EXPECT_EQ(names.size(), sizeof types / sizeof types[0]) << "annotations created back to back share a name";
}

TEST(KorvexAnnotCreate, NameAndDateHelpers) {
  char buf[40];
  // Filling with '#' shows exactly how many bytes each helper writes.
  memset(buf, '#', sizeof buf);
  // MakeRandomId writes exactly the count asked for. Byte 32 keeping its '#' shows that no
  // terminator is appended.
  MakeRandomId(buf, 32);
  EXPECT_TRUE(isAnnotName(std::string(buf, 32))) << std::string(buf, 32);
  EXPECT_EQ(buf[32], '#');  // no terminator
  char other[32];
  MakeRandomId(other, 32);
  // Two successive calls are expected to differ.
  EXPECT_NE(std::string(buf, 32), std::string(other, 32));

  char date[64];
  // With enough room the result is used as a C string by isPdfDate, so it must be terminated.
  FormatPdfDate(date, sizeof date);
  EXPECT_TRUE(isPdfDate(date)) << date;
  // A short buffer is not overrun.
  memset(buf, '#', sizeof buf);
  // Only the bytes from index 8 on are checked. What FormatPdfDate puts in the first eight bytes
  // is not checked.
  FormatPdfDate(buf, 8);
  for (size_t i = 8; i < sizeof buf; i++) EXPECT_EQ(buf[i], '#') << i;
}

TEST(KorvexAnnotCreate, NewMarkupHasFlagsDatesAndAnEmptyPopupPlacedBySetRect) {
  AnnotDoc d(AnnotPdf().build());
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  int lenBefore = pdf_array_len(ctx, d.annotsArray());
  auto *sq = dynamic_cast<Korvex_Annot_Markup *>(d.page->CreateAnnot(KORVEX_ANNOT_SQUARE));
  ASSERT_NE(sq, nullptr);
  EXPECT_TRUE(exactly<Korvex_Annot_Square>(sq));
  // Flag 4 is the Print bit of the PDF annotation flags.
  EXPECT_EQ(pdf_to_int(ctx, d.get(sq, "F")), 4);
  EXPECT_TRUE(isPdfDate(bytesOf(ctx, d.get(sq, "M"))));
  EXPECT_TRUE(isPdfDate(bytesOf(ctx, d.get(sq, "CreationDate"))));
  EXPECT_TRUE(isAnnotName(bytesOf(ctx, d.get(sq, "NM"))));

  ASSERT_NE(sq->GetPopup(), nullptr);
  EXPECT_EQ(sq->GetPopup()->GetParent(), sq);
  pdf_obj *popup = d.popupDict(sq);
  ASSERT_TRUE(pdf_is_dict(ctx, popup));
  EXPECT_EQ(nameOf(ctx, pdf_dict_gets(ctx, popup, "Subtype")), "Popup");
  // 28 is 4 + 8 + 16, the Print, NoZoom and NoRotate flags of the PDF annotation flags.
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_gets(ctx, popup, "F")), 28);
  // A popup made at creation has an all-zero rectangle until SetRect places it.
  expectRectArray(ctx, pdf_dict_gets(ctx, popup, "Rect"), 0, 0, 0, 0);
  // The square's /Popup points to the popup object, and the popup's /Parent points back to the
  // square.
  EXPECT_EQ(pdf_to_num(ctx, d.get(sq, "Popup")), d.num(sq->GetPopup()));
  EXPECT_EQ(pdf_to_num(ctx, pdf_dict_gets(ctx, popup, "Parent")), d.num(sq));
  EXPECT_EQ(pdf_array_len(ctx, d.annotsArray()), lenBefore + 2);  // the square and its popup

  // SetRect also moves the popup. The popup goes 100 units right of the rectangle's right edge
  // (200 + 100 = 300) with its bottom at the rectangle's vertical middle ((100 + 150) / 2 = 125),
  // and it is 180 wide and 120 high, giving 300 125 480 245.
  sq->SetRect(fz_make_rect(100, 100, 200, 150));
  expectRectArray(ctx, d.get(sq, "Rect"), 100, 100, 200, 150);
  expectRectArray(ctx, pdf_dict_gets(ctx, popup, "Rect"), 300, 125, 480, 245);
  // GetRect returns the same corners that were written to /Rect.
  expectRect(sq->GetRect(), 100, 100, 200, 150);
}

TEST(KorvexAnnotCreate, CodesWithoutAClassAreRefusedWithAMessage) {
  AnnotPdf p;
  p.annot("/Subtype /Square /Rect [10 10 50 50]");
  AnnotDoc d(p.build());
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d.page->GetAnnotCount(), 1);
  // The table size, xref length and /Annots length are recorded, so each refusal can be checked to
  // leave nothing behind.
  int capacity = d.page->annotCapacity;
  int xref = d.xrefLen();
  int listed = pdf_array_len(d.ctx(), d.annotsArray());
  struct Case {
    int type;
    const char *message;
  } cases[] = {
      {KORVEX_ANNOT_LINK, "Korvex_Page::CreateAnnot(), unknown annot type.\n"},
      {KORVEX_ANNOT_POPUP, "Korvex_Page::CreateAnnot(), unknown annot type.\n"},
      {39, "Korvex_Page::CreateAnnot(), unknown annot type.\n"},
      {KORVEX_ANNOT_WIDGET, "Korvex_Page::CreateAnnot(), use CreateWidget().\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    Korvex_Annotation *a = nullptr;
    // stderrOf runs the lambda and returns what it wrote to stderr, so the exact refusal text,
    // newline included, can be compared.
    std::string err = kxt::stderrOf([&] { a = d.page->CreateAnnot(c.type); });
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(d.page->GetAnnotCount(), 1);
    EXPECT_EQ(d.page->annotCapacity, capacity);
    EXPECT_EQ(d.xrefLen(), xref);
    EXPECT_EQ(pdf_array_len(d.ctx(), d.annotsArray()), listed);
  }
}

// ---------------------------------------------------------------------------------------
// Common entries

TEST(KorvexAnnotCommon, SetColorWritesRgbComponentsOrAnEmptyArray) {
  AnnotDoc d(AnnotPdf().build());
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  Korvex_Annotation *a = d.page->CreateAnnot(KORVEX_ANNOT_SQUARE);
  ASSERT_NE(a, nullptr);
  struct Case {
    int rgb;
    std::vector<float> expected;
  } cases[] = {
      {0xFF0000, {1, 0, 0}},
      {0x008000, {0, 128 / 255.0f, 0}},
      {0x0000FF, {0, 0, 1}},
      {0xFFFFFF, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rgb);
    a->SetColor(c.rgb);
    // The colour read back is the colour written, "no colour" included.
    EXPECT_EQ(a->GetColor(), (int)(0xFF000000u | (unsigned)c.rgb));
    pdf_obj *arr = d.get(a, "C");
    ASSERT_TRUE(pdf_is_array(ctx, arr));
    ASSERT_EQ((size_t)pdf_array_len(ctx, arr), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); i++) {
      // Components are written as reals even when they are whole, such as 1 and 0.
      EXPECT_TRUE(pdf_is_real(ctx, pdf_array_get(ctx, arr, (int)i))) << i;
      EXPECT_NEAR(pdf_to_real(ctx, pdf_array_get(ctx, arr, (int)i)), c.expected[i], 1e-5) << i;
    }
  }
  // Another key takes the same form.
  a->SetColorKey("IC", 0x0000FF);
  std::vector<float> ic = numbersOf(ctx, d.get(a, "IC"));
  EXPECT_EQ(ic, (std::vector<float>{0, 0, 1}));
  EXPECT_EQ(a->GetColorKey("IC"), (int)0xFF0000FF);
}

TEST(KorvexAnnotCommon, ColourArraysReadAsArgb) {
  struct Case {
    const char *value;
    std::function<void(int)> check;
  } cases[] = {
      {"[0.5]",
       [](int c) {
         EXPECT_EQ(channel(c, 24), 0xFF);
         for (int s : {16, 8, 0}) EXPECT_NEAR(channel(c, s), 0x7F, 1) << s;
       }},
      {"[0 0 1]", [](int c) { EXPECT_EQ(c, (int)0xFF0000FF); }},
      {"[1 0 0]", [](int c) { EXPECT_EQ(c, (int)0xFFFF0000); }},
      {"[0 0 0 1]",
       [](int c) {
         EXPECT_EQ(channel(c, 24), 0xFF);
         for (int s : {16, 8, 0}) EXPECT_LE(channel(c, s), 0x40) << s;
       }},
      {"[0 0 0 0]",
       [](int c) {
         EXPECT_EQ(channel(c, 24), 0xFF);
         for (int s : {16, 8, 0}) EXPECT_GE(channel(c, s), 0xF0) << s;
       }},
      {"[]", [](int c) { EXPECT_EQ(c, KORVEX_NO_COLOR); }},
      {"[0 1]", [](int c) { EXPECT_EQ(c, KORVEX_NO_COLOR); }},
      {"[0 1 0 1 0]", [](int c) { EXPECT_EQ(c, KORVEX_NO_COLOR); }},
      {"[2 -1 0.5]",
       [](int c) {
         EXPECT_EQ(channel(c, 24), 0xFF);
         EXPECT_EQ(channel(c, 16), 0xFF);
         EXPECT_EQ(channel(c, 8), 0);
         EXPECT_NEAR(channel(c, 0), 127.5, 1);
       }},
      {"[99999.5 -99999.5 0]",
       [](int c) {
         EXPECT_EQ(channel(c, 16), 0xFF);
         EXPECT_EQ(channel(c, 8), 0);
         EXPECT_EQ(channel(c, 0), 0);
       }},
      {"(red)", [](int c) { EXPECT_EQ(c, KORVEX_NO_COLOR); }},
  };
  AnnotPdf p;
  // Each case becomes its own Square, objects 5, 6 and so on in case order, so table index i
  // belongs to case i.
  for (const Case &c : cases) p.annot(std::string("/Subtype /Square /Rect [10 10 50 50] /C ") + c.value);
  AnnotDoc d(p.build());
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d.page->GetAnnotCount(), (int)(sizeof cases / sizeof cases[0]));
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    SCOPED_TRACE(cases[i].value);
    Korvex_Annotation *a = d.page->GetAnnot((int)i);
    ASSERT_NE(a, nullptr);
    // GetColorKey("C") is used here because GetColor treats the empty array differently, as the
    // loop below shows.
    cases[i].check(a->GetColorKey("C"));
  }
  // GetColor reads an empty array as white with a full alpha byte.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    if (std::string(cases[i].value) == "[]") {
      // GetColorKey reports the same empty array as KORVEX_NO_COLOR, but GetColor reports it as
      // opaque white.
      EXPECT_EQ(d.page->GetAnnot((int)i)->GetColor(), (int)0xFFFFFFFF);
    }
  }
}

TEST(KorvexAnnotCommon, BorderWidthIsClampedAndReadAsAWholeNumber) {
  AnnotPdf p;
  p.annot("/Subtype /Square /Rect [10 10 50 50] /BS << /W 2.7 >>");
  p.annot("/Subtype /Square /Rect [10 10 50 50]");
  p.annot("/Subtype /Square /Rect [10 10 50 50] /BS 7");
  AnnotDoc d(p.build());
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d.page->GetAnnotCount(), 3);
  fz_context *ctx = d.ctx();
  Korvex_Annotation *w27 = d.page->GetAnnot(0);
  Korvex_Annotation *none = d.page->GetAnnot(1);
  Korvex_Annotation *notDict = d.page->GetAnnot(2);
  // 2.7 is truncated to 2, not rounded to 3.
  EXPECT_EQ(w27->ReadBorderWidth(), 2);
  EXPECT_EQ(w27->GetLineWidth(), 2);
  // Without /BS the width reads as 1, and the next check shows that reading does not create /BS.
  EXPECT_EQ(none->ReadBorderWidth(), 1);
  EXPECT_EQ(none->GetLineWidth(), 1);
  EXPECT_EQ(d.get(none, "BS"), nullptr);

  struct Case {
    float set;
    float written;
  } cases[] = {{0.2f, 1}, {250, 100}, {3, 3}, {100, 100}, {1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.set);
    w27->SetLineWidth(c.set);
    // The width is stored at /BS/W, the W entry inside the /BS dictionary.
    EXPECT_FLOAT_EQ(pdf_to_real(ctx, pdf_dict_getp(ctx, d.dict(w27), "BS/W")), c.written);
    EXPECT_EQ(w27->ReadBorderWidth(), c.written);
  }
  // A missing /BS is made.
  none->WriteBorderWidth(5);
  ASSERT_TRUE(pdf_is_dict(ctx, d.get(none, "BS")));
  EXPECT_FLOAT_EQ(pdf_to_real(ctx, pdf_dict_getp(ctx, d.dict(none), "BS/W")), 5);
  EXPECT_EQ(none->ReadBorderWidth(), 5);
  // A /BS that is not a dictionary neither breaks reading nor writing.
  (void)notDict->ReadBorderWidth();
  // After the set, reading returns 4 even though /BS started as the number 7.
  notDict->SetLineWidth(4);
  EXPECT_EQ(notDict->ReadBorderWidth(), 4);
}

TEST(KorvexAnnotCommon, HitTestUsesTheRectGrownByTheTolerance) {
  AnnotDoc d(oneSquare("", "/Rect [10 10 20 20]"));
  ASSERT_TRUE(d.ok());
  Korvex_Annotation *a = d.page->GetAnnot(0);
  ASSERT_NE(a, nullptr);
  struct Case {
    int x, y, tolerance;
    bool inside;
  } cases[] = {
      {15, 15, 0, true},  {10, 15, 0, false}, {20, 15, 0, false}, {15, 10, 0, false}, {15, 20, 0, false},
      {10, 15, 1, true},  {20, 15, 1, true},  {9, 15, 1, false},  {15, 21, 1, false}, {25, 25, 0, false},
      {11, 19, 0, true},  {8, 8, 3, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(a->HitTest(c.x, c.y, c.tolerance), c.inside) << c.x << "," << c.y << " tolerance " << c.tolerance;
}

TEST(KorvexAnnotCommon, ContentsAreUtf16BigEndianTextStrings) {
  char bytes[16];
  // The result is the byte count: two for the FE FF mark plus two for each UTF-16 unit, so "abc"
  // gives 2 + 6 = 8. A null output only counts.
  EXPECT_EQ(ToPdfTextString(nullptr, u"abc"), 8);
  memset(bytes, '#', sizeof bytes);
  EXPECT_EQ(ToPdfTextString(bytes, u"abc"), 8);
  EXPECT_EQ(std::string(bytes, 8), std::string("\xFE\xFF\x00" "a\x00" "b\x00" "c", 8));
  // The eight bytes are written and nothing more, so no terminator follows.
  EXPECT_EQ(bytes[8], '#');
  // Empty or null text gives 0 bytes, without even the mark.
  EXPECT_EQ(ToPdfTextString(nullptr, u""), 0);
  EXPECT_EQ(ToPdfTextString(nullptr, nullptr), 0);

  AnnotPdf p;
  p.annot("/Subtype /Square /Rect [10 10 50 50] /Contents (plain)");
  AnnotDoc d(p.build());
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  Korvex_Annotation *a = d.page->GetAnnot(0);
  ASSERT_NE(a, nullptr);
  // GetContents returns a count in UTF-16 units. Text without the FE FF mark, five one-byte
  // characters here, still counts 5.
  EXPECT_EQ(a->GetContents(nullptr), 5);  // PDFDocEncoded text reads too

  struct Case {
    std::u16string text;
    std::string written;
  } cases[] = {
      {u"abc", std::string("\xFE\xFF\x00" "a\x00" "b\x00" "c", 8)},
      {u"\uD55C\uAE00", std::string("\xFE\xFF\xD5\x5C\xAE\x00", 6)},
      {u"\U0001F600", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6)},
      {u"", std::string()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(kxp::utf16_to_utf8(c.text));
    a->SetContents(c.text.c_str());
    EXPECT_EQ(bytesOf(ctx, d.get(a, "Contents")), c.written);
    int n = a->GetContents(nullptr);
    ASSERT_EQ(n, (int)c.text.size());
    // Two extra '#' units after the n that GetContents should fill show that it writes exactly n
    // units and no terminator.
    std::u16string out(n + 2, u'#');
    EXPECT_EQ(a->GetContents(&out[0]), n);
    EXPECT_EQ(out, c.text + u"##");  // no terminator written
  }
}

TEST(KorvexAnnotCommon, GetRectOrdersTheCornersAndRefreshesTheRecord) {
  AnnotDoc d(oneSquare("", "/Rect [20 30 10 5]"));
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  Korvex_Annotation *a = d.page->GetAnnot(0);
  ASSERT_NE(a, nullptr);
  // A /Rect written with its corners swapped is read back with the smaller x and y first, so 20 30
  // 10 5 becomes 10 5 20 30.
  expectRect(a->GetRect(), 10, 5, 20, 30);

  // /Rect changed behind the object's back: GetRect reads it and updates the record.
  pdf_obj *r = pdf_new_array(ctx, d.doc.doc, 4);
  for (float v : {70.f, 80.f, 40.f, 60.f}) pdf_array_push_real(ctx, r, v);
  // /Rect is replaced on the dictionary directly, with no setter. GetRect must read the dictionary
  // itself rather than a cached copy.
  pdf_dict_put_drop(ctx, d.dict(a), PDF_NAME(Rect), r);
  expectRect(a->GetRect(), 40, 60, 70, 80);
  kx::pdf_annot *rec = a->GetAnnotRecord();
  // GetRect also rewrites the record's rect, and its pagerect, which is that rectangle taken
  // through the page's ctm.
  expectRect(rec->rect, 40, 60, 70, 80);
  fz_rect pr = fz_transform_rect(fz_make_rect(40, 60, 70, 80), d.page->page->ctm);
  expectRect(rec->pagerect, pr.x0, pr.y0, pr.x1, pr.y1);
}

TEST(KorvexAnnotCommon, ObjectWithoutARecordDoesNothing) {
  // An object with no document, page or record. Every call below has nothing to act on.
  Korvex_Annotation a(nullptr, nullptr, 0, KORVEX_ANNOT_SQUARE, false);
  EXPECT_EQ(a.GetAnnotRecord(), nullptr);
  EXPECT_EQ(a.Load(nullptr), KORVEX_ERR_NULL);
  a.SetColor(0xFF0000);
  a.SetColorKey("IC", 0xFF0000);
  a.SetLineWidth(3);
  a.WriteBorderWidth(3);
  a.SetContents(u"abc");
  a.SetRect(fz_make_rect(0, 0, 10, 10));
  a.SetModDate();
  a.SetFlags(4);
  a.SetUniqueName();
  a.ResetCache();
  // Each getter returns a neutral value. The border width is 0 here, whereas a real annotation
  // without /BS reads 1.
  EXPECT_EQ(a.GetColor(), KORVEX_NO_COLOR);
  EXPECT_EQ(a.GetColorKey("C"), KORVEX_NO_COLOR);
  EXPECT_EQ(a.ReadBorderWidth(), 0);
  EXPECT_EQ(a.GetContents(nullptr), 0);
  expectRect(a.GetRect(), 0, 0, 0, 0);
  // A zero rectangle grown by 100 would contain 0,0, so this false comes from having no record,
  // not from the geometry.
  EXPECT_FALSE(a.HitTest(0, 0, 100));

  // The markup form with no record likewise has no popup and no replies, and GetReply(0) returns
  // null rather than failing.
  Korvex_Annot_Square m(nullptr, nullptr, 0);
  EXPECT_EQ(m.Load(nullptr), KORVEX_ERR_NULL);
  m.SetOpacity(50);
  m.SetTitle(u"t");
  m.SetSubject(u"s");
  m.SetCreationDate();
  m.SetRect(fz_make_rect(0, 0, 10, 10));
  EXPECT_EQ(m.GetPopup(), nullptr);
  EXPECT_EQ(m.GetReplyCount(), 0);
  EXPECT_EQ(m.GetReply(0), nullptr);
}

// ---------------------------------------------------------------------------------------
// Markup entries and popups

TEST(KorvexAnnotMarkup, MissingPopupIsMadeBesideTheAnnotationInsideThePage) {
  struct Case {
    const char *rect;
    float x0, y0, x1, y1;
  } cases[] = {
      {"/Rect [100 100 200 150]", 300, 125, 480, 245},
      {"/Rect [500 700 600 780]", 432, 672, 612, 792},
      {"", 100, 0, 280, 120},  // no /Rect: placed from 0 0 0 0
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rect);
    // Loading is deferred so the xref length can be taken before LoadPage creates the popup.
    AnnotDoc d(oneSquare("", c.rect), false);
    ASSERT_EQ(d.openResult, KORVEX_OK);
    fz_context *ctx = d.ctx();
    int xref = d.xrefLen();
    ASSERT_EQ(d.page->LoadPage(), KORVEX_OK);
    // The load adds exactly one object, so no popup is created twice and nothing else is created.
    EXPECT_EQ(d.xrefLen(), xref + 1);  // one new object: the popup
    auto *sq = dynamic_cast<Korvex_Annot_Markup *>(d.page->GetAnnot(0));
    ASSERT_NE(sq, nullptr);
    ASSERT_NE(sq->GetPopup(), nullptr);
    pdf_obj *popupRef = d.get(sq, "Popup");
    ASSERT_TRUE(pdf_is_indirect(ctx, popupRef));
    EXPECT_EQ(pdf_to_num(ctx, popupRef), d.num(sq->GetPopup()));
    pdf_obj *popup = pdf_resolve_indirect(ctx, popupRef);
    EXPECT_EQ(nameOf(ctx, pdf_dict_gets(ctx, popup, "Type")), "Annot");
    EXPECT_EQ(nameOf(ctx, pdf_dict_gets(ctx, popup, "Subtype")), "Popup");
    EXPECT_EQ(pdf_to_int(ctx, pdf_dict_gets(ctx, popup, "F")), 28);
    // The new popup gets /Open false as a boolean, not an omitted key.
    pdf_obj *open = pdf_dict_gets(ctx, popup, "Open");
    EXPECT_TRUE(pdf_is_bool(ctx, open));
    EXPECT_FALSE(pdf_to_bool(ctx, open));
    pdf_obj *parent = pdf_dict_gets(ctx, popup, "Parent");
    EXPECT_TRUE(pdf_is_indirect(ctx, parent));
    // Object 5 is the square, as oneSquare always makes it.
    EXPECT_EQ(pdf_to_num(ctx, parent), 5);
    // For 500 700 600 780, the popup would be 700..880 by 740..860. It is pushed back to end at
    // 612 and 792, which gives 432 672 612 792. With no /Rect it starts from zero: 100..280 by
    // 0..120.
    expectRectArray(ctx, pdf_dict_gets(ctx, popup, "Rect"), c.x0, c.y0, c.x1, c.y1);
    // Appended to the page's /Annots; the popup is no table entry.
    pdf_obj *annots = d.annotsArray();
    ASSERT_EQ(pdf_array_len(ctx, annots), 2);
    EXPECT_EQ(pdf_to_num(ctx, pdf_array_get(ctx, annots, 0)), 5);
    EXPECT_EQ(pdf_to_num(ctx, pdf_array_get(ctx, annots, 1)), pdf_to_num(ctx, popupRef));
    // The popup is in /Annots but not in the table, so the count stays at 1.
    EXPECT_EQ(d.page->GetAnnotCount(), 1);
  }
}

TEST(KorvexAnnotMarkup, NewPopupIsKeptInsideThePageBoxNearItsEdges) {
  // A square near the right and top edges: its popup, 180 by 120 units 100 units to its
  // right, is pushed back inside the page's box (its crop box when it has one), whatever
  // the box's origin and the page's rotation (the box is the unturned one). On a page
  // smaller than the popup, the lower bounds win: the popup starts at the page's corner.
  struct Case {
    const char *what;
    const char *mediaBox;
    const char *pageExtra;
    const char *rect;
    fz_rect box;     // the page's box the popup must stay in
    fz_rect popup;   // where it goes
  } cases[] = {
      {"letter", "[0 0 612 792]", "", "[500 700 600 780]", {0, 0, 612, 792}, {432, 672, 612, 792}},
      {"box off the origin", "[100 100 712 892]", "", "[650 850 700 880]", {100, 100, 712, 892},
       {532, 772, 712, 892}},
      {"box around the origin", "[-300 -200 300 200]", "", "[250 150 290 190]", {-300, -200, 300, 200},
       {120, 80, 300, 200}},
      {"crop box", "[0 0 612 792]", "/CropBox [0 0 300 400]", "[250 350 290 390]", {0, 0, 300, 400},
       {120, 280, 300, 400}},
      {"turned by 90", "[0 0 400 300]", "/Rotate 90", "[350 250 390 290]", {0, 0, 400, 300}, {220, 180, 400, 300}},
      {"turned by 270, crop box off the origin", "[0 0 612 792]", "/Rotate 270 /CropBox [50 50 350 450]",
       "[300 400 340 440]", {50, 50, 350, 450}, {170, 330, 350, 450}},
      {"right edge only", "[0 0 612 792]", "/Rotate 180", "[560 300 600 340]", {0, 0, 612, 792},
       {432, 320, 612, 440}},
      {"top edge only", "[0 0 612 792]", "", "[100 760 150 790]", {0, 0, 612, 792}, {250, 672, 430, 792}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AnnotPdf p;
    p.mediaBox = c.mediaBox;
    p.pageExtra = c.pageExtra;
    p.annot(std::string("/Subtype /Square /Rect ") + c.rect);
    AnnotDoc d(p.build());
    ASSERT_TRUE(d.ok());
    auto *sq = dynamic_cast<Korvex_Annot_Markup *>(d.page->GetAnnot(0));
    ASSERT_NE(sq, nullptr);
    pdf_obj *popup = pdf_resolve_indirect(d.ctx(), d.get(sq, "Popup"));
    ASSERT_TRUE(pdf_is_dict(d.ctx(), popup));
    pdf_obj *rect = pdf_dict_gets(d.ctx(), popup, "Rect");
    expectRectArray(d.ctx(), rect, c.popup.x0, c.popup.y0, c.popup.x1, c.popup.y1);
    std::vector<float> v = kxt::numbersOf(d.ctx(), rect);
    ASSERT_EQ(v.size(), 4u);
    // This checks containment apart from the exact numbers, so a wrong expected value in a case
    // row would still be caught by this rule.
    EXPECT_TRUE(v[0] >= c.box.x0 && v[1] >= c.box.y0 && v[2] <= c.box.x1 && v[3] <= c.box.y1)
        << "outside the page's box: " << v[0] << " " << v[1] << " " << v[2] << " " << v[3];
  }
  // A page smaller than the popup, the square beyond its left and bottom edges.
  AnnotPdf small;
  small.mediaBox = "[0 0 100 80]";
  // The unclamped popup would be -150..30 by -175..-55. Raising it to the lower bounds gives 0 0
  // 180 120, which overruns the 100 by 80 page on the right and top. For that reason this case
  // skips the containment check.
  small.annot("/Subtype /Square /Rect [-300 -200 -250 -150]");
  AnnotDoc d(small.build());
  ASSERT_TRUE(d.ok());
  auto *sq = dynamic_cast<Korvex_Annot_Markup *>(d.page->GetAnnot(0));
  ASSERT_NE(sq, nullptr);
  expectRectArray(d.ctx(), pdf_dict_gets(d.ctx(), pdf_resolve_indirect(d.ctx(), d.get(sq, "Popup")), "Rect"), 0, 0,
                  180, 120);
}

TEST(KorvexAnnotMarkup, ExistingOrBrokenPopupIsKept) {
  struct Case {
    const char *name;
    std::function<void(AnnotPdf &)> build;
    // AnnotPdf.annot always adds /AP. Only a popup that is listed in /Annots reaches the table,
    // and there it becomes a generic entry.
    int records;  // a listed popup with an appearance is a record (a generic table entry)
  } cases[] = {
      {"existing popup",
       [](AnnotPdf &p) {
         p.annot("/Subtype /Square /Rect [100 100 200 150] /Popup 6 0 R");
         p.annot("/Subtype /Popup /Rect [300 100 400 200] /Parent 5 0 R /Open true");
       },
       2},
      {"popup not listed in /Annots",
       [](AnnotPdf &p) {
         p.annot("/Subtype /Square /Rect [100 100 200 150] /Popup 6 0 R");
         p.object("<< /Type /Annot /Subtype /Popup /Rect [300 100 400 200] /Parent 5 0 R >>");
       },
       1},
      {"popup object missing", [](AnnotPdf &p) { p.annot("/Subtype /Square /Rect [100 100 200 150] /Popup 99 0 R"); }, 1},
      {"popup a number", [](AnnotPdf &p) { p.annot("/Subtype /Square /Rect [100 100 200 150] /Popup 7"); }, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnnotPdf p;
    c.build(p);
    AnnotDoc d(p.build(), false);
    ASSERT_EQ(d.openResult, KORVEX_OK);
    fz_context *ctx = d.ctx();
    int xref = d.xrefLen();
    int listed = pdf_array_len(ctx, d.annotsArray());
    // The object is read before LoadPage so any change the load makes would show. pdf_load_object
    // returns a reference that the drop below releases.
    pdf_obj *square = pdf_load_object(ctx, d.doc.doc, 5);
    std::string beforeText = popupText(ctx, pdf_dict_gets(ctx, square, "Popup"));
    pdf_drop_obj(ctx, square);

    ASSERT_EQ(d.page->LoadPage(), KORVEX_OK);
    // Kept popups mean the load creates no object and appends no /Annots entry.
    EXPECT_EQ(d.xrefLen(), xref);
    EXPECT_EQ(pdf_array_len(ctx, d.annotsArray()), listed);
    ASSERT_EQ(d.page->GetAnnotCount(), c.records);
    Korvex_Annotation *sq = d.page->GetAnnot(0);
    ASSERT_TRUE(exactly<Korvex_Annot_Square>(sq));
    if (c.records == 2) {
      EXPECT_TRUE(exactly<Korvex_Annotation>(d.page->GetAnnot(1)));
      EXPECT_EQ(d.page->GetAnnot(1)->GetType(), KORVEX_ANNOT_POPUP);
    }
    // /Popup must be unchanged, whether it was a valid reference, a dangling reference or a
    // number.
    EXPECT_EQ(popupText(ctx, d.get(sq, "Popup")), beforeText);
  }
}

TEST(KorvexAnnotMarkup, ExistingPopupBecomesThePopupObject) {
  AnnotPdf p;
  p.annot("/Subtype /Square /Rect [100 100 200 150] /Popup 6 0 R");
  p.annot("/Subtype /Popup /Rect [300 100 400 200] /Parent 5 0 R");
  AnnotDoc d(p.build());
  ASSERT_TRUE(d.ok());
  auto *sq = dynamic_cast<Korvex_Annot_Markup *>(d.page->GetAnnot(0));
  ASSERT_NE(sq, nullptr);
  ASSERT_NE(sq->GetPopup(), nullptr);
  // The existing popup, object 6, is taken as the popup object, and its parent is set to the
  // square.
  EXPECT_EQ(d.num(sq->GetPopup()), 6);
  EXPECT_EQ(sq->GetPopup()->GetParent(), sq);
  // Its rectangle is left as it was.
  expectRectArray(d.ctx(), pdf_dict_gets(d.ctx(), d.dict(sq->GetPopup()), "Rect"), 300, 100, 400, 200);
}

TEST(KorvexAnnotMarkup, OpacityIsAPercentOfCa) {
  AnnotPdf p;
  p.annot("/Subtype /Square /Rect [10 10 50 50]");
  p.annot("/Subtype /Square /Rect [10 10 50 50] /CA 0.25");
  AnnotDoc d(p.build());
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  auto *a = dynamic_cast<Korvex_Annot_Markup *>(d.page->GetAnnot(0));
  auto *quarter = dynamic_cast<Korvex_Annot_Markup *>(d.page->GetAnnot(1));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(quarter, nullptr);
  // Without /CA the opacity reads 100; /CA 0.25 reads 25.
  EXPECT_EQ(a->GetOpacity(), 100);
  EXPECT_EQ(quarter->GetOpacity(), 25);
  struct Case {
    int set;
    float written;
    int read;
  } cases[] = {{150, 1, 100}, {-5, 0, 0}, {50, 0.5f, 50}, {100, 1, 100}, {0, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.set);
    a->SetOpacity(c.set);
    pdf_obj *ca = d.get(a, "CA");
    ASSERT_TRUE(pdf_is_number(ctx, ca));
    EXPECT_FLOAT_EQ(pdf_to_real(ctx, ca), c.written);
    EXPECT_EQ(a->GetOpacity(), c.read);
  }
}

TEST(KorvexAnnotMarkup, TitleSubjectCreationDateAndLineEndings) {
  AnnotDoc d(AnnotPdf().build());
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  auto *line = dynamic_cast<Korvex_Annot_Markup *>(d.page->CreateAnnot(KORVEX_ANNOT_LINE_ARROW));
  ASSERT_NE(line, nullptr);
  line->SetTitle(u"Kim \uD55C");
  line->SetSubject(u"Re");
  // The title is UTF-16BE behind FE FF: five units give 2 + 10 = 12 bytes.
  EXPECT_EQ(bytesOf(ctx, d.get(line, "T")), std::string("\xFE\xFF\x00K\x00i\x00m\x00 \xD5\x5C", 12));
  EXPECT_EQ(bytesOf(ctx, d.get(line, "Subj")), std::string("\xFE\xFF\x00R\x00" "e", 6));
  // The key is deleted first, so the check below shows that SetCreationDate writes the date itself
  // rather than keeping the one set at creation.
  pdf_dict_dels(ctx, d.dict(line), "CreationDate");
  line->SetCreationDate();
  EXPECT_TRUE(isPdfDate(bytesOf(ctx, d.get(line, "CreationDate"))));

  // With 12 as the second value the test expects /LE to hold one name, and /Cap to be written as
  // false.
  line->SetLineEndType(KORVEX_LE_OPEN_ARROW, 12);
  pdf_obj *le = d.get(line, "LE");
  ASSERT_TRUE(pdf_is_array(ctx, le));
  ASSERT_EQ(pdf_array_len(ctx, le), 1);
  EXPECT_EQ(nameOf(ctx, pdf_array_get(ctx, le, 0)), "OpenArrow");
  pdf_obj *cap = d.get(line, "Cap");
  EXPECT_TRUE(pdf_is_bool(ctx, cap));
  EXPECT_FALSE(pdf_to_bool(ctx, cap));

  // With two valid endings, /LE holds both names in argument order.
  line->SetLineEndType(KORVEX_LE_CLOSED_ARROW, KORVEX_LE_SLASH);
  le = d.get(line, "LE");
  ASSERT_EQ(pdf_array_len(ctx, le), 2);
  EXPECT_EQ(nameOf(ctx, pdf_array_get(ctx, le, 0)), "ClosedArrow");
  EXPECT_EQ(nameOf(ctx, pdf_array_get(ctx, le, 1)), "Slash");
}

TEST(KorvexAnnotMarkup, IntentNamesAndWrongIntentKinds) {
  struct Case {
    const char *name;
    int code;
  } cases[] = {
      {"FreeTextCallout", KORVEX_INTENT_FREETEXT_CALLOUT},   {"FreeTextTypeWriter", KORVEX_INTENT_FREETEXT_TYPEWRITER},
      {"LineArrow", KORVEX_INTENT_LINE_ARROW},               {"LineDimension", KORVEX_INTENT_LINE_DIMENSION},
      {"PolygonCloud", KORVEX_INTENT_POLYGON_CLOUD},         {"PolyLineDimension", KORVEX_INTENT_POLYLINE_DIMENSION},
      {"PolygonDimension", KORVEX_INTENT_POLYGON_DIMENSION}, {"lineArrow", KORVEX_INTENT_NONE},
      {"LineArrowX", KORVEX_INTENT_NONE},                    {"", KORVEX_INTENT_NONE},
  };
  // Intent names must match exactly, case included. "lineArrow", a longer name and the empty name
  // all map to KORVEX_INTENT_NONE.
  for (const Case &c : cases) EXPECT_EQ(IntentFromName(c.name), c.code) << c.name;

  AnnotDoc d(AnnotPdf().build());
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  Korvex_Annotation *a = d.page->CreateAnnot(KORVEX_ANNOT_LINE);
  ASSERT_NE(a, nullptr);
  pdf_obj *dict = d.dict(a);
  // GetIntentOf accepts /IT as a string as well as a name. This one is 13 bytes long.
  pdf_dict_puts_drop(ctx, dict, "IT", pdf_new_string(ctx, "LineDimension", 13));
  EXPECT_EQ(GetIntentOf(ctx, d.doc.doc, dict), KORVEX_INTENT_LINE_DIMENSION);
  pdf_dict_dels(ctx, dict, "IT");
  // Without /IT there is no intent, and no error is raised.
  EXPECT_EQ(GetIntentOf(ctx, d.doc.doc, dict), KORVEX_INTENT_NONE);
  pdf_dict_puts_drop(ctx, dict, "IT", pdf_new_int(ctx, 3));
  std::string caught;
  // An /IT of another kind raises an error through the library's fz_try/fz_catch, and the caught
  // message is compared exactly.
  fz_try(ctx) { GetIntentOf(ctx, d.doc.doc, dict); }
  fz_catch(ctx) caught = fz_caught_message(ctx);
  EXPECT_EQ(caught, "IT type is not string or name object.");
}

TEST(KorvexAnnotMarkup, FreeTextIntent) {
  AnnotPdf bad;
  bad.annot("/Subtype /FreeText /Rect [10 10 50 50] /IT 1");
  AnnotDoc d(bad.build(), false);
  ASSERT_EQ(d.openResult, KORVEX_OK);
  int result = -1;
  // A FreeText with a wrong /IT still loads: LoadPage returns OK and prints the message followed
  // by a blank line.
  std::string err = kxt::stderrOf([&] { result = d.page->LoadPage(); });
  EXPECT_EQ(result, KORVEX_OK);
  EXPECT_EQ(err, "Korvex_Annot_Markup::GetIntent(), IT type is not string or name object.\n\n");
  ASSERT_EQ(d.page->GetAnnotCount(), 1);
  // The FreeText keeps its class and the plain FreeText code. The table test below shows that the
  // same fault on a Line stops the table instead.
  EXPECT_TRUE(exactly<Korvex_Annot_FreeText>(d.page->GetAnnot(0)));
  EXPECT_EQ(d.page->GetAnnot(0)->GetType(), KORVEX_ANNOT_FREETEXT);

  AnnotPdf callout;
  callout.annot("/Subtype /FreeText /Rect [10 10 50 50] /IT /FreeTextCallout");
  AnnotDoc c(callout.build());
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(c.page->GetAnnotCount(), 1);
  auto *ft = dynamic_cast<Korvex_Annot_FreeText *>(c.page->GetAnnot(0));
  ASSERT_NE(ft, nullptr);
  // The callout intent changes the type code but not the class.
  EXPECT_EQ(ft->GetType(), KORVEX_ANNOT_FREETEXT_CALLOUT);
  EXPECT_EQ(ft->GetIntent(), KORVEX_INTENT_FREETEXT_CALLOUT);
}

// ---------------------------------------------------------------------------------------
// The page's annotation table

TEST(KorvexAnnotTable, TableIsMadeOnFirstCreateAndGrowsByFive) {
  AnnotDoc d(AnnotPdf().build());
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.loadResult, KORVEX_OK);
  EXPECT_EQ(d.page->GetAnnot(0), nullptr);
  EXPECT_EQ(d.page->GetAnnotCount(), 0);
  // Loading a page without annotations allocates no table.
  EXPECT_EQ(d.page->annotCapacity, 0);
  EXPECT_EQ(d.page->annots, nullptr);

  std::vector<Korvex_Annotation *> made;
  // The table is allocated with room for 5 on the first creation, and grows by 5 when the sixth
  // entry is added.
  const int capacityAfter[] = {5, 5, 5, 5, 5, 10, 10};
  for (int i = 0; i < 7; i++) {
    SCOPED_TRACE(i);
    Korvex_Annotation *a = d.page->CreateAnnot(i % 2 ? KORVEX_ANNOT_CIRCLE : KORVEX_ANNOT_SQUARE);
    ASSERT_NE(a, nullptr);
    made.push_back(a);
    EXPECT_EQ(d.page->GetAnnotCount(), i + 1);
    EXPECT_EQ(d.page->annotCapacity, capacityAfter[i]);
  }
  for (int i = 0; i < 7; i++) EXPECT_EQ(d.page->GetAnnot(i), made[i]) << i;
  // An index past the count, or below zero, returns null.
  EXPECT_EQ(d.page->GetAnnot(7), nullptr);
  EXPECT_EQ(d.page->GetAnnot(-1), nullptr);
}

TEST(KorvexAnnotTable, ClassFollowsSubtypeAndIntent) {
  struct Case {
    const char *entries;
    std::function<bool(const Korvex_Annotation *)> isClass;
    int type;
    bool markup;
  } cases[] = {
      {"/Subtype /Line /IT /LineArrow", exactly<Korvex_Annot_Line_Arrow>, KORVEX_ANNOT_LINE_ARROW, true},
      {"/Subtype /Line /IT (LineArrow)", exactly<Korvex_Annot_Line_Arrow>, KORVEX_ANNOT_LINE_ARROW, true},
      {"/Subtype /Line /IT /lineArrow", exactly<Korvex_Annot_Line>, KORVEX_ANNOT_LINE, true},
      {"/Subtype /Line /IT /LineDimension", exactly<Korvex_Annot_Line_Dimension>, KORVEX_ANNOT_LINE_DIMENSION, true},
      {"/Subtype /Line", exactly<Korvex_Annot_Line>, KORVEX_ANNOT_LINE, true},
      {"/Subtype /Polygon /IT /PolygonCloud", exactly<Korvex_Annot_Polygon_Cloud>, KORVEX_ANNOT_POLYGON_CLOUD, true},
      {"/Subtype /Polygon /IT /PolygonDimension", exactly<Korvex_Annot_Polygon_Dimension>,
       KORVEX_ANNOT_POLYGON_DIMENSION, true},
      {"/Subtype /Polygon", exactly<Korvex_Annot_Polygon>, KORVEX_ANNOT_POLYGON, true},
      {"/Subtype /PolyLine /IT /PolyLineDimension", exactly<Korvex_Annot_Polyline_Dimension>,
       KORVEX_ANNOT_POLYLINE_DIMENSION, true},
      {"/Subtype /PolyLine", exactly<Korvex_Annot_Polyline>, KORVEX_ANNOT_POLYLINE, true},
      {"/Subtype /Text", exactly<Korvex_Annot_Note>, KORVEX_ANNOT_TEXT, true},
      {"/Subtype /FreeText", exactly<Korvex_Annot_FreeText>, KORVEX_ANNOT_FREETEXT, true},
      {"/Subtype /Square", exactly<Korvex_Annot_Square>, KORVEX_ANNOT_SQUARE, true},
      {"/Subtype /Circle", exactly<Korvex_Annot_Circle>, KORVEX_ANNOT_CIRCLE, true},
      {"/Subtype /Highlight", exactly<Korvex_Annot_Highlight>, KORVEX_ANNOT_HIGHLIGHT, true},
      {"/Subtype /Underline", exactly<Korvex_Annot_Underline>, KORVEX_ANNOT_UNDERLINE, true},
      {"/Subtype /Squiggly", exactly<Korvex_Annot_Squiggly>, KORVEX_ANNOT_SQUIGGLY, true},
      {"/Subtype /StrikeOut", exactly<Korvex_Annot_StrikeOut>, KORVEX_ANNOT_STRIKEOUT, true},
      {"/Subtype /Stamp", exactly<Korvex_Annot_RubberStamp>, KORVEX_ANNOT_STAMP, true},
      {"/Subtype /Ink", exactly<Korvex_Annot_Ink>, KORVEX_ANNOT_INK, true},
      {"/Subtype /FileAttachment", exactly<Korvex_Annot_FileAttachment>, KORVEX_ANNOT_FILEATTACHMENT, true},
      {"/Subtype /Redact", exactly<Korvex_Annot_RedAct>, KORVEX_ANNOT_REDACT, true},
      {"/Subtype /Link", exactly<Korvex_Annotation>, KORVEX_ANNOT_LINK, false},
      {"/Subtype /Caret", exactly<Korvex_Annotation>, KORVEX_ANNOT_CARET, false},
      {"/Subtype /Frobnicate", exactly<Korvex_Annotation>, KORVEX_ANNOT_UNKNOWN, false},
      {"/Subtype /HandWrite", exactly<Korvex_Annotation>, KORVEX_ANNOT_UNKNOWN, false},
      {"", exactly<Korvex_Annotation>, KORVEX_ANNOT_UNKNOWN, false},
      {"/Subtype (Square)", exactly<Korvex_Annotation>, KORVEX_ANNOT_UNKNOWN, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entries);
    AnnotPdf p;
    p.annot(std::string("/Rect [10 10 50 50] ") + c.entries);
    AnnotDoc d(p.build());
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.loadResult, KORVEX_OK);
    ASSERT_EQ(d.page->GetAnnotCount(), 1);
    Korvex_Annotation *a = d.page->GetAnnot(0);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(c.isClass(a)) << typeid(*a).name();
    EXPECT_EQ(a->GetType(), c.type);
    EXPECT_EQ(a->IsMarkup(), c.markup);
    EXPECT_EQ(dynamic_cast<Korvex_Annot_Markup *>(a) != nullptr, c.markup);
    EXPECT_EQ(d.num(a), 5);
    EXPECT_EQ(d.page->widgetCount, 0);
  }
}

TEST(KorvexAnnotTable, WidgetsByFieldType) {
  AnnotPdf p;
  // /Ff 65536 sets bit 17, the PDF pushbutton flag for a /Btn field.
  p.annot("/Subtype /Widget /FT /Btn /Ff 65536 /T (push) /Rect [10 10 50 30]");
  p.annot("/Subtype /Widget /FT /Btn /T (check) /Rect [10 40 30 60]");
  p.annot("/Subtype /Widget /FT /Tx /T (text) /Rect [10 70 110 90]");
  AnnotDoc d(p.build());
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.loadResult, KORVEX_OK);
  ASSERT_EQ(d.page->GetAnnotCount(), 3);
  Korvex_Annotation *push = d.page->GetAnnot(0);
  // A push button gets only the base class and is not counted as a widget.
  EXPECT_TRUE(exactly<Korvex_Annotation>(push));
  EXPECT_FALSE(push->IsMarkup());

  auto *check = dynamic_cast<Korvex_Annot_Widget *>(d.page->GetAnnot(1));
  // A /Btn without the pushbutton flag becomes a checkbox, and its type code is still the generic
  // widget code.
  EXPECT_TRUE(exactly<Korvex_Annot_CheckBox>(check));
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->GetWidgetType(), KORVEX_WIDGET_CHECKBOX);
  EXPECT_EQ(check->GetType(), KORVEX_ANNOT_WIDGET);

  auto *text = dynamic_cast<Korvex_Annot_Widget *>(d.page->GetAnnot(2));
  EXPECT_TRUE(exactly<Korvex_Annot_TextField>(text));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetWidgetType(), KORVEX_WIDGET_TEXTFIELD);

  // widgetCount counts only the checkbox and the text field.
  EXPECT_EQ(d.page->widgetCount, 2);  // the push button does not count
}

TEST(KorvexAnnotTable, WrongIntentKindStopsTheTableBuild) {
  AnnotPdf p;
  p.annot("/Subtype /Square /Rect [10 10 50 50]");
  // A Line with an integer /IT makes the intent lookup fail while the table is being built.
  p.annot("/Subtype /Line /Rect [10 10 50 50] /IT 5");
  p.annot("/Subtype /Circle /Rect [10 10 50 50]");
  AnnotDoc d(p.build(), false);
  ASSERT_EQ(d.openResult, KORVEX_OK);
  int result = -1;
  kxt::stderrOf([&] { result = d.page->LoadPage(); });
  // LoadPage reports failure but leaves the page loaded. Entries before the bad one stay, and
  // entries after it, such as the Circle at index 2, are never built.
  EXPECT_EQ(result, KORVEX_ERR_FAILED);
  EXPECT_TRUE(d.page->isLoaded);
  EXPECT_TRUE(exactly<Korvex_Annot_Square>(d.page->GetAnnot(0)));
  EXPECT_EQ(d.page->GetAnnot(1), nullptr);
  EXPECT_EQ(d.page->GetAnnot(2), nullptr);
  // Building again fails the same way; unloading frees what was built.
  kxt::stderrOf([&] { EXPECT_EQ(d.page->MakeKorvexAnnotTable(), KORVEX_ERR_FAILED); });
  EXPECT_TRUE(exactly<Korvex_Annot_Square>(d.page->GetAnnot(0)));
  EXPECT_EQ(d.page->GetAnnot(1), nullptr);
  EXPECT_EQ(d.page->UnloadPage(), KORVEX_OK);
  EXPECT_EQ(d.page->GetAnnotCount(), 0);
  EXPECT_EQ(d.page->GetAnnot(0), nullptr);
  // After unloading, building the table is refused with KORVEX_ERR_PAGE_NOT_LOADED.
  kxt::stderrOf([&] { EXPECT_EQ(d.page->MakeKorvexAnnotTable(), KORVEX_ERR_PAGE_NOT_LOADED); });
}

TEST(KorvexAnnotTable, CreatingMarksThePageObjectOncePerLoad) {
  AnnotDoc d(AnnotPdf().build());
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  int pageNum = pdf_to_num(ctx, d.page->pageObj);
  // A fresh load starts with the flag clear; the first CreateAnnot sets it and marks the page
  // object, giving xref kind 'm'.
  EXPECT_EQ(d.page->isIncremental, 0);
  ASSERT_NE(d.page->CreateAnnot(KORVEX_ANNOT_SQUARE), nullptr);
  EXPECT_EQ(d.page->isIncremental, 1);
  EXPECT_EQ(kx::pdf_xref_kind(ctx, d.doc.doc, pageNum), 'm');

  // Store the page object again (kind 'a'): a second marking would turn it back to 'm'.
  pdf_obj *dict = pdf_keep_obj(ctx, d.pageDict());
  kx::pdf_update_object(ctx, d.doc.doc, pageNum, dict);
  pdf_drop_obj(ctx, dict);
  ASSERT_EQ(kx::pdf_xref_kind(ctx, d.doc.doc, pageNum), 'a');
  ASSERT_NE(d.page->CreateAnnot(KORVEX_ANNOT_CIRCLE), nullptr);
  // With the flag already set, CreateAnnot leaves the page object's kind alone, and 'a' survives.
  EXPECT_EQ(d.page->isIncremental, 1);
  EXPECT_EQ(kx::pdf_xref_kind(ctx, d.doc.doc, pageNum), 'a') << "the page object was marked a second time";

  // A new load marks again.
  ASSERT_EQ(d.page->UnloadPage(), KORVEX_OK);
  ASSERT_EQ(d.page->LoadPage(), KORVEX_OK);
  // A new load clears the flag, so the next creation marks the page object again.
  EXPECT_EQ(d.page->isIncremental, 0);
  ASSERT_NE(d.page->CreateAnnot(KORVEX_ANNOT_SQUARE), nullptr);
  EXPECT_EQ(d.page->isIncremental, 1);
  EXPECT_EQ(kx::pdf_xref_kind(ctx, d.doc.doc, pageNum), 'm');
}

TEST(KorvexAnnotTable, BadAnnotationEntriesDoNotStopTheLoad) {
  struct Case {
    const char *name;
    std::function<void(AnnotPdf &)> build;
    std::function<void(AnnotDoc &)> check;
  } cases[] = {
      {"/Annots a number", [](AnnotPdf &p) { p.annotsValue = "7"; },
       [](AnnotDoc &d) { EXPECT_EQ(d.page->GetAnnotCount(), 0); }},
      {"/Annots a dictionary",
       [](AnnotPdf &p) {
         p.annot("/Subtype /Square /Rect [10 10 50 50]");
         p.annotsValue = "<< /A 5 0 R >>";
       },
       [](AnnotDoc &d) { EXPECT_EQ(d.page->GetAnnotCount(), 0); }},
      {"/Annots a reference to a missing object", [](AnnotPdf &p) { p.annotsValue = "99 0 R"; },
       [](AnnotDoc &d) { EXPECT_EQ(d.page->GetAnnotCount(), 0); }},
      {"null, a missing object and direct dictionaries in /Annots",
       [](AnnotPdf &p) {
         p.annot("/Subtype /Square /Rect [10 10 50 50]");
         p.annotsValue =
             "[null 5 0 R 99 0 R 42 << /Type /Annot /Subtype /Link /Rect [1 1 2 2] /AP << /N 4 0 R >> >> "
             "<< /Type /Annot /Subtype /Square /Rect [60 60 90 90] /AP << /N 4 0 R >> >>]";
       },
       [](AnnotDoc &d) {
         // Null, the missing 99, the bare 42 and the direct dictionaries must not stop the load.
         // Only object 5 is counted, and exactly once; the direct dictionaries' entries are not
         // checked.
         int found = 0;
         for (int i = 0; i < d.page->GetAnnotCount(); i++)
           if (d.num(d.page->GetAnnot(i)) == 5) found++;
         EXPECT_EQ(found, 1);
       }},
      {"missing /Subtype", [](AnnotPdf &p) { p.annot("/Rect [10 10 50 50]"); },
       [](AnnotDoc &d) {
         ASSERT_EQ(d.page->GetAnnotCount(), 1);
         EXPECT_TRUE(exactly<Korvex_Annotation>(d.page->GetAnnot(0)));
         EXPECT_EQ(d.page->GetAnnot(0)->GetType(), KORVEX_ANNOT_UNKNOWN);
       }},
      {"/Rect not an array", [](AnnotPdf &p) { p.annot("/Subtype /Link /Rect (x)"); },
       [](AnnotDoc &d) {
         ASSERT_EQ(d.page->GetAnnotCount(), 1);
         // A /Rect that is not an array reads as all zero. A hit at 0,0 then fails, because the
         // strict test excludes the edges.
         expectRect(d.page->GetAnnot(0)->GetRect(), 0, 0, 0, 0);
         EXPECT_FALSE(d.page->GetAnnot(0)->HitTest(0, 0, 0));
       }},
      {"/C a string and /BS a name",
       [](AnnotPdf &p) { p.annot("/Subtype /Square /Rect [10 10 50 50] /C (red) /BS /Solid /CA (x) /IC 3"); },
       [](AnnotDoc &d) {
         ASSERT_EQ(d.page->GetAnnotCount(), 1);
         Korvex_Annotation *a = d.page->GetAnnot(0);
         // Neither a string /C nor a number /IC reads as a colour. The reads that follow are
         // checked only for returning.
         EXPECT_EQ(a->GetColorKey("C"), KORVEX_NO_COLOR);
         EXPECT_EQ(a->GetColorKey("IC"), KORVEX_NO_COLOR);
         (void)a->GetColor();
         (void)a->ReadBorderWidth();
         auto *m = dynamic_cast<Korvex_Annot_Markup *>(a);
         ASSERT_NE(m, nullptr);
         (void)m->GetOpacity();
         a->SetColor(0xFF0000);
         // SetColor replaces the string /C with a colour array, which then reads back with full
         // alpha.
         EXPECT_EQ(a->GetColorKey("C"), (int)0xFFFF0000);
       }},
      {"/Contents not a string",
       [](AnnotPdf &p) { p.annot("/Subtype /Square /Rect [10 10 50 50] /Contents 12 /T [1] /Subj /x"); },
       [](AnnotDoc &d) {
         ASSERT_EQ(d.page->GetAnnotCount(), 1);
         // A /Contents number counts as no text.
         EXPECT_EQ(d.page->GetAnnot(0)->GetContents(nullptr), 0);
       }},
      {"/IRT and /RT of wrong kinds",
       [](AnnotPdf &p) {
         p.annot("/Subtype /Text /Rect [10 10 50 50]");
         p.annot("/Subtype /Text /Rect [10 10 50 50] /IRT 5 /RT /R");
         p.annot("/Subtype /Text /Rect [10 10 50 50] /IRT 99 0 R /RT /R");
         p.annot("/Subtype /Text /Rect [10 10 50 50] /IRT 5 0 R /RT 7");
       },
       [](AnnotDoc &d) {
         ASSERT_GE(d.page->GetAnnotCount(), 1);
         auto *a = dynamic_cast<Korvex_Annot_Markup *>(d.page->GetAnnot(0));
         ASSERT_NE(a, nullptr);
         // Object 6 has a number /IRT, object 7 a dangling /IRT, and object 8 an /RT that is no
         // name. Only 8 could be taken as a reply, so one reply at most is allowed.
         EXPECT_LE(a->GetReplyCount(), 1);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnnotPdf p;
    c.build(p);
    AnnotDoc d(p.build());
    ASSERT_EQ(d.openResult, KORVEX_OK);
    EXPECT_EQ(d.loadResult, KORVEX_OK);
    ASSERT_TRUE(d.ok());
    c.check(d);
    // Each case also unloads, so freeing a table built from bad entries must succeed.
    EXPECT_EQ(d.page->UnloadPage(), KORVEX_OK);
  }
}

// ---------------------------------------------------------------------------------------
// Replies

TEST(KorvexAnnotReplies, RepliesAreListedDepthFirstWithLevels) {
  struct Case {
    const char *name;
    std::vector<std::string> replies;  // objects 6, 7, ... in /Annots order after A (5)
    std::vector<int> nums;
    std::vector<int> levels;
  } cases[] = {
      {"two replies and a reply to the first",
       {"/IRT 5 0 R /RT /R", "/IRT 5 0 R /RT /R", "/IRT 6 0 R /RT /R"},
       {6, 8, 7},
       {0, 1, 0}},
      {"a chain", {"/IRT 5 0 R /RT /R", "/IRT 6 0 R /RT /R"}, {6, 7}, {0, 1}},
      {"a reply to itself", {"/IRT 6 0 R /RT /R"}, {}, {}},
      {"two replies answering each other", {"/IRT 7 0 R /RT /R", "/IRT 6 0 R /RT /R"}, {}, {}},
      {"a cycle hanging off a reply",
       {"/IRT 5 0 R /RT /R", "/IRT 8 0 R /RT /R", "/IRT 7 0 R /RT /R"},
       {6},
       {0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnnotPdf p;
    p.annot("/Subtype /Text /Rect [10 10 30 30] /Contents (A)");
    for (const std::string &r : c.replies) p.annot("/Subtype /Text /Rect [10 10 30 30] " + r);
    AnnotDoc d(p.build());
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.loadResult, KORVEX_OK);
    // Replies answer another annotation through /IRT, and they get no table entries of their own.
    ASSERT_EQ(d.page->GetAnnotCount(), 1);  // replies are no table entries
    auto *a = dynamic_cast<Korvex_Annot_Markup *>(d.page->GetAnnot(0));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(d.num(a), 5);
    ASSERT_EQ(a->GetReplyCount(), (int)c.nums.size());
    for (size_t i = 0; i < c.nums.size(); i++) {
      // GetReply returns the reply's object, so its number is compared.
      EXPECT_EQ(pdf_to_num(d.ctx(), a->GetReply((int)i)), c.nums[i]) << i;
      EXPECT_EQ(a->GetReplyLevel((int)i), c.levels[i]) << i;
    }
    int n = (int)c.nums.size();
    EXPECT_EQ(a->GetReply(n), nullptr);
    EXPECT_EQ(a->GetReply(-1), nullptr);
  }
}

TEST(KorvexAnnotReplies, ReplyLevelPastTheEndIsOne) {
  AnnotPdf p;
  p.annot("/Subtype /Text /Rect [10 10 30 30]");
  p.annot("/Subtype /Text /Rect [10 10 30 30] /IRT 5 0 R /RT /R");
  p.annot("/Subtype /Text /Rect [10 10 30 30] /IRT 5 0 R /RT /R");
  p.annot("/Subtype /Text /Rect [10 10 30 30] /IRT 6 0 R /RT /R");
  AnnotDoc d(p.build());
  ASSERT_TRUE(d.ok());
  auto *a = dynamic_cast<Korvex_Annot_Markup *>(d.page->GetAnnot(0));
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->GetReplyCount(), 3);
  EXPECT_EQ(a->GetReply(3), nullptr);
  // Past the end, GetReply returns null but GetReplyLevel returns 1, not 0.
  EXPECT_EQ(a->GetReplyLevel(3), 1);
}

// ---------------------------------------------------------------------------------------
// Saving

TEST(KorvexAnnotSave, ChangedEntriesReadBackFromTheSavedFile) {
  AnnotPdf p;
  p.annot("/Subtype /Circle /Rect [300 300 350 350] /C [0 1 0]");
  AnnotDoc d(p.build());
  ASSERT_TRUE(d.ok());
  fz_context *ctx = d.ctx();
  // Changes are made to new annotations and to the loaded circle, so the save must write both
  // kinds.
  auto *sq = dynamic_cast<Korvex_Annot_Markup *>(d.page->CreateAnnot(KORVEX_ANNOT_SQUARE));
  ASSERT_NE(sq, nullptr);
  sq->SetRect(fz_make_rect(100, 100, 200, 150));
  sq->SetColor(0x0000FF);
  sq->SetLineWidth(3);
  sq->SetContents(u"\uD55C\uAE00");
  sq->SetTitle(u"Kim");
  sq->SetOpacity(50);
  Korvex_Annotation *line = d.page->CreateAnnot(KORVEX_ANNOT_LINE_ARROW);
  ASSERT_NE(line, nullptr);
  // White is stored as an empty /C, which is checked again after the save.
  line->SetColor(0xFFFFFF);
  Korvex_Annotation *circle = d.page->GetAnnot(0);
  ASSERT_NE(circle, nullptr);
  circle->SetColor(0xFF0000);

  // These values are taken before saving so the reopened file can be compared with them.
  std::string sqName = bytesOf(ctx, d.get(sq, "NM"));
  std::string sqDate = bytesOf(ctx, d.get(sq, "M"));
  std::string lineName = bytesOf(ctx, d.get(line, "NM"));
  int sqNum = d.num(sq);
  int popupNum = d.num(sq->GetPopup());
  int circleNum = d.num(circle);

  std::string out = d.dir.file("out.pdf");
  ASSERT_EQ(d.doc.SaveDocument(kxp::utf8_to_utf16(out).c_str()), KORVEX_OK);

  Korvex_Document back;
  // The saved file is opened in its own document, so the checks read the written bytes and not the
  // objects in memory.
  ASSERT_EQ(back.OpenDocument(kxp::utf8_to_utf16(out).c_str(), ""), KORVEX_OK);
  ASSERT_EQ(back.InitPages(), KORVEX_OK);
  fz_context *bctx = back.ctx;
  pdf_obj *annots = pdf_dict_get(bctx, pdf_resolve_indirect(bctx, back.PageObject(0)), PDF_NAME(Annots));
  ASSERT_TRUE(pdf_is_array(bctx, annots));
  pdf_obj *bsq = nullptr, *bline = nullptr, *bcircle = nullptr, *bpopup = nullptr;
  // The square and the line are found by /NM. The circle and the popup are found by the object
  // numbers taken before saving, so those numbers must survive the save.
  for (int i = 0; i < pdf_array_len(bctx, annots); i++) {
    pdf_obj *r = pdf_array_get(bctx, annots, i);
    pdf_obj *a = pdf_resolve_indirect(bctx, r);
    std::string nm = bytesOf(bctx, pdf_dict_gets(bctx, a, "NM"));
    if (nm == sqName) bsq = a;
    if (nm == lineName) bline = a;
    if (pdf_to_num(bctx, r) == circleNum) bcircle = a;
    if (pdf_to_num(bctx, r) == popupNum) bpopup = a;
  }
  ASSERT_NE(bsq, nullptr);
  ASSERT_NE(bline, nullptr);
  ASSERT_NE(bcircle, nullptr);
  ASSERT_NE(bpopup, nullptr);

  EXPECT_TRUE(isAnnotName(sqName));
  EXPECT_NE(sqName, lineName);
  EXPECT_EQ(nameOf(bctx, pdf_dict_gets(bctx, bsq, "Subtype")), "Square");
  EXPECT_EQ(numbersOf(bctx, pdf_dict_gets(bctx, bsq, "C")), (std::vector<float>{0, 0, 1}));
  EXPECT_FLOAT_EQ(pdf_to_real(bctx, pdf_dict_getp(bctx, bsq, "BS/W")), 3);
  EXPECT_EQ(bytesOf(bctx, pdf_dict_gets(bctx, bsq, "Contents")), std::string("\xFE\xFF\xD5\x5C\xAE\x00", 6));
  EXPECT_EQ(bytesOf(bctx, pdf_dict_gets(bctx, bsq, "T")), std::string("\xFE\xFF\x00K\x00i\x00m", 8));
  // /M equals the value taken before saving, so saving does not rewrite the modification date.
  EXPECT_EQ(bytesOf(bctx, pdf_dict_gets(bctx, bsq, "M")), sqDate);
  EXPECT_TRUE(isPdfDate(sqDate)) << sqDate;
  EXPECT_TRUE(isPdfDate(bytesOf(bctx, pdf_dict_gets(bctx, bsq, "CreationDate"))));
  EXPECT_FLOAT_EQ(pdf_to_real(bctx, pdf_dict_gets(bctx, bsq, "CA")), 0.5f);
  EXPECT_EQ(pdf_to_int(bctx, pdf_dict_gets(bctx, bsq, "F")), 4);
  expectRectArray(bctx, pdf_dict_gets(bctx, bsq, "Rect"), 100, 100, 200, 150);
  EXPECT_EQ(pdf_to_num(bctx, pdf_dict_gets(bctx, bsq, "Popup")), popupNum);
  EXPECT_EQ(pdf_to_num(bctx, pdf_dict_gets(bctx, bpopup, "Parent")), sqNum);
  // The popup keeps the place that SetRect gave it: 300 125 480 245.
  expectRectArray(bctx, pdf_dict_gets(bctx, bpopup, "Rect"), 300, 125, 480, 245);

  EXPECT_EQ(nameOf(bctx, pdf_dict_gets(bctx, bline, "Subtype")), "Line");
  pdf_obj *lineC = pdf_dict_gets(bctx, bline, "C");
  EXPECT_TRUE(pdf_is_array(bctx, lineC));
  // The line's white colour was saved as an empty /C array, not as three components.
  EXPECT_EQ(pdf_array_len(bctx, lineC), 0);
  // The circle's original green /C was replaced by the red that was set.
  EXPECT_EQ(numbersOf(bctx, pdf_dict_gets(bctx, bcircle, "C")), (std::vector<float>{1, 0, 0}));
}
