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

using HeldPath = Held<kx::draw_path, kx::drop_draw_path>;
using HeldText = Held<kx::draw_text, kx::drop_draw_text>;
using HeldDrawing = Held<kx::drawing, kx::drop_drawing>;

// A number as the content writer prints it (the engine's "%g" of a float).
inline std::string g(float v) {
  char buf[64];
  fz_snprintf(buf, sizeof buf, "%g", v);
  return buf;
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

// The file opened with the system's font loaders; the engine's messages collected.
struct AnnotDoc : OpenedDoc {
  explicit AnnotDoc(const std::string &bytes) : OpenedDoc(bytes, true) {}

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
  std::string print(pdf_obj *o) { return printObject(ctx, o); }
  std::string print(int num) { return print(obj(num)); }
  fz_rect rect(int annot) { return kx::pdf_rect_from_obj(ctx, pdf_dict_get(ctx, obj(annot), PDF_NAME(Rect))); }

  bool warned(const std::string &text) { return messages.warned(text); }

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
  d.messages.flush();
  out.warnings = d.messages.warnings;
  return out;
}

}  // namespace kxt
