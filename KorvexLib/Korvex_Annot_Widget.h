// Korvex_Annot_Widget: a form field's widget annotation.
#pragma once

#include "Korvex_Annotation.h"

class Korvex_Document;

class Korvex_Annot_Widget : public Korvex_Annotation {
 public:
  Korvex_Annot_Widget(pdf_document *doc, kx::pdf_page *page, int pageIndex, int widgetType, Korvex_Document *owner)
      : Korvex_Annotation(doc, page, pageIndex, KORVEX_ANNOT_WIDGET, false), widgetType(widgetType), owner(owner) {}

  // Takes the record's widget type with the record.
  int Load(kx::pdf_annot *record) override {
    int result = Korvex_Annotation::Load(record);
    if (result == KORVEX_OK) widgetType = record->widget_type;
    return result;
  }
  int GetWidgetType() const { return widgetType; }

 protected:
  int widgetType;
  Korvex_Document *owner;
};
