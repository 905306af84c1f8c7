// An engine context for one test, kept quiet, and holders for what a test takes from the
// engine: whatever they hold is dropped when the holder goes, also when a failed ASSERT
// leaves the test early.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <functional>
#include <string>

#include "silence.h"

namespace kxt {

// A context of its own (with the given allocator and locks), its warnings and errors
// collected in messages instead of printed; dropped with the object.
struct Engine {
  explicit Engine(const fz_alloc_context *alloc = nullptr, const fz_locks_context *locks = nullptr)
      : ctx(fz_new_context(alloc, locks, FZ_STORE_UNLIMITED)), messages(ctx) {}
  ~Engine() {
    messages.detach();
    fz_drop_context(ctx);
  }
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;

  fz_context *ctx;
  EngineMessages messages;
};

// One engine object and the function that drops it. It converts to the bare pointer, so it
// goes wherever the pointer went.
template <class T, void (*Drop)(fz_context *, T *)>
class Held {
 public:
  explicit Held(fz_context *ctx, T *p = nullptr) : ctx_(ctx), p_(p) {}
  ~Held() { reset(); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;

  operator T *() const { return p_; }
  T *operator->() const { return p_; }
  T *get() const { return p_; }
  // Drops what is held and holds p instead.
  void reset(T *p = nullptr) {
    if (p_) Drop(ctx_, p_);
    p_ = p;
  }
  // Hands the object over: the holder no longer drops it.
  T *release() {
    T *p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  fz_context *ctx_;
  T *p_;
};

using HeldObj = Held<pdf_obj, pdf_drop_obj>;
using HeldBuffer = Held<fz_buffer, fz_drop_buffer>;
using HeldFont = Held<pdf_font_desc, pdf_drop_font>;

// The outcome of a call that may raise an engine error: its code and message; code -1 and
// no message when it raised none.
struct Caught {
  int code = -1;
  std::string message;
  bool threw() const { return code != -1; }
};

// Runs fn under the engine's error handling. fn must make no object that needs a
// destructor: an error leaves it by a jump.
Caught caught(fz_context *ctx, const std::function<void()> &fn);

// An object read from PDF syntax by the engine's parser, in doc (may be null); null when
// the text does not parse. The caller drops it.
pdf_obj *parseObject(fz_context *ctx, pdf_document *doc, const std::string &text);

}  // namespace kxt
