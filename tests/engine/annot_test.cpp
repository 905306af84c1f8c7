// Page records and annotation records: loading from /Annots, the appearance hook, and
// creating annotations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "appearance/appearance.h"
#include "load/load.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

// A one-page file. Objects: 1 catalog, 2 page tree, 3 the page (MediaBox [0 0 200 300],
// /Annots when given, the extra entries), 4 a form with /BBox [0 0 10 10], 5 a form with
// /BBox [0 0 20 40] turned by its /Matrix, then the given objects from 6 on.
std::string pageFile(const std::string &annots, const std::vector<std::string> &objects,
                     const std::string &pageExtra = "") {
  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  // The /Annots text is inserted raw, so a test can pass an array, a reference, a name or a
  // dictionary.
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] " +
        (annots.empty() ? std::string() : "/Annots " + annots) + " " + pageExtra + " >>");
  b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 g 0 0 10 10 re f");
  // The matrix [0 1 -1 0 0 0] maps (x, y) to (-y, x), so x' ranges over -40..0 and y' over 0..20.
  b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 20 40] /Matrix [0 1 -1 0 0 0]", "0 0 20 40 re f");
  for (const std::string &o : objects) b.add(o);
  return b.build();
}

// Loads a page record; null when the load fails, with the engine's error in *failure.
kx::pdf_page *loadCaught(fz_context *ctx, pdf_document *doc, pdf_obj *pageobj, int number, kxt::Caught *failure) {
  // page stays null when the load throws, because the assignment never happens.
  kx::pdf_page *page = nullptr;
  *failure = kxt::caught(ctx, [&] { page = kx::pdf_load_page(ctx, doc, pageobj, number); });
  return page;
}

// Creates an annotation (from dict when one is given); null when that fails, with the
// engine's message in *message.
kx::pdf_annot *createCaught(fz_context *ctx, pdf_document *doc, kx::pdf_page *page, int type, pdf_obj *dict,
                            std::string *message) {
  kx::pdf_annot *annot = nullptr;
  *message = kxt::caught(ctx, [&] {
    // Without dict, pdf_create_annot builds the dictionary itself; the tests below check what that
    // dictionary holds.
    annot = dict ? kx::pdf_create_annot_from_dict(ctx, doc, page, type, dict) : kx::pdf_create_annot(ctx, doc, page, type);
  }).message;
  return annot;
}

// A document opened from bytes with its first page loaded; the engine's messages collected.
struct PageDoc : kxt::OpenedDoc {
  kx::pdf_page *page = nullptr;
  int errorCode = 0;          // of a failed page load
  std::string error;

  // The hook is set before the page loads, so it runs for each entry of this first load.
  explicit PageDoc(const std::string &bytes, kx::pdf_appearance_hook *hook = nullptr) : OpenedDoc(bytes) {
    if (!doc) {
      error = "cannot open";
      return;
    }
    if (hook) kx::pdf_set_appearance_hook(doc, hook);
    kxt::Caught failure;
    page = loadCaught(ctx, doc, pageObj(), 0, &failure);
    // errorCode is set only when the load threw; error keeps the message either way so that
    // assertions can print it.
    if (failure.threw()) errorCode = failure.code;
    error = failure.message;
  }
  // pdf_drop_page runs even when page is null; a later test calls it with null directly.
  ~PageDoc() { kx::pdf_drop_page(ctx, page); }

  // The first kid of the page tree, object 3 in every file pageFile builds.
  pdf_obj *pageObj() { return pdf_array_get(ctx, pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages/Kids"), 0); }
  std::vector<kx::pdf_annot *> records() {
    std::vector<kx::pdf_annot *> out;
    // Follows the next links from the first record until null.
    for (kx::pdf_annot *a = kx::pdf_first_annot(ctx, page); a; a = kx::pdf_next_annot(ctx, a)) out.push_back(a);
    return out;
  }
  bool warned(const std::string &text) { return messages.warned(text); }
  int num(pdf_obj *obj) { return pdf_to_num(ctx, obj); }
};

using kxt::expectRect;

// Each of the six entries is compared with EXPECT_FLOAT_EQ, which allows a few units of rounding
// in the last place.
void expectMatrix(const fz_matrix &m, float a, float b, float c, float d, float e, float f) {
  EXPECT_FLOAT_EQ(m.a, a);
  EXPECT_FLOAT_EQ(m.b, b);
  EXPECT_FLOAT_EQ(m.c, c);
  EXPECT_FLOAT_EQ(m.d, d);
  EXPECT_FLOAT_EQ(m.e, e);
  EXPECT_FLOAT_EQ(m.f, f);
}

// A normal appearance that points at form object 4, whose box is [0 0 10 10].
const char kAp[] = "/AP << /N 4 0 R >>";

}  // namespace

// ---------------------------------------------------------------------------------------

TEST(AnnotTypes, CodesAndNamesFollowTheSystemTable) {
  // The index in this table is the type code: Text is 0, Square 4, Widget 19, 3D 24.
  const char *names[] = {"Text",      "Link",      "FreeText",  "Line",        "Square",  "Circle",
                         "Polygon",   "PolyLine",  "Highlight", "Underline",   "Squiggly", "StrikeOut",
                         "Stamp",     "Caret",     "Ink",       "Popup",       "FileAttachment", "Sound",
                         "Movie",     "Widget",    "Screen",    "PrinterMark", "TrapNet", "Watermark", "3D"};
  for (int i = 0; i < 25; i++) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(kx::pdf_annot_type_from_name(names[i]), i);
    EXPECT_STREQ(kx::pdf_annot_subtype_name(i), names[i]);
  }
  // Past the 25 table entries, names map only Redact (47); HandWrite, a lower-case name, the empty
  // name, Annot and null all give -1.
  struct { const char *name; int code; } others[] = {
      {"Redact", 47}, {"HandWrite", -1}, {"square", -1}, {"", -1}, {"Annot", -1}, {nullptr, -1}};
  for (auto &c : others) EXPECT_EQ(kx::pdf_annot_type_from_name(c.name), c.code) << (c.name ? c.name : "null");
  // subtype_name knows 46 and 47 but gives the empty string for codes outside its table, e.g. -1,
  // 25, 30, 45 and 48.
  struct { int code; const char *name; } written[] = {
      {46, "HandWrite"}, {47, "Redact"}, {-1, ""}, {25, ""}, {30, ""}, {45, ""}, {48, ""}};
  for (auto &c : written) EXPECT_STREQ(kx::pdf_annot_subtype_name(c.code), c.name) << c.code;

  kxt::Engine e;
  fz_context *ctx = e.ctx;
  // A string, not a name, so the subtype lookup gives -1 even though its text reads Square.
  pdf_obj *str = pdf_new_string(ctx, "Square", 6);
  EXPECT_EQ(kx::pdf_annot_type_from_subtype(ctx, PDF_NAME(Square)), 4);
  EXPECT_EQ(kx::pdf_annot_type_from_subtype(ctx, PDF_NAME(Redact)), 47);
  EXPECT_EQ(kx::pdf_annot_type_from_subtype(ctx, str), -1);
  EXPECT_EQ(kx::pdf_annot_type_from_subtype(ctx, nullptr), -1);
  // Subtype names as a file's parser makes them, the engine's known names and others.
  for (int i = 0; i < 25; i++) {
    pdf_obj *name = pdf_new_name(ctx, names[i]);
    EXPECT_EQ(kx::pdf_annot_type_from_subtype(ctx, name), i) << names[i];
    pdf_drop_obj(ctx, name);
  }
  for (auto &c : others) {
    if (!c.name) continue;
    pdf_obj *name = pdf_new_name(ctx, c.name);
    EXPECT_EQ(kx::pdf_annot_type_from_subtype(ctx, name), c.code) << c.name;
    pdf_drop_obj(ctx, name);
  }
  pdf_drop_obj(ctx, str);
}

// ---------------------------------------------------------------------------------------

namespace {

// One annotation (object 6, the only entry of /Annots) and the record it gives.
struct RecordCase {
  const char *name;
  std::string body;       // entries of object 6
  std::string extra;      // object 7
  // Whether the load makes a record for object 6 at all.
  bool kept;
  int type;
  int apNum;              // object number of the chosen appearance, 0 for none
  // The expected widget_type, -1 for every non-widget.
  int widget;
};

// Rectangles through the page matrix, and the appearance matrix.
struct GeometryCase {
  const char *name;
  std::string pageExtra;
  std::string body;       // entries of object 6
  // rect as read from the file; pagerect is the same rectangle after the page matrix.
  fz_rect rect, pagerect;
  fz_matrix matrix;
};

}  // namespace

TEST(AnnotLoad, RecordsTakeTypeFieldTypeAndAppearance) {
  const std::string btn = "/Subtype /Widget /FT /Btn ";
  // The /N dictionary maps On to object 5 and Off to 4; the record picks from it by /AS.
  const std::string states = "/AP << /N << /Off 4 0 R /On 5 0 R >> /D << /On 4 0 R /Off 4 0 R >> >> ";
  // In these cases a record is kept exactly when /AP resolves to a dictionary, even an empty one;
  // an /AP that is a name or an array, or no /AP at all, drops it. Unknown, missing and string
  // subtypes are still kept, with type -1.
  const RecordCase cases[] = {
      {"Square", std::string("/Subtype /Square /Rect [0 0 10 10] ") + kAp, "", true, 4, 4, -1},
      {"Text", std::string("/Subtype /Text ") + kAp, "", true, 0, 4, -1},
      {"ThreeD", std::string("/Subtype /3D ") + kAp, "", true, 24, 4, -1},
      {"Redact", std::string("/Subtype /Redact ") + kAp, "", true, 47, 4, -1},
      {"HandWrite", std::string("/Subtype /HandWrite ") + kAp, "", true, -1, 4, -1},
      {"MissingSubtype", kAp, "", true, -1, 4, -1},
      {"StringSubtype", std::string("/Subtype (Square) ") + kAp, "", true, -1, 4, -1},
      {"NoAppearance", "/Subtype /Caret /Rect [0 0 10 10]", "", false, 0, 0, 0},   // a kind never drawn
      {"AppearanceIsAName", "/Subtype /Square /AP /N", "", false, 0, 0, 0},
      {"AppearanceIsAnArray", "/Subtype /Square /AP [4 0 R]", "", false, 0, 0, 0},
      {"EmptyAppearanceDictionary", "/Subtype /Square /AP << >>", "", true, 4, 0, -1},
      {"AppearanceByReference", "/Subtype /Square /AP 7 0 R", "<< /N 5 0 R >>", true, 4, 5, -1},
      {"DownAppearanceNeverChosen", "/Subtype /Square /AP << /D 4 0 R >>", "", true, 4, 0, -1},
      {"StateChosenByAS", btn + states + "/AS /On", "", true, 19, 5, 1},
      {"StateNotInDictionary", btn + states + "/AS /Maybe", "", true, 19, 0, 1},
      {"StateWithoutAS", btn + states, "", true, 19, 0, 1},
      {"StateWhenNIsAStream", btn + "/AP << /N 4 0 R >> /AS /On", "", true, 19, 4, 1},
      {"PushButton", btn + "/Ff 65536 " + kAp, "", true, 19, 4, 0},
      {"RadioButton", btn + "/Ff 32768 " + kAp, "", true, 19, 4, 2},
      {"TextField", std::string("/Subtype /Widget /FT /Tx ") + kAp, "", true, 19, 4, 3},
      {"ListBox", std::string("/Subtype /Widget /FT /Ch ") + kAp, "", true, 19, 4, 4},
      {"ComboBox", std::string("/Subtype /Widget /FT /Ch /Ff 131072 ") + kAp, "", true, 19, 4, 5},
      {"Signature", std::string("/Subtype /Widget /FT /Sig ") + kAp, "", true, 19, 4, 6},
      {"InheritedFieldType", std::string("/Subtype /Widget /Parent 7 0 R ") + kAp, "<< /FT /Tx >>", true, 19, 4, 3},
      {"UnknownFieldType", std::string("/Subtype /Widget /FT /Foo ") + kAp, "", true, 19, 4, -1},
      {"WidgetWithoutField", std::string("/Subtype /Widget ") + kAp, "", true, 19, 4, -1},
      {"FieldTypeOnOtherSubtype", std::string("/Subtype /Square /FT /Tx ") + kAp, "", true, 4, 4, -1},
  };
  for (const RecordCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Object 6 is the annotation; a non-empty extra becomes object 7, the target of /AP 7 0 R or
    // /Parent 7 0 R.
    std::vector<std::string> objs = {"<< " + c.body + " >>"};
    if (!c.extra.empty()) objs.push_back(c.extra);
    PageDoc d(pageFile("[6 0 R]", objs));
    ASSERT_NE(d.page, nullptr) << d.error;
    std::vector<kx::pdf_annot *> recs = d.records();
    EXPECT_FALSE(d.warned("ignoring broken annotation"));
    if (!c.kept) {
      EXPECT_TRUE(recs.empty());
      // With no record, the tail pointer still points at the list head, so an append starts the
      // list.
      EXPECT_EQ(d.page->annot_tailp, &d.page->annots);
      continue;
    }
    ASSERT_EQ(recs.size(), 1u);
    kx::pdf_annot *a = recs[0];
    EXPECT_EQ(a->page, d.page);
    EXPECT_EQ(d.num(a->obj), 6);
    EXPECT_EQ(a->annot_type, c.type);
    // widget_type follows /FT and /Ff: a plain button 1, a push button (flag 65536) 0, a radio
    // (32768) 2, text 3, list 4, combo (131072) 5, signature 6; /FT may come from /Parent.
    EXPECT_EQ(a->widget_type, c.widget);
    // A stream under /N is used as it is even when /AS is present; a state dictionary yields an
    // appearance only when /AS names one of its keys.
    EXPECT_EQ(a->ap ? d.num(a->ap) : 0, c.apNum);
    EXPECT_EQ(a->ap_iteration, 0);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(d.page->annot_tailp, &a->next);
    // Without an appearance the matrix stays the identity.
    if (!a->ap) expectMatrix(a->matrix, 1, 0, 0, 1, 0, 0);
  }
}

TEST(AnnotLoad, RectanglesAndAppearanceMatrices) {
  // Its box [5 5 5 5] has no width or height to scale by.
  const std::string zeroForm = kxt::streamObject("/Type /XObject /Subtype /Form /BBox [5 5 5 5]", "");
  // The appearance matrix maps the form's box (after its /Matrix) onto the normalized /Rect: for
  // FormOntoRect, [0 0 10 10] onto [100 100 120 110] scales by 2 and 1 and moves by (100, 100);
  // for the turned box [-40 0 0 20], the scale is 2 and 0.5 and e = 0 + 40 * 2 = 80; a zero-sized
  // box is only moved, [5 5] to (10, 20), giving e = 5, f = 15.
  const GeometryCase cases[] = {
      // The page matrix of an unrotated page flips y: (x, y) -> (x, 300 - y).
      {"ReversedCorners", "", "/Rect [30 40 10 20] /AP << /N 4 0 R >>", {10, 20, 30, 40}, {10, 260, 30, 280},
       {2, 0, 0, 2, 10, 20}},
      // A quarter turn clockwise: (x, y) -> (y, x).
      {"RotatedPage", "/Rotate 90", "/Rect [10 20 30 40] /AP << /N 4 0 R >>", {10, 20, 30, 40},
       {20, 10, 40, 30}, {2, 0, 0, 2, 10, 20}},
      {"FormOntoRect", "", "/Rect [100 100 120 110] /AP << /N 4 0 R >>", {100, 100, 120, 110},
       {100, 190, 120, 200}, {2, 0, 0, 1, 100, 100}},
      // Object 5's box [0 0 20 40] turned by its matrix covers [-40 0 0 20].
      {"FormMatrixTurnsTheBox", "", "/Rect [0 0 80 10] /AP << /N 5 0 R >>", {0, 0, 80, 10}, {0, 290, 80, 300},
       {2, 0, 0, 0.5f, 80, 0}},
      {"ZeroSizedBox", "", "/Rect [10 20 30 60] /AP << /N 7 0 R >>", {10, 20, 30, 60}, {10, 240, 30, 280},
       {1, 0, 0, 1, 5, 15}},
      {"ShortRectArray", "", "/Rect [7 9] /AP << >>", {0, 0, 7, 9}, {0, 291, 7, 300}, {1, 0, 0, 1, 0, 0}},
      {"NonNumberEntries", "", "/Rect [10 /a 30 (b)] /AP << >>", {10, 0, 30, 0}, {10, 300, 30, 300},
       {1, 0, 0, 1, 0, 0}},
      {"RectIsAName", "", "/Rect /Box /AP << >>", {0, 0, 0, 0}, {0, 300, 0, 300}, {1, 0, 0, 1, 0, 0}},
      {"RectByReference", "", "/Rect 8 0 R /AP << >>", {1, 2, 3, 4}, {1, 296, 3, 298}, {1, 0, 0, 1, 0, 0}},
  };
  for (const GeometryCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Object 7 is the zero-sized form, and object 8 is the array [1 2 3 4] that RectByReference
    // points to.
    PageDoc d(pageFile("[6 0 R]", {"<< /Subtype /Square " + c.body + " >>", zeroForm, "[1 2 3 4]"}, c.pageExtra));
    ASSERT_NE(d.page, nullptr) << d.error;
    std::vector<kx::pdf_annot *> recs = d.records();
    ASSERT_EQ(recs.size(), 1u);
    // Missing entries and non-numbers read as 0 before the corners are ordered: [7 9] reads as (7,
    // 9, 0, 0), which becomes [0 0 7 9].
    expectRect(recs[0]->rect, c.rect.x0, c.rect.y0, c.rect.x1, c.rect.y1);
    // For ReversedCorners, y from 20 to 40 maps to 300 - 40 through 300 - 20, i.e. 260 to 280.
    expectRect(recs[0]->pagerect, c.pagerect.x0, c.pagerect.y0, c.pagerect.x1, c.pagerect.y1);
    const fz_matrix &m = c.matrix;
    expectMatrix(recs[0]->matrix, m.a, m.b, m.c, m.d, m.e, m.f);
  }
}

TEST(AnnotLoad, RepliesAndOddEntriesGetNoRecordsAndTheTailFollowsTheLastKept) {
  // /Annots (object 10, by reference): null, a lost object, a direct dictionary, a note,
  // its reply, a group reply, a reply whose /RT is a string, an entry without /AP, a
  // reply without /AP, and a last entry without /AP.
  std::string note = std::string("<< /Subtype /Text ") + kAp + " >>";
  std::string bare = "<< /Subtype /Caret >>";   // never drawn
  PageDoc d(pageFile("10 0 R",
                     {note,                                                              // 6
                      std::string("<< /Subtype /Text /IRT 6 0 R /RT /R ") + kAp + " >>",  // 7
                      std::string("<< /Subtype /Text /IRT 6 0 R /RT /Group ") + kAp + " >>",  // 8
                      std::string("<< /Subtype /Text /IRT 6 0 R /RT (R) ") + kAp + " >>",  // 9
                      std::string("[null 99 0 R << /Subtype /Circle ") + kAp +
                          " >> 6 0 R 7 0 R 8 0 R 11 0 R 9 0 R 12 0 R 13 0 R]",  // 10
                      bare,                                                     // 11
                      "<< /Subtype /Text /IRT 6 0 R /RT /R >>",                 // 12
                      bare}));                                                  // 13
  ASSERT_NE(d.page, nullptr) << d.error;
  std::vector<kx::pdf_annot *> recs = d.records();
  // Kept: the direct Circle, note 6, group reply 8, and reply 9 whose /RT is a string. Dropped:
  // null, the missing 99, reply 7 with /RT /R, and 11, 12 and 13, which have no /AP.
  ASSERT_EQ(recs.size(), 4u);
  // A direct dictionary in /Annots stays direct in its record.
  EXPECT_FALSE(pdf_is_indirect(d.ctx, recs[0]->obj));
  EXPECT_EQ(recs[0]->annot_type, 5);
  EXPECT_EQ(d.num(recs[1]->obj), 6);
  EXPECT_EQ(d.num(recs[2]->obj), 8);
  EXPECT_EQ(d.num(recs[3]->obj), 9);
  // Entry 13 is last in /Annots but dropped, so the tail is reply 9's next link.
  EXPECT_EQ(d.page->annot_tailp, &recs[3]->next);
  EXPECT_FALSE(d.warned("ignoring broken annotation"));

  // A created record goes after the last one kept.
  std::string message;
  kx::pdf_annot *made = createCaught(d.ctx, d.doc, d.page, 4, nullptr, &message);
  ASSERT_NE(made, nullptr) << message;
  recs = d.records();
  ASSERT_EQ(recs.size(), 5u);
  EXPECT_EQ(recs[4], made);
  EXPECT_EQ(d.page->annot_tailp, &made->next);
}

TEST(AnnotLoad, PagesWithoutAnAnnotsArrayHaveNoRecords) {
  // Only an array gives records: no entry, a name, a direct dictionary, a reference to a
  // dictionary and a missing object all give none.
  const char *annots[] = {"", "/None", "<< /Subtype /Square /AP << /N 4 0 R >> >>", "6 0 R", "99 0 R"};
  for (const char *a : annots) {
    SCOPED_TRACE(a);
    PageDoc d(pageFile(a, {std::string("<< /Subtype /Square ") + kAp + " >>"}));
    ASSERT_NE(d.page, nullptr) << d.error;
    EXPECT_EQ(d.page->annots, nullptr);
    EXPECT_EQ(d.page->annot_tailp, &d.page->annots);
    expectRect(d.page->mediabox, 0, 0, 200, 300);
    EXPECT_EQ(d.page->number, 0);
    EXPECT_EQ(d.num(d.page->obj), 3);
  }
}

TEST(AnnotLoad, PageObjectThatIsNoDictionaryFails) {
  // Object 6 is an array, so a reference to it does not name a page dictionary either.
  PageDoc d(pageFile("", {"[1 2 3]"}));
  ASSERT_NE(d.page, nullptr) << d.error;
  kxt::HeldObj ref6(d.ctx, d.ref(6)), ref99(d.ctx, d.ref(99));
  pdf_obj *notPages[] = {ref6, ref99, PDF_NAME(Page), nullptr};
  for (pdf_obj *obj : notPages) {
    kxt::Caught failure;
    // The number 2 is reported one-based as page 3; every case throws a generic error and returns
    // no page.
    EXPECT_EQ(loadCaught(d.ctx, d.doc, obj, 2, &failure), nullptr);
    EXPECT_EQ(failure.code, FZ_ERROR_GENERIC);
    EXPECT_EQ(failure.message, "page 3 is not a dictionary");
  }
  // The null cases must pass quietly: dropping, listing and freeing nothing.
  kx::pdf_drop_page(d.ctx, nullptr);
  EXPECT_EQ(kx::pdf_first_annot(d.ctx, nullptr), nullptr);
  EXPECT_EQ(kx::pdf_next_annot(d.ctx, nullptr), nullptr);
  kx::pdf_free_annot(d.ctx, nullptr);
}

// ---------------------------------------------------------------------------------------
// The appearance hook. It acts on the annotation's /NM: "write" gives it an appearance,
// "throw" raises an error, "later" asks to try again later. It logs what it saw.

namespace {

// What the hook saw of a record at the moment it was called.
struct HookSeen {
  std::string nm;
  fz_rect rect;
  int type, widget;
  bool hasAp;
  pdf_document *doc;
};
// Shared by the hook tests, each of which clears it before use.
std::vector<HookSeen> hookLog;

// The engine's throws leave this frame: nothing with a destructor lives in it.
void testHook(fz_context *ctx, pdf_document *doc, kx::pdf_annot *annot) {
  const char *nm = pdf_to_text_string(ctx, pdf_dict_gets(ctx, annot->obj, "NM"));
  hookLog.push_back({nm, annot->rect, annot->annot_type, annot->widget_type, annot->ap != nullptr, doc});
  if (!strcmp(nm, "write")) {
    // Builds /AP << /N 5 0 R >> in the annotation, which the load then reads as that record's
    // appearance.
    pdf_obj *ap = pdf_dict_put_dict(ctx, annot->obj, PDF_NAME(AP), 1);
    pdf_dict_put_drop(ctx, ap, PDF_NAME(N), pdf_new_indirect(ctx, doc, 5, 0));
  } else if (!strcmp(nm, "throw")) {
    // A generic error drops only this record, with a warning.
    fz_throw(ctx, FZ_ERROR_GENERIC, "cannot build appearance");
  } else if (!strcmp(nm, "later")) {
    // A try-later error ends the whole page load instead of dropping one record.
    fz_throw(ctx, FZ_ERROR_TRYLATER, "not yet");
  }
}

std::string hookFile(const std::vector<std::string> &names) {
  std::string annots = "[";
  std::vector<std::string> objs;
  for (size_t i = 0; i < names.size(); i++) {
    annots += std::to_string(6 + i) + " 0 R ";
    // The 'write' entry has no /AP of its own, so any appearance it ends up with came from the
    // hook.
    objs.push_back("<< /Subtype /Widget /FT /Tx /Rect [10 20 30 40] /NM (" + names[i] + ") " +
                   (names[i] == "write" ? "" : kAp) + " >>");
  }
  return pageFile(annots + "]", objs);
}

}  // namespace

TEST(AnnotHook, InstalledPerDocument) {
  PageDoc d(pageFile("", {}));
  PageDoc other(pageFile("", {}));
  // Every document the system opens carries the appearance synthesis.
  EXPECT_EQ(kx::pdf_get_appearance_hook(d.doc), &kx::synthesize_appearance);
  kx::pdf_set_appearance_hook(d.doc, testHook);
  EXPECT_EQ(kx::pdf_get_appearance_hook(d.doc), &testHook);
  EXPECT_EQ(kx::pdf_get_appearance_hook(other.doc), &kx::synthesize_appearance);
  // Null removes the hook; setting a hook changes only the document it is set on.
  kx::pdf_set_appearance_hook(d.doc, nullptr);
  EXPECT_EQ(kx::pdf_get_appearance_hook(d.doc), nullptr);
}

TEST(AnnotHook, RunsBeforeTheDictionaryIsReadAndItsErrorsDropOnlyThatRecord) {
  hookLog.clear();
  PageDoc d(hookFile({"plain", "write", "throw", "last"}), testHook);
  ASSERT_NE(d.page, nullptr) << d.error;

  // The hook saw every record, unfilled.
  ASSERT_EQ(hookLog.size(), 4u);
  for (const HookSeen &s : hookLog) {
    SCOPED_TRACE(s.nm);
    // At the time of the call every record has a zero rect, type -1, widget -1 and no appearance,
    // so the hook runs before the record is filled.
    expectRect(s.rect, 0, 0, 0, 0);
    EXPECT_EQ(s.type, -1);
    EXPECT_EQ(s.widget, -1);
    EXPECT_FALSE(s.hasAp);
    EXPECT_EQ(s.doc, d.doc);
  }

  // The appearance the hook wrote is the one loaded; the throwing record is dropped.
  std::vector<kx::pdf_annot *> recs = d.records();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(d.num(recs[0]->obj), 6);
  // plain keeps its own /AP, object 4.
  EXPECT_EQ(d.num(recs[0]->ap), 4);
  EXPECT_EQ(d.num(recs[1]->obj), 7);
  ASSERT_NE(recs[1]->ap, nullptr);
  EXPECT_EQ(d.num(recs[1]->ap), 5);
  EXPECT_EQ(recs[1]->widget_type, 3);
  // throw, object 8, was dropped, so last, object 9, comes straight after write.
  EXPECT_EQ(d.num(recs[2]->obj), 9);
  EXPECT_TRUE(d.warned("ignoring broken annotation"));
  EXPECT_EQ(d.page->annot_tailp, &recs[2]->next);
}

TEST(AnnotHook, TryLaterFailsThePageLoad) {
  hookLog.clear();
  PageDoc d(hookFile({"plain", "later", "last"}), testHook);
  EXPECT_EQ(d.page, nullptr);
  EXPECT_EQ(d.errorCode, FZ_ERROR_TRYLATER);
  EXPECT_EQ(d.error, "not yet");
  // The hook stopped at later, so last was never seen; no warning is given, because the whole load
  // failed rather than one record being dropped.
  EXPECT_EQ(hookLog.size(), 2u);
  EXPECT_FALSE(d.warned("ignoring broken annotation"));
}

// ---------------------------------------------------------------------------------------

TEST(AnnotCreate, NewAnnotationsAreStoredAppendedAndListed) {
  PageDoc d(pageFile("", {}));
  ASSERT_NE(d.page, nullptr) << d.error;
  // With no /Annots at the start, the first creation makes the array.
  ASSERT_EQ(pdf_dict_get(d.ctx, d.pageObj(), PDF_NAME(Annots)), nullptr);

  struct { int type; const char *subtype; } cases[] = {
      {46, "HandWrite"}, {47, "Redact"}, {30, ""}, {4, "Square"}, {0, "Text"}, {-1, ""}};
  int made = 0;
  for (auto &c : cases) {
    SCOPED_TRACE(c.type);
    std::string message;
    kx::pdf_annot *a = createCaught(d.ctx, d.doc, d.page, c.type, nullptr, &message);
    ASSERT_NE(a, nullptr) << message;
    made++;
    EXPECT_EQ(a->page, d.page);
    EXPECT_EQ(a->annot_type, c.type);
    EXPECT_EQ(a->widget_type, -1);
    EXPECT_EQ(a->ap, nullptr);
    expectRect(a->rect, 0, 0, 0, 0);
    expectRect(a->pagerect, 0, 0, 0, 0);

    // The record holds the new object's reference, the last entry of /Annots.
    ASSERT_TRUE(pdf_is_indirect(d.ctx, a->obj));
    int num = d.num(a->obj);
    EXPECT_EQ(kx::pdf_xref_kind(d.ctx, d.doc, num), 'a');
    pdf_obj *annots = pdf_dict_get(d.ctx, d.pageObj(), PDF_NAME(Annots));
    ASSERT_EQ(pdf_array_len(d.ctx, annots), made);
    EXPECT_EQ(d.num(pdf_array_get(d.ctx, annots, made - 1)), num);

    pdf_obj *dict = a->obj;
    // Exactly four entries: /Type /Annot, /Subtype, /F 4 and /Rect [0 0 0 0].
    EXPECT_EQ(pdf_dict_len(d.ctx, dict), 4);
    EXPECT_TRUE(pdf_name_eq(d.ctx, pdf_dict_get(d.ctx, dict, PDF_NAME(Type)), PDF_NAME(Annot)));
    pdf_obj *subtype = pdf_dict_get(d.ctx, dict, PDF_NAME(Subtype));
    ASSERT_TRUE(pdf_is_name(d.ctx, subtype));
    EXPECT_STREQ(pdf_to_name(d.ctx, subtype), c.subtype);
    EXPECT_EQ(pdf_dict_get_int(d.ctx, dict, PDF_NAME(F)), 4);
    pdf_obj *rect = pdf_dict_get(d.ctx, dict, PDF_NAME(Rect));
    ASSERT_EQ(pdf_array_len(d.ctx, rect), 4);
    for (int i = 0; i < 4; i++) {
      EXPECT_TRUE(pdf_is_number(d.ctx, pdf_array_get(d.ctx, rect, i)));
      EXPECT_EQ(pdf_array_get_real(d.ctx, rect, i), 0);
    }

    std::vector<kx::pdf_annot *> recs = d.records();
    ASSERT_EQ((int)recs.size(), made);
    EXPECT_EQ(recs.back(), a);
    EXPECT_EQ(d.page->annot_tailp, &a->next);
  }
}

TEST(AnnotCreate, FromDictionaryStoresItUnchangedWithItsOwnRect) {
  PageDoc d(pageFile("[6 0 R]", {std::string("<< /Subtype /Square ") + kAp + " >>"}, "/Rotate 90"));
  ASSERT_NE(d.page, nullptr) << d.error;
  ASSERT_EQ(d.records().size(), 1u);

  kxt::HeldObj dict(d.ctx, pdf_new_dict(d.ctx, d.doc, 3));
  pdf_dict_put(d.ctx, dict, PDF_NAME(Subtype), PDF_NAME(Circle));
  // Reversed corners, which the record reads in normalized order as [10 20 30 40].
  pdf_dict_put_drop(d.ctx, dict, PDF_NAME(Rect), pdf_new_rect(d.ctx, d.doc, fz_make_rect(30, 40, 10, 20)));
  pdf_dict_put_text_string(d.ctx, dict, PDF_NAME(Contents), "made by hand");
  std::string message;
  kx::pdf_annot *a = createCaught(d.ctx, d.doc, d.page, 5, dict, &message);
  ASSERT_NE(a, nullptr) << message;

  expectRect(a->rect, 10, 20, 30, 40);
  expectRect(a->pagerect, 10, 20, 30, 40);   // not through the rotated page matrix
  EXPECT_EQ(a->annot_type, 5);
  EXPECT_EQ(a->widget_type, -1);
  EXPECT_EQ(a->ap, nullptr);
  int num = d.num(a->obj);
  EXPECT_EQ(kx::pdf_xref_kind(d.ctx, d.doc, num), 'a');
  // The given dictionary becomes the stored object itself, and no /Type or /F is added to it.
  EXPECT_EQ(pdf_resolve_indirect(d.ctx, a->obj), dict.get());
  EXPECT_EQ(pdf_dict_len(d.ctx, dict), 3);
  EXPECT_EQ(pdf_dict_get(d.ctx, dict, PDF_NAME(Type)), nullptr);
  EXPECT_EQ(pdf_dict_get(d.ctx, dict, PDF_NAME(F)), nullptr);

  pdf_obj *annots = pdf_dict_get(d.ctx, d.pageObj(), PDF_NAME(Annots));
  ASSERT_EQ(pdf_array_len(d.ctx, annots), 2);
  EXPECT_EQ(d.num(pdf_array_get(d.ctx, annots, 1)), num);
  std::vector<kx::pdf_annot *> recs = d.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1], a);
  EXPECT_EQ(d.page->annot_tailp, &a->next);
}

TEST(AnnotCreate, FromDictionaryWithoutRectFailsAndStoresNothing) {
  PageDoc d(pageFile("", {}));
  ASSERT_NE(d.page, nullptr) << d.error;
  // The xref length beforehand, used to show that the failed creation adds no object.
  int len = pdf_xref_len(d.ctx, d.doc);

  kxt::HeldObj dict(d.ctx, pdf_new_dict(d.ctx, d.doc, 1));
  pdf_dict_put(d.ctx, dict, PDF_NAME(Subtype), PDF_NAME(Square));
  std::string message;
  EXPECT_EQ(createCaught(d.ctx, d.doc, d.page, 4, dict, &message), nullptr);
  EXPECT_EQ(message, "can't find Rect.");

  // /Annots was made before the failure and stays; nothing else changed.
  pdf_obj *annots = pdf_dict_get(d.ctx, d.pageObj(), PDF_NAME(Annots));
  ASSERT_TRUE(pdf_is_array(d.ctx, annots));
  EXPECT_EQ(pdf_array_len(d.ctx, annots), 0);
  EXPECT_EQ(pdf_xref_len(d.ctx, d.doc), len);
  EXPECT_EQ(d.page->annots, nullptr);
  EXPECT_EQ(d.page->annot_tailp, &d.page->annots);
  EXPECT_EQ(pdf_dict_len(d.ctx, dict), 1);
}
