// libFuzzer target: a document as the rotation tool handles it. The input is opened from
// memory through the document layer's own open path, the catalog's "StampDate" and every
// page's box and rotation are read as the reader reads them, every page is loaded with
// its annotation table (the appearance hook runs for each annotation), every page gets
// its effective /Rotate, and the whole document is written to memory. Inputs whose last
// byte is odd go the reader's way instead: pages loaded and unloaded one by one.
//
// The input reaches the layer as an in-memory file (memfd_create, opened by its
// /proc/self/fd path), so Korvex_Document::OpenDocument takes exactly the path the
// programs take, with the security-handler alias and the password check, and nothing is
// written to a disk.
//
// Oracles besides the sanitizers: every object the system loads without the engine's
// lexer equals the engine's own load of it (the checking build's comparison, objstm.cpp);
// when the rotation succeeded, the written document opens again without repair and its
// page tree walks to the same number of pages.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Korvex_Document.h"
#include "Korvex_Page.h"
#include "fuzz_check.h"
#include "silence.h"
#include "write/write.h"

namespace {

struct Harness {
  Korvex_Document document;
  kxt::EngineMessages quiet{nullptr, kxt::EngineMessages::discard};
  int fd = -1;
  std::u16string path;

  Harness() {
    // A bounded store: the context lives for the whole run.
    if (document.InitializeContext(nullptr, nullptr, 128u << 20) != KORVEX_OK) kxf::fail("no engine context");
    quiet.attach(document.ctx);
    fd = memfd_create("fuzz_document.pdf", 0);
    if (fd < 0) kxf::fail("memfd_create failed");
    std::string p = "/proc/self/fd/" + std::to_string(fd);
    path.assign(p.begin(), p.end());
  }
};

Harness &harness() {
  static Harness h;
  return h;
}

bool put_input(int fd, const uint8_t *data, size_t size) {
  if (ftruncate(fd, 0) != 0) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, data + done, size - done, (off_t)done);
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

// Writes the document to memory; null when the writer failed.
fz_buffer *write_to_memory(fz_context *ctx, pdf_document *doc) {
  fz_buffer *buf = nullptr;
  fz_output *out = nullptr;
  int errors = 0;
  fz_var(buf);
  fz_var(out);
  fz_try(ctx) {
    buf = fz_new_buffer(ctx, 8192);
    out = fz_new_output_with_buffer(ctx, buf);
    kx::write_options opts;
    opts.errors = &errors;
    kx::pdf_write_document_to(ctx, doc, out, opts);
    fz_close_output(ctx, out);
  }
  fz_always(ctx) fz_drop_output(ctx, out);
  fz_catch(ctx) {
    fz_drop_buffer(ctx, buf);
    buf = nullptr;
  }
  return buf;
}

// For looking into a finding: KX_FUZZ_OUTPUT=FILE keeps the written document.
void keep_output(fz_context *ctx, fz_buffer *buf) {
  const char *path = getenv("KX_FUZZ_OUTPUT");
  if (!path || !*path) return;
  fz_try(ctx) fz_save_buffer(ctx, buf, path);
  fz_catch(ctx) {}
}

// The written document opens without repair and walks to the expected page count.
void check_output(fz_context *ctx, fz_buffer *buf, int pages) {
  keep_output(ctx, buf);
  fz_stream *stm = nullptr;
  pdf_document *doc = nullptr;
  kx::page_list list;
  int repaired = 0, walked = -1, opened = 0;
  fz_var(stm);
  fz_var(doc);
  fz_var(repaired);
  fz_var(walked);
  fz_var(opened);
  fz_var(list);
  fz_try(ctx) {
    stm = fz_open_buffer(ctx, buf);
    doc = ::pdf_open_document_with_stream(ctx, stm);
    opened = 1;
    // Reading every object surfaces a broken offset as a repair.
    int len = ::pdf_xref_len(ctx, doc);
    for (int num = 1; num < len; num++) {
      pdf_obj *obj = ::pdf_load_object(ctx, doc, num);
      ::pdf_drop_obj(ctx, obj);
    }
    repaired = doc->repair_attempted;
    kx::load_page_list(ctx, doc, &list);
    walked = list.count;
  }
  fz_always(ctx) {
    kx::drop_page_list(ctx, &list);
    // (The page walk keeps a side record for the document: dropped with it.)
    kx::pdf_drop_document(ctx, doc);
    fz_drop_stream(ctx, stm);
  }
  fz_catch(ctx) {}
  kxf::check(opened, "fuzz_document: the written document does not open");
  kxf::check(!repaired, "fuzz_document: the written document needs repair");
  kxf::check(walked == pages, "fuzz_document: the written document walks to another page count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Harness &h = harness();
  if (!put_input(h.fd, data, size)) kxf::fail("cannot hand the input over");
  Korvex_Document &d = h.document;
  if (d.OpenDocument(h.path.c_str(), "") != KORVEX_OK) return 0;

  // What the reader reads: the stamp information of the catalog.
  int n = d.GetRootString("StampDate", nullptr);
  if (n > 0) {
    std::u16string stamp((size_t)n + 1, u'\0');
    d.GetRootString("StampDate", &stamp[0]);
  }
  if (size > 0 && (data[size - 1] & 1)) {
    // An input whose last byte is odd takes the reader's way instead of the tool's: the
    // page list with every page's box and rotation, then each page loaded with its
    // annotation table and unloaded again.
    if (d.InitPages() == KORVEX_OK) {
      for (int i = 0; i < d.pageCount; i++) {
        Korvex_Page *page = d.GetPage(i, true);
        if (page) page->UnloadPage();
      }
    }
  } else if (d.InitPagesForRotation() == KORVEX_OK) {
    // The rotation tool's run; it writes only when every step succeeded. Each page's box
    // and rotation are read as the reader reads them too.
    for (int i = 0; i < d.pageCount; i++) {
      fz_rect box;
      int rotation = 0;
      if (Korvex_Page *page = d.GetPage(i, false)) page->LoadPageInfo(i, &box, &rotation);
    }
    if (d.ChangeRotate() == KORVEX_OK) {
      fz_buffer *out = write_to_memory(d.ctx, d.doc);
      if (out) check_output(d.ctx, out, d.pageCount);
      fz_drop_buffer(d.ctx, out);
    }
  }
  d.CloseDocument();
  return 0;
}
