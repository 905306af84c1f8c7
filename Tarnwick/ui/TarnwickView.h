// The reader's one view: it hosts the viewer component, logs the user in at its first
// update off the internal network, and opens each document in the component.
#pragma once
#include <wx/wx.h>

#include <string>

#include "CBriskoPDFSDK.h"
#include "DocumentFile.h"

class CTarnwickView : public wxPanel {
 public:
  explicit CTarnwickView(wxWindow *parent);
  ~CTarnwickView() override;

  // Shows the document g_strDocPath names (nothing when there is none) through the
  // rotation tool; a file that cannot be shown is not handed to the tool. The result says
  // why the file is not shown (None when it is, or when there was no file).
  OpenCheck OnInitialUpdate();
  // Closes the document in the component and deletes the rotated copy with its lock: done
  // when the view goes, and by the application when it ends without destroying the view.
  void CloseDocumentAndCopy();
  // Menu commands of the view and their enabled state.
  void OnCommand(int id);
  bool IsCommandEnabled(int id);

  CBriskoPDFSDK m_pdfCtrl;
  std::string m_strFilePath;
  bool m_bOpened = false;
  int m_nCurPage = 0;
  int m_nPageCount = 0;
  int m_nZoom = 0;
  std::string m_strCurrentTool;
  std::string m_strRotatePath;
  unsigned char m_bLoginShown = 0;

 private:
  void OnDocumentOpened(const std::string &path);
  void RefreshPageCache();
  void Zoom(bool in);
  void SetTool(const char *name);
  bool ToolEnabled(const char *tool);
  void OnSize(wxSizeEvent &event);
};

// The main window's title for a shown file: "%s - Quorvia" with its name.
void UpdateWindowTitle(const std::string &path);
