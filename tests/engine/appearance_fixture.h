// A document opened from bytes for the appearance tests: pages loaded through the
// system's page loader (which runs the appearance hook), objects and streams read back,
// warnings collected instead of printed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "appearance/appearance.h"
#include "fonts/fonts.h"
#include "write/write.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace kxt {

inline std::string streamObject(const std::string &entries, const std::string &data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A one-page file: 1 catalog, 2 page tree, 3 the page (the given box and extra entries,
// /Annots listing objects 4 .. 3 + annots.size()), the annotations from 4 on, then the
// extra objects.
inline std::string annotFile(const std::vector<std::string> &annots, const std::string &pageExtra = "",
                             const std::vector<std::string> &extra = {},
                             const std::string &box = "[0 0 300 400]") {
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  std::string list;
  for (size_t i = 0; i < annots.size(); i++) list += std::to_string(4 + i) + " 0 R ";
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox " + box + " /Annots [" + list + "] " + pageExtra + " >>");
  for (const std::string &a : annots) b.add(a);
  for (const std::string &o : extra) b.add(o);
  return b.build();
}

struct AnnotDoc {
  fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
  pdf_document *doc = nullptr;
  std::vector<std::string> warnings;
  TempDir dir;

  explicit AnnotDoc(const std::string &bytes) {
    fz_set_error_callback(ctx, [](void *, const char *) {}, nullptr);
    fz_set_warning_callback(ctx, [](void *user, const char *msg) {
      static_cast<AnnotDoc *>(user)->warnings.push_back(msg);
    }, this);
    kx::install_system_font_loaders(ctx);
    writeFile(dir.file("in.pdf"), bytes);
    fz_try(ctx) doc = kx::pdf_open_document(ctx, dir.file("in.pdf").c_str());
    fz_catch(ctx) doc = nullptr;
  }
  ~AnnotDoc() {
    kx::pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
  }
  AnnotDoc(const AnnotDoc &) = delete;
  AnnotDoc &operator=(const AnnotDoc &) = delete;

  pdf_obj *ref(int num) { return pdf_new_indirect(ctx, doc, num, 0); }   // caller drops
  pdf_obj *obj(int num) {                                                 // borrowed
    pdf_obj *r = ref(num);
    pdf_obj *o = pdf_resolve_indirect(ctx, r);
    pdf_drop_obj(ctx, r);
    return o;
  }

  // Loads page 0 (the page object 3); null when the load failed.
  kx::pdf_page *loadPage() {
    kx::pdf_page *page = nullptr;
    pdf_obj *p = ref(3);
    fz_var(page);
    fz_try(ctx) page = kx::pdf_load_page(ctx, doc, p, 0);
    fz_always(ctx) pdf_drop_obj(ctx, p);
    fz_catch(ctx) page = nullptr;
    return page;
  }
  // Loads and drops page 0; the number of records it had (-1 when the load failed).
  int loadOnce() {
    kx::pdf_page *page = loadPage();
    if (!page) return -1;
    int n = 0;
    for (kx::pdf_annot *a = page->annots; a; a = a->next) n++;
    kx::pdf_drop_page(ctx, page);
    return n;
  }

  // The decoded data of a stream (an object number or a reference); "" when none.
  std::string stream(pdf_obj *s) {
    if (!pdf_is_stream(ctx, s)) return "";
    fz_buffer *buf = nullptr;
    fz_try(ctx) buf = pdf_load_stream(ctx, s);
    fz_catch(ctx) return "";
    return takeBuffer(ctx, buf);
  }
  std::string stream(int num) {
    pdf_obj *r = ref(num);
    std::string s = stream(r);
    pdf_drop_obj(ctx, r);
    return s;
  }
  // The content of /AP /<state> of an annotation object ("" when there is none).
  std::string appearance(int annot, const char *state = "N") {
    return stream(pdf_dict_gets(ctx, pdf_dict_get(ctx, obj(annot), PDF_NAME(AP)), state));
  }
  // An object printed as the writer prints it (for before/after comparisons).
  std::string print(pdf_obj *o) {
    fz_buffer *buf = fz_new_buffer(ctx, 64);
    fz_output *out = fz_new_output_with_buffer(ctx, buf);
    kx::pdf_print_obj(ctx, out, o);
    fz_close_output(ctx, out);
    fz_drop_output(ctx, out);
    return takeBuffer(ctx, buf);
  }
  std::string print(int num) { return print(obj(num)); }
  fz_rect rect(int annot) { return kx::pdf_rect_from_obj(ctx, pdf_dict_get(ctx, obj(annot), PDF_NAME(Rect))); }

  bool warned(const std::string &text) {
    fz_flush_warnings(ctx);
    for (const std::string &w : warnings)
      if (w.find(text) != std::string::npos) return true;
    return false;
  }

  // Saves the document (a full rewrite that keeps every object) and returns the path.
  std::string save(const std::string &name = "out.pdf") {
    std::string path = dir.file(name);
    kx::write_options opts;
    opts.do_garbage = 0;
    kx::pdf_write_document(ctx, doc, path.c_str(), opts);
    return path;
  }
};

// What loading a page holding one annotation (object 4) without /AP left: the records
// kept, the content of its /AP /N and /AP /R, its /Rect, the opacities of the ExtGState
// entries of its normal form (-1 when none), and the warnings.
struct Drawn {
  std::string content;
  float fillAlpha = -1, strokeAlpha = -1;
  std::string rollover;
  int records = -1;
  fz_rect rect = {};
  std::vector<std::string> warnings;
};

inline Drawn drawOne(const std::string &annot, const std::string &pageExtra = "") {
  AnnotDoc d(annotFile({annot}, pageExtra));
  Drawn out;
  out.records = d.loadOnce();
  out.content = d.appearance(4);
  out.rollover = d.appearance(4, "R");
  out.rect = d.rect(4);
  pdf_obj *gs = pdf_dict_getp(d.ctx, d.obj(4), "AP/N/Resources/ExtGState");
  for (int i = 0; i < pdf_dict_len(d.ctx, gs); i++) {
    pdf_obj *g = pdf_dict_get_val(d.ctx, gs, i);
    if (pdf_obj *ca = pdf_dict_get(d.ctx, g, PDF_NAME(ca))) out.fillAlpha = pdf_to_real(d.ctx, ca);
    if (pdf_obj *ca = pdf_dict_get(d.ctx, g, PDF_NAME(CA))) out.strokeAlpha = pdf_to_real(d.ctx, ca);
  }
  fz_flush_warnings(d.ctx);
  out.warnings = d.warnings;
  return out;
}

inline void expectRect(fz_rect r, float x0, float y0, float x1, float y1, const std::string &what = "") {
  EXPECT_FLOAT_EQ(r.x0, x0) << what;
  EXPECT_FLOAT_EQ(r.y0, y0) << what;
  EXPECT_FLOAT_EQ(r.x1, x1) << what;
  EXPECT_FLOAT_EQ(r.y1, y1) << what;
}

}  // namespace kxt
