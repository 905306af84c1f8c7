// Cross-reference entry kinds of the system: 'a' for objects stored through
// kx::pdf_update_object and 'm' for objects taken over into the incremental section or
// marked changed. The engine's own entries keep the engine's kinds ('a' or 'm' written
// into an engine entry would make the engine treat it as free); the system's kinds live
// in the document's side record.
#include "docext.h"
#include "load/load.h"

namespace kx {
namespace {

// The entry of the newest section older than the incremental one that holds num with a
// set kind, or null.
pdf_xref_entry *older_entry(pdf_document *doc, int num) {
  for (int s = doc->num_incremental_sections; s < doc->num_xref_sections; s++) {
    for (pdf_xref_subsec *sub = doc->xref_sections[s].subsec; sub; sub = sub->next)
      if (num >= sub->start && num < sub->start + sub->len && sub->table[num - sub->start].type)
        return &sub->table[num - sub->start];
  }
  return nullptr;
}

// The incremental section's own entry for num, or null (it is section 0, one subsection).
pdf_xref_entry *incremental_entry(pdf_document *doc, int num) {
  if (doc->num_incremental_sections <= 0 || doc->num_xref_sections <= 0) return nullptr;
  pdf_xref_subsec *sub = doc->xref_sections[0].subsec;
  if (!sub || num < sub->start || num >= sub->start + sub->len) return nullptr;
  return &sub->table[num - sub->start];
}

void set_kind(pdf_document *doc, int num, char kind) {
  std::vector<char> &kinds = get_doc_ext(doc).kinds;
  if ((size_t)num >= kinds.size()) kinds.resize((size_t)num + 1, 0);
  kinds[num] = kind;
}

char own_kind(const doc_ext *e, int num) {
  return e && num >= 0 && (size_t)num < e->kinds.size() ? e->kinds[num] : 0;
}

char own_kind(pdf_document *doc, int num) { return own_kind(find_doc_ext(doc), num); }

// The kind of entry num (0 <= num < the cross-reference length), given the document's
// side record (or null).
char kind_of(fz_context *ctx, pdf_document *doc, const doc_ext *ext, int num) {
  pdf_xref_entry *inc = incremental_entry(doc, num);
  if (inc) {
    char own = own_kind(ext, num);
    if (own) return own;
  }
  bool incremental = inc && inc->type != 0;
  pdf_xref_entry *e = incremental ? inc : ::pdf_get_xref_entry(ctx, doc, num);
  char type = e ? e->type : 0;
  // The engine takes an object over into the incremental section whenever something
  // alters it; an object that an older section holds is then a changed object.
  if (incremental && (type == 'n' || type == 'o') && older_entry(doc, num)) return XREF_KIND_MODIFIED;
  return type;
}

}  // namespace

void pdf_update_object(fz_context *ctx, pdf_document *doc, int num, pdf_obj *obj) {
  int len = ::pdf_xref_len(ctx, doc);
  if (num <= 0 || num >= len) {
    ::fz_warn(ctx, "object out of range (%d 0 R); xref size %d", num, len);
    return;
  }
  // The engine drops the object it holds under num before it keeps the new one: storing
  // the object that is already there would free it first. Holding a reference of our own
  // across the call keeps it alive.
  ::pdf_keep_obj(ctx, obj);
  fz_try(ctx) ::pdf_update_object(ctx, doc, num, obj);
  fz_always(ctx) ::pdf_drop_obj(ctx, obj);
  fz_catch(ctx) ::fz_rethrow(ctx);
  set_kind(doc, num, XREF_KIND_STORED);
}

void pdf_xref_ensure_incremental_object(fz_context *ctx, pdf_document *doc, int num) {
  if (num < 0 || num >= ::pdf_xref_len(ctx, doc)) return;
  pdf_xref_entry *inc = incremental_entry(doc, num);
  if (inc && inc->type) return;   // taken over already
  if (!older_entry(doc, num)) {
    // No section holds the object: nothing to take over (the engine makes the
    // incremental section when it is missing).
    ::pdf_xref_ensure_incremental_object(ctx, doc, num);
    return;
  }
  // The entry moves into the incremental section; unlike the engine's own takeover, no
  // copy of the object's former state stays behind (the system never undoes a change).
  pdf_xref_entry *entry = ::pdf_get_incremental_xref_entry(ctx, doc, num);
  pdf_xref_entry *old = older_entry(doc, num);   // making the section moved the list
  *entry = *old;
  if (entry->type == 'o') {
    // As the engine does: the object now lives in memory, with generation 0.
    entry->type = 'n';
    entry->gen = 0;
  }
  old->obj = nullptr;
  old->stm_buf = nullptr;
  if (doc->xref_index) doc->xref_index[num] = 0;
  if (own_kind(doc, num) != XREF_KIND_STORED) set_kind(doc, num, XREF_KIND_MODIFIED);
}

void pdf_mark_object_modified(fz_context *ctx, pdf_document *doc, int num) {
  int len = doc->num_xref_sections > 0 ? ::pdf_xref_len(ctx, doc) : 0;
  if (num < 0 || num >= len) {
    ::fz_warn(ctx, "object out of range (%d 0 R); xref size %d", num, len);
    return;
  }
  kx::pdf_xref_ensure_incremental_object(ctx, doc, num);
  // Creates the incremental section when missing and grows it to hold num.
  ::pdf_get_incremental_xref_entry(ctx, doc, num);
  set_kind(doc, num, XREF_KIND_MODIFIED);
}

void pdf_drop_older_copies(fz_context *ctx, pdf_document *doc) {
  if (doc->num_incremental_sections <= 0 || doc->num_xref_sections <= 0) return;
  for (pdf_xref_subsec *sub = doc->xref_sections[0].subsec; sub; sub = sub->next) {
    for (int i = 0; i < sub->len; i++) {
      const pdf_xref_entry &inc = sub->table[i];
      if (!inc.type || !inc.obj) continue;
      pdf_xref_entry *old = older_entry(doc, sub->start + i);
      if (old && old->obj && old->obj != inc.obj) {
        ::pdf_drop_obj(ctx, old->obj);
        old->obj = nullptr;
      }
    }
  }
}

pdf_obj *pdf_add_object(fz_context *ctx, pdf_document *doc, pdf_obj *obj) {
  int num = ::pdf_create_object(ctx, doc);
  kx::pdf_update_object(ctx, doc, num, obj);
  return ::pdf_new_indirect(ctx, doc, num, 0);
}

char pdf_xref_kind(fz_context *ctx, pdf_document *doc, int num) {
  if (num < 0 || num >= ::pdf_xref_len(ctx, doc)) return 0;
  return kind_of(ctx, doc, find_doc_ext(doc), num);
}

void pdf_xref_kinds(fz_context *ctx, pdf_document *doc, char *kinds, int len) {
  int xref_len = ::pdf_xref_len(ctx, doc);
  const doc_ext *ext = find_doc_ext(doc);
  for (int num = 0; num < len; num++) kinds[num] = num < xref_len ? kind_of(ctx, doc, ext, num) : 0;
}

namespace {

// Whether entry num says where an object lies. A free entry holds nothing, and neither
// does a number that no section lists: a file may declare more numbers than it uses
// (a /Size above its entries, gaps between the subsections of a cross-reference stream),
// and the engine reports every such number it is asked for as an error.
bool lists_an_object(fz_context *ctx, pdf_document *doc, int num) {
  char type = 0;
  fz_var(type);
  fz_try(ctx) {
    pdf_xref_entry *entry = ::pdf_get_xref_entry(ctx, doc, num);
    type = entry ? entry->type : 0;
  }
  fz_catch(ctx) type = 0;
  return type != 0 && type != 'f';
}

void load_object_quietly(fz_context *ctx, pdf_document *doc, int num) {
  if (!lists_an_object(ctx, doc, num)) return;
  // Ordinary objects are read without the engine's lexer (an object stream whole at its
  // first object); the engine takes what is left.
  load_object_quickly(ctx, doc, num);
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
