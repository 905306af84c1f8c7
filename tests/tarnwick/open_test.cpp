// Opening a document through the rotation tool, without the window: the private folder
// of the rotated copies, their names, the process runner and the path the view shows.
// The real "Turnleaf" beside the test program writes the copies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include "RotateOpen.h"
#include "kx_process.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

using kxt::TempDir;

// An environment variable set for one test and restored afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

mode_t modeOf(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return (mode_t)-1;
  return st.st_mode & 07777;
}

std::vector<std::string> filesIn(const std::string &folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().string());
  return names;
}

// Each page object's own /Rotate entry (not inherited), -1 where it has none; empty when
// the file does not open.
std::vector<int> ownRotations(const std::string &path) {
  std::vector<int> result;
  kxt::Engine engine;
  fz_context *ctx = engine.ctx;
  if (!ctx) return result;
  pdf_document *doc = nullptr;
  fz_var(doc);
  fz_try(ctx) {
    doc = ::pdf_open_document(ctx, path.c_str());
    int n = pdf_count_pages(ctx, doc);
    for (int i = 0; i < n; i++) {
      pdf_obj *rotate = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, i), PDF_NAME(Rotate));
      result.push_back(pdf_is_int(ctx, rotate) ? pdf_to_int(ctx, rotate) : -1);
    }
  }
  fz_always(ctx) pdf_drop_document(ctx, doc);
  fz_catch(ctx) result.clear();
  return result;
}

// Every test gets its own runtime folder, so the copies land in a private test place.
class OpenThroughTool : public ::testing::Test {
 protected:
  OpenThroughTool() : runtime_(root.file("run")), tmpdir_(root.file("tmp")) {
    mkdir(runtime_.c_str(), 0700);
    mkdir(tmpdir_.c_str(), 0700);
    xdg_.reset(new ScopedEnv("XDG_RUNTIME_DIR", runtime_.c_str()));
    tmp_.reset(new ScopedEnv("TMPDIR", tmpdir_.c_str()));
  }

  std::string folder() const { return runtime_ + "/Tarnwick"; }
  std::string fallbackFolder() const { return tmpdir_ + "/Tarnwick-" + std::to_string((unsigned long)geteuid()); }

  TempDir root;
  std::string runtime_;
  std::string tmpdir_;
  std::unique_ptr<ScopedEnv> xdg_;
  std::unique_ptr<ScopedEnv> tmp_;
};

// ---------------------------------------------------------------------------------------
// The path the view shows

TEST_F(OpenThroughTool, GoodDocumentIsShownFromAPrivateRotatedCopy) {
  ASSERT_TRUE(kxt::fileExists(kxp::program_dir() + "/Turnleaf")) << "the tool is built beside the tests";
  std::string in = root.file("in.pdf");
  std::string original = kxt::simplePages(3, "", "/Rotate 270");
  kxt::writeFile(in, original);
  ASSERT_EQ(ownRotations(in), (std::vector<int>{-1, -1, -1}));

  // Even with nothing masked the copy is the user's alone.
  ScopedUmask mask(0);
  std::string rotatePath;
  std::string shown = PrepareShownFile(in, &rotatePath);

  EXPECT_EQ(shown, rotatePath);
  ASSERT_NE(shown, in);
  EXPECT_EQ(shown.rfind(folder() + "/~", 0), 0u) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 11), ".sgn.rotate") << shown;
  ASSERT_TRUE(kxt::fileExists(shown));
  EXPECT_EQ(modeOf(shown), (mode_t)0600);
  EXPECT_EQ(modeOf(folder()), (mode_t)0700);
  EXPECT_EQ(ownRotations(shown), (std::vector<int>{270, 270, 270}));
  EXPECT_EQ(kxt::readFile(in), original) << "the file itself is never changed";
  EXPECT_EQ(filesIn(folder()), std::vector<std::string>{shown});
  DeleteRotatedCopy(rotatePath);
}

TEST_F(OpenThroughTool, FailedRunShowsTheFileItselfAndLeavesNoCopy) {
  std::string notPdf = root.file("letter.pdf");
  kxt::writeFile(notPdf, "Dear reader,\nthis is not a PDF.\n");
  std::string aFolder = root.file("folder.pdf");
  mkdir(aFolder.c_str(), 0700);
  struct Case {
    const char *name;
    std::string file;
  } cases[] = {
      {"not a PDF", notPdf},
      {"missing file", root.file("missing.pdf")},
      {"a folder in the file's place", aFolder},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A copy of the document shown before, which the viewer has already closed.
    std::string previous = folder() + "/~previous.sgn.rotate";
    ASSERT_FALSE(MakeTempFolder("Tarnwick").empty());
    kxt::writeFile(previous, "old copy");
    std::string rotatePath = previous;
    std::string shown = PrepareShownFile(c.file, &rotatePath);
    EXPECT_EQ(shown, c.file);
    EXPECT_NE(rotatePath, previous);
    EXPECT_FALSE(kxt::fileExists(rotatePath));
    EXPECT_TRUE(filesIn(folder()).empty()) << "the previous copy and the failed one are gone";
  }
}

// A stand-in for the rotation tool: a script that copies -inpdf to -outpdf and then
// runs on for as long as `sleep` says.
std::string standInTool(const TempDir &root, const char *name, const char *sleep) {
  std::string path = root.file(name);
  kxt::writeFile(path, std::string("#!/bin/sh\n[ \"$1\" = -inpdf ] && [ \"$3\" = -outpdf ] || exit 9\n"
                                   "cp \"$2\" \"$4\" || exit 8\necho $$ > \"$4.pid\"\nexec sleep ") +
                           sleep + "\n");
  chmod(path.c_str(), 0700);
  return path;
}

// The reader waits for the tool only so long: a tool still running then is stopped and
// the file itself is shown, as when the tool fails; its copy is not left behind.
TEST_F(OpenThroughTool, ToolStillRunningAtTheTimeLimitIsStoppedAndTheFileItselfShown) {
  EXPECT_EQ(kToolTimeLimitMs, 120000);
  std::string in = root.file("in.pdf");
  kxt::writeFile(in, kxt::simplePages(1));
  struct Case {
    const char *name;
    const char *sleep;
    bool inTime;
  } cases[] = {
      {"ends in time", "0", true},
      {"runs on", "30", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string tool = standInTool(root, "tool.sh", c.sleep);
    std::string rotatePath;
    auto start = std::chrono::steady_clock::now();
    std::string shown = PrepareShownFile(in, &rotatePath, tool, 1500);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 10.0);
    std::string pid = kxt::readFile(rotatePath + ".pid");
    ASSERT_FALSE(pid.empty()) << "the stand-in ran with -inpdf, the file, -outpdf and the copy";
    EXPECT_FALSE(kxt::fileExists("/proc/" + pid.substr(0, pid.size() - 1))) << "the tool has ended";
    unlink((rotatePath + ".pid").c_str());
    if (c.inTime) {
      EXPECT_EQ(shown, rotatePath);
      EXPECT_EQ(kxt::readFile(shown), kxt::readFile(in));
    } else {
      EXPECT_GE(seconds, 1.4);
      EXPECT_EQ(shown, in);
      EXPECT_TRUE(filesIn(folder()).empty()) << "the stopped tool's copy is gone";
    }
    DeleteRotatedCopy(rotatePath);
  }
}

TEST_F(OpenThroughTool, EmptyFileNameShowsNothing) {
  std::string rotatePath;
  EXPECT_EQ(PrepareShownFile("", &rotatePath), "");
  // The copy path is made all the same, but nothing is written to it.
  EXPECT_EQ(rotatePath.rfind(folder() + "/~", 0), 0u) << rotatePath;
  EXPECT_TRUE(filesIn(folder()).empty());
}

TEST_F(OpenThroughTool, OnlyTheCopyShownLastLives) {
  std::vector<std::string> files;
  for (int i = 0; i < 3; i++) {
    files.push_back(root.file("doc" + std::to_string(i) + ".pdf"));
    kxt::writeFile(files.back(), kxt::simplePages(i + 1, "/Rotate 90"));
  }
  std::string rotatePath;
  std::set<std::string> copies;
  for (size_t i = 0; i < files.size(); i++) {
    SCOPED_TRACE(files[i]);
    std::string shown = PrepareShownFile(files[i], &rotatePath);
    EXPECT_EQ(shown, rotatePath);
    EXPECT_EQ(filesIn(folder()), std::vector<std::string>{shown});
    EXPECT_EQ(ownRotations(shown), std::vector<int>(i + 1, 90));
    copies.insert(shown);
  }
  EXPECT_EQ(copies.size(), files.size()) << "every document gets a new copy";

  // Opening the shown copy itself: it is read before it goes, and the new copy replaces it.
  std::string before = rotatePath;
  std::string shown = PrepareShownFile(before, &rotatePath);
  EXPECT_NE(shown, before);
  EXPECT_EQ(shown, rotatePath);
  EXPECT_EQ(ownRotations(shown), std::vector<int>(3, 90));
  EXPECT_EQ(filesIn(folder()), std::vector<std::string>{shown});

  // When the view goes, so does the last copy.
  DeleteRotatedCopy(rotatePath);
  EXPECT_TRUE(filesIn(folder()).empty());
  DeleteRotatedCopy(rotatePath);  // already gone: nothing happens
  DeleteRotatedCopy("");
}

TEST_F(OpenThroughTool, RefusedFolderShowsTheFileItself) {
  std::string elsewhere = root.file("elsewhere");
  mkdir(elsewhere.c_str(), 0700);
  ASSERT_EQ(symlink(elsewhere.c_str(), folder().c_str()), 0);
  std::string in = root.file("in.pdf");
  kxt::writeFile(in, kxt::simplePages(1));
  std::string rotatePath = "unchanged";
  EXPECT_EQ(PrepareShownFile(in, &rotatePath), in);
  EXPECT_EQ(rotatePath, "");
  EXPECT_TRUE(filesIn(elsewhere).empty()) << "nothing is written through the link";
}

// ---------------------------------------------------------------------------------------
// The private folder

TEST_F(OpenThroughTool, FolderIsMadePrivateAndUnsafeFoldersAreRefused) {
  std::string elsewhere = root.file("elsewhere");
  mkdir(elsewhere.c_str(), 0700);
  struct Case {
    const char *name;
    std::function<void(const std::string &)> prepare;
    mode_t mask;
    bool accepted;
  } cases[] = {
      {"missing, made", [](const std::string &) {}, 022, true},
      {"missing, made under a mask that takes the user's rights", [](const std::string &) {}, 0277, true},
      {"existing private folder, kept", [](const std::string &p) { mkdir(p.c_str(), 0700); }, 022, true},
      {"link to a private folder",
       [&](const std::string &p) { ASSERT_EQ(symlink(elsewhere.c_str(), p.c_str()), 0); }, 022, false},
      {"open to everyone",
       [](const std::string &p) {
         mkdir(p.c_str(), 0700);
         chmod(p.c_str(), 0777);
       },
       022, false},
      {"readable by the group",
       [](const std::string &p) {
         mkdir(p.c_str(), 0700);
         chmod(p.c_str(), 0750);
       },
       022, false},
      {"a file in its place", [](const std::string &p) { kxt::writeFile(p, "x"); }, 022, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder());
    c.prepare(folder());
    std::string made;
    {
      ScopedUmask mask(c.mask);
      made = MakeTempFolder("Tarnwick");
    }
    if (c.accepted) {
      EXPECT_EQ(made, folder());
      EXPECT_EQ(modeOf(folder()), (mode_t)0700);
    } else {
      EXPECT_EQ(made, "");
    }
  }
  EXPECT_EQ(modeOf(elsewhere), (mode_t)0700);

  // A folder someone else owns is refused (only the superuser can make one here).
  if (geteuid() == 0) {
    std::filesystem::remove_all(folder());
    mkdir(folder().c_str(), 0700);
    ASSERT_EQ(chown(folder().c_str(), 65534, 65534), 0);
    EXPECT_EQ(MakeTempFolder("Tarnwick"), "");
  }
}

TEST_F(OpenThroughTool, WithoutAUsableRuntimeFolderTheTemporaryFolderGetsAPerUserFolder) {
  std::string open = root.file("open");
  mkdir(open.c_str(), 0700);
  chmod(open.c_str(), 0777);
  std::string file = root.file("file");
  kxt::writeFile(file, "x");
  struct Case {
    const char *name;
    const char *runtime;  // nullptr: not set
  } cases[] = {
      {"not set", nullptr},
      {"empty", ""},
      {"relative", "run"},
      {"missing", "/nonexistent/run"},
      {"writable by others", open.c_str()},
      {"a file", file.c_str()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(fallbackFolder());
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(MakeTempFolder("Tarnwick"), fallbackFolder());
    EXPECT_EQ(modeOf(fallbackFolder()), (mode_t)0700);
  }
  // Without TMPDIR the shared /tmp is used, again through the user's own folder.
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv tmp("TMPDIR", nullptr);
  std::string shared = "/tmp/Tarnwick-" + std::to_string((unsigned long)geteuid());
  bool existed = kxt::fileExists(shared);
  EXPECT_EQ(MakeTempFolder("Tarnwick"), shared);
  if (!existed) rmdir(shared.c_str());
  // A trailing slash of the runtime folder makes no double slash.
  ScopedEnv slash("XDG_RUNTIME_DIR", (runtime_ + "/").c_str());
  EXPECT_EQ(MakeTempFolder("Tarnwick"), folder());
}

// ---------------------------------------------------------------------------------------
// Names of the copies

TEST_F(OpenThroughTool, GuidTextsAreRandomUpperCaseHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; i++) {
    char buf[40];
    std::fill(buf, buf + sizeof buf, 'Z');
    ASSERT_EQ(MakeGuidString(buf), 1);
    EXPECT_EQ(buf[32], 0);
    EXPECT_EQ(buf[33], 'Z') << "no more than 33 bytes are written";
    std::string text(buf);
    EXPECT_TRUE(std::regex_match(text, std::regex("[0-9A-F]{32}"))) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST_F(OpenThroughTool, UniqueNamesCarryTimeClockAndTwoGuids) {
  const std::regex pattern(R"(^~(\d{14})(\d+)([0-9A-F]{32})([0-9A-F]{32})\.sgn$)");
  auto localStamp = [] {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    return std::string(buf);
  };
  std::set<std::string> names;
  long lastClock = -1;
  for (int i = 0; i < 20; i++) {
    std::string before = localStamp();
    std::string name = MakeUniqueTempName();
    std::string after = localStamp();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, pattern)) << name;
    EXPECT_LE(before, m[1].str()) << name;
    EXPECT_GE(after, m[1].str()) << name;
    long clock = std::stol(m[2].str());
    EXPECT_GE(clock, lastClock) << "the clock count never goes back";
    lastClock = clock;
    EXPECT_NE(m[3].str(), m[4].str());
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 20u);
}

// ---------------------------------------------------------------------------------------
// The process runner

TEST_F(OpenThroughTool, RunnerGivesTheExitCodeOrAFailure) {
  struct Case {
    const char *name;
    std::vector<std::string> argv;
    int expected;
  } cases[] = {
      {"success", {"/bin/sh", "-c", "exit 0"}, 0},
      {"exit code 3", {"/bin/sh", "-c", "exit 3"}, 3},
      {"exit code 255", {"/bin/sh", "-c", "exit 255"}, 255},
      {"missing program", {root.file("no-such-program")}, -1},
      {"not a program", {root.path}, -1},
      {"killed by a signal", {"/bin/sh", "-c", "kill -KILL $$"}, -1},
      {"nothing to run", {}, -1},
      {"a name looked up on PATH is not run", {"sh", "-c", "exit 0"}, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunProcessAndWait(c.argv, true), c.expected);
  }
}

TEST_F(OpenThroughTool, RunnerStopsAProgramStillRunningAtItsTimeLimit) {
  std::string pidFile = root.file("pid");
  struct Case {
    const char *name;
    std::string script;
    int expected;
    double atLeast, below;  // seconds
  } cases[] = {
      {"ends within the limit", "exit 3", 3, 0, 5},
      {"stopped at the limit", "echo $$ > " + pidFile + "; exec sleep 30", -1, 0.4, 5},
      // A program that ignores SIGTERM is killed a few seconds later.
      {"killed when it ignores the request", "trap '' TERM; echo $$ > " + pidFile + "; while :; do sleep 1; done",
       -1, 3.0, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pidFile);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunProcessAndWait({"/bin/sh", "-c", c.script}, true, 500), c.expected);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, c.atLeast);
    EXPECT_LT(seconds, c.below);
    std::string pid = kxt::readFile(pidFile);
    if (!pid.empty()) {
      EXPECT_FALSE(kxt::fileExists("/proc/" + pid.substr(0, pid.size() - 1))) << "the program has ended";
    }
  }
}

TEST_F(OpenThroughTool, RunnerWithoutWaitReturnsOnceStarted) {
  ASSERT_EQ(RunProcessAndWait({"/bin/sh", "-c", "exit 3"}, false), 0);
  int status = 0;
  pid_t ended;
  do {
    ended = waitpid(-1, &status, 0);
  } while (ended < 0 && errno == EINTR);
  ASSERT_GT(ended, 0) << "the program was started";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(RunProcessAndWait({root.file("no-such-program")}, false), -1);
}

TEST_F(OpenThroughTool, ArgumentsReachTheProgramUnchanged) {
  std::string pwned = root.file("pwned");
  const std::string args[] = {
      "a \"b\" c",
      "it's",
      "",
      "  two  spaces  ",
      "$(touch " + pwned + ")",
      "x; touch " + pwned,
      "`touch " + pwned + "`",
      "back\\slash \\\"",
      "*",
      "line\nbreak",
      "-outpdf",
      "한글 문서.pdf",
  };
  for (const std::string &arg : args) {
    SCOPED_TRACE(arg);
    std::string out = root.file("out.txt");
    std::filesystem::remove(out);
    ASSERT_EQ(RunProcessAndWait({"/bin/sh", "-c", "printf %s \"$1\" > \"$2\"", "sh", arg, out}, true), 0);
    EXPECT_EQ(kxt::readFile(out), arg);
  }
  EXPECT_FALSE(kxt::fileExists(pwned)) << "no shell ever saw the arguments";
}

TEST_F(OpenThroughTool, RunnerHidesStandardStreamsAndHandsDownNoDescriptors) {
  // A descriptor of the reader that would survive exec.
  int fd = open(root.path.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const int kHigh = 57;
  ASSERT_EQ(dup2(fd, kHigh), kHigh);
  close(fd);
  std::string script =
      "for n in 0 1 2; do [ \"$(readlink /proc/$$/fd/$n)\" = /dev/null ] || exit 1$n; done; "
      "[ -e /proc/$$/fd/" + std::to_string(kHigh) + " ] && exit 20; exit 0";
  EXPECT_EQ(RunProcessAndWait({"/bin/sh", "-c", script}, true), 0);
  close(kHigh);
}

// ---------------------------------------------------------------------------------------
// Copies left by readers that are gone

// A reader in a process of its own: it opens the file through the tool, says which copy
// it shows, then either runs on (until the test kills it) or is killed at once, as a
// reader ended by SIGKILL, leaving its copy behind.
struct ReaderProcess {
  pid_t pid = -1;
  std::string shown;
  ReaderProcess(const std::string &file, bool runOn) {
    int p[2];
    if (pipe(p) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(p[0]);
      std::string rotatePath;
      std::string path = PrepareShownFile(file, &rotatePath) + "\n";
      if (write(p[1], path.data(), path.size()) < 0) _exit(1);
      if (!runOn) raise(SIGKILL);
      for (;;) pause();
    }
    close(p[1]);
    char c;
    while (read(p[0], &c, 1) == 1 && c != '\n') shown += c;
    close(p[0]);
  }
  void kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~ReaderProcess() { kill(); }
};

TEST_F(OpenThroughTool, CopiesOfReadersThatAreGoneGoAndThoseOfRunningReadersStay) {
  std::string in = root.file("in.pdf");
  kxt::writeFile(in, kxt::simplePages(1, "/Rotate 90"));
  ReaderProcess running(in, true);
  ReaderProcess gone(in, false);
  waitpid(gone.pid, nullptr, 0);
  gone.pid = -1;
  ASSERT_EQ(running.shown.rfind(folder() + "/~", 0), 0u) << running.shown;
  ASSERT_EQ(gone.shown.rfind(folder() + "/~", 0), 0u) << gone.shown;
  ASSERT_TRUE(kxt::fileExists(gone.shown)) << "a killed reader leaves its copy";

  RemoveAbandonedCopies(folder());
  EXPECT_EQ(filesIn(folder()), std::vector<std::string>{running.shown});
  EXPECT_EQ(filesIn(runtime_ + "/kx-locks"), std::vector<std::string>{CopyLockPath(running.shown)});

  // Once that reader is gone too, the next sweep takes its copy and lock.
  running.kill();
  RemoveAbandonedCopies(folder());
  EXPECT_TRUE(filesIn(folder()).empty());
  EXPECT_TRUE(filesIn(runtime_ + "/kx-locks").empty());
}

TEST_F(OpenThroughTool, SweepKnowsCopiesUnfinishedFilesAndLocksAndLeavesTheRest) {
  ASSERT_FALSE(MakeTempFolder("Tarnwick").empty());
  std::string locks = runtime_ + "/kx-locks";
  auto copy = [&](const std::string &name) { return folder() + "/" + name; };
  // A running reader's copy and the tool's unfinished file for its next one.
  int live = kxp::hold_owner_lock(CopyLockPath(copy("~live.sgn.rotate")));
  int liveAlone = kxp::hold_owner_lock(locks + "/~held.sgn.rotate.lock");
  ASSERT_GE(live, 0);
  ASSERT_GE(liveAlone, 0);
  // A lock that cannot be had twice, even by a sweep of the same process.
  EXPECT_EQ(kxp::hold_owner_lock(CopyLockPath(copy("~live.sgn.rotate"))), -1);
  kxt::writeFile(CopyLockPath(copy("~dead.sgn.rotate")), "");   // nobody holds it
  kxt::writeFile(locks + "/~alone.sgn.rotate.lock", "");
  kxt::writeFile(locks + "/Tarnwick_Should_Only_Run_One_Time_.lock", "");
  struct Case {
    std::string name;
    bool stays;
  } cases[] = {
      {"~live.sgn.rotate", true},
      {".~live.sgn.rotate.Ab12Cd", true},
      {"~dead.sgn.rotate", false},
      {".~dead.sgn.rotate.Xy34Zw", false},
      {"~nolock.sgn.rotate", false},   // a copy of a reader that kept no lock
      {".~nolock2.sgn.rotate.Qr56St", false},
      {"~other.sgn", true},
      {"notes.txt", true},
      {"~live.sgn.rotate.pid", true},
  };
  for (const Case &c : cases) kxt::writeFile(copy(c.name), "x");

  RemoveAbandonedCopies(folder());
  for (const Case &c : cases) EXPECT_EQ(kxt::fileExists(copy(c.name)), c.stays) << c.name;
  EXPECT_TRUE(kxt::fileExists(CopyLockPath(copy("~live.sgn.rotate"))));
  EXPECT_TRUE(kxt::fileExists(locks + "/~held.sgn.rotate.lock"));
  EXPECT_TRUE(kxt::fileExists(locks + "/Tarnwick_Should_Only_Run_One_Time_.lock"));
  EXPECT_FALSE(kxt::fileExists(CopyLockPath(copy("~dead.sgn.rotate"))));
  EXPECT_FALSE(kxt::fileExists(locks + "/~alone.sgn.rotate.lock"));

  kxp::release_owner_lock(live, CopyLockPath(copy("~live.sgn.rotate")));
  kxp::release_owner_lock(liveAlone, locks + "/~held.sgn.rotate.lock");
  EXPECT_FALSE(kxt::fileExists(CopyLockPath(copy("~live.sgn.rotate"))));
}

// A copy's lock goes from the folder it was made in, even when the runtime folder that
// the lock folder comes from has changed since.
TEST_F(OpenThroughTool, CopyLockGoesFromWhereItWasMadeAfterTheRuntimeFolderChanged) {
  std::string in = root.file("in.pdf");
  kxt::writeFile(in, kxt::simplePages(1));
  std::string rotatePath;
  ASSERT_EQ(PrepareShownFile(in, &rotatePath), rotatePath);
  const std::string lock = CopyLockPath(rotatePath);
  ASSERT_EQ(filesIn(runtime_ + "/kx-locks"), std::vector<std::string>{lock});

  std::string otherRuntime = root.file("run2");
  ASSERT_EQ(mkdir(otherRuntime.c_str(), 0700), 0);
  ScopedEnv moved("XDG_RUNTIME_DIR", otherRuntime.c_str());
  DeleteRotatedCopy(rotatePath);
  EXPECT_FALSE(kxt::fileExists(rotatePath));
  EXPECT_TRUE(filesIn(runtime_ + "/kx-locks").empty()) << "the lock was left behind";
  EXPECT_TRUE(filesIn(otherRuntime + "/kx-locks").empty());
}

// A signal that asks the reader to end while the tool runs stops the tool: the file
// itself is the answer and no copy is left, long before the tool would have ended.
TEST_F(OpenThroughTool, TerminationSignalStopsTheToolAndLeavesNoCopy) {
  std::string in = root.file("in.pdf");
  kxt::writeFile(in, kxt::simplePages(1));
  std::string tool = standInTool(root, "tool.sh", "60");
  std::string pidFile = root.file("tool.pid");
  pid_t reader = fork();
  if (reader == 0) {
    kxp::catch_termination_signals();
    std::string rotatePath;
    std::string shown = PrepareShownFile(in, &rotatePath, tool, kToolTimeLimitMs);
    std::string pid = kxt::readFile(rotatePath + ".pid");
    kxt::writeFile(pidFile, pid);
    unlink((rotatePath + ".pid").c_str());
    bool clean = shown == in && !kxt::fileExists(rotatePath) && kxp::termination_signal() == SIGTERM;
    _exit(clean ? 0 : 1);
  }
  ASSERT_GT(reader, 0);
  // The stand-in has started once its copy is there.
  kxt::waitUntil([&] { return filesIn(folder()).size() >= 2; }, 10000, 50);
  ASSERT_EQ(filesIn(folder()).size(), 2u) << "the copy and the stand-in's pid file";
  kill(reader, SIGTERM);
  int status = -1;
  kxt::waitUntil([&] { return waitpid(reader, &status, WNOHANG) != 0; }, 20000, 50);
  if (!WIFEXITED(status)) kill(reader, SIGKILL);
  ASSERT_TRUE(WIFEXITED(status)) << "the reader went on waiting for the tool";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string pid = kxt::readFile(pidFile);
  ASSERT_FALSE(pid.empty());
  EXPECT_FALSE(kxt::fileExists("/proc/" + pid.substr(0, pid.size() - 1))) << "the tool was stopped";
  EXPECT_TRUE(filesIn(folder()).empty());
}

}  // namespace
