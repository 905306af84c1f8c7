/*
 * Loads circle annotations through the shared LoadRecord, naming this class in its messages.
 */
#include "Korvex_Annot_Circle.h"

int Korvex_Annot_Circle::Load(kx::pdf_annot *record) { return LoadRecord("Korvex_Annot_Circle", record); }
