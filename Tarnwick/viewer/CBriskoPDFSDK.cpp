/*
 * Wraps the viewer window behind typed member functions, each turned into a call of the window's
 * Invoke, GetProperty, SetProperty or Advise with a dispatch id and a list of Variant arguments.
 * The window is held by a weak reference, so each path first checks that it still exists. Results
 * come back as Variants and are read through the helpers below, where an Empty result stands for
 * zero. Event handlers are wrapped to unpack the Variant arguments, and for by-reference events to
 * write the handler's changes back into them.
 */
#include "CBriskoPDFSDK.h"

using viewer::Variant;
namespace dispid = viewer::dispid;

// Because wnd_ is a weak reference, IsCreated turns false again once the window is destroyed, and
// Create can then make a new one.
bool CBriskoPDFSDK::Create(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size) {
  if (IsCreated()) return false;
  wnd_ = new viewer::ViewerControl(parent, id, pos, size);
  return true;
}

// With no window the result is an Empty Variant, which the as_ helpers read as 0, false or "". A
// DispatchError thrown by the window is not caught here and reaches the caller.
Variant CBriskoPDFSDK::Call(int id, const std::vector<Variant> &args) {
  return wnd_ ? wnd_->Invoke(id, args) : Variant();
}

Variant CBriskoPDFSDK::Get(int id) { return wnd_ ? wnd_->GetProperty(id) : Variant(); }

void CBriskoPDFSDK::Put(int id, const Variant &value) {
  if (wnd_) wnd_->SetProperty(id, value);
}

namespace {

// A result of a call that did not happen reads as zero, false or empty.
int as_i4(const Variant &v) { return v.type() == Variant::Type::Empty ? 0 : v.ToI4(); }
short as_i2(const Variant &v) { return v.type() == Variant::Type::Empty ? 0 : v.ToI2(); }
float as_r4(const Variant &v) { return v.type() == Variant::Type::Empty ? 0.0f : v.ToR4(); }
bool as_bool(const Variant &v) { return v.type() == Variant::Type::Empty ? false : v.ToBool(); }
std::string as_text(const Variant &v) { return v.type() == Variant::Type::Empty ? std::string() : v.ToBStr(); }

}  // namespace

void CBriskoPDFSDK::SetCJKResourcePath(const std::string &path) {
  Call(dispid::SetCJKResourcePath, {Variant::BStr(path)});
}

void CBriskoPDFSDK::SetLanguageFilePath(const std::string &path) {
  Call(dispid::SetLanguageFilePath, {Variant::BStr(path)});
}

void CBriskoPDFSDK::SetOption49(bool value) { Call(dispid::SetOption49, {Variant::Bool(value)}); }

void CBriskoPDFSDK::SetOption19(bool value) { Call(dispid::SetOption19, {Variant::Bool(value)}); }

void CBriskoPDFSDK::SetItemOption16(short item, bool value) {
  Call(dispid::SetItemOption16, {Variant::I2(item), Variant::Bool(value)});
}

void CBriskoPDFSDK::CloseDocument() { Call(dispid::CloseDocument); }

// The view passes an empty password. The window fires DocumentOpened before this call returns, so
// the handler runs inside OpenFile.
bool CBriskoPDFSDK::OpenFile(const std::string &path, const std::string &password) {
  return as_bool(Call(dispid::OpenFile, {Variant::BStr(path), Variant::BStr(password)}));
}

void CBriskoPDFSDK::PrintDocument() { Call(dispid::PrintDocument); }

void CBriskoPDFSDK::GoToPage(int page) { Call(dispid::GoToPage, {Variant::I4(page)}); }

// The component answers both page calls with an R4 zero.
float CBriskoPDFSDK::PageValue91(short page) { return as_r4(Call(dispid::PageValue91, {Variant::I2(page)})); }

float CBriskoPDFSDK::PageValue90(short page) { return as_r4(Call(dispid::PageValue90, {Variant::I2(page)})); }

bool CBriskoPDFSDK::AddText(short page, const std::string &text, float x, float y, const std::string &face,
                            short lineFlag, short fontSize, int colour, short style, short opacity, short angle) {
  // The eleven arguments must keep the order of the component's AddText row. Each is converted
  // there to its declared type, so the colour travels as I4 and the size as I2.
  return as_bool(Call(dispid::AddText,
                      {Variant::I2(page), Variant::BStr(text), Variant::R4(x), Variant::R4(y), Variant::BStr(face),
                       Variant::I2(lineFlag), Variant::I2(fontSize), Variant::I4(colour), Variant::I2(style),
                       Variant::I2(opacity), Variant::I2(angle)}));
}

int CBriskoPDFSDK::GetPageCount() { return as_i4(Get(dispid::PageCount)); }

int CBriskoPDFSDK::GetCurrentPage() { return as_i4(Get(dispid::CurrentPage)); }

short CBriskoPDFSDK::GetRotation() { return as_i2(Get(dispid::Rotation)); }

// The component reduces turns modulo 4, so 5 becomes 1 and -1 becomes 3.
void CBriskoPDFSDK::SetRotation(short turns) { Put(dispid::Rotation, Variant::I2(turns)); }

int CBriskoPDFSDK::GetZoom() { return as_i4(Get(dispid::Zoom)); }

void CBriskoPDFSDK::SetZoom(int percent) { Put(dispid::Zoom, Variant::I4(percent)); }

std::string CBriskoPDFSDK::GetCurrentTool() { return as_text(Get(dispid::CurrentTool)); }

// A name the component does not know leaves the tool unchanged, which is why the view reads the
// tool back after setting it.
void CBriskoPDFSDK::SetCurrentTool(const std::string &name) { Put(dispid::CurrentTool, Variant::BStr(name)); }

// This does nothing before Create, so it must be called after the window exists. A report without
// arguments passes an empty path.
void CBriskoPDFSDK::OnDocumentOpened(std::function<void(const std::string &path)> handler) {
  if (!wnd_) return;
  if (!handler) {
    wnd_->Advise(dispid::DocumentOpened, nullptr);
    return;
  }
  wnd_->Advise(dispid::DocumentOpened, [handler](std::vector<Variant> &args) {
    handler(args.empty() ? std::string() : args[0].ToBStr());
  });
}

void CBriskoPDFSDK::OnEvent21(std::function<void(bool &flag, short &value)> handler) {
  if (!wnd_) return;
  if (!handler) {
    wnd_->Advise(dispid::Event21, nullptr);
    return;
  }
  // Reports with fewer than two arguments skip the handler. After the handler runs, its flag and
  // value are written back into args so the firing side reads the changed values.
  wnd_->Advise(dispid::Event21, [handler](std::vector<Variant> &args) {
    if (args.size() < 2) return;
    bool flag = args[0].ToBool();
    short value = args[1].ToI2();
    handler(flag, value);
    args[0] = Variant::Bool(flag);
    args[1] = Variant::I2(value);
  });
}
