// Object streams read whole: the objects come out as the engine's own loading gives them,
// and a stream out of the ordinary is left to the engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "appearance/appearance.h"
#include "docext.h"
#include "load/load.h"
#include "write/write.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

struct Member {
  int num;
  std::string text;
};

// A file whose objects 3, 4 and 5 (two pages and a dictionary) lie in object stream 6,
// with a cross-reference stream (7). header replaces the stream's list of numbers and
// offsets when given; members are laid out in the order given. pad blanks follow the
// list (the stream is then compressed), and first, when given, replaces /First.
std::string listOf(const std::vector<Member> &members) {
  std::string list;
  size_t at = 0;
  for (const Member &m : members) {
    list += std::to_string(m.num) + " " + std::to_string(at) + " ";
    at += m.text.size() + 1;
  }
  return list;
}

std::string objectStreamFile(const std::vector<Member> &members, const std::string &header = "", size_t pad = 0,
                             long first = -1) {
  std::string list = header.empty() ? listOf(members) : header, body;
  for (const Member &m : members) body += m.text + "\n";
  list += "\n" + std::string(pad, ' ');
  if (first < 0) first = (long)list.size();
  std::string data = list + body, filter;
  if (pad > 0) {
    kxt::Engine e;
    size_t n = 0;
    unsigned char *packed =
        fz_new_deflated_data(e.ctx, &n, (const unsigned char *)data.data(), data.size(), FZ_DEFLATE_BEST);
    data.assign((const char *)packed, n);
    fz_free(e.ctx, packed);
    filter = " /Filter /FlateDecode";
  }
  kxt::XrefStreamFile f;
  f.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  f.add(6, "<< /Type /ObjStm /N " + std::to_string(members.size()) + " /First " + std::to_string(first) + filter +
               " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
  f.row(0, 0, 0xffff);
  f.row(1, f.offsets[1], 0);
  f.row(1, f.offsets[2], 0);
  for (int index = 0; index < 3; index++) f.row(2, 6, index);
  f.row(1, f.offsets[6], 0);
  return f.finish(7);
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
  std::string written;   // the document as the system's writer writes it
  bool leftToEngine = false;
  int pages = -1;
};

Loaded load(const std::string &bytes, bool system) {
  Loaded out;
  kxt::OpenedDoc d(bytes);
  fz_context *ctx = d.ctx;
  pdf_document *doc = d.doc;
  if (!doc) {
    ADD_FAILURE() << "cannot open: " << d.openError;
    return out;
  }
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
  kxt::Written w = kxt::writeToMemory(ctx, doc);
  out.written = w.ok ? w.bytes : "cannot write";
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
      // /First inside the list: the engine, past the list already, reads object 5 from
      // there (90), not from /First (0).
      {"the first object inside the list", objectStreamFile({{5, kExtra}}, "5 0 90", 0, 2), true},
      {"the first object where the list ends", objectStreamFile({{5, kExtra}}, "5 0", 0, 3), false},
      // An object that runs past the next one's start: the engine reads each object only
      // up to the next one's offset, so it reads 12 and 34 where the parser here would read
      // on (1234).
      {"a number running into the next object", objectStreamFile({{3, "1234"}, {4, ""}, {5, kExtra}}, "3 0 4 2 5 6 "),
       true},
      {"a dictionary running into the next object",
       objectStreamFile({{3, kPage3}, {4, kPage4}, {5, kExtra}},
                        "3 0 4 10 5 " + std::to_string(kPage3.size() + kPage4.size() + 2) + " "),
       true},
      // The engine checks /First, and /First + /N - 1, against its largest object number
      // (8388607) and refuses the whole stream above it. (The list is padded with blanks.)
      {"/First at the largest object number",
       objectStreamFile({{5, kExtra}}, "", PDF_MAX_OBJECT_NUMBER - listOf({{5, kExtra}}).size() - 1), false},
      {"/First above the largest object number",
       objectStreamFile({{5, kExtra}}, "", PDF_MAX_OBJECT_NUMBER + 1 - listOf({{5, kExtra}}).size() - 1), true},
      {"the last object number above the largest",
       objectStreamFile({{3, kPage3}, {4, kPage4}, {5, kExtra}}, "",
                        PDF_MAX_OBJECT_NUMBER - 1 - listOf({{3, kPage3}, {4, kPage4}, {5, kExtra}}).size() - 1),
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Loaded engine = load(c.file, false);
    Loaded system = load(c.file, true);
    EXPECT_EQ(system.leftToEngine, c.leftToEngine);
    EXPECT_EQ(system.objects, engine.objects);
    EXPECT_TRUE(system.written == engine.written);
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
  kxt::OpenedDoc d(objectStreamFile({{3, kPage3}, {4, kPage4}, {5, kExtra}}));
  ASSERT_NE(d.doc, nullptr) << d.openError;
  fz_context *ctx = d.ctx;
  pdf_document *doc = d.doc;
  kx::page_list pages;
  kx::load_page_list(ctx, doc, &pages);
  EXPECT_EQ(pages.count, 2);
  // Object 5, which no page names, came with the stream.
  pdf_xref_entry *entry = pdf_get_xref_entry_no_null(ctx, doc, 5);
  EXPECT_NE(entry->obj, nullptr);
  kx::drop_page_list(ctx, &pages);
}

namespace {

// An object written out with everything that tells two objects apart: the kind of each
// number, a real's bits, whether a name is one of the engine's constants, a string's
// bytes, a reference's numbers, and the order of entries.
std::string dump(fz_context *ctx, pdf_obj *obj) {
  char buf[64];
  if (!obj) return "none";
  if (obj == PDF_NULL) return "null";
  if (obj == PDF_TRUE) return "true";
  if (obj == PDF_FALSE) return "false";
  if (pdf_is_indirect(ctx, obj)) {
    snprintf(buf, sizeof buf, "ref %d %d", pdf_to_num(ctx, obj), pdf_to_gen(ctx, obj));
    return buf;
  }
  if (pdf_is_int(ctx, obj)) return "int " + std::to_string(pdf_to_int64(ctx, obj));
  if (pdf_is_real(ctx, obj)) {
    float f = pdf_to_real(ctx, obj);
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    snprintf(buf, sizeof buf, "real %08x", bits);
    return buf;
  }
  if (pdf_is_name(ctx, obj)) return std::string(obj < PDF_LIMIT ? "const /" : "name /") + pdf_to_name(ctx, obj);
  if (pdf_is_string(ctx, obj)) {
    std::string out = "string <";
    const unsigned char *p = (const unsigned char *)pdf_to_str_buf(ctx, obj);
    for (size_t k = 0, n = pdf_to_str_len(ctx, obj); k < n; k++) {
      snprintf(buf, sizeof buf, "%02x", p[k]);
      out += buf;
    }
    return out + ">";
  }
  if (pdf_is_array(ctx, obj)) {
    std::string out = "[";
    for (int k = 0; k < pdf_array_len(ctx, obj); k++) out += " " + dump(ctx, pdf_array_get(ctx, obj, k));
    return out + " ]";
  }
  if (pdf_is_dict(ctx, obj)) {
    std::string out = "<<";
    for (int k = 0; k < pdf_dict_len(ctx, obj); k++)
      out += " " + dump(ctx, pdf_dict_get_key(ctx, obj, k)) + " " + dump(ctx, pdf_dict_get_val(ctx, obj, k));
    return out + " >>";
  }
  return "?";
}

std::string dumpObject(fz_context *ctx, pdf_document *doc, int num) {
  std::string text;
  fz_try(ctx) {
    pdf_xref_entry *entry = pdf_cache_object(ctx, doc, num);
    text = dump(ctx, entry->obj) + (entry->obj && pdf_obj_parent_num(ctx, entry->obj) == num ? "" : " (parent)") +
           " data at " + std::to_string(entry->stm_ofs);
  }
  fz_catch(ctx) text = "cannot load";
  return text;
}

pdf_document *openQuietly(fz_context *ctx, const std::string &path) {
  pdf_document *doc = nullptr;
  fz_var(doc);
  fz_try(ctx) doc = kx::pdf_open_document(ctx, path.c_str());
  fz_catch(ctx) doc = nullptr;
  return doc;
}

// Every object of a file, dumped, loaded by the system or by the engine alone.
std::vector<std::string> dumpAll(const std::string &path, bool system) {
  std::vector<std::string> out;
  kxt::Engine e;
  fz_context *ctx = e.ctx;
  kxt::HeldDoc doc(ctx, openQuietly(ctx, path));
  if (doc) {
    // Both load every object quietly first, as the system's loading of a whole document
    // always did: the engine stores the objects of a stream that it parsed before a
    // failure, though its first request for one of them fails.
    if (system) {
      kx::pdf_load_all_objects(ctx, doc);
    } else {
      for (int num = 1; num < pdf_xref_len(ctx, doc); num++) cacheQuietly(ctx, doc, num);
    }
    for (int num = 1; num < pdf_xref_len(ctx, doc); num++) out.push_back(dumpObject(ctx, doc, num));
  }
  return out;
}

}  // namespace

// The objects of object streams parsed without the engine's lexer are the engine's
// objects, for every form the parser takes and every form it leaves to the engine.
TEST(ObjectStreams, ParsedObjectsAreTheEnginesObjects) {
  const std::vector<std::string> forms = {
      // numbers
      "0", "-0", "007", "123456789", "-123456789", "1234567890", "99999999999", "[.5 -.5 5. -5. 0.0 -0.0]",
      "[1.000000001 3.14159265358979 123456789.5 1234567890.5 0.000000000001 0.0000000000001]",
      "[+5 --5 1.2.3 1.5-2 5e3 -]",
      // names
      "/Type", "/1.2", "/NotAnEngineName", "[/a/b/c/Type/Page]", "/A#20B", "/",
      "/" + std::string(126, 'n'), "/" + std::string(127, 'n'), "/caf\xc3\xa9",
      // strings
      "()", "(plain text)", "(a(b)c)", "(unbalanced", "(with \\) escape)", "(line\rbreak)", "(tab\tand\nnewline)",
      "(\\n\\r\\t\\b\\f\\(\\)\\\\\\101\\7\\77\\777\\0\\8\\q\\1234)", "(con\\\ntinued)", "(con\\\r\ntinued)",
      "(con\\\rtinued)", "(raw\r\ncr)", "(\\376\\377\\000s\\000t)", "(ends in escape\\", "(\\", "(\\7",
      "(\xfe\xff" "a)", "(open ( and \\) close)",
      "<48656c6c6f>", "<48 65 6C 6c\n6f>", "<>", "<abc>", "<4g>",
      // keywords and references
      "true", "false", "null", "R", "endobj", "1 0 R", "[1 0 R 2 0 R 3]", "[1 2 3 0 R]", "[1 2 3 4 5]", "[0 R]",
      // dictionaries
      "<< >>", "<</Type/Page/Rotate 90>>", "<< /A 1 /B 2 0 R /C [1 2] /D << /E /F >> /G (s) /H true /I null /A 5 >>",
      "<< /A 1 2 >>", "<< /A 1 2 3 >>", "<< 1 /A >>", "<< /A >>", "<< /A /B", "<< /A [1 2 >>",
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
      "% a comment\n<< /A 1 >>", "{ 1 }", ")",
  };
  std::string many = "<<";
  for (int k = 0; k < 150; k++) many += " /K" + std::to_string(149 - k) + " " + std::to_string(k);
  many += " /K7 /Replaced >>";
  std::vector<std::string> all = forms;
  all.push_back(many);
  kxt::TempDir dir;
  for (const std::string &form : all) {
    SCOPED_TRACE(form.substr(0, 80));
    kxt::writeFile(dir.file("in.pdf"), objectStreamFile({{3, kPage3}, {4, kPage4}, {5, form}}));
    std::vector<std::string> engine = dumpAll(dir.file("in.pdf"), false);
    std::vector<std::string> system = dumpAll(dir.file("in.pdf"), true);
    ASSERT_EQ(system.size(), engine.size());
    for (size_t k = 0; k < engine.size(); k++) EXPECT_EQ(system[k], engine[k]) << "object " << k + 1;
  }
}

// Plain objects (outside object streams) read from the input's bytes come out as the
// engine reads them, their stream data found at the same place.
TEST(ObjectStreams, PlainObjectsAreTheEnginesObjects) {
  const std::vector<std::string> bodies = {
      "<< /A 1 /B [1 2 0 R] /C (s) >>",
      "[1 2 3 0 R /N (x) <41>]",
      "<</Length 3>>\nstream\nabc\nendstream",
      "<</Length 3>>\nstream\r\nabc\nendstream",
      "<</Length 3>>\nstream \nabc\nendstream",
      "<</Length 3>>\nstream\rabc\nendstream",
      "<</Length 3>>stream\nabc\nendstream",
      "42",
      "/Name",
      "<< /A 1 >> junk",
      "<< /A 1",
      "<< /A (unterminated >>",
  };
  kxt::TempDir dir;
  for (const std::string &body : bodies) {
    SCOPED_TRACE(body);
    kxt::PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Extra 4 0 R >>");
    b.add(body);
    kxt::writeFile(dir.file("in.pdf"), b.build());
    std::vector<std::string> engine = dumpAll(dir.file("in.pdf"), false);
    std::vector<std::string> system = dumpAll(dir.file("in.pdf"), true);
    ASSERT_EQ(system.size(), engine.size());
    for (size_t k = 0; k < engine.size(); k++) EXPECT_EQ(system[k], engine[k]) << "object " << k + 1;
  }
}

// The same for real documents, with object streams and without.
TEST(ObjectStreams, RealDocumentsLoadAsTheEngineLoadsThem) {
  std::vector<std::string> files;
  for (const char *folder : {"/tests/korvex/fixtures/pdfjs", "/tests/fixtures/forms"})
    if (std::filesystem::is_directory(std::string(KX_SOURCE_DIR) + folder))
      for (const auto &e : std::filesystem::directory_iterator(std::string(KX_SOURCE_DIR) + folder))
        if (e.path().extension() == ".pdf") files.push_back(e.path().string());
  const char *refman = "/usr/share/R/doc/manual/refman.pdf";
  if (std::filesystem::exists(refman)) files.push_back(refman);
  ASSERT_FALSE(files.empty());
  for (const std::string &f : files) {
    SCOPED_TRACE(f);
    std::vector<std::string> engine = dumpAll(f, false);
    std::vector<std::string> system = dumpAll(f, true);
    ASSERT_EQ(system.size(), engine.size());
    for (size_t k = 0; k < engine.size(); k++) ASSERT_EQ(system[k], engine[k]) << "object " << k + 1;
  }
}
