// The output file the rotation tool writes: links, long names, and an end by a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "pdf_fixture.h"
#include "turnleaf_tool.h"

using kxt::RunResult;
using kxt::Tool;

namespace {

// Hidden names in the folder: the tool's temporary files start with a dot.
std::vector<std::string> leftovers(const std::string &dir) {
  std::vector<std::string> found;
  for (auto &e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name[0] == '.') found.push_back(name);
  }
  return found;
}

bool isPdfWithRotation(const std::string &path, int rotation) {
  return kxt::qpdfCheck(path) && kxt::pdfinfoRotations(path) == std::vector<int>{rotation};
}

}  // namespace

TEST(TurnleafOutput, ASymbolicLinkIsWrittenThrough) {
  Tool t;
  std::string in = t.path("in.pdf");
  kxt::writeFile(in, kxt::simplePages(1, "/Rotate 90"));
  std::filesystem::create_directories(t.path("real"));
  std::string target = t.path("real/target.pdf");
  kxt::writeFile(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  // A relative link to a relative link to the target.
  ASSERT_EQ(symlink("real/target.pdf", t.path("link.pdf").c_str()), 0);
  ASSERT_EQ(symlink("link.pdf", t.path("link2.pdf").c_str()), 0);

  RunResult r = t.rotate(in, t.path("link2.pdf"));
  ASSERT_EQ(r.out, "0\n");
  for (const char *link : {"link.pdf", "link2.pdf"}) {
    struct stat st;
    ASSERT_EQ(lstat(t.path(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  EXPECT_TRUE(isPdfWithRotation(target, 90));
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file keeps its permissions";
  EXPECT_TRUE(leftovers(t.path("real")).empty());

  // A link to a file not there yet makes that file; a link loop fails and writes nothing.
  ASSERT_EQ(symlink("real/new.pdf", t.path("ahead.pdf").c_str()), 0);
  EXPECT_EQ(t.rotate(in, t.path("ahead.pdf")).out, "0\n");
  EXPECT_TRUE(isPdfWithRotation(t.path("real/new.pdf"), 90));
  ASSERT_EQ(symlink("loop-b", t.path("loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", t.path("loop-b").c_str()), 0);
  EXPECT_EQ(t.rotate(in, t.path("loop-a")).out, "1\n");
  EXPECT_TRUE(leftovers(t.dir.path).empty());
}

TEST(TurnleafOutput, NamesUpToTheFolderLimitWork) {
  Tool t;
  std::string in = t.path("in.pdf");
  kxt::writeFile(in, kxt::simplePages(1, "/Rotate 180"));
  std::vector<std::string> names;
  for (size_t len = 248; len <= 255; len++) names.push_back(std::string(len - 4, 'n') + ".pdf");
  // Three-byte characters: the temporary name is cut at a character boundary.
  std::string hangul;
  for (int i = 0; i < 84; i++) hangul += "\xED\x95\x9C";
  names.push_back("k" + hangul + ".");     // 254 bytes
  names.push_back("k" + hangul + ".p");    // 255 bytes
  for (const std::string &name : names) {
    SCOPED_TRACE(name.size());
    ASSERT_LE(name.size(), 255u);
    RunResult r = t.rotate(in, t.path(name));
    EXPECT_EQ(r.out, "0\n");
    EXPECT_TRUE(isPdfWithRotation(t.path(name), 180));
  }
  EXPECT_TRUE(leftovers(t.dir.path).empty());
  // A name beyond the limit cannot exist: the run fails and leaves nothing.
  EXPECT_EQ(t.rotate(in, t.path(std::string(256, 'x'))).out, "1\n");
  EXPECT_TRUE(leftovers(t.dir.path).empty());
}

TEST(TurnleafOutput, TheRenameSplitsAHardLink) {
  Tool t;
  std::string in = t.path("in.pdf");
  kxt::writeFile(in, kxt::simplePages(1));
  kxt::writeFile(t.path("out.pdf"), "old");
  ASSERT_EQ(link(t.path("out.pdf").c_str(), t.path("other-name.pdf").c_str()), 0);
  EXPECT_EQ(t.rotate(in, t.path("out.pdf")).out, "0\n");
  EXPECT_TRUE(isPdfWithRotation(t.path("out.pdf"), 0));
  EXPECT_EQ(kxt::readFile(t.path("other-name.pdf")), "old");
}

TEST(TurnleafOutput, EndedByASignalTheRunLeavesNoTemporaryFile) {
  Tool t;
  // A page with a large stream: writing it takes long enough to be interrupted.
  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>");
  std::string data(48 << 20, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 2654435761u >> 13);
  b.addStream("", data);
  std::string in = t.path("in.pdf");
  kxt::writeFile(in, b.build());
  data.clear();
  std::string out = t.path("out.pdf");

  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    bool interrupted = false;
    // The signal must arrive while the output is being written; a run that ended first is
    // tried again.
    for (int attempt = 0; attempt < 5 && !interrupted; attempt++) {
      std::filesystem::remove(out);
      kxt::Background tool({t.bin, "-inpdf", in, "-outpdf", out});
      bool writing = false;
      for (int waited = 0; waited < 20000 && !writing && tool.running(); waited++) {
        writing = !leftovers(t.dir.path).empty();
        if (!writing) usleep(1000);
      }
      ASSERT_TRUE(writing || !tool.running()) << "no temporary file appeared";
      if (!writing) continue;
      kill(tool.pid, sig);
      int status = tool.wait(20000);
      if (status == 0) continue;   // done before the signal came
      EXPECT_EQ(status, -1) << "ended by the signal";
      EXPECT_FALSE(tool.running());
      interrupted = true;
    }
    EXPECT_TRUE(interrupted);
    EXPECT_TRUE(leftovers(t.dir.path).empty());
    EXPECT_FALSE(kxt::fileExists(out));
  }
}
