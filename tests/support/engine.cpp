#include "engine.h"

namespace kxt {

Caught caught(fz_context *ctx, const std::function<void()> &fn) {
  Caught out;
  fz_try(ctx) fn();
  fz_catch(ctx) {
    out.code = fz_caught(ctx);
    out.message = fz_caught_message(ctx);
  }
  return out;
}

pdf_obj *parseObject(fz_context *ctx, pdf_document *doc, const std::string &text) {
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
