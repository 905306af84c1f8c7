#include "TarnwickApp.h"

#include <wx/cmdline.h>
#include <wx/filedlg.h>

#include <cstdio>
#include <cstring>

#include "AboutDlg.h"
#include "DocumentFile.h"
#include "FileTypes.h"
#include "Globals.h"
#include "MainFrame.h"
#include "Resources.h"
#include "RotateOpen.h"
#include "TarnwickView.h"
#include "kx_path.h"
#include "kx_process.h"

wxIMPLEMENT_APP(CTarnwickApp);

void ReaderMessage(const std::string &text, const std::string &caption, wxWindow *parent) {
  if (!parent && wxTheApp) parent = wxTheApp->GetTopWindow();
  wxMessageDialog box(parent, wxString::FromUTF8(text),
                      wxString::FromUTF8(caption.empty() ? res::kAppTitle : caption.c_str()), wxOK);
  box.ShowModal();
}

bool CTarnwickDoc::OnOpenDocument(const std::string &path) {
  // The document reads nothing. Whether the file can be shown is found out by the view
  // (after the login), without opening it here: opening a pipe would wait for a writer.
  path_ = path;
  g_strDocPath = path;
  return true;
}

bool CSingleDocTemplate::EnsureFrame() {
  if (frame_) return true;
  frame_ = new CMainFrame;
  if (!frame_->Create()) {
    frame_->wxFrame::Destroy();
    frame_ = nullptr;
    return false;
  }
  return true;
}

CTarnwickDoc *CSingleDocTemplate::OpenDocumentFile(const std::string &path, bool makeVisible) {
  if (!EnsureFrame()) return nullptr;
  // The file is known by its full path from here on: the recent files name it so, and
  // they open it from any folder.
  const std::string file = FullPath(path);
  if (file.empty()) {
    doc_.OnNewDocument();
  } else if (!doc_.OnOpenDocument(file)) {
    return nullptr;
  }
  // The view's initial update runs before the frame is shown.
  OpenCheck check = frame_->View()->OnInitialUpdate();
  if (makeVisible && !frame_->IsShown()) frame_->Show();
  if (!check.ok()) {
    // Nothing is shown and the file is not remembered; the window stays for the next one,
    // titled as without a document: the copy of a document shown before is gone.
    doc_.OnNewDocument();
    frame_->ShowNoDocument();
    // The caption names the file as the title of a shown document does.
    wxString caption =
        wxString::Format(wxString::FromUTF8(res::kTitleFormat), wxString::FromUTF8(kxp::name_of(file)));
    ReaderMessage(std::string(res::kFailedToOpen) + "\n\n" + OpenFailureMessage(file, check),
                  std::string(caption.utf8_str()), frame_);
    return nullptr;
  }
  if (!file.empty()) {
    wxGetApp().Recent().Add(file);
    frame_->UpdateRecentMenu();
  }
  return &doc_;
}

bool CTarnwickApp::OnInit() {
  // A signal that asks the reader to end is noted at once and handled by the loop.
  int wake = kxp::catch_termination_signals();
  if (wake >= 0) terminationSource_ = wxEventLoopBase::AddSourceForFD(wake, &terminationWatch_, wxEVENT_SOURCE_INPUT);
  modal_.Register();

  SetAppName(res::kAppTitle);
  SetAppDisplayName(res::kAppTitle);
  wxInitAllImageHandlers();

  g_strModuleDir = kxp::program_dir();

  // One instance at a time: a second one waits up to a second, then starts anyway.
  bool taken = false;
  lockFd_ = kxp::named_lock_acquire("Tarnwick Should Only Run One Time!", 1000, &taken);

  // Copies that readers which are gone left behind (ended by SIGKILL, a crash or a power
  // cut) go now; those of running readers stay.
  RemoveAbandonedCopies(MakeTempFolder("Tarnwick"));

  recent_.Load();

  // The shell's file types and the reader's own registration.
  RegisterFileTypes();

  std::string file;
  if (argc > 1) file = std::string(argv[1].utf8_str());

  // The shell command: a new empty document, or the file named on the command line. A
  // file that cannot be shown has been reported: the reader goes on without a document.
  template_.OpenDocumentFile(file, true);
  CMainFrame *frame = template_.Frame();
  if (!frame) return false;
  SetTopWindow(frame);
  frame->Show();
  frame->SetTitle(wxString::FromUTF8(res::kAppTitle));
  frame->DragAcceptFiles(true);
  return true;
}

void TerminationWatch::OnReadWaiting() {
  kxp::drain_termination_pipe();
  if (kxp::termination_signal()) wxGetApp().OnTerminationRequest();
}

void CTarnwickApp::OnTerminationRequest() {
  CMainFrame *frame = template_.Frame();
  if (modal_.Open() == 0 && frame && frame->IsShown()) {
    // The same road as File > Exit: the window's place is saved, the view deletes the copy.
    frame->Close(true);
    // The frame is destroyed, and the loop ended, at the next idle time: a signal is no
    // window event, so nothing else may bring one.
    wxWakeUpIdle();
    return;
  }
  // A dialog waits for the user, or start-up has not finished: the reader ends as a
  // cancelled login ends it, its copy deleted first.
  if (frame && frame->View()) frame->View()->CloseDocumentAndCopy();
  exit(0);
}

int CTarnwickApp::OnExit() {
  delete terminationSource_;
  terminationSource_ = nullptr;
  kxp::named_lock_release(lockFd_);
  lockFd_ = -1;
  return wxApp::OnExit();
}

void CTarnwickApp::OnAppAbout() {
  CAboutDlg dlg(GetTopWindow());
  dlg.ShowModal();
}

void CTarnwickApp::OnFileOpen() { PromptOpenFile(); }

bool CTarnwickApp::PromptOpenFile() {
  wxFileDialog dlg(GetTopWindow(), wxString::FromUTF8(res::kOpenTitle), "", "",
                   wxString::FromUTF8("Quorvia Files (*.pdf;*.zepdf)|*.pdf;*.PDF;*.zepdf;*.ZePDF;*.ZEPDF|All files|*"),
                   wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dlg.ShowModal() != wxID_OK) return false;
  return OpenWithFirstTemplate(std::string(dlg.GetPath().utf8_str()));
}

void CTarnwickApp::OnFileMruFile1() {
  if (recent_.Size() == 0) return;
  std::string entry = recent_.Get(0);
  if (entry.empty()) return;
  if (!OpenWithFirstTemplate(entry)) {
    recent_.Remove(0);
    if (template_.Frame()) template_.Frame()->UpdateRecentMenu();
  }
}

void CTarnwickApp::OnFileMru(int index) {
  std::string entry = recent_.Get(index);
  if (entry.empty()) return;
  if (!OpenThroughManager(entry)) {
    recent_.Remove(index);
    if (template_.Frame()) template_.Frame()->UpdateRecentMenu();
  }
}

bool CTarnwickApp::OpenWithFirstTemplate(const std::string &path) {
  return template_.OpenDocumentFile(path, true) != nullptr;
}

bool CTarnwickApp::OpenThroughManager(const std::string &path) {
  if (!path.empty() && FullPath(path) == template_.Document().Path()) {
    if (template_.Frame()) template_.Frame()->Raise();
    return true;
  }
  return OpenWithFirstTemplate(path);
}
