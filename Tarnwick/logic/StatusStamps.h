// The status stamps: the status table, the fitting of label and date to each page with the
// document layer's free-text measuring, and the position of the stamp for each page
// rotation. Display-free: the drawing goes through a callback (the viewer's AddText).
#pragma once
#include <functional>
#include <string>

// One row of the status table.
struct StatusRow {
  int code;
  const char *label;         // null: no stamp
  const char *description;   // for the status bar
  bool diagonal;             // the diagonal group (else the corner group)
  int colour;                // passed to the viewer as it is
  int xOffset;               // corner group only
  int baseAngle;
};
// The row of a status code ("normal document" without a stamp for unknown codes).
const StatusRow &StatusRowOf(int code);

// One text for the viewer's AddText.
struct StampText {
  int page;
  std::string text;
  float x, y;
  std::string face;
  short lineFlag;
  short size;
  int colour;
  short style;
  short opacity;
  short angle;
};

// What a page's geometry needs.
struct StampPage {
  double x0, y0, x1, y1;   // the page box
  int rotation;            // 0, 90, 180, 270 (others get no stamp)
};

// Label (X, Y) and date (X2, Y2) positions for a page, relative to its box, from the
// label's width L and size Ls and the date's width D; false for a rotation without a stamp.
bool StampPositions(const StatusRow &row, const StampPage &page, double L, double D, double Ls, double *X,
                    double *Y, double *X2, double *Y2);

// The font file that stands in for Arial ("fonts/arial.ttf" beside the program), or "".
std::string StampFontPath();

// Results of ApplyStatusStamp.
enum { kStampOpenFailed = -1, kStampMalformed = -2, kStampDone = 0 };

// Opens the file with the document layer, reads its "StampDate", asks the server for the
// status, fits label and date to every page (pageCount from the viewer) and hands the
// texts to draw. *status and *description are set unless the open failed or the
// "StampDate" was malformed.
int ApplyStatusStamp(const std::string &path, int pageCount, const std::function<void(const StampText &)> &draw,
                     int *status, std::string *description);
