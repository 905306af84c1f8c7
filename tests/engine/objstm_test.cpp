// Object streams read whole: the objects come out as the engine's own loading gives them,
// and a stream out of the ordinary is left to the engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "docext.h"
#include "kx.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

struct Member {
  int num;
  std::string text;
};

// A file whose objects 3, 4 and 5 (two pages and a dictionary) lie in object stream 6,
// with a cross-reference stream (7). header replaces the stream's list of numbers and
// offsets when given; members are laid out in the order given.
std::string objectStreamFile(const std::vector<Member> &members, const std::string &header = "") {
  std::string list, body;
  for (const Member &m : members) {
    list += std::to_string(m.num) + " " + std::to_string(body.size()) + " ";
    body += m.text + "\n";
  }
  if (!header.empty()) list = header;
  list += "\n";
  const std::string data = list + body;
  std::string file = "%PDF-1.5\n";
  std::vector<long> ofs(8, 0);
  auto add = [&](int num, const std::string &text) {
    ofs[num] = (long)file.size();
    file += std::to_string(num) + " 0 obj\n" + text + "\nendobj\n";
  };
  add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  add(6, "<< /Type /ObjStm /N " + std::to_string(members.size()) + " /First " + std::to_string(list.size()) +
             " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
  // Cross-reference stream: type 1 byte, field 4 bytes, index 2 bytes.
  std::string rows;
  auto row = [&](int type, long field, int index) {
    rows += (char)type;
    for (int s = 24; s >= 0; s -= 8) rows += (char)((field >> s) & 0xff);
    rows += (char)((index >> 8) & 0xff);
    rows += (char)(index & 0xff);
  };
  ofs[7] = (long)file.size();
  row(0, 0, 0xffff);
  row(1, ofs[1], 0);
  row(1, ofs[2], 0);
  int index = 0;
  for (int k = 0; k < 3; k++) row(2, 6, index++);
  row(1, ofs[6], 0);
  row(1, ofs[7], 0);
  file += "7 0 obj\n<< /Type /XRef /Size 8 /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) +
          " >>\nstream\n" + rows + "\nendstream\nendobj\n";
  file += "startxref\n" + std::to_string(ofs[7]) + "\n%%EOF\n";
  return file;
}

// Loads quietly, as the system's loading of every object does.
void cacheQuietly(fz_context *ctx, pdf_document *doc, int num) {
  fz_try(ctx) pdf_cache_object(ctx, doc, num);
  fz_catch(ctx) {}
}

std::string printed(fz_context *ctx, pdf_document *doc, int num) {
  std::string text;
  fz_try(ctx) text = kxt::printObject(ctx, pdf_cache_object(ctx, doc, num)->obj);
  fz_catch(ctx) text = "";
  return text;
}

// Each object of the file, printed, after the system's page walk and loading of every
// object (whole object streams first), or after the engine alone met the same objects in
// the same order; "" for an object that cannot be loaded.
struct Loaded {
  std::vector<std::string> objects;
  bool leftToEngine = false;
  int pages = -1;
};

Loaded load(const std::string &bytes, bool system) {
  Loaded out;
  fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
  fz_set_warning_callback(ctx, [](void *, const char *) {}, nullptr);
  kxt::TempDir dir;
  kxt::writeFile(dir.file("in.pdf"), bytes);
  pdf_document *doc = kx::pdf_open_document(ctx, dir.file("in.pdf").c_str());
  const int len = pdf_xref_len(ctx, doc);
  if (system) {
    kx::page_list pages;
    fz_try(ctx) {
      kx::load_page_list(ctx, doc, &pages);
      out.pages = pages.count;
    }
    fz_catch(ctx) out.pages = -1;
    kx::drop_page_list(ctx, &pages);
    kx::pdf_load_all_objects(ctx, doc);
    kx::doc_ext *ext = kx::find_doc_ext(doc);
    out.leftToEngine = ext && ext->streams_left_to_engine.count(6);
  } else {
    for (int num : {1, 2, 3, 4}) cacheQuietly(ctx, doc, num);
    for (int num = 1; num < len; num++) cacheQuietly(ctx, doc, num);
  }
  for (int num = 1; num < len; num++) out.objects.push_back(printed(ctx, doc, num));
  kx::pdf_drop_document(ctx, doc);
  fz_drop_context(ctx);
  return out;
}

const std::string kPage3 = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Rotate 90 >>";
const std::string kPage4 = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>";
const std::string kExtra = "<< /A [1 2.5 (three) <74776f>] /B /Name /C null >>";

}  // namespace

TEST(ObjectStreams, ReadWholeOrLeftToTheEngineGiveTheEnginesObjects) {
  struct Case {
    const char *name;
    std::string file;
    bool leftToEngine;
  } cases[] = {
      {"ordinary", objectStreamFile({{3, kPage3}, {4, kPage4}, {5, kExtra}}), false},
      {"members out of number order", objectStreamFile({{5, kExtra}, {4, kPage4}, {3, kPage3}}), false},
      // Offsets that go back: the engine cannot seek back in a decoded stream.
      {"offsets going back", objectStreamFile({{3, kPage3}, {4, kPage4}, {5, kExtra}}, "4 69 3 0 5 125 "), true},
      {"a number out of range", objectStreamFile({{3, kPage3}, {4, kPage4}, {9, kExtra}}), true},
      {"a header that is no list", objectStreamFile({{3, kPage3}, {4, kPage4}, {5, kExtra}}, "3 0 4 /x 5 1 "), true},
      // The last object is cut off: the first ones are read here, the engine meets the rest.
      {"an object that does not parse", objectStreamFile({{3, kPage3}, {4, kPage4}, {5, "<< /A [1 2"}}), true},
      // An offset past the data.
      {"an offset past the end", objectStreamFile({{3, kPage3}, {4, kPage4}, {5, kExtra}}, "3 0 4 69 5 99999 "),
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Loaded engine = load(c.file, false);
    Loaded system = load(c.file, true);
    EXPECT_EQ(system.leftToEngine, c.leftToEngine);
    EXPECT_EQ(system.objects, engine.objects);
  }
  // The ordinary file's objects are what was written.
  Loaded ordinary = load(cases[0].file, true);
  EXPECT_EQ(ordinary.pages, 2);
  ASSERT_GE(ordinary.objects.size(), 5u);
  EXPECT_NE(ordinary.objects[2].find("/Rotate 90"), std::string::npos) << ordinary.objects[2];
  EXPECT_NE(ordinary.objects[4].find("(three)"), std::string::npos) << ordinary.objects[4];
}

// The page-tree walk reads the stream of its pages whole; the rotation tool's output of
// such a file is the same as when every object is loaded by the engine.
TEST(ObjectStreams, PageTreeWalkReadsThePagesStream) {
  const std::string file = objectStreamFile({{3, kPage3}, {4, kPage4}, {5, kExtra}});
  fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
  kxt::TempDir dir;
  kxt::writeFile(dir.file("in.pdf"), file);
  pdf_document *doc = kx::pdf_open_document(ctx, dir.file("in.pdf").c_str());
  kx::page_list pages;
  kx::load_page_list(ctx, doc, &pages);
  EXPECT_EQ(pages.count, 2);
  // Object 5, which no page names, came with the stream.
  pdf_xref_entry *entry = pdf_get_xref_entry_no_null(ctx, doc, 5);
  EXPECT_NE(entry->obj, nullptr);
  kx::drop_page_list(ctx, &pages);
  kx::pdf_drop_document(ctx, doc);
  fz_drop_context(ctx);
}
