// The document writer: full rewrite with garbage collection under kept object numbers,
// raw stream copies, decrypted output and a classic cross-reference table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "appearance/appearance.h"
#include "load/load.h"
#include "write/write.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

using kxt::Engine;

// A document opened from a file (with a password when given), dropped with its side record.
struct Doc {
  fz_context *ctx;
  pdf_document *doc = nullptr;
  // A wrong password records a failed expectation but does not stop the test, so the remaining
  // checks still run against the unauthenticated document.
  Doc(fz_context *c, const std::string &path, const char *password = nullptr) : ctx(c) {
    doc = ::pdf_open_document(ctx, path.c_str());
    if (password) {
      EXPECT_NE(pdf_authenticate_password(ctx, doc, password), 0);
    }
  }
  ~Doc() { kx::pdf_drop_document(ctx, doc); }
  Doc(const Doc &) = delete;
  Doc &operator=(const Doc &) = delete;

  std::string print(pdf_obj *obj) const { return kxt::printObject(ctx, obj); }
  // Loads and prints object num. A load that throws becomes "error: " plus the engine's message,
  // so comparing it with the expected text fails with the reason instead of ending the test. The
  // loaded reference is dropped once it has been printed.
  std::string object(int num) const {
    pdf_obj *o = nullptr;
    kxt::Caught failure = kxt::caught(ctx, [&] { o = pdf_load_object(ctx, doc, num); });
    if (failure.threw()) return "error: " + failure.message;
    std::string s = print(o);
    pdf_drop_obj(ctx, o);
    return s;
  }
  // raw selects the stored bytes with their filters still applied, while decoded runs the filters.
  // Load errors come back as "error: " text, as in object().
  std::string stream(int num, bool raw) const {
    fz_buffer *b = nullptr;
    kxt::Caught failure = kxt::caught(ctx, [&] {
      b = raw ? pdf_load_raw_stream_number(ctx, doc, num) : pdf_load_stream_number(ctx, doc, num);
    });
    if (failure.threw()) return "error: " + failure.message;
    return kxt::takeBuffer(ctx, b);
  }
  std::string decoded(int num) const { return stream(num, false); }
  std::string raw(int num) const { return stream(num, true); }
  // This is the entry type as the engine holds it. The tests compare it with 'n' for in use, 'f'
  // for free and 'o' for inside an object stream.
  char type(int num) const { return pdf_get_xref_entry(ctx, doc, num)->type; }
  // path is a slash-separated key path such as "Info/Title". It is followed from the trailer
  // through indirect references.
  std::string trailer(const char *path) const { return print(pdf_dict_getp(ctx, pdf_trailer(ctx, doc), path)); }
};

// Writes the document into memory; a failed write fails the test.
std::string write_to_string(fz_context *ctx, pdf_document *doc, const kx::write_options &opts) {
  // A failed write is reported through ok and error. The bytes returned may then be empty, so
  // later parsing checks fail as well.
  kxt::Written w = kxt::writeToMemory(ctx, doc, opts);
  if (!w.ok) ADD_FAILURE() << "write failed: " << w.error;
  return w.bytes;
}

// This writes straight to a file and turns a thrown engine error into false. The strict-mode check
// can then test both the failure and that no file was left.
bool write_file_succeeds(fz_context *ctx, pdf_document *doc, const std::string &path, const kx::write_options &opts) {
  fz_try(ctx) kx::pdf_write_document(ctx, doc, path.c_str(), opts);
  fz_catch(ctx) return false;
  return true;
}

// The classic cross-reference table at startxref, checked for consistency: every entry
// in use points at its "num gen obj" line, and the free entries form one ascending list
// from entry 0 back to 0.
struct XrefEntry {
  // The ten-digit first field holds the byte offset for an 'n' entry and the next free number for
  // an 'f' entry.
  long long ofs;
  int gen;
  char type;
};

// Entries are returned in table order, so the index is the object number. This holds only because
// the table must start at subsection 0 and is read as one run of count lines.
std::vector<XrefEntry> read_xref(const std::string &pdf) {
  std::vector<XrefEntry> entries;
  // The last startxref is the one used, so a table appended later would win. "startxref\n" is 10
  // bytes long, which is why the number is read at sx + 10.
  size_t sx = pdf.rfind("startxref\n");
  if (sx == std::string::npos) {
    ADD_FAILURE() << "no startxref";
    return entries;
  }
  // stoull reads the offset digits and stops at the newline after them. For example,
  // "startxref\n1234\n%%EOF" gives at = 1234.
  size_t at = std::stoull(pdf.substr(sx + 10));
  int count = 0;
  int used = 0;
  // %n stores how many characters matched and is not counted in the return value. A return of 1
  // therefore means "xref\n0 N\n" parsed, and used holds its length. A table that starts at
  // another subsection fails here.
  if (sscanf(pdf.c_str() + at, "xref\n0 %d\n%n", &count, &used) != 1) {
    ADD_FAILURE() << "no classic cross-reference table at " << at;
    return entries;
  }
  at += used;
  // Each entry is exactly 20 bytes: a ten-digit offset, a space, a five-digit generation, a space,
  // the type letter, then a space and a newline.
  for (int i = 0; i < count; i++, at += 20) {
    std::string line = pdf.substr(at, 20);
    EXPECT_EQ(line.size(), 20u);
    EXPECT_EQ(line.substr(18), " \n") << line;
    // Fields are cut by column: 0-9 the offset, 11-15 the generation, 17 the type. For example,
    // "0000000015 00002 n \n" gives {15, 2, 'n'}.
    entries.push_back({std::stoll(line.substr(0, 10)), std::stoi(line.substr(11, 5)), line[17]});
  }
  EXPECT_EQ(pdf.compare(at, 8, "trailer\n"), 0);

  std::set<int> free_entries;
  for (int i = 0; i < count; i++) {
    const XrefEntry &e = entries[i];
    if (e.type == 'n') {
      std::string head = std::to_string(i) + " " + std::to_string(e.gen) + " obj\n";
      // An in-use offset must land on the header carrying this very number and generation. A
      // writer that kept the number but changed the generation, or miscounted bytes, fails here.
      EXPECT_EQ(pdf.compare((size_t)e.ofs, head.size(), head), 0) << "entry " << i;
    } else {
      EXPECT_EQ(e.type, 'f') << "entry " << i;
      free_entries.insert(i);
    }
  }
  // Entry 0 heads the free list and must carry generation 65535.
  EXPECT_EQ(entries.at(0).type, 'f');
  EXPECT_EQ(entries.at(0).gen, 65535);
  std::vector<int> chain;
  // This follows the free list from entry 0, and the size bound stops a cycle after one pass. With
  // 5, 9 and 11 free, the walk visits 5, 9, 11, and then 0 ends it.
  for (long long next = entries[0].ofs; next != 0 && chain.size() <= entries.size(); next = entries[next].ofs) {
    if (next < 0 || next >= count) {
      ADD_FAILURE() << "free list leaves the table";
      break;
    }
    chain.push_back((int)next);
  }
  // Entry 0 is the head, not a link, so it is removed before comparing. The set is sorted, so the
  // chain must name every other free entry exactly once and in ascending order.
  free_entries.erase(0);
  EXPECT_EQ(std::vector<int>(free_entries.begin(), free_entries.end()), chain);
  return entries;
}

bool have_qpdf() { return kxt::haveTool("qpdf"); }

// qpdf --check exits with status 0 only when it accepts the file. Its output is printed when the
// check fails.
void expect_qpdf_accepts(const std::string &path) {
  kxt::RunResult r = kxt::run({"qpdf", "--check", path});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Replaces a same-length piece of a file, keeping every offset valid.
void patch(std::string &file, const std::string &from, const std::string &to) {
  // Equal lengths keep every later byte offset, so the builder's cross-reference table stays right
  // without being rebuilt.
  ASSERT_EQ(from.size(), to.size());
  size_t at = file.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  file.replace(at, from.size(), to);
}

// The cross-reference line of object num in a file made by PdfBuilder.
size_t xref_line_at(const std::string &file, int num) {
  // The last "xref\n0 " marks the table. Skipping "xref\n" and finding the end of the subsection
  // line gives entry 0, and entries are 20 bytes each, so entry 7 starts 140 bytes later.
  size_t at = file.rfind("xref\n0 ");
  return file.find('\n', at + 5) + 1 + 20 * (size_t)num;
}

// Only line.size() bytes are overwritten, so an 18-byte line keeps the entry's trailing space and
// newline.
void patch_xref_line(std::string &file, int num, const std::string &line) {
  file.replace(xref_line_at(file, num), line.size(), line);
}

// Input: catalog 1, pages 2, page 3 with contents 4, an unreferenced object 5, info 6,
// names 7 at generation 2, an indirect string 8, a free entry 9 that the catalog still
// names, a stream 10 whose /Length is object 11, and references beyond the table.
std::string graph_input() {
  // The patches and the tests below rely on objects being numbered in the order they are added,
  // starting from 1.
  kxt::PdfBuilder b;
  b.version = "1.6";
  b.add("<< /Type /Catalog /Pages 2 0 R /Names 7 0 R /Gone 9 0 R /Missing 40 0 R /Extra 10 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 4 0 R >>");
  b.addStream("/Filter /ASCIIHexDecode", "48656C6C6F20776F726C64>");
  b.add("<< /Orphan true >>");
  b.add("<< /Title (Graph) /Producer 8 0 R >>");
  b.add("<< /Kind /Names >>");
  b.add("(kx writer)");
  b.add("<< /WasFree true >>");
  // Object 10 takes its /Length from object 11, which is added next as the bare number 3 to match
  // "abc".
  b.add("<< /Length 11 0 R >>\nstream\nabc\nendstream");
  b.add("3");
  b.trailerExtra = "/Info 6 0 R /ID [<0102> <0304>]";
  std::string file = b.build();
  // The object header and the catalog's reference change together to generation 2, and both
  // patches keep the length.
  patch(file, "7 0 obj", "7 2 obj");
  patch(file, "/Names 7 0 R", "/Names 7 2 R");
  // This keeps the 10-digit offset and its space (11 bytes) and appends "00002 n". That gives the
  // 18 bytes an entry needs before its " \n".
  patch_xref_line(file, 7, file.substr(xref_line_at(file, 7), 11) + "00002 n");
  // Entry 9 becomes free at generation 1 with next-free 0. Its "9 0 obj" text stays in the file,
  // and the catalog still points at it.
  patch_xref_line(file, 9, "0000000000 00001 f");
  return file;
}


}  // namespace

TEST(WriterGarbage, KeepsReachableObjectsUnderTheirNumbers) {
  Engine e;
  kxt::TempDir dir;
  kxt::writeFile(dir.file("in.pdf"), graph_input());
  Doc in(e.ctx, dir.file("in.pdf"));
  // The engine reads entry 9 as free even though its object text is still present.
  ASSERT_EQ(in.type(9), 'f');

  kx::write_options opts;
  kxt::writeFile(dir.file("out.pdf"), write_to_string(e.ctx, in.doc, opts));
  std::string bytes = kxt::readFile(dir.file("out.pdf"));
  // The version is taken from the input header. The second header line must begin with a byte of
  // 0x80 or above.
  EXPECT_EQ(bytes.substr(0, 10), "%PDF-1.6\n%");
  EXPECT_GE((unsigned char)bytes[10], 0x80);

  std::vector<XrefEntry> xref = read_xref(bytes);
  // Size stays 12 (numbers 0 to 11), because the reference to 40 does not extend the table.
  ASSERT_EQ(xref.size(), 12u);
  std::string types;
  for (auto &x : xref) types += x.type;
  //                 0123456789AB
  EXPECT_EQ(types, "fnnnnfnnnfnf");
  EXPECT_EQ(xref[7].gen, 2);
  EXPECT_EQ(xref[5].gen, 1) << "a dropped object frees its number for the next generation";
  // 9 was already free at generation 1 and keeps that generation rather than being bumped again.
  EXPECT_EQ(xref[9].gen, 1);
  // The text of the dropped objects does not reach the output, and 9 is not written under
  // generation 1 either.
  for (const char *absent : {"5 0 obj", "9 1 obj", "11 0 obj", "/Orphan", "/WasFree"})
    EXPECT_EQ(bytes.find(absent), std::string::npos) << absent;
  EXPECT_EQ(bytes.find("/Encrypt"), std::string::npos);

  Doc out(e.ctx, dir.file("out.pdf"));
  // A consistent table lets the engine open the output without falling back to repair.
  EXPECT_FALSE(out.doc->repair_attempted);
  // Reachable objects print the same before and after, so both their numbers and their contents
  // are kept.
  for (int num : {1, 2, 3, 6, 7, 8}) EXPECT_EQ(out.object(num), in.object(num)) << num;
  // References to a free number (9) or a missing one (40) are written as they stand, not replaced
  // with null.
  EXPECT_EQ(out.object(1), "<</Type/Catalog/Pages 2 0 R/Names 7 2 R/Gone 9 0 R/Missing 40 0 R/Extra 10 0 R>>");
  // The stored bytes are copied unchanged together with their filter, not decoded.
  EXPECT_EQ(out.raw(4), "48656C6C6F20776F726C64>");
  EXPECT_EQ(out.decoded(4), "Hello world");
  EXPECT_EQ(out.decoded(10), "abc");
  // Object 11's value is put into /Length directly, which is why number 11 can be freed.
  EXPECT_EQ(out.object(10), "<</Length 3>>");
  EXPECT_EQ(out.trailer("Size"), "12");
  EXPECT_EQ(out.trailer("Root"), "1 0 R");
  EXPECT_EQ(out.trailer("Info/Title"), "(Graph)");
  EXPECT_EQ(out.trailer("ID"), "[<0102><0304>]");
  if (have_qpdf()) expect_qpdf_accepts(dir.file("out.pdf"));
}

// Level 0 keeps every entry, including the orphan 5 and the length object 11. Level 1 frees
// unreachable numbers, with the same result as the default write above. Level 2 also writes object
// 7, and the reference to it, under generation 0.
TEST(WriterGarbage, LevelsDecideObjectsAndGenerations) {
  struct Case {
    int garbage;
    std::string types;      // entry types 0..11
    std::string names_obj;  // how object 7 is written
    std::string names_ref;  // and referenced
  } cases[] = {
      {0, "fnnnnnnnnfnn", "7 2 obj", "/Names 7 2 R"},
      {1, "fnnnnfnnnfnf", "7 2 obj", "/Names 7 2 R"},
      {2, "fnnnnfnnnfnf", "7 0 obj", "/Names 7 0 R"},
  };
  Engine e;
  kxt::TempDir dir;
  kxt::writeFile(dir.file("in.pdf"), graph_input());
  // Each level opens the input afresh, so no change made by an earlier write carries over.
  for (const Case &c : cases) {
    SCOPED_TRACE("garbage " + std::to_string(c.garbage));
    Doc in(e.ctx, dir.file("in.pdf"));
    kx::write_options opts;
    opts.do_garbage = c.garbage;
    std::string bytes = write_to_string(e.ctx, in.doc, opts);
    std::vector<XrefEntry> xref = read_xref(bytes);
    std::string types;
    for (auto &x : xref) types += x.type;
    EXPECT_EQ(types, c.types);
    EXPECT_NE(bytes.find(c.names_obj), std::string::npos);
    EXPECT_NE(bytes.find(c.names_ref), std::string::npos);
    if (have_qpdf()) {
      std::string path = dir.file("out" + std::to_string(c.garbage) + ".pdf");
      kxt::writeFile(path, bytes);
      expect_qpdf_accepts(path);
      // The names dictionary is found under the generation its reference names.
      kxt::RunResult names = kxt::run({"qpdf", "--show-object=7," + std::string(c.garbage >= 2 ? "0" : "2"), path});
      EXPECT_NE(names.out.find("/Kind /Names"), std::string::npos) << names.out << names.err;
    }
  }
}

// Each change leaves a different entry kind for 7. A replacement through pdf_update_object gives
// 'a', while editing the loaded object gives 'm' whether or not it was marked first. In every case
// the new body is written and generation 2 is kept.
TEST(WriterGarbage, ChangedObjectsKeepTheGenerationTheirReferencesName) {
  // Object 7 has generation 2 in the file and the catalog says "7 2 R".
  struct Case {
    const char *name;
    std::function<void(fz_context *, pdf_document *)> change;
    char kind;
  } cases[] = {
      {"replaced", [](fz_context *ctx, pdf_document *doc) {
         pdf_obj *repl = pdf_new_dict(ctx, doc, 1);
         pdf_dict_puts_drop(ctx, repl, "Kind", pdf_new_name(ctx, "Replaced"));
         kx::pdf_update_object(ctx, doc, 7, repl);
         pdf_drop_obj(ctx, repl);
       }, 'a'},
      {"altered", [](fz_context *ctx, pdf_document *doc) {
         // Editing the loaded dictionary changes the document's object in place, and the kind
         // check below shows the entry became 'm'.
         pdf_obj *names = pdf_load_object(ctx, doc, 7);
         pdf_dict_puts_drop(ctx, names, "Kind", pdf_new_name(ctx, "Replaced"));
         pdf_drop_obj(ctx, names);
       }, 'm'},
      {"marked", [](fz_context *ctx, pdf_document *doc) {
         // Marking before the edit must give the same kind as editing alone.
         kx::pdf_mark_object_modified(ctx, doc, 7);
         pdf_obj *names = pdf_load_object(ctx, doc, 7);
         pdf_dict_puts_drop(ctx, names, "Kind", pdf_new_name(ctx, "Replaced"));
         pdf_drop_obj(ctx, names);
       }, 'm'},
  };
  Engine e;
  kxt::TempDir dir;
  kxt::writeFile(dir.file("in.pdf"), graph_input());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Doc in(e.ctx, dir.file("in.pdf"));
    c.change(e.ctx, in.doc);
    ASSERT_EQ(kx::pdf_xref_kind(e.ctx, in.doc, 7), c.kind);
    kx::write_options opts;
    std::string bytes = write_to_string(e.ctx, in.doc, opts);
    // The new body appears under "7 2 obj", matching the catalog's "7 2 R".
    EXPECT_NE(bytes.find("\n7 2 obj\n<</Kind/Replaced>>"), std::string::npos);
    EXPECT_EQ(read_xref(bytes).at(7).gen, 2);
    if (have_qpdf()) {
      std::string path = dir.file(std::string(c.name) + ".pdf");
      kxt::writeFile(path, bytes);
      kxt::RunResult names = kxt::run({"qpdf", "--show-object=7,2", path});
      EXPECT_NE(names.out.find("/Kind /Replaced"), std::string::npos) << names.out << names.err;
    }
  }
}

TEST(WriterGarbage, TheEntryKindDecidesWhetherAReferencedNumberIsWritten) {
  // Object 4 is referenced, but no cross-reference subsection lists it: marked changed,
  // it holds no object.
  kxt::PdfBuilder b;
  // The catalog refers to 4, which will have no line in the table.
  b.add("<< /Type /Catalog /Pages 2 0 R /Later 4 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  b.add("<< /Unlisted 4 >>");
  b.add("<< /Listed 5 >>");
  std::string file = b.build();
  const std::string head = "xref\n0 6\n";
  size_t at = file.rfind(head), table = at + head.size();
  // This rebuilds the table as two subsections: "0 4" with entries 0-3 and "5 1" with entry 5,
  // leaving out entry 4's 20 bytes. Everything before the table keeps its offset, so startxref
  // still points at it.
  file = file.substr(0, at) + "xref\n0 4\n" + file.substr(table, 4 * 20) + "5 1\n" + file.substr(table + 5 * 20);
  Engine e;
  kxt::TempDir dir;
  kxt::writeFile(dir.file("in.pdf"), file);
  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "marked" : "unmarked");
    Doc in(e.ctx, dir.file("in.pdf"));
    // The second subsection still makes the table 6 long, and the engine reads the file without
    // repair.
    ASSERT_EQ(pdf_xref_len(e.ctx, in.doc), 6);
    ASSERT_FALSE(in.doc->repair_attempted);
    if (marked) kx::pdf_mark_object_modified(e.ctx, in.doc, 4);
    // Unmarked, the unlisted entry has kind 0; marking it gives 'm'.
    ASSERT_EQ(kx::pdf_xref_kind(e.ctx, in.doc, 4), marked ? 'm' : 0);
    int errors = 0;
    kx::write_options opts;
    // With continue_on_error off, an object the writer could not write would throw. A zero count
    // and a returned file therefore show that the unlisted number is not treated as an error.
    opts.continue_on_error = 0;
    opts.errors = &errors;
    std::string bytes = write_to_string(e.ctx, in.doc, opts);
    EXPECT_EQ(errors, 0);
    // The kind decides the outcome. An unmarked unlisted number is written free even though the
    // catalog references it, while a marked one is written in use as null.
    EXPECT_EQ(read_xref(bytes).at(4).type, marked ? 'n' : 'f');
    EXPECT_EQ(bytes.find("\n4 0 obj\nnull\nendobj\n") != std::string::npos, marked);
  }
}

TEST(WriterObjectStreams, CompressedInputIsWrittenWithAClassicTable) {
  if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
  Engine e;
  kxt::TempDir dir;
  kxt::writeFile(dir.file("plain.pdf"), kxt::simplePages(6, "/Annots []", "/Extra << /Deep [1 2 (three)] >>"));
  // qpdf packs objects into object streams, giving entries of type 'o'; the next check confirms it
  // did.
  kxt::RunResult r = kxt::run({"qpdf", "--object-streams=generate", dir.file("plain.pdf"), dir.file("in.pdf")});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_NE(kxt::readFile(dir.file("in.pdf")).find("/ObjStm"), std::string::npos);

  Doc in(e.ctx, dir.file("in.pdf"));
  int len = pdf_xref_len(e.ctx, in.doc);
  std::map<int, std::string> expected;   // every object other than the object and xref streams
  std::vector<int> compressed;
  for (int num = 1; num < len; num++) {
    char t = in.type(num);
    if (t == 'o') compressed.push_back(num);
    // Free entries are skipped, and 'o' objects are loaded out of their object stream.
    if (t != 'n' && t != 'o') continue;
    pdf_obj *o = pdf_load_object(e.ctx, in.doc, num);
    pdf_obj *type = pdf_dict_get(e.ctx, o, PDF_NAME(Type));
    // The containers are left out of expected. The loop after the write requires their numbers to
    // be free.
    if (!pdf_name_eq(e.ctx, type, PDF_NAME(ObjStm)) && !pdf_name_eq(e.ctx, type, PDF_NAME(XRef)))
      expected[num] = in.print(o);
    pdf_drop_obj(e.ctx, o);
  }
  ASSERT_GE(compressed.size(), 6u);

  // Objects taken out of the object stream in memory: one altered in place (kind 'm'),
  // one replaced through the system's update (kind 'a'). Their entries hold the index
  // inside the stream, yet they must be written under generation 0.
  int page = pdf_to_num(e.ctx, pdf_lookup_page_obj(e.ctx, in.doc, 0));
  ASSERT_EQ(in.type(page), 'o');
  // Editing the first page in place turns its 'o' entry into kind 'm', so expected is refreshed to
  // the edited text.
  pdf_dict_put_int(e.ctx, pdf_lookup_page_obj(e.ctx, in.doc, 0), PDF_NAME(Rotate), 90);
  ASSERT_EQ(kx::pdf_xref_kind(e.ctx, in.doc, page), 'm');
  expected[page] = in.object(page);
  int replaced = pdf_to_num(e.ctx, pdf_lookup_page_obj(e.ctx, in.doc, 5));
  ASSERT_EQ(in.type(replaced), 'o');
  // Replacing the sixth page with an edited copy gives kind 'a'.
  pdf_obj *copy = pdf_copy_dict(e.ctx, pdf_lookup_page_obj(e.ctx, in.doc, 5));
  pdf_dict_put_int(e.ctx, copy, PDF_NAME(Rotate), 180);
  kx::pdf_update_object(e.ctx, in.doc, replaced, copy);
  pdf_drop_obj(e.ctx, copy);
  ASSERT_EQ(kx::pdf_xref_kind(e.ctx, in.doc, replaced), 'a');
  expected[replaced] = in.object(replaced);

  kx::write_options opts;
  opts.do_garbage = 0;   // everything in use, so the stream containers themselves are met
  std::string bytes = write_to_string(e.ctx, in.doc, opts);
  kxt::writeFile(dir.file("out.pdf"), bytes);
  EXPECT_EQ(bytes.find("/ObjStm"), std::string::npos);
  EXPECT_EQ(bytes.find("/XRef"), std::string::npos);
  std::vector<XrefEntry> xref = read_xref(bytes);
  // No number is added or removed, so the output table has the input's length.
  ASSERT_EQ((int)xref.size(), len);
  // Every formerly compressed object is now a plain 'n' entry at generation 0.
  for (int num : compressed) {
    EXPECT_EQ(xref[num].type, 'n') << num;
    EXPECT_EQ(xref[num].gen, 0) << num;
  }

  Doc out(e.ctx, dir.file("out.pdf"));
  for (auto &[num, text] : expected) EXPECT_EQ(out.object(num), text) << num;
  // Anything not in expected must be free: the object and cross-reference stream numbers, and
  // numbers that were already free. So the containers are dropped, not copied.
  for (int num = 1; num < len; num++) {
    if (!expected.count(num)) {
      EXPECT_EQ(xref[num].type, 'f') << num;
    }
  }
  EXPECT_EQ(pdf_count_pages(e.ctx, out.doc), 6);
  expect_qpdf_accepts(dir.file("out.pdf"));
  // The in-place edit reaches the file as written.
  kxt::RunResult shown = kxt::run({"qpdf", "--show-object=" + std::to_string(page), dir.file("out.pdf")});
  EXPECT_NE(shown.out.find("/Rotate 90"), std::string::npos) << shown.out;
}

TEST(WriterEncryption, QpdfEncryptedInputIsWrittenDecrypted) {
  if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
  struct Case {
    const char *name;
    std::vector<std::string> args;
  } cases[] = {
      {"aes128", {"--encrypt", "user", "owner", "128", "--use-aes=y", "--"}},
      {"aes256", {"--encrypt", "user", "owner", "256", "--"}},
      {"rc4", {"--allow-weak-crypto", "--encrypt", "user", "owner", "128", "--use-aes=n", "--"}},
      {"aes256-clear-metadata", {"--encrypt", "user", "owner", "256", "--cleartext-metadata", "--"}},
  };
  // The metadata stream gives the cleartext-metadata case a stream that qpdf leaves unencrypted
  // alongside encrypted ones.
  const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>kept as it was</x:xmpmeta>";
  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R /Note (catalog note) >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 4 0 R >>");
  b.addStream("", "0 0 1 rg 10 10 50 50 re f");
  b.addStream("/Type /Metadata /Subtype /XML", xmp);
  b.add("<< /Title (Secret title) /Author <FEFF004B0058> >>");
  b.trailerExtra = "/Info 6 0 R";

  Engine e;
  kxt::TempDir dir;
  kxt::writeFile(dir.file("plain.pdf"), b.build());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"qpdf"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(dir.file("plain.pdf"));
    argv.push_back(dir.file("enc.pdf"));
    kxt::RunResult r = kxt::run(argv);
    ASSERT_EQ(r.status, 0) << r.err;

    Doc in(e.ctx, dir.file("enc.pdf"), "user");
    // This is the number the trailer's /Encrypt names. The output must leave that number free.
    int enc = pdf_to_num(e.ctx, pdf_dict_get(e.ctx, pdf_trailer(e.ctx, in.doc), PDF_NAME(Encrypt)));
    ASSERT_GT(enc, 0);
    int len = pdf_xref_len(e.ctx, in.doc);
    std::map<int, std::string> expected;
    for (int num = 1; num < len; num++)   // streams' /Length changes with AES: checked by their data
      if (num != enc && in.type(num) == 'n' && !pdf_obj_num_is_stream(e.ctx, in.doc, num)) expected[num] = in.object(num);
    pdf_obj *root = pdf_dict_get(e.ctx, pdf_trailer(e.ctx, in.doc), PDF_NAME(Root));
    // Stream numbers are read from the input so that their decoded data can be compared after the
    // write.
    int contents = pdf_to_num(e.ctx, pdf_dict_get(e.ctx, pdf_lookup_page_obj(e.ctx, in.doc, 0), PDF_NAME(Contents)));
    int metadata = pdf_to_num(e.ctx, pdf_dict_get(e.ctx, root, PDF_NAME(Metadata)));

    std::string path = dir.file(std::string(c.name) + ".pdf");
    kx::write_options opts;
    // Default options write the document without encryption, whichever handler the input used.
    kxt::writeFile(path, write_to_string(e.ctx, in.doc, opts));
    std::string bytes = kxt::readFile(path);
    EXPECT_EQ(bytes.find("/Encrypt"), std::string::npos);

    Doc out(e.ctx, path);
    // The output opens without any password.
    EXPECT_EQ(pdf_needs_password(e.ctx, out.doc), 0);
    EXPECT_EQ(out.type(enc), 'f');
    for (auto &[num, text] : expected) EXPECT_EQ(out.object(num), text) << num;
    EXPECT_EQ(out.trailer("Info/Title"), "(Secret title)");
    EXPECT_EQ(out.trailer("Info/Author"), "<FEFF004B0058>");
    EXPECT_EQ(out.trailer("Root/Note"), "(catalog note)");
    EXPECT_EQ(out.decoded(contents), "0 0 1 rg 10 10 50 50 re f");
    EXPECT_EQ(out.decoded(metadata), xmp);
    expect_qpdf_accepts(path);
  }
}

namespace {

// A file encrypted with the standard handler, revision 4 with RC4 crypt filters, made
// here with the engine's MD5 and RC4: its streams name crypt filters of their own.
struct Rc4File {
  // This is appended to each password by padded, and used on its own when computing U.
  static constexpr unsigned char PAD[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                            0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                            0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
  // This is the first /ID element, and it feeds both the file key and U.
  std::string id = "0123456789abcdef";
  // The value is -4 as a signed 32-bit number, and its four bytes enter the key.
  int32_t perms = -4;
  std::string key, o, u;

  // Returns the 16 raw digest bytes, not hex.
  static std::string md5(const std::string &data) {
    fz_md5 m;
    fz_md5_init(&m);
    fz_md5_update(&m, (const unsigned char *)data.data(), data.size());
    unsigned char d[16];
    fz_md5_final(&m, d);
    return std::string((const char *)d, 16);
  }
  // The same call encrypts and decrypts, and the output has the input's length.
  static std::string rc4(const std::string &k, const std::string &data) {
    fz_arc4 a;
    fz_arc4_init(&a, (const unsigned char *)k.data(), k.size());
    std::string out(data.size(), '\0');
    fz_arc4_encrypt(&a, (unsigned char *)&out[0], (const unsigned char *)data.data(), data.size());
    return out;
  }
  // Every key byte is XORed with i. These keys serve the extra RC4 passes, with i running from 1
  // to 19.
  static std::string xored(const std::string &k, int i) {
    std::string r = k;
    for (char &c : r) c = (char)(c ^ i);
    return r;
  }
  // The password is padded and cut to 32 bytes. "user" keeps its 4 bytes plus the first 28 pad
  // bytes, while a password of 32 bytes or more keeps only its first 32.
  static std::string padded(const std::string &pw) { return (pw + std::string((const char *)PAD, 32)).substr(0, 32); }
  // Writes a lower-case hex string in angle brackets; for example, "ab" becomes <6162>.
  static std::string hex(const std::string &s) {
    static const char d[] = "0123456789abcdef";
    std::string r = "<";
    for (unsigned char c : s) r += {d[c >> 4], d[c & 15]};
    return r + ">";
  }

  // Order matters: O depends only on the two passwords, the file key needs O, and U needs the key.
  Rc4File(const std::string &user, const std::string &owner) {
    // For O, the padded owner password's MD5 is rehashed 50 times to make a 16-byte key. The
    // padded user password is RC4-encrypted with that key, then 19 more times with the key XORed
    // by 1 to 19.
    std::string h = md5(padded(owner));
    for (int i = 0; i < 50; i++) h = md5(h);
    o = rc4(h, padded(user));
    for (int i = 1; i < 20; i++) o = rc4(xored(h, i), o);
    std::string p((const char *)&perms, 4);   // little-endian
    // The file key is the MD5 of the padded user password, O, the permission bytes and the ID,
    // rehashed 50 times.
    key = md5(padded(user) + o + p + id);
    for (int i = 0; i < 50; i++) key = md5(key);
    // For U, the MD5 of the pad and the ID is encrypted with the key and then with 19 XOR-varied
    // keys. Sixteen zero bytes then bring it to 32.
    u = rc4(key, md5(std::string((const char *)PAD, 32) + id));
    for (int i = 1; i < 20; i++) u = rc4(xored(key, i), u);
    u += std::string(16, '\0');
  }
  // Each object's key is the MD5 of the file key, the object number's low three bytes and two zero
  // bytes for generation 0. For object 6, that adds the bytes 06 00 00 00 00.
  std::string encrypt(int num, const std::string &data) const {
    std::string salt;
    salt += (char)(num & 255);
    salt += (char)((num >> 8) & 255);
    salt += (char)((num >> 16) & 255);
    salt += std::string(2, '\0');
    return rc4(md5(key + salt), data);
  }
  // This builds revision 4 with a single crypt filter, StdCF, using /V2 and a 16-byte key, named
  // as the default for both streams and strings.
  std::string encrypt_dict() const {
    return "<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /V2 /Length 16 /AuthEvent /DocOpen >> >> "
           "/StmF /StdCF /StrF /StdCF /O " + hex(o) + " /U " + hex(u) + " /P " + std::to_string(perms) + " >>";
  }
};

}  // namespace

TEST(WriterEncryption, CryptFiltersAreTakenOutOfTheOutput) {
  Rc4File f("user", "owner");
  kxt::PdfBuilder b;
  // The title is encrypted with object 1's key, because the catalog is the first object added.
  b.add("<< /Type /Catalog /Pages 2 0 R /S [4 0 R 5 0 R 6 0 R 7 0 R] /T " + Rc4File::hex(f.encrypt(1, "secret title")) +
        " >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  // The identity crypt filter: the data is stored in clear.
  b.addStream("/Filter /Crypt /DecodeParms << /Name /Identity >>", "IDENTITY-DATA");
  // With Identity first in the chain, only hex decoding remains, so "4142>" gives "AB".
  b.addStream("/Filter [/Crypt /ASCIIHexDecode] /DecodeParms [<< /Name /Identity >> null]", "4142>");
  // A named crypt filter: the data is encrypted with that filter.
  b.addStream("/Filter [/Crypt /ASCIIHexDecode] /DecodeParms [<< /Type /CryptFilterDecodeParms /Name /StdCF >> null]",
              f.encrypt(6, "434446>"));
  // No crypt filter: the document's default.
  b.addStream("", f.encrypt(7, "PLAIN"));
  // This is object 8, the one the trailer's /Encrypt names.
  b.add(f.encrypt_dict());
  // Both /ID elements are the id that went into the key.
  b.trailerExtra = "/Encrypt 8 0 R /ID [" + Rc4File::hex(f.id) + " " + Rc4File::hex(f.id) + "]";

  Engine e;
  kxt::TempDir dir;
  kxt::writeFile(dir.file("in.pdf"), b.build());
  Doc in(e.ctx, dir.file("in.pdf"), "user");
  // Checking the input's reading first means a later mismatch points at the writer.
  ASSERT_EQ(in.decoded(6), "CDF") << "fixture: the engine reads the named crypt filter";

  kx::write_options opts;
  kxt::writeFile(dir.file("out.pdf"), write_to_string(e.ctx, in.doc, opts));
  std::string bytes = kxt::readFile(dir.file("out.pdf"));
  // No crypt filter name survives anywhere in the output.
  EXPECT_EQ(bytes.find("/Crypt"), std::string::npos);
  EXPECT_EQ(bytes.find("/Encrypt"), std::string::npos);

  Doc out(e.ctx, dir.file("out.pdf"));
  EXPECT_EQ(pdf_needs_password(e.ctx, out.doc), 0);
  EXPECT_EQ(out.trailer("Root/T"), "(secret title)");
  // A lone /Crypt filter goes away together with its parameters, so no /Filter is left. In chains
  // only /ASCIIHexDecode stays, and the null parameters are dropped. /Length counts the stored
  // clear bytes: 13, 5 and 7.
  EXPECT_EQ(out.object(4), "<</Length 13>>");
  EXPECT_EQ(out.object(5), "<</Filter[/ASCIIHexDecode]/Length 5>>");
  EXPECT_EQ(out.object(6), "<</Filter[/ASCIIHexDecode]/Length 7>>");
  EXPECT_EQ(out.decoded(4), "IDENTITY-DATA");
  EXPECT_EQ(out.decoded(5), "AB");
  EXPECT_EQ(out.decoded(6), "CDF");
  // Data encrypted under the document's default comes out decrypted.
  EXPECT_EQ(out.decoded(7), "PLAIN");
  EXPECT_EQ(out.type(8), 'f');
  if (have_qpdf()) expect_qpdf_accepts(dir.file("out.pdf"));
}

TEST(WriterOutput, StringFormsReachTheFile) {
  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R /Sig 4 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  b.add("<< /Type /Sig /Contents (VarnelSignContents) /ByteRange (VarnelSignByteRange) "
        "/Name (<FEFF00410042>) /Reason (x<FEFF y) /Location (plain) >>");

  Engine e;
  kxt::TempDir dir;
  kxt::writeFile(dir.file("in.pdf"), b.build());
  Doc in(e.ctx, dir.file("in.pdf"));
  kx::write_options opts;
  kxt::writeFile(dir.file("out.pdf"), write_to_string(e.ctx, in.doc, opts));
  std::string bytes = kxt::readFile(dir.file("out.pdf"));
  // The /Contents literal is written as 2560 zero bytes in hex (5120 digits), and /ByteRange as an
  // empty array padded with 64 spaces. The reads below confirm both.
  EXPECT_NE(bytes.find("/Contents<" + std::string(5120, '0') + ">/ByteRange[" + std::string(64, ' ') + "]"),
            std::string::npos);
  // A literal whose whole text is a hex string starting FEFF is written as that hex string, so it
  // reads back as the text "AB". One that only contains "<FEFF" stays literal.
  EXPECT_NE(bytes.find("/Name<FEFF00410042>"), std::string::npos);
  EXPECT_NE(bytes.find("/Reason(x<FEFF y)"), std::string::npos);

  Doc out(e.ctx, dir.file("out.pdf"));
  pdf_obj *sig = pdf_load_object(e.ctx, out.doc, 4);
  EXPECT_EQ(pdf_to_str_len(e.ctx, pdf_dict_get(e.ctx, sig, PDF_NAME(Contents))), 2560u);
  EXPECT_EQ(pdf_array_len(e.ctx, pdf_dict_get(e.ctx, sig, PDF_NAME(ByteRange))), 0);
  EXPECT_STREQ(pdf_dict_get_text_string(e.ctx, sig, PDF_NAME(Name)), "AB");
  EXPECT_STREQ(pdf_dict_get_text_string(e.ctx, sig, PDF_NAME(Reason)), "x<FEFF y");
  pdf_drop_obj(e.ctx, sig);
  if (have_qpdf()) expect_qpdf_accepts(dir.file("out.pdf"));
}

TEST(WriterErrors, BrokenObjectsAreWrittenAsNullAndCounted) {
  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R /Broken 4 0 R /Fine 5 0 R /Moved 6 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  b.add("<< 5 6 >>");            // not a dictionary the parser accepts
  b.add("<< /Fine true >>");
  b.add("<< /Moved true >>");    // its entry points beyond the end of the file
  std::string file = b.build();
  // Entry 6 now points far past the end of the file.
  patch_xref_line(file, 6, "0009999999 00000 n");

  Engine e;
  kxt::TempDir dir;
  kxt::writeFile(dir.file("in.pdf"), file);
  {
    Doc in(e.ctx, dir.file("in.pdf"));
    int errors = 0;
    kx::write_options opts;
    opts.errors = &errors;
    kxt::writeFile(dir.file("out.pdf"), write_to_string(e.ctx, in.doc, opts));
    // Only object 4 is counted, because object 6 is still written with its body.
    EXPECT_EQ(errors, 1);
    // The warning names the number of the object that could not be written.
    EXPECT_TRUE(e.messages.warned("cannot write object 4"));
    std::string bytes = kxt::readFile(dir.file("out.pdf"));
    EXPECT_NE(bytes.find("\n4 0 obj\nnull\nendobj\n"), std::string::npos);
    // The output's own table must still be consistent.
    read_xref(bytes);
    Doc out(e.ctx, dir.file("out.pdf"));
    EXPECT_EQ(out.object(4), "null");
    EXPECT_EQ(out.object(5), "<</Fine true>>");
    EXPECT_EQ(out.object(6), "<</Moved true>>");   // found again by the engine's repair
    if (have_qpdf()) expect_qpdf_accepts(dir.file("out.pdf"));
  }
  {
    // Without continue_on_error the failure reaches the caller and no file is left.
    Doc in(e.ctx, dir.file("in.pdf"));
    int errors = 0;
    kx::write_options opts;
    opts.continue_on_error = 0;
    opts.errors = &errors;
    std::string path = dir.file("strict.pdf");
    EXPECT_FALSE(write_file_succeeds(e.ctx, in.doc, path, opts));
    // The error reaches the caller before anything is counted, so errors stays 0.
    EXPECT_EQ(errors, 0);
    // No partial file is left at the path.
    EXPECT_FALSE(kxt::fileExists(path));
  }
}

TEST(WriterGraph, LongChainsAndDeepNestingUseNoNativeRecursion) {
  Engine e;
  kxt::HeldDoc doc(e.ctx, pdf_create_document(e.ctx));
  const int chain = 20000;
  // Object k refers to object k + 1; the catalog refers to the first.
  std::vector<pdf_obj *> refs;
  // Numbers are given out in creation order. The forward chain therefore takes consecutive numbers
  // and the backward chain follows it, which the final range check relies on.
  for (int i = 0; i < chain; i++) refs.push_back(pdf_add_new_dict(e.ctx, doc, 1));
  for (int i = 0; i + 1 < chain; i++) pdf_dict_put(e.ctx, refs[i], PDF_NAME(Next), refs[i + 1]);
  // The last one holds a deeply nested array.
  pdf_obj *nest = pdf_dict_put_array(e.ctx, refs.back(), PDF_NAME(Kids), 1);
  // Each push returns the new inner array, so nest moves one level deeper on every step.
  for (int i = 0; i < 20000; i++) nest = pdf_array_push_array(e.ctx, nest, 1);
  pdf_array_push_int(e.ctx, nest, 42);
  // A chain the other way round: each object refers to the one made before it, and the
  // catalog to the last (each step a reference back to a lower number).
  std::vector<pdf_obj *> back;
  for (int i = 0; i < 1000; i++) back.push_back(pdf_add_new_dict(e.ctx, doc, 1));
  for (int i = 1; i < (int)back.size(); i++) pdf_dict_put(e.ctx, back[i], PDF_NAME(Prev), back[i - 1]);
  pdf_obj *root = pdf_dict_get(e.ctx, pdf_trailer(e.ctx, doc), PDF_NAME(Root));
  pdf_dict_put(e.ctx, root, PDF_NAME(Next), refs[0]);
  pdf_dict_put(e.ctx, root, PDF_NAME(Prev), back.back());
  int first = pdf_to_num(e.ctx, refs[0]);
  int last = pdf_to_num(e.ctx, back.back());
  // Only the local references are released; the document still reaches the objects through the
  // links just made.
  for (pdf_obj *r : refs) pdf_drop_obj(e.ctx, r);
  for (pdf_obj *r : back) pdf_drop_obj(e.ctx, r);

  std::string bytes;
  // The write runs on a small stack, so recursion that grows with chain length or nesting depth
  // would fail here.
  kxt::onSmallStack([&] {
    kx::write_options opts;
    bytes = write_to_string(e.ctx, doc, opts);
  });
  std::vector<XrefEntry> xref = read_xref(bytes);
  ASSERT_GT((int)xref.size(), last);
  for (int num = first; num <= last; num++) ASSERT_EQ(xref[num].type, 'n') << num;
  // There are 20001 brackets on each side: the /Kids array plus the 20000 nested arrays around 42.
  EXPECT_NE(bytes.find(std::string(20001, '[') + "42" + std::string(20001, ']')), std::string::npos);
}

namespace {

// The engine's raw loading of a stream, or "<fails>" when the engine cannot load it.
std::string rawStream(fz_context *ctx, const std::string &path, int num) {
  // A fresh document is opened on each call, so the input and the output are read independently.
  Doc d(ctx, path);
  fz_buffer *buf = nullptr;
  kxt::caught(ctx, [&] { buf = pdf_load_raw_stream_number(ctx, d.doc, num); });
  // buf stays null when loading threw.
  return buf ? kxt::takeBuffer(ctx, buf) : "<fails>";
}

}  // namespace

// The writer copies a stream's stored bytes. Where /Length is right it reads them straight
// from the file; wherever it is not, the bytes are the engine's own reading of the stream.
// Either way the written data must be what the engine's raw loading gives.
TEST(WriterStreamData, TheEnginesBytesWhateverTheLength) {
  struct Case {
    const char *length;   // the /Length entry ("" for none)
    const char *tail;     // what follows the data
  } cases[] = {
      {"16", "\nendstream"},  {"16", "\r\nendstream"}, {"16", "\rendstream"},  {"16", "endstream"},
      {"16", " endstream"},   {"16", "\n\nendstream"}, {"16", "\n endstream"}, {"16", "XYZ\nendstream"},
      {"12", "\nendstream"},  {"20", "\nendstream"},   {"0", "\nendstream"},   {"16.0", "\nendstream"},
      {"", "\nendstream"},    {"5 0 R", "\nendstream"}, {"99999", "\nendstream"}, {"16", "\nendstrea"},
  };
  Engine e;
  kxt::TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("Length ") + c.length + ", tail " + c.tail);
    // The data is followed by the tail, then the rest of the file.
    kxt::PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>");
    std::string len = *c.length ? std::string(" /Length ") + c.length : "";
    // The 16 data bytes are followed directly by the tail. /Length is 16 except in the short,
    // long, zero, real, missing, indirect and oversized cases.
    b.add("<<" + len + " >>\nstream\n0123456789ABCDEF" + c.tail);
    // Object 5 holds 16 for the "5 0 R" case.
    b.add("16");
    std::string in = dir.file("in.pdf");
    kxt::writeFile(in, b.build());

    // The engine's raw reading of the input is the expected result, and every case must be one
    // that the engine can load.
    std::string expected = rawStream(e.ctx, in, 4);
    ASSERT_NE(expected, "<fails>");
    std::string out = dir.file("out.pdf");
    {
      kxt::HeldDoc doc(e.ctx, kx::pdf_open_document(e.ctx, in.c_str()));
      kx::write_options opts;
      int errors = 0;
      opts.errors = &errors;
      // A zero error count below means no case is counted as a broken object.
      kx::pdf_write_document(e.ctx, doc, out.c_str(), opts);
      EXPECT_EQ(errors, 0);
    }
    // The written stream must read back exactly as the engine read the input.
    EXPECT_EQ(rawStream(e.ctx, out, 4), expected);
  }
}
