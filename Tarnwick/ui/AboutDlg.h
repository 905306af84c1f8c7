// The about box: icon, picture and the version line.
#pragma once
#include <wx/wx.h>

class CAboutDlg : public wxDialog {
 public:
  explicit CAboutDlg(wxWindow *parent);
};

// The version line's text for a version string "4,0,0,9": blanks removed, "," -> ".".
std::string AboutVersionText(const std::string &version);
