#include "Korvex_Page.h"

#include <cmath>

#include "Korvex_Annot_CheckBox.h"
#include "Korvex_Annot_Circle.h"
#include "Korvex_Annot_FileAttachment.h"
#include "Korvex_Annot_FreeText.h"
#include "Korvex_Annot_FreeText_Callout.h"
#include "Korvex_Annot_Highlight.h"
#include "Korvex_Annot_Ink.h"
#include "Korvex_Annot_Line.h"
#include "Korvex_Annot_Line_Arrow.h"
#include "Korvex_Annot_Line_Dimension.h"
#include "Korvex_Annot_Note.h"
#include "Korvex_Annot_Polygon.h"
#include "Korvex_Annot_Polygon_Cloud.h"
#include "Korvex_Annot_Polygon_Dimension.h"
#include "Korvex_Annot_Polyline.h"
#include "Korvex_Annot_Polyline_Dimension.h"
#include "Korvex_Annot_RadioButton.h"
#include "Korvex_Annot_RedAct.h"
#include "Korvex_Annot_RubberStamp.h"
#include "Korvex_Annot_Square.h"
#include "Korvex_Annot_Squiggly.h"
#include "Korvex_Annot_StrikeOut.h"
#include "Korvex_Annot_TextField.h"
#include "Korvex_Annot_Underline.h"
#include "Korvex_Annotation.h"
#include "Korvex_Document.h"
#include "load/load.h"

namespace {
// A missing or malformed box reads as empty.
bool is_empty_box(fz_rect r) { return !(r.x0 < r.x1) || !(r.y0 < r.y1); }

// CreateAnnot grows a full annotation table by this many slots.
constexpr int kAnnotTableGrowth = 5;
}  // namespace

// A page of no document: index -1, nothing loaded.
Korvex_Page::Korvex_Page() { Init(nullptr, -1, nullptr); }

Korvex_Page::~Korvex_Page() {}

void Korvex_Page::Init(pdf_document *document, int index, Korvex_Document *ownerDoc) {
  owner = ownerDoc;
  doc = document;
  ctx = ownerDoc ? ownerDoc->ctx : nullptr;
  pageIndex = index;
  isLoaded = 0;
  bounds = fz_empty_rect;
  pageObj = ownerDoc ? ownerDoc->PageObject(index) : nullptr;
  page = nullptr;
  rotate = 0;
  links = nullptr;
  annots = nullptr;
  annotCount = 0;
  annotCapacity = 0;
  isIncremental = 0;
  widgetCount = 0;
  loadFailure[0] = 0;
}

int Korvex_Page::LoadPageInfo(int index, fz_rect *box, int *rotation) {
  if (!doc || !owner) return KORVEX_ERR_FAILED;
  pdf_obj *obj = owner->PageObject(index);
  if (!obj) return KORVEX_ERR_PAGE_OBJECT;
  int result = KORVEX_OK;
  fz_var(result);
  fz_try(ctx) {
    pdf_obj *dict = pdf_resolve_indirect(ctx, obj);
    if (pdf_is_dict(ctx, dict)) {
      // Only the page's own entries count here; nothing is inherited.
      fz_rect media = pdf_to_rect(ctx, pdf_dict_get(ctx, dict, PDF_NAME(MediaBox)));
      if (is_empty_box(media)) media = KORVEX_DEFAULT_PAGE_BOX;
      fz_rect crop = pdf_to_rect(ctx, pdf_dict_get(ctx, dict, PDF_NAME(CropBox)));
      *box = is_empty_box(crop) ? media : crop;
      *rotation = kx::rotate_entry_rotation(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Rotate)));
    }
  }
  fz_catch(ctx) result = KORVEX_ERR_FAILED;
  return result;
}

int Korvex_Page::LoadPage() {
  if (isLoaded) return KORVEX_OK;
  if (!ctx || !doc) return KORVEX_ERR_PAGE_LOAD;
  // The page is read from its own object: box, page matrix, effective rotation and the
  // annotation records; links are read when first asked for (GetLinks). The engine's
  // page loader is not used: it rebuilds the annotations of every open page on each load.
  kx::pdf_page *loaded = nullptr;
  fz_var(loaded);
  fz_try(ctx) {
    loaded = kx::pdf_load_page(ctx, doc, pageObj, pageIndex);
    rotate = kx::page_effective_rotation(ctx, pdf_resolve_indirect(ctx, pageObj));
  }
  fz_catch(ctx) {
    kx::pdf_drop_page(ctx, loaded);
    fz_strlcpy(loadFailure, fz_caught_message(ctx), sizeof loadFailure);
    fz_warn(ctx, "cannot load page: %s", fz_caught_message(ctx));
    return KORVEX_ERR_PAGE_LOAD;
  }
  page = loaded;
  fz_rect b = fz_transform_rect(page->mediabox, page->ctm);
  bounds = fz_make_rect(floorf(b.x0), floorf(b.y0), ceilf(b.x1), ceilf(b.y1));
  isLoaded = 1;
  return MakeKorvexAnnotTable();
}

fz_link *Korvex_Page::GetLinks() {
  if (!isLoaded) return nullptr;
  if (links) return links;
  fz_try(ctx) {
    pdf_obj *dict = pdf_resolve_indirect(ctx, pageObj);
    links = pdf_load_link_annots(ctx, doc, nullptr, pdf_dict_get(ctx, dict, PDF_NAME(Annots)), pageIndex, page->ctm);
  }
  fz_catch(ctx) {
    fz_warn(ctx, "cannot load links: %s", fz_caught_message(ctx));
    links = nullptr;
  }
  return links;
}

int Korvex_Page::UnloadPage() {
  if (!isLoaded) return KORVEX_OK;
  if (annots) FreeAnnotTable();
  fz_drop_link(ctx, links);
  links = nullptr;
  kx::pdf_drop_page(ctx, page);
  page = nullptr;
  isLoaded = 0;
  isIncremental = 0;
  return KORVEX_OK;
}

int Korvex_Page::ChangeRotate() {
  pdf_obj *dict = pdf_resolve_indirect(ctx, pageObj);
  if (pdf_is_dict(ctx, dict)) {
    int num = pdf_to_num(ctx, pageObj);
    if (num > 0) kx::pdf_mark_object_modified(ctx, doc, num);
    pdf_dict_put_int(ctx, dict, PDF_NAME(Rotate), rotate);
  }
  return KORVEX_OK;
}

namespace {

// The intent of a record's dictionary for the table; an /IT of a wrong kind is reported
// (the engine's message as a warning, and into why) and fails the table build.
int table_intent(fz_context *ctx, pdf_document *doc, kx::pdf_annot *record, int *intent, char *why, size_t whySize) {
  int failed = 0;
  fz_var(failed);
  fz_try(ctx) *intent = GetIntentOf(ctx, doc, record->obj);
  fz_catch(ctx) {
    fz_strlcpy(why, fz_caught_message(ctx), whySize);
    fz_warn(ctx, "%s", fz_caught_message(ctx));
    failed = 1;
  }
  return failed;
}

// The code whose class the table builds for a record: lines, polygons and polylines
// with an intent take the intent's class; free text keeps its class whatever its intent.
int class_code_of(int type, int intent) { return type == KORVEX_ANNOT_FREETEXT ? type : TypeWithIntent(type, intent); }

// A markup annotation without a popup gains one while it loads: its dictionary and the
// holder of the page's /Annots entries change. Both are taken over into the incremental
// section beforehand, so the engine's own takeover keeps no copy of their former state.
void take_over_for_popup(fz_context *ctx, pdf_document *doc, pdf_obj *pageObj, Korvex_Annotation *a,
                         kx::pdf_annot *record) {
  if (!dynamic_cast<Korvex_Annot_Markup *>(a) || !pdf_is_indirect(ctx, record->obj)) return;
  fz_try(ctx) {
    if (!pdf_dict_get(ctx, record->obj, PDF_NAME(Popup))) {
      kx::pdf_xref_ensure_incremental_object(ctx, doc, pdf_to_num(ctx, record->obj));
      pdf_obj *annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
      pdf_obj *holder = pdf_is_indirect(ctx, annots) ? annots : pageObj;
      if (pdf_is_indirect(ctx, holder)) kx::pdf_xref_ensure_incremental_object(ctx, doc, pdf_to_num(ctx, holder));
    }
  }
  fz_catch(ctx) {
    // Only a saving is lost: the engine takes the objects over itself when they change.
  }
}

}  // namespace

// The annotation table of a loaded page: one object per annotation record, its class
// chosen by the record's type, intent and widget type.
int Korvex_Page::MakeKorvexAnnotTable() {
  if (!isLoaded) {
    KorvexMessage("Korvex_Page::MakeKorvexAnnotTable(), page must be loaded.");
    return KORVEX_ERR_PAGE_NOT_LOADED;
  }
  if (annots) FreeAnnotTable();
  int count = 0;
  for (kx::pdf_annot *r = kx::pdf_first_annot(ctx, page); r; r = kx::pdf_next_annot(ctx, r)) count++;
  annotCount = annotCapacity = count;
  if (count == 0) return KORVEX_OK;
  annots = new Korvex_Annotation *[count]();

  int slot = 0;
  for (kx::pdf_annot *r = kx::pdf_first_annot(ctx, page); r; r = kx::pdf_next_annot(ctx, r), slot++) {
    int intent = KORVEX_INTENT_NONE;
    int t = r->annot_type;
    if ((t == KORVEX_ANNOT_LINE || t == KORVEX_ANNOT_POLYGON || t == KORVEX_ANNOT_POLYLINE) &&
        table_intent(ctx, doc, r, &intent, loadFailure, sizeof loadFailure))
      return KORVEX_ERR_FAILED;
    Korvex_Annotation *a = nullptr;
    if (t == KORVEX_ANNOT_WIDGET) {
      if (r->widget_type == KORVEX_WIDGET_CHECKBOX)
        a = new Korvex_Annot_CheckBox(doc, page, pageIndex, owner);
      else if (r->widget_type == KORVEX_WIDGET_RADIOBUTTON)
        a = new Korvex_Annot_RadioButton(doc, page, pageIndex, owner);
      else if (r->widget_type == KORVEX_WIDGET_TEXTFIELD)
        a = new Korvex_Annot_TextField(doc, page, pageIndex, owner);
      if (a) widgetCount++;
    } else {
      a = NewAnnotObject(class_code_of(t, intent));
    }
    if (!a) a = new Korvex_Annotation(doc, page, pageIndex, t, false);
    annots[slot] = a;
    take_over_for_popup(ctx, doc, pageObj, a, r);
    a->Load(r);
  }
  LinkReplies();
  return KORVEX_OK;
}

// Replies (/RT /R) have no records; each is attached to the table object that it answers,
// or to the object holding the reply it answers, one level deeper. A reply listed before
// the reply it answers is not attached.
void Korvex_Page::LinkReplies() {
  if (!annots || annotCount == 0) return;
  fz_try(ctx) {
    pdf_obj *list = pdf_dict_get(ctx, pdf_resolve_indirect(ctx, pageObj), PDF_NAME(Annots));
    int n = pdf_is_array(ctx, list) ? pdf_array_len(ctx, list) : 0;
    for (int i = 0; i < n; i++) {
      pdf_obj *d = pdf_array_get(ctx, list, i);
      pdf_obj *rt = pdf_dict_gets(ctx, d, "RT");
      if (!pdf_name_eq(ctx, rt, PDF_NAME(R))) continue;
      pdf_obj *irt = pdf_dict_get(ctx, d, PDF_NAME(IRT));
      if (!pdf_is_indirect(ctx, irt)) continue;
      for (int k = 0; k < annotCount; k++) {
        Korvex_Annotation *a = annots[k];
        kx::pdf_annot *record = a ? a->GetAnnotRecord() : nullptr;
        if (!record) continue;
        Korvex_Annot_Markup *m = dynamic_cast<Korvex_Annot_Markup *>(a);
        if (SameObject(ctx, irt, record->obj)) {
          if (m) m->AddReply(d, irt, 0);
          break;
        }
        int level = -1;
        for (int e = 0; m && e < m->GetReplyCount(); e++) {
          if (SameObject(ctx, m->GetReply(e), irt)) {
            level = m->GetReplyLevel(e) + 1;
            break;
          }
        }
        if (level >= 0) {
          m->AddReply(d, irt, level);
          break;
        }
      }
    }
  }
  fz_catch(ctx) fz_warn(ctx, "cannot link replies: %s", fz_caught_message(ctx));
}

void Korvex_Page::FreeAnnotTable() {
  for (int i = 0; i < annotCount; i++) delete annots[i];
  delete[] annots;
  annots = nullptr;
  annotCount = 0;
  annotCapacity = 0;
  widgetCount = 0;
}

Korvex_Annotation *Korvex_Page::GetAnnot(int index) const {
  if (!annots || annotCount == 0 || index < 0 || index >= annotCount) return nullptr;
  return annots[index];
}

// The object of the class that a layer type code names, or null when the code has none.
Korvex_Annotation *Korvex_Page::NewAnnotObject(int type) {
  switch (type) {
    case KORVEX_ANNOT_TEXT: return new Korvex_Annot_Note(doc, page, pageIndex);
    case KORVEX_ANNOT_FREETEXT: return new Korvex_Annot_FreeText(doc, page, pageIndex);
    case KORVEX_ANNOT_LINE: return new Korvex_Annot_Line(doc, page, pageIndex);
    case KORVEX_ANNOT_SQUARE: return new Korvex_Annot_Square(doc, page, pageIndex);
    case KORVEX_ANNOT_CIRCLE: return new Korvex_Annot_Circle(doc, page, pageIndex);
    case KORVEX_ANNOT_POLYGON: return new Korvex_Annot_Polygon(doc, page, pageIndex);
    case KORVEX_ANNOT_POLYLINE: return new Korvex_Annot_Polyline(doc, page, pageIndex);
    case KORVEX_ANNOT_HIGHLIGHT: return new Korvex_Annot_Highlight(doc, page, pageIndex);
    case KORVEX_ANNOT_UNDERLINE: return new Korvex_Annot_Underline(doc, page, pageIndex);
    case KORVEX_ANNOT_SQUIGGLY: return new Korvex_Annot_Squiggly(doc, page, pageIndex);
    case KORVEX_ANNOT_STRIKEOUT: return new Korvex_Annot_StrikeOut(doc, page, pageIndex);
    case KORVEX_ANNOT_STAMP: return new Korvex_Annot_RubberStamp(doc, page, pageIndex);
    case KORVEX_ANNOT_INK: return new Korvex_Annot_Ink(doc, page, pageIndex);
    case KORVEX_ANNOT_FILEATTACHMENT: return new Korvex_Annot_FileAttachment(doc, page, pageIndex);
    case KORVEX_ANNOT_FREETEXT_CALLOUT: return new Korvex_Annot_FreeText_Callout(doc, page, pageIndex);
    case KORVEX_ANNOT_LINE_DIMENSION: return new Korvex_Annot_Line_Dimension(doc, page, pageIndex);
    case KORVEX_ANNOT_LINE_ARROW: return new Korvex_Annot_Line_Arrow(doc, page, pageIndex);
    case KORVEX_ANNOT_POLYGON_DIMENSION: return new Korvex_Annot_Polygon_Dimension(doc, page, pageIndex);
    case KORVEX_ANNOT_POLYGON_CLOUD: return new Korvex_Annot_Polygon_Cloud(doc, page, pageIndex);
    case KORVEX_ANNOT_POLYLINE_DIMENSION: return new Korvex_Annot_Polyline_Dimension(doc, page, pageIndex);
    case KORVEX_ANNOT_REDACT: return new Korvex_Annot_RedAct(doc, page, pageIndex);
    default: return nullptr;
  }
}

Korvex_Annotation *Korvex_Page::CreateAnnot(int type) {
  if (!isLoaded) return nullptr;
  if (type == KORVEX_ANNOT_WIDGET) {
    KorvexMessage("Korvex_Page::CreateAnnot(), use CreateWidget().");
    return nullptr;
  }
  Korvex_Annotation *a = type == KORVEX_ANNOT_HANDWRITE ? new Korvex_Annotation(doc, page, pageIndex, type, false)
                                                         : NewAnnotObject(type);
  if (!a) {
    KorvexMessage("Korvex_Page::CreateAnnot(), unknown annot type.");
    return nullptr;
  }
  // The object joins the table even when its annotation could not be made.
  a->Create();
  if (annotCount == annotCapacity) {
    int capacity = annotCapacity + kAnnotTableGrowth;
    Korvex_Annotation **grown = new Korvex_Annotation *[capacity]();
    for (int i = 0; i < annotCount; i++) grown[i] = annots[i];
    delete[] annots;
    annots = grown;
    annotCapacity = capacity;
  }
  annots[annotCount++] = a;
  MarkPageIncremental();
  return a;
}

void Korvex_Page::MarkPageIncremental() {
  if (isIncremental) return;
  if (!pageObj && owner) pageObj = owner->PageObject(pageIndex);
  if (!pdf_is_indirect(ctx, pageObj)) return;
  fz_try(ctx) {
    kx::pdf_mark_object_modified(ctx, doc, pdf_to_num(ctx, pageObj));
    isIncremental = 1;
  }
  fz_catch(ctx) fz_warn(ctx, "cannot mark page: %s", fz_caught_message(ctx));
}
