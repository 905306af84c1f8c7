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
  // named by the parent's /Popup; /Open false, /F 28.
  int Create() override;
  // The same with a dictionary the caller built (it must have /Rect; no /F is written).
  int CreateFromObj(pdf_obj *popupDict, pdf_obj *unused) override;
  int Load(kx::pdf_annot *record) override;
  void SetRect(fz_rect rect) override;

  Korvex_Annot_Markup *GetParent() const { return parent; }

 private:
  int Build(pdf_obj *popupDict);
  Korvex_Annot_Markup *parent;
};
