// The per-document side record of the engine extensions.
#pragma once
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "kx.h"

namespace kx {

struct doc_ext {
  // Entry kinds the system set itself ('a' or 'm'), by object number.
  std::unordered_map<int, char> kinds;
  // The document was opened through the security-handler alias.
  bool opened_with_alias = false;
  // Run for each annotation record while a page's records load (none until installed).
  pdf_appearance_hook *appearance_hook = nullptr;
  // Dictionaries marked changed (each holds one reference of the set's own): the
  // appearance hook rebuilds their appearance at the next page load.
  std::unordered_set<pdf_obj *> changed;
  // Source objects (number, generation) of fonts loaded from this document's font
  // dictionaries, by font; each font is held by one reference of the table's own, so its
  // address cannot pass to another font while the entry lives.
  std::unordered_map<fz_font *, std::pair<int, int>> font_sources;
  // Something in the document was changed by the system (an appearance was stored).
  bool modified = false;
};

// Releases what the record holds and forgets it (the document itself is not touched).
void release_doc_ext(fz_context *ctx, pdf_document *doc);

}  // namespace kx
