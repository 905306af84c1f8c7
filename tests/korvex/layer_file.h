// A document opened through the layer from bytes written to a file in a private folder,
// its engine context made first so that the engine's messages are collected from the start
// instead of printed (standard error then holds the layer's own messages only).
#pragma once

#include <string>

#include "Korvex_Annotation.h"
#include "Korvex_Document.h"
#include "kx_text.h"
#include "silence.h"
#include "test_util.h"

namespace kxt {

struct LayerFile {
  TempDir dir;
  Korvex_Document doc;
  EngineMessages messages;   // after doc: the callbacks go back before the context goes
  int openResult = -1;       // of OpenDocument (-1 when no context could be made)

  explicit LayerFile(const std::string &bytes) {
    if (doc.InitializeContext(nullptr, nullptr, 0) != KORVEX_OK) return;
    messages.attach(doc.ctx);
    const std::string path = dir.file("in.pdf");
    writeFile(path, bytes);
    openResult = doc.OpenDocument(kxp::utf8_to_utf16(path).c_str(), "");
  }
  LayerFile(const LayerFile &) = delete;
  LayerFile &operator=(const LayerFile &) = delete;

  // Lists the pages of the opened document: whether both went well.
  bool listPages() { return openResult == KORVEX_OK && doc.InitPages() == KORVEX_OK; }

  fz_context *ctx() const { return doc.ctx; }
  // The annotation dictionary of an object, null when it has no record; an entry of it.
  pdf_obj *dict(const Korvex_Annotation *a) const {
    return a && a->GetAnnotRecord() ? pdf_resolve_indirect(doc.ctx, a->GetAnnotRecord()->obj) : nullptr;
  }
  pdf_obj *get(const Korvex_Annotation *a, const char *key) const { return pdf_dict_gets(doc.ctx, dict(a), key); }
  // Object num of the document, borrowed.
  pdf_obj *obj(int num) const {
    pdf_obj *r = pdf_new_indirect(doc.ctx, doc.doc, num, 0);
    pdf_obj *o = pdf_resolve_indirect(doc.ctx, r);
    pdf_drop_obj(doc.ctx, r);
    return o;
  }
};

}  // namespace kxt
