// The login dialog: a caption-less window painted with the images beside the program,
// with the ID and password fields, the log-in button, a close image and the
// remember-ID check mark.
#pragma once
#include <wx/wx.h>

#include <string>

class TarnwickLogin : public wxDialog {
 public:
  explicit TarnwickLogin(wxWindow *parent);

  std::string m_strId;
  std::string m_strPassword;
  std::string m_strBoxCheck;

  void OnBnClickedOk();
  void OnBnClickedCancel();
  void OnStnClickedClose();
  void OnStnClickedRememberId();

 private:
  void LoadSetting(const std::string &name);
  void ShowRememberIdState();
  void ToggleRememberId();
  void ControlsToData();
  void DataToControls();
  void OnPaint(wxPaintEvent &event);
  void OnMouse(wxMouseEvent &event);
  // Dialog units of the dialog font (7 by 14.5 pixels per 4 by 8 units).
  wxPoint DialogUnits(int x, int y) const { return wxPoint(x * 7 / 4, y * 29 / 16); }
  wxSize DialogSize(int w, int h) const { return wxSize(w * 7 / 4, h * 29 / 16); }

  wxTextCtrl *idField_ = nullptr;
  wxTextCtrl *passwordField_ = nullptr;
  wxBitmapButton *okButton_ = nullptr;
  wxStaticBitmap *closeImage_ = nullptr;
  wxStaticBitmap *checkMark_ = nullptr;
  std::string backgroundPath_, buttonPath_, editPath_;
  wxPoint dragOffset_;
  bool dragging_ = false;
};

// The remember-ID check mark images (off and on) and the close image.
wxBitmap LoginCheckBitmap(bool on);
wxBitmap LoginCloseBitmap();
