/*
 * Runs a private copy of the built Turnleaf tool and judges its output with outside programs. A
 * Tool hard-links or copies the build's binary into its own temporary folder, so its Log folder
 * and written files belong to one test; run and rotate put that binary before the arguments.
 * rotateTwice feeds the tool its own output and checks with EXPECT that both runs succeed, the
 * outputs match byte for byte and qpdf accepts the first. The poppler, qpdf and Python judge
 * wrappers turn each program's output into values the tests assert on.
 */
#include "turnleaf_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>

namespace kxt {

Tool::Tool(bool withLogFolder) {
  bin = dir.file("Turnleaf");
  std::string built = std::string(KX_BIN_DIR) + "/Turnleaf";
  // A hard link can fail, for instance across file systems; the binary is then copied and its mode
  // set to 0755 so it can still be run.
  if (link(built.c_str(), bin.c_str()) != 0) {
    std::filesystem::copy_file(built, bin);
    chmod(bin.c_str(), 0755);
  }
  if (withLogFolder) mkdir(dir.file("Log").c_str(), 0755);
}

RunResult Tool::run(const std::vector<std::string> &args) const {
  std::vector<std::string> argv{bin};
  argv.insert(argv.end(), args.begin(), args.end());
  return kxt::run(argv);
}

RunResult Tool::rotate(const std::string &in, const std::string &out, const std::vector<std::string> &extra) const {
  std::vector<std::string> args{"-inpdf", in, "-outpdf", out};
  args.insert(args.end(), extra.begin(), extra.end());
  return run(args);
}

std::string Tool::logText() const {
  // The tool's log is looked for under the local date, as "%Y-%m-%d_module.log"; when that file is
  // absent the result is empty.
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char name[64];
  strftime(name, sizeof name, "%Y-%m-%d_module.log", &tm);
  std::string p = dir.file("Log") + "/" + name;
  return fileExists(p) ? readFile(p) : std::string();
}

std::vector<int> pdfinfoRotations(const std::string &pdf) {
  std::vector<int> rot;
  RunResult r = kxt::run({"pdfinfo", "-f", "1", "-l", "100000", pdf});
  std::istringstream in(r.out);
  std::string line;
  // A line such as "Page    3 rot:  90" gives 90; lines without a rotation are skipped, so one
  // value comes per page reported.
  std::regex re(R"(^Page\s+(\d+) rot:\s+(-?\d+))");
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_search(line, m, re)) rot.push_back(std::stoi(m[2]));
  return rot;
}

bool qpdfCheck(const std::string &pdf, std::string *report) {
  RunResult r = kxt::run({"qpdf", "--check", pdf});
  if (report) *report = r.out + r.err;
  return r.status == 0;
}

std::vector<std::string> renderPages(const std::string &pdf, const std::string &workDir) {
  std::string prefix = workDir + "/page";
  std::filesystem::create_directories(workDir);
  // The status is not checked. Every file in workDir is read in sorted name order, so the folder
  // should hold only these pages.
  kxt::run({"pdftoppm", "-r", "12", "-hide-annotations", pdf, prefix});
  std::vector<std::string> files;
  for (auto &e : std::filesystem::directory_iterator(workDir)) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  std::vector<std::string> images;
  for (auto &f : files) images.push_back(readFile(f));
  return images;
}

bool sanitizerQuiet(const RunResult &r) {
  return r.err.find("runtime error") == std::string::npos && r.err.find("Sanitizer") == std::string::npos;
}

std::string rotateTwice(const Tool &t, const std::string &in, const std::string &name) {
  std::string out1 = t.path(name + ".out.pdf"), out2 = t.path(name + ".again.pdf");
  RunResult r = t.rotate(in, out1, {"-log", "0"});
  EXPECT_EQ(r.status, 0) << name << r.out << r.err;
  EXPECT_TRUE(sanitizerQuiet(r)) << r.err;
  RunResult again = t.rotate(out1, out2, {"-log", "0"});
  EXPECT_EQ(again.status, 0) << name << again.err;
  // The fileExists check keeps two missing outputs, both read as empty, from counting as equal.
  EXPECT_TRUE(fileExists(out1) && readFile(out1) == readFile(out2)) << name << ": second run changed the file";
  std::string report;
  EXPECT_TRUE(qpdfCheck(out1, &report)) << name << report;
  return out1;
}

std::string workDir(const Tool &t, const std::string &name) {
  std::string w = t.path("judge-" + name);
  kxt::run({"mkdir", "-p", w});
  return w;
}

bool haveJudges() {
  return kxt::run({"/usr/bin/python3", "-c", "import pikepdf, fontTools"}).status == 0 && haveTool("pdftoppm") &&
         haveTool("pdftotext") && haveTool("qpdf");
}

std::string runJudge(const std::string &script, const std::string &what, const std::string &pdf,
                     const std::string &work) {
  RunResult r = kxt::run({"/usr/bin/python3", script, what, pdf, work});
  // The prefix keeps judgedClean's whole-string match from ever passing on a failed script.
  return r.status == 0 ? r.out : "judge failed: " + r.out + r.err;
}

::testing::AssertionResult judgedClean(const std::string &findings) {
  std::smatch m;
  // Only a whole output of exactly one line "checked N things" with N above zero passes, e.g.
  // "checked 12 fields\n"; any finding line before it breaks the match and the findings become the
  // failure message.
  if (std::regex_match(findings, m, std::regex("checked ([0-9]+) [a-z]+\n")) && std::stoi(m[1]) > 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << findings;
}

}  // namespace kxt
