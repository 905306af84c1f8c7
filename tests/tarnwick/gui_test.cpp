// The reader as a user meets it, on a virtual display: started against the local test
// document-control server, driven with xdotool, looked at through screenshots.
// These tests run under xvfb-run (the tarnwick_gui test); without a display they skip.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "pdf_fixture.h"
#include "run_script.h"
#include "test_pixels.h"
#include "test_util.h"

namespace {

using kxt::Background;
using kxt::TempDir;

std::string binDir() { return KX_BIN_DIR; }

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Visible top-level windows whose name matches pattern: ids, newest last.
std::vector<std::string> findWindows(const std::string &pattern) {
  kxt::RunResult r = kxt::run({"xdotool", "search", "--onlyvisible", "--name", pattern});
  std::vector<std::string> ids;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t nl = r.out.find('\n', start);
    std::string id = r.out.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!id.empty()) ids.push_back(id);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return ids;
}

// Waits until a window whose name matches pattern shows up; its id, or "".
std::string waitForWindow(const std::string &pattern, int timeoutMs = 20000) {
  std::vector<std::string> ids;
  kxt::waitUntil([&] { return !(ids = findWindows(pattern)).empty(); }, timeoutMs);
  return ids.empty() ? "" : ids.back();
}

void keys(const std::string &window, const std::vector<std::string> &names) {
  kxt::run({"xdotool", "windowfocus", "--sync", window});
  for (const std::string &k : names) kxt::run({"xdotool", "key", "--clearmodifiers", k});
}

void typeText(const std::string &window, const std::string &text) {
  kxt::run({"xdotool", "windowfocus", "--sync", window});
  kxt::run({"xdotool", "type", "--delay", "15", text});
}

// An RGB screenshot of one window.
struct Shot {
  int width = 0, height = 0;
  std::string rgb;
  bool ok() const { return width > 0 && height > 0; }
  const unsigned char *at(int x, int y) const { return (const unsigned char *)rgb.data() + ((size_t)y * width + x) * 3; }
  // Pixels close to the colour.
  int count(int r, int g, int b, int tolerance = 40) const;
};

// The pixels near a colour.
kxt::Ink pixelsNear(const Shot &shot, int r, int g, int b, int tolerance) {
  return kxt::inkOf(shot, [=](const unsigned char *p) {
    return abs(p[0] - r) <= tolerance && abs(p[1] - g) <= tolerance && abs(p[2] - b) <= tolerance;
  });
}

int Shot::count(int r, int g, int b, int tolerance) const { return pixelsNear(*this, r, g, b, tolerance).count; }

// Reads a binary PPM as convert writes it; an empty shot when it is not one.
Shot readPpm(const std::string &data) {
  Shot shot;
  // P6, width, height, maximum, then the bytes; "#" starts a comment line in the header.
  std::vector<int> fields;
  size_t pos = 2;
  if (data.compare(0, 2, "P6") != 0) return shot;
  while (fields.size() < 3 && pos < data.size()) {
    if (data[pos] == '#') {
      pos = data.find('\n', pos);
      if (pos == std::string::npos) return shot;
    } else if (isdigit((unsigned char)data[pos])) {
      size_t end = pos;
      while (end < data.size() && isdigit((unsigned char)data[end])) end++;
      fields.push_back(std::stoi(data.substr(pos, end - pos)));
      pos = end;
      continue;
    }
    pos++;
  }
  if (fields.size() < 3 || fields[2] != 255) return shot;
  shot.width = fields[0];
  shot.height = fields[1];
  shot.rgb = data.substr(pos + 1);
  if (shot.rgb.size() < (size_t)shot.width * shot.height * 3) shot = Shot();   // a cut-off file
  return shot;
}

// Takes a screenshot of a window; a PNG copy goes to gui-shots/ in the build folder.
// xwd can fail to read a window that changes while it reads it (a slow reader laying
// itself out again after a message closes), so a failed capture is taken again; one that
// keeps failing gives an empty shot, and what went wrong goes to the test's output.
Shot screenshot(const std::string &window, const std::string &name) {
  TempDir tmp;
  std::string xwd = tmp.file("s.xwd"), ppm = tmp.file("s.ppm");
  std::string why;
  for (int attempt = 0; attempt < 5; attempt++) {
    if (attempt > 0) {
      std::fprintf(stderr, "screenshot %s taken again after: %s\n", name.c_str(), why.c_str());
      pause_ms(200);
    }
    kxt::RunResult grab = kxt::run({"xwd", "-id", window, "-silent", "-out", xwd});
    if (grab.status != 0) {
      why = "xwd: " + grab.err;
      continue;
    }
    kxt::RunResult made = kxt::run({"convert", xwd, ppm});
    Shot shot = made.status == 0 ? readPpm(kxt::readFile(ppm)) : Shot();
    if (!shot.ok()) {
      why = made.status == 0 ? "the capture is not a whole image" : "convert: " + made.err;
      continue;
    }
    std::string shotsDir = binDir() + "/../gui-shots";
    std::filesystem::create_directories(shotsDir);
    kxt::run({"convert", xwd, shotsDir + "/" + name + ".png"});
    return shot;
  }
  std::fprintf(stderr, "no screenshot %s of window %s: %s\n", name.c_str(), window.c_str(), why.c_str());
  return Shot();
}

// A document of two pages: a red square on page 1, a blue one on page 2.
std::string twoPageDocument() {
  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R >>");
  b.addStream("", "1 0 0 rg 50 150 100 100 re f");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 6 0 R >>");
  b.addStream("", "0 0 1 rg 50 150 100 100 re f");
  return b.build();
}

// A private copy of the reader with its files, its own registry store and the local test
// server named by its "hub.properties".
struct Reader {
  TempDir dir;
  std::unique_ptr<Background> server;
  std::unique_ptr<Background> app;
  std::string registry;
  std::string port;

  explicit Reader(const std::vector<std::string> &serverArgs) {
    namespace fs = std::filesystem;
    fs::copy_file(binDir() + "/Tarnwick", dir.file("Tarnwick"));
    fs::permissions(dir.file("Tarnwick"), fs::perms::owner_all);
    fs::copy_file(binDir() + "/Turnleaf", dir.file("Turnleaf"));
    fs::permissions(dir.file("Turnleaf"), fs::perms::owner_all);
    fs::create_directories(dir.file("fonts"));
    fs::create_symlink(fs::canonical(binDir() + "/fonts/arial.ttf"), dir.file("fonts/arial.ttf"));
    fs::copy_file(binDir() + "/envelope.key", dir.file("envelope.key"));
    fs::copy(binDir() + "/res", dir.file("res"), fs::copy_options::recursive);
    registry = dir.file("registry.reg");
    std::vector<std::string> args = {"python3", std::string(KX_SOURCE_DIR) + "/tests/server/dcserver.py",
                                     "--port", "0", "--key-file", dir.file("envelope.key"),
                                     "--log", dir.file("requests.log")};
    args.insert(args.end(), serverArgs.begin(), serverArgs.end());
    server.reset(new Background(args));
    std::string line = server->readLine(10000);
    port = line.rfind("PORT ", 0) == 0 ? line.substr(5) : "0";
    kxt::writeFile(dir.file("hub.properties"), "127.0.0.1\n" + port + "\n");
  }

  void start(const std::vector<std::string> &args = {}, const std::string &folder = "") { app = launch(args, folder); }

  // A two-page document at name in the reader's folder; its path.
  std::string document(const std::string &name = "doc.pdf") {
    std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
    kxt::writeFile(dir.file(name), twoPageDocument());
    return dir.file(name);
  }

  // Another reader of the same folder, settings and private temporary folder; started in
  // folder when one is given.
  std::unique_ptr<Background> launch(const std::vector<std::string> &args, const std::string &folder = "") {
    std::vector<std::string> argv = {dir.file("Tarnwick")};
    if (!folder.empty()) argv.insert(argv.begin(), {"env", "-C", folder});
    argv.insert(argv.end(), args.begin(), args.end());
    std::filesystem::create_directories(dir.file("run"));
    std::filesystem::permissions(dir.file("run"), std::filesystem::perms::owner_all);
    // A virtual display busy with other clients can refuse a connection now and then:
    // a reader that could not reach it is started again.
    std::unique_ptr<Background> started;
    for (int attempt = 0; attempt < 3; attempt++) {
      started.reset(new Background(argv, {"KX_REGISTRY_FILE=" + registry, "XDG_RUNTIME_DIR=" + dir.file("run"),
                                          "ASAN_OPTIONS=detect_leaks=0", "NO_AT_BRIDGE=1"}));
      if (started->wait(1500) == -1 || started->errText().find("Unable to initialize GTK") == std::string::npos)
        break;
      pause_ms(500);
    }
    return started;
  }

  // Opens the main window at the given size next time.
  void windowSize(int width, int height) {
    char text[256];
    snprintf(text, sizeof text,
             "Tarnwick Registry 1\n\n[HKEY_CURRENT_USER\\Software\\Tarnwick\\Quorvia\\WindowInfo]\n"
             "\"height\"=dword:%08x\n\"left\"=dword:00000000\n\"top\"=dword:00000000\n\"width\"=dword:%08x\n",
             height, width);
    kxt::writeFile(registry, text);
  }

  // Recent files for the next start, added to the settings windowSize wrote.
  void recentFiles(const std::vector<std::string> &paths) {
    std::string text = kxt::fileExists(registry) ? kxt::readFile(registry) : "Tarnwick Registry 1\n";
    text += "\n[HKEY_CURRENT_USER\\Software\\Tarnwick\\Quorvia\\Recent File List]\n";
    for (size_t i = 0; i < paths.size(); i++) text += "\"File" + std::to_string(i + 1) + "\"=\"" + paths[i] + "\"\n";
    kxt::writeFile(registry, text);
  }

  // Puts a stand-in for the rotation tool beside the reader: it notes the file it is
  // given, one line a run, in the file the result names, and fails, so the reader shows
  // the file itself.
  std::string toolThatNotesItsRuns() {
    std::string runs = dir.file("tool-runs");
    std::filesystem::remove(dir.file("Turnleaf"));
    kxt::writeFile(dir.file("Turnleaf"), "#!/bin/sh\nprintf '%s\\n' \"$2\" >> '" + runs + "'\nexit 1\n");
    std::filesystem::permissions(dir.file("Turnleaf"), std::filesystem::perms::owner_all);
    return runs;
  }

  std::string requests() const { return kxt::readFile(dir.file("requests.log")); }
  // The rotated copies in the reader's private temporary folder.
  std::set<std::string> copyNames() const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir.file("run/Tarnwick"), ec))
      if (e.path().extension() == ".rotate") names.insert(e.path().filename().string());
    return names;
  }
  int copies() const { return (int)copyNames().size(); }
  // Waits until the copies are those that pred accepts.
  std::set<std::string> waitForCopies(const std::function<bool(const std::set<std::string> &)> &pred,
                                      int timeoutMs = 20000) const {
    std::set<std::string> names;
    kxt::waitUntil([&] { return pred(names = copyNames()); }, timeoutMs);
    return names;
  }
  std::string registryText() const { return kxt::readFile(registry); }
};

// A one-page document whose "StampDate" names the test server and the document id DOC1.
std::string stampedDocument(const std::string &port, const std::string &pageExtra = "") {
  kxt::PdfBuilder b;
  std::string server = "h=127.0.0.1|p=" + port + "|s=http";
  b.add("<< /Type /Catalog /Pages 2 0 R /StampDate (" + server + "|" + server + "|id=DOC1|path=/Vrel/status.do) >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + pageExtra + " >>");
  return b.build();
}

class TarnwickGui : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *display = getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display (run under xvfb-run)";
    if (!kxt::haveTool("xdotool") || !kxt::haveTool("xwd") || !kxt::haveTool("convert"))
      GTEST_SKIP() << "xdotool, xwd or convert missing";
  }
};

// On the internal network the reader shows the document at once: the page is drawn,
// the title names the file, and closing through the menu keeps the window's place and
// the recent file.
TEST_F(TarnwickGui, InternalNetworkShowsTheDocumentAndRemembersTheWindow) {
  Reader reader({"--internal", "TRUE"});
  reader.windowSize(700, 900);
  std::string doc = reader.document();
  reader.start({doc});
  // The shown file is the rotation tool's copy.
  std::string window = waitForWindow("\\.sgn\\.rotate - Quorvia$");
  ASSERT_FALSE(window.empty()) << reader.app->errText();
  EXPECT_EQ(reader.copies(), 1);

  // The page is drawn: red square visible.
  Shot shot;
  kxt::waitUntil([&] {
    shot = screenshot(window, "main-window");
    return shot.count(255, 0, 0) > 400;
  }, 5000);
  ASSERT_TRUE(shot.ok());
  EXPECT_GT(shot.count(255, 0, 0), 400);
  EXPECT_EQ(shot.count(0, 0, 255), 0);

  // The last page through the view menu: the blue square shows instead.
  keys(window, {"alt+v", "m", "e"});
  kxt::waitUntil([&] {
    shot = screenshot(window, "main-window-last-page");
    return shot.count(0, 0, 255) > 400;
  }, 5000);
  EXPECT_GT(shot.count(0, 0, 255), 400);
  EXPECT_EQ(shot.count(255, 0, 0), 0);

  // View > Zoom > Out stays disabled until a zoom command has run: nothing changes.
  int before = shot.count(0, 0, 255);
  keys(window, {"alt+v", "z", "o"});
  pause_ms(500);
  shot = screenshot(window, "main-window-zoom-out-disabled");
  EXPECT_EQ(shot.count(0, 0, 255), before);

  // View > Zoom > In: 100 % becomes 120 %, the square grows by 1.2 in each direction.
  keys(window, {"alt+v", "z", "m"});
  kxt::waitUntil([&] {
    shot = screenshot(window, "main-window-zoomed");
    return shot.count(0, 0, 255) > before * 1.3;
  }, 5000);
  EXPECT_NEAR(shot.count(0, 0, 255), before * 1.44, before * 0.1);

  // Zoom out is enabled now and goes back to 100 %.
  keys(window, {"alt+v", "z", "o"});
  kxt::waitUntil([&] {
    shot = screenshot(window, "main-window-zoomed-back");
    return shot.ok() && shot.count(0, 0, 255) < before * 1.2;
  }, 5000);
  EXPECT_NEAR(shot.count(0, 0, 255), before, before * 0.05);

  // The internal-network check carried the envelope of the machine's address.
  EXPECT_NE(reader.requests().find("/Vrel/reqIntnIp.do"), std::string::npos);
  EXPECT_EQ(reader.requests().find("/Vrel/requestAuth.do"), std::string::npos);

  keys(window, {"alt+f", "x"});
  EXPECT_EQ(reader.app->wait(15000), 0);
  EXPECT_EQ(reader.copies(), 0);
  std::string reg = reader.registryText();
  EXPECT_NE(reg.find("[HKEY_CURRENT_USER\\Software\\Tarnwick\\Quorvia\\WindowInfo]"), std::string::npos) << reg;
  EXPECT_NE(reg.find("\"width\"=dword:000002bc"), std::string::npos) << reg;
  EXPECT_NE(reg.find("\"File1\"=\"" + doc + "\""), std::string::npos) << reg;
  // File types registered at start.
  EXPECT_NE(reg.find("\"Progid\"=\"Tarnwick.Document\""), std::string::npos);
}

// A failed internal-network check shows its message and ends the reader before any
// window of its own appears; so does an answer that never ends.
TEST_F(TarnwickGui, FailedNetworkCheckEndsTheReader) {
  const std::vector<std::vector<std::string>> servers = {{"--http-status", "500"}, {"--garbage"}, {"--endless"}};
  for (const auto &args : servers) {
    SCOPED_TRACE(args[0]);
    Reader reader(args);
    reader.start();
    std::string box = waitForWindow("^Quorvia$");
    ASSERT_FALSE(box.empty()) << reader.app->errText();
    screenshot(box, "network-check-failed" + args[0].substr(1));
    keys(box, {"Return"});
    EXPECT_EQ(reader.app->wait(15000), 0);
    EXPECT_TRUE(findWindows("Quorvia").empty());
  }
}

// Off the internal network the login comes first: a wrong password is refused with a
// message, the right one lets the document show and is sent as the server expects.
TEST_F(TarnwickGui, LoginRefusesThenAccepts) {
  Reader reader({"--internal", "FALSE", "--account", "kim", "--password", "pw1", "--auth-value", "TOKEN-9"});
  std::string doc = reader.document();
  reader.start({doc});
  std::string login = waitForWindow("^Quorvia$");
  ASSERT_FALSE(login.empty()) << reader.app->errText();
  // The dialog is painted with its images: the white edit fields show.
  Shot shot;
  kxt::waitUntil([&] {
    shot = screenshot(login, "login-dialog");
    return shot.count(255, 255, 255, 10) >= 1000;
  }, 5000);
  EXPECT_GT(shot.count(255, 255, 255, 10), 1000);

  typeText(login, "kim");
  keys(login, {"Tab"});
  typeText(login, "bad");
  keys(login, {"Return"});
  std::string refused = waitForWindow("^Login$");
  ASSERT_FALSE(refused.empty());
  screenshot(refused, "login-refused");
  keys(refused, {"Return"});
  pause_ms(300);

  // The password field still has the focus after the message: replace its text.
  keys(login, {"ctrl+a", "BackSpace"});
  typeText(login, "pw1");
  keys(login, {"Return"});
  std::string window = waitForWindow("\\.sgn\\.rotate - Quorvia$");
  ASSERT_FALSE(window.empty()) << reader.app->errText();

  std::string log = reader.requests();
  EXPECT_NE(log.find("\"decoded\": {\"arg1\": \"kim\", \"arg2\": \"bad\"}"), std::string::npos) << log;
  EXPECT_NE(log.find("\"decoded\": {\"arg1\": \"kim\", \"arg2\": \"pw1\"}"), std::string::npos) << log;
  keys(window, {"alt+f", "x"});
  EXPECT_EQ(reader.app->wait(15000), 0);
  // The remember-ID mark was off: the state is stored, the ID is not.
  std::string reg = reader.registryText();
  EXPECT_NE(reg.find("\"boxcheck\"=\"false\""), std::string::npos) << reg;
  EXPECT_EQ(reg.find("\"id\"="), std::string::npos) << reg;
}

// Giving up at the login ends the reader without showing the document.
TEST_F(TarnwickGui, LoginCancelledEndsTheReader) {
  Reader reader({"--internal", "FALSE"});
  reader.start();
  std::string login = waitForWindow("^Quorvia$");
  ASSERT_FALSE(login.empty()) << reader.app->errText();
  keys(login, {"Escape"});
  EXPECT_EQ(reader.app->wait(15000), 0);
  EXPECT_EQ(reader.requests().find("/Vrel/requestAuth.do"), std::string::npos);
}

// A signal while the login waits for the user ends the reader as a cancelled login does.
TEST_F(TarnwickGui, SignalAtTheLoginEndsTheReader) {
  Reader reader({"--internal", "FALSE"});
  std::string doc = reader.document();
  reader.start({doc});
  std::string login = waitForWindow("^Quorvia$");
  ASSERT_FALSE(login.empty()) << reader.app->errText();
  kill(reader.app->pid, SIGTERM);
  EXPECT_EQ(reader.app->wait(15000), 0) << reader.app->errText();
  EXPECT_EQ(reader.copies(), 0);
}

// Documents with a status on the server are stamped: "APPROVED" (blue, drawn at opacity
// 150 over white) in the upper-right corner, "SUPERSEDED" (red) across the middle.
TEST_F(TarnwickGui, StampedDocumentsShowTheirStatus) {
  struct Case {
    const char *status;
    int r, g, b;
    bool corner;
  } cases[] = {{"1", 105, 105, 255, true}, {"2", 255, 105, 105, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    Reader reader({"--internal", "TRUE", "--status", std::string("DOC1=") + c.status});
    reader.windowSize(700, 900);
    std::string doc = reader.dir.file("doc.pdf");
    kxt::writeFile(doc, stampedDocument(reader.port));
    reader.start({doc});
    std::string window = waitForWindow("\\.sgn\\.rotate - Quorvia$");
    ASSERT_FALSE(window.empty()) << reader.app->errText();
    Shot shot;
    kxt::Ink box;
    kxt::waitUntil([&] {
      shot = screenshot(window, std::string("stamp-status-") + c.status);
      box = pixelsNear(shot, c.r, c.g, c.b, 40);
      return box.count >= 100;
    }, 5000);
    ASSERT_GT(box.count, 100);
    double cx = (box.x0 + box.x1) / 2.0 / shot.width, cy = (box.y0 + box.y1) / 2.0 / shot.height;
    if (c.corner) {
      EXPECT_GT(cx, 0.6);
      EXPECT_LT(cy, 0.2);
    } else {
      EXPECT_NEAR(cx, 0.5, 0.15);
      EXPECT_NEAR(cy, 0.5, 0.15);
    }
    EXPECT_NE(reader.requests().find("\"path\": \"/Vrel/status.do\""), std::string::npos) << reader.requests();
    keys(window, {"alt+f", "x"});
    EXPECT_EQ(reader.app->wait(15000), 0);
  }
}

// Opens a file through File > Open, typing its path into the file dialog.
void openThroughDialog(const std::string &window, const std::string &path) {
  keys(window, {"ctrl+o"});
  std::string dialog = waitForWindow("^Open$");
  ASSERT_FALSE(dialog.empty());
  keys(dialog, {"ctrl+l"});
  typeText(dialog, path);
  keys(dialog, {"Return"});
}

// Waits for the message over the reader that names a file that did not open, and closes
// it; whether it came.
bool closeOpenFailure(const std::string &name, const std::string &shot) {
  const std::string pattern = "^" + std::regex_replace(name, std::regex("\\."), "\\.") + " - Quorvia$";
  std::string box = waitForWindow(pattern);
  if (box.empty()) return false;
  screenshot(box, shot);
  keys(box, {"Return"});
  return kxt::waitUntil([&] { return findWindows(pattern).empty(); }, 10000);
}

// A file that cannot be shown is named in a message with the reason, at start and later
// on; the reader goes on without a document, its menus work, and the file stays out of
// the recent files.
TEST_F(TarnwickGui, FilesThatCannotBeShownAreReportedAndNotRemembered) {
  Reader reader({"--internal", "TRUE"});
  reader.windowSize(700, 900);
  std::string doc = reader.dir.file("doc.pdf"), text = reader.dir.file("text.pdf"),
              empty = reader.dir.file("empty.pdf"), folder = reader.dir.file("Reports");
  kxt::writeFile(doc, twoPageDocument());
  kxt::writeFile(text, "Minutes of the meeting\n");
  kxt::writeFile(empty, "");
  std::filesystem::create_directory(folder);

  reader.start({text});
  ASSERT_TRUE(closeOpenFailure("text.pdf", "open-failed-text")) << reader.app->errText();
  std::string window = waitForWindow("^Quorvia$");
  ASSERT_FALSE(window.empty()) << reader.app->errText();
  EXPECT_TRUE(reader.app->running());
  EXPECT_EQ(reader.copies(), 0);

  // Another file opens through the menu.
  openThroughDialog(window, doc);
  window = waitForWindow("\\.sgn\\.rotate - Quorvia$");
  ASSERT_FALSE(window.empty()) << reader.app->errText();
  Shot shot;
  kxt::waitUntil([&] {
    shot = screenshot(window, "open-failed-then-shown");
    return shot.count(255, 0, 0) > 400;
  }, 5000);
  EXPECT_GT(shot.count(255, 0, 0), 400);

  // A file that cannot be shown, opened while a document shows: nothing shows then.
  openThroughDialog(window, empty);
  ASSERT_TRUE(closeOpenFailure("empty.pdf", "open-failed-empty")) << reader.app->errText();
  kxt::waitUntil([&] {
    shot = screenshot(window, "open-failed-nothing-shown");
    return shot.ok() && shot.count(255, 0, 0) == 0;
  }, 5000);
  EXPECT_TRUE(shot.ok());
  EXPECT_EQ(shot.count(255, 0, 0), 0);
  EXPECT_EQ(reader.copies(), 0);
  keys(window, {"alt+f", "x"});
  EXPECT_EQ(reader.app->wait(15000), 0);

  reader.start({folder});
  ASSERT_TRUE(closeOpenFailure("Reports", "open-failed-folder")) << reader.app->errText();
  window = waitForWindow("^Quorvia$");
  ASSERT_FALSE(window.empty());
  EXPECT_TRUE(reader.app->running());
  keys(window, {"alt+f", "x"});
  EXPECT_EQ(reader.app->wait(15000), 0);

  std::string reg = reader.registryText();
  EXPECT_NE(reg.find("\"File1\"=\"" + doc + "\""), std::string::npos) << reg;
  for (const std::string &path : {text, empty, folder})
    EXPECT_EQ(reg.find(path), std::string::npos) << path << "\n" << reg;
}

// The status bar from the middle of the window to the key-state panes: the pane that
// gives the shown document's status.
Shot statusPane(const Shot &shot) {
  Shot pane;
  const int x0 = shot.width / 2, x1 = shot.width - 160, y0 = shot.height - 24;
  if (!shot.ok() || x1 <= x0 || y0 < 0) return pane;
  pane.width = x1 - x0;
  pane.height = shot.height - y0;
  for (int y = y0; y < shot.height; y++) pane.rgb.append((const char *)shot.at(x0, y), (size_t)pane.width * 3);
  return pane;
}

// The dark pixels of text.
int textPixels(const Shot &shot) {
  return kxt::inkOf(shot, [](const unsigned char *p) { return p[0] < 100 && p[1] < 100 && p[2] < 100; }).count;
}

// After a file that cannot be shown takes the place of a shown document, the window is
// one without a document, as at a start without a file: titled "Quorvia", no status in the
// status bar, and nothing names the copy that went.
TEST_F(TarnwickGui, FailedOpenAfterAShownDocumentLeavesAWindowWithoutADocument) {
  Reader reader({"--internal", "TRUE"});
  reader.windowSize(700, 900);
  const std::string doc = reader.document(), text = reader.dir.file("text.pdf");
  kxt::writeFile(text, "Minutes of the meeting\n");
  reader.start();
  std::string window = waitForWindow("^Quorvia$");
  ASSERT_FALSE(window.empty()) << reader.app->errText();
  Shot start;
  kxt::waitUntil([&] { return (start = screenshot(window, "no-document-at-start")).ok(); }, 5000);
  const Shot startPane = statusPane(start);
  ASSERT_TRUE(startPane.ok());
  EXPECT_EQ(textPixels(startPane), 0);

  // A document shows, and its status ("normal document") is written in the status bar.
  openThroughDialog(window, doc);
  ASSERT_FALSE(waitForWindow("\\.sgn\\.rotate - Quorvia$").empty()) << reader.app->errText();
  Shot shown;
  kxt::waitUntil([&] { return textPixels(statusPane(shown = screenshot(window, "no-document-shown"))) > 50; },
                 10000);
  ASSERT_GT(textPixels(statusPane(shown)), 50);

  openThroughDialog(window, text);
  ASSERT_TRUE(closeOpenFailure("text.pdf", "no-document-failed-open")) << reader.app->errText();
  EXPECT_FALSE(waitForWindow("^Quorvia$").empty());
  EXPECT_TRUE(findWindows("\\.sgn\\.rotate").empty()) << "the title names the copy that went";
  Shot after;
  kxt::waitUntil([&] { return statusPane(after = screenshot(window, "no-document-after")).rgb == startPane.rgb; },
                 5000);
  const Shot afterPane = statusPane(after);
  EXPECT_EQ(textPixels(afterPane), 0);
  EXPECT_TRUE(afterPane.rgb == startPane.rgb) << "the status bar is not that of a start without a file";
  EXPECT_EQ(reader.copies(), 0);
  keys(window, {"alt+f", "x"});
  EXPECT_EQ(reader.app->wait(15000), 0);
}

// What cannot be a document is refused before the rotation tool runs: the tool would wait
// on a pipe until its time limit and read a large file of something else to its end. A
// stand-in tool beside the reader notes every run; a PDF file still reaches it.
TEST_F(TarnwickGui, PipesAndLargeOtherFilesNeverReachTheTool) {
  Reader reader({"--internal", "TRUE"});
  const std::string runs = reader.toolThatNotesItsRuns();
  const std::string pipe = reader.dir.file("pipe.pdf"), large = reader.dir.file("large.pdf");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  kxt::writeFile(large, "");
  std::filesystem::resize_file(large, (std::uintmax_t)2 << 30);   // 2 GiB of zeros, sparse

  for (const std::string &file : {pipe, large}) {
    const std::string name = std::filesystem::path(file).filename().string();
    SCOPED_TRACE(name);
    reader.start({file});
    const bool reported = closeOpenFailure(name, "refused-before-the-tool-" + name);
    EXPECT_FALSE(kxt::fileExists(runs)) << "the tool was started for " << kxt::readFile(runs);
    EXPECT_TRUE(reported) << reader.app->errText();
    std::string window = reported ? waitForWindow("^Quorvia$") : "";
    EXPECT_FALSE(window.empty()) << reader.app->errText();
    if (window.empty()) {
      reader.app->stop();
    } else {
      keys(window, {"alt+f", "x"});
      EXPECT_EQ(reader.app->wait(15000), 0);
    }
    std::filesystem::remove(runs);
  }

  // The stand-in is run for a PDF file, and as it fails, the file itself is shown.
  std::string doc = reader.document();
  reader.start({doc});
  std::string window = waitForWindow("^doc\\.pdf - Quorvia$");
  ASSERT_FALSE(window.empty()) << reader.app->errText();
  EXPECT_EQ(kxt::readFile(runs), doc + "\n");
  keys(window, {"alt+f", "x"});
  EXPECT_EQ(reader.app->wait(15000), 0);
}

// A recent file that no longer opens is reported and leaves the recent files; the other
// entry stays and opens. Entry 1 and the entries below it take different roads.
TEST_F(TarnwickGui, RecentFileThatFailsToOpenLeavesTheList) {
  for (int entry : {1, 2}) {
    SCOPED_TRACE(entry);
    Reader reader({"--internal", "TRUE"});
    reader.windowSize(700, 900);
    const std::string first = reader.document("first.pdf"), second = reader.document("second.pdf");
    reader.recentFiles({first, second});
    const std::string broken = entry == 1 ? first : second, kept = entry == 1 ? second : first;
    kxt::writeFile(broken, "Minutes of the meeting\n");

    reader.start();
    std::string window = waitForWindow("^Quorvia$");
    ASSERT_FALSE(window.empty()) << reader.app->errText();
    keys(window, {"alt+f", std::to_string(entry)});
    const std::string name = std::filesystem::path(broken).filename().string();
    ASSERT_TRUE(closeOpenFailure(name, "recent-file-failed-" + std::to_string(entry))) << reader.app->errText();
    // The list is saved as it changes.
    std::string reg;
    kxt::waitUntil([&] { return (reg = reader.registryText()).find(broken) == std::string::npos; }, 10000);
    EXPECT_EQ(reg.find(broken), std::string::npos) << reg;
    EXPECT_NE(reg.find("\"File1\"=\"" + kept + "\""), std::string::npos) << reg;

    // The entry that is left is the first now.
    keys(window, {"alt+f", "1"});
    window = waitForWindow("\\.sgn\\.rotate - Quorvia$");
    ASSERT_FALSE(window.empty()) << reader.app->errText();
    keys(window, {"alt+f", "x"});
    EXPECT_EQ(reader.app->wait(15000), 0);
    reg = reader.registryText();
    EXPECT_EQ(reg.find(broken), std::string::npos) << reg;
    EXPECT_NE(reg.find("\"File1\"=\"" + kept + "\""), std::string::npos) << reg;
  }
}

// A file opened by a relative path is remembered by its full path, so the recent file
// opens from any folder; the copy the reader shows is never remembered.
TEST_F(TarnwickGui, RecentFilesKeepFullPaths) {
  Reader reader({"--internal", "TRUE"});
  std::string doc = reader.document("work/docs/doc.pdf");
  reader.start({"docs/doc.pdf"}, reader.dir.file("work"));
  std::string window = waitForWindow("\\.sgn\\.rotate - Quorvia$");
  ASSERT_FALSE(window.empty()) << reader.app->errText();
  keys(window, {"alt+f", "x"});
  EXPECT_EQ(reader.app->wait(15000), 0);
  std::string reg = reader.registryText();
  EXPECT_NE(reg.find("\"File1\"=\"" + std::filesystem::canonical(doc).string() + "\""), std::string::npos) << reg;
  EXPECT_EQ(reg.find(".rotate"), std::string::npos) << reg;
}

// A signal while a dialog waits for the user ends the reader at once, and the copy of the
// shown document goes first.
TEST_F(TarnwickGui, SignalWhileADialogWaitsRemovesTheCopy) {
  Reader reader({"--internal", "TRUE"});
  std::string doc = reader.document();
  reader.start({doc});
  std::string window = waitForWindow("\\.sgn\\.rotate - Quorvia$");
  ASSERT_FALSE(window.empty()) << reader.app->errText();
  EXPECT_EQ(reader.copies(), 1);
  keys(window, {"alt+h", "a"});
  // The about box's title is not Latin-1, so it is not in the name xdotool searches: its
  // windows are asked for their titles one by one.
  ASSERT_TRUE(kxt::waitUntil([] {
    for (const std::string &id : findWindows("")) {
      std::string title = kxt::run({"xdotool", "getwindowname", id}).out;
      if (title == "Quorvia 정보\n") return true;
    }
    return false;
  }, 20000));
  kill(reader.app->pid, SIGTERM);
  EXPECT_EQ(reader.app->wait(15000), 0) << reader.app->errText();
  EXPECT_EQ(reader.copies(), 0);
}

// A document the rotation tool refuses (a line annotation whose intent is of a wrong
// kind) is shown from its own path, and no copy is left behind.
TEST_F(TarnwickGui, ToolFailureShowsTheFileItself) {
  Reader reader({"--internal", "TRUE"});
  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [4 0 R] /Contents 6 0 R >>");
  b.add("<< /Type /Annot /Subtype /Line /Rect [10 10 50 50] /L [10 10 50 50] /IT 5 /AP << /N 5 0 R >> >>");
  b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 40 40]", "0 0 m 40 40 l S");
  b.addStream("", "1 0 0 rg 50 150 100 100 re f");
  std::string doc = reader.dir.file("refused.pdf");
  kxt::writeFile(doc, b.build());
  reader.start({doc});
  std::string window = waitForWindow("^refused\\.pdf - Quorvia$");
  ASSERT_FALSE(window.empty()) << reader.app->errText();
  EXPECT_EQ(reader.copies(), 0);
  keys(window, {"alt+f", "x"});
  EXPECT_EQ(reader.app->wait(15000), 0);
}

// The copy that after holds and before does not.
std::string newCopy(const std::set<std::string> &before, const std::set<std::string> &after) {
  for (const std::string &name : after)
    if (!before.count(name)) return name;
  return "";
}

// Waits until n windows of readers showing a rotated copy are up.
bool waitForReaderWindows(size_t n, int timeoutMs = 20000) {
  return kxt::waitUntil([&] { return findWindows("\\.sgn\\.rotate - Quorvia$").size() >= n; }, timeoutMs);
}

// SIGINT, SIGTERM and SIGHUP close the reader as File > Exit does: it ends with 0, its
// copy gone, its window's place saved. A reader killed outright leaves its copy; the next
// reader to start removes it, never the copy of a reader that still runs.
TEST_F(TarnwickGui, SignalsCloseTheReaderAndCopiesOfGoneReadersGo) {
  Reader reader({"--internal", "TRUE"});
  std::string doc = reader.document();
  using Names = std::set<std::string>;

  std::unique_ptr<Background> a = reader.launch({doc});
  Names withA = reader.waitForCopies([](const Names &n) { return n.size() == 1; });
  ASSERT_EQ(withA.size(), 1u) << a->errText();
  std::unique_ptr<Background> b = reader.launch({doc});
  Names withB = reader.waitForCopies([](const Names &n) { return n.size() == 2; });
  ASSERT_EQ(withB.size(), 2u) << b->errText();
  std::string copyA = *withA.begin(), copyB = newCopy(withA, withB);
  ASSERT_TRUE(waitForReaderWindows(2));
  kill(b->pid, SIGKILL);
  b->wait(15000);
  EXPECT_EQ(reader.copyNames(), withB) << "a reader killed outright leaves its copy";

  std::unique_ptr<Background> c = reader.launch({doc});
  Names withC = reader.waitForCopies([&](const Names &n) { return n.size() == 2 && !n.count(copyB); });
  ASSERT_EQ(withC.size(), 2u) << c->errText();
  EXPECT_EQ(withC.count(copyA), 1u) << "the running reader's copy stays";
  std::string copyC = newCopy(withA, withC);
  ASSERT_TRUE(waitForReaderWindows(2));

  EXPECT_EQ(reader.registryText().find("WindowInfo"), std::string::npos);
  // The readers have settled: a signal must close a reader that waits for nothing else.
  pause_ms(2000);
  kill(a->pid, SIGTERM);
  EXPECT_EQ(a->wait(15000), 0) << a->errText();
  EXPECT_EQ(reader.copyNames(), Names{copyC});
  EXPECT_NE(reader.registryText().find("WindowInfo"), std::string::npos) << "closed as File > Exit closes";
  kill(c->pid, SIGHUP);
  EXPECT_EQ(c->wait(15000), 0) << c->errText();
  EXPECT_TRUE(reader.copyNames().empty());

  std::unique_ptr<Background> d = reader.launch({doc});
  ASSERT_EQ(reader.waitForCopies([](const Names &n) { return n.size() == 1; }).size(), 1u) << d->errText();
  ASSERT_TRUE(waitForReaderWindows(1));
  pause_ms(2000);
  kill(d->pid, SIGINT);
  EXPECT_EQ(d->wait(15000), 0) << d->errText();
  EXPECT_TRUE(reader.copyNames().empty());
}

// The wheel scrolls through a page taller than the window, goes on to the next page at
// its end and back to the previous one at its top: every page is reached.
TEST_F(TarnwickGui, WheelGoesThroughEveryPage) {
  Reader reader({"--internal", "TRUE"});
  reader.windowSize(700, 900);
  // Three pages taller than the window, each with a band of its colour along its whole
  // height: red, blue, green.
  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 >>");
  const char *colours[] = {"1 0 0", "0 0 1", "0 1 0"};
  for (const char *colour : colours) {
    int page = (int)b.objects.size() + 1;
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 1200] /Contents " + std::to_string(page + 1) + " 0 R >>");
    b.addStream("", std::string(colour) + " rg 40 0 60 1200 re f");
  }
  std::string doc = reader.dir.file("tall.pdf");
  kxt::writeFile(doc, b.build());
  reader.start({doc});
  std::string window = waitForWindow("\\.sgn\\.rotate - Quorvia$");
  ASSERT_FALSE(window.empty()) << reader.app->errText();

  // Which page shows: the colour of its band.
  auto shownPage = [&](const std::string &name) {
    Shot shot = screenshot(window, name);
    const int rgb[3][3] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}};
    int page = -1;
    for (int i = 0; i < 3; i++) {
      if (shot.count(rgb[i][0], rgb[i][1], rgb[i][2]) < 1000) continue;
      if (page >= 0) return -2;   // two pages at once
      page = i;
    }
    return page;
  };
  auto wheel = [&](int button, int notches, int expectedPage, const std::string &name) {
    kxt::run({"xdotool", "mousemove", "--window", window, "350", "450"});
    kxt::run({"xdotool", "click", "--repeat", std::to_string(notches), "--delay", "30", std::to_string(button)});
    int page = -1;
    kxt::waitUntil([&] { return (page = shownPage(name)) == expectedPage; }, 5000);
    return page;
  };
  int page = -1;
  kxt::waitUntil([&] { return (page = shownPage("wheel-start")) == 0; }, 5000);
  ASSERT_EQ(page, 0);
  // One notch scrolls within the tall page.
  EXPECT_EQ(wheel(5, 1, 0, "wheel-one-notch"), 0);
  EXPECT_EQ(wheel(5, 80, 2, "wheel-down"), 2) << "the last page is reached";
  EXPECT_EQ(wheel(5, 5, 2, "wheel-down-past-the-end"), 2);
  EXPECT_EQ(wheel(4, 80, 0, "wheel-up"), 0) << "and the first again";
  keys(window, {"alt+f", "x"});
  EXPECT_EQ(reader.app->wait(15000), 0);
}

// Why ./run.sh's reader cannot be tried from this build ("" when it can): run.sh runs the
// build in build/, and uses the local test server only without a hub.properties there.
std::string runScriptSkipReason() {
  std::string bin = kxt::RunScript::repo() + "/build/bin";
  if (!kxt::RunScript::testsTheRepositoryBuild() || !kxt::fileExists(bin + "/Tarnwick"))
    return "run.sh runs the build in build/; these tests belong to another one";
  if (kxt::fileExists(bin + "/hub.properties")) return "build/bin/hub.properties names a server of its own";
  return "";
}

// "./run.sh tarnwick DOC" run from the folder work, DOC (a path relative to work) made
// there as a two-page document.
std::vector<std::string> runScriptReaderArgv(const kxt::RunScript &stubs, const kxt::TempDir &work,
                                             const std::string &doc) {
  std::filesystem::create_directories(std::filesystem::path(work.file(doc)).parent_path());
  kxt::writeFile(work.file(doc), twoPageDocument());
  return stubs.argv(work.path, {"tarnwick", doc});
}

// The environment of that run: a private runtime folder, work/run, for the reader's copies.
std::vector<std::string> runScriptReaderEnv(const kxt::TempDir &work) {
  std::filesystem::create_directories(work.file("run"));
  std::filesystem::permissions(work.file("run"), std::filesystem::perms::owner_all);
  return {"XDG_RUNTIME_DIR=" + work.file("run"), "ASAN_OPTIONS=detect_leaks=0", "NO_AT_BRIDGE=1"};
}

// ./run.sh tarnwick from another folder opens a path relative to that folder, and without
// a hub.properties beside the reader it starts the local test server and says so. The
// build step is a stand-in (run_script.h): nothing is built here.
TEST_F(TarnwickGui, RunScriptOpensARelativePathAgainstTheTestServer) {
  std::string skip = runScriptSkipReason();
  if (!skip.empty()) GTEST_SKIP() << skip;
  kxt::RunScript stubs;
  kxt::TempDir work;
  Background runSh(runScriptReaderArgv(stubs, work, "docs/doc.pdf"), runScriptReaderEnv(work));
  // The file opened through the tool: the copy's name in the title.
  std::string window = waitForWindow("\\.sgn\\.rotate - Quorvia$");
  ASSERT_FALSE(window.empty()) << runSh.errText();
  EXPECT_TRUE(std::regex_search(runSh.errText(),
                                std::regex("hub\\.properties names a server: the reader uses the local test "
                                           "server on 127\\.0\\.0\\.1:[0-9]+\n")))
      << runSh.errText();
  EXPECT_EQ(runSh.errText().find("progress"), std::string::npos) << "the build says nothing";
  // SIGTERM to run.sh reaches the reader, which closes as File > Exit does.
  pause_ms(2000);
  kill(runSh.pid, SIGTERM);
  EXPECT_EQ(runSh.wait(15000), 0) << runSh.errText();
  EXPECT_TRUE(findWindows("Quorvia").empty());
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(work.file("run/Tarnwick"), ec)) << "no copy is left";
}

// The process of the reader that ./run.sh (process runSh) started; -1 when none is found.
int readerOf(int runSh) {
  const std::string proc = "/proc/" + std::to_string(runSh);
  std::string children = kxt::readFile(proc + "/task/" + std::to_string(runSh) + "/children");
  size_t start = 0;
  while (start < children.size()) {
    size_t end = children.find(' ', start);
    if (end == std::string::npos) end = children.size();
    std::string pid = children.substr(start, end - start);
    start = end + 1;
    if (!pid.empty() && kxt::readFile("/proc/" + pid + "/comm") == "Tarnwick\n") return std::stoi(pid);
  }
  return -1;
}

// The reader that ./run.sh starts in the background closes on a SIGINT of its own, as one
// started in the foreground does, and run.sh ends with it.
TEST_F(TarnwickGui, RunScriptReaderClosesOnItsOwnInterrupt) {
  std::string skip = runScriptSkipReason();
  if (!skip.empty()) GTEST_SKIP() << skip;
  kxt::RunScript stubs;
  kxt::TempDir work;
  Background runSh(runScriptReaderArgv(stubs, work, "doc.pdf"), runScriptReaderEnv(work));
  ASSERT_FALSE(waitForWindow("\\.sgn\\.rotate - Quorvia$").empty()) << runSh.errText();
  int reader = readerOf(runSh.pid);
  ASSERT_GT(reader, 0);
  pause_ms(2000);
  kill(reader, SIGINT);
  EXPECT_EQ(runSh.wait(15000), 0) << runSh.errText();
  EXPECT_TRUE(findWindows("Quorvia").empty());
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(work.file("run/Tarnwick"), ec)) << "no copy is left";
  if (runSh.running()) kill(reader, SIGTERM);
}

}  // namespace
