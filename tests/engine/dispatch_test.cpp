// The appearance hook's changed mark: kept per document on the resolved dictionary.
#include <gtest/gtest.h>

#include <string>

#include "appearance/appearance.h"
#include "kx.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

struct OpenDoc {
  fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
  pdf_document *doc = nullptr;
  kxt::TempDir dir;
  explicit OpenDoc(const std::string &bytes) {
    fz_set_error_callback(ctx, [](void *, const char *) {}, nullptr);
    fz_set_warning_callback(ctx, [](void *, const char *) {}, nullptr);
    kxt::writeFile(dir.file("in.pdf"), bytes);
    doc = kx::pdf_open_document(ctx, dir.file("in.pdf").c_str());
  }
  ~OpenDoc() {
    kx::pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
  }
};

std::string twoAnnotFile() {
  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R 5 0 R] >>");
  b.add("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>");
  b.add("<< /Type /Annot /Subtype /Link /Rect [0 0 20 20] >>");
  return b.build();
}

}  // namespace

TEST(ChangedMark, BelongsToTheResolvedDictionaryOfItsDocument) {
  OpenDoc a(twoAnnotFile()), b(twoAnnotFile());
  ASSERT_TRUE(a.doc && b.doc);
  fz_context *ctx = a.ctx;
  pdf_obj *ref4 = pdf_new_indirect(ctx, a.doc, 4, 0);
  pdf_obj *ref5 = pdf_new_indirect(ctx, a.doc, 5, 0);
  pdf_obj *dict4 = pdf_resolve_indirect(ctx, ref4);

  kx::pdf_dirty_obj(ctx, ref4);
  kx::pdf_dirty_obj(ctx, dict4);   // marking twice keeps one mark
  EXPECT_TRUE(kx::pdf_obj_is_dirty(ctx, ref4));
  EXPECT_TRUE(kx::pdf_obj_is_dirty(ctx, dict4));
  EXPECT_FALSE(kx::pdf_obj_is_dirty(ctx, ref5));

  // The same number in another document is another dictionary.
  pdf_obj *other4 = pdf_new_indirect(b.ctx, b.doc, 4, 0);
  EXPECT_FALSE(kx::pdf_obj_is_dirty(b.ctx, other4));
  pdf_drop_obj(b.ctx, other4);

  kx::pdf_clean_obj(ctx, dict4);
  EXPECT_FALSE(kx::pdf_obj_is_dirty(ctx, ref4));
  kx::pdf_clean_obj(ctx, ref4);    // cleaning an unmarked object is harmless

  // An object of no document carries no mark; a missing object neither.
  pdf_obj *loose = pdf_new_dict(ctx, nullptr, 1);
  kx::pdf_dirty_obj(ctx, loose);
  EXPECT_FALSE(kx::pdf_obj_is_dirty(ctx, loose));
  pdf_drop_obj(ctx, loose);
  pdf_obj *missing = pdf_new_indirect(ctx, a.doc, 99, 0);
  kx::pdf_dirty_obj(ctx, missing);
  EXPECT_FALSE(kx::pdf_obj_is_dirty(ctx, missing));
  pdf_drop_obj(ctx, missing);

  // A mark still set when the document closes is released with it (the leak check of
  // the sanitizer build sees the reference the mark holds).
  kx::pdf_dirty_obj(ctx, ref5);
  pdf_drop_obj(ctx, ref4);
  pdf_drop_obj(ctx, ref5);
}
