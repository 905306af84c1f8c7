// Korvex_Annot_TextMarkUp: the common class of the text-markup annotations (highlight,
// underline, squiggly, strike-out), which mark runs of text by quadrilaterals. The object
// keeps the points of /QuadPoints in memory and hit-tests against the quadrilaterals'
// boxes. Their appearances, and with them /Rect, come from the appearance synthesis, so
// the rectangle setter is refused.
#pragma once

#include "Korvex_Annot_Markup.h"

class Korvex_Annot_TextMarkUp : public Korvex_Annot_Markup {
 public:
  Korvex_Annot_TextMarkUp(pdf_document *doc, kx::pdf_page *page, int pageIndex, int type)
      : Korvex_Annot_Markup(doc, page, pageIndex, type), quadPointCount(0), quadPoints(nullptr), quadPointCapacity(0) {}
  ~Korvex_Annot_TextMarkUp() override;

  // The markup's Load, then the quadrilaterals. 0; 4 for a null record; 1 when /QuadPoints
  // gives no point (the popup work of the markup's Load stays).
  int Load(kx::pdf_annot *record) override;
  // Refused: prints the refusal and changes nothing.
  void SetRect(fz_rect rect) override;
  // True when (x, y) lies in the box of the first and fourth point of a whole quadrilateral
  // (bounds included); tolerance is not used.
  bool HitTest(int x, int y, int tolerance) override;
  // Writes /QuadPoints from count points (four make one quadrilateral) and keeps them;
  // /Rect is not touched. 0, or 1 (null points with a positive count, no record, engine
  // error). A negative count is 0.
  virtual int SetQuadPoints(const fz_point *points, int count);
  // Colour, opacity, title and subject, then the quadrilaterals; the result of SetQuadPoints.
  virtual int SetAnnotInfo(const fz_point *points, int count, int rgb, int opacity, const char16_t *title,
                           const char16_t *subject);

  // Reads /QuadPoints into memory. 0, or 1 with a message.
  int LoadQuadPoints();

  int GetQuadPointCount() const { return quadPointCount; }
  const fz_point *GetQuadPoints() const { return quadPoints; }

 protected:
  int quadPointCount;      // points (two numbers each) in use
  fz_point *quadPoints;    // quadPointCapacity points, zero-filled beyond what was set
  int quadPointCapacity;
};

// Whether p lies in the axis-aligned box spanned by the corners (x0, y0) and (x1, y1) of box,
// in whatever order they are given, bounds included.
bool PointInQuadBox(const fz_rect *box, const fz_point *p);
