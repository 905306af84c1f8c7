/*
 * Redactions load through the markup's LoadRecord, whose messages name this class.
 */
#include "Korvex_Annot_RedAct.h"

int Korvex_Annot_RedAct::Load(kx::pdf_annot *record) { return LoadRecord("Korvex_Annot_RedAct", record); }
