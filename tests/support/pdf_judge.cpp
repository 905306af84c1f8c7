/*
 * Runs outside tools on a PDF and returns what they print. The pikepdf functions run the judge
 * script under the system Python with a subcommand; pdftotext extracts one page's text; pdftoppm
 * renders one page into a private folder and parses the PPM file it writes. Every tool goes
 * through run(), which waits for the program to end, and only an exit status of 0 counts as
 * success.
 */
#include "pdf_judge.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "test_util.h"

#ifndef KX_JUDGE_SCRIPT
#error "KX_JUDGE_SCRIPT names tests/support/pdf_judge.py"
#endif

namespace kxt {
namespace {

// Debian's own interpreter: the one python3-pikepdf belongs to, whatever PATH says.
const char kPython[] = "/usr/bin/python3";

// run() reports -1 for a program that could not start or did not exit normally, so those cases are
// failures here too.
Judged judge(const std::vector<std::string> &argv) {
  RunResult r = run(argv);
  Judged j;
  j.ok = r.status == 0;
  j.out = r.out;
  j.err = r.err;
  return j;
}

}  // namespace

Judged pikepdfOps(const std::string &pdf, int objnum) {
  return judge({kPython, KX_JUDGE_SCRIPT, "ops", pdf, std::to_string(objnum)});
}

Judged pikepdfPageOps(const std::string &pdf, int page) {
  return judge({kPython, KX_JUDGE_SCRIPT, "page-ops", pdf, std::to_string(page)});
}

Judged pikepdfAppearanceOps(const std::string &pdf) { return judge({kPython, KX_JUDGE_SCRIPT, "ap-ops", pdf}); }

Judged pikepdfAnnots(const std::string &pdf) { return judge({kPython, KX_JUDGE_SCRIPT, "annots", pdf}); }

Judged pdftotext(const std::string &pdf, int page) {
  // Giving the same page to -f and -l limits extraction to that page; "-" sends the text to
  // standard output.
  return judge({"pdftotext", "-q", "-enc", "UTF-8", "-f", std::to_string(page), "-l", std::to_string(page), pdf, "-"});
}

Rendered pdftoppm(const std::string &pdf, int page, int dpi, const std::vector<std::string> &extra) {
  Rendered img;
  TempDir dir;
  std::vector<std::string> argv = {"pdftoppm", "-r", std::to_string(dpi), "-f", std::to_string(page),
                                   "-l", std::to_string(page), "-singlefile"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(pdf);
  // With -singlefile the output root "page" becomes page.ppm with no page-number suffix, which is
  // the name read below.
  argv.push_back(dir.file("page"));
  RunResult r = run(argv);
  img.err = r.err;
  if (r.status != 0) return img;
  std::string data = readFile(dir.file("page.ppm"));
  // Binary PPM: "P6", width, height, maximum value, one white-space byte, the samples.
  std::istringstream in(data);
  std::string magic;
  int maxval = 0;
  in >> magic >> img.width >> img.height >> maxval;
  // Only 8-bit samples are accepted, so each sample takes exactly one byte.
  if (magic != "P6" || maxval != 255 || img.width <= 0 || img.height <= 0) return img;
  // After maxval is read, tellg points at the single white-space byte, and +1 skips it. For "P6\n2
  // 1\n255\n", tellg is 10 and the samples start at 11; need is 2*1*3 = 6.
  size_t start = (size_t)in.tellg() + 1;
  size_t need = (size_t)img.width * img.height * 3;
  // A file too short for its header leaves ok false.
  if (data.size() < start + need) return img;
  img.rgb.assign(data.begin() + start, data.begin() + start + need);
  img.ok = true;
  return img;
}

}  // namespace kxt
