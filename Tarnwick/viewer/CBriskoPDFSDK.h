// The reader's wrapper of the viewer component: one typed member function per dispatch
// id, each going through the component's Invoke, GetProperty or SetProperty with that
// id, as the view called the viewer control. Before Create (or after the window is
// gone) the calls do nothing and the getters return 0, an empty text or false.
#pragma once

#include <wx/window.h>
#include <wx/weakref.h>

#include <functional>
#include <string>

#include "ViewerControl.h"

class CBriskoPDFSDK {
 public:
  CBriskoPDFSDK() = default;
  CBriskoPDFSDK(const CBriskoPDFSDK &) = delete;
  CBriskoPDFSDK &operator=(const CBriskoPDFSDK &) = delete;

  // Creates the component window as a child of parent; false when it already exists.
  bool Create(wxWindow *parent, wxWindowID id, const wxPoint &pos = wxDefaultPosition,
              const wxSize &size = wxDefaultSize);
  // The component window, null before Create or once it is destroyed.
  viewer::ViewerControl *GetControl() const { return wnd_.get(); }
  bool IsCreated() const { return wnd_.get() != nullptr; }

  // Methods
  void SetCJKResourcePath(const std::string &path);                 // 125
  void SetLanguageFilePath(const std::string &path);                // 95
  void SetOption49(bool value);                                     // 49
  void SetOption19(bool value);                                     // 19
  void SetItemOption16(short item, bool value);                     // 16
  void CloseDocument();                                             // 22
  bool OpenFile(const std::string &path, const std::string &password);  // 15
  void PrintDocument();                                             // 35
  void GoToPage(int page);                                          // 20
  float PageValue91(short page);                                    // 91
  float PageValue90(short page);                                    // 90
  bool AddText(short page, const std::string &text, float x, float y, const std::string &face, short lineFlag,
               short fontSize, int colour, short style, short opacity, short angle);  // 139

  // Properties
  int GetPageCount();                                               // 2
  int GetCurrentPage();                                             // 3
  short GetRotation();                                              // 4
  void SetRotation(short turns);
  int GetZoom();                                                    // 5
  void SetZoom(int percent);
  std::string GetCurrentTool();                                     // 7
  void SetCurrentTool(const std::string &name);

  // Events: the handlers of the view's event sink. An empty function removes one.
  void OnDocumentOpened(std::function<void(const std::string &path)> handler);    // 8
  void OnEvent21(std::function<void(bool &flag, short &value)> handler);          // 21

 private:
  viewer::Variant Call(int id, const std::vector<viewer::Variant> &args = {});
  viewer::Variant Get(int id);
  void Put(int id, const viewer::Variant &value);

  wxWeakRef<viewer::ViewerControl> wnd_;
};
