#include "TarnwickView.h"

#include "Globals.h"
#include "LoginDlg.h"
#include "MainFrame.h"
#include "Resources.h"
#include "RotateOpen.h"
#include "StatusStamps.h"
#include "TarnwickApp.h"
#include "kx_text.h"

namespace {
constexpr int kControlId = 1000;
}  // namespace

CTarnwickView::CTarnwickView(wxWindow *parent) : wxPanel(parent, wxID_ANY) {
  m_pdfCtrl.Create(this, kControlId);
  m_pdfCtrl.OnEvent21([](bool &flag, short &value) {
    flag = false;
    value = 0;
  });
  m_pdfCtrl.OnDocumentOpened([this](const std::string &path) {
    // The component reports the document once the open call has returned.
    CallAfter([this, path]() { OnDocumentOpened(path); });
  });
  Bind(wxEVT_SIZE, &CTarnwickView::OnSize, this);
}

CTarnwickView::~CTarnwickView() { CloseDocumentAndCopy(); }

void CTarnwickView::CloseDocumentAndCopy() {
  if (m_pdfCtrl.IsCreated()) m_pdfCtrl.CloseDocument();
  DeleteRotatedCopy(m_strRotatePath);
}

void CTarnwickView::OnSize(wxSizeEvent &event) {
  if (m_pdfCtrl.GetControl()) {
    m_pdfCtrl.GetControl()->SetSize(0, 0, event.GetSize().GetWidth(), event.GetSize().GetHeight());
    m_pdfCtrl.GetControl()->Refresh();
  }
  event.Skip();
}

OpenCheck CTarnwickView::OnInitialUpdate() {
  // The login, the first time only and only off the internal network.
  if (g_bInternalNetwork == 0 && m_bLoginShown == 0) {
    m_bLoginShown = 1;
    TarnwickLogin login(wxTheApp->GetTopWindow());
    if (login.ShowModal() == wxID_CANCEL) {
      DeleteRotatedCopy(m_strRotatePath);
      exit(0);
    }
  }
  // The component's set-up calls.
  m_pdfCtrl.SetCJKResourcePath(g_strModuleDir + "/bxcjk.bin");
  m_pdfCtrl.SetLanguageFilePath(g_strModuleDir + "/lang_ko_kr.xml");
  m_pdfCtrl.SetOption49(false);
  m_pdfCtrl.SetOption19(true);
  for (int item : {2, 26, 30, 31}) m_pdfCtrl.SetItemOption16((short)item, false);

  if (!g_strDocPath.empty()) m_strFilePath = g_strDocPath;
  const std::string file = m_strFilePath;
  m_pdfCtrl.CloseDocument();
  // What cannot be a document goes no further: the tool would wait for a pipe until its
  // time limit, and read a huge file of something else to its end, and so would the viewer.
  OpenCheck check = file.empty() ? OpenCheck() : CheckFileToOpen(file);
  // The file is shown through the rotation tool's copy, or as it is when the tool fails.
  m_strFilePath = PrepareShownFile(check.ok() ? file : std::string(), &m_strRotatePath);
  m_bOpened = check.ok() && m_pdfCtrl.OpenFile(m_strFilePath, "");
  if (check.ok() && !m_bOpened && !file.empty()) check = WhyNotShown(file);
  return check;
}

void UpdateWindowTitle(const std::string &path) {
  size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  wxWindow *top = wxTheApp->GetTopWindow();
  if (top) top->SetLabel(wxString::Format(wxString::FromUTF8(res::kTitleFormat), wxString::FromUTF8(name)));
}

void CTarnwickView::OnDocumentOpened(const std::string &path) {
  // A report that comes after another file took the document's place (one that could not
  // be shown) names a copy that is gone: it neither stamps nor titles anything.
  if (!m_bOpened || path != m_strFilePath) return;
  int status = 0;
  std::string description;
  int lastPage = -1;
  int result = ApplyStatusStamp(
      path, m_pdfCtrl.GetPageCount(),
      [this, &lastPage](const StampText &t) {
        if (t.page != lastPage) {
          m_pdfCtrl.PageValue91((short)t.page);
          m_pdfCtrl.PageValue90((short)t.page);
          lastPage = t.page;
        }
        m_pdfCtrl.AddText((short)t.page, t.text, t.x, t.y, t.face, t.lineFlag, t.size, t.colour, t.style, t.opacity,
                          t.angle);
      },
      &status, &description);
  // A malformed "StampDate" ends the handling: no stamp, title and status bar unchanged.
  if (result == kStampMalformed) return;
  if (result == kStampDone) {
    CMainFrame *frame = dynamic_cast<CMainFrame *>(GetParent());
    if (frame) frame->SetStatusDescription(description);
  }
  UpdateWindowTitle(path);
}

void CTarnwickView::RefreshPageCache() {
  m_nCurPage = m_pdfCtrl.GetCurrentPage();
  m_nPageCount = m_pdfCtrl.GetPageCount();
}

void CTarnwickView::Zoom(bool in) {
  int z = m_pdfCtrl.GetZoom();
  z = in ? viewer::ViewerDispatch::ZoomInStep(z) : viewer::ViewerDispatch::ZoomOutStep(z);
  m_nZoom = z;
  m_pdfCtrl.SetZoom(z);
}

void CTarnwickView::SetTool(const char *name) {
  m_pdfCtrl.SetCurrentTool(name);
  m_strCurrentTool = m_pdfCtrl.GetCurrentTool();
}

bool CTarnwickView::ToolEnabled(const char *tool) {
  return m_bOpened && !kxp::equals_no_case(m_strCurrentTool, tool);
}

void CTarnwickView::OnCommand(int id) {
  switch (id) {
    case res::ID_FILE_CLOSE:
      m_pdfCtrl.CloseDocument();
      m_bOpened = false;
      break;
    case res::ID_FILE_PRINT: m_pdfCtrl.PrintDocument(); break;
    case res::ID_FIRST_PAGE:
      RefreshPageCache();
      if (m_nCurPage > 0) m_pdfCtrl.GoToPage(0);
      break;
    case res::ID_PREV_PAGE:
      RefreshPageCache();
      if (m_nCurPage > 0) m_pdfCtrl.GoToPage(m_nCurPage - 1);
      break;
    case res::ID_NEXT_PAGE:
      RefreshPageCache();
      if (m_nCurPage < m_nPageCount - 1) m_pdfCtrl.GoToPage(m_nCurPage + 1);
      break;
    case res::ID_LAST_PAGE:
      RefreshPageCache();
      if (m_nCurPage < m_nPageCount - 1) m_pdfCtrl.GoToPage(m_nPageCount - 1);
      break;
    case res::ID_ZOOM_IN: Zoom(true); break;
    case res::ID_ZOOM_OUT: Zoom(false); break;
    case res::ID_ROTATE_CW: {
      int r = m_pdfCtrl.GetRotation();
      m_pdfCtrl.SetRotation((short)(r == 3 ? 0 : r + 1));
      break;
    }
    case res::ID_ROTATE_CCW: {
      int r = m_pdfCtrl.GetRotation();
      m_pdfCtrl.SetRotation((short)(r == 0 ? 3 : r - 1));
      break;
    }
    case res::ID_HAND_TOOL: SetTool(viewer::kHandTool); break;
    case res::ID_SELECT_TEXT_TOOL: SetTool(viewer::kSelectTextTool); break;
    case res::ID_ZOOMIN_TOOL: SetTool(viewer::kZoomInTool); break;
    case res::ID_ZOOMOUT_TOOL: SetTool(viewer::kZoomOutTool); break;
    default: break;
  }
}

bool CTarnwickView::IsCommandEnabled(int id) {
  switch (id) {
    case res::ID_FILE_CLOSE: return m_bOpened;
    case res::ID_FIRST_PAGE:
    case res::ID_PREV_PAGE:
      if (!m_bOpened) return false;
      RefreshPageCache();
      return m_nCurPage != 0;
    case res::ID_NEXT_PAGE:
    case res::ID_LAST_PAGE:
      if (!m_bOpened) return false;
      RefreshPageCache();
      return m_nPageCount != m_nCurPage + 1;
    case res::ID_ZOOM_IN: return m_bOpened && m_nZoom < viewer::ViewerDispatch::kMaxZoom;
    case res::ID_ZOOM_OUT: return m_bOpened && m_nZoom > viewer::ViewerDispatch::kMinZoom;
    case res::ID_ROTATE_CW:
    case res::ID_ROTATE_CCW: return m_bOpened;
    case res::ID_HAND_TOOL: return ToolEnabled(viewer::kHandTool);
    case res::ID_SELECT_TEXT_TOOL: return ToolEnabled(viewer::kSelectTextTool);
    case res::ID_ZOOMIN_TOOL: return ToolEnabled(viewer::kZoomInTool);
    case res::ID_ZOOMOUT_TOOL: return ToolEnabled(viewer::kZoomOutTool);
    case res::ID_FILE_MRU_FILE1: return wxGetApp().Recent().Count() > 0;
    // No help file is shipped: the item stays inactive, as the menu resource has it.
    case res::ID_HELP_FILE: return false;
    default: return true;
  }
}
