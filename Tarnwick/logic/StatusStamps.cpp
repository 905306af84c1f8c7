/*
 * Works out a document's status stamp and hands it to a drawing callback. ApplyStatusStamp opens
 * the file, reads its stamp date and asks for a status code, which StatusRowOf maps to a table
 * row. On each page, one free-text annotation is used to measure the label and then the date,
 * shrinking each until it fits the page width. StampPositions turns those widths into label and
 * date positions for the page's rotation, and draw receives two texts per page.
 */
#include "StatusStamps.h"

#include <cmath>
#include <cstdlib>

#include "Korvex_Annot_FreeText.h"
#include "Korvex_Document.h"
#include "Korvex_Page.h"
#include "StampQuery.h"
#include "kx_process.h"
#include "kx_text.h"

namespace {

// Columns are code, label, description, diagonal, colour, xOffset and baseAngle; xOffset is used
// only by corner rows, which place the label that far in from the right edge.
const StatusRow kRows[] = {
    {1, "APPROVED", "final document", false, 0xFF0000, 92, 0},
    {2, "SUPERSEDED", "superseded document", true, 0x0000FF, 0, 30},
    {3, "PREPARING NEW REVISION", "Preparing New Revision document", true, 0x0000FF, 0, 30},
    {4, "UNDER DCN", "Under DCN document", true, 0x0000FF, 0, 30},
    {5, "UNDER FCR", "Under FCR document", true, 0x0000FF, 0, 30},
    {100, "SERVER ERROR", "server error", false, 0x0000FF, 130, 0},
};
// Its null label makes ApplyStatusStamp set the description and return without drawing anything.
const StatusRow kNormal = {0, nullptr, "normal document", false, 0, 0, 0};

// The smallest font size the fitting goes down to: a page too narrow for the text at any
// size still ends the fitting.
constexpr int kMinimumSize = 1;

// Computes t·(1 − cos 30°)/2; for example, t = 200 gives (200 − 173.2)/2 = 13.4.
double k(double t) { return (t - std::sqrt(3.0) * t * 0.5) * 0.5; }

// The measured width of the annotation's fitted rectangle.
double width_of(Korvex_Annotation *annot) {
  fz_rect r = annot->GetRect();
  return std::fabs(r.x1 - r.x0);
}

}  // namespace

const StatusRow &StatusRowOf(int code) {
  for (const StatusRow &row : kRows)
    if (row.code == code) return row;
  return kNormal;
}

// W and H are the page's width and height after rotation, so a 90 or 270 page swaps the box sides.
// Corner example: APPROVED on a 595×842 page at 0 gives X=503, Y=802, X2=545, Y2=822.
bool StampPositions(const StatusRow &row, const StampPage &p, double L, double D, double Ls, double *X, double *Y,
                    double *X2, double *Y2) {
  int r = p.rotation;
  bool odd = r == 90 || r == 270;
  double W = odd ? std::fabs(p.y1 - p.y0) : std::fabs(p.x1 - p.x0);
  double H = odd ? std::fabs(p.x1 - p.x0) : std::fabs(p.y1 - p.y0);
  // The viewer's stamp coordinates are relative to the page's box, so a box that lies
  // below or left of the origin needs no correction of its own: the same positions serve
  // every box.
  if (!row.diagonal) {
    double o = row.xOffset;
    switch (r) {
      case 0:
      case 180:
        *X = W - o;
        *Y = H - 40;
        *X2 = W - 50;
        *Y2 = H - 20;
        return true;
      case 90:
        *X = H - 40;
        *Y = W - o;
        *X2 = H - 20;
        *Y2 = W - 50;
        return true;
      case 270:
        *X = W - 40;
        *Y = H - o;
        *X2 = W - 20;
        *Y2 = H - 50;
        return true;
      default: return false;
    }
  }
  switch (r) {
    case 0: {
      // A page at least as wide as tall carries the stamp half a label size lower.
      double adjust = H > W ? 0 : -Ls / 2;
      *X = k(L) + (W - L) / 2;
      *Y = H / 2 + L / 4 + adjust;
      *X2 = k(D) + (W - D) / 2;
      *Y2 = H / 2 + D / 4 + Ls + adjust;
      return true;
    }
    case 90:
      *X = H / 2 + L / 4 - Ls / 2;
      *Y = k(L) + (W - L) / 2;
      *X2 = H / 2 + D / 4 + Ls / 2;
      *Y2 = k(D) + (W - D) / 2;
      return true;
    case 180:
      *X = k(L) + (W - L) / 2;
      *Y = H / 2 + L / 4 - Ls / 2;
      *X2 = k(D) + (W - D) / 2;
      *Y2 = H / 2 + D / 4 + Ls / 2;
      return true;
    case 270: {
      // d is the difference between the page sides; landscape and portrait pages use different
      // horizontal offsets.
      double d = std::fabs(W - H);
      if (H < W) {
        *X = 2 * d + L / 4;
        *X2 = 2 * d + D / 4 + Ls;
      } else {
        *X = d + L / 4 - 2.5 * Ls;
        *X2 = d + D / 4 - 1.5 * Ls;
      }
      *Y = k(L) + (W - L) / 2 + H - W;
      *Y2 = k(D) + (W - D) / 2 + H - W;
      return true;
    }
    default: return false;
  }
}

std::string StampFontPath() {
  std::string path = kxp::program_dir() + "/fonts/arial.ttf";
  // The file is opened only to confirm it exists; an empty result makes SetAnnotInfo fall back to
  // a null font path.
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return "";
  fclose(f);
  return path;
}

int ApplyStatusStamp(const std::string &path, int pageCount, const std::function<void(const StampText &)> &draw,
                     int *status, std::string *description) {
  Korvex_Document doc;
  std::u16string wide = kxp::utf8_to_utf16(path);
  if (doc.OpenDocument(wide.c_str(), "") != KORVEX_OK) return kStampOpenFailed;
  doc.InitPages();

  std::string stamp;
  std::string date;
  int code = 0;
  // Without a non-empty stamp date the code stays 0, which selects the row that draws nothing.
  if (ReadStampDate(doc, &stamp) == kStampDatePresent && !stamp.empty()) {
    StampInfo info;
    code = QueryDocumentStatus(&info, stamp, &date);
    // Returns before *status and *description are set.
    if (code == kStampDateMalformed) return kStampMalformed;
  }
  *status = code;
  const StatusRow &row = StatusRowOf(code);
  *description = row.description;
  if (!row.label) return kStampDone;

  std::u16string label = kxp::utf8_to_utf16(row.label);
  std::u16string dateText = kxp::utf8_to_utf16(date);
  std::string fontFile = StampFontPath();
  std::u16string fontPath = kxp::utf8_to_utf16(fontFile);
  // Corner rows keep 15 and 8 across every page. Diagonal rows recompute both sizes for each page
  // from its width.
  int labelSize = 15, dateSize = 8;
  // Pages beyond the document's own page table are never read.
  int pages = pageCount < doc.pageCount ? pageCount : doc.pageCount;
  for (int i = 0; i < pages; i++) {
    StampPage page = {doc.pageBoxes[i].x0, doc.pageBoxes[i].y0, doc.pageBoxes[i].x1, doc.pageBoxes[i].y1,
                      doc.pageRotations[i]};
    bool odd = page.rotation == 90 || page.rotation == 270;
    double W = odd ? std::fabs(page.y1 - page.y0) : std::fabs(page.x1 - page.x0);
    if (row.diagonal) {
      // A width of 595 gives sizes 45 and 20; a width of 842 gives 63 and 28 after truncation.
      labelSize = (short)(int)(45 * W / 595);
      dateSize = (short)(int)(20 * W / 595);
    }
    Korvex_Page *kpage = doc.GetPage(i, true);
    if (!kpage || !kpage->isLoaded) continue;
    Korvex_Annot_FreeText *annot = dynamic_cast<Korvex_Annot_FreeText *>(kpage->CreateAnnot(KORVEX_ANNOT_FREETEXT));
    if (!annot || !annot->GetAnnotRecord()) {
      kpage->UnloadPage();
      continue;
    }
    annot->SetAnnotInfo(0, 0, label.c_str(), (float)labelSize, 0x00FF00, 100, u"test", u"test",
                        fontFile.empty() ? nullptr : fontPath.c_str());
    double L = width_of(annot);
    // Shrinks the label in steps of 5 (45, 40, 35, and so on) while it is wider than the page,
    // never going below kMinimumSize.
    while (L > W && labelSize > kMinimumSize) {
      labelSize -= 5;
      if (labelSize < kMinimumSize) labelSize = kMinimumSize;
      annot->SetFontSize(labelSize);
      L = width_of(annot);
    }
    annot->SetContents(dateText.c_str());
    annot->SetFontSize(dateSize);
    double D = width_of(annot);
    // The date also shrinks while it is larger than the label; truncating dateSize − 2.25 lowers
    // it by 3 each step, for example 20 becomes 17.
    while ((D > W || labelSize < dateSize) && dateSize > kMinimumSize) {
      dateSize = (int)(dateSize - 2.25);
      if (dateSize < kMinimumSize) dateSize = kMinimumSize;
      annot->SetFontSize(dateSize);
      D = width_of(annot);
    }
    // Both widths are measured before the page is unloaded; the positions need only L and D.
    kpage->UnloadPage();

    double X, Y, X2, Y2;
    // Any rotation other than 0, 90, 180 or 270 skips the page.
    if (!StampPositions(row, page, L, D, labelSize, &X, &Y, &X2, &Y2)) continue;
    // The base angle adds to the page rotation, so a diagonal stamp on a 90 page gets 120.
    short angle = (short)(row.baseAngle + page.rotation);
    draw({i, row.label, (float)X, (float)Y, "Arial", 0, (short)labelSize, row.colour, 0, 150, angle});
    draw({i, date, (float)X2, (float)Y2, "Arial", (short)(page.rotation == 270 ? 1 : 0), (short)dateSize, row.colour,
          0, 150, angle});
  }
  doc.CloseDocument();
  return kStampDone;
}
