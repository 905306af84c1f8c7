/*
 * Turns widget annotations into form fields and edits fields through their head. Create and
 * CreateFromObj first let Korvex_Annotation make the record, then set the annotation flags and
 * call MakeField. MakeField writes the field type, a fresh /T when asked, the signature flags and
 * the /Fields entry, and takes the annotation off the page again if any step throws. SetFieldFlags
 * goes through SetFieldKey, which finds the head with field_head, stores the value there and lets
 * MarkFieldTreeDirty mark the widgets below it. The text and line-width operations of the base
 * class are refused with a message.
 */
#include "Korvex_Annot_Widget.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "appearance/appearance.h"

namespace {

// The class name that the widget classes' messages carry (the subclasses' too).
const char kClass[] = "Korvex_Annot_Widget";

// WidgetTypeName indexes this table by widget type, and MakeUniqueFieldName uses the entry as the
// base of a field name.
const char *const kWidgetTypeNames[] = {"PushButton", "CheckBox", "RadioButton", "TextField",
                                        "ListBox",    "ComboBox", "Signature"};

// The form's /SigFlags once it holds a signature field: SignaturesExist 1 | AppendOnly 2.
constexpr int kSignatureFormFlags = 3;

// The number a field name carries after base, as the naming counts it: the rest after
// base (not starting with a blank) read as a decimal integer, a zero only when the rest
// is exactly "0". Values beyond an int saturate.
bool field_number(const char *name, const char *base, long long *value) {
  // With base TextField: TextField12 gives 12, TextField0 gives 0 and TextField-2 gives -2.
  // TextField, TextField 3 and TextFieldx give false; for TextFieldx this is because its digits
  // read as 0 while the rest is not "0".
  size_t len = strlen(base);
  if (strncmp(name, base, len) != 0 || name[len] == 0 || name[len] == ' ') return false;
  const char *rest = name + len;
  const char *p = rest;
  while (isspace((unsigned char)*p)) p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; p++)
    if (v <= INT_MAX) v = v * 10 + (*p - '0');
  if (negative) v = -v;
  if (v == 0 && strcmp(rest, "0") != 0) return false;
  *value = v;
  return true;
}

// The nearest of dict and its /Parent ancestors with /T; null when none has one or the
// chain loops back on itself.
pdf_obj *field_head(fz_context *ctx, pdf_obj *dict) {
  // Loop check: node moves up one parent per step and slow moves one every second step, so on a
  // /Parent loop they meet. Example: dict has parent A, A has parent dict, and neither has /T. At
  // step 3 node and slow are both A, and null is returned.
  pdf_obj *node = dict, *slow = dict;
  for (int step = 1; pdf_is_dict(ctx, node); step++) {
    if (pdf_dict_get(ctx, node, PDF_NAME(T))) return node;
    node = pdf_dict_get(ctx, node, PDF_NAME(Parent));
    if (step % 2 == 0) slow = pdf_dict_get(ctx, slow, PDF_NAME(Parent));
    if (node && pdf_resolve_indirect(ctx, node) == pdf_resolve_indirect(ctx, slow)) return nullptr;
  }
  return nullptr;
}

bool listed_in(fz_context *ctx, pdf_obj *array, pdf_obj *obj) {
  // Compares resolved objects, so an indirect reference and the dictionary it points to count as
  // the same entry.
  pdf_obj *target = pdf_resolve_indirect(ctx, obj);
  for (int i = 0; i < pdf_array_len(ctx, array); i++)
    if (pdf_resolve_indirect(ctx, pdf_array_get(ctx, array, i)) == target) return true;
  return false;
}

// The document's interactive form, made when the catalog has none.
pdf_obj *acro_form(fz_context *ctx, pdf_document *doc) {
  pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
  pdf_obj *form = pdf_dict_get(ctx, root, PDF_NAME(AcroForm));
  if (!form) form = pdf_dict_put_dict(ctx, root, PDF_NAME(AcroForm), 2);
  return form;
}

}  // namespace

const char *WidgetTypeName(int widgetType) {
  // Negative or too-large codes give "Unknown", which then also serves as the base of a field
  // name.
  if (widgetType >= 0 && widgetType < (int)(sizeof kWidgetTypeNames / sizeof kWidgetTypeNames[0]))
    return kWidgetTypeNames[widgetType];
  return "Unknown";
}

Korvex_Annot_Widget::Korvex_Annot_Widget(pdf_document *document, kx::pdf_page *enginePage, int index, int type,
                                         Korvex_Document *ownerDoc)
    : Korvex_Annotation(document, enginePage, index, KORVEX_ANNOT_WIDGET, false), widgetType(type), owner(ownerDoc) {}

Korvex_Annot_Widget::~Korvex_Annot_Widget() {}

int Korvex_Annot_Widget::Create() {
  int result = Korvex_Annotation::Create();
  if (result != KORVEX_OK) return result;
  SetFlags(KORVEX_ANNOT_FLAGS);
  return MakeField(true);
}

int Korvex_Annot_Widget::CreateFromObj(pdf_obj *annotDict, pdf_obj *popupDict) {
  int result = Korvex_Annotation::CreateFromObj(annotDict, popupDict);
  if (result != KORVEX_OK) return result;
  SetFlags(KORVEX_ANNOT_FLAGS);
  return MakeField(false);
}

int Korvex_Annot_Widget::MakeField(bool named) {
  fz_context *ctx = Ctx();
  pdf_obj *dict = Dict();
  bool signature = widgetType == KORVEX_WIDGET_SIGNATURE;
  // The old /SigFlags are read before anything changes, so a failure can restore them exactly or
  // remove them if there were none; a missing entry reads as 0.
  pdf_obj *sigFlags = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm/SigFlags");
  bool hadSigFlags = sigFlags != nullptr;
  int oldSigFlags = pdf_to_int(ctx, sigFlags);
  bool failed = false;
  fz_var(failed);
  fz_try(ctx) {
    if (!dict) fz_throw(ctx, FZ_ERROR_GENERIC, "widget has no dictionary");
    kx::pdf_set_field_type(ctx, doc, annot->obj, widgetType);
    if (named) {
      char name[kFieldNameSize];
      memset(name, 0, sizeof name);
      MakeUniqueFieldName(name);
      pdf_dict_put_drop(ctx, dict, PDF_NAME(T), pdf_new_string(ctx, name, strlen(name)));
    }
    annot->widget_type = widgetType;
    // Example: form flags 4 become 7, and a form without /SigFlags gets 3.
    if (signature) pdf_dict_put_int(ctx, acro_form(ctx, doc), PDF_NAME(SigFlags), oldSigFlags | kSignatureFormFlags);
    pdf_obj *form = acro_form(ctx, doc);
    pdf_obj *fields = pdf_dict_get(ctx, form, PDF_NAME(Fields));
    if (!fields) fields = pdf_dict_put_array(ctx, form, PDF_NAME(Fields), 1);
    // A dictionary the form lists already is not listed twice.
    if (named || !listed_in(ctx, fields, annot->obj)) pdf_array_push(ctx, fields, annot->obj);
  }
  fz_catch(ctx) failed = true;
  if (!failed) return KORVEX_OK;

  // The annotation leaves the page again, and the object no longer refers to its record.
  fz_try(ctx) {
    kx::pdf_delete_annot(ctx, doc, page, annot);
    if (signature) {
      pdf_obj *form = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm");
      if (hadSigFlags)
        pdf_dict_put_int(ctx, form, PDF_NAME(SigFlags), oldSigFlags);
      else
        pdf_dict_del(ctx, form, PDF_NAME(SigFlags));
    }
  }
  fz_catch(ctx) fz_warn(ctx, "cannot take the widget back: %s", fz_caught_message(ctx));
  // Later calls see no record: Dict() is null and the setters do nothing.
  annot = nullptr;
  return KORVEX_ERR_WIDGET_CREATE;
}

void Korvex_Annot_Widget::MakeUniqueFieldName(char *out) {
  const char *base = WidgetTypeName(widgetType);
  fz_context *ctx = Ctx();
  // n stays 0 without a context or when reading the names fails, which gives the type name
  // followed by 0.
  int n = 0;
  unsigned char *taken = nullptr;
  char *text = nullptr;
  fz_var(n);
  fz_var(taken);
  fz_var(text);
  if (ctx) {
    fz_try(ctx) {
      pdf_obj *fields = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm/Fields");
      int count = pdf_is_array(ctx, fields) ? pdf_array_len(ctx, fields) : 0;
      // The answer is at most the number of fields: only smaller numbers need a mark.
      taken = (unsigned char *)fz_calloc(ctx, (size_t)count + 1, 1);
      // Example: with three fields named TextField0, TextField1 and TextField3, slots 0, 1 and 3
      // of four are marked, and the scan stops at 2.
      for (int i = 0; i < count; i++) {
        text = kx::pdf_to_utf8(ctx, pdf_dict_get(ctx, pdf_array_get(ctx, fields, i), PDF_NAME(T)));
        long long v = 0;
        // Numbers outside 0..count are not marked, and names with another base never match
        // field_number.
        if (field_number(text, base, &v) && v >= 0 && v <= count) taken[v] = 1;
        fz_free(ctx, text);
        text = nullptr;
      }
      while (taken[n]) n++;
    }
    fz_always(ctx) {
      fz_free(ctx, taken);
      fz_free(ctx, text);
    }
    fz_catch(ctx) {
      fz_warn(ctx, "cannot read the field names: %s", fz_caught_message(ctx));
      n = 0;
    }
  }
  snprintf(out, kFieldNameSize, "%s%d", base, n);
}

int Korvex_Annot_Widget::Load(kx::pdf_annot *record) {
  if (!RecordGiven(kClass, record)) return KORVEX_ERR_NULL;
  int result = Korvex_Annotation::Load(record);
  widgetType = record->widget_type;
  return result;
}

void Korvex_Annot_Widget::SetLineWidth(float) { KorvexRefuse(kClass, "SetLineWidth", " use SetBorderWidth()"); }

float Korvex_Annot_Widget::GetLineWidth() {
  KorvexRefuse(kClass, "GetLineWidth", " use GetBorderWidth()");
  return -1.0f;
}

void Korvex_Annot_Widget::SetContents(const char16_t *) { KorvexRefuse(kClass, "SetContents"); }

int Korvex_Annot_Widget::GetContents(char16_t *) {
  KorvexRefuse(kClass, "GetContents");
  return KORVEX_ERR_WIDGET_CONTENTS;
}

int Korvex_Annot_Widget::SetFieldFlags(int flags) {
  if (!annot || !Dict()) return KORVEX_ERR_NO_RECORD;
  fz_context *ctx = Ctx();
  // SetFieldKey takes over value, releasing it on its failure paths or leaving it with the head;
  // if pdf_new_int throws, there is nothing to release.
  pdf_obj *value = nullptr;
  fz_var(value);
  fz_try(ctx) value = pdf_new_int(ctx, flags);
  fz_catch(ctx) return KORVEX_ERR_FAILED;
  return SetFieldKey(ctx, doc, annot->obj, "Ff", value);
}

int SetFieldKey(fz_context *ctx, pdf_document *doc, pdf_obj *annotDict, const char *key, pdf_obj *value) {
  int code = KORVEX_OK;
  // taken tells the catch whether the head already owns value, so value is dropped exactly once.
  bool taken = false;
  fz_var(code);
  fz_var(taken);
  fz_try(ctx) {
    pdf_obj *head = field_head(ctx, annotDict);
    // The custom error code lets the catch tell a missing head apart from other engine failures.
    if (!head) fz_throw(ctx, KORVEX_ERR_FIELD_HEAD, "cannot find KEY. KEY NAME: %s", key);
    taken = true;   // from here the head holds the value, or it is released with the failure
    pdf_dict_puts_drop(ctx, head, key, value);
    // MarkFieldTreeDirty catches its own errors, so a failure there never reaches this catch once
    // the value is stored.
    MarkFieldTreeDirty(ctx, doc, head);
  }
  fz_catch(ctx) {
    if (!taken) pdf_drop_obj(ctx, value);
    code = fz_caught(ctx) == KORVEX_ERR_FIELD_HEAD ? KORVEX_ERR_FIELD_HEAD : KORVEX_ERR_FAILED;
  }
  return code;
}

void MarkFieldTreeDirty(fz_context *ctx, pdf_document *, pdf_obj *field) {
  // A depth-first walk with an explicit stack, so deep field trees do not deepen the call stack;
  // each entry holds a node with /Kids and the index of its next kid.
  std::vector<std::pair<pdf_obj *, int>> stack;   // inner node, next kid
  // seen keeps shared or looping /Kids from being visited twice.
  std::unordered_set<pdf_obj *> seen;
  fz_try(ctx) {
    pdf_obj *top = pdf_resolve_indirect(ctx, field);
    if (top && seen.insert(top).second) {
      // Only leaves, which are nodes without a /Kids array, are marked; the head itself is marked
      // only when it has no kids.
      if (pdf_is_array(ctx, pdf_dict_get(ctx, top, PDF_NAME(Kids))))
        stack.push_back({top, 0});
      else
        kx::pdf_dirty_obj(ctx, top);
    }
    while (!stack.empty()) {
      pdf_obj *node = stack.back().first;
      int i = stack.back().second++;
      pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
      if (i >= pdf_array_len(ctx, kids)) {
        stack.pop_back();
        continue;
      }
      pdf_obj *kid = pdf_resolve_indirect(ctx, pdf_array_get(ctx, kids, i));
      if (!kid || !seen.insert(kid).second) continue;
      if (pdf_is_array(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Kids))))
        stack.push_back({kid, 0});
      else
        kx::pdf_dirty_obj(ctx, kid);
    }
  }
  // A failure stops the walk with a warning, and widgets marked so far stay marked.
  fz_catch(ctx) fz_warn(ctx, "cannot mark the field's widgets: %s", fz_caught_message(ctx));
}
