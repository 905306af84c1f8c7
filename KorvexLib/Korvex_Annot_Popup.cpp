/*
 * Implements the popup annotation paired with a markup annotation. Build either makes a new /Popup
 * dictionary or takes one the caller gave, links it through /Parent and the parent's /Popup,
 * appends it to the page's /Annots, and wraps it in a record from NewRecord. Load instead takes a
 * record made elsewhere, such as the one Korvex_Annot_Markup::Load builds. The destructor frees
 * whatever record the object holds.
 */
#include "Korvex_Annot_Popup.h"

#include "Korvex_Annot_Markup.h"
#include "load/load.h"

Korvex_Annot_Popup::Korvex_Annot_Popup(pdf_document *document, kx::pdf_page *enginePage, int index,
                                       Korvex_Annot_Markup *owner)
    : Korvex_Annotation(document, enginePage, index, KORVEX_ANNOT_POPUP, false), parent(owner) {}

kx::pdf_annot *Korvex_Annot_Popup::NewRecord(fz_context *ctx, kx::pdf_page *page, pdf_obj *obj, fz_rect rect) {
  kx::pdf_annot *record = kx::pdf_new_annot_record(ctx, page, obj);
  record->rect = rect;
  // pagerect is rect transformed by the page matrix; the two must change together.
  record->pagerect = fz_transform_rect(rect, page->ctm);
  record->annot_type = KORVEX_ANNOT_POPUP;
  record->widget_type = KORVEX_WIDGET_NONE;
  return record;
}

// The popup's record is its own: it is in no page list.
Korvex_Annot_Popup::~Korvex_Annot_Popup() {
  // annot is nulled afterwards, so the base class destructor that runs next finds no record.
  if (annot && Ctx()) kx::pdf_free_annot(Ctx(), annot);
  annot = nullptr;
}

int Korvex_Annot_Popup::Create() { return CreateAt(fz_make_rect(0, 0, 0, 0)); }

int Korvex_Annot_Popup::CreateAt(fz_rect rect) { return Build(nullptr, rect); }

int Korvex_Annot_Popup::CreateFromObj(pdf_obj *popupDict, pdf_obj * /*unused*/) {
  // The empty rectangle is unused, because Build reads a given dictionary's /Rect instead.
  return Build(popupDict, fz_make_rect(0, 0, 0, 0));
}

// Adds the popup annotation (a new dictionary, or the given one) to the document and the
// page's /Annots, names it in the parent's /Popup and makes its record.
int Korvex_Annot_Popup::Build(pdf_obj *given, fz_rect rect) {
  fz_context *ctx = Ctx();
  if (!ctx) {
    KorvexMessage("Korvex_Annot_Popup::Create, %s.", "page is null");
    return KORVEX_ERR_FAILED;
  }
  kx::pdf_annot *made = nullptr;
  pdf_obj *dict = nullptr;
  pdf_obj *ref = nullptr;
  // Variables that change inside fz_try and are read in fz_always or fz_catch need fz_var to keep
  // their values.
  fz_var(made);
  fz_var(dict);
  fz_var(ref);
  fz_var(rect);
  fz_try(ctx) {
    // A popup without a parent raises here, and the catch turns that into a message and 1.
    if (!parent) fz_throw(ctx, FZ_ERROR_GENERIC, "parent is null");
    kx::pdf_annot *parentRecord = parent->GetAnnotRecord();
    pdf_obj *parentObj = parentRecord ? parentRecord->obj : nullptr;
    if (given) {
      // The extra reference on a given dictionary balances the drop in fz_always for both
      // branches.
      dict = pdf_keep_obj(ctx, given);
    } else {
      dict = pdf_new_dict(ctx, doc, 6);
      pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(Annot));
      pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Popup));
      rect = kx::storable_rect(rect);
      pdf_dict_put_rect(ctx, dict, PDF_NAME(Rect), rect);
      pdf_dict_put_bool(ctx, dict, PDF_NAME(Open), 0);
    }
    // Only an indirect parent object can be referenced from /Parent; otherwise the popup is built
    // without /Parent and a warning is logged.
    if (pdf_is_indirect(ctx, parentObj))
      pdf_dict_put(ctx, dict, PDF_NAME(Parent), parentObj);
    else
      fz_warn(ctx, "parent obj isn't indirect object");
    // Only new dictionaries get /F; a given one keeps its own flags.
    if (!given) pdf_dict_put_int(ctx, dict, PDF_NAME(F), KORVEX_POPUP_FLAGS);
    if (given) {
      pdf_obj *r = pdf_dict_get(ctx, dict, PDF_NAME(Rect));
      if (!r) fz_throw(ctx, FZ_ERROR_GENERIC, "can't find Rect.");
      // A given dictionary must carry /Rect, and its value replaces rect for the record.
      rect = kx::pdf_rect_from_obj(ctx, r);
    }

    pdf_obj *pageDict = pdf_resolve_indirect(ctx, page->obj);
    pdf_obj *annots = pdf_dict_get(ctx, pageDict, PDF_NAME(Annots));
    if (!annots) annots = pdf_dict_put_array(ctx, pageDict, PDF_NAME(Annots), 1);
    // The returned reference is dropped in fz_always; /Annots and the parent's /Popup keep their
    // own references.
    ref = kx::pdf_add_object(ctx, doc, dict);
    pdf_array_push(ctx, annots, ref);
    pdf_obj *parentDict = pdf_resolve_indirect(ctx, parentObj);
    // A parent that is not a dictionary gets no /Popup, while the popup still goes into /Annots.
    if (pdf_is_dict(ctx, parentDict)) pdf_dict_put(ctx, parentDict, PDF_NAME(Popup), ref);

    made = NewRecord(ctx, page, ref, rect);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, dict);
    pdf_drop_obj(ctx, ref);
  }
  fz_catch(ctx) {
    kx::pdf_free_annot(ctx, made);
    KorvexMessage("Korvex_Annot_Popup::Create, %s.", fz_caught_message(ctx));
    return KORVEX_ERR_FAILED;
  }
  // annot and type change only on success.
  annot = made;
  type = KORVEX_ANNOT_POPUP;
  return KORVEX_OK;
}

int Korvex_Annot_Popup::Load(kx::pdf_annot *record) {
  if (!RecordGiven("Korvex_Annot_Popup", record)) return KORVEX_ERR_NULL;
  // The record is taken without copying, and this object frees it from then on.
  annot = record;
  // type comes from the record rather than being forced to the popup code as Build does.
  type = record->annot_type;
  return KORVEX_OK;
}

void Korvex_Annot_Popup::SetRect(fz_rect rect) { Korvex_Annotation::SetRect(rect); }
