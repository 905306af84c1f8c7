// The engine's warnings and errors kept off standard error. EngineMessages takes over a
// context's two message callbacks for its own life and puts back the ones it found when it
// goes. The messages are collected for the tests that read them; a fuzz target, whose
// context serves millions of inputs, keeps none.
//
// Header only: the fuzz targets use it without the test support library.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
}

#include <cstdio>
#include <string>
#include <vector>

namespace kxt {

class EngineMessages {
 public:
  enum Keep { collect, discard };

  // With a null context nothing is taken over until attach().
  explicit EngineMessages(fz_context *ctx = nullptr, Keep keep = collect) : keep_(keep) { attach(ctx); }
  ~EngineMessages() { detach(); }
  EngineMessages(const EngineMessages &) = delete;
  EngineMessages &operator=(const EngineMessages &) = delete;

  // Takes over the callbacks of ctx (after giving back those of a context taken before).
  void attach(fz_context *ctx) {
    detach();
    ctx_ = ctx;
    if (!ctx_) return;
    savedWarning_ = fz_warning_callback(ctx_, &savedWarningUser_);
    savedError_ = fz_error_callback(ctx_, &savedErrorUser_);
    fz_set_warning_callback(ctx_, keep_ == collect ? onWarning : ignore, this);
    fz_set_error_callback(ctx_, keep_ == collect ? onError : ignore, this);
  }

  // Gives the callbacks back; the engine's held-back repeat count is taken first.
  void detach() {
    if (!ctx_) return;
    fz_flush_warnings(ctx_);
    fz_set_warning_callback(ctx_, savedWarning_, savedWarningUser_);
    fz_set_error_callback(ctx_, savedError_, savedErrorUser_);
    ctx_ = nullptr;
  }

  // What the engine said, in order: warnings, errors, and both together with "warning: "
  // or "error: " before each. The engine holds back a repeated warning and reports
  // "... repeated N times..." with the next different one; flush() asks for it now.
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
  std::vector<std::string> log;

  void flush() {
    if (ctx_) fz_flush_warnings(ctx_);
  }
  void clear() {
    flush();
    warnings.clear();
    errors.clear();
    log.clear();
  }

  // Whether a warning so far holds part.
  bool warned(const std::string &part) {
    flush();
    for (const std::string &w : warnings)
      if (w.find(part) != std::string::npos) return true;
    return false;
  }

  // How often exactly this warning was given, its held-back repeats counted.
  int timesWarned(const std::string &text) {
    flush();
    int n = 0;
    for (size_t i = 0; i < warnings.size(); i++) {
      if (warnings[i] != text) continue;
      n++;
      int times = 0;
      if (i + 1 < warnings.size() && sscanf(warnings[i + 1].c_str(), "... repeated %d times", &times) == 1)
        n += times - 1;
    }
    return n;
  }

 private:
  static void ignore(void *, const char *) {}
  static void onWarning(void *user, const char *msg) {
    auto *self = static_cast<EngineMessages *>(user);
    self->warnings.push_back(msg);
    self->log.push_back(std::string("warning: ") + msg);
  }
  static void onError(void *user, const char *msg) {
    auto *self = static_cast<EngineMessages *>(user);
    self->errors.push_back(msg);
    self->log.push_back(std::string("error: ") + msg);
  }

  Keep keep_;
  fz_context *ctx_ = nullptr;
  fz_warning_cb *savedWarning_ = nullptr;
  void *savedWarningUser_ = nullptr;
  fz_error_cb *savedError_ = nullptr;
  void *savedErrorUser_ = nullptr;
};

}  // namespace kxt
