// Small PDF files made by the tests themselves: numbered objects written as text, with
// a correct cross-reference table, optional incremental updates and raw tails.
#pragma once
#include <string>
#include <vector>

#include "kx.h"

namespace kxt {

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

// Appends an incremental update to a file made by PdfBuilder::build: the given objects
// (number -> body) and a new trailer pointing back at the previous xref.
std::string appendUpdate(const std::string &file, const std::vector<std::pair<int, std::string>> &objs,
                         int size, int rootNum = 1);

// A document of n pages, each "<< /Type /Page ... >>" with the given extra page entries.
std::string simplePages(int n, const std::string &pageExtra = "", const std::string &pagesExtra = "");

// A catalog (1), a page-tree root (2) with the given /Kids and /Count, and one page (3)
// whose parent is the root: for files whose tree says other than what exists.
std::string oddPageTree(const std::string &kids, const std::string &count);

// The bytes of an engine buffer; the buffer is dropped.
std::string takeBuffer(fz_context *ctx, fz_buffer *buf);

// An object as the system's object printer writes it.
std::string printObject(fz_context *ctx, pdf_obj *obj);

}  // namespace kxt
