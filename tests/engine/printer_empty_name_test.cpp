// The empty name, "/" alone, in the writer's object printer: a regular character after
// it would continue it as another name, so the printer separates the two (the engine's own
// compact printer writes "/null" for the empty name followed by null, which reads back as
// the name "null").
#include <gtest/gtest.h>

#include <string>

#include "write/write.h"
#include "pdf_fixture.h"

namespace {

struct Engine {
  fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
  pdf_document *doc = pdf_create_document(ctx);
  ~Engine() {
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
  }
};

std::string printed(fz_context *ctx, pdf_obj *obj) {
  fz_buffer *buf = fz_new_buffer(ctx, 64);
  fz_output *out = fz_new_output_with_buffer(ctx, buf);
  kx::pdf_print_obj(ctx, out, obj);
  fz_close_output(ctx, out);
  fz_drop_output(ctx, out);
  return kxt::takeBuffer(ctx, buf);
}

pdf_obj *reread(fz_context *ctx, pdf_document *doc, const std::string &text) {
  pdf_lexbuf lb;
  pdf_lexbuf_init(ctx, &lb, PDF_LEXBUF_SMALL);
  fz_stream *stm = fz_open_memory(ctx, (const unsigned char *)text.data(), text.size());
  pdf_obj *obj = pdf_parse_stm_obj(ctx, doc, stm, &lb);
  fz_drop_stream(ctx, stm);
  pdf_lexbuf_fin(ctx, &lb);
  return obj;
}

}  // namespace

TEST(PrinterLayout, TheEmptyNameReadsBackAsItself) {
  Engine e;
  fz_context *ctx = e.ctx;
  pdf_obj *empty = pdf_new_name(ctx, "");
  pdf_obj *dict = pdf_new_dict(ctx, e.doc, 4);
  pdf_dict_puts(ctx, dict, "", PDF_NULL);       // key "" with the value null
  pdf_dict_puts(ctx, dict, "A", empty);         // value "" before the next key
  pdf_dict_puts_drop(ctx, dict, "B", pdf_new_array(ctx, e.doc, 6));
  pdf_obj *a = pdf_dict_gets(ctx, dict, "B");
  pdf_array_push(ctx, a, empty);
  pdf_array_push_int(ctx, a, 5);
  pdf_array_push(ctx, a, empty);
  pdf_array_push(ctx, a, PDF_TRUE);
  pdf_array_push(ctx, a, empty);
  pdf_array_push_drop(ctx, a, pdf_new_string(ctx, "x", 1));
  pdf_dict_puts(ctx, dict, "C", empty);         // the last value, before ">>"

  const std::string text = printed(ctx, dict);
  EXPECT_EQ(text, "<</ null/A//B[/ 5/ true/(x)]/C/>>");
  pdf_obj *back = reread(ctx, e.doc, text);
  EXPECT_EQ(pdf_objcmp(ctx, back, dict), 0) << text;
  pdf_drop_obj(ctx, back);
  pdf_drop_obj(ctx, dict);
  pdf_drop_obj(ctx, empty);
}
