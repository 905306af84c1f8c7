// The about box: icon, picture and the version line.
#pragma once
#include <wx/wx.h>

class CAboutDlg : public wxDialog {
 public:
  explicit CAboutDlg(wxWindow *parent);
};
