// Cross-reference entry kinds of the system: 'a' for objects stored through
// kx::pdf_update_object and 'm' for objects taken over into the incremental section or
// marked changed. The engine's own entries keep the engine's kinds ('a' or 'm' written
// into an engine entry would make the engine treat it as free); the system's kinds live
// in the document's side record.
#include "docext.h"

namespace kx {
namespace {

// True when a section older than the incremental one holds num with a set kind.
bool held_by_older_section(pdf_document *doc, int num) {
  for (int s = doc->num_incremental_sections; s < doc->num_xref_sections; s++) {
    pdf_xref *x = &doc->xref_sections[s];
    for (pdf_xref_subsec *sub = x->subsec; sub; sub = sub->next)
      if (num >= sub->start && num < sub->start + sub->len && sub->table[num - sub->start].type)
        return true;
  }
  return false;
}

// The incremental section's own entry for num, or null (it is section 0, one subsection).
pdf_xref_entry *incremental_entry(pdf_document *doc, int num) {
  if (doc->num_incremental_sections <= 0 || doc->num_xref_sections <= 0) return nullptr;
  pdf_xref_subsec *sub = doc->xref_sections[0].subsec;
  if (!sub || num < sub->start || num >= sub->start + sub->len) return nullptr;
  return &sub->table[num - sub->start];
}

void set_kind(pdf_document *doc, int num, char kind) { get_doc_ext(doc).kinds[num] = kind; }

char own_kind(pdf_document *doc, int num) {
  doc_ext *e = find_doc_ext(doc);
  if (!e) return 0;
  auto it = e->kinds.find(num);
  return it == e->kinds.end() ? 0 : it->second;
}

}  // namespace

void pdf_update_object(fz_context *ctx, pdf_document *doc, int num, pdf_obj *obj) {
  int len = ::pdf_xref_len(ctx, doc);
  if (num <= 0 || num >= len) {
    fz_warn(ctx, "object out of range (%d 0 R); xref size %d", num, len);
    return;
  }
  ::pdf_update_object(ctx, doc, num, obj);
  set_kind(doc, num, XREF_KIND_STORED);
}

void pdf_xref_ensure_incremental_object(fz_context *ctx, pdf_document *doc, int num) {
  bool was_incremental = ::pdf_xref_is_incremental(ctx, doc, num);
  ::pdf_xref_ensure_incremental_object(ctx, doc, num);
  if (!was_incremental && ::pdf_xref_is_incremental(ctx, doc, num) && own_kind(doc, num) != XREF_KIND_STORED)
    set_kind(doc, num, XREF_KIND_MODIFIED);
}

void pdf_mark_object_modified(fz_context *ctx, pdf_document *doc, int num) {
  int len = doc->num_xref_sections > 0 ? ::pdf_xref_len(ctx, doc) : 0;
  if (num < 0 || num >= len) {
    fz_warn(ctx, "object out of range (%d 0 R); xref size %d", num, len);
    return;
  }
  kx::pdf_xref_ensure_incremental_object(ctx, doc, num);
  // Creates the incremental section when missing and grows it to hold num.
  ::pdf_get_incremental_xref_entry(ctx, doc, num);
  set_kind(doc, num, XREF_KIND_MODIFIED);
}

pdf_obj *pdf_add_object(fz_context *ctx, pdf_document *doc, pdf_obj *obj) {
  int num = ::pdf_create_object(ctx, doc);
  kx::pdf_update_object(ctx, doc, num, obj);
  return ::pdf_new_indirect(ctx, doc, num, 0);
}

char pdf_xref_kind(fz_context *ctx, pdf_document *doc, int num) {
  if (num < 0 || num >= ::pdf_xref_len(ctx, doc)) return 0;
  pdf_xref_entry *inc = incremental_entry(doc, num);
  if (inc) {
    char own = own_kind(doc, num);
    if (own) return own;
  }
  bool incremental = inc && inc->type != 0;
  pdf_xref_entry *e = incremental ? inc : ::pdf_get_xref_entry(ctx, doc, num);
  char type = e ? e->type : 0;
  // The engine takes an object over into the incremental section whenever something
  // alters it; an object that an older section holds is then a changed object.
  if (incremental && (type == 'n' || type == 'o') && held_by_older_section(doc, num)) return XREF_KIND_MODIFIED;
  return type;
}

namespace {

void load_object_quietly(fz_context *ctx, pdf_document *doc, int num) {
  fz_try(ctx) ::pdf_cache_object(ctx, doc, num);
  fz_catch(ctx) {}
}

}  // namespace

void pdf_load_all_objects(fz_context *ctx, pdf_document *doc) {
  // The table may grow while it is read (a repair finds more objects): its length is
  // asked again for every number.
  for (int num = 1; num < ::pdf_xref_len(ctx, doc); num++) load_object_quietly(ctx, doc, num);
}

}  // namespace kx
