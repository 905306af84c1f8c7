/*
 * Sticky notes load as markups; SetRect only prints a refusal and moves neither rectangle nor
 * popup.
 */
#include "Korvex_Annot_Note.h"

int Korvex_Annot_Note::Load(kx::pdf_annot *record) {
  return LoadRecord("Korvex_Annot_Note", record);
}

void Korvex_Annot_Note::SetRect(fz_rect) {
  KorvexRefuse("Korvex_Annot_Note", "SetRect", " use SetRect(fz_point)");
}
