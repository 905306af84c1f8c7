// An engine context for one test, kept quiet, and holders for what a test takes from the
// engine: whatever they hold is dropped when the holder goes, also when a failed ASSERT
// leaves the test early. All but caught() is in this header (the fuzz targets use it
// without the support library).
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <functional>
#include <string>
#include <vector>

#include "silence.h"

namespace kxt {

// A context of its own (with the given allocator and locks), its warnings and errors
// collected in messages instead of printed; dropped with the object.
struct Engine {
  explicit Engine(const fz_alloc_context *alloc = nullptr, const fz_locks_context *locks = nullptr)
      : ctx(fz_new_context(alloc, locks, FZ_STORE_UNLIMITED)), messages(ctx) {}
  // A clone of base for another thread, with messages of its own (base's are no place for
  // what another thread says).
  Engine(fz_context *base, EngineMessages::Keep keep) : ctx(fz_clone_context(base)), messages(ctx, keep) {}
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
  Held(Held &&other) noexcept : ctx_(other.ctx_), p_(other.release()) {}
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
using HeldFont = Held<fz_font, fz_drop_font>;
using HeldFontDesc = Held<pdf_font_desc, pdf_drop_font>;

// The outcome of a call that may raise an engine error: its code and message; code -1 and
// no message when it raised none.
struct Caught {
  int code = -1;
  std::string message;
  bool threw() const { return code != -1; }
};

// A string object's bytes, a name's text, an array's numbers; "<not a string>" and
// "<not a name>" for objects of other kinds.
inline std::string bytesOf(fz_context *ctx, pdf_obj *s) {
  if (!pdf_is_string(ctx, s)) return "<not a string>";
  return std::string(pdf_to_str_buf(ctx, s), pdf_to_str_len(ctx, s));
}
inline std::string nameOf(fz_context *ctx, pdf_obj *n) { return pdf_is_name(ctx, n) ? pdf_to_name(ctx, n) : "<not a name>"; }
inline std::vector<float> numbersOf(fz_context *ctx, pdf_obj *arr) {
  std::vector<float> v;
  for (int i = 0; i < pdf_array_len(ctx, arr); i++) v.push_back(pdf_to_real(ctx, pdf_array_get(ctx, arr, i)));
  return v;
}

// Runs fn under the engine's error handling. fn must make no object that needs a
// destructor: an error leaves it by a jump.
Caught caught(fz_context *ctx, const std::function<void()> &fn);

// An object read from PDF syntax by the engine's parser, in doc (may be null); null when
// the text does not parse. The caller drops it. (Inline: the fuzz targets use it too.)
inline pdf_obj *parseObject(fz_context *ctx, pdf_document *doc, const std::string &text) {
  pdf_obj *obj = nullptr;
  fz_stream *stm = nullptr;
  pdf_lexbuf lb;
  pdf_lexbuf_init(ctx, &lb, PDF_LEXBUF_SMALL);
  fz_var(obj);
  fz_var(stm);
  fz_try(ctx) {
    stm = fz_open_memory(ctx, (const unsigned char *)text.data(), text.size());
    obj = pdf_parse_stm_obj(ctx, doc, stm, &lb);
  }
  fz_always(ctx) {
    fz_drop_stream(ctx, stm);
    pdf_lexbuf_fin(ctx, &lb);
  }
  fz_catch(ctx) obj = nullptr;
  return obj;
}

}  // namespace kxt
