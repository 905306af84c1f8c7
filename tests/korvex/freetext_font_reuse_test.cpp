// The free-text font resource across the pages of one document: the font file is read
// once and reused for every page, each page still gets its own resource (new objects of
// the same content as a fresh build of the font), and nothing outlives the document.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Korvex_Annot_FreeText.h"
#include "Korvex_Document.h"
#include "Korvex_Page.h"
#include "fonts/fonts.h"
#include "kx_text.h"
#include "pdf_fixture.h"
#include "test_util.h"
#include "write/write.h"

namespace {

const char *const kLiberationPath = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// A document of n pages without resources, opened with its pages listed.
struct Pages {
  kxt::TempDir dir;
  Korvex_Document doc;
  std::vector<std::string> warnings;
  explicit Pages(int n) {
    if (doc.InitializeContext(nullptr, nullptr, 0) != KORVEX_OK) return;
    fz_set_warning_callback(doc.ctx, [](void *user, const char *m) { static_cast<Pages *>(user)->warnings.push_back(m); },
                            this);
    fz_set_error_callback(doc.ctx, [](void *, const char *) {}, nullptr);
    std::string path = dir.file("in.pdf");
    kxt::writeFile(path, kxt::simplePages(n));
    if (doc.OpenDocument(kxp::utf8_to_utf16(path).c_str(), "") == KORVEX_OK) doc.InitPages();
  }
  // SetAnnotInfo on a new free-text annotation of page i with the given font file.
  int stamp(int i, const std::string &fontFile) {
    Korvex_Page *page = doc.GetPage(i, true);
    if (!page) return -1;
    auto *a = dynamic_cast<Korvex_Annot_FreeText *>(page->CreateAnnot(KORVEX_ANNOT_FREETEXT));
    if (!a) return -1;
    std::u16string font = kxp::utf8_to_utf16(fontFile);
    return a->SetAnnotInfo(0, 0, u"APPROVED", 15, 0x00FF00, 100, u"test", u"test",
                           fontFile.empty() ? nullptr : font.c_str());
  }
  pdf_obj *fontEntry(int i, const char *name) {
    pdf_obj *page = pdf_resolve_indirect(doc.ctx, doc.PageObject(i));
    return pdf_dict_gets(doc.ctx, pdf_dict_getp(doc.ctx, page, "Resources/Font"), name);
  }
};

// The font resource with its descendant and descriptor, printed with their references
// resolved, so two resources compare by content.
std::string content(fz_context *ctx, pdf_obj *type0) {
  pdf_obj *cid = pdf_array_get(ctx, pdf_dict_get(ctx, type0, PDF_NAME(DescendantFonts)), 0);
  pdf_obj *descriptor = pdf_dict_get(ctx, cid, PDF_NAME(FontDescriptor));
  std::string text;
  for (pdf_obj *o : {type0, cid, descriptor}) {
    fz_buffer *buf = fz_new_buffer(ctx, 256);
    fz_output *out = fz_new_output_with_buffer(ctx, buf);
    kx::pdf_print_obj(ctx, out, pdf_resolve_indirect(ctx, o));
    fz_close_output(ctx, out);
    fz_drop_output(ctx, out);
    text += kxt::takeBuffer(ctx, buf) + "\n";
  }
  // The references differ from page to page; the rest must not.
  for (size_t at; (at = text.find(" 0 R")) != std::string::npos;) {
    size_t start = text.find_last_not_of("0123456789", at - 1) + 1;
    text.replace(start, at + 4 - start, "@");
  }
  return text;
}

TEST(KorvexFreeTextFontReuse, EveryPageGetsItsOwnResourceFromOneReading) {
  kxt::TempDir fonts;
  std::string font = fonts.file("stamp.ttf");
  std::filesystem::copy_file(kLiberationPath, font);

  Pages d(3);
  ASSERT_EQ(d.doc.pageCount, 3);
  fz_context *ctx = d.doc.ctx;
  ASSERT_EQ(d.stamp(0, font), KORVEX_OK);
  // The file is gone after the first page: the later pages use what was read.
  std::filesystem::remove(font);
  ASSERT_EQ(d.stamp(1, font), KORVEX_OK);
  ASSERT_EQ(d.stamp(2, font), KORVEX_OK);
  ASSERT_EQ(d.stamp(2, ""), KORVEX_OK);   // the built-in face beside it

  // What a fresh build from the file gives, as the writer builds it without reuse.
  pdf_obj *fresh = kx::write_korean_type0_font(ctx, d.doc.doc, kLiberationPath);
  ASSERT_NE(fresh, nullptr);
  std::string expected = content(ctx, fresh);
  pdf_drop_obj(ctx, fresh);
  ASSERT_NE(expected.find("/Encoding/KSCms-UHC-H"), std::string::npos) << expected;
  ASSERT_NE(expected.find("/FontName/LiberationSans"), std::string::npos) << expected;

  std::vector<int> nums;
  for (int i = 0; i < 3; i++) {
    pdf_obj *ref = d.fontEntry(i, "LiberationSans");
    ASSERT_TRUE(pdf_is_indirect(ctx, ref)) << "page " << i;
    nums.push_back(pdf_to_num(ctx, ref));
    EXPECT_EQ(content(ctx, pdf_resolve_indirect(ctx, ref)), expected) << "page " << i;
  }
  EXPECT_NE(nums[0], nums[1]);
  EXPECT_NE(nums[1], nums[2]);
  EXPECT_TRUE(pdf_is_indirect(ctx, d.fontEntry(2, "KORVEXDefault")));
  // The tests give the system-font list no folder: only its own report may appear.
  for (const std::string &w : d.warnings) EXPECT_EQ(w, "couldn't find any usable system fonts");

  // Another document reads the file again: without it, the font cannot be made.
  Pages other(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(other.stamp(0, font), KORVEX_ERR_FAILED);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("freetype: cannot load font: cannot open resource"), std::string::npos) << err;
}

TEST(KorvexFreeTextFontReuse, AFailedReadingIsNotKept) {
  kxt::TempDir fonts;
  std::string font = fonts.file("later.ttf");
  Pages d(2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(d.stamp(0, font), KORVEX_ERR_FAILED);
  testing::internal::GetCapturedStderr();
  // The file appears: the next page reads it.
  std::filesystem::copy_file(kLiberationPath, font);
  EXPECT_EQ(d.stamp(1, font), KORVEX_OK);
  EXPECT_TRUE(pdf_is_indirect(d.doc.ctx, d.fontEntry(1, "LiberationSans")));
}

}  // namespace
