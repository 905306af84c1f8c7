/*
 * Shows a borderless login window and sends the trimmed ID and password through RequestAuth. The
 * fields and m_strId/m_strPassword are kept in step: ControlsToData runs on every edit, and
 * DataToControls runs whenever the code sets the values. The remember-ID state is held as text in
 * m_strBoxCheck and is saved with the ID on every way out. The window is painted from BMP files in
 * the program folder and is moved by dragging its background.
 */
#include "LoginDlg.h"

#include <wx/dcbuffer.h>

#include "Globals.h"
#include "LoginLogic.h"
#include "Resources.h"
#include "TarnwickApp.h"
#include "kx_text.h"

namespace {

// Window ids given to the controls at creation; the handlers are bound through the control
// pointers, so nothing here looks a control up by id.
constexpr int kIdField = 1002;
constexpr int kPasswordField = 1003;
constexpr int kCloseImage = 1005;
constexpr int kCheckMark = 1006;

// A modal box with no parent and no icon; the caller goes on only after OK is pressed.
void login_message(const char *text, const char *caption) {
  wxMessageDialog box(nullptr, wxString::FromUTF8(text), wxString::FromUTF8(caption), wxOK | wxICON_NONE);
  box.ShowModal();
}

// Returns an invalid bitmap when the file is missing or is not readable as BMP; OnPaint checks
// IsOk before drawing.
wxBitmap load_image(const std::string &path) {
  wxImage img;
  if (wxFileExists(wxString::FromUTF8(path)) && img.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_BMP))
    return wxBitmap(img);
  return wxBitmap();
}

}  // namespace

// A 24 by 26 pixel image with an 18 pixel box at (3,4), and a blue tick when on.
wxBitmap LoginCheckBitmap(bool on) {
  wxBitmap bmp(24, 26);
  wxMemoryDC dc(bmp);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  dc.SetPen(wxPen(wxColour(90, 90, 90), 2));
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.DrawRectangle(3, 4, 18, 18);
  if (on) {
    dc.SetPen(wxPen(wxColour(20, 110, 200), 3));
    dc.DrawLine(7, 13, 11, 18);
    dc.DrawLine(11, 18, 18, 8);
  }
  dc.SelectObject(wxNullBitmap);
  return bmp;
}

wxBitmap LoginCloseBitmap() {
  wxBitmap bmp(28, 34);
  wxMemoryDC dc(bmp);
  dc.SetBackground(wxBrush(wxColour(40, 60, 90)));
  dc.Clear();
  dc.SetPen(wxPen(*wxWHITE, 3));
  dc.DrawLine(7, 10, 21, 24);
  dc.DrawLine(21, 10, 7, 24);
  dc.SelectObject(wxNullBitmap);
  return bmp;
}

TarnwickLogin::TarnwickLogin(wxWindow *parent)
    : wxDialog(parent, 132, wxString::FromUTF8(res::kAppTitle), wxDefaultPosition, wxDefaultSize,
               wxBORDER_NONE | wxSYSTEM_MENU) {
  // Pixels from dialog units: 206 by 105 give 206*7/4 = 360 by 105*29/16 = 190.
  SetClientSize(DialogSize(206, 105));
  // The paint style lets OnPaint fill the whole background through the buffered DC with no erase
  // between.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  wxFont font(wxFontInfo(9).FaceName("NanumGothic"));
  SetFont(font);
  backgroundPath_ = g_strModuleDir + "/res/background.bmp";
  buttonPath_ = g_strModuleDir + "/res/loginbtn.bmp";
  editPath_ = g_strModuleDir + "/res/edit.bmp";

  // The button at units (143,56) lands at pixel (250,101), over the painted background.
  okButton_ = new wxBitmapButton(this, wxID_OK, load_image(buttonPath_), DialogUnits(143, 56), DialogSize(39, 25),
                                 wxBORDER_NONE);
  okButton_->SetDefault();
  idField_ = new wxTextCtrl(this, kIdField, "", DialogUnits(51, 58), DialogSize(80, 12),
                            wxBORDER_NONE | wxTE_PROCESS_ENTER);
  passwordField_ = new wxTextCtrl(this, kPasswordField, "", DialogUnits(51, 71), DialogSize(79, 12),
                                  wxBORDER_NONE | wxTE_PASSWORD | wxTE_PROCESS_ENTER);
  idField_->SetFont(font);
  passwordField_->SetFont(font);
  closeImage_ = new wxStaticBitmap(this, kCloseImage, LoginCloseBitmap(), DialogUnits(187, 3), DialogSize(16, 17));
  checkMark_ = new wxStaticBitmap(this, kCheckMark, LoginCheckBitmap(false), DialogUnits(58, 86), DialogSize(14, 13));
  wxCursor hand(wxCURSOR_HAND);
  closeImage_->SetCursor(hand);
  okButton_->SetCursor(hand);
  checkMark_->SetCursor(hand);

  okButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { OnBnClickedOk(); });
  idField_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent &) { OnBnClickedOk(); });
  passwordField_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent &) { OnBnClickedOk(); });
  // ChangeValue in DataToControls sends no text event, so setting the fields from the data does
  // not loop back here.
  idField_->Bind(wxEVT_TEXT, [this](wxCommandEvent &) { ControlsToData(); });
  passwordField_->Bind(wxEVT_TEXT, [this](wxCommandEvent &) { ControlsToData(); });
  closeImage_->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent &) { OnStnClickedClose(); });
  checkMark_->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent &) { OnStnClickedRememberId(); });
  // Every key but Escape is skipped on, so the focused control still gets it.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent &e) {
    if (e.GetKeyCode() == WXK_ESCAPE)
      OnBnClickedCancel();
    else
      e.Skip();
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent &) { OnBnClickedCancel(); });
  Bind(wxEVT_PAINT, &TarnwickLogin::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &TarnwickLogin::OnMouse, this);
  Bind(wxEVT_LEFT_UP, &TarnwickLogin::OnMouse, this);
  Bind(wxEVT_MOTION, &TarnwickLogin::OnMouse, this);
  // Losing the capture ends the drag, so motion without a press moves nothing.
  Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent &) { dragging_ = false; });

  // The stored settings: the ID, then the remember-ID state (which clears the ID when off).
  LoadSetting("id");
  LoadSetting("boxcheck");
  CentreOnScreen();
  idField_->SetFocus();
}

void TarnwickLogin::ControlsToData() {
  m_strId = std::string(idField_->GetValue().utf8_str());
  m_strPassword = std::string(passwordField_->GetValue().utf8_str());
}

void TarnwickLogin::DataToControls() {
  idField_->ChangeValue(wxString::FromUTF8(m_strId));
  passwordField_->ChangeValue(wxString::FromUTF8(m_strPassword));
}

void TarnwickLogin::LoadSetting(const std::string &name) {
  std::string value;
  if (!LoadLoginSetting(name, &value)) return;
  if (name == "id") {
    // Both fields are read first, so writing them back after replacing only the ID keeps the
    // password field as typed.
    ControlsToData();
    m_strId = value;
    DataToControls();
  } else if (name == "boxcheck") {
    m_strBoxCheck = value;
    ShowRememberIdState();
  }
}

// Off clears the ID from both m_strId and its field; on only changes the image.
void TarnwickLogin::ShowRememberIdState() {
  if (RememberIdIsOn(m_strBoxCheck)) {
    checkMark_->SetBitmap(LoginCheckBitmap(true));
  } else {
    ControlsToData();
    m_strId.clear();
    DataToControls();
    checkMark_->SetBitmap(LoginCheckBitmap(false));
  }
}

// The ID field keeps its text here; the new state is stored when the dialog ends.
void TarnwickLogin::ToggleRememberId() {
  if (RememberIdIsOn(m_strBoxCheck)) {
    checkMark_->SetBitmap(LoginCheckBitmap(false));
    m_strBoxCheck = "false";
  } else {
    checkMark_->SetBitmap(LoginCheckBitmap(true));
    m_strBoxCheck = "true";
  }
}

void TarnwickLogin::OnStnClickedRememberId() { ToggleRememberId(); }

void TarnwickLogin::OnBnClickedOk() {
  ControlsToData();
  // The trimmed texts are what is sent; the fields keep what was typed.
  m_strId = kxp::trim(m_strId);
  if (m_strId.empty()) {
    login_message(res::kLoginEnterId, res::kLoginCaption);
    return;
  }
  m_strPassword = kxp::trim(m_strPassword);
  if (m_strPassword.empty()) {
    login_message(res::kLoginEnterPassword, res::kLoginCaption);
    return;
  }
  std::string failure;
  // The busy cursor lasts until return, also over the message boxes below.
  wxBusyCursor busy;
  std::string result = RequestAuth(m_strId, m_strPassword, &failure);
  g_strAuthResult = result;
  // A failure text is shown, but only the result "false" keeps the dialog open; any other result
  // saves the settings and ends with wxID_OK.
  if (!failure.empty()) login_message(failure.c_str(), res::kErrorCaption);
  if (result == "false") {
    login_message(res::kLoginRefused, res::kLoginCaption);
    return;
  }
  SaveLoginSettings(&m_strBoxCheck, m_strId);
  EndModal(wxID_OK);
}

void TarnwickLogin::OnBnClickedCancel() {
  // EndModal must not run without a modal loop; this also makes a repeated cancel do nothing.
  if (!IsModal()) return;
  ControlsToData();
  SaveLoginSettings(&m_strBoxCheck, m_strId);
  EndModal(wxID_CANCEL);
  // A close event is queued for the app's top window, if any, and is handled after the dialog has
  // returned.
  if (wxTheApp->GetTopWindow()) wxTheApp->GetTopWindow()->GetEventHandler()->AddPendingEvent(wxCloseEvent(wxEVT_CLOSE_WINDOW));
}

// Ends like cancel, but queues no close event for the top window.
void TarnwickLogin::OnStnClickedClose() {
  ControlsToData();
  SaveLoginSettings(&m_strBoxCheck, m_strId);
  EndModal(wxID_CANCEL);
}

void TarnwickLogin::OnPaint(wxPaintEvent &) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(wxBrush(wxColour(235, 240, 247)));
  dc.Clear();
  // Read from disk on every paint; an image that fails to load is left out, and the plain fill
  // shows in its place.
  wxBitmap background = load_image(backgroundPath_);
  if (background.IsOk()) dc.DrawBitmap(background, 0, 0);
  wxBitmap edit = load_image(editPath_);
  if (edit.IsOk()) {
    // Pixel places: the fields start at pixel (89,105) and (89,128), so each edit image lies
    // behind its field.
    dc.DrawBitmap(edit, 87, 105);
    dc.DrawBitmap(edit, 87, 130);
  }
}

// The dialog moves with the mouse when dragged by its background.
void TarnwickLogin::OnMouse(wxMouseEvent &event) {
  // The pressed point is kept in client coordinates; the capture keeps motion events coming when
  // the pointer leaves the window.
  if (event.LeftDown()) {
    dragging_ = true;
    dragOffset_ = event.GetPosition();
    if (!HasCapture()) CaptureMouse();
  } else if (event.LeftUp()) {
    dragging_ = false;
    if (HasCapture()) ReleaseMouse();
  } else if (event.Dragging() && dragging_) {
    wxPoint screen = ClientToScreen(event.GetPosition());
    // Keeps the pressed point under the pointer: pressed at (30,10), pointer at screen (500,300),
    // window moves to (470,290).
    Move(screen - dragOffset_);
  }
  event.Skip();
}
