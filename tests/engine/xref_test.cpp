// Entry kinds of changed objects, and the writer's handling of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appearance/appearance.h"
#include "load/load.h"
#include "write/write.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

// A document opened from bytes, with the engine's messages collected.
struct Doc : kxt::OpenedDoc {
  using OpenedDoc::OpenedDoc;
  char kind(int num) { return kx::pdf_xref_kind(ctx, doc, num); }
};

std::string threeObjects(const std::string &trailerExtra = "") {
  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  b.trailerExtra = trailerExtra;
  return b.build();
}

}  // namespace

TEST(XrefKinds, AlteredFileObjectsBecomeModified) {
  Doc d(threeObjects());
  EXPECT_EQ(d.kind(3), 'n');
  pdf_obj *page = pdf_load_object(d.ctx, d.doc, 3);
  pdf_dict_put_int(d.ctx, page, PDF_NAME(Rotate), 90);
  EXPECT_EQ(d.kind(3), 'm');
  pdf_dict_put_int(d.ctx, page, PDF_NAME(Rotate), 180);
  EXPECT_EQ(d.kind(3), 'm');
  pdf_drop_obj(d.ctx, page);
  EXPECT_EQ(d.kind(2), 'n');
}

TEST(XrefKinds, StoredObjectsStayStoredUntilMarked) {
  Doc d(threeObjects());
  pdf_obj *dict = pdf_new_dict(d.ctx, d.doc, 1);
  pdf_obj *ref = kx::pdf_add_object(d.ctx, d.doc, dict);
  int num = pdf_to_num(d.ctx, ref);
  EXPECT_EQ(d.kind(num), 'a');
  pdf_dict_put_int(d.ctx, ref, PDF_NAME(Count), 1);
  EXPECT_EQ(d.kind(num), 'a');
  kx::pdf_xref_ensure_incremental_object(d.ctx, d.doc, num);
  EXPECT_EQ(d.kind(num), 'a');
  kx::pdf_mark_object_modified(d.ctx, d.doc, num);
  EXPECT_EQ(d.kind(num), 'm');

  // Replacing a file object through the system's update stores it: kind 'a'.
  pdf_obj *repl = pdf_new_dict(d.ctx, d.doc, 1);
  kx::pdf_update_object(d.ctx, d.doc, 2, repl);
  EXPECT_EQ(d.kind(2), 'a');
  pdf_drop_obj(d.ctx, repl);
  pdf_drop_obj(d.ctx, ref);
  pdf_drop_obj(d.ctx, dict);
}

TEST(XrefKinds, MarkingANumberNoSectionHoldsLeavesAnEmptyModifiedEntry) {
  // An update adds object 9: numbers 4 to 8 are held by no section.
  Doc d(kxt::appendUpdate(threeObjects(), {{9, "<< /Extra true >>"}}, 10));
  ASSERT_EQ(pdf_xref_len(d.ctx, d.doc), 10);
  EXPECT_EQ(d.kind(7), 0);
  kx::pdf_mark_object_modified(d.ctx, d.doc, 7);
  EXPECT_EQ(d.kind(7), 'm');
  // The entry holds no object: a reference to it reads as null.
  pdf_obj *ref = pdf_new_indirect(d.ctx, d.doc, 7, 0);
  EXPECT_EQ(pdf_resolve_indirect(d.ctx, ref), nullptr);
  EXPECT_TRUE(pdf_is_null(d.ctx, ref));
  pdf_drop_obj(d.ctx, ref);
}

TEST(XrefKinds, OutOfRangeNumbersOnlyWarn) {
  Doc d(threeObjects());
  int len = pdf_xref_len(d.ctx, d.doc);
  pdf_obj *dict = pdf_new_dict(d.ctx, d.doc, 1);
  kx::pdf_update_object(d.ctx, d.doc, 0, dict);
  kx::pdf_update_object(d.ctx, d.doc, len, dict);
  kx::pdf_mark_object_modified(d.ctx, d.doc, -1);
  kx::pdf_mark_object_modified(d.ctx, d.doc, len);
  pdf_drop_obj(d.ctx, dict);
  ASSERT_EQ(d.messages.warnings.size(), 4u);
  EXPECT_EQ(d.messages.warnings[0], "object out of range (0 0 R); xref size " + std::to_string(len));
  EXPECT_EQ(d.messages.warnings[3], "object out of range (" + std::to_string(len) + " 0 R); xref size " + std::to_string(len));
  EXPECT_EQ(pdf_xref_len(d.ctx, d.doc), len);
  EXPECT_EQ(d.kind(0), 'f');
  EXPECT_EQ(d.doc->num_incremental_sections, 0);
}

TEST(XrefKinds, FullRewriteWritesStoredAndModifiedObjectsLikeOthers) {
  Doc d(threeObjects());
  kxt::HeldObj page(d.ctx, pdf_load_object(d.ctx, d.doc, 3));
  kx::pdf_mark_object_modified(d.ctx, d.doc, 3);
  pdf_dict_put_int(d.ctx, page, PDF_NAME(Rotate), 270);
  kxt::HeldObj info(d.ctx, pdf_new_dict(d.ctx, d.doc, 1));
  pdf_dict_put_text_string(d.ctx, info, PDF_NAME(Title), "kinds");
  kxt::HeldObj ref(d.ctx, kx::pdf_add_object(d.ctx, d.doc, info));
  pdf_dict_put(d.ctx, pdf_trailer(d.ctx, d.doc), PDF_NAME(Info), ref);
  ASSERT_EQ(d.kind(3), 'm');
  ASSERT_EQ(d.kind(pdf_to_num(d.ctx, ref)), 'a');

  std::string out = d.dir.file("out.pdf");
  kx::write_options opts;
  kx::pdf_write_document(d.ctx, d.doc, out.c_str(), opts);
  std::string bytes = kxt::readFile(out);
  EXPECT_NE(bytes.find("3 0 obj"), std::string::npos);
  EXPECT_NE(bytes.find(std::to_string(pdf_to_num(d.ctx, ref)) + " 0 obj"), std::string::npos);

  Doc back(bytes);
  pdf_obj *p = pdf_load_object(back.ctx, back.doc, 3);
  EXPECT_EQ(pdf_dict_get_int(back.ctx, p, PDF_NAME(Rotate)), 270);
  pdf_drop_obj(back.ctx, p);
  pdf_obj *title = pdf_dict_getp(back.ctx, pdf_trailer(back.ctx, back.doc), "Info/Title");
  EXPECT_STREQ(pdf_to_text_string(back.ctx, title), "kinds");
}

TEST(XrefKinds, StoringTheObjectAlreadyStoredKeepsIt) {
  // The engine drops what it holds under the number before it keeps the new object: with
  // the same object and no other reference, that freed it first (the sanitizer build
  // sees any such use).
  Doc d(threeObjects());
  pdf_obj *dict = pdf_new_dict(d.ctx, d.doc, 1);
  pdf_dict_put_int(d.ctx, dict, PDF_NAME(Count), 7);
  pdf_obj *ref = kx::pdf_add_object(d.ctx, d.doc, dict);
  pdf_drop_obj(d.ctx, dict);   // the document holds the only reference now
  int num = pdf_to_num(d.ctx, ref);
  pdf_obj *stored = pdf_resolve_indirect(d.ctx, ref);
  kx::pdf_update_object(d.ctx, d.doc, num, stored);
  EXPECT_EQ(pdf_resolve_indirect(d.ctx, ref), stored);
  EXPECT_EQ(pdf_dict_get_int(d.ctx, ref, PDF_NAME(Count)), 7);
  EXPECT_EQ(d.kind(num), 'a');
  pdf_drop_obj(d.ctx, ref);
}

namespace {

// The object that the file's own section keeps for num (the former state after a takeover).
pdf_obj *fileSectionObject(pdf_document *doc, int num) {
  for (int s = doc->num_incremental_sections; s < doc->num_xref_sections; s++)
    for (pdf_xref_subsec *sub = doc->xref_sections[s].subsec; sub; sub = sub->next)
      if (num >= sub->start && num < sub->start + sub->len && sub->table[num - sub->start].type)
        return sub->table[num - sub->start].obj;
  return nullptr;
}

}  // namespace

TEST(XrefKinds, TakingOverMovesTheObjectAndKeepsNoFormerCopy) {
  Doc d(threeObjects());
  kxt::HeldObj page(d.ctx, pdf_load_object(d.ctx, d.doc, 3));
  ASSERT_NE(fileSectionObject(d.doc, 3), nullptr);

  // The system's own takeover: the same object, now in the incremental section.
  kx::pdf_mark_object_modified(d.ctx, d.doc, 3);
  EXPECT_EQ(d.kind(3), 'm');
  EXPECT_EQ(fileSectionObject(d.doc, 3), nullptr);
  pdf_dict_put_int(d.ctx, page, PDF_NAME(Rotate), 90);
  pdf_obj *again = pdf_load_object(d.ctx, d.doc, 3);
  EXPECT_EQ(again, page.get());
  EXPECT_EQ(pdf_dict_get_int(d.ctx, again, PDF_NAME(Rotate)), 90);
  pdf_drop_obj(d.ctx, again);

  // The engine's own takeover (an alteration of a file object) leaves a copy of the former
  // state behind; dropping the copies changes nothing the document reads or writes.
  std::string before = d.dir.file("before.pdf");
  kxt::HeldObj pages(d.ctx, pdf_load_object(d.ctx, d.doc, 2));
  pdf_dict_put_int(d.ctx, pages, PDF_NAME(Rotate), 270);
  EXPECT_EQ(d.kind(2), 'm');
  ASSERT_NE(fileSectionObject(d.doc, 2), nullptr);
  EXPECT_NE(fileSectionObject(d.doc, 2), pages.get());
  kx::write_options opts;
  kx::pdf_write_document(d.ctx, d.doc, before.c_str(), opts);
  kx::pdf_drop_older_copies(d.ctx, d.doc);
  EXPECT_EQ(fileSectionObject(d.doc, 2), nullptr);
  EXPECT_EQ(pdf_dict_get_int(d.ctx, pages, PDF_NAME(Rotate)), 270);
  EXPECT_EQ(d.kind(2), 'm');
  std::string after = d.dir.file("after.pdf");
  kx::pdf_write_document(d.ctx, d.doc, after.c_str(), opts);
  EXPECT_EQ(kxt::readFile(after), kxt::readFile(before));
}
