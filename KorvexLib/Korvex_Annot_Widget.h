// Korvex_Annot_Widget: a form field's widget annotation. It creates a new widget as a form
// field (field type, a unique field name, the form's /Fields, signature flags), loads an
// existing one, sets field flags on the field's head (so the field's widgets get new
// appearances at the next page load), and refuses the text and line-width operations of
// an annotation, which make no sense for a field.
#pragma once

#include "Korvex_Annotation.h"

class Korvex_Document;

class Korvex_Annot_Widget : public Korvex_Annotation {
 public:
  // The size of a field name buffer, its terminator included.
  static constexpr int kFieldNameSize = 64;

  Korvex_Annot_Widget(pdf_document *doc, kx::pdf_page *page, int pageIndex, int widgetType, Korvex_Document *owner);
  ~Korvex_Annot_Widget() override;

  // A new widget on the page as a field with a unique /T. 0, the annotation's failure, or
  // 304 when the field cannot be made (the annotation is then taken off the page again).
  int Create() override;
  // The same for a dictionary the caller built; it keeps its own /T.
  int CreateFromObj(pdf_obj *annotDict, pdf_obj *popupDict) override;
  // Attaches to a loaded record and takes its widget type. 4 for a null record.
  int Load(kx::pdf_annot *record) override;
  // Refused: a field has no line width or contents of an annotation.
  void SetLineWidth(float width) override;
  float GetLineWidth() override;
  void SetContents(const char16_t *text) override;
  int GetContents(char16_t *out) override;

  // /Ff on the field's head: 0, 301 without a record, 206 when the widget belongs to no
  // field with a name, 1 for another engine failure.
  int SetFieldFlags(int flags);
  // The new field's name into out (kFieldNameSize bytes): the type's name followed by the
  // smallest number from 0 that no field of /Fields has taken.
  void MakeUniqueFieldName(char *out);
  int GetWidgetType() const { return widgetType; }

 protected:
  // The field entries of a new widget; named: a new /T is written.
  int MakeField(bool named);

  int widgetType;
  Korvex_Document *owner;
};

// Puts value under key on the field's head (the nearest of annotDict and its /Parent
// ancestors that has /T; the head takes the caller's reference) and marks the field's
// widgets changed. 0; 206 with the engine message "cannot find KEY. KEY NAME: <key>" when
// there is no head; 1 for another engine failure. The value is released on failure.
int SetFieldKey(fz_context *ctx, pdf_document *doc, pdf_obj *annotDict, const char *key, pdf_obj *value);
// Marks every widget (leaf) below field changed; each node is visited once.
void MarkFieldTreeDirty(fz_context *ctx, pdf_document *doc, pdf_obj *field);
// "PushButton", "CheckBox", "RadioButton", "TextField", "ListBox", "ComboBox", "Signature",
// "Unknown" for any other type.
const char *WidgetTypeName(int widgetType);
