/*
 * Builds the reader's main window and routes its commands. Create first reads the hub lines and
 * asks the server, ending the process on a refusal. It then restores the saved position, builds
 * the menus and a five-pane status bar, and makes the view. Menu events carry toolkit ids, which
 * res::CommandId turns back into command ids before they go to the app, the frame or the view. The
 * view also decides which items are enabled each time a menu opens, and the window's rectangle is
 * written to the profile once, at close or destroy.
 */
#include "MainFrame.h"

#include <cstdlib>

#include "Globals.h"
#include "Profile.h"
#include "Resources.h"
#include "TarnwickApp.h"
#include "TarnwickView.h"

namespace {

constexpr const char *kWindowInfo = "WindowInfo";

wxString U(const char *s) { return wxString::FromUTF8(s); }

// Linear search of res::kPrompts; a command without an entry, such as ID_FILE_MRU_FILE1 or
// ID_HELP_FILE, gets an empty prompt.
const char *prompt_of(int id) {
  for (const res::Prompt &p : res::kPrompts)
    if (p.id == id) return p.text;
  return "";
}

// The toolkit id comes from res::WxId; the prompt shows in status pane 0 while the item is
// highlighted.
void add_item(wxMenu *menu, int id, const char *caption) { menu->Append(res::WxId(id), U(caption), U(prompt_of(id))); }

}  // namespace

CMainFrame::CMainFrame() {}

bool CMainFrame::Create() {
  // The server configuration and the internal-network check come first: without an
  // answer the reader ends before any window is shown.
  ReadHubProperties(HubPropertiesPath(), m_strHubLine);
  std::string message;
  if (RequestInternalNetwork(m_strHubLine, &message) != 0) {
    ReaderMessage(message);
    exit(0);
  }

  // With nothing stored, the first run opens at (0,0) with a size of 400 by 300.
  int x = GetProfileInt(kWindowInfo, "left", 0);
  int y = GetProfileInt(kWindowInfo, "top", 0);
  int w = GetProfileInt(kWindowInfo, "width", 400);
  int h = GetProfileInt(kWindowInfo, "height", 300);
  if (!wxFrame::Create(nullptr, wxID_ANY, U(res::kAppTitle), wxPoint(x, y), wxSize(w, h))) return false;

  BuildMenu();
  wxStatusBar *bar = CreateStatusBar(5, wxSTB_DEFAULT_STYLE);
  if (!bar) return false;
  // Pane 0 takes the space left over; then 200 pixels for SetStatusDescription, and 50 each for
  // the CAP, NUM and SCRL indicators of OnIdle.
  const int widths[5] = {-1, 200, 50, 50, 50};
  const int styles[5] = {wxSB_FLAT, wxSB_RAISED, wxSB_SUNKEN, wxSB_SUNKEN, wxSB_SUNKEN};
  bar->SetStatusWidths(5, widths);
  bar->SetStatusStyles(5, styles);
  SetStatusText(U(res::kIdleText), 0);
  SetStatusBarPane(0);

  view_ = new CTarnwickView(this);
  Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
  Bind(wxEVT_MENU, &CMainFrame::OnMenu, this);
  Bind(wxEVT_IDLE, &CMainFrame::OnIdle, this);
  Bind(wxEVT_DROP_FILES, &CMainFrame::OnDropFiles, this);
  Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent &e) {
    // Menu items follow the view's update rules each time a menu opens.
    wxMenu *menu = e.GetMenu();
    if (menu) {
      for (wxMenuItem *item : menu->GetMenuItems()) {
        if (item->IsSubMenu()) {
          // Only one level of submenus is walked; each toolkit id is turned back into a command id
          // for the view.
          for (wxMenuItem *sub : item->GetSubMenu()->GetMenuItems())
            if (!sub->IsSeparator()) sub->Enable(view_->IsCommandEnabled(res::CommandId(sub->GetId())));
        } else if (!item->IsSeparator()) {
          item->Enable(view_->IsCommandEnabled(res::CommandId(item->GetId())));
        }
      }
    }
    e.Skip();
  });
  return true;
}

void CMainFrame::BuildMenu() {
  fileMenu_ = new wxMenu;
  add_item(fileMenu_, res::ID_FILE_OPEN, res::kMenuOpen);
  add_item(fileMenu_, res::ID_FILE_CLOSE, res::kMenuClose);
  fileMenu_->AppendSeparator();
  add_item(fileMenu_, res::ID_FILE_PRINT, res::kMenuPrint);
  fileMenu_->AppendSeparator();
  add_item(fileMenu_, res::ID_FILE_MRU_FILE1, res::kMenuRecent);
  fileMenu_->AppendSeparator();
  add_item(fileMenu_, res::ID_APP_EXIT, res::kMenuExit);

  wxMenu *move = new wxMenu;
  add_item(move, res::ID_FIRST_PAGE, res::kMenuFirst);
  add_item(move, res::ID_PREV_PAGE, res::kMenuPrev);
  add_item(move, res::ID_NEXT_PAGE, res::kMenuNext);
  add_item(move, res::ID_LAST_PAGE, res::kMenuLast);
  wxMenu *zoom = new wxMenu;
  add_item(zoom, res::ID_ZOOM_IN, res::kMenuZoomIn);
  add_item(zoom, res::ID_ZOOM_OUT, res::kMenuZoomOut);
  wxMenu *rotate = new wxMenu;
  add_item(rotate, res::ID_ROTATE_CW, res::kMenuRotateCw);
  add_item(rotate, res::ID_ROTATE_CCW, res::kMenuRotateCcw);
  wxMenu *view = new wxMenu;
  view->AppendSubMenu(move, U(res::kMenuMove));
  view->AppendSubMenu(zoom, U(res::kMenuZoom));
  view->AppendSubMenu(rotate, U(res::kMenuRotate));
  view->AppendSeparator();
  view->AppendCheckItem(res::WxId(res::ID_VIEW_STATUS_BAR), U(res::kMenuStatusBar), U(prompt_of(res::ID_VIEW_STATUS_BAR)));
  // Checked at the start, since the status bar is created shown.
  view->Check(res::WxId(res::ID_VIEW_STATUS_BAR), true);

  wxMenu *tools = new wxMenu;
  add_item(tools, res::ID_HAND_TOOL, res::kMenuHandTool);
  add_item(tools, res::ID_SELECT_TEXT_TOOL, res::kMenuSelectText);
  tools->AppendSeparator();
  add_item(tools, res::ID_ZOOMIN_TOOL, res::kMenuZoomInTool);
  add_item(tools, res::ID_ZOOMOUT_TOOL, res::kMenuZoomOutTool);

  wxMenu *help = new wxMenu;
  add_item(help, res::ID_HELP_FILE, res::kMenuHelpFile);
  help->Enable(res::WxId(res::ID_HELP_FILE), false);   // inactive, as the menu resource has it
  help->AppendSeparator();
  add_item(help, res::ID_APP_ABOUT, res::kMenuAbout);

  wxMenuBar *bar = new wxMenuBar;
  bar->Append(fileMenu_, U(res::kMenuFile));
  bar->Append(view, U(res::kMenuView));
  bar->Append(tools, U(res::kMenuTools));
  bar->Append(help, U(res::kMenuHelp));
  SetMenuBar(bar);

  // Accelerators: Ctrl+O opens; Ctrl+S reaches a save that leaves the opened file alone.
  wxAcceleratorEntry keys[] = {
      wxAcceleratorEntry(wxACCEL_CTRL, 'O', res::WxId(res::ID_FILE_OPEN)),
      wxAcceleratorEntry(wxACCEL_CTRL, 'N', res::WxId(res::ID_FILE_NEW)),
      wxAcceleratorEntry(wxACCEL_CTRL, 'S', res::WxId(res::ID_FILE_SAVE)),
  };
  // The count must match the three entries; ID_FILE_NEW and ID_FILE_SAVE reach OnMenu, which
  // returns doing nothing for either.
  SetAcceleratorTable(wxAcceleratorTable(3, keys));
  UpdateRecentMenu();
}

// The recent files take the place of the greyed placeholder, numbered as usual.
void CMainFrame::UpdateRecentMenu() {
  if (!fileMenu_) return;
  RecentFileList &recent = wxGetApp().Recent();
  // The ids that exist now are removed before inserting, so repeated calls do not pile up entries.
  for (int i = 0; i < 4; i++) {
    int id = res::WxId(res::ID_FILE_MRU_FILE1 + i);
    if (fileMenu_->FindItem(id)) fileMenu_->Destroy(id);
  }
  // Insert after the separator that follows the print item.
  size_t pos = 0;
  // With Open, Close, a separator and Print, the loop stops at pos 4, and the step below gives 5,
  // just past the separator.
  for (wxMenuItem *item : fileMenu_->GetMenuItems()) {
    pos++;
    if (item->GetId() == res::WxId(res::ID_FILE_PRINT)) break;
  }
  pos++;   // the separator
  if (recent.Count() == 0) {
    fileMenu_->Insert(pos, res::WxId(res::ID_FILE_MRU_FILE1), U(res::kMenuRecent));
    fileMenu_->Enable(res::WxId(res::ID_FILE_MRU_FILE1), false);
    return;
  }
  for (int i = 0; i < recent.Count(); i++) {
    std::string path = recent.Get(i);
    // The second file is labelled "&2 " followed by its path, with 2 as the mnemonic; its id is
    // ID_FILE_MRU_FILE1 plus its index.
    std::string label = "&" + std::to_string(i + 1) + " " + path;
    fileMenu_->Insert(pos + (size_t)i, res::WxId(res::ID_FILE_MRU_FILE1 + i), wxString::FromUTF8(label));
  }
}

void CMainFrame::SetStatusDescription(const std::string &text) { SetStatusText(wxString::FromUTF8(text), 1); }

void CMainFrame::ShowNoDocument() {
  SetTitle(U(res::kAppTitle));
  SetStatusDescription("");
}

void CMainFrame::OnMenu(wxCommandEvent &event) {
  // For example, toolkit id 24833 comes back as ID_FILE_OPEN (57601).
  int id = res::CommandId(event.GetId());
  CTarnwickApp &app = wxGetApp();
  switch (id) {
    case res::ID_FILE_OPEN: app.OnFileOpen(); return;
    case res::ID_FILE_MRU_FILE1: app.OnFileMruFile1(); return;
    case res::ID_FILE_MRU_FILE2:
    case res::ID_FILE_MRU_FILE3:
    // The index is counted from the first recent file: ID_FILE_MRU_FILE3 passes 2.
    case res::ID_FILE_MRU_FILE4: app.OnFileMru(id - res::ID_FILE_MRU_FILE1); return;
    case res::ID_APP_ABOUT: app.OnAppAbout(); return;
    // Close sends a close event, so OnClose runs as for any other close.
    case res::ID_APP_EXIT: Close(); return;
    case res::ID_FILE_NEW: return;
    case res::ID_FILE_SAVE: return;   // the opened file is never written
    case res::ID_VIEW_STATUS_BAR:
      // The size event lays out the client area again around the shown or hidden bar.
      GetStatusBar()->Show(!GetStatusBar()->IsShown());
      SendSizeEvent();
      return;
    default: view_->OnCommand(id); return;
  }
}

void CMainFrame::OnIdle(wxIdleEvent &event) {
  // The key-state indicators of panes 2 to 4.
  if (GetStatusBar()) {
    // Polled on each idle event; the event is skipped on for other idle handlers.
    SetStatusText(wxGetKeyState(WXK_CAPITAL) ? "CAP" : "", 2);
    SetStatusText(wxGetKeyState(WXK_NUMLOCK) ? "NUM" : "", 3);
    SetStatusText(wxGetKeyState(WXK_SCROLL) ? "SCRL" : "", 4);
  }
  event.Skip();
}

void CMainFrame::OnDropFiles(wxDropFilesEvent &event) {
  // Only the first dropped file is opened; OpenThroughManager raises the window instead if that
  // file is already open.
  if (event.GetNumberOfFiles() > 0)
    wxGetApp().OpenThroughManager(std::string(event.GetFiles()[0].utf8_str()));
}

void CMainFrame::OnClose(wxCloseEvent &event) {
  // The document is closed first; Skip then lets the default handling destroy the frame.
  if (view_ && view_->m_pdfCtrl.IsCreated()) view_->m_pdfCtrl.CloseDocument();
  SaveWindowInfo();
  event.Skip();
}

void CMainFrame::SaveWindowInfo() {
  // Only the first call records the rectangle, so Destroy after OnClose writes nothing again.
  if (saved_) return;
  saved_ = true;
  wxRect r = GetRect();
  WriteProfileInt(kWindowInfo, "left", r.x);
  WriteProfileInt(kWindowInfo, "top", r.y);
  WriteProfileInt(kWindowInfo, "width", r.width);
  WriteProfileInt(kWindowInfo, "height", r.height);
}

bool CMainFrame::Destroy() {
  // Covers a destroy without a close event; EnsureFrame calls wxFrame::Destroy directly after a
  // failed Create, which bypasses this.
  SaveWindowInfo();
  return wxFrame::Destroy();
}
