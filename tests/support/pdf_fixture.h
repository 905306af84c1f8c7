// Small PDF files made by the tests themselves: numbered objects written as text, with
// a correct cross-reference table, optional incremental updates and raw tails.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine.h"
#include "write/write.h"
#include "test_util.h"

namespace kxt {

// The body of a stream object: "<< entries /Length n >>", then the data between "stream"
// and "endstream".
std::string streamObject(const std::string &entries, const std::string &data);

struct PdfBuilder {
  std::string version = "1.4";
  // objects[i] is the body of object i + 1 ("<< ... >>", or a dictionary followed by
  // "stream ... endstream").
  std::vector<std::string> objects;
  std::string trailerExtra;   // added inside the trailer dictionary
  int rootNum = 1;
  std::string preamble;       // written after the header line (e.g. a padding comment)

  int add(const std::string &body) { objects.push_back(body); return (int)objects.size(); }
  // A stream object with the given dictionary entries (without /Length) and data.
  int addStream(const std::string &dictEntries, const std::string &data);
  // The file's bytes; also kept (keepFixture) when a run asks for the files it makes.
  std::string build() const;
};

// When KX_KEEP_FIXTURES names a folder, the bytes are also written there under a name made
// from them (equal files once): a test can then run a suite only to gather the files its
// tests make, and run the tool over every one of them.
void keepFixture(const std::string &bytes);

// While one lives, the files tests build are kept under names ending in ".refused.pdf":
// files made for the rotation tool to refuse (an annotation whose intent is of a wrong
// kind, say). The tool's second-run test requires exactly these to be refused.
struct KeptAsRefused {
  KeptAsRefused();
  ~KeptAsRefused();
  KeptAsRefused(const KeptAsRefused &) = delete;
  KeptAsRefused &operator=(const KeptAsRefused &) = delete;
};
// The ending of a kept file's name that marks it as one the tool is to refuse.
constexpr const char *kRefusedFixtureSuffix = ".refused.pdf";

// A file whose cross-reference data is a stream (/W [1 4 2]), written by hand: objects at
// the numbers given, in the order added, then the rows of the stream, in the order given.
struct XrefStreamFile {
  std::string bytes = "%PDF-1.5\n";
  std::vector<long> offsets;   // by object number (0 for numbers not written)
  std::string rows;

  // Writes object num with the body, and notes its offset.
  void add(int num, const std::string &body);
  // A row of the cross-reference stream: type 1 byte, field 4 bytes, index 2 bytes.
  void row(int type, long field, int index);
  // Writes the cross-reference stream as object num (/Size num + 1; its own row comes
  // last) with extra trailer entries, then startxref; returns the file.
  std::string finish(int num, const std::string &extra = "");
};

// Appends an incremental update to a file made by PdfBuilder::build: the given objects
// (number -> body) and a new trailer pointing back at the previous xref, with the extra
// trailer entries given (an /XRefStm, say).
std::string appendUpdate(const std::string &file, const std::vector<std::pair<int, std::string>> &objs,
                         int size, int rootNum = 1, const std::string &trailerExtra = "");

// A document of n pages, each "<< /Type /Page ... >>" with the given extra page entries.
std::string simplePages(int n, const std::string &pageExtra = "", const std::string &pagesExtra = "");

// A catalog (1), a page-tree root (2) with the given /Kids and /Count, and one page (3)
// whose parent is the root: for files whose tree says other than what exists.
std::string oddPageTree(const std::string &kids, const std::string &count);

// The bytes of an engine buffer; the buffer is dropped.
std::string takeBuffer(fz_context *ctx, fz_buffer *buf);

// An object as the system's object printer writes it.
std::string printObject(fz_context *ctx, pdf_obj *obj);

// Expects the rectangle's four numbers, exactly as floats.
inline void expectRect(fz_rect r, float x0, float y0, float x1, float y1, const std::string &what = "") {
  EXPECT_FLOAT_EQ(r.x0, x0) << what;
  EXPECT_FLOAT_EQ(r.y0, y0) << what;
  EXPECT_FLOAT_EQ(r.x1, x1) << what;
  EXPECT_FLOAT_EQ(r.y1, y1) << what;
}

// A document held for a test, dropped with its side record.
using HeldDoc = Held<pdf_document, kx::pdf_drop_document>;

// What the system's writer wrote into memory; ok false with the engine's message in
// error when the write failed.
struct Written {
  bool ok = false;
  std::string bytes;
  std::string error;
};
Written writeToMemory(fz_context *ctx, pdf_document *doc, const kx::write_options &opts = kx::write_options());

// An engine of its own and a document opened by the system's open from bytes (written to
// a file in a private folder first); with systemFonts the system's font loaders are
// installed before. doc is null when the open failed, openError then says why. The
// document is dropped before the context.
struct OpenedDoc : Engine {
  explicit OpenedDoc(const std::string &bytes, bool systemFonts = false);
  ~OpenedDoc();

  TempDir dir;
  pdf_document *doc = nullptr;
  std::string openError;

  pdf_obj *ref(int num) const { return pdf_new_indirect(ctx, doc, num, 0); }   // the caller drops it
  pdf_obj *obj(int num) const;                                                 // borrowed
};

}  // namespace kxt
