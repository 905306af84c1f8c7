// The reader's frame: menu, status bar, remembered position, and at creation the server
// configuration and the internal-network check.
#pragma once
#include <wx/wx.h>

#include <string>

#include "HubConfig.h"

class CTarnwickView;

class CMainFrame : public wxFrame {
 public:
  CMainFrame();
  // Reads the configuration, asks the server, builds menu and status bar. On a failed
  // check the process ends (exit code 0) before any window is shown.
  bool Create();
  bool Destroy() override;
  CTarnwickView *View() const { return view_; }
  void SetStatusDescription(const std::string &text);
  // The title and status bar of a window without a document, as at a start without a
  // file: nothing names the document that went.
  void ShowNoDocument();
  void UpdateRecentMenu();

  std::string m_strHubLine[kHubLineCount];

 private:
  void BuildMenu();
  void OnClose(wxCloseEvent &event);
  void OnMenu(wxCommandEvent &event);
  void OnIdle(wxIdleEvent &event);
  void OnDropFiles(wxDropFilesEvent &event);
  void SaveWindowInfo();

  CTarnwickView *view_ = nullptr;
  wxMenu *fileMenu_ = nullptr;
  bool saved_ = false;
};
