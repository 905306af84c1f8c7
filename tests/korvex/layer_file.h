// A document opened through the layer from bytes written to a file in a private folder,
// its engine context made first so that the engine's messages are collected from the start
// instead of printed (standard error then holds the layer's own messages only).
#pragma once

#include <string>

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

  fz_context *ctx() const { return doc.ctx; }
  // Object num of the document, borrowed.
  pdf_obj *obj(int num) const {
    pdf_obj *r = pdf_new_indirect(doc.ctx, doc.doc, num, 0);
    pdf_obj *o = pdf_resolve_indirect(doc.ctx, r);
    pdf_drop_obj(doc.ctx, r);
    return o;
  }
};

}  // namespace kxt
