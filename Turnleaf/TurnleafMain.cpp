#include "TurnleafMain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Korvex_Document.h"
#include "ModuleLog.h"
#include "RunHeap.h"
#include "kx_path.h"
#include "kx_text.h"

namespace {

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

std::string quoted(const char *path) { return std::string("'") + path + "'"; }

const char *const kUsage = "(Turnleaf -inpdf IN.pdf -outpdf OUT.pdf [-log N])";

// Which of the two paths is missing, and an option at the end that has no value after it
// (it is ignored, so its path counts as missing).
std::string missing_paths_message(const char *inPath, const char *outPath, int argc, const char *const *argv) {
  std::string what;
  if (!inPath && !outPath) {
    what = "-inpdf and -outpdf are missing";
  } else {
    const char *option = inPath ? "-outpdf" : "-inpdf";
    bool lastWithoutValue = argc > 0 && strcmp(argv[argc - 1], option) == 0;
    what = std::string(option) + (lastWithoutValue ? " has no file name after it" : " is missing");
  }
  return "Turnleaf: " + what + " " + kUsage;
}

// An engine message as part of a sentence: without a closing full stop.
std::string in_parentheses(const std::string &engineError) {
  std::string text = engineError;
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text.empty() ? std::string() : " (" + text + ")";
}

// Why an input that exists does not open: the system's answer when the file cannot be
// read, else the engine's last complaint.
std::string unreadable_input_message(const char *inPath, const std::string &engineError) {
  std::string prefix = "Turnleaf: cannot read the input file " + quoted(inPath) + ": ";
  int fd = open(inPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return prefix + strerror(errno);
  struct stat st;
  bool statted = fstat(fd, &st) == 0;
  char byte = 0;
  ssize_t got = statted && S_ISREG(st.st_mode) ? read(fd, &byte, 1) : 0;
  int readError = got < 0 ? errno : 0;
  close(fd);
  if (statted && S_ISDIR(st.st_mode)) return prefix + "it is a folder, not a file";
  if (readError) return prefix + strerror(readError);
  if (statted && S_ISREG(st.st_mode) && got == 0) return prefix + "the file is empty";
  std::string text = "Turnleaf: the input file " + quoted(inPath) + " is not a PDF document that can be read";
  return text + in_parentheses(engineError);
}

// Why the output could not be written: a folder in its place, a missing folder, else the
// system's error of the failed step or the engine's complaint.
std::string unwritable_output_message(const char *outPath, int savedErrno, const std::string &engineError) {
  std::string prefix = "Turnleaf: cannot write the output file " + quoted(outPath) + ": ";
  struct stat st;
  if (stat(outPath, &st) == 0 && S_ISDIR(st.st_mode)) return prefix + "it is a folder";
  std::string folder = kxp::folder_of(outPath);
  if (stat(folder.c_str(), &st) != 0) {
    std::string why = errno == ENOENT ? "does not exist" : std::string("cannot be reached (") + strerror(errno) + ")";
    return prefix + "the folder " + quoted(folder.c_str()) + " " + why;
  }
  if (!S_ISDIR(st.st_mode)) return prefix + quoted(folder.c_str()) + " is not a folder";
  if (!engineError.empty()) return prefix.substr(0, prefix.size() - 2) + in_parentheses(engineError);
  return prefix + (savedErrno ? strerror(savedErrno) : "the write failed");
}

// The layer's messages on standard error one line each: the empty line that the layer's
// own form leaves after a message ending in a line feed is left out, so the tool's own
// line never follows an empty one.
void write_layer_message(const char *text) {
  const char *line = text;
  while (*line) {
    const char *end = strchr(line, '\n');
    size_t n = end ? (size_t)(end - line) : strlen(line);
    if (n > 0) {
      fwrite(line, 1, n, stderr);
      fputc('\n', stderr);
    }
    line += n + (end ? 1 : 0);
  }
  fflush(stderr);
}

// The layer's messages go to write_layer_message for as long as a run lasts.
struct LayerMessagesForRun {
  KorvexMessageWriter *before = KorvexSetMessageWriter(write_layer_message);
  ~LayerMessagesForRun() { KorvexSetMessageWriter(before); }
};

// The engine's errors are printed as before; the last one is kept to name a failure's
// reason.
void keep_engine_error(void *user, const char *message) {
  fz_default_error_callback(nullptr, message);
  try {
    static_cast<std::string *>(user)->assign(message ? message : "");
  } catch (...) {
  }
}

// What a save that succeeded could not keep: objects the writer could not read, written
// as null in their place.
std::string nulled_objects_message(int count) {
  if (count == 1) return "Turnleaf: 1 object could not be read and was written as null";
  return "Turnleaf: " + std::to_string(count) + " objects could not be read and were written as null";
}

}  // namespace

TurnleafOutcome TurnleafRun(int argc, const char *const *argv, const std::string &programDir,
                            TurnleafTeardown teardown) {
  TurnleafOutcome outcome;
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
    outcome.message = missing_paths_message(inPath, outPath, argc, argv);
    return outcome;
  }
  struct stat st;
  if (stat(inPath, &st) != 0) {
    outcome.code = kExitNoInput;
    outcome.output = code_line(outcome.code);
    outcome.message = "Turnleaf: the input file " + quoted(inPath) + " cannot be found: " + strerror(errno);
    return outcome;
  }
  if (level != 0) log.Write("[Turnleaf] Argument Pass");

  std::u16string inWide = kxp::utf8_to_utf16(inPath);
  std::u16string outWide = kxp::utf8_to_utf16(outPath);
  LayerMessagesForRun layerMessages;

  int result;
  // The engine's last error, to name the reason of a failure; it outlives the document.
  std::string engineError;
  std::unique_ptr<Korvex_Document> owned(new Korvex_Document);
  Korvex_Document &document = *owned;
  // A document that the process's exit takes along lives on a heap made for that.
  if (teardown == TurnleafTeardown::LeaveToExit) {
    document.InitializeContext(RunHeapAllocator(), nullptr, 0);
  } else {
    document.InitializeContext(nullptr, nullptr, 0);
  }
  if (document.ctx) fz_set_error_callback(document.ctx, keep_engine_error, &engineError);
  result = document.OpenDocument(inWide.c_str(), "");
  if (result != KORVEX_OK) {
    if (level != 0) log.Writef("[Korvex_Document - OpenDocument] szInPDF=<%s>", inPath);
    if (result == KORVEX_ERR_PASSWORD) {
      outcome.message = "Turnleaf: the input file " + quoted(inPath) +
                        " needs a password to open; only documents that open without one can be rotated";
    } else if (result == KORVEX_ERR_NO_CONTEXT) {
      outcome.message = "Turnleaf: the PDF engine cannot be started (not enough memory)";
    } else {
      outcome.message = unreadable_input_message(inPath, engineError);
    }
  } else {
    // The exit code is the first failing step's result: the reader shows the output
    // only on 0, so a failed step must never end as success.
    int step = document.InitPagesForRotation();
    if (step != KORVEX_OK) {
      log.Writef("[Korvex_Document - InitPages] szInPDF=<%s>", inPath);
      outcome.message = "Turnleaf: the input file " + quoted(inPath) + " has no pages; nothing was written";
    } else {
      engineError.clear();
      step = document.ChangeRotate();
      if (step != KORVEX_OK) {
        log.Writef("[Korvex_Document - ChangeRotate] nRetCode=<%d>", step);
        // The first page that failed, with its own reason (later pages may have failed
        // too, for other reasons).
        bool known = document.failedPage >= 0;
        std::string page = known ? "page " + std::to_string(document.failedPage + 1) + " of " +
                                       std::to_string(document.pageCount)
                                 : std::string("a page");
        int code = known ? document.failedPageCode : step;
        const char *what = code == KORVEX_ERR_PAGE_LOAD ? " cannot be loaded" : " cannot be rotated";
        std::string reason = known ? document.failedPageReason : engineError;
        outcome.message = "Turnleaf: " + page + what + in_parentheses(reason) + "; nothing was written";
      } else {
        engineError.clear();
        errno = 0;
        int unreadable = 0;
        step = document.SaveDocument(outWide.c_str(), &unreadable);
        int saveErrno = errno;
        if (step != KORVEX_OK) {
          log.Writef("[Korvex_Document - SaveDocument] szOutPDF=<%s>", outPath);
          outcome.message = unwritable_output_message(outPath, saveErrno, engineError);
        } else if (unreadable > 0) {
          outcome.message = nulled_objects_message(unreadable);
        }
      }
    }
    int closed = KORVEX_OK;
    if (teardown == TurnleafTeardown::Close) {
      engineError.clear();
      closed = document.CloseDocument();
      if (closed != KORVEX_OK && step == KORVEX_OK) {
        outcome.message = "Turnleaf: the document could not be closed cleanly";
        outcome.message += in_parentheses(engineError);
      }
    } else {
      // Freeing every object one by one would only cost time: the process's exit takes
      // the document along. Warnings the engine still holds back are printed now.
      fz_flush_warnings(document.ctx);
      fz_set_error_callback(document.ctx, fz_default_error_callback, nullptr);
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
