/*
 * Implements the markup layer: it maps /IT intents to the layer's type codes, creates, loads and
 * places each annotation's popup, caches opacity, writes text and line endings, and keeps a reply
 * thread in order. Create and CreateFromObj clear the opacity cache, run the base step, then make
 * a popup. Load runs the base Load, retypes by intent, then does one of three things: it takes the
 * /Popup the file names as an in-memory record, moves an existing popup beside the annotation, or
 * makes a new one there. The popup object and the replies' kept objects are released in the
 * destructor.
 */
#include "Korvex_Annot_Markup.h"

#include <cmath>
#include <cstring>

#include "Korvex_Annot_Popup.h"

namespace {

// Popups are placed 100 units right of the annotation, 180 by 120 units large.
constexpr float kPopupGap = 100;
constexpr float kPopupWidth = 180;
constexpr float kPopupHeight = 120;

// The /LE name of a line-ending code (Korvex_LineEnding), or null.
const char *line_ending_name(int code) {
  // The name at index code is that ending's name, so a new ending needs its name added here in
  // code order; the static_assert only checks the count.
  static const char *const names[] = {"Square", "Circle", "Diamond", "OpenArrow", "ClosedArrow",
                                      "None", "Butt", "ROpenArrow", "RClosedArrow", "Slash"};
  static_assert(sizeof names / sizeof names[0] == KORVEX_LE_SLASH + 1, "one name per line ending");
  // An out-of-range code gives null, and SetLineEndType then leaves that end out of /LE.
  return code >= KORVEX_LE_SQUARE && code <= KORVEX_LE_SLASH ? names[code] : nullptr;
}


}  // namespace

int IntentFromName(const char *name) {
  static const struct {
    const char *name;
    int code;
  } intents[] = {{"LineArrow", KORVEX_INTENT_LINE_ARROW},
                 {"LineDimension", KORVEX_INTENT_LINE_DIMENSION},
                 {"FreeTextCallout", KORVEX_INTENT_FREETEXT_CALLOUT},
                 {"FreeTextTypeWriter", KORVEX_INTENT_FREETEXT_TYPEWRITER},
                 {"PolygonCloud", KORVEX_INTENT_POLYGON_CLOUD},
                 {"PolyLineDimension", KORVEX_INTENT_POLYLINE_DIMENSION},
                 {"PolygonDimension", KORVEX_INTENT_POLYGON_DIMENSION}};
  // Null and unknown names both give KORVEX_INTENT_NONE; the match is exact and case-sensitive.
  if (!name) return KORVEX_INTENT_NONE;
  for (const auto &it : intents)
    if (strcmp(name, it.name) == 0) return it.code;
  return KORVEX_INTENT_NONE;
}

int TypeWithIntent(int type, int intent) {
  switch (type) {
    case KORVEX_ANNOT_FREETEXT:
      if (intent == KORVEX_INTENT_FREETEXT_CALLOUT) return KORVEX_ANNOT_FREETEXT_CALLOUT;
      break;
    case KORVEX_ANNOT_LINE:
      if (intent == KORVEX_INTENT_LINE_ARROW) return KORVEX_ANNOT_LINE_ARROW;
      if (intent == KORVEX_INTENT_LINE_DIMENSION) return KORVEX_ANNOT_LINE_DIMENSION;
      break;
    case KORVEX_ANNOT_POLYGON:
      if (intent == KORVEX_INTENT_POLYGON_CLOUD) return KORVEX_ANNOT_POLYGON_CLOUD;
      if (intent == KORVEX_INTENT_POLYGON_DIMENSION) return KORVEX_ANNOT_POLYGON_DIMENSION;
      break;
    case KORVEX_ANNOT_POLYLINE:
      if (intent == KORVEX_INTENT_POLYLINE_DIMENSION) return KORVEX_ANNOT_POLYLINE_DIMENSION;
      break;
    default: break;
  }
  // Pairs that do not belong together, such as a Line with PolygonCloud, keep the subtype's own
  // code.
  return type;
}

int GetIntentOf(fz_context *ctx, pdf_document * /*doc*/, pdf_obj *annotDict) {
  pdf_obj *it = pdf_dict_gets(ctx, annotDict, "IT");
  if (!it) return KORVEX_INTENT_NONE;
  if (pdf_is_name(ctx, it)) return IntentFromName(pdf_to_name(ctx, it));
  if (pdf_is_string(ctx, it)) {
    // The string's bytes; one holding a zero byte names no intent.
    const char *text = pdf_to_str_buf(ctx, it);
    if (strlen(text) != pdf_to_str_len(ctx, it)) return KORVEX_INTENT_NONE;
    return IntentFromName(text);
  }
  // Raises instead of returning, so callers need fz_try; GetIntent catches it and returns
  // KORVEX_INTENT_NONE with a message.
  fz_throw(ctx, FZ_ERROR_GENERIC, "IT type is not string or name object.");
}

// opacity -1 marks the value as not yet read, so GetOpacity reads /CA on first use.
Korvex_Annot_Markup::Korvex_Annot_Markup(pdf_document *document, kx::pdf_page *enginePage, int index, int code)
    : Korvex_Annotation(document, enginePage, index, code, true), popup(nullptr), opacity(-1) {}

Korvex_Annot_Markup::~Korvex_Annot_Markup() {
  delete popup;
  fz_context *ctx = Ctx();
  for (ReplyEntry *entry : replies) {
    // Without a context the kept objects cannot be dropped; the entries themselves are deleted
    // either way.
    if (ctx) {
      pdf_drop_obj(ctx, entry->irt);
      pdf_drop_obj(ctx, entry->dict);
    }
    delete entry;
  }
}

int Korvex_Annot_Markup::Create() {
  // Cleared so that GetOpacity rereads /CA of the new dictionary instead of returning a stale
  // cached value.
  opacity = -1;
  int result = Korvex_Annotation::Create();
  if (result != KORVEX_OK) return result;
  SetFlags(KORVEX_ANNOT_FLAGS);
  // The popup starts at an empty rectangle; a later SetRect moves it beside the annotation. If
  // this fails, no creation date is written.
  result = CreatePopup();
  if (result != KORVEX_OK) return result;
  SetCreationDate();
  return KORVEX_OK;
}

int Korvex_Annot_Markup::CreateFromObj(pdf_obj *annotDict, pdf_obj *popupDict) {
  opacity = -1;
  int result = Korvex_Annotation::CreateFromObj(annotDict, popupDict);
  if (result != KORVEX_OK) return result;
  // Without a popup dictionary, no popup object is made here.
  return popupDict ? CreatePopupFromObj(popupDict) : KORVEX_OK;
}

int Korvex_Annot_Markup::Load(kx::pdf_annot *record) {
  int result = Korvex_Annotation::Load(record);
  if (result != KORVEX_OK) return result;

  // Subtypes with an intent take the layer's own codes; the record keeps the engine's.
  type = TypeWithIntent(type, GetIntent());

  fz_context *ctx = Ctx();
  pdf_obj *dict = Dict();
  // With no dictionary, no /Popup is looked up and the last branch makes a new popup.
  pdf_obj *popupRef = dict ? pdf_dict_get(ctx, dict, PDF_NAME(Popup)) : nullptr;
  if (popupRef) {
    // The annotation's own popup: a record made in memory; the file is not changed.
    kx::pdf_annot *made = nullptr;
    fz_var(made);
    fz_try(ctx) {
      fz_rect rect = kx::pdf_rect_from_obj(ctx, pdf_dict_get(ctx, popupRef, PDF_NAME(Rect)));
      made = Korvex_Annot_Popup::NewRecord(ctx, page, popupRef, rect);
    }
    fz_catch(ctx) made = nullptr;   // nothing was made: the record is the last step
    // With made null, the popup's Load refuses the record and that failure becomes this Load's
    // result; if a popup already exists, LoadPopup returns 0 and ignores made.
    result = LoadPopup(made);
    // The record is freed unless the popup object took it, which happens only when its Load
    // succeeded on a fresh popup.
    if (made && (!popup || popup->GetAnnotRecord() != made)) kx::pdf_free_annot(ctx, made);
  } else if (popup) {
    // A popup that already exists, for example from an earlier Load, is moved beside the record's
    // rectangle.
    PlacePopupBeside(record->rect);
  } else {
    // A new popup is made where it is to stay: beside the annotation.
    result = CreatePopupAt(PopupRectBeside(record->rect));
  }
  // Only fills the opacity cache from /CA. The result is the popup step's, since the base Load's
  // success was checked above.
  GetOpacity();
  return result;
}

int Korvex_Annot_Markup::LoadRecord(const char *className, kx::pdf_annot *record) {
  if (!RecordGiven(className, record)) return KORVEX_ERR_NULL;
  return Korvex_Annot_Markup::Load(record);
}

void Korvex_Annot_Markup::SetMarkupInfo(int rgb, int percent, const char16_t *title, const char16_t *subject) {
  SetColor(rgb);
  SetOpacity(percent);
  SetTitle(title);
  SetSubject(subject);
}

void Korvex_Annot_Markup::SetRect(fz_rect rect) {
  Korvex_Annotation::SetRect(rect);
  // The popup follows the annotation; PlacePopupBeside does nothing without a page, and PlacePopup
  // nothing without a popup.
  PlacePopupBeside(rect);
}

fz_rect Korvex_Annot_Markup::PopupRectBeside(fz_rect r) const {
  if (!page) return fz_make_rect(0, 0, 0, 0);
  fz_rect m = page->mediabox;
  // fz_clamp tests the lower bound first: on a page smaller than the popup, the popup
  // starts at the page's corner.
  float x0 = fz_clamp(r.x1 + kPopupGap, m.x0, m.x1 - kPopupWidth);
  // fabsf adds half the height even when y1 lies below y0. Example: mediabox (0,0,612,792) and r
  // (100,200,150,260) give x0 = clamp(250, 0, 432) = 250 and y0 = clamp(230, 0, 672) = 230, so the
  // popup is (250,230,430,350). With r.x1 = 500, x0 becomes 432.
  float y0 = fz_clamp(r.y0 + fabsf(r.y1 - r.y0) / 2, m.y0, m.y1 - kPopupHeight);
  return fz_make_rect(x0, y0, x0 + kPopupWidth, y0 + kPopupHeight);
}

void Korvex_Annot_Markup::PlacePopupBeside(fz_rect r) {
  if (!page) return;
  fz_rect p = PopupRectBeside(r);
  PlacePopup(p.x0, p.y0, p.x1, p.y1);
}

void Korvex_Annot_Markup::PlacePopup(float x0, float y0, float x1, float y1) {
  if (popup) popup->SetRect(fz_make_rect(x0, y0, x1, y1));
}

int Korvex_Annot_Markup::CreatePopup() { return CreatePopupAt(fz_make_rect(0, 0, 0, 0)); }

int Korvex_Annot_Markup::CreatePopupAt(fz_rect rect) {
  // An existing popup is kept and not moved, so a repeated call returns 0 and ignores rect.
  if (popup) return KORVEX_OK;
  // popup stays assigned even when CreateAt fails, so a later call returns 0 at the check above.
  popup = new Korvex_Annot_Popup(doc, page, pageIndex, this);
  int result = popup->CreateAt(rect);
  if (result != KORVEX_OK) KorvexMessage("Korvex_Annot_Markup::CreatePopup, cannot create popup annot.");
  return result;
}

int Korvex_Annot_Markup::CreatePopupFromObj(pdf_obj *popupDict) {
  if (popup) return KORVEX_OK;
  popup = new Korvex_Annot_Popup(doc, page, pageIndex, this);
  int result = popup->CreateFromObj(popupDict, nullptr);
  if (result != KORVEX_OK) KorvexMessage("Korvex_Annot_Markup::CreatePopupFromObj, cannot create popup annot.");
  return result;
}

int Korvex_Annot_Markup::LoadPopup(kx::pdf_annot *record) {
  if (popup) return KORVEX_OK;
  popup = new Korvex_Annot_Popup(doc, page, pageIndex, this);
  // On success the popup holds record as its own and its destructor frees it.
  int result = popup->Load(record);
  if (result != KORVEX_OK) KorvexMessage("Korvex_Annot_Markup::LoadPopup, cannot load popup annot.");
  return result;
}

int Korvex_Annot_Markup::WriteVertices(const char *className, const fz_point *points, int count) {
  if (!points) {
    KorvexMessage("%s::SetVertices, points(array) is null.", className);
    return KORVEX_ERR_NULL;
  }
  // Without a dictionary nothing is written and the rectangle is left as it is.
  if (!Dict()) return KORVEX_ERR_FAILED;
  fz_context *ctx = Ctx();
  fz_rect box = {0, 0, 0, 0};
  fz_var(box);
  // PutPointArray writes /Vertices and returns the points' bounding box for the SetRect below.
  fz_try(ctx) box = PutPointArray(PDF_NAME(Vertices), points, count, nullptr);
  fz_catch(ctx) {
    KorvexMessage("%s::SetVertices(), %s\n", className, fz_caught_message(ctx));
    return KORVEX_ERR_FAILED;
  }
  // No vertices give no box: the rectangle stays as it is.
  if (count <= 0) return KORVEX_OK;
  // SetRect is virtual, so an override runs; the markup's version also moves the popup beside the
  // box.
  SetRect(box);
  return KORVEX_OK;
}

int Korvex_Annot_Markup::WriteVertexInfo(const char *className, const fz_point *points, int count, float lineWidth,
                                         int rgb, int percent, const char16_t *title, const char16_t *subject) {
  SetLineWidth(lineWidth);
  SetMarkupInfo(rgb, percent, title, subject);
  return WriteVertices(className, points, count);
}

void Korvex_Annot_Markup::SetOpacity(int percent) {
  pdf_obj *dict = Dict();
  if (!dict) return;
  // Clamped and cached before the write, so 150 is stored as /CA 1.0 and the cache holds 100 even
  // if the write fails.
  opacity = fz_clampi(percent, 0, 100);
  fz_context *ctx = Ctx();
  fz_try(ctx) pdf_dict_put_real(ctx, dict, PDF_NAME(CA), opacity / 100.0);
  fz_catch(ctx) fz_warn(ctx, "cannot set opacity: %s", fz_caught_message(ctx));
}

int Korvex_Annot_Markup::GetOpacity() {
  // Any value other than -1 is returned without reading /CA again.
  if (opacity != -1) return opacity;
  opacity = 100;
  pdf_obj *dict = Dict();
  if (!dict) return opacity;
  fz_context *ctx = Ctx();
  pdf_obj *ca = pdf_dict_get(ctx, dict, PDF_NAME(CA));
  if (!ca) return opacity;
  // /CA is not clamped on read: 0.257 gives 25.7, truncated to 25, and /CA 2 gives 200.
  float v = pdf_to_real(ctx, ca) * 100;
  // Truncated; a value beyond an int's range is kept at the nearest bound we can hold.
  if (!(v > -1e9f)) v = v != v ? 0 : -1e9f;
  if (v > 1e9f) v = 1e9f;
  opacity = (int)v;
  return opacity;
}

void Korvex_Annot_Markup::WriteTitle(const char *key, const char16_t *text) { PutTextString(key, text); }

// The title goes to /T and the subject to /Subj, both as PDF text strings.
void Korvex_Annot_Markup::SetTitle(const char16_t *text) { WriteTitle("T", text); }

void Korvex_Annot_Markup::SetSubject(const char16_t *text) { WriteTitle("Subj", text); }

void Korvex_Annot_Markup::SetCreationDate() { PutDate(PDF_NAME(CreationDate)); }

int Korvex_Annot_Markup::SetLineEndType(int start, int end) {
  pdf_obj *dict = Dict();
  // Without a dictionary this returns 0, not an error.
  if (!dict) return KORVEX_OK;
  fz_context *ctx = Ctx();
  fz_try(ctx) {
    // A new array replaces any /LE before the names are pushed, so one unknown code leaves a
    // single-entry array and two leave it empty.
    pdf_obj *le = pdf_dict_put_array(ctx, dict, PDF_NAME(LE), 2);
    const char *s = line_ending_name(start);
    const char *e = line_ending_name(end);
    if (s) pdf_array_push_name(ctx, le, s);
    if (e) pdf_array_push_name(ctx, le, e);
    pdf_dict_puts_drop(ctx, dict, "Cap", PDF_FALSE);
  }
  fz_catch(ctx) {
    KorvexMessage("Korvex_Annot_Markup::SetLineEndType(), %s\n", fz_caught_message(ctx));
    return KORVEX_ERR_FAILED;
  }
  return KORVEX_OK;
}

int Korvex_Annot_Markup::GetIntent() {
  pdf_obj *dict = Dict();
  if (!dict) return KORVEX_INTENT_NONE;
  fz_context *ctx = Ctx();
  int intent = KORVEX_INTENT_NONE;
  fz_var(intent);
  fz_try(ctx) intent = GetIntentOf(ctx, doc, dict);
  fz_catch(ctx) {
    KorvexMessage("Korvex_Annot_Markup::GetIntent(), %s\n", fz_caught_message(ctx));
    intent = KORVEX_INTENT_NONE;
  }
  return intent;
}

void Korvex_Annot_Markup::AddReply(pdf_obj *replyDict, pdf_obj *irt, int level) {
  fz_context *ctx = Ctx();
  // Without a context the reply is not recorded at all.
  if (!ctx) return;
  // Both objects get a reference here, and the destructor drops them.
  ReplyEntry *entry = new ReplyEntry{pdf_keep_obj(ctx, irt), pdf_keep_obj(ctx, replyDict),
                                     pdf_to_num(ctx, replyDict), level};
  // A reply goes into the thread after the reply it answers, before the first later entry
  // of a lower level and an older object.
  for (size_t i = replies.size(); i-- > 0;) {
    if (!SameObject(ctx, replies[i]->dict, irt)) continue;
    for (size_t j = i + 1; j < replies.size(); j++) {
      if (replies[j]->level < entry->level && replies[j]->objNum < entry->objNum) {
        replies.insert(replies.begin() + (long)j, entry);
        return;
      }
    }
  }
  replies.push_back(entry);
}

int Korvex_Annot_Markup::GetReplyCount() const { return (int)replies.size(); }

pdf_obj *Korvex_Annot_Markup::GetReply(int index) const {
  // The returned dict is the entry's own reference; no new one is added.
  if (!annot || index < 0 || index >= (int)replies.size()) return nullptr;
  return replies[(size_t)index]->dict;
}

int Korvex_Annot_Markup::GetReplyLevel(int index) const {
  if (!annot) return KORVEX_ERR_REPLY_NO_RECORD;
  // An out-of-range index returns 1, not an error code.
  if (index < 0 || index >= (int)replies.size()) return 1;
  return replies[(size_t)index]->level;
}
