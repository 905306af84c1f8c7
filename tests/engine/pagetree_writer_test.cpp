// The page tree the writer writes is the tree as walked, and every reference carries the
// generation its object is written with: judged by the engine, qpdf and poppler.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "load/load.h"
#include "write/write.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

// One document opened from bytes, written into memory and opened again.
struct Rewrite : kxt::Engine {
  kxt::TempDir dir;
  pdf_document *in = nullptr;
  pdf_document *out = nullptr;
  std::string bytes;

  explicit Rewrite(const std::string &input) {
    const std::string inPath = dir.file("in.pdf");
    kxt::writeFile(inPath, input);
    kxt::Caught failure = kxt::caught(ctx, [&] { in = ::pdf_open_document(ctx, inPath.c_str()); });
    kxt::Written written;
    if (!failure.threw()) {
      written = kxt::writeToMemory(ctx, in);
      failure.message = written.error;
    }
    if (!written.ok) {
      ADD_FAILURE() << "write failed: " << failure.message;
      return;
    }
    bytes = written.bytes;
    kxt::writeFile(path(), bytes);
    out = ::pdf_open_document(ctx, path().c_str());
  }
  ~Rewrite() {
    kx::pdf_drop_document(ctx, out);
    kx::pdf_drop_document(ctx, in);
  }
  Rewrite(const Rewrite &) = delete;
  Rewrite &operator=(const Rewrite &) = delete;

  std::string path() const { return dir.file("out.pdf"); }
  std::string print(pdf_obj *obj) const { return kxt::printObject(ctx, obj); }
  pdf_obj *object(int num) const { return pdf_load_object(ctx, out, num); }
  std::string entry(int num, const char *key) const {
    pdf_obj *o = object(num);
    std::string s = print(pdf_dict_getp(ctx, o, key));
    pdf_drop_obj(ctx, o);
    return s;
  }
  // The page objects the engine finds in the written tree, by number.
  std::vector<int> pages() const {
    kx::page_list list;
    kx::load_page_list(ctx, out, &list);
    std::vector<int> nums;
    for (int i = 0; i < list.count; i++) nums.push_back(pdf_to_num(ctx, list.refs[i]));
    kx::drop_page_list(ctx, &list);
    return nums;
  }
};

std::string tree(const std::vector<std::string> &bodies) {
  kxt::PdfBuilder b;
  for (const std::string &body : bodies) b.add(body);
  return b.build();
}

const char *kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>";

// Each node as written: its /Kids and /Count; new numbers start after the input's.
struct NodeOut {
  int num;
  const char *kids;
  int count;
};

// One more entry of the output: object num's key printed.
struct EntryOut {
  int num;
  const char *key;
  const char *value;
};

struct TreeCase {
  const char *name;
  std::vector<std::string> objects;   // 1 is the catalog, 2 the root
  std::vector<NodeOut> nodes;
  int pages;
  std::vector<EntryOut> entries;
};

}  // namespace

TEST(WriterPageTree, IsWrittenAsWalked) {
  const TreeCase cases[] = {
      {"a cycle back to the root, at two levels",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 2 0 R] /Count 9 >>", kPage,
        "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 2 0 R 4 0 R] /Count 1 >>", kPage},
       {{2, "[3 0 R 4 0 R]", 2}, {4, "[5 0 R]", 1}},
       2,
       {}},
      {"counts that lie, a subtree listed twice",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R 4 0 R 3 0 R] /Count 1 >>", kPage,
        "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 7 >>", kPage},
       {{2, "[4 0 R 3 0 R]", 2}, {4, "[5 0 R]", 1}},
       2,
       {}},
      {"a page listed three times",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 3 0 R 4 0 R] /Count 2 >>", kPage,
        "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] >>"},
       {{2, "[3 0 R 5 0 R 4 0 R]", 3}, {4, "[6 0 R]", 1}},
       3,
       {}},
      {"entries that are no page, direct and untyped pages",
       {"<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R << /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] >> 5 0 R] >>",
        kPage, "<< /Type /Pages /Count 4 >>", "<< /Parent 2 0 R /MediaBox [0 0 10 10] >>"},
       {{2, "[3 0 R 6 0 R 5 0 R]", 3}},
       3,
       {}},
      {"a root written into the catalog",
       {"<< /Type /Catalog /Pages << /Kids [3 0 R 3 0 R] /Count 5 >> >>", "<< /Unused true >>", kPage},
       {},
       2,
       {{1, "Pages/Count", "2"}}},
      {"a single page as the catalog's /Pages",
       {"<< /Type /Catalog /Pages 3 0 R >>", "<< /Unused true >>", kPage},
       {{4, "[3 0 R]", 1}},
       1,
       {{1, "Pages", "4 0 R"}}},
      {"a root whose /Kids is no array",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids 3 0 R /Count 1 >>", kPage},
       {{5, "[4 0 R]", 1}},
       1,
       {{1, "Pages", "5 0 R"}}},
      {"pages with kids, stored as a stream, or typed as the catalog",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 4 0 R 1 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /Kids [3 0 R] >>", "<< /Type /Page /Parent 2 0 R /Length 0 >>\nstream\n\nendstream"},
       {{2, "[3 0 R 4 0 R 5 0 R 6 0 R]", 4}},
       4,
       {{1, "Type", "/Catalog"}, {6, "Pages", "2 0 R"}}},
  };
  for (const TreeCase &c : cases) {
    SCOPED_TRACE(c.name);
    Rewrite w(tree(c.objects));
    ASSERT_FALSE(w.bytes.empty());
    for (const NodeOut &n : c.nodes) {
      EXPECT_EQ(w.entry(n.num, "Kids"), n.kids) << n.num;
      EXPECT_EQ(w.entry(n.num, "Count"), std::to_string(n.count)) << n.num;
      EXPECT_EQ(w.entry(n.num, "Type"), "/Pages") << n.num;
    }
    // Every page of the written tree is an object of its own that says it is a page.
    std::vector<int> pages = w.pages();
    EXPECT_EQ((int)pages.size(), c.pages);
    EXPECT_EQ(std::set<int>(pages.begin(), pages.end()).size(), pages.size());
    for (int num : pages) {
      EXPECT_EQ(w.entry(num, "Type"), "/Page") << num;
      EXPECT_EQ(w.entry(num, "Kids"), "null") << num;
    }
    for (const EntryOut &e : c.entries) EXPECT_EQ(w.entry(e.num, e.key), e.value) << e.num << " " << e.key;
    if (kxt::haveTool("qpdf")) {
      kxt::RunResult check = kxt::run({"qpdf", "--check", w.path()});
      EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
    if (kxt::haveTool("pdfinfo")) {
      kxt::RunResult info = kxt::run({"pdfinfo", w.path()});
      EXPECT_NE(info.out.find("Pages:           " + std::to_string(c.pages) + "\n"), std::string::npos)
          << info.out << info.err;
    }
  }
}

TEST(WriterPageTree, APageCopyIsTheSamePage) {
  // The copy shares the page's entries: contents, resources, annotations.
  Rewrite w(tree({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Rotate 90 >>",
                  "<< /Length 0 >>\nstream\n\nendstream"}));
  ASSERT_EQ(w.pages(), (std::vector<int>{3, 5}));
  pdf_obj *first = w.object(3);
  pdf_obj *copy = w.object(5);
  EXPECT_EQ(w.print(first), w.print(copy));
  pdf_drop_obj(w.ctx, first);
  pdf_drop_obj(w.ctx, copy);
  // The input itself is not changed by writing it.
  pdf_obj *kids = pdf_dict_getp(w.ctx, pdf_trailer(w.ctx, w.in), "Root/Pages/Kids");
  EXPECT_EQ(w.print(kids), "[3 0 R 3 0 R]");
}

TEST(WriterGenerations, ReferencesCarryTheGenerationTheirObjectIsWrittenWith) {
  // The cross-reference entry of the root node says generation 10, while every reference
  // to it says 0 (and the object line says 0 or 10): the engine finds it by number.
  for (const char *line : {"2 0 obj", "2 10 obj"}) {
    SCOPED_TRACE(line);
    std::string file = tree({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"});
    size_t entry = file.rfind("xref\n0 4\n") + 9 + 20 * 2;   // the line of object 2
    file.replace(entry + 11, 5, "00010");
    file.replace(file.find("2 0 obj"), 7, line);
    Rewrite w(file);
    // The header and every reference agree.
    std::string head = "\n2 10 obj\n";
    EXPECT_NE(w.bytes.find(head), std::string::npos);
    EXPECT_EQ(w.bytes.find("2 0 R"), std::string::npos);
    EXPECT_NE(w.bytes.find("/Pages 2 10 R"), std::string::npos);
    EXPECT_NE(w.bytes.find("/Parent 2 10 R"), std::string::npos);
    if (kxt::haveTool("qpdf")) {
      kxt::RunResult check = kxt::run({"qpdf", "--check", w.path()});
      EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
    if (kxt::haveTool("pdfinfo")) {
      kxt::RunResult info = kxt::run({"pdfinfo", w.path()});
      EXPECT_NE(info.out.find("Pages:           1\n"), std::string::npos) << info.out << info.err;
      EXPECT_EQ(info.err, "");
    }
  }
}

// ---------------------------------------------------------------------------------------
// Inherited page entries: the one walk up /Parent behind the page's rotation and the
// resources a free text looks its font up in.

namespace {

struct Chain {
  fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
  pdf_document *doc = pdf_create_document(ctx);
  pdf_obj *page = nullptr;

  Chain() = default;
  ~Chain() {
    pdf_drop_obj(ctx, page);
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
  }
  Chain(const Chain &) = delete;
  Chain &operator=(const Chain &) = delete;

  // Makes page a page under `levels` nodes (level 0 is the page, the /Parent of level k is
  // level k + 1), with key = value at each level listed.
  void make(int levels, pdf_obj *key, const std::vector<std::pair<int, pdf_obj *>> &values) {
    pdf_obj *above = nullptr;
    for (int level = levels; level >= 0; level--) {
      pdf_obj *node = pdf_new_dict(ctx, doc, 2);
      if (above) pdf_dict_put_drop(ctx, node, PDF_NAME(Parent), above);
      for (const auto &v : values)
        if (v.first == level) pdf_dict_put(ctx, node, key, v.second);
      above = node;
    }
    page = above;
  }
};

}  // namespace

TEST(PageTreeInherited, TakesTheNearestValueWithinTheDepthLimit) {
  struct Case {
    const char *what;
    int levels;
    std::vector<int> at;
    int found;   // the level whose value is found, -1 for none
  } cases[] = {
      {"the page's own", 3, {0, 2}, 0},
      {"the nearest above", 3, {2, 3}, 2},
      {"100 levels up", 120, {100}, 100},
      {"the deepest level walked", 1100, {1023}, 1023},
      {"beyond the depth limit", 1100, {1024}, -1},
      {"none", 5, {}, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Chain t;
    std::vector<std::pair<int, pdf_obj *>> values;
    for (int level : c.at) values.push_back({level, pdf_new_int(t.ctx, level)});
    t.make(c.levels, PDF_NAME(Resources), values);
    pdf_obj *v = kx::page_tree_inherited(t.ctx, t.page, PDF_NAME(Resources));
    if (c.found < 0)
      EXPECT_EQ(v, nullptr);
    else
      EXPECT_EQ(pdf_to_int(t.ctx, v), c.found);
    for (const auto &v : values) pdf_drop_obj(t.ctx, v.second);
  }
}

TEST(PageTreeInherited, RotationIsTheNearestEntryWhateverItHoldsAndALoopEnds) {
  // The nearest node with /Rotate decides, as the engine's page loader reads it: a value
  // there that is no number gives 0, not the number of a node above it.
  enum Kind { NAME, STRING, ARRAY, NUMBER };
  struct Case {
    const char *what;
    int at;      // the level of the value (0: the page)
    Kind kind;   // a name, a string or an array holding 90, or the number itself
    int number;
    int rotation;
  } cases[] = {
      {"a name on the page", 0, NAME, 90, 0},
      {"a string on the page", 0, STRING, 90, 0},
      {"an array on the page", 0, ARRAY, 90, 0},
      {"a name on the parent", 1, NAME, 90, 0},
      {"a string two levels up", 2, STRING, 90, 0},
      {"an array on the parent", 1, ARRAY, 90, 0},
      {"a number on the page", 0, NUMBER, 180, 180},
      {"a number on the parent", 1, NUMBER, -90, 270},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Chain t;
    fz_context *ctx = t.ctx;
    pdf_obj *odd = nullptr;
    if (c.kind == NAME) {
      odd = pdf_new_name(ctx, "Ninety");
    } else if (c.kind == STRING) {
      odd = pdf_new_string(ctx, "90", 2);
    } else if (c.kind == ARRAY) {
      odd = pdf_new_array(ctx, t.doc, 1);
      pdf_array_push_int(ctx, odd, c.number);
    } else {
      odd = pdf_new_int(ctx, c.number);
    }
    pdf_obj *ninety = pdf_new_int(ctx, 90);
    // The root, above every level of the cases, holds a number.
    t.make(3, PDF_NAME(Rotate), {{c.at, odd}, {3, ninety}});
    pdf_drop_obj(ctx, odd);
    pdf_drop_obj(ctx, ninety);
    EXPECT_EQ(kx::page_effective_rotation(ctx, t.page), c.rotation);
  }
  Chain t;
  fz_context *ctx = t.ctx;
  pdf_obj *ninety = pdf_new_int(ctx, 90);
  t.make(3, PDF_NAME(Rotate), {{0, PDF_NAME(Tx)}, {2, ninety}});
  pdf_drop_obj(ctx, ninety);
  EXPECT_EQ(kx::page_tree_inherited(ctx, t.page, PDF_NAME(Rotate)), PDF_NAME(Tx));
  // Without the key on any node: 0.
  Chain none;
  none.make(3, PDF_NAME(Resources), {});
  EXPECT_EQ(kx::page_effective_rotation(none.ctx, none.page), 0);

  // Two nodes that are each other's /Parent, neither with the key.
  pdf_obj *a = pdf_add_new_dict(ctx, t.doc, 1);
  pdf_obj *b = pdf_add_new_dict(ctx, t.doc, 1);
  pdf_dict_put(ctx, a, PDF_NAME(Parent), b);
  pdf_dict_put(ctx, b, PDF_NAME(Parent), a);
  EXPECT_EQ(kx::page_effective_rotation(ctx, a), 0);
  EXPECT_EQ(kx::page_tree_inherited(ctx, a, PDF_NAME(Resources)), nullptr);
  pdf_drop_obj(ctx, a);
  pdf_drop_obj(ctx, b);
}
