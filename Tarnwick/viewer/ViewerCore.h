// The display-free core of the reader's viewer component: opens a PDF, tells its pages'
// sizes and renders one page (or a part of it) at a zoom and a view rotation into an RGB
// buffer, with the stamp texts added for that page drawn on top. The screen, the printer
// and the tests all go through RenderPage, so they show the same result.
//
// Stamp texts (the viewer's AddText)
// ----------------------------------
// Position. A stamp's (x, y) is the start of its baseline (the origin of its first glyph),
// in PDF units. With Pw and Ph the width and height of the page's box in PDF user space
// (before rotation), the point in user space (ux, uy) is:
//
//     r = 0     ux = x             uy = y
//     r = 90    ux = Pw - x        uy = y
//     r = 180   ux = Pw - x        uy = Ph - y
//     r = 270   ux = x + Pw - Ph   uy = Pw - y
//
// where r is the page's rotation (the /Rotate the engine displays, a quarter turn), and the
// point is then moved by the box's lower-left corner: coordinates are relative to the
// page's box. As seen, at r = 0 and 180 x runs to the right and y upwards from the
// bottom-left corner; at 90 and 270 x runs upwards and y to the right, as the reader's
// tables for those rotations expect. So the reader's corner stamp, (W - o, H - 40) at
// r = 0 and 180, (H - 40, W - o) at 90 and (W - 40, H - o) at 270 with W and H the page's
// size as seen, starts o units left of the right edge near the top edge, and its diagonal
// stamps cross the middle of the page (the reader's rows for 270 place the text by
// |W - H|: centred on sheets of A4's proportions, off-centre on others), wherever the box
// lies.
//
// Angle. Degrees clockwise as seen: text with angle r reads upright on a page shown with
// rotation r, and angle r + 30 falls at 30 degrees from left to right.
//
// Font. The face name is looked up through fontconfig ("Arial" resolves to Liberation
// Sans); a missing face falls back to the default sans font, and a character that the
// face lacks is drawn from a font that fontconfig finds for it (NanumGothic for Korean).
// The size is in PDF units.
//
// Colour and opacity. The colour is a COLORREF, 0x00BBGGRR, as the reader passes it;
// the opacity is 0 (invisible) to 255 (opaque); the reader's 150 draws the text at
// 150/255 over the page.
//
// Line flag and style. The reader sets the line flag only on the date line of pages
// rotated 270, whose position the reader's tables already give; drawing something extra
// there would make those pages' stamps unlike the others, so the flag is kept with the
// stamp and changes nothing drawn. The style argument (the reader's 0) is kept the same
// way: stamps are drawn in the face's regular style.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace viewer {

// One AddText call.
struct StampText {
  int page = 0;              // zero-based page
  std::string text;          // UTF-8
  float x = 0, y = 0;        // baseline start, see the rule above
  std::string face;          // font family, e.g. "Arial"
  int lineFlag = 0;          // kept, not drawn (see above)
  int size = 12;             // font size in PDF units
  uint32_t colorref = 0;     // 0x00BBGGRR
  int style = 0;             // kept, not drawn (see above)
  int opacity = 255;         // 0..255
  int angle = 0;             // degrees clockwise as seen (see above)
};

// A rectangle of pixels of a rendered page, x to the right and y downwards from the
// rendered page's top-left corner.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Rendered pixels: rows of width * 3 bytes (R, G, B), top row first. (x, y) is where the
// buffer's top-left pixel lies on the whole rendered page of pageWidth x pageHeight.
struct PageImage {
  int x = 0, y = 0, width = 0, height = 0;
  int pageWidth = 0, pageHeight = 0;
  std::vector<unsigned char> rgb;
  // The pixel at (px, py) of the buffer.
  const unsigned char *at(int px, int py) const { return rgb.data() + ((size_t)py * width + px) * 3; }
};

class ViewerCore {
 public:
  // Zoom 100 renders one pixel per PDF unit (72 pixels per inch). The zooms RenderPage
  // takes; the reader's own steps stay within ViewerDispatch's narrower limits.
  static constexpr double kMinRenderZoom = 1;
  static constexpr double kMaxRenderZoom = 100000;
  // The largest buffer one RenderPage call produces; larger pages are rendered in parts.
  static constexpr long long kMaxPixels = 64LL * 1024 * 1024;

  ViewerCore();
  ~ViewerCore();
  ViewerCore(const ViewerCore &) = delete;
  ViewerCore &operator=(const ViewerCore &) = delete;

  // Opens a PDF file (any name, the contents decide), closing the shown one first.
  // A document that needs a password is opened only with the right one; a document
  // without pages is refused. On failure, *error (when given) says why.
  bool Open(const std::string &path, const std::string &password, std::string *error);
  // Closes the document and forgets its stamps.
  void Close();
  bool IsOpen() const { return doc_ != nullptr; }
  const std::string &Path() const { return path_; }

  // The number of pages found by walking the page tree (the root's /Count is not trusted).
  int PageCount() const { return pageCount_; }
  // The page's size in PDF units as shown with its own rotation (no view rotation).
  bool PageSize(int index, float *width, float *height, std::string *error = nullptr);
  // The page's own rotation as shown, in quarter turns clockwise (0..3).
  bool PageRotation(int index, int *quarterTurns, std::string *error = nullptr);
  // The size in pixels of the page rendered at zoom (percent) and view rotation (quarter
  // turns clockwise, any integer).
  bool RenderSize(int index, double zoom, int viewTurns, int *width, int *height,
                  std::string *error = nullptr);

  // Renders the page, stamps included. With a clip, only that part of the rendered page
  // (cut to the page) is rendered. Fails for a page out of range, a page that the engine
  // cannot load, a zoom outside kMinRenderZoom..kMaxRenderZoom or an area above kMaxPixels.
  bool RenderPage(int index, double zoom, int viewTurns, PageImage *out, std::string *error,
                  const PixelRect *clip = nullptr);

  // Stores a stamp text for its page; false for a page out of range or no document.
  bool AddStamp(const StampText &stamp);
  std::vector<StampText> StampsOf(int index) const;
  // Changes whenever the stamps change (for caches of rendered pages).
  unsigned long StampGeneration() const { return stampGeneration_; }

  // The advance width of the text in PDF units, laid out as a stamp would be.
  float MeasureText(const std::string &face, float size, const std::string &text);
  // The font file fontconfig gives for a family (empty when none); *index is the face
  // index inside the file.
  static std::string FindFontFile(const std::string &family, int *index = nullptr);

 private:
  struct Geometry {
    fz_matrix ctm;     // user space to page space (engine's page matrix)
    fz_rect bounds;    // page box in page space
    float pw, ph;      // box size in user space
    float ux0, uy0;    // the box's lower-left corner in user space
    int turns;         // page rotation as shown, quarter turns clockwise
  };
  struct Glyph {
    fz_font *font;
    int gid;
    int ucs;
    float advance;     // in ems
  };

  // The stamps of one page laid out for drawing: a run of glyphs per stamp, each glyph
  // with its placement in user space.
  struct StampRun {
    size_t first, count;   // the run's glyphs and placements
    float color[3];
    float alpha;
  };
  struct StampLayout {
    std::vector<StampRun> runs;
    std::vector<Glyph> glyphs;
    std::vector<fz_matrix> placements;
  };

  bool CheckIndex(int index, std::string *error) const;
  bool LoadGeometry(int index, Geometry *geo, std::string *error);
  bool ViewMatrix(int index, double zoom, int viewTurns, Geometry *g, fz_matrix *view, std::string *error);
  fz_font *LoadFont(const std::string &file, int index);
  fz_font *PrimaryFont(const std::string &face);
  fz_font *FallbackFont(int ucs);
  void Layout(const std::string &face, const std::string &text, std::vector<Glyph> *glyphs);
  // The three steps of RenderPage.
  void LayOutStamps(int index, const Geometry &g, StampLayout *layout);
  fz_pixmap *RenderArea(int index, fz_matrix device, fz_irect area, fz_matrix stampCtm, const StampLayout &stamps,
                        std::string *error);
  bool CopyPixels(fz_pixmap *pix, PageImage *out, std::string *error);

  fz_context *ctx_ = nullptr;
  pdf_document *doc_ = nullptr;
  std::string path_;
  int pageCount_ = 0;
  std::map<int, Geometry> geometry_;
  std::vector<StampText> stamps_;
  unsigned long stampGeneration_ = 0;

  std::map<std::string, fz_font *> fontsByFile_;   // "file#index" -> font (kept)
  std::map<std::string, fz_font *> fontsByFace_;   // face name -> font (not kept)
  std::map<int, fz_font *> fallbackByChar_;        // character -> font (not kept), null: none
  fz_font *builtinSans_ = nullptr;                 // the engine's Helvetica, last resort
};

// The point in the page's user space for a stamp position, by the rule above.
// turns: the page's rotation as shown (quarter turns clockwise, taken modulo 4).
fz_point StampPointToUser(float x, float y, int turns, float pw, float ph, float ux0 = 0, float uy0 = 0);
// A stamp's angle (clockwise as seen, from upright text on a page of that rotation) in the
// page's user space (counter-clockwise).
float StampAngleToUser(float angle, int turns);

}  // namespace viewer
