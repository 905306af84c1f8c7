/*
 * Builds check-box widgets by passing the document, page, index and owner to the widget base with
 * the check-box field type.
 */
#include "Korvex_Annot_CheckBox.h"

Korvex_Annot_CheckBox::Korvex_Annot_CheckBox(pdf_document *document, kx::pdf_page *enginePage, int index,
                                             Korvex_Document *ownerDoc)
    : Korvex_Annot_Widget(document, enginePage, index, KORVEX_WIDGET_CHECKBOX, ownerDoc) {}

Korvex_Annot_CheckBox::~Korvex_Annot_CheckBox() {}
