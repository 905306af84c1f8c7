// The reader's application object, its single-document template and document.
#pragma once
#include <wx/evtloopsrc.h>
#include <wx/modalhook.h>
#include <wx/wx.h>

#include <string>

#include "Profile.h"

class CMainFrame;
class CTarnwickView;

// The one document: it only remembers the path of the file being opened.
class CTarnwickDoc {
 public:
  // Remembers the path (a full one), which also becomes g_strDocPath.
  bool OnOpenDocument(const std::string &path);
  // No file: the path is forgotten (g_strDocPath keeps its value).
  bool OnNewDocument() {
    path_.clear();
    return true;
  }
  const std::string &Path() const { return path_; }

 private:
  std::string path_;
};

// One document, one frame and one view, reused for every file: opening a file runs the
// view's initial update again.
class CSingleDocTemplate {
 public:
  // Opens path (made a full path; "" for a new, empty document) and adds it to the
  // recent files. A file that cannot be shown is reported in a message over the frame,
  // leaves no document shown and is not added; the result is then null.
  CTarnwickDoc *OpenDocumentFile(const std::string &path, bool makeVisible);
  CMainFrame *Frame() const { return frame_; }
  CTarnwickDoc &Document() { return doc_; }

 private:
  bool EnsureFrame();
  CTarnwickDoc doc_;
  CMainFrame *frame_ = nullptr;
};

// Counts the dialogs that wait for the user.
class ModalDialogCount : public wxModalDialogHook {
 public:
  int Open() const { return open_; }

 protected:
  int Enter(wxDialog *) override {
    open_++;
    return wxID_NONE;
  }
  void Exit(wxDialog *) override { open_--; }

 private:
  int open_ = 0;
};

// Wakes the reader's loop when a signal asks it to end.
class TerminationWatch : public wxEventLoopSourceHandler {
 public:
  void OnReadWaiting() override;
  void OnWriteWaiting() override {}
  void OnExceptionWaiting() override {}
};

class CTarnwickApp : public wxApp {
 public:
  bool OnInit() override;
  int OnExit() override;
  // SIGINT, SIGTERM or SIGHUP arrived: the reader closes as File > Exit closes it.
  void OnTerminationRequest();

  void OnAppAbout();
  void OnFileOpen();
  bool PromptOpenFile();
  void OnFileMruFile1();
  void OnFileMru(int index);
  bool OpenWithFirstTemplate(const std::string &path);
  // The document manager's open: a file that is the open document only activates the window.
  bool OpenThroughManager(const std::string &path);

  RecentFileList &Recent() { return recent_; }

 private:
  CSingleDocTemplate template_;
  RecentFileList recent_{4};
  int lockFd_ = -1;
  ModalDialogCount modal_;
  TerminationWatch terminationWatch_;
  wxEventLoopSource *terminationSource_ = nullptr;
};

wxDECLARE_APP(CTarnwickApp);

// Message boxes of the reader: OK only, the given caption (the application's title
// when none), over parent (the top window when none).
void ReaderMessage(const std::string &text, const std::string &caption = "", wxWindow *parent = nullptr);
