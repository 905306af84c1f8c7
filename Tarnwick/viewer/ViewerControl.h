// The reader's viewer component. It stands where the viewer control sat and answers the
// same dispatch ids: methods through Invoke, properties through GetProperty/SetProperty
// and events through handlers registered with Advise (the dispatch table is in
// ViewerControl.cpp). ViewerDispatch holds the ids, the state and the event dispatch and
// needs no display; ViewerControl is the window that shows the current page, scrolls,
// zooms, rotates, takes the mouse tools and prints.
#pragma once

#include <wx/print.h>
#include <wx/scrolwin.h>

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ViewerCore.h"

namespace viewer {

// The dispatch ids of the component.
namespace dispid {
// methods
constexpr int SetCJKResourcePath = 125;   // BSTR path; accepted, nothing to load
constexpr int SetLanguageFilePath = 95;   // BSTR path; accepted, nothing to load
constexpr int SetOption49 = 49;           // BOOL; accepted, no effect
constexpr int SetOption19 = 19;           // BOOL; accepted, no effect
constexpr int SetItemOption16 = 16;       // I2 item, BOOL; accepted, no effect
constexpr int CloseDocument = 22;
constexpr int OpenFile = 15;              // BSTR path, BSTR password -> BOOL; raises event 8
constexpr int PrintDocument = 35;
constexpr int GoToPage = 20;              // I4 zero-based page
constexpr int PageValue91 = 91;           // I2 page -> R4 0
constexpr int PageValue90 = 90;           // I2 page -> R4 0
constexpr int AddText = 139;              // see ViewerCore.h for the arguments' meaning
// properties
constexpr int PageCount = 2;              // I4, read
constexpr int CurrentPage = 3;            // I4 zero-based, read
constexpr int Rotation = 4;               // I2 quarter turns clockwise 0..3, read and write
constexpr int Zoom = 5;                   // I4 percent, read and write
constexpr int CurrentTool = 7;            // BSTR tool name, read and write
// events
constexpr int DocumentOpened = 8;         // BSTR path
constexpr int Event21 = 21;               // BOOL by reference, I2 by reference; never raised
}  // namespace dispid

// The tool names of property 7.
extern const char *const kHandTool;
extern const char *const kSelectTextTool;
extern const char *const kZoomInTool;
extern const char *const kZoomOutTool;

// The automation values the component's ids take and return.
class Variant {
 public:
  enum class Type { Empty, I2, I4, R4, Bool, BStr };

  Variant() = default;
  static Variant I2(int16_t v);
  static Variant I4(int32_t v);
  static Variant R4(float v);
  static Variant Bool(bool v);
  static Variant BStr(const std::string &v);   // UTF-8

  Type type() const { return type_; }
  // The value as the given type: numbers (I2, I4, R4, BOOL) convert among themselves
  // (R4 rounds to nearest, BOOL is 0 or -1 as a number), text only to text. A value
  // that does not fit throws DispatchError (type mismatch or overflow).
  Variant ChangeType(Type to) const;
  int16_t ToI2() const { return ChangeType(Type::I2).i2_; }
  int32_t ToI4() const { return ChangeType(Type::I4).i4_; }
  float ToR4() const { return ChangeType(Type::R4).r4_; }
  bool ToBool() const { return ChangeType(Type::Bool).b_; }
  std::string ToBStr() const { return ChangeType(Type::BStr).s_; }

  bool operator==(const Variant &o) const;
  bool operator!=(const Variant &o) const { return !(*this == o); }

 private:
  // A value of the type with field set to v.
  template <class V>
  static Variant Make(Type type, V Variant::*field, V v) {
    Variant r;
    r.type_ = type;
    r.*field = v;
    return r;
  }

  Type type_ = Type::Empty;
  int16_t i2_ = 0;
  int32_t i4_ = 0;
  float r4_ = 0;
  bool b_ = false;
  std::string s_;
};

// A failed call through the dispatch table; code is the automation error code.
class DispatchError : public std::runtime_error {
 public:
  static constexpr uint32_t kMemberNotFound = 0x80020003;
  static constexpr uint32_t kTypeMismatch = 0x80020005;
  static constexpr uint32_t kOverflow = 0x8002000A;
  static constexpr uint32_t kBadParamCount = 0x8002000E;
  static constexpr uint32_t kException = 0x80020009;
  DispatchError(uint32_t code, const std::string &what) : std::runtime_error(what), code_(code) {}
  uint32_t code() const { return code_; }

 private:
  uint32_t code_;
};

// The ids, their state and the event dispatch, without a window. Subclasses are told
// through the virtual hooks what to show.
class ViewerDispatch {
 public:
  // An event's arguments; a handler writes into by-reference arguments in place.
  using EventHandler = std::function<void(std::vector<Variant> &args)>;

  // The reader's zoom limits, percent: every zoom the component takes is kept within them.
  static constexpr int kMinZoom = 20;
  static constexpr int kMaxZoom = 6400;

  ViewerDispatch();
  virtual ~ViewerDispatch();
  ViewerDispatch(const ViewerDispatch &) = delete;
  ViewerDispatch &operator=(const ViewerDispatch &) = delete;

  // Calls a method. Throws DispatchError for an unknown id, a wrong number of arguments
  // or an argument that does not convert to the method's type.
  Variant Invoke(int id, const std::vector<Variant> &args = {});
  Variant GetProperty(int id);
  void SetProperty(int id, const Variant &value);

  // Registers the handler of an event (an empty handler removes it). Throws
  // DispatchError for an id that is no event of the component.
  void Advise(int eventId, EventHandler handler);
  // Raises an event. A handler that throws is reported on standard error and the
  // component goes on; the result is then DispatchError::kException, else 0.
  uint32_t FireEvent(int eventId, std::vector<Variant> &args);

  ViewerCore &Core() { return core_; }
  int CurrentPageIndex() const { return page_; }
  int ZoomPercent() const { return zoom_; }
  int RotationTurns() const { return rotation_; }
  const std::string &ToolName() const { return tool_; }

  // The next zoom in and out from z, in the reader's steps (20 below 200, 100 below
  // 2000, 1000 above) within kMinZoom..kMaxZoom.
  static int ZoomInStep(int z);
  static int ZoomOutStep(int z);

 protected:
  // The operations behind the ids, for the window's own keys and tools too.
  bool OpenDocument(const std::string &path, const std::string &password);
  void CloseShownDocument();
  void ShowPage(int index);
  void ChangeZoom(int zoom);
  void ChangeRotation(int turns);
  void ChangeTool(const std::string &name);

  // Hooks: a document was opened or closed; the page, zoom or rotation changed; the
  // current page's stamps changed; the tool changed; printing was asked for.
  virtual void DocumentChanged() {}
  virtual void ViewChanged() {}
  virtual void StampsChanged() {}
  virtual void ToolChanged() {}
  virtual void PrintRequested() {}

 private:
  struct Method;
  struct Property;
  struct Event;
  static const Method kMethods[];
  static const Property kProperties[];
  static const Event kEvents[];

  Variant Ignore(const std::vector<Variant> &args);
  Variant ZeroValue(const std::vector<Variant> &args);
  Variant DoClose(const std::vector<Variant> &args);
  Variant DoOpen(const std::vector<Variant> &args);
  Variant DoPrint(const std::vector<Variant> &args);
  Variant DoGoToPage(const std::vector<Variant> &args);
  Variant DoAddText(const std::vector<Variant> &args);
  Variant GetPageCount();
  Variant GetCurrentPage();
  Variant GetRotation();
  void PutRotation(const Variant &v);
  Variant GetZoom();
  void PutZoom(const Variant &v);
  Variant GetTool();
  void PutTool(const Variant &v);

  ViewerCore core_;
  int page_ = 0;
  int zoom_ = 100;
  int rotation_ = 0;
  std::string tool_;
  std::map<int, EventHandler> handlers_;
};

// Prints the shown document's pages through the core, stamps included, each page fitted
// to the paper and rendered at the printer's resolution (at most kMaxSide pixels long).
class ViewerPrintout : public wxPrintout {
 public:
  static constexpr int kMaxSide = 7200;
  ViewerPrintout(ViewerCore &core, const wxString &title);
  bool OnPrintPage(int page) override;
  bool HasPage(int page) override;
  void GetPageInfo(int *minPage, int *maxPage, int *pageFrom, int *pageTo) override;

 private:
  ViewerCore &core_;
};

// The window: the current page centred on a grey ground, rendered on paint at the
// current zoom and rotation (the rendered part is kept until something changes).
// PageUp/PageDown/Home/End change pages; the wheel and the arrow keys scroll, and the
// wheel goes on to the next or previous page at the page's end or top; the hand tool
// drags the page, the zoom tools zoom at the click.
class ViewerControl : public wxScrolledWindow, public ViewerDispatch {
 public:
  ViewerControl(wxWindow *parent, wxWindowID id, const wxPoint &pos = wxDefaultPosition,
                const wxSize &size = wxDefaultSize);
  ~ViewerControl() override;

 protected:
  void DocumentChanged() override;
  void ViewChanged() override;
  void StampsChanged() override;
  void ToolChanged() override;
  void PrintRequested() override;

 private:
  struct Cache {
    bool valid = false;
    int page = -1, zoom = 0, rotation = 0;
    unsigned long stamps = 0;
    wxRect area;          // in rendered-page pixels
    wxBitmap bitmap;
  };

  void OnPaint(wxPaintEvent &event);
  void OnSize(wxSizeEvent &event);
  void OnKeyDown(wxKeyEvent &event);
  void OnWheel(wxMouseEvent &event);
  void OnLeftDown(wxMouseEvent &event);
  void OnLeftUp(wxMouseEvent &event);
  void OnMotion(wxMouseEvent &event);
  void OnCaptureLost(wxMouseCaptureLostEvent &event);

  wxSize PageSizePixels();
  wxPoint PageOrigin(const wxSize &page);   // in scrolled (virtual) coordinates
  void UpdateExtent();
  void ScrollBy(int dx, int dy);
  void ZoomAt(int zoom, const wxPoint &clientPoint);

  Cache cache_;
  int shownPage_ = -1;      // the page the scroll position belongs to
  bool dragging_ = false;
  wxPoint dragStart_;       // screen position where the drag began
  wxPoint dragView_;        // view start in pixels when it began
  int edgePush_ = 0;        // wheel rotation against the page's top or end, not yet used
};

}  // namespace viewer
