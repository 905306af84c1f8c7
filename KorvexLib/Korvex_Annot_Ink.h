// Korvex_Annot_Ink: Ink drawings. The object keeps the strokes of /InkList in memory,
// grows its rectangle by the line width and hit-tests a point against every stroke
// segment (strokes are never joined to each other).
#pragma once

#include "Korvex_Annot_Markup.h"

class Korvex_Annot_Ink : public Korvex_Annot_Markup {
 public:
  Korvex_Annot_Ink(pdf_document *doc, kx::pdf_page *page, int pageIndex)
      : Korvex_Annot_Markup(doc, page, pageIndex, KORVEX_ANNOT_INK),
        inkCounts(nullptr),
        inkPoints(nullptr),
        lineCount(0) {}
  ~Korvex_Annot_Ink() override;

  // The markup's Load, then the strokes and the line width. 0; 4 for a null record; 1 when
  // /InkList gives no strokes (the popup work of the markup's Load stays).
  int Load(kx::pdf_annot *record) override;
  // Grows rect by the line width on every side, then the markup's SetRect.
  void SetRect(fz_rect rect) override;
  // True when (x, y) lies in the band of width 2 x tolerance + line width around a segment
  // of a stroke.
  bool HitTest(int x, int y, int tolerance) override;

  // Reads /InkList into the strokes. 0, or 1 with a message.
  int LoadInkList();

  int GetLineCount() const { return lineCount; }
  // Points of each stroke (lineCount entries), and all strokes' points, stroke after stroke.
  const int *GetInkCounts() const { return inkCounts; }
  const fz_point *GetInkPoints() const { return inkPoints; }

 protected:
  int *inkCounts;
  fz_point *inkPoints;
  int lineCount;
};
