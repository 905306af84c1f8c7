/*
 * Implements the viewer component in three parts: a tagged Variant value with numeric conversions,
 * a dispatch layer, and a scrolled window. The dispatch layer finds methods, properties and events
 * by id in fixed tables, converts every argument to its declared type, and then runs the
 * operation. Operations change the page, zoom, rotation or tool and then call DocumentChanged,
 * ViewChanged, StampsChanged, ToolChanged or PrintRequested. The window answers these by resizing
 * its scroll area, scrolling, repainting or printing. Painting reuses a rendered bitmap while
 * page, zoom, rotation, stamp generation and visible area still match. Printing renders each page
 * at the printer's resolution.
 */
#include "ViewerControl.h"

#include <wx/bitmap.h>
#include <wx/dcbuffer.h>
#include <wx/filename.h>
#include <wx/image.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "kx_text.h"

namespace viewer {

// These are the exact spellings GetTool reports. ChangeTool matches incoming names against them
// without regard to case.
const char *const kHandTool = "Hand Tool";
const char *const kSelectTextTool = "Select Text Tool";
const char *const kZoomInTool = "ZoomIn Tool";
const char *const kZoomOutTool = "ZoomOut Tool";

// ---------------------------------------------------------------------------------------
// Variant

namespace {

// The number rounded to the nearest whole one of type I; DispatchError when it does not fit.
template <class I>
I rounded(double v) {
  // nearbyint follows the current rounding mode, nearest-even by default: 2.5 gives 2 and 3.5
  // gives 4. A value like 40000.0 into I2 throws kOverflow.
  double n = std::nearbyint(v);
  if (n < std::numeric_limits<I>::min() || n > std::numeric_limits<I>::max())
    throw DispatchError(DispatchError::kOverflow, "overflow");
  return (I)n;
}

}  // namespace

Variant Variant::I2(int16_t v) { return Make(Type::I2, &Variant::i2_, v); }

Variant Variant::I4(int32_t v) { return Make(Type::I4, &Variant::i4_, v); }

Variant Variant::R4(float v) { return Make(Type::R4, &Variant::r4_, v); }

Variant Variant::Bool(bool v) { return Make(Type::Bool, &Variant::b_, v); }

Variant Variant::BStr(const std::string &v) { return Make(Type::BStr, &Variant::s_, v); }

// A value of the same type comes back unchanged. Empty and BStr convert to nothing else, and
// nothing converts to them. Number types pass through a double.
Variant Variant::ChangeType(Type to) const {
  if (to == type_) return *this;
  if (type_ == Type::Empty || type_ == Type::BStr || to == Type::Empty || to == Type::BStr)
    throw DispatchError(DispatchError::kTypeMismatch, "type mismatch");
  double v = 0;
  switch (type_) {
    case Type::I2: v = i2_; break;
    case Type::I4: v = i4_; break;
    case Type::R4: v = r4_; break;
    // True becomes -1, so Bool to I2 gives -1, and any nonzero number converts back to true.
    case Type::Bool: v = b_ ? -1 : 0; break;
    default: break;
  }
  // NaN fails both range comparisons in rounded, so it is rejected here before it reaches a cast.
  if (std::isnan(v)) throw DispatchError(DispatchError::kOverflow, "overflow");
  switch (to) {
    case Type::I2: return I2(rounded<int16_t>(v));
    case Type::I4: return I4(rounded<int32_t>(v));
    case Type::R4: return R4((float)v);
    case Type::Bool: return Bool(v != 0);
    default: throw DispatchError(DispatchError::kTypeMismatch, "type mismatch");
  }
}

// The types must match as well as the values: I2 1 differs from I4 1. Two Empty values are equal.
bool Variant::operator==(const Variant &o) const {
  if (type_ != o.type_) return false;
  switch (type_) {
    case Type::I2: return i2_ == o.i2_;
    case Type::I4: return i4_ == o.i4_;
    case Type::R4: return r4_ == o.r4_;
    case Type::Bool: return b_ == o.b_;
    case Type::BStr: return s_ == o.s_;
    default: return true;
  }
}

// ---------------------------------------------------------------------------------------
// The dispatch table

using T = Variant::Type;

// params lists the types the arguments are converted to before call runs. A result of Empty means
// whatever call returns is dropped.
struct ViewerDispatch::Method {
  int id;
  const char *name;
  std::vector<Variant::Type> params;
  Variant::Type result;
  Variant (ViewerDispatch::*call)(const std::vector<Variant> &args);
};

// type is the property's contract in both directions: getter results and put values are converted
// to it.
struct ViewerDispatch::Property {
  int id;
  const char *name;
  Variant::Type type;
  Variant (ViewerDispatch::*get)();
  void (ViewerDispatch::*put)(const Variant &value);   // null: read only
};

struct ViewerDispatch::Event {
  int id;
  const char *name;
  std::vector<Variant::Type> params;
};

// Lookup is a linear search by id, so the order of rows does not matter. Rows bound to Ignore
// accept their setting and drop it.
const ViewerDispatch::Method ViewerDispatch::kMethods[] = {
    {dispid::SetCJKResourcePath, "SetCJKResourcePath", {T::BStr}, T::Empty, &ViewerDispatch::Ignore},
    {dispid::SetLanguageFilePath, "SetLanguageFilePath", {T::BStr}, T::Empty, &ViewerDispatch::Ignore},
    {dispid::SetOption49, "SetOption49", {T::Bool}, T::Empty, &ViewerDispatch::Ignore},
    {dispid::SetOption19, "SetOption19", {T::Bool}, T::Empty, &ViewerDispatch::Ignore},
    {dispid::SetItemOption16, "SetItemOption16", {T::I2, T::Bool}, T::Empty, &ViewerDispatch::Ignore},
    {dispid::CloseDocument, "CloseDocument", {}, T::Empty, &ViewerDispatch::DoClose},
    {dispid::OpenFile, "OpenFile", {T::BStr, T::BStr}, T::Bool, &ViewerDispatch::DoOpen},
    {dispid::PrintDocument, "PrintDocument", {}, T::Empty, &ViewerDispatch::DoPrint},
    {dispid::GoToPage, "GoToPage", {T::I4}, T::Empty, &ViewerDispatch::DoGoToPage},
    {dispid::PageValue91, "PageValue91", {T::I2}, T::R4, &ViewerDispatch::ZeroValue},
    {dispid::PageValue90, "PageValue90", {T::I2}, T::R4, &ViewerDispatch::ZeroValue},
    // page, text, x, y, face, line flag, size, colour, style, opacity, angle
    {dispid::AddText,
     "AddText",
     {T::I2, T::BStr, T::R4, T::R4, T::BStr, T::I2, T::I2, T::I4, T::I2, T::I2, T::I2},
     T::Bool,
     &ViewerDispatch::DoAddText},
};

const ViewerDispatch::Property ViewerDispatch::kProperties[] = {
    {dispid::PageCount, "PageCount", T::I4, &ViewerDispatch::GetPageCount, nullptr},
    {dispid::CurrentPage, "CurrentPage", T::I4, &ViewerDispatch::GetCurrentPage, nullptr},
    {dispid::Rotation, "Rotation", T::I2, &ViewerDispatch::GetRotation, &ViewerDispatch::PutRotation},
    {dispid::Zoom, "Zoom", T::I4, &ViewerDispatch::GetZoom, &ViewerDispatch::PutZoom},
    {dispid::CurrentTool, "CurrentTool", T::BStr, &ViewerDispatch::GetTool, &ViewerDispatch::PutTool},
};

// For Event21 the firing side reads back whatever the handler writes into args.
const ViewerDispatch::Event ViewerDispatch::kEvents[] = {
    {dispid::DocumentOpened, "DocumentOpened", {T::BStr}},
    {dispid::Event21, "Event21", {T::Bool, T::I2}},   // both by reference
};

ViewerDispatch::ViewerDispatch() : tool_(kHandTool) {}

ViewerDispatch::~ViewerDispatch() = default;

// A wrong argument count throws before any conversion. A failed conversion throws before the
// operation runs, so a rejected call changes nothing. For example, an I2 colour given to AddText
// is widened to I4.
Variant ViewerDispatch::Invoke(int id, const std::vector<Variant> &args) {
  for (const Method &m : kMethods) {
    if (m.id != id) continue;
    if (args.size() != m.params.size())
      throw DispatchError(DispatchError::kBadParamCount, std::string(m.name) + ": wrong number of arguments");
    std::vector<Variant> converted;
    for (size_t i = 0; i < args.size(); i++) converted.push_back(args[i].ChangeType(m.params[i]));
    Variant result = (this->*m.call)(converted);
    return m.result == T::Empty ? Variant() : result.ChangeType(m.result);
  }
  throw DispatchError(DispatchError::kMemberNotFound, "no method " + std::to_string(id));
}

// A Rotation read through GetProperty always comes back as I2, whatever the getter built.
Variant ViewerDispatch::GetProperty(int id) {
  for (const Property &p : kProperties)
    if (p.id == id) return (this->*p.get)().ChangeType(p.type);
  throw DispatchError(DispatchError::kMemberNotFound, "no property " + std::to_string(id));
}

// The value is converted before the put runs: Rotation set to I4(5) becomes I2 5, which
// ChangeRotation stores as 1.
void ViewerDispatch::SetProperty(int id, const Variant &value) {
  for (const Property &p : kProperties) {
    if (p.id != id) continue;
    if (!p.put) throw DispatchError(DispatchError::kMemberNotFound, std::string(p.name) + " is read only");
    (this->*p.put)(value.ChangeType(p.type));
    return;
  }
  throw DispatchError(DispatchError::kMemberNotFound, "no property " + std::to_string(id));
}

// Unknown ids throw even when a handler is being removed. Each event holds one handler, so a later
// Advise replaces the earlier one, and an empty function erases it.
void ViewerDispatch::Advise(int eventId, EventHandler handler) {
  bool known = false;
  for (const Event &e : kEvents) known = known || e.id == eventId;
  if (!known) throw DispatchError(DispatchError::kMemberNotFound, "no event " + std::to_string(eventId));
  if (handler)
    handlers_[eventId] = std::move(handler);
  else
    handlers_.erase(eventId);
}

// Returns 0 when there is no handler or it succeeds, and kException when it throws. The exception
// is logged and never reaches the operation that fired the event.
uint32_t ViewerDispatch::FireEvent(int eventId, std::vector<Variant> &args) {
  auto found = handlers_.find(eventId);
  if (found == handlers_.end()) return 0;
  // A copy: the handler may replace or remove itself.
  EventHandler handler = found->second;
  try {
    handler(args);
  } catch (const std::exception &e) {
    fprintf(stderr, "viewer: the handler of event %d failed: %s\n", eventId, e.what());
    return DispatchError::kException;
  } catch (...) {
    fprintf(stderr, "viewer: the handler of event %d failed\n", eventId);
    return DispatchError::kException;
  }
  return 0;
}

namespace {

// The reader's zoom step at z.
int zoom_step(int z) { return z < 200 ? 20 : z < 2000 ? 100 : 1000; }

}  // namespace

// Examples: 100 goes to 120, 180 to 200, 200 to 300, and 1900 to 2000. The result is then clamped
// to the zoom range.
int ViewerDispatch::ZoomInStep(int z) {
  if (z != kMaxZoom) z += zoom_step(z);
  return std::clamp(z, kMinZoom, kMaxZoom);
}

// The step is taken at the current value, so zooming out from 200 gives 100, not 180, and 2000
// gives 1000.
int ViewerDispatch::ZoomOutStep(int z) {
  z = z > kMinZoom ? z - zoom_step(z) : kMinZoom;
  return std::clamp(z, kMinZoom, kMaxZoom);
}

// ---------------------------------------------------------------------------------------
// The operations

bool ViewerDispatch::OpenDocument(const std::string &path, const std::string &password) {
  // Page and rotation are reset and the window redrawn even when the open fails; zoom carries over
  // between documents. The event fires after DocumentChanged, so its handler sees the new page
  // count, and it fires inside OpenFile.
  std::string error;
  bool opened = core_.Open(path, password, &error);
  page_ = 0;
  rotation_ = 0;
  DocumentChanged();
  if (!opened) {
    fprintf(stderr, "viewer: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  std::vector<Variant> args{Variant::BStr(path)};
  FireEvent(dispid::DocumentOpened, args);
  return true;
}

// Zoom and rotation are kept; only the page returns to 0.
void ViewerDispatch::CloseShownDocument() {
  core_.Close();
  page_ = 0;
  DocumentChanged();
}

void ViewerDispatch::ShowPage(int index) {
  // A PageDown on the last page, or any index outside 0 to PageCount-1, is ignored without a
  // redraw.
  if (!core_.IsOpen() || index < 0 || index >= core_.PageCount() || index == page_) return;
  page_ = index;
  ViewChanged();
}

void ViewerDispatch::ChangeZoom(int zoom) {
  // The value is clamped first, so asking past the limit at the limit causes no redraw.
  zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
  if (zoom == zoom_) return;
  zoom_ = zoom;
  ViewChanged();
}

void ViewerDispatch::ChangeRotation(int turns) {
  // The double modulo keeps negatives in range: -1 gives 3, 5 gives 1.
  turns = ((turns % 4) + 4) % 4;
  if (turns == rotation_) return;
  rotation_ = turns;
  ViewChanged();
}

void ViewerDispatch::ChangeTool(const std::string &name) {
  for (const char *tool : {kHandTool, kSelectTextTool, kZoomInTool, kZoomOutTool}) {
    if (!kxp::equals_no_case(name, tool)) continue;   // other names leave the tool as it is
    tool_ = tool;
    ToolChanged();
    return;
  }
}

Variant ViewerDispatch::Ignore(const std::vector<Variant> &) { return Variant(); }

Variant ViewerDispatch::ZeroValue(const std::vector<Variant> &) { return Variant::R4(0); }

Variant ViewerDispatch::DoClose(const std::vector<Variant> &) {
  CloseShownDocument();
  return Variant();
}

Variant ViewerDispatch::DoOpen(const std::vector<Variant> &args) {
  return Variant::Bool(OpenDocument(args[0].ToBStr(), args[1].ToBStr()));
}

Variant ViewerDispatch::DoPrint(const std::vector<Variant> &) {
  if (core_.IsOpen()) PrintRequested();
  return Variant();
}

Variant ViewerDispatch::DoGoToPage(const std::vector<Variant> &args) {
  ShowPage(args[0].ToI4());
  return Variant();
}

// Invoke has already converted each argument to the AddText row's type, so the To calls here
// cannot fail on type.
Variant ViewerDispatch::DoAddText(const std::vector<Variant> &args) {
  StampText s;
  s.page = args[0].ToI2();
  s.text = args[1].ToBStr();
  s.x = args[2].ToR4();
  s.y = args[3].ToR4();
  s.face = args[4].ToBStr();
  s.lineFlag = args[5].ToI2();
  s.size = args[6].ToI2();
  s.colorref = (uint32_t)args[7].ToI4();
  s.style = args[8].ToI2();
  s.opacity = args[9].ToI2();
  s.angle = args[10].ToI2();
  bool added = core_.AddStamp(s);
  // Only a stamp on the shown page triggers a repaint.
  if (added && s.page == page_) StampsChanged();
  return Variant::Bool(added);
}

Variant ViewerDispatch::GetPageCount() { return Variant::I4(core_.PageCount()); }

Variant ViewerDispatch::GetCurrentPage() { return Variant::I4(page_); }

Variant ViewerDispatch::GetRotation() { return Variant::I2((int16_t)rotation_); }

void ViewerDispatch::PutRotation(const Variant &v) { ChangeRotation(v.ToI2()); }

Variant ViewerDispatch::GetZoom() { return Variant::I4(zoom_); }

void ViewerDispatch::PutZoom(const Variant &v) { ChangeZoom(v.ToI4()); }

Variant ViewerDispatch::GetTool() { return Variant::BStr(tool_); }

void ViewerDispatch::PutTool(const Variant &v) { ChangeTool(v.ToBStr()); }

// ---------------------------------------------------------------------------------------
// Printing

namespace {

// rgb must hold width × height × 3 bytes, the layout of wxImage's own data.
wxBitmap to_bitmap(const PageImage &img) {
  wxImage image(img.width, img.height, false);
  std::memcpy(image.GetData(), img.rgb.data(), img.rgb.size());
  return wxBitmap(image);
}

}  // namespace

ViewerPrintout::ViewerPrintout(ViewerCore &core, const wxString &title) : wxPrintout(title), core_(core) {}

// Print pages are numbered from 1; the core's pages from 0.
bool ViewerPrintout::HasPage(int page) { return core_.IsOpen() && page >= 1 && page <= core_.PageCount(); }

// With no document every value is 0, so there is no range to print.
void ViewerPrintout::GetPageInfo(int *minPage, int *maxPage, int *pageFrom, int *pageTo) {
  int count = core_.IsOpen() ? core_.PageCount() : 0;
  *minPage = count ? 1 : 0;
  *maxPage = count;
  *pageFrom = count ? 1 : 0;
  *pageTo = count;
}

bool ViewerPrintout::OnPrintPage(int page) {
  wxDC *dc = GetDC();
  if (!dc || !HasPage(page)) return false;
  int ppiX = 0, ppiY = 0;
  GetPPIPrinter(&ppiX, &ppiY);
  // The larger of the two resolutions is used, or 300 when the printer reports none.
  int ppi = std::max(ppiX, ppiY);
  if (ppi <= 0) ppi = 300;
  float width = 0, height = 0;
  std::string error;
  if (!core_.PageSize(page - 1, &width, &height, &error)) {
    fprintf(stderr, "viewer: printing: %s\n", error.c_str());
    return false;
  }
  // 72 points per inch: 600 ppi gives 833.3 %, so a 792-point side becomes 6600 pixels.
  double zoom = ppi / 72.0 * 100.0;
  double longest = std::max(width, height) * zoom / 100.0;
  // Both sides shrink by the same factor, so the page keeps its proportions.
  if (longest > kMaxSide) zoom *= kMaxSide / longest;
  PageImage img;
  if (!core_.RenderPage(page - 1, zoom, 0, &img, &error)) {
    fprintf(stderr, "viewer: printing: %s\n", error.c_str());
    return false;
  }
  // FitThisSizeToPaper scales the DC so the image fits; the image is then centred in the logical
  // paper rectangle.
  FitThisSizeToPaper(wxSize(img.width, img.height));
  wxRect paper = GetLogicalPaperRect();
  dc->DrawBitmap(to_bitmap(img), paper.x + (paper.width - img.width) / 2, paper.y + (paper.height - img.height) / 2);
  return true;
}

// ---------------------------------------------------------------------------------------
// The window

namespace {

constexpr int kMargin = 12;                           // ground around the page, pixels
// For example, a 5000 × 4000 page, 20 million pixels, is rendered only in part.
constexpr long long kWholePage = 16LL * 1024 * 1024;  // pages up to this many pixels are kept whole
constexpr int kWheelStep = 48;                        // pixels per wheel notch
constexpr int kArrowStep = 40;                        // pixels per arrow key
const wxColour kGround(128, 128, 128);
const wxColour kBorder(64, 64, 64);

}  // namespace

ViewerControl::ViewerControl(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size)
    : wxScrolledWindow(parent, id, pos, size, wxHSCROLL | wxVSCROLL | wxWANTS_CHARS | wxFULL_REPAINT_ON_RESIZE) {
  // wxAutoBufferedPaintDC in OnPaint needs this paint background style.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // One pixel per scroll unit, so GetViewStart and Scroll work in pixels throughout this window.
  SetScrollRate(1, 1);
  Bind(wxEVT_PAINT, &ViewerControl::OnPaint, this);
  Bind(wxEVT_SIZE, &ViewerControl::OnSize, this);
  Bind(wxEVT_KEY_DOWN, &ViewerControl::OnKeyDown, this);
  Bind(wxEVT_MOUSEWHEEL, &ViewerControl::OnWheel, this);
  Bind(wxEVT_LEFT_DOWN, &ViewerControl::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, &ViewerControl::OnLeftUp, this);
  Bind(wxEVT_MOTION, &ViewerControl::OnMotion, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &ViewerControl::OnCaptureLost, this);
  // Sets the cursor for the tool that is current when the window is built.
  ToolChanged();
}

// Releases the mouse if the window goes while a hand-tool drag still holds it.
ViewerControl::~ViewerControl() {
  if (HasCapture()) ReleaseMouse();
}

// Returns 0 × 0 when there is no document or the size cannot be had; callers treat that as nothing
// to show.
wxSize ViewerControl::PageSizePixels() {
  int w = 0, h = 0;
  if (!Core().IsOpen() || !Core().RenderSize(CurrentPageIndex(), ZoomPercent(), RotationTurns(), &w, &h))
    return wxSize(0, 0);
  return wxSize(w, h);
}

// Centres the page when it is smaller than the window, otherwise keeps the margin: a 500-pixel
// page in an 800-pixel window starts at 150, and a 1000-pixel page at 12.
wxPoint ViewerControl::PageOrigin(const wxSize &page) {
  wxSize client = GetClientSize();
  return wxPoint(std::max(kMargin, (client.x - page.x) / 2), std::max(kMargin, (client.y - page.y) / 2));
}

// A zero virtual size removes the scrollbars when nothing is shown.
void ViewerControl::UpdateExtent() {
  wxSize page = PageSizePixels();
  if (page.x <= 0 || page.y <= 0)
    SetVirtualSize(0, 0);
  else
    SetVirtualSize(page.x + 2 * kMargin, page.y + 2 * kMargin);
}

// Only the lower end is clamped here; the scrolled window limits the upper end.
void ViewerControl::ScrollBy(int dx, int dy) {
  int x = 0, y = 0;
  GetViewStart(&x, &y);
  Scroll(std::max(0, x + dx), std::max(0, y + dy));
}

// A new or closed document drops the cached bitmap, ends any drag and starts at the top-left.
void ViewerControl::DocumentChanged() {
  cache_ = Cache();
  dragging_ = false;
  shownPage_ = CurrentPageIndex();
  UpdateExtent();
  Scroll(0, 0);
  Refresh();
}

void ViewerControl::ViewChanged() {
  // Keep the point at the centre of the window where it was on the page; a new page
  // starts at its top.
  wxSize client = GetClientSize();
  wxSize before = GetVirtualSize();
  wxPoint start = CalcUnscrolledPosition(wxPoint(0, 0));
  // Example: start 200, client 400 and virtual width 1000 give fx 0.4. At a virtual width of 2000,
  // x = 800 − 200 = 600. An empty area falls back to the horizontal middle and the top.
  double fx = before.x > 0 ? (start.x + client.x / 2.0) / before.x : 0.5;
  double fy = before.y > 0 ? (start.y + client.y / 2.0) / before.y : 0.0;
  bool newPage = shownPage_ != CurrentPageIndex();
  shownPage_ = CurrentPageIndex();
  UpdateExtent();
  wxSize after = GetVirtualSize();
  int x = (int)std::lround(fx * after.x - client.x / 2.0);
  int y = newPage ? 0 : (int)std::lround(fy * after.y - client.y / 2.0);
  Scroll(std::max(0, x), std::max(0, y));
  Refresh();
}

void ViewerControl::StampsChanged() { Refresh(); }

// Both zoom tools share the magnifier cursor.
void ViewerControl::ToolChanged() {
  const std::string &tool = ToolName();
  if (tool == kHandTool)
    SetCursor(wxCursor(wxCURSOR_HAND));
  else if (tool == kSelectTextTool)
    SetCursor(wxCursor(wxCURSOR_IBEAM));
  else
    SetCursor(wxCursor(wxCURSOR_MAGNIFIER));
}

// The dialog is preset to all pages. Only a real printer error is logged; a cancelled print leaves
// the last error as cancelled and stays silent.
void ViewerControl::PrintRequested() {
  int count = Core().PageCount();
  wxPrintDialogData data;
  data.SetMinPage(1);
  data.SetMaxPage(count);
  data.SetFromPage(1);
  data.SetToPage(count);
  data.SetAllPages(true);
  wxPrinter printer(&data);
  ViewerPrintout printout(Core(), wxFileName(wxString::FromUTF8(Core().Path())).GetFullName());
  if (!printer.Print(this, &printout, true) && wxPrinter::GetLastError() == wxPRINTER_ERROR)
    fprintf(stderr, "viewer: printing failed\n");
}

void ViewerControl::OnPaint(wxPaintEvent &) {
  wxAutoBufferedPaintDC dc(this);
  // After DoPrepareDC, drawing uses unscrolled coordinates, so page positions need no scroll
  // offset.
  DoPrepareDC(dc);
  dc.SetBackground(wxBrush(kGround));
  dc.Clear();
  wxSize page = PageSizePixels();
  if (page.x <= 0 || page.y <= 0) return;
  wxPoint origin = PageOrigin(page);
  wxRect pageRect(origin, page);
  wxRect visible(CalcUnscrolledPosition(wxPoint(0, 0)), GetClientSize());
  wxRect need = visible.Intersect(pageRect);
  if (need.IsEmpty()) return;
  // need is now in page pixels, the coordinates the renderer's clip and the cache area use.
  need.Offset(-origin.x, -origin.y);

  unsigned long stamps = Core().StampGeneration();
  // The cached bitmap is reused only if it was made for the same page, zoom, rotation and stamp
  // generation, and already covers everything now visible.
  bool current = cache_.valid && cache_.page == CurrentPageIndex() && cache_.zoom == ZoomPercent() &&
                 cache_.rotation == RotationTurns() && cache_.stamps == stamps && cache_.area.Contains(need);
  if (!current) {
    wxRect area(wxPoint(0, 0), page);
    // Larger pages render only the visible part grown by one window size on each side, trimmed to
    // the page, so short scrolls reuse it.
    if ((long long)page.x * page.y > kWholePage) {
      // A large page: the visible part and a window's size around it.
      wxSize client = GetClientSize();
      area = need;
      area.Inflate(client.x, client.y);
      area.Intersect(wxRect(wxPoint(0, 0), page));
    }
    PageImage img;
    std::string error;
    PixelRect clip{area.x, area.y, area.width, area.height};
    // The cache is cleared before rendering, so a failed render leaves it invalid and the next
    // paint tries again.
    cache_ = Cache();
    if (!Core().RenderPage(CurrentPageIndex(), ZoomPercent(), RotationTurns(), &img, &error, &clip)) {
      fprintf(stderr, "viewer: %s\n", error.c_str());
      dc.SetPen(*wxTRANSPARENT_PEN);
      dc.SetBrush(*wxWHITE_BRUSH);
      dc.DrawRectangle(pageRect);
      return;
    }
    cache_.valid = true;
    cache_.page = CurrentPageIndex();
    cache_.zoom = ZoomPercent();
    cache_.rotation = RotationTurns();
    cache_.stamps = stamps;
    // The area comes from the image the renderer returned, which is where the bitmap is drawn.
    cache_.area = wxRect(img.x, img.y, img.width, img.height);
    cache_.bitmap = to_bitmap(img);
  }
  dc.DrawBitmap(cache_.bitmap, origin.x + cache_.area.x, origin.y + cache_.area.y);
  dc.SetPen(wxPen(kBorder));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  // Inflate(1) draws the border one pixel outside the page.
  dc.DrawRectangle(pageRect.Inflate(1));
}

void ViewerControl::OnSize(wxSizeEvent &event) {
  // The whole window is repainted because the page is recentred when the window size changes; Skip
  // lets the scrolled window update its scrollbars.
  Refresh();
  event.Skip();
}

void ViewerControl::OnKeyDown(wxKeyEvent &event) {
  int count = Core().PageCount();
  switch (event.GetKeyCode()) {
    case WXK_PAGEUP:
    case WXK_NUMPAD_PAGEUP: ShowPage(CurrentPageIndex() - 1); break;
    case WXK_PAGEDOWN:
    case WXK_NUMPAD_PAGEDOWN: ShowPage(CurrentPageIndex() + 1); break;
    case WXK_HOME:
    case WXK_NUMPAD_HOME: ShowPage(0); break;
    case WXK_END:
    // With no pages this asks for page -1, which ShowPage ignores.
    case WXK_NUMPAD_END: ShowPage(count - 1); break;
    case WXK_UP: ScrollBy(0, -kArrowStep); break;
    case WXK_DOWN: ScrollBy(0, kArrowStep); break;
    case WXK_LEFT: ScrollBy(-kArrowStep, 0); break;
    case WXK_RIGHT: ScrollBy(kArrowStep, 0); break;
    default: event.Skip(); break;
  }
}

void ViewerControl::OnWheel(wxMouseEvent &event) {
  // The wheel delta falls back to 120 when it is not reported; one notch of 120 then moves 48
  // pixels.
  int delta = event.GetWheelDelta() > 0 ? event.GetWheelDelta() : 120;
  int rotation = event.GetWheelRotation();
  int steps = rotation * kWheelStep / delta;
  if (event.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL) {
    ScrollBy(steps, 0);
    return;
  }
  // Shift turns the vertical wheel into horizontal scrolling, with the direction reversed.
  if (event.ShiftDown()) {
    ScrollBy(-steps, 0);
    return;
  }
  int x = 0, before = 0, after = 0;
  GetViewStart(&x, &before);
  ScrollBy(0, -steps);
  GetViewStart(&x, &after);
  if (after != before || rotation == 0) {
    edgePush_ = 0;
    return;
  }
  // At the page's end the wheel goes on to the next page, shown from its top; at its top,
  // to the previous one, shown from its bottom. A whole notch against the edge turns the
  // page: the small steps of a touchpad add up to one first.
  if ((edgePush_ < 0) != (rotation < 0)) edgePush_ = 0;
  edgePush_ += rotation;
  // Touchpad example: four −30 reports against the bottom add up to −120, one whole notch, and
  // move to the next page.
  if (edgePush_ > -delta && edgePush_ < delta) return;
  bool down = edgePush_ < 0;
  edgePush_ = 0;
  int page = CurrentPageIndex() + (down ? 1 : -1);
  if (page < 0 || page >= Core().PageCount()) return;
  ShowPage(page);
  // Asking for the full virtual height scrolls to the last position, the bottom of the previous
  // page.
  if (!down) Scroll(x, std::max(0, GetVirtualSize().y));
}

void ViewerControl::ZoomAt(int zoom, const wxPoint &clientPoint) {
  // The page point under the mouse stays under it.
  wxSize page = PageSizePixels();
  if (page.x <= 0 || page.y <= 0) return;
  wxPoint at = CalcUnscrolledPosition(clientPoint) - PageOrigin(page);
  // Fractions are clamped, so a click in the margin anchors the nearest page edge.
  double fx = std::clamp((double)at.x / page.x, 0.0, 1.0), fy = std::clamp((double)at.y / page.y, 0.0, 1.0);
  ChangeZoom(zoom);
  page = PageSizePixels();
  wxPoint origin = PageOrigin(page);
  // This scroll overrides the one ViewChanged made inside ChangeZoom, putting the same page point
  // back under the mouse.
  int x = origin.x + (int)std::lround(fx * page.x) - clientPoint.x;
  int y = origin.y + (int)std::lround(fy * page.y) - clientPoint.y;
  Scroll(std::max(0, x), std::max(0, y));
  Refresh();
}

void ViewerControl::OnLeftDown(wxMouseEvent &event) {
  // Takes focus so the window, built with wxWANTS_CHARS, receives page and arrow keys.
  SetFocus();
  const std::string &tool = ToolName();
  if (tool == kHandTool) {
    dragging_ = true;
    // The drag is measured in screen coordinates from the press, against the view start saved
    // here.
    dragStart_ = ClientToScreen(event.GetPosition());
    GetViewStart(&dragView_.x, &dragView_.y);
    if (!HasCapture()) CaptureMouse();
  } else if (tool == kZoomInTool) {
    ZoomAt(ZoomInStep(ZoomPercent()), event.GetPosition());
  } else if (tool == kZoomOutTool) {
    ZoomAt(ZoomOutStep(ZoomPercent()), event.GetPosition());
  } else {
    event.Skip();
  }
}

void ViewerControl::OnLeftUp(wxMouseEvent &event) {
  if (dragging_) {
    dragging_ = false;
    if (HasCapture()) ReleaseMouse();
  }
  event.Skip();
}

void ViewerControl::OnMotion(wxMouseEvent &event) {
  if (!dragging_ || !event.LeftIsDown()) {
    event.Skip();
    return;
  }
  wxPoint now = ClientToScreen(event.GetPosition());
  // The content follows the hand: a move 30 pixels right scrolls 30 pixels left of the starting
  // view.
  Scroll(std::max(0, dragView_.x - (now.x - dragStart_.x)), std::max(0, dragView_.y - (now.y - dragStart_.y)));
}

// Losing the capture ends the drag without releasing the mouse, which this window no longer holds.
void ViewerControl::OnCaptureLost(wxMouseCaptureLostEvent &) { dragging_ = false; }

}  // namespace viewer
