// The document layer: open, page list, boxes and rotations, catalog text, close.
#include <gtest/gtest.h>


#include "Korvex_Document.h"
#include "Korvex_Page.h"
#include "kx_text.h"
#include "pdf_fixture.h"
#include "test_util.h"

using kxt::PdfBuilder;

namespace {

struct Opened {
  kxt::TempDir dir;
  Korvex_Document doc;
  int result = -1;
  explicit Opened(const std::string &bytes, const char *password = "") {
    std::string path = dir.file("in.pdf");
    kxt::writeFile(path, bytes);
    result = doc.OpenDocument(kxp::utf8_to_utf16(path).c_str(), password);
  }
};

std::string onePage(const std::string &pageEntries, const std::string &pagesEntries = "") {
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 " + pagesEntries + " >>");
  b.add("<< /Type /Page /Parent 2 0 R " + pageEntries + " >>");
  return b.build();
}

}  // namespace

// Each case is appended to the page's own dictionary and traced to a multiple of 90. For example,
// -90 normalises to 270 and 450 to 90. 44 snaps down to 0 and 46 snaps up to 90. 315 and 359 land
// on 360 rather than 0. A real 90.0 reads as 90, while a string (90) or no entry gives 0.
TEST(KorvexDocument, PageRotationsAreNormalisedAndSnappedFromThePagesOwnEntry) {
  struct Case {
    const char *rotate;
    int expected;
  } cases[] = {{"", 0},          {"/Rotate 0", 0},    {"/Rotate -90", 270}, {"/Rotate 450", 90},
               {"/Rotate 44", 0}, {"/Rotate 46", 90}, {"/Rotate 315", 360}, {"/Rotate 359", 360},
               {"/Rotate 180", 180}, {"/Rotate -360", 0}, {"/Rotate -45", 360}, {"/Rotate 90.0", 90},
               {"/Rotate (90)", 0}};
  // Every case builds and opens a fresh file, so no state carries over between cases.
  for (const Case &c : cases) {
    Opened o(onePage(std::string("/MediaBox [0 0 200 300] ") + c.rotate));
    ASSERT_EQ(o.result, KORVEX_OK) << c.rotate;
    ASSERT_EQ(o.doc.InitPages(), KORVEX_OK);
    EXPECT_EQ(o.doc.pageRotations[0], c.expected) << c.rotate;
  }
  // Inherited rotation is not the page's own.
  Opened inherited(onePage("/MediaBox [0 0 200 300]", "/Rotate 90"));
  ASSERT_EQ(inherited.doc.InitPages(), KORVEX_OK);
  EXPECT_EQ(inherited.doc.pageRotations[0], 0);
}

// Traced through the rule: 44.6 gives 45.1, which cuts to 45 and snaps to 90. 44.4 gives 44.9,
// which cuts to 44 and snaps to 0. -44.6 gives -44.1, which cuts towards zero to -44; that
// normalises to 316 and snaps to 360. 404.6 gives 405, which is 45 after normalising and snaps up
// to 90.
TEST(KorvexDocument, RealRotationsAreRoundedAlikeInPageInfoAndEffectiveRotation) {
  // A real is read as the engine reads a number as an integer: v + 0.5, cut towards zero.
  struct Case {
    const char *rotate;
    int expected;
  } cases[] = {{"44.6", 90},   {"44.4", 0},    {"44.5", 90},  {"134.6", 180}, {"89.5", 90},
               {"-44.6", 360}, {"-45.6", 360}, {"359.4", 360}, {"404.6", 90}, {"-89.6", 270}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rotate);
    // The page's own entry, and the same value inherited from the tree's root.
    Opened own(onePage(std::string("/MediaBox [0 0 200 300] /Rotate ") + c.rotate));
    ASSERT_EQ(own.doc.InitPages(), KORVEX_OK);
    EXPECT_EQ(own.doc.pageRotations[0], c.expected);
    // Loading the page must give the same rotation that InitPages stored in pageRotations.
    Korvex_Page *page = own.doc.GetPage(0, true);
    ASSERT_TRUE(page && page->isLoaded);
    EXPECT_EQ(page->rotate, c.expected);

    // In this copy the real sits only on the tree's root. ChangeRotate must write the same rounded
    // integer into the page object's own /Rotate.
    Opened inherited(onePage("/MediaBox [0 0 200 300]", std::string("/Rotate ") + c.rotate));
    ASSERT_EQ(inherited.doc.InitPagesForRotation(), KORVEX_OK);
    ASSERT_EQ(inherited.doc.ChangeRotate(), KORVEX_OK);
    pdf_obj *written = pdf_dict_get(inherited.doc.ctx, inherited.doc.GetPage(0, false)->pageObj, PDF_NAME(Rotate));
    EXPECT_EQ(pdf_to_int(inherited.doc.ctx, written), c.expected);
  }
}

// The cases check the box fallback. A CropBox with zero width, such as [10 20 10 220], falls back
// to the MediaBox. A zero-width MediaBox or a non-array value falls back to the 612 by 792
// default. A box with a negative origin is kept as it stands.
TEST(KorvexDocument, PageBoxIsCropBoxElseMediaBoxElseLetter) {
  struct Case {
    const char *entries;
    fz_rect expected;
  } cases[] = {
      {"", {0, 0, 612, 792}},
      {"/MediaBox [0 0 200 300]", {0, 0, 200, 300}},
      {"/MediaBox [0 0 200 300] /CropBox [10 20 110 220]", {10, 20, 110, 220}},
      {"/MediaBox [0 0 200 300] /CropBox [10 20 10 220]", {0, 0, 200, 300}},
      {"/MediaBox [-50 -60 150 240]", {-50, -60, 150, 240}},
      {"/MediaBox [5 5 5 9]", {0, 0, 612, 792}},
      {"/MediaBox (junk)", {0, 0, 612, 792}},
  };
  for (const Case &c : cases) {
    Opened o(onePage(c.entries));
    ASSERT_EQ(o.result, KORVEX_OK) << c.entries;
    ASSERT_EQ(o.doc.InitPages(), KORVEX_OK);
    fz_rect r = o.doc.pageBoxes[0];
    EXPECT_EQ(r.x0, c.expected.x0) << c.entries;
    EXPECT_EQ(r.y0, c.expected.y0) << c.entries;
    EXPECT_EQ(r.x1, c.expected.x1) << c.entries;
    EXPECT_EQ(r.y1, c.expected.y1) << c.entries;
  }
}

// Opening a file with no encryption reports passwordLevel 1 and isEncrypted 0.
TEST(KorvexDocument, PageListLifecycle) {
  Opened o(kxt::simplePages(3));
  ASSERT_EQ(o.result, KORVEX_OK);
  EXPECT_EQ(o.doc.pageCount, 3);
  EXPECT_EQ(o.doc.isEncrypted, 0);
  EXPECT_EQ(o.doc.passwordLevel, 1);
  EXPECT_EQ(o.doc.isLargeFile, 0);
  ASSERT_EQ(o.doc.InitPages(), KORVEX_OK);
  Korvex_Page **first = o.doc.pages;
  // A second InitPages keeps the existing page array instead of building a new one.
  EXPECT_EQ(o.doc.InitPages(), KORVEX_OK);
  EXPECT_EQ(o.doc.pages, first);
  // Indexes are clamped into the page list.
  EXPECT_EQ(o.doc.GetPage(-3, false), o.doc.pages[0]);
  EXPECT_EQ(o.doc.GetPage(5, false), o.doc.pages[2]);
  // Page 1 is loaded here. Its bounds match the 200 by 300 MediaBox that simplePages gives each
  // page.
  Korvex_Page *p = o.doc.GetPage(1, true);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->isLoaded);
  EXPECT_EQ(p->bounds.x1, 200);
  EXPECT_EQ(p->bounds.y1, 300);
  // Loading an already loaded page still returns KORVEX_OK, and a page without annotations has no
  // link list.
  EXPECT_EQ(p->LoadPage(), KORVEX_OK);
  EXPECT_EQ(p->GetLinks(), nullptr);
  EXPECT_EQ(p->UnloadPage(), KORVEX_OK);
  EXPECT_FALSE(p->isLoaded);
  // Closing clears doc, and a second close on the closed document is still accepted.
  EXPECT_EQ(o.doc.CloseDocument(), KORVEX_OK);
  EXPECT_EQ(o.doc.doc, nullptr);
  EXPECT_EQ(o.doc.CloseDocument(), KORVEX_OK);
  // The context outlives the document and serves the next open.
  fz_context *ctx = o.doc.ctx;
  // Reopening reuses the same fz_context, so ctx must not be dropped by CloseDocument.
  ASSERT_EQ(o.doc.OpenDocument(kxp::utf8_to_utf16(o.dir.file("in.pdf")).c_str(), ""), KORVEX_OK);
  EXPECT_EQ(o.doc.ctx, ctx);
}

// An empty Kids array makes InitPages fail. It leaves all three per-page arrays null, and GetPage
// then returns null even when asked to load.
TEST(KorvexDocument, DocumentWithoutPagesHasNoPageList) {
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [] /Count 0 >>");
  Opened o(b.build());
  ASSERT_EQ(o.result, KORVEX_OK);
  EXPECT_EQ(o.doc.InitPages(), KORVEX_ERR_FAILED);
  EXPECT_EQ(o.doc.pages, nullptr);
  EXPECT_EQ(o.doc.pageBoxes, nullptr);
  EXPECT_EQ(o.doc.pageRotations, nullptr);
  EXPECT_EQ(o.doc.GetPage(0, true), nullptr);
}

TEST(KorvexDocument, PageCountComesFromPagesThatExist) {
  // A one-page file claiming two billion pages: no allocation or loop per claimed page.
  Opened o(kxt::oddPageTree("3 0 R", "2000000000"));
  ASSERT_EQ(o.result, KORVEX_OK);
  EXPECT_EQ(o.doc.pageCount, 1);
  EXPECT_EQ(o.doc.InitPagesForRotation(), KORVEX_OK);
  EXPECT_EQ(o.doc.ChangeRotate(), KORVEX_OK);

  // Cycles and shared subtrees in the page tree are walked once.
  PdfBuilder cyc;
  cyc.add("<< /Type /Catalog /Pages 2 0 R >>");
  cyc.add("<< /Type /Pages /Kids [3 0 R 4 0 R 4 0 R 2 0 R] /Count 5 >>");
  cyc.add("<< /Type /Page /Parent 2 0 R >>");
  cyc.add("<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 2 0 R 4 0 R] /Count 1 >>");
  cyc.add("<< /Type /Page /Parent 4 0 R >>");
  Opened c(cyc.build());
  ASSERT_EQ(c.result, KORVEX_OK);
  EXPECT_EQ(c.doc.pageCount, 2);
  EXPECT_EQ(c.doc.InitPages(), KORVEX_OK);
}

TEST(KorvexDocument, LargeFileThresholdIsTwentyMebibytes) {
  std::string base = onePage("/MediaBox [0 0 100 100]");
  // The threshold is exclusive: a file of exactly KORVEX_LARGE_FILE_SIZE bytes is not large, and
  // one byte more is.
  for (long long extra : {0LL, 1LL}) {
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
    // A comment line pads the file to the exact size (the xref offset grows with it).
    size_t want = (size_t)(KORVEX_LARGE_FILE_SIZE + extra);
    // The first padding is sized against the file built without it. The header and body bytes then
    // make the file overshoot `want` by build().size() - want.
    b.preamble = "%" + std::string(want - b.build().size(), 'x') + "\n";
    // Shrinking by that overshoot plus one, and then adding the newline back on the next line,
    // leaves the comment line ending in a newline. The total then lands on `want`.
    b.preamble.resize(b.preamble.size() - (b.build().size() - want) - 1);
    b.preamble += "\n";
    std::string bytes = b.build();
    ASSERT_EQ((long long)bytes.size(), KORVEX_LARGE_FILE_SIZE + extra);
    Opened o(bytes);
    ASSERT_EQ(o.result, KORVEX_OK);
    EXPECT_EQ(o.doc.isLargeFile, extra ? 1 : 0);
  }
}

TEST(KorvexDocument, GetRootStringGivesUtf16Units) {
  PdfBuilder b;
  // "StampDate" as UTF-16BE with mark: H, U+D55C (Hangul), and a surrogate pair.
  b.add("<< /Type /Catalog /Pages 2 0 R /StampDate <FEFF0048D55CD83DDE00> /Plain (a\\007b) /Num 5 "
        "/Sub << /Key (deep) >> >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R >>");
  Opened o(b.build());
  ASSERT_EQ(o.result, KORVEX_OK);
  // A null buffer asks only for the length in UTF-16 units. H and the Hangul syllable count one
  // each, and the surrogate pair counts two, giving 4.
  int n = o.doc.GetRootString("StampDate", nullptr);
  ASSERT_EQ(n, 4);
  // The buffer gets one extra unit because the call writes a terminating zero after the 4 units.
  std::u16string buf(n + 1, u'\0');
  EXPECT_EQ(o.doc.GetRootString("StampDate", &buf[0]), 4);
  EXPECT_EQ(buf, std::u16string(u"H\uD55C\U0001F600") + u'\0');
  // Control characters of PDFDocEncoded text read as spaces.
  std::u16string plain(4, u'\0');
  // The octal escape \007 is a control character, read as a space. The result is "a b", 3 units
  // plus the terminator.
  EXPECT_EQ(o.doc.GetRootString("Plain", &plain[0]), 3);
  EXPECT_EQ(plain, std::u16string(u"a b") + u'\0');
  char16_t deep[5] = {};
  // A slash in the key walks nested dictionaries from the catalog.
  EXPECT_EQ(o.doc.GetRootString("Sub/Key", deep), 4);
  EXPECT_EQ(std::u16string(deep), u"deep");
  // A missing key, a non-string value, and a document never opened all give 0.
  EXPECT_EQ(o.doc.GetRootString("Missing", nullptr), 0);
  EXPECT_EQ(o.doc.GetRootString("Num", nullptr), 0);
  Korvex_Document closed;
  EXPECT_EQ(closed.GetRootString("StampDate", nullptr), 0);
}

TEST(KorvexDocument, FailedOpensReturnAClearCodeAndLeaveNothingOpen) {
  kxt::TempDir dir;
  std::string pdf = kxt::simplePages(2);
  struct Case {
    const char *name;
    std::string bytes;  // empty name of file: the path is a folder or missing
  } cases[] = {
      {"empty", ""},
      {"random", std::string("\x13\x37\xfe\x00garbage\x01\x02", 14)},
      {"text", "hello world, no pdf here\n"},
      {"truncated header", pdf.substr(0, 20)},
  };
  for (const Case &c : cases) {
    std::string path = dir.file(c.name);
    kxt::writeFile(path, c.bytes);
    Korvex_Document doc;
    EXPECT_EQ(doc.OpenDocument(kxp::utf8_to_utf16(path).c_str(), ""), KORVEX_ERR_FAILED) << c.name;
    EXPECT_EQ(doc.doc, nullptr) << c.name;
    EXPECT_EQ(doc.pageCount, 0) << c.name;
  }
  Korvex_Document doc;
  // A missing file and a path naming a folder both fail without leaving a document open.
  EXPECT_EQ(doc.OpenDocument(kxp::utf8_to_utf16(dir.file("missing.pdf")).c_str(), ""), KORVEX_ERR_FAILED);
  EXPECT_EQ(doc.OpenDocument(kxp::utf8_to_utf16(dir.path).c_str(), ""), KORVEX_ERR_FAILED);
  EXPECT_EQ(doc.doc, nullptr);
}

TEST(KorvexDocument, DamagedFilesAreRepaired) {
  std::string pdf = kxt::simplePages(2);
  // Broken cross-reference offsets and a missing table: the engine's repair finds the objects.
  std::string badOffsets = pdf;
  // The match is the free entry of object 0. Adding 10 skips past it to the next entry, whose
  // 10-digit offset is overwritten.
  size_t x = badOffsets.find(" 65535 f \n") + 10;
  badOffsets.replace(x, 10, "0000009999");
  // Cutting everything from "xref\n" on removes the table and the trailer.
  std::string noXref = pdf.substr(0, pdf.find("xref\n"));
  for (const std::string &bytes : {badOffsets, noXref}) {
    Opened o(bytes);
    ASSERT_EQ(o.result, KORVEX_OK);
    EXPECT_EQ(o.doc.pageCount, 2);
    EXPECT_EQ(o.doc.InitPagesForRotation(), KORVEX_OK);
    EXPECT_EQ(o.doc.ChangeRotate(), KORVEX_OK);
  }
}

TEST(KorvexDocument, EncryptedDocumentsOpenWithTheEmptyUserPassword) {
  if (!kxt::haveTool("qpdf")) GTEST_SKIP() << "qpdf missing";
  kxt::TempDir dir;
  std::string plain = dir.file("plain.pdf");
  kxt::writeFile(plain, kxt::simplePages(1));
  struct Case {
    const char *user;
    const char *owner;
    const char *password;
    int result;
    int level;
  } cases[] = {
      {"", "owner", "", KORVEX_OK, 0},
      {"", "", "", KORVEX_OK, 1},
      {"user", "owner", "", KORVEX_ERR_PASSWORD, -99},
      {"user", "owner", "user", KORVEX_OK, 0},
      {"user", "owner", "owner", KORVEX_OK, 1},
  };
  for (const Case &c : cases) {
    std::string enc = dir.file("enc.pdf");
    // Each case rewrites enc.pdf from the same plain file with 128-bit AES.
    ASSERT_EQ(kxt::run({"qpdf", "--encrypt", c.user, c.owner, "128", "--use-aes=y", "--", plain, enc}).status, 0);
    Korvex_Document doc;
    EXPECT_EQ(doc.OpenDocument(kxp::utf8_to_utf16(enc).c_str(), c.password), c.result) << c.user << "/" << c.password;
    if (c.result == KORVEX_OK) {
      EXPECT_EQ(doc.isEncrypted, 1);
      EXPECT_EQ(doc.passwordLevel, c.level) << c.user << "/" << c.password;
      EXPECT_EQ(doc.pageCount, 1);
    } else {
      EXPECT_EQ(doc.doc, nullptr);
    }
  }
}

TEST(KorvexDocument, RotationMarksEveryPageObjectChanged) {
  Opened o(kxt::simplePages(3, "", "/Rotate 90"));
  ASSERT_EQ(o.result, KORVEX_OK);
  ASSERT_EQ(o.doc.InitPagesForRotation(), KORVEX_OK);
  // InitPagesForRotation builds the page list without computing page boxes.
  EXPECT_EQ(o.doc.pageBoxes, nullptr);
  ASSERT_EQ(o.doc.ChangeRotate(), KORVEX_OK);
  for (int i = 0; i < 3; i++) {
    Korvex_Page *p = o.doc.GetPage(i, false);
    int num = pdf_to_num(o.doc.ctx, p->pageObj);
    // 'm' from pdf_xref_kind is expected for each page object after the rotation pass, and each
    // page carries an integer /Rotate of 90.
    EXPECT_EQ(kx::pdf_xref_kind(o.doc.ctx, o.doc.doc, num), 'm');
    pdf_obj *rot = pdf_dict_get(o.doc.ctx, p->pageObj, PDF_NAME(Rotate));
    EXPECT_TRUE(pdf_is_int(o.doc.ctx, rot));
    EXPECT_EQ(pdf_to_int(o.doc.ctx, rot), 90);
  }
}

TEST(KorvexDocument, RotationFailsWhenAnyPageCannotBeLoaded) {
  // Only the first page is lost; the last one loads. The run still reports the failure.
  Opened o(kxt::oddPageTree("9 0 R 3 0 R", "2"));
  ASSERT_EQ(o.result, KORVEX_OK);
  EXPECT_EQ(o.doc.pageCount, 2);
  ASSERT_EQ(o.doc.InitPages(), KORVEX_OK);
  // The page that cannot be read keeps the 612-wide default box.
  EXPECT_EQ(o.doc.pageBoxes[0].x1, 612);  // the lost page keeps the default box
  // ChangeRotate goes on past the failed page but returns KORVEX_ERR_PAGE_LOAD for the run.
  EXPECT_EQ(o.doc.ChangeRotate(), KORVEX_ERR_PAGE_LOAD);
  EXPECT_FALSE(o.doc.pages[0]->isLoaded);
  // The page that loaded got its rotation; its tables were dropped again right after.
  EXPECT_FALSE(o.doc.pages[1]->isLoaded);
  pdf_obj *rot = pdf_dict_get(o.doc.ctx, o.doc.pages[1]->pageObj, PDF_NAME(Rotate));
  EXPECT_TRUE(pdf_is_int(o.doc.ctx, rot));
}

TEST(KorvexDocument, LinksAreReadFromTheLoadedPage) {
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  // Page 0 has a quarter turn and two links: one to a URI and one to a destination on page 4 0 R,
  // the second page.
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Rotate 90 /Annots [5 0 R 6 0 R] >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>");
  b.add("<< /Type /Annot /Subtype /Link /Rect [10 20 110 40] /A << /S /URI /URI (https://example.invalid/a) >> >>");
  b.add("<< /Type /Annot /Subtype /Link /Rect [10 50 110 70] /Dest [4 0 R /Fit] >>");
  Opened o(b.build());
  ASSERT_EQ(o.doc.InitPages(), KORVEX_OK);
  Korvex_Page *p = o.doc.GetPage(0, false);
  EXPECT_EQ(p->GetLinks(), nullptr);  // not loaded
  ASSERT_EQ(p->LoadPage(), KORVEX_OK);
  EXPECT_EQ(p->rotate, 90);
  // With /Rotate 90, the loaded bounds swap the 200 by 300 MediaBox to 300 by 200.
  EXPECT_EQ(p->bounds.x1, 300);  // a quarter turn: the page is as wide as it was tall
  EXPECT_EQ(p->bounds.y1, 200);
  fz_link *links = p->GetLinks();
  ASSERT_NE(links, nullptr);
  ASSERT_NE(links->next, nullptr);
  EXPECT_STREQ(links->uri, "https://example.invalid/a");
  // The link list follows the Annots order. The destination link's uri starts with #page=2,
  // because the target is the second page.
  EXPECT_EQ(std::string(links->next->uri).rfind("#page=2", 0), 0u) << links->next->uri;
  // A second GetLinks returns the same list, and UnloadPage resets links to null.
  EXPECT_EQ(p->GetLinks(), links);
  EXPECT_EQ(p->UnloadPage(), KORVEX_OK);
  EXPECT_EQ(p->links, nullptr);
}
