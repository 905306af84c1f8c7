/*
 * Builds small PDF files as text for tests. PdfBuilder numbers objects from 1 in the order they
 * are added, then writes a classic xref table and trailer. XrefStreamFile places objects at chosen
 * numbers and ends with a binary cross-reference stream, and appendUpdate adds an incremental
 * section to an existing file. Built files may be copied into a folder named by an environment
 * variable, under names hashed from their bytes. The remaining helpers turn engine buffers and
 * objects into strings, write a document to memory, and open bytes as a document through a
 * temporary file.
 */
#include "pdf_fixture.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "appearance/appearance.h"
#include "fonts/fonts.h"
#include "test_util.h"

namespace kxt {

std::string streamObject(const std::string &entries, const std::string &data) {
  // /Length is the data's byte count; the newlines around the data fall outside it.
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

int PdfBuilder::addStream(const std::string &dictEntries, const std::string &data) {
  return add(streamObject(dictEntries, data));
}

std::string PdfBuilder::build() const {
  std::string out = "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n" + preamble;
  std::vector<size_t> offs;
  for (size_t i = 0; i < objects.size(); i++) {
    // offs[i] is object i + 1's byte offset, taken before its "obj" line is written.
    offs.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  // One subsection from 0 with objects + 1 entries, where entry 0 is the free-list head; for
  // example, three objects give "0 4" and four rows.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (size_t o : offs) {
    // Each entry is exactly 20 bytes: a 10-digit offset, generation 00000, "n", a space and a
    // newline.
    snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root " + std::to_string(rootNum) +
         " 0 R " + trailerExtra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  keepFixture(out);
  return out;
}

namespace {
// This is a count, not a flag, so nested holders keep the suffix until the last one is gone.
int keptAsRefused = 0;   // KeptAsRefused objects alive
}  // namespace

KeptAsRefused::KeptAsRefused() { keptAsRefused++; }
KeptAsRefused::~KeptAsRefused() { keptAsRefused--; }

void keepFixture(const std::string &bytes) {
  const char *folder = getenv("KX_KEEP_FIXTURES");
  if (!folder || !*folder) return;
  // An FNV-1a hash of all the bytes names the file, so identical fixtures land on one file rather
  // than many.
  uint64_t h = 14695981039346656037ull;   // FNV-1a
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  char name[48];
  snprintf(name, sizeof name, "/%016llx%s", (unsigned long long)h, keptAsRefused > 0 ? kRefusedFixtureSuffix : ".pdf");
  writeFile(folder + std::string(name), bytes);
}

void XrefStreamFile::add(int num, const std::string &body) {
  // offsets grows to cover num, and numbers never written stay 0.
  if ((size_t)num >= offsets.size()) offsets.resize((size_t)num + 1, 0);
  offsets[(size_t)num] = (long)bytes.size();
  bytes += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
}

void XrefStreamFile::row(int type, long field, int index) {
  rows += (char)type;
  // field is written big-endian in four bytes and index in two, matching /W [1 4 2]; for example,
  // field 0x1234 gives 00 00 12 34.
  for (int shift = 24; shift >= 0; shift -= 8) rows += (char)((field >> shift) & 0xff);
  rows += (char)((index >> 8) & 0xff);
  rows += (char)(index & 0xff);
}

std::string XrefStreamFile::finish(int num, const std::string &extra) {
  long at = (long)bytes.size();
  // The stream's own row is appended before its data is built, because its offset is already known
  // and the rows are that data. With no /Index, rows cover objects 0 to num in order, so the
  // caller must have added exactly num rows for this one to land on num.
  row(1, at, 0);
  add(num, "<< /Type /XRef /Size " + std::to_string(num + 1) + " /W [1 4 2] /Root 1 0 R" +
               (extra.empty() ? "" : " " + extra) + " /Length " + std::to_string(rows.size()) + " >>\nstream\n" +
               rows + "\nendstream");
  bytes += "startxref\n" + std::to_string(at) + "\n%%EOF\n";
  return bytes;
}

std::string appendUpdate(const std::string &file, const std::vector<std::pair<int, std::string>> &objs,
                         int size, int rootNum, const std::string &trailerExtra) {
  // The previous startxref value becomes /Prev, or 0 when none is found; 10 is the length of
  // "startxref\n".
  size_t prev = file.rfind("startxref\n");
  long prevOfs = prev == std::string::npos ? 0 : std::stol(file.substr(prev + 10));
  std::string out = file;
  std::vector<std::pair<int, size_t>> offs;
  for (auto &o : objs) {
    offs.push_back({o.first, out.size()});
    out += std::to_string(o.first) + " 0 obj\n" + o.second + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n";
  char line[32];
  for (auto &o : offs) {
    // Each object gets its own one-entry subsection, "num 1", so the numbers need not be
    // contiguous.
    out += std::to_string(o.first) + " 1\n";
    snprintf(line, sizeof line, "%010zu 00000 n \n", o.second);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(size) + " /Root " + std::to_string(rootNum) + " 0 R /Prev " +
         std::to_string(prevOfs) + (trailerExtra.empty() ? "" : " " + trailerExtra) + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string simplePages(int n, const std::string &pageExtra, const std::string &pagesExtra) {
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // Page i is object 3 + 2i and its content is 4 + 2i, which matches the order add assigns:
  // catalog 1, tree 2, then page and content pairs.
  for (int i = 0; i < n; i++) kids += std::to_string(3 + 2 * i) + " 0 R ";
  b.add("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " " + pagesExtra + " >>");
  for (int i = 0; i < n; i++) {
    int content = 4 + 2 * i;
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents " + std::to_string(content) +
          " 0 R " + pageExtra + " >>");
    // A width of 10 + i mod 100 varies the content from page to page; for example, page 0 gets 10
    // and page 101 gets 11.
    std::string data = "0 0 1 rg 20 20 " + std::to_string(10 + (i % 100)) + " 40 re f";
    b.addStream("", data);
  }
  return b.build();
}

std::string oddPageTree(const std::string &kids, const std::string &count) {
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [" + kids + "] /Count " + count + " >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  return b.build();
}

std::string takeBuffer(fz_context *ctx, fz_buffer *buf) {
  unsigned char *data = nullptr;
  size_t len = fz_buffer_storage(ctx, buf, &data);
  // The storage is copied into the string before the buffer is dropped.
  std::string s((const char *)data, len);
  fz_drop_buffer(ctx, buf);
  return s;
}

std::string printObject(fz_context *ctx, pdf_obj *obj) {
  fz_buffer *buf = fz_new_buffer(ctx, 64);
  fz_output *out = fz_new_output_with_buffer(ctx, buf);
  kx::pdf_print_obj(ctx, out, obj);
  // Closing flushes the output into buf before the output is dropped.
  fz_close_output(ctx, out);
  fz_drop_output(ctx, out);
  return takeBuffer(ctx, buf);
}

Written writeToMemory(fz_context *ctx, pdf_document *doc, const kx::write_options &opts) {
  Written w;
  fz_buffer *buf = nullptr;
  fz_output *out = nullptr;
  // fz_var keeps buf and out readable in the catch block after the engine's jump.
  fz_var(buf);
  fz_var(out);
  fz_try(ctx) {
    buf = fz_new_buffer(ctx, 4096);
    out = fz_new_output_with_buffer(ctx, buf);
    kx::pdf_write_document_to(ctx, doc, out, opts);
    fz_close_output(ctx, out);
  }
  // The output is dropped on both paths, but the buffer only on failure, since on success
  // takeBuffer takes it.
  fz_always(ctx) fz_drop_output(ctx, out);
  fz_catch(ctx) {
    fz_drop_buffer(ctx, buf);
    w.error = fz_caught_message(ctx);
    return w;
  }
  w.ok = true;
  w.bytes = takeBuffer(ctx, buf);
  return w;
}

OpenedDoc::OpenedDoc(const std::string &bytes, bool systemFonts) {
  if (systemFonts) kx::install_system_font_loaders(ctx);
  const std::string path = dir.file("in.pdf");
  writeFile(path, bytes);
  pdf_document *opened = nullptr;
  // opened is set inside the lambda; if the open raises, it stays null and the error message is
  // kept.
  Caught c = caught(ctx, [&] { opened = kx::pdf_open_document(ctx, path.c_str()); });
  doc = opened;
  openError = c.message;
}

// This runs before Engine's destructor, so the document is dropped while its context is still
// alive.
OpenedDoc::~OpenedDoc() { kx::pdf_drop_document(ctx, doc); }

pdf_obj *OpenedDoc::obj(int num) const {
  pdf_obj *r = ref(num);
  // The resolved object is borrowed from the document, so dropping the temporary reference r
  // leaves o usable.
  pdf_obj *o = pdf_resolve_indirect(ctx, r);
  pdf_drop_obj(ctx, r);
  return o;
}

}  // namespace kxt
