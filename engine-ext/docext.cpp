#include "docext.h"

#include <memory>

namespace kx {
namespace {
// One record per open document. The system's code runs on one thread per process.
// The table is never destroyed: a document still open at exit (the rotation tool leaves
// its document to the process's end) keeps its record, and what the record holds (fonts,
// marked objects) stays reachable instead of being cut loose by a static destructor.
std::unordered_map<pdf_document *, std::unique_ptr<doc_ext>> &records() {
  static auto *map = new std::unordered_map<pdf_document *, std::unique_ptr<doc_ext>>;
  return *map;
}
}  // namespace

doc_ext *find_doc_ext(pdf_document *doc) {
  auto it = records().find(doc);
  return it == records().end() ? nullptr : it->second.get();
}

doc_ext &get_doc_ext(pdf_document *doc) {
  auto &slot = records()[doc];
  if (!slot) slot.reset(new doc_ext);
  return *slot;
}

void drop_doc_ext(pdf_document *doc) { records().erase(doc); }

void release_doc_ext(fz_context *ctx, pdf_document *doc) {
  doc_ext *ext = find_doc_ext(doc);
  if (!ext) return;
  for (pdf_obj *obj : ext->changed) ::pdf_drop_obj(ctx, obj);
  ext->changed.clear();
  for (auto &entry : ext->font_sources) ::fz_drop_font(ctx, entry.first);
  ext->font_sources.clear();
  for (doc_ext::korean_font_file &f : ext->korean_fonts) ::fz_drop_font(ctx, f.source.font);
  ext->korean_fonts.clear();
  for (doc_ext::font_file &f : ext->font_files) ::fz_drop_buffer(ctx, f.data);
  ext->font_files.clear();
  ::pdf_drop_document(ctx, ext->engine_twin);
  ext->engine_twin = nullptr;
  ext->button_groups.clear();
  forget_parent_kids(ctx, ext);
  drop_doc_ext(doc);
}

void forget_parent_kids(fz_context *ctx, doc_ext *ext) {
  if (!ext) return;
  for (auto &entry : ext->parent_kids)
    for (pdf_obj *kid : entry.second) ::pdf_drop_obj(ctx, kid);
  ext->parent_kids.clear();
  ext->parent_kids_made = false;
}

void pdf_drop_document(fz_context *ctx, pdf_document *doc) {
  if (!doc) return;
  release_doc_ext(ctx, doc);
  ::pdf_drop_document(ctx, doc);
}

}  // namespace kx
