// The system's page records and annotation records.
//
// A page record keeps the page object, its box and matrix, and the page's annotation
// records in /Annots order. Replies (/RT /R) get no record. While the records load, the
// document's appearance hook runs for each record before anything of its dictionary is
// read, so an appearance the hook writes is the one the record takes. A record without
// an /AP dictionary is dropped quietly; a record whose reading fails is dropped with a
// warning, and the page still loads.
//
// A record's appearance is the /AP /N entry: a stream, or, when /N is a state
// dictionary, the stream its /AS state names. This engine keeps no hot-spot or pointer
// state, so /D is never chosen. The record keeps the appearance as /AP holds it (the
// indirect reference of the stream), so the form stays the document's own object.
#include <cstring>

#include "annot/annot.h"
#include "docext.h"
#include "load/load.h"

namespace kx {
namespace {

// The subtype names of the codes 0..24, in the engine's order.
const char *const kSubtypeNames[] = {
    "Text",      "Link",      "FreeText",  "Line",           "Square", "Circle",  "Polygon",
    "PolyLine",  "Highlight", "Underline", "Squiggly",       "StrikeOut", "Stamp", "Caret",
    "Ink",       "Popup",     "FileAttachment", "Sound",     "Movie",  "Widget",  "Screen",
    "PrinterMark", "TrapNet", "Watermark", "3D",
};
constexpr int kSubtypeCount = (int)(sizeof kSubtypeNames / sizeof kSubtypeNames[0]);
// The same names as the engine's constant name objects: a subtype read from a file is one
// of these, as the engine makes every name it knows its constant.
pdf_obj *const kSubtypeConstants[] = {
    PDF_NAME(Text),      PDF_NAME(Link),      PDF_NAME(FreeText),  PDF_NAME(Line),      PDF_NAME(Square),
    PDF_NAME(Circle),    PDF_NAME(Polygon),   PDF_NAME(PolyLine),  PDF_NAME(Highlight), PDF_NAME(Underline),
    PDF_NAME(Squiggly),  PDF_NAME(StrikeOut), PDF_NAME(Stamp),     PDF_NAME(Caret),     PDF_NAME(Ink),
    PDF_NAME(Popup),     PDF_NAME(FileAttachment), PDF_NAME(Sound), PDF_NAME(Movie),    PDF_NAME(Widget),
    PDF_NAME(Screen),    PDF_NAME(PrinterMark), PDF_NAME(TrapNet), PDF_NAME(Watermark), PDF_NAME(3D),
};
static_assert(sizeof kSubtypeConstants / sizeof kSubtypeConstants[0] == kSubtypeCount, "one constant per name");

// Frees every record of the page and leaves it with an empty list.
void clear_records(fz_context *ctx, pdf_page *page) {
  kx::pdf_free_annot(ctx, page->annots);
  page->annots = nullptr;
  page->annot_tailp = &page->annots;
}

// The last field of the page's list: where the next record goes. The tail pointer
// normally is that field already; the walk only covers records linked in without it.
pdf_annot **list_end(pdf_page *page) {
  pdf_annot **link = page->annot_tailp ? page->annot_tailp : &page->annots;
  while (*link) link = &(*link)->next;
  return link;
}

bool is_reply(fz_context *ctx, pdf_obj *entry) {
  pdf_obj *rt = ::pdf_dict_gets(ctx, entry, "RT");
  return ::pdf_is_name(ctx, rt) && ::pdf_name_eq(ctx, rt, PDF_NAME(R));
}

// First pass: a record for each entry of /Annots that is not a reply, appended to the
// page's list. On failure the page is left with no records.
void make_records(fz_context *ctx, pdf_page *page, pdf_obj *annots) {
  fz_try(ctx) {
    int n = ::pdf_array_len(ctx, annots);
    for (int i = 0; i < n; i++) {
      pdf_obj *entry = ::pdf_array_get(ctx, annots, i);
      if (is_reply(ctx, entry)) continue;
      pdf_annot *annot = kx::pdf_new_annot_record(ctx, page, entry);
      *page->annot_tailp = annot;
      page->annot_tailp = &annot->next;
    }
  }
  fz_catch(ctx) {
    clear_records(ctx, page);
    ::fz_rethrow(ctx);
  }
}

// Maps the form's bounding box, transformed by the form's matrix, onto rect.
fz_matrix appearance_matrix(fz_context *ctx, pdf_obj *form, fz_rect rect) {
  fz_rect box = ::fz_transform_rect(::pdf_xobject_bbox(ctx, form), ::pdf_xobject_matrix(ctx, form));
  float bw = box.x1 - box.x0, bh = box.y1 - box.y0;
  float sx = bw != 0 ? (rect.x1 - rect.x0) / bw : 1;
  float sy = bh != 0 ? (rect.y1 - rect.y0) / bh : 1;
  return ::fz_make_matrix(sx, 0, 0, sy, rect.x0 - box.x0 * sx, rect.y0 - box.y0 * sy);
}

// Second pass for one record: hook, then rectangle, type and appearance. Returns false
// when the record has no appearance dictionary and is to be dropped.
bool fill_record(fz_context *ctx, pdf_document *doc, pdf_page *page, pdf_annot *annot,
                 pdf_appearance_hook *hook) {
  if (hook) hook(ctx, doc, annot);

  pdf_obj *obj = annot->obj;
  pdf_obj *dict = ::pdf_resolve_indirect_chain(ctx, obj);   // what the lookups below read
  pdf_obj *rect = ::pdf_dict_get(ctx, dict, PDF_NAME(Rect));
  pdf_obj *ap = ::pdf_dict_get(ctx, dict, PDF_NAME(AP));
  pdf_obj *as = ::pdf_dict_get(ctx, dict, PDF_NAME(AS));
  if (!::pdf_is_dict(ctx, ap)) return false;

  pdf_obj *form = ::pdf_dict_get(ctx, ap, PDF_NAME(N));
  bool form_is_stream = ::pdf_is_stream(ctx, form);
  if (!form_is_stream) {
    form = ::pdf_is_name(ctx, as) ? ::pdf_dict_gets(ctx, form, ::pdf_to_name(ctx, as)) : nullptr;
    form_is_stream = ::pdf_is_stream(ctx, form);
  }

  annot->rect = kx::pdf_rect_from_obj(ctx, rect);
  annot->pagerect = ::fz_transform_rect(annot->rect, page->ctm);
  annot->annot_type = kx::pdf_annot_type_from_subtype(ctx, ::pdf_dict_get(ctx, dict, PDF_NAME(Subtype)));
  annot->widget_type = annot->annot_type == ANNOT_WIDGET ? kx::pdf_field_type(ctx, doc, obj) : -1;

  if (form_is_stream) {
    annot->matrix = appearance_matrix(ctx, form, annot->rect);
    annot->ap = ::pdf_keep_obj(ctx, form);
    annot->ap_iteration = 0;
  }
  return true;
}

// Runs fill_record in the record's own scope. A broken record is dropped with a
// warning; an error asking to try later empties the page's list and is passed on.
bool load_record(fz_context *ctx, pdf_document *doc, pdf_page *page, pdf_annot *annot,
                 pdf_appearance_hook *hook) {
  bool keep = false;
  fz_var(keep);
  fz_try(ctx) {
    keep = fill_record(ctx, doc, page, annot, hook);
  }
  fz_catch(ctx) {
    if (::fz_caught(ctx) == FZ_ERROR_TRYLATER) {
      clear_records(ctx, page);
      ::fz_rethrow(ctx);
    }
    ::fz_warn(ctx, "ignoring broken annotation");
    keep = false;
  }
  return keep;
}

// Runs load_record for the records from *first on, dropping those it does not keep.
void run_records(fz_context *ctx, pdf_document *doc, pdf_page *page, pdf_annot **first,
                 pdf_appearance_hook *hook) {
  pdf_annot **link = first;
  while (*link) {
    pdf_annot *annot = *link;
    if (load_record(ctx, doc, page, annot, hook)) {
      link = &annot->next;
    } else {
      *link = annot->next;
      annot->next = nullptr;
      kx::pdf_free_annot(ctx, annot);
    }
  }
  page->annot_tailp = link;
}

// run_records, marked as a load running in the document's side record: the appearance
// routines may reuse what they read of a whole field while it runs, and only then (see
// doc_ext::button_groups). A load within a load leaves the mark to the outer one.
void load_records(fz_context *ctx, pdf_document *doc, pdf_page *page, pdf_annot **first,
                  pdf_appearance_hook *hook) {
  doc_ext &ext = get_doc_ext(doc);
  const bool outer = !ext.annot_load_running;
  ext.annot_load_running = true;
  fz_try(ctx) run_records(ctx, doc, page, first, hook);
  fz_always(ctx) {
    if (outer) {
      ext.annot_load_running = false;
      ext.button_groups.clear();
    }
  }
  fz_catch(ctx) ::fz_rethrow(ctx);
}

// /Annots of the page dictionary, made an empty array when it is missing or no array.
pdf_obj *ensure_annots_array(fz_context *ctx, pdf_page *page) {
  pdf_obj *pageobj = ::pdf_resolve_indirect(ctx, page->obj);
  pdf_obj *annots = ::pdf_dict_get(ctx, pageobj, PDF_NAME(Annots));
  if (!::pdf_is_array(ctx, annots)) annots = ::pdf_dict_put_array(ctx, pageobj, PDF_NAME(Annots), 1);
  return annots;
}

// A widget joins or leaves a page: the widgets by parent that radio groups read are made
// anew at the next read.
void forget_widget_parents(fz_context *ctx, pdf_document *doc, pdf_obj *dict) {
  if (::pdf_name_eq(ctx, ::pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(Widget)))
    forget_parent_kids(ctx, find_doc_ext(doc));
}

// Stores dict as a new object (kind 'a'), lists its reference in /Annots and appends the
// record, which keeps the reference, to the page's list.
void store_annotation(fz_context *ctx, pdf_document *doc, pdf_page *page, pdf_obj *annots, pdf_annot *annot,
                      pdf_obj *dict) {
  forget_widget_parents(ctx, doc, dict);
  pdf_obj *ref = kx::pdf_add_object(ctx, doc, dict);
  fz_try(ctx) ::pdf_array_push(ctx, annots, ref);
  fz_catch(ctx) {
    ::pdf_drop_obj(ctx, ref);
    ::fz_rethrow(ctx);
  }
  annot->obj = ref;
  pdf_annot **tail = list_end(page);
  *tail = annot;
  page->annot_tailp = &annot->next;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Subtypes and field types.

int pdf_annot_type_from_name(const char *name) {
  if (!name) return -1;
  for (int i = 0; i < kSubtypeCount; i++)
    if (!strcmp(name, kSubtypeNames[i])) return i;
  if (!strcmp(name, "Redact")) return FZ_ANNOT_REDACT;
  return -1;
}

int pdf_annot_type_from_subtype(fz_context *ctx, pdf_obj *subtype) {
  if (is_engine_constant(subtype)) {
    for (int i = 0; i < kSubtypeCount; i++)
      if (subtype == kSubtypeConstants[i]) return i;
    if (subtype == PDF_NAME(Redact)) return FZ_ANNOT_REDACT;
  }
  if (!::pdf_is_name(ctx, subtype)) return -1;
  return pdf_annot_type_from_name(::pdf_to_name(ctx, subtype));
}

const char *pdf_annot_subtype_name(int type) {
  if (type >= 0 && type < kSubtypeCount) return kSubtypeNames[type];
  if (type == FZ_ANNOT_HANDWRITE) return "HandWrite";
  if (type == FZ_ANNOT_REDACT) return "Redact";
  return "";
}

int pdf_field_type(fz_context *ctx, pdf_document *doc, pdf_obj *obj) {
  (void)doc;
  // The engine calls anything without a known /FT a push button: that is no field here.
  pdf_obj *ft = ::pdf_dict_get_inheritable(ctx, obj, PDF_NAME(FT));
  if (!::pdf_name_eq(ctx, ft, PDF_NAME(Btn)) && !::pdf_name_eq(ctx, ft, PDF_NAME(Tx)) &&
      !::pdf_name_eq(ctx, ft, PDF_NAME(Ch)) && !::pdf_name_eq(ctx, ft, PDF_NAME(Sig)))
    return -1;
  switch (::pdf_field_type(ctx, obj)) {
    case ::PDF_WIDGET_TYPE_BUTTON: return PDF_WIDGET_TYPE_PUSHBUTTON;
    case ::PDF_WIDGET_TYPE_CHECKBOX: return PDF_WIDGET_TYPE_CHECKBOX;
    case ::PDF_WIDGET_TYPE_RADIOBUTTON: return PDF_WIDGET_TYPE_RADIOBUTTON;
    case ::PDF_WIDGET_TYPE_TEXT: return PDF_WIDGET_TYPE_TEXT;
    case ::PDF_WIDGET_TYPE_LISTBOX: return PDF_WIDGET_TYPE_LISTBOX;
    case ::PDF_WIDGET_TYPE_COMBOBOX: return PDF_WIDGET_TYPE_COMBOBOX;
    case ::PDF_WIDGET_TYPE_SIGNATURE: return PDF_WIDGET_TYPE_SIGNATURE;
    default: return -1;
  }
}

// ---------------------------------------------------------------------------------------
// The appearance hook.

void pdf_set_appearance_hook(pdf_document *doc, pdf_appearance_hook *hook) {
  get_doc_ext(doc).appearance_hook = hook;
}

pdf_appearance_hook *pdf_get_appearance_hook(pdf_document *doc) {
  doc_ext *ext = find_doc_ext(doc);
  return ext ? ext->appearance_hook : nullptr;
}

// ---------------------------------------------------------------------------------------
// Rectangles.

fz_rect pdf_rect_from_obj(fz_context *ctx, pdf_obj *array) {
  fz_rect r = {0, 0, 0, 0};
  if (!::pdf_is_array(ctx, array)) return r;
  float a = ::pdf_array_get_real(ctx, array, 0);
  float b = ::pdf_array_get_real(ctx, array, 1);
  float c = ::pdf_array_get_real(ctx, array, 2);
  float d = ::pdf_array_get_real(ctx, array, 3);
  r.x0 = ::fz_min(a, c);
  r.y0 = ::fz_min(b, d);
  r.x1 = ::fz_max(a, c);
  r.y1 = ::fz_max(b, d);
  return r;
}

// ---------------------------------------------------------------------------------------
// Pages.

pdf_page *pdf_load_page(fz_context *ctx, pdf_document *doc, pdf_obj *pageobj, int number) {
  pdf_page *page = fz_malloc_struct(ctx, pdf_page);
  page->ctx = ctx;
  page->doc = doc;
  page->obj = ::pdf_keep_obj(ctx, pageobj);
  page->number = number;
  page->ctm = fz_identity;
  page->annot_tailp = &page->annots;
  fz_try(ctx) {
    pdf_obj *dict = ::pdf_resolve_indirect(ctx, pageobj);
    if (!::pdf_is_dict(ctx, dict)) ::fz_throw(ctx, FZ_ERROR_GENERIC, "page %d is not a dictionary", number + 1);
    ::pdf_page_obj_transform(ctx, dict, &page->mediabox, &page->ctm);
    kx::pdf_load_annots(ctx, doc, page, ::pdf_dict_get(ctx, dict, PDF_NAME(Annots)));
  }
  fz_catch(ctx) {
    kx::pdf_drop_page(ctx, page);
    ::fz_rethrow(ctx);
  }
  return page;
}

void pdf_drop_page(fz_context *ctx, pdf_page *page) {
  if (!page) return;
  kx::pdf_free_annot(ctx, page->annots);
  ::pdf_drop_obj(ctx, page->obj);
  ::fz_free(ctx, page);
}

// ---------------------------------------------------------------------------------------
// Annotation records.

void pdf_load_annots(fz_context *ctx, pdf_document *doc, pdf_page *page, pdf_obj *annots) {
  page->annot_tailp = list_end(page);
  // The field that will hold the first new record; it stays valid while records after
  // it are dropped.
  pdf_annot **first = page->annot_tailp;
  make_records(ctx, page, annots);

  load_records(ctx, doc, page, first, kx::pdf_get_appearance_hook(doc));
}

pdf_annot *pdf_first_annot(fz_context *ctx, pdf_page *page) {
  (void)ctx;
  return page ? page->annots : nullptr;
}

pdf_annot *pdf_next_annot(fz_context *ctx, pdf_annot *annot) {
  (void)ctx;
  return annot ? annot->next : nullptr;
}

pdf_annot *pdf_new_annot_record(fz_context *ctx, pdf_page *page, pdf_obj *obj) {
  pdf_annot *annot = fz_malloc_struct(ctx, pdf_annot);
  annot->page = page;
  annot->obj = ::pdf_keep_obj(ctx, obj);
  annot->matrix = fz_identity;
  annot->annot_type = -1;    // filled by the loader or the creator
  annot->widget_type = -1;
  return annot;
}

void pdf_free_annot(fz_context *ctx, pdf_annot *annot) {
  while (annot) {
    pdf_annot *next = annot->next;
    ::pdf_drop_obj(ctx, annot->obj);
    ::pdf_drop_obj(ctx, annot->ap);
    ::fz_free(ctx, annot);
    annot = next;
  }
}

void pdf_delete_annot(fz_context *ctx, pdf_document *doc, pdf_page *page, pdf_annot *annot) {
  if (!page || !annot) return;
  pdf_obj *target = ::pdf_resolve_indirect(ctx, annot->obj);
  forget_widget_parents(ctx, doc, target);
  pdf_obj *annots = ::pdf_dict_get(ctx, ::pdf_resolve_indirect(ctx, page->obj), PDF_NAME(Annots));
  for (int i = ::pdf_array_len(ctx, annots) - 1; target && i >= 0; i--) {
    if (::pdf_resolve_indirect(ctx, ::pdf_array_get(ctx, annots, i)) == target) {
      ::pdf_array_delete(ctx, annots, i);
      break;
    }
  }
  pdf_annot **link = &page->annots;
  while (*link && *link != annot) link = &(*link)->next;
  if (!*link) return;
  *link = annot->next;
  if (page->annot_tailp == &annot->next) page->annot_tailp = link;
  annot->next = nullptr;
  kx::pdf_free_annot(ctx, annot);
}

pdf_annot *pdf_create_annot(fz_context *ctx, pdf_document *doc, pdf_page *page, int type) {
  pdf_annot *annot = nullptr;
  pdf_obj *dict = nullptr;
  fz_var(annot);
  fz_var(dict);
  fz_try(ctx) {
    pdf_obj *annots = ensure_annots_array(ctx, page);

    dict = ::pdf_new_dict(ctx, doc, 4);
    ::pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(Annot));
    ::pdf_dict_put_name(ctx, dict, PDF_NAME(Subtype), kx::pdf_annot_subtype_name(type));
    ::pdf_dict_put_rect(ctx, dict, PDF_NAME(Rect), ::fz_make_rect(0, 0, 0, 0));
    ::pdf_dict_put_int(ctx, dict, PDF_NAME(F), PDF_ANNOT_IS_PRINT);

    annot = kx::pdf_new_annot_record(ctx, page, nullptr);
    annot->annot_type = type;

    store_annotation(ctx, doc, page, annots, annot, dict);
  }
  fz_always(ctx) ::pdf_drop_obj(ctx, dict);
  fz_catch(ctx) {
    kx::pdf_free_annot(ctx, annot);
    ::fz_rethrow(ctx);
  }
  return annot;
}

pdf_annot *pdf_create_annot_from_dict(fz_context *ctx, pdf_document *doc, pdf_page *page, int type,
                                      pdf_obj *dict) {
  pdf_annot *annot = nullptr;
  fz_var(annot);
  fz_try(ctx) {
    pdf_obj *annots = ensure_annots_array(ctx, page);
    annot = kx::pdf_new_annot_record(ctx, page, nullptr);

    pdf_obj *rect = ::pdf_dict_get(ctx, dict, PDF_NAME(Rect));
    if (::pdf_is_null(ctx, rect)) ::fz_throw(ctx, FZ_ERROR_GENERIC, "can't find Rect.");
    annot->rect = kx::pdf_rect_from_obj(ctx, rect);
    annot->pagerect = annot->rect;
    annot->annot_type = type;

    store_annotation(ctx, doc, page, annots, annot, dict);
  }
  fz_catch(ctx) {
    kx::pdf_free_annot(ctx, annot);
    ::fz_rethrow(ctx);
  }
  return annot;
}

}  // namespace kx
