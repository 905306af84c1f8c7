// The reader's resources: texts, menu captions, command ids and image names.
#pragma once

namespace res {

// Strings.
constexpr const char *kAppTitle = "Quorvia";                       // 57344
// Shown in status pane 0 while the reader is idle.
constexpr const char *kIdleText = "준비";                          // 57345
constexpr const char *kAboutTitle = "Quorvia 정보";
// Title of the file-open dialog.
constexpr const char *kOpenTitle = "Open";                          // 61440
// First line of the open-failure message, followed by a blank line and the reason.
constexpr const char *kFailedToOpen = "Failed to open document.";
// Formatted with the file's name to make the caption of the open-failure message.
constexpr const char *kTitleFormat = "%s - Quorvia";

// Command ids.
enum {
  // OnMenu switches on these after res::CommandId; ID_FILE_MRU_FILE1 to FILE4 must stay
  // consecutive, because UpdateRecentMenu and OnMenu add an index to FILE1.
  ID_FILE_NEW = 57600,
  ID_FILE_OPEN = 57601,
  ID_FILE_CLOSE = 57602,
  ID_FILE_SAVE = 57603,
  ID_FILE_PRINT = 57607,
  ID_FILE_MRU_FILE1 = 57616,
  ID_FILE_MRU_FILE2 = 57617,
  ID_FILE_MRU_FILE3 = 57618,
  ID_FILE_MRU_FILE4 = 57619,
  ID_APP_ABOUT = 57664,
  ID_APP_EXIT = 57665,
  ID_VIEW_STATUS_BAR = 59393,
  ID_FIRST_PAGE = 32782,
  ID_PREV_PAGE = 32783,
  ID_NEXT_PAGE = 32784,
  ID_LAST_PAGE = 32785,
  ID_ZOOM_IN = 32786,
  ID_ZOOM_OUT = 32787,
  ID_ROTATE_CW = 32788,
  ID_ROTATE_CCW = 32789,
  ID_HELP_FILE = 32795,
  ID_HAND_TOOL = 32797,
  ID_SELECT_TEXT_TOOL = 32798,
  ID_ZOOMIN_TOOL = 32799,
  ID_ZOOMOUT_TOOL = 32800,
};

// Menu item ids of the toolkit stay below 0x7FFF: commands of 0x8000 and above take the
// place 0x8000 lower. Every command of the reader is 0x8000 or above.
constexpr int WxId(int command) { return command >= 0x8000 ? command - 0x8000 : command; }
// Reverses WxId for ids 0 to 0x7FFF: ID_FILE_OPEN, 57601 (0xE101), maps to 24833 (0x6101) and back
// again; negative ids such as wxID_ANY stay unchanged.
constexpr int CommandId(int wxId) { return wxId >= 0 && wxId < 0x8000 ? wxId + 0x8000 : wxId; }

// Menu captions.
constexpr const char *kMenuFile = "파일(&F)";
// The text after the tab is shown as the item's shortcut, and wxWidgets also takes it as an
// accelerator.
constexpr const char *kMenuOpen = "열기(&O)...\tCtrl+O";
constexpr const char *kMenuClose = "닫기(&C)";
constexpr const char *kMenuPrint = "인쇄(&P)...";
// Caption of the greyed placeholder shown when there are no recent files.
constexpr const char *kMenuRecent = "최근에 사용한 파일";
constexpr const char *kMenuExit = "끝내기(&X)";
constexpr const char *kMenuView = "보기(&V)";
constexpr const char *kMenuMove = "이동(&M)";
constexpr const char *kMenuFirst = "첫 페이지(&F)";
constexpr const char *kMenuPrev = "앞 페이지(&P)";
constexpr const char *kMenuNext = "뒤 페이지(&N)";
constexpr const char *kMenuLast = "끝 페이지(&E)";
constexpr const char *kMenuZoom = "확대축소(&Z)";
constexpr const char *kMenuZoomIn = "확대(&M)";
constexpr const char *kMenuZoomOut = "축소(&O)";
constexpr const char *kMenuRotate = "페이지회전(&R)";
constexpr const char *kMenuRotateCw = "시계방향(&C)";
constexpr const char *kMenuRotateCcw = "반 시계방향(&W)";
constexpr const char *kMenuStatusBar = "상태 표시줄(&S)";
constexpr const char *kMenuTools = "도구 모음(&T)";
constexpr const char *kMenuHandTool = "손 도구(&H)";
constexpr const char *kMenuSelectText = "텍스트 선택(&T)";
constexpr const char *kMenuZoomInTool = "확대 도구(&M)";
constexpr const char *kMenuZoomOutTool = "축소 도구(&O)";
constexpr const char *kMenuHelp = "도움말(&H)";
constexpr const char *kMenuHelpFile = "도움말 파일 열기(&H)";
constexpr const char *kMenuAbout = " Quorvia 정보(&A)...";

// Status-bar prompts (the text before "\n" of each command's string).
struct Prompt {
  // A command id and its status-bar help text.
  int id;
  const char *text;
};
// Searched linearly by the frame's prompt_of; commands missing here, such as ID_FILE_NEW or
// ID_HELP_FILE, show an empty prompt.
constexpr Prompt kPrompts[] = {
    {ID_FIRST_PAGE, "첫 페이지로 이동합니다."},
    {ID_PREV_PAGE, "앞 페이지로 이동합니다."},
    {ID_NEXT_PAGE, "뒤 페이지로 이동합니다."},
    {ID_LAST_PAGE, "끝 페이지로 이동합니다."},
    {ID_ZOOM_IN, "페이지를 확대합니다."},
    {ID_ZOOM_OUT, "페이지를 축소합니다."},
    {ID_ROTATE_CW, "페이지를 시계방향으로 회전합니다."},
    {ID_ROTATE_CCW, "페이지를 반시계방향으로 회전합니다."},
    {ID_HAND_TOOL, "손 도구로 전환합니다."},
    {ID_SELECT_TEXT_TOOL, "텍스트 선택 도구로 전환합니다."},
    {ID_ZOOMIN_TOOL, "확대 도구로 전환합니다."},
    {ID_ZOOMOUT_TOOL, "축소 도구로 전환합니다."},
    {ID_FILE_OPEN, "기존 문서를 엽니다."},
    {ID_FILE_CLOSE, "활성 문서를 닫습니다."},
    {ID_FILE_PRINT, "활성 문서를 인쇄합니다."},
    {ID_APP_ABOUT, "프로그램 정보, 버전 번호, 저작권을 표시합니다."},
    {ID_APP_EXIT, "문서를 저장할지를 묻고 응용 프로그램을 끝냅니다."},
    {ID_VIEW_STATUS_BAR, "상태 표시줄을 표시하거나 숨깁니다."},
};

// Login dialog.
constexpr const char *kLoginCaption = "Login";
// Shown by the login dialog when the trimmed ID or password is empty.
constexpr const char *kLoginEnterId = "Please enter ID.";
constexpr const char *kLoginEnterPassword = "Please enter password.";
// Shown when the authentication result is "false".
constexpr const char *kLoginRefused = "ID or password is incorrect. Please re-enter.";
// Caption of the box that shows a failure text from the authentication request.
constexpr const char *kErrorCaption = "ERROR";

}  // namespace res
