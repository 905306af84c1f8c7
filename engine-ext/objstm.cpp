// Object streams read whole.
//
// The engine loads the objects of an object stream through its decoding filters, opening
// a bounded filter with a buffer of its own for every object. Here an object stream is
// decoded once into memory and its objects are parsed from there by the engine's own
// parser, each from the same bytes the engine would read, and stored in the entries the
// engine would store them in. Only streams of the ordinary kind are read this way: one
// whose header is not a plain list of increasing offsets for numbers in range, whose
// decoded data is very large, or whose reading fails is left to the engine's own loading,
// which then reports what it finds as it always does (nothing is reported here).
#include "docext.h"

namespace kx {
namespace {

// Decoded object streams larger than this are left to the engine, which never holds one
// whole.
constexpr size_t kMaxWholeStream = (size_t)32 << 20;

// The decoded data of stream num, or null when it would exceed kMaxWholeStream.
fz_buffer *read_decoded(fz_context *ctx, pdf_document *doc, int num, size_t guess) {
  fz_stream *stm = nullptr;
  fz_buffer *buf = nullptr;
  fz_var(stm);
  fz_var(buf);
  fz_try(ctx) {
    stm = pdf_open_stream_number(ctx, doc, num);
    buf = fz_new_buffer(ctx, guess);
    for (;;) {
      if (buf->len == buf->cap) {
        if (buf->cap >= kMaxWholeStream) {
          fz_drop_buffer(ctx, buf);
          buf = nullptr;
          break;
        }
        fz_grow_buffer(ctx, buf);
      }
      size_t n = fz_read(ctx, stm, buf->data + buf->len, buf->cap - buf->len);
      if (n == 0) break;
      buf->len += n;
    }
  }
  fz_always(ctx) fz_drop_stream(ctx, stm);
  fz_catch(ctx) {
    fz_drop_buffer(ctx, buf);
    fz_rethrow(ctx);
  }
  return buf;
}

// Reads count pairs of integers (object number, offset) from the start of data. False
// when the header is not of the ordinary kind: a token that is no integer, a number out
// of range, offsets that do not increase or that lie beyond the data.
bool read_header(fz_context *ctx, fz_buffer *data, int64_t first, int count, int xref_len, pdf_lexbuf *lb,
                 int *nums, int64_t *ofs) {
  fz_stream *stm = fz_open_memory(ctx, data->data, data->len);
  bool ordinary = true;
  fz_try(ctx) {
    for (int i = 0; i < count && ordinary; i++) {
      if (pdf_lex(ctx, stm, lb) != PDF_TOK_INT) {
        ordinary = false;
        break;
      }
      nums[i] = (int)lb->i;
      if (pdf_lex(ctx, stm, lb) != PDF_TOK_INT) {
        ordinary = false;
        break;
      }
      ofs[i] = lb->i;
      ordinary = nums[i] > 0 && nums[i] < xref_len && ofs[i] >= 0 && (i == 0 || ofs[i] > ofs[i - 1]) &&
                 first + ofs[i] <= (int64_t)data->len;
    }
  }
  fz_always(ctx) fz_drop_stream(ctx, stm);
  fz_catch(ctx) fz_rethrow(ctx);
  return ordinary;
}

// Parses object i of the stream from the bytes the engine would read for it.
pdf_obj *parse_object(fz_context *ctx, pdf_document *doc, fz_buffer *data, int64_t first, int count,
                      const int64_t *ofs, int i, pdf_lexbuf *lb) {
  size_t start = (size_t)(first + ofs[i]);
  size_t end = i + 1 < count ? (size_t)(first + ofs[i + 1]) : data->len;
  fz_stream *sub = fz_open_memory(ctx, data->data + start, end - start);
  pdf_obj *obj = nullptr;
  fz_try(ctx) obj = pdf_parse_stm_obj(ctx, doc, sub, lb);
  fz_always(ctx) fz_drop_stream(ctx, sub);
  fz_catch(ctx) fz_rethrow(ctx);
  return obj;
}

// Stores a parsed object where the engine would: in the entry of its number when that
// entry says it lives in this stream and holds no object yet. Takes obj over.
void store_object(fz_context *ctx, pdf_document *doc, int stm_num, int num, pdf_obj *obj) {
  pdf_xref_entry *entry = pdf_get_xref_entry_no_null(ctx, doc, num);
  pdf_set_obj_parent(ctx, obj, num);
  if ((entry->type == 'o' || entry->type == 'O') && entry->ofs == stm_num && !entry->obj) {
    entry->obj = obj;
    fz_drop_buffer(ctx, entry->stm_buf);
    entry->stm_buf = nullptr;
  } else {
    pdf_drop_obj(ctx, obj);
  }
}

// Loads the objects of object stream stm_num that are not loaded yet. False when the
// stream was left to the engine, whole or in part.
bool load_whole(fz_context *ctx, pdf_document *doc, int stm_num) {
  pdf_xref_entry *own = pdf_get_xref_entry(ctx, doc, stm_num);
  if (!own || own->type != 'n') return false;
  pdf_obj *objstm = pdf_load_object(ctx, doc, stm_num);
  fz_buffer *data = nullptr;
  int *nums = nullptr;
  int64_t *ofs = nullptr;
  pdf_obj **parsed = nullptr;
  int count = 0;
  pdf_lexbuf lb;
  bool lexbuf_ready = false;
  bool marked = false;
  bool whole = false;
  fz_var(data);
  fz_var(nums);
  fz_var(ofs);
  fz_var(parsed);
  fz_var(count);
  fz_var(lexbuf_ready);
  fz_var(marked);
  fz_var(whole);
  fz_try(ctx) {
    // A stream the engine is reading right now is left to it.
    if (!pdf_obj_num_is_stream(ctx, doc, stm_num) || pdf_obj_marked(ctx, objstm)) break;
    count = pdf_dict_get_int(ctx, objstm, PDF_NAME(N));
    int64_t first = pdf_dict_get_int(ctx, objstm, PDF_NAME(First));
    int xref_len = pdf_xref_len(ctx, doc);
    if (count <= 0 || count >= xref_len || first < 0) break;
    (void)pdf_mark_obj(ctx, objstm);
    marked = true;
    // The first guess of the decoded size: four times the stored data, which a /Length
    // beyond the file does not enlarge.
    int64_t stored = pdf_to_int64(ctx, pdf_dict_get(ctx, objstm, PDF_NAME(Length)));
    stored = stored < 0 ? 0 : stored > doc->file_size ? fz_maxi64(0, doc->file_size) : stored;
    data = read_decoded(ctx, doc, stm_num, fz_minz(4 * (size_t)stored + 4096, kMaxWholeStream));
    // Each entry of the list takes four bytes at least ("1 0 ").
    if (!data || first > (int64_t)data->len || (int64_t)count > ((int64_t)data->len + 1) / 4) break;
    nums = (int *)fz_calloc(ctx, (size_t)count, sizeof *nums);
    ofs = (int64_t *)fz_calloc(ctx, (size_t)count, sizeof *ofs);
    pdf_lexbuf_init(ctx, &lb, PDF_LEXBUF_SMALL);
    lexbuf_ready = true;
    if (!read_header(ctx, data, first, count, xref_len, &lb, nums, ofs)) break;
    // Every object is parsed before any is stored: a stream with an object that does not
    // parse is left whole to the engine, which stores what it parsed before the failure.
    parsed = (pdf_obj **)fz_calloc(ctx, (size_t)count, sizeof *parsed);
    for (int i = 0; i < count; i++) parsed[i] = parse_object(ctx, doc, data, first, count, ofs, i, &lb);
    for (int i = 0; i < count; i++) {
      pdf_obj *obj = parsed[i];
      parsed[i] = nullptr;
      store_object(ctx, doc, stm_num, nums[i], obj);
    }
    whole = true;
  }
  fz_always(ctx) {
    if (parsed)
      for (int i = 0; i < count; i++) pdf_drop_obj(ctx, parsed[i]);
    fz_free(ctx, parsed);
    if (lexbuf_ready) pdf_lexbuf_fin(ctx, &lb);
    fz_free(ctx, ofs);
    fz_free(ctx, nums);
    fz_drop_buffer(ctx, data);
    if (marked) pdf_unmark_obj(ctx, objstm);
    pdf_drop_obj(ctx, objstm);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return whole;
}

}  // namespace

void load_object_stream_of(fz_context *ctx, pdf_document *doc, int num) {
  if (!doc || num <= 0 || num >= pdf_xref_len(ctx, doc)) return;
  int stm_num = 0;
  fz_try(ctx) {
    pdf_xref_entry *entry = pdf_get_xref_entry(ctx, doc, num);
    if (entry && entry->type == 'o' && !entry->obj) stm_num = (int)entry->ofs;
  }
  fz_catch(ctx) stm_num = 0;
  if (stm_num <= 0) return;
  doc_ext *ext = find_doc_ext(doc);
  if (ext && ext->streams_left_to_engine.count(stm_num)) return;
  bool whole = false;
  fz_var(whole);
  fz_try(ctx) whole = load_whole(ctx, doc, stm_num);
  fz_catch(ctx) whole = false;
  if (whole) return;
  try {
    get_doc_ext(doc).streams_left_to_engine.insert(stm_num);
  } catch (...) {
    // Without memory the stream is only tried again.
  }
}

}  // namespace kx
