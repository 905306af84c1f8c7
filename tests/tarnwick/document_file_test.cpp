// The file a user opens, without the window: the full path the reader keeps, and the
// reason a file cannot be shown.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "DocumentFile.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

using kxt::TempDir;

// A one-page document.
std::string goodDocument() { return kxt::simplePages(1); }

// A PNG image of one pixel.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89"
    "\x00\x00\x00\x0dIDAT\x78\xda\x63\x64\x60\xf8\x5f\x0f\x00\x02\x87\x01\x80\xeb\x47\xba\x92"
    "\x00\x00\x00\x00IEND\xae\x42\x60\x82",
    70);

// Runs qpdf --encrypt with the passwords on in, into out; whether it made the file.
bool encrypt(const std::string &in, const std::string &out, const std::string &user) {
  kxt::RunResult r = kxt::run({"qpdf", "--encrypt", user, "owner", "256", "--", in, out});
  return r.status == 0 && kxt::fileExists(out);
}

// Runs in a folder of its own for the test's life.
struct InFolder {
  explicit InFolder(const std::string &path) : old(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~InFolder() { std::filesystem::current_path(old); }
  std::filesystem::path old;
};

TEST(DocumentFile, ReasonsAFileCannotBeShown) {
  TempDir dir;
  kxt::writeFile(dir.file("good.pdf"), goodDocument());
  kxt::writeFile(dir.file("text.pdf"), "Minutes of the meeting\nnothing else\n");
  kxt::writeFile(dir.file("image.pdf"), kPng);
  kxt::writeFile(dir.file("empty.pdf"), "");
  std::string good = goodDocument();
  kxt::writeFile(dir.file("truncated.pdf"), good.substr(0, good.find("2 0 obj")));
  // The header further in than a reader looks for it.
  kxt::writeFile(dir.file("late-header.pdf"), std::string(1100, ' ') + good);
  kxt::writeFile(dir.file("no-pages.pdf"), kxt::oddPageTree("", "0"));
  std::filesystem::create_directory(dir.file("folder.pdf"));
  ASSERT_EQ(mkfifo(dir.file("pipe.pdf").c_str(), 0600), 0);
  // Two gigabytes of zeros, made sparse: nothing of it but its beginning may be read.
  kxt::writeFile(dir.file("zeros.pdf"), "");
  ASSERT_EQ(truncate(dir.file("zeros.pdf").c_str(), 2LL << 30), 0);
  ASSERT_TRUE(encrypt(dir.file("good.pdf"), dir.file("locked.pdf"), "user")) << "qpdf is needed";
  ASSERT_TRUE(encrypt(dir.file("good.pdf"), dir.file("owner-only.pdf"), ""));

  struct Case {
    const char *name;
    OpenProblem problem;
    const char *reason;
  } cases[] = {
      {"good.pdf", OpenProblem::None, ""},
      {"owner-only.pdf", OpenProblem::None, ""},
      {"text.pdf", OpenProblem::NotPdf, "is not a PDF file"},
      {"image.pdf", OpenProblem::NotPdf, "is not a PDF file"},
      {"late-header.pdf", OpenProblem::NotPdf, "is not a PDF file"},
      {"zeros.pdf", OpenProblem::NotPdf, "is not a PDF file"},
      {"empty.pdf", OpenProblem::Empty, "is empty"},
      {"truncated.pdf", OpenProblem::Damaged, "is damaged"},
      {"no-pages.pdf", OpenProblem::NoPages, "has no pages"},
      {"locked.pdf", OpenProblem::NeedsPassword, "needs a password"},
      {"folder.pdf", OpenProblem::Folder, "is a folder"},
      {"pipe.pdf", OpenProblem::NotAFile, "is a pipe, not a file"},
      {"missing.pdf", OpenProblem::Unreadable, "cannot be read: No such file or directory"},
      {"text.pdf/inside.pdf", OpenProblem::Unreadable, "cannot be read: Not a directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    OpenCheck check = CheckDocumentToOpen(path);
    EXPECT_EQ(check.problem, c.problem);
    EXPECT_EQ(check.reason, c.reason);
    EXPECT_EQ(check.ok(), c.problem == OpenProblem::None);
    // What is decided without the engine is decided before the file is handed on.
    bool needsEngine = c.problem == OpenProblem::Damaged || c.problem == OpenProblem::NoPages ||
                       c.problem == OpenProblem::NeedsPassword;
    OpenCheck first = CheckFileToOpen(path);
    EXPECT_EQ(first.problem, needsEngine ? OpenProblem::None : c.problem);
    // Once the viewer has failed, the file is never found sound.
    OpenCheck shown = WhyNotShown(path);
    EXPECT_EQ(shown.problem, c.problem == OpenProblem::None ? OpenProblem::Damaged : c.problem);
    if (!check.ok()) {
      EXPECT_EQ(OpenFailureMessage(path, check), "'" + path + "' " + c.reason + ".");
    }
  }
}

// Without read permission the system's reason is given. Root reads any file, so this
// holds only for other users.
TEST(DocumentFile, FileWithoutReadPermission) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
  TempDir dir;
  std::string path = dir.file("secret.pdf");
  kxt::writeFile(path, goodDocument());
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  OpenCheck check = CheckDocumentToOpen(path);
  EXPECT_EQ(check.problem, OpenProblem::Unreadable);
  EXPECT_EQ(check.reason, "cannot be read: Permission denied");
}

TEST(DocumentFile, FullPathFromTheCurrentFolder) {
  TempDir dir;
  const std::string base = std::filesystem::canonical(dir.path).string();
  std::filesystem::create_directories(base + "/docs/sub");
  std::filesystem::create_directories(base + "/elsewhere/deep/x");
  std::filesystem::create_directory_symlink(base + "/elsewhere/deep", base + "/link");
  InFolder here(base + "/docs");
  const std::string parent = base;
  struct Case {
    std::string path, full;
  } cases[] = {
      {"", ""},
      {"a.pdf", base + "/docs/a.pdf"},
      {"./sub//a.pdf", base + "/docs/sub/a.pdf"},
      {"sub/", base + "/docs/sub"},
      {"sub/../a.pdf", base + "/docs/a.pdf"},
      {"../a.pdf", parent + "/a.pdf"},
      // Through a link, ".." is the parent of the link's target: kept as it is.
      {"../link/../a.pdf", parent + "/link/../a.pdf"},
      // A folder reached through it is a folder: its ".." goes.
      {"../link/x/../a.pdf", parent + "/link/a.pdf"},
      {"../link/y/../a.pdf", parent + "/link/y/../a.pdf"},
      // A folder that is not there cannot be told from a link.
      {"gone/../a.pdf", base + "/docs/gone/../a.pdf"},
      {"/srv/./files//a.pdf", "/srv/files/a.pdf"},
      {"/../a.pdf", "/a.pdf"},
      {"/", "/"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FullPath(c.path), c.full);
  }
}

}  // namespace
