#include "TurnleafMain.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Korvex_Document.h"
#include "ModuleLog.h"
#include "RunHeap.h"
#include "kx_text.h"

namespace {

constexpr int kExitFrameworkInit = 1000;
constexpr int kExitMissingPath = 1002;
constexpr int kExitNoInput = 1003;

// "-log" reads its value as a decimal integer; text that is no number reads as 0.
int parse_level(const char *s) {
  errno = 0;
  long v = strtol(s, nullptr, 10);
  if (errno == ERANGE || v > INT_MAX) return v < 0 ? INT_MIN : INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return (int)v;
}

std::string code_line(int code) { return std::to_string(code) + "\n"; }

}  // namespace

TurnleafOutcome TurnleafRun(int argc, const char *const *argv, const std::string &programDir,
                            TurnleafTeardown teardown) {
  TurnleafOutcome outcome;
  // Nothing to initialise on this platform before the run; the code stays reserved.
  (void)kExitFrameworkInit;

  if (argc == 1) {
    if (strcmp(argv[0], "-ver") == 0) {
      outcome.output = std::string("Version: 1.0.0.1") + __DATE__ + "\n";
      return outcome;
    }
    if (strcmp(argv[0], "-h") == 0) {
      outcome.output = "[-log] Using Log X\n";
      return outcome;
    }
  }

  const char *inPath = nullptr;
  const char *outPath = nullptr;
  int level = 0;
  for (int i = 0; i < argc; i++) {
    bool hasValue = i + 1 < argc;
    if (!hasValue) break;
    if (strcmp(argv[i], "-inpdf") == 0) {
      inPath = argv[++i];
    } else if (strcmp(argv[i], "-outpdf") == 0) {
      outPath = argv[++i];
    } else if (strcmp(argv[i], "-log") == 0) {
      level = parse_level(argv[++i]);
    }
  }

  ModuleLog log;
  log.SetPath(ModuleLog::DailyPath(programDir).c_str());
  if (level != 0) {
    log.Write("[Start] ===============================================================");
    log.Writef("[Turnleaf] start=<%s><%s><%d>", inPath ? inPath : "(null)", outPath ? outPath : "(null)",
               level);
  }
  if (!inPath || !outPath) {
    outcome.code = kExitMissingPath;
    outcome.output = code_line(outcome.code);
    return outcome;
  }
  struct stat st;
  if (stat(inPath, &st) != 0) {
    outcome.code = kExitNoInput;
    outcome.output = code_line(outcome.code);
    return outcome;
  }
  if (level != 0) log.Write("[Turnleaf] Argument Pass");

  std::u16string inWide = kxp::utf8_to_utf16(inPath);
  std::u16string outWide = kxp::utf8_to_utf16(outPath);

  int result;
  std::unique_ptr<Korvex_Document> owned(new Korvex_Document);
  Korvex_Document &document = *owned;
  // A document that the process's exit takes along lives on a heap made for that.
  if (teardown == TurnleafTeardown::LeaveToExit) document.InitializeContext(RunHeapAllocator(), nullptr, 0);
  result = document.OpenDocument(inWide.c_str(), "");
  if (result != KORVEX_OK) {
    if (level != 0) log.Writef("[Korvex_Document - OpenDocument] szInPDF=<%s>", inPath);
  } else {
    // The exit code is the first failing step's result: the reader shows the output
    // only on 0, so a failed step must never end as success.
    int step = document.InitPagesForRotation();
    if (step != KORVEX_OK) {
      log.Writef("[Korvex_Document - InitPages] szInPDF=<%s>", inPath);
    } else {
      step = document.ChangeRotate();
      if (step != KORVEX_OK) {
        log.Writef("[Korvex_Document - ChangeRotate] nRetCode=<%d>", step);
      } else {
        step = document.SaveDocument(outWide.c_str());
        if (step != KORVEX_OK) log.Writef("[Korvex_Document - SaveDocument] szOutPDF=<%s>", outPath);
      }
    }
    int closed = KORVEX_OK;
    if (teardown == TurnleafTeardown::Close) {
      closed = document.CloseDocument();
    } else {
      // Freeing every object one by one would only cost time: the process's exit takes
      // the document along. Warnings the engine still holds back are printed now.
      fz_flush_warnings(document.ctx);
      owned.release();
    }
    result = step != KORVEX_OK ? step : closed;
  }
  if (level != 0) log.Writef("[Last Result] : <%d>======================================", result);
  owned.reset();
  outcome.code = result;
  outcome.output = code_line(result);
  return outcome;
}
