// Korvex_Annot_Popup: the popup annotation of a markup annotation. It owns its record,
// which is never put in the page's list of records.
#pragma once

#include "Korvex_Annotation.h"

class Korvex_Annot_Markup;

class Korvex_Annot_Popup : public Korvex_Annotation {
 public:
  Korvex_Annot_Popup(pdf_document *doc, kx::pdf_page *page, int pageIndex, Korvex_Annot_Markup *parent);
  ~Korvex_Annot_Popup() override;

  // A new popup annotation for the parent: added to the document and the page's /Annots,
  // named by the parent's /Popup; /Open false, /F 28. Create places it at an empty
  // rectangle (the parent places it later), CreateAt at rect.
  int Create() override;
  int CreateAt(fz_rect rect);
  // The same with a dictionary the caller built (it must have /Rect; no /F is written).
  int CreateFromObj(pdf_obj *popupDict, pdf_obj *unused) override;
  int Load(kx::pdf_annot *record) override;
  void SetRect(fz_rect rect) override;

  Korvex_Annot_Markup *GetParent() const { return parent; }

  // A popup record for obj at rect (its page rectangle through the page matrix), in no
  // list of the page: the popup object that takes it owns it.
  static kx::pdf_annot *NewRecord(fz_context *ctx, kx::pdf_page *page, pdf_obj *obj, fz_rect rect);

 private:
  // Adds the given dictionary, or a new one at rect with the flags 28.
  int Build(pdf_obj *popupDict, fz_rect rect);
  Korvex_Annot_Markup *parent;
};
