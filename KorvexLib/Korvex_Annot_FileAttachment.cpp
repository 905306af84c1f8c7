/*
 * Loads file attachments through LoadRecord and refuses the rectangle setter, pointing callers to
 * SetRect(fz_point) instead.
 */
#include "Korvex_Annot_FileAttachment.h"

int Korvex_Annot_FileAttachment::Load(kx::pdf_annot *record) {
  return LoadRecord("Korvex_Annot_FileAttachment", record);
}

void Korvex_Annot_FileAttachment::SetRect(fz_rect) {
  KorvexRefuse("Korvex_Annot_FileAttachment", "SetRect", " use SetRect(fz_point)");
}
