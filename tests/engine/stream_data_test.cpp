// The writer copies a stream's stored bytes. Where /Length is right it reads them straight
// from the file; wherever it is not, the bytes are the engine's own reading of the stream.
// Either way the written data must be what the engine's raw loading gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appearance/appearance.h"
#include "write/write.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

struct Engine {
  fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
  Engine() {
    fz_set_warning_callback(ctx, [](void *, const char *) {}, nullptr);
    fz_set_error_callback(ctx, [](void *, const char *) {}, nullptr);
  }
  ~Engine() { fz_drop_context(ctx); }
};

// The engine's raw loading of a stream, or "<fails>" when the engine cannot load it.
std::string rawStream(fz_context *ctx, const std::string &path, int num) {
  pdf_document *doc = pdf_open_document(ctx, path.c_str());
  fz_buffer *buf = nullptr;
  fz_var(buf);
  fz_try(ctx) buf = pdf_load_raw_stream_number(ctx, doc, num);
  fz_catch(ctx) buf = nullptr;
  pdf_drop_document(ctx, doc);
  return buf ? kxt::takeBuffer(ctx, buf) : "<fails>";
}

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
    b.add("<<" + len + " >>\nstream\n0123456789ABCDEF" + c.tail);
    b.add("16");
    std::string in = dir.file("in.pdf");
    kxt::writeFile(in, b.build());

    std::string expected = rawStream(e.ctx, in, 4);
    ASSERT_NE(expected, "<fails>");
    pdf_document *doc = kx::pdf_open_document(e.ctx, in.c_str());
    std::string out = dir.file("out.pdf");
    kx::write_options opts;
    int errors = 0;
    opts.errors = &errors;
    kx::pdf_write_document(e.ctx, doc, out.c_str(), opts);
    kx::pdf_drop_document(e.ctx, doc);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(rawStream(e.ctx, out, 4), expected);
  }
}

}  // namespace
