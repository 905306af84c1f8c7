// The system's document writer: a full rewrite of the document.
//
// Objects reachable from the trailer's /Root, /Info and /ID are written under their own
// numbers (garbage collection without renumbering), streams are copied as they are
// stored (still compressed, but decrypted), object streams and cross-reference streams
// are left out, and a classic cross-reference table with its free list ends the file.
// The output is never encrypted: the trailer has no /Encrypt. The page tree is written
// as the system walks it (pagetree.cpp), page copies under new numbers after the last,
// and every reference carries the generation its object is written with.
//
// The walk over the object graph and the printing are iterative: deep nesting and long
// reference chains cannot exhaust the native stack. All bookkeeping lives in plain
// arrays released in one place, as engine errors unwind by longjmp.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "load/load.h"
#include "write/write.h"

namespace kx {

// printer.cpp: the printer of kx::pdf_print_obj, kept over a whole write, with references
// to written objects carrying the generation ref_gen[num] (for num < ref_len, where it is
// not negative). Plain data: the writer drops it in one place however the write ends.
struct object_printer;
object_printer *new_object_printer(fz_context *ctx, const int *ref_gen, int ref_len);
void print_object(object_printer *printer, fz_output *out, pdf_obj *obj);
void drop_object_printer(fz_context *ctx, object_printer *printer);

namespace {

enum : unsigned char {
  MARK_NONE = 0,     // not (yet) seen
  MARK_USED = 1,     // to be written
  MARK_SKIP = 2,     // seen, not written: free, out of use, or an object/xref stream
  MARK_QUEUED = 3,   // while marking: reached, to be written, its values not yet followed
};

// Sweeps over the numbers while marking, before what is left is followed depth first.
constexpr int MARK_SWEEPS = 32;

bool kind_in_use(char kind) {
  return kind == 'n' || kind == 'o' || kind == XREF_KIND_STORED || kind == XREF_KIND_MODIFIED;
}

template <typename T>
void grow(fz_context *ctx, T *&items, int &cap, int need) {
  if (need <= cap) return;
  int ncap = cap ? cap : 256;
  while (ncap < need) ncap *= 2;
  items = (T *)::fz_realloc(ctx, items, (size_t)ncap * sizeof(T));
  cap = ncap;
}

struct write_state {
  int len;             // cross-reference length when the write began, and the page copies
  int xref_len;        // cross-reference length when the write began
  int64_t base;        // output position of the header
  char *kind;          // entry kinds when the write began, by object number
  unsigned char *mark;
  // Per number: the low 32 bits of a written object's offset (objects are written in the
  // order of their numbers, so offsets rise with the number: the bits above come from
  // wraps), or the next free number of a free entry.
  uint32_t *ofs;
  int *wraps;          // per 4 GiB of output: the first number written beyond it
  int wraps_len, wraps_cap;
  int *todo;           // object numbers still to be visited, once the sweeps are over
  int todo_len, todo_cap;
  int sweep_at;        // while marking: the number the sweep has reached
  int behind;          // the lowest number queued below the sweep, or len
  bool depth_first;    // the sweeps are over: queued numbers go to todo
  pdf_obj **open;      // containers of the object being visited
  int open_len, open_cap;
  page_tree_patch tree;   // the page tree as walked
  unsigned char *in_tree; // one bit per number: the object is written from tree, not from the file
  int *tree_by_num;    // the entries of tree in the order of their numbers
  // Per number: the generation a written object is written with, which references to it
  // carry; -1 for the others (their references stay as they are).
  int *ref_gen;
  object_printer *printer;
};

void drop_state(fz_context *ctx, write_state &st) {
  ::fz_free(ctx, st.kind);
  ::fz_free(ctx, st.mark);
  ::fz_free(ctx, st.ofs);
  ::fz_free(ctx, st.wraps);
  ::fz_free(ctx, st.todo);
  ::fz_free(ctx, st.open);
  ::fz_free(ctx, st.in_tree);
  ::fz_free(ctx, st.tree_by_num);
  ::fz_free(ctx, st.ref_gen);
  drop_object_printer(ctx, st.printer);
  drop_page_tree_patch(ctx, &st.tree);
  memset(&st, 0, sizeof st);
}

// ---- generations --------------------------------------------------------------------------

// The entry the file itself (not the in-memory sections) has for num, or null.
const pdf_xref_entry *file_entry(pdf_document *doc, int num) {
  for (int s = doc->num_incremental_sections; s < doc->num_xref_sections; s++) {
    for (pdf_xref_subsec *sub = doc->xref_sections[s].subsec; sub; sub = sub->next) {
      if (num < sub->start || num >= sub->start + sub->len) continue;
      const pdf_xref_entry *e = &sub->table[num - sub->start];
      if (e->type) return e;
    }
  }
  return nullptr;
}

// The generation an object is written with: the one its references name.
// - Objects in object streams have generation 0; their entries hold the index inside
//   the stream instead, also once the object has been changed in memory.
// - An object changed in memory keeps the generation the file gave it: the engine's
//   update resets the entry's generation to 0, while references still name the old one.
unsigned short generation(fz_context *ctx, pdf_document *doc, int num, char kind, int garbage) {
  if (garbage >= 2) return num == 0 ? 65535 : 0;
  pdf_xref_entry *e = ::pdf_get_xref_entry(ctx, doc, num);
  if (!e) return 0;
  switch (kind) {
  case 'n':
  case 'f':
    return e->gen;
  case XREF_KIND_STORED:
  case XREF_KIND_MODIFIED: {
    const pdf_xref_entry *f = file_entry(doc, num);
    if (f && f->type == 'o') return 0;
    if (f && f->type == 'n') return f->gen;
    return e->type == 'o' ? 0 : e->gen;
  }
  default:
    return 0;
  }
}

// An entry of the system's kinds that holds no object (a number marked changed that no
// section held): it reads as null, which the engine's loader would report as an error.
bool holds_nothing(fz_context *ctx, pdf_document *doc, int num, char kind) {
  if (kind != XREF_KIND_STORED && kind != XREF_KIND_MODIFIED) return false;
  pdf_xref_entry *e = ::pdf_get_xref_entry(ctx, doc, num);
  return !e || (!e->obj && (e->type == 0 || e->type == 'f'));
}

// ---- the walked page tree ----------------------------------------------------------------

bool in_tree(const write_state &st, int num) { return st.in_tree[num >> 3] & (1u << (num & 7)); }

// The entry of the walked page tree that is written under num (for which in_tree holds);
// when two name the same number, the later one.
const page_tree_object &tree_object(const write_state &st, int num) {
  int lo = 0, hi = st.tree.count;   // the first entry whose number is above num
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (st.tree.objs[st.tree_by_num[mid]].num <= num)
      lo = mid + 1;
    else
      hi = mid;
  }
  return st.tree.objs[st.tree_by_num[lo - 1]];
}

// The object num (0 < num < the cross-reference length) when the engine holds it in memory
// already, borrowed, and whether it is a stream: read from its entry as the engine's own
// loading would return them, with no lookup that can fail. Null when the object is still
// to be loaded (the caller loads it under its own error handling).
pdf_obj *object_at_hand(fz_context *ctx, pdf_document *doc, int num, bool *stream) {
  const pdf_xref_entry *e = ::pdf_get_xref_entry(ctx, doc, num);
  if (!e || !e->obj) return nullptr;
  *stream = e->stm_ofs != 0 || e->stm_buf;
  return e->obj;
}

// ---- reachability -------------------------------------------------------------------------

void reach(fz_context *ctx, write_state &st, pdf_obj *ref) {
  int num = ::pdf_to_num(ctx, ref);
  if (num <= 0 || num >= st.len || st.mark[num] != MARK_NONE) return;
  // References to free entries or beyond the table resolve to null: nothing to write.
  if (!in_tree(st, num) && !kind_in_use(st.kind[num])) {
    st.mark[num] = MARK_SKIP;
    return;
  }
  st.mark[num] = MARK_QUEUED;
  if (st.depth_first) {
    grow(ctx, st.todo, st.todo_cap, st.todo_len + 1);
    st.todo[st.todo_len++] = num;
  } else if (num < st.sweep_at && num < st.behind) {
    st.behind = num;
  }
}

void open_container(fz_context *ctx, write_state &st, pdf_obj *obj) {
  grow(ctx, st.open, st.open_cap, st.open_len + 1);
  st.open[st.open_len++] = obj;
}

// A value of a container: a reference is queued, a direct array or dictionary opened. The
// engine's constants (null, booleans, names) hold nothing to follow; the reference test
// comes before the others, which would resolve a reference.
void follow(fz_context *ctx, write_state &st, pdf_obj *val) {
  if (is_engine_constant(val)) return;
  if (::pdf_is_indirect(ctx, val))
    reach(ctx, st, val);
  else if (::pdf_is_array(ctx, val) || ::pdf_is_dict(ctx, val))
    open_container(ctx, st, val);
}

// Follows the values of one object: references are queued, direct arrays and
// dictionaries are opened. Nothing is resolved here. A stream's /Length is not followed:
// the written dictionary holds the length itself.
void scan_object(fz_context *ctx, write_state &st, pdf_obj *obj, bool stream) {
  st.open_len = 0;
  if (::pdf_is_indirect(ctx, obj)) {
    reach(ctx, st, obj);
    return;
  }
  if (stream && ::pdf_is_dict(ctx, obj)) {
    for (int i = 0, n = ::pdf_dict_len(ctx, obj); i < n; i++) {
      if (::pdf_name_eq(ctx, ::pdf_dict_get_key(ctx, obj, i), PDF_NAME(Length))) continue;
      pdf_obj *val = ::pdf_dict_get_val(ctx, obj, i);
      follow(ctx, st, val);
    }
  } else if (::pdf_is_array(ctx, obj) || ::pdf_is_dict(ctx, obj)) {
    open_container(ctx, st, obj);
  }
  while (st.open_len > 0) {
    pdf_obj *c = st.open[--st.open_len];
    bool dict = ::pdf_is_dict(ctx, c);
    int n = dict ? ::pdf_dict_len(ctx, c) : ::pdf_array_len(ctx, c);
    for (int i = 0; i < n; i++) {
      pdf_obj *val = dict ? ::pdf_dict_get_val(ctx, c, i) : ::pdf_array_get(ctx, c, i);
      follow(ctx, st, val);
    }
  }
}

// Object streams and cross-reference streams: their contents are written as objects of
// their own, or not at all.
bool is_container_stream(fz_context *ctx, pdf_obj *obj) {
  pdf_obj *type = ::pdf_dict_get(ctx, obj, PDF_NAME(Type));
  return ::pdf_name_eq(ctx, type, PDF_NAME(ObjStm)) || ::pdf_name_eq(ctx, type, PDF_NAME(XRef));
}

void visit(fz_context *ctx, pdf_document *doc, write_state &st, int num, const write_options &opts) {
  if (in_tree(st, num)) {
    pdf_obj *obj = page_tree_written_object(ctx, doc, tree_object(st, num));
    fz_try(ctx) scan_object(ctx, st, obj, false);
    fz_always(ctx) ::pdf_drop_obj(ctx, obj);
    fz_catch(ctx) ::fz_rethrow(ctx);
    return;
  }
  if (holds_nothing(ctx, doc, num, st.kind[num])) return;
  bool at_hand_stream = false;
  if (pdf_obj *at_hand = num < st.xref_len ? object_at_hand(ctx, doc, num, &at_hand_stream) : nullptr) {
    if (at_hand_stream && is_container_stream(ctx, at_hand))
      st.mark[num] = MARK_SKIP;
    else
      scan_object(ctx, st, at_hand, at_hand_stream);
    return;
  }
  pdf_obj *obj = nullptr;
  fz_var(obj);
  fz_try(ctx) {
    obj = ::pdf_load_object(ctx, doc, num);
    bool stream = ::pdf_obj_num_is_stream(ctx, doc, num);
    if (stream && is_container_stream(ctx, obj))
      st.mark[num] = MARK_SKIP;
    else
      scan_object(ctx, st, obj, stream);
  }
  fz_always(ctx) ::pdf_drop_obj(ctx, obj);
  fz_catch(ctx) {
    // The object stays marked: writing it reports the failure (or writes null).
    ::fz_rethrow_if(ctx, FZ_ERROR_TRYLATER);
    if (!opts.continue_on_error) ::fz_rethrow(ctx);
  }
}

// Marks what the trailer reaches. Objects are visited in the order of their numbers, a
// sweep at a time, so their entries and, mostly, their memory are met in order rather
// than scattered; a reference back below the sweep is taken up by the next sweep. What
// is left after the last sweep (a long chain of references back, say) is followed depth
// first.
void mark_reachable(fz_context *ctx, pdf_document *doc, write_state &st, const write_options &opts) {
  pdf_obj *trailer = ::pdf_trailer(ctx, doc);
  pdf_obj *roots[] = {PDF_NAME(Root), PDF_NAME(Info), PDF_NAME(ID)};
  st.sweep_at = st.behind = st.len;
  for (pdf_obj *key : roots) {
    pdf_obj *val = ::pdf_dict_get(ctx, trailer, key);
    if (val) scan_object(ctx, st, val, false);
  }
  for (int sweep = 0; st.behind < st.len && sweep < MARK_SWEEPS; sweep++) {
    int from = st.behind;
    st.behind = st.len;
    for (int num = from; num < st.len; num++) {
      if (st.mark[num] != MARK_QUEUED) continue;
      st.sweep_at = num;
      st.mark[num] = MARK_USED;
      visit(ctx, doc, st, num, opts);
    }
    st.sweep_at = st.len;
  }
  st.depth_first = true;
  for (int num = st.behind; num < st.len; num++) {
    if (st.mark[num] != MARK_QUEUED) continue;
    grow(ctx, st.todo, st.todo_cap, st.todo_len + 1);
    st.todo[st.todo_len++] = num;
  }
  while (st.todo_len > 0) {
    int num = st.todo[--st.todo_len];
    if (st.mark[num] != MARK_QUEUED) continue;
    st.mark[num] = MARK_USED;
    visit(ctx, doc, st, num, opts);
  }
}

void mark_all(write_state &st) {
  for (int num = 1; num < st.len; num++)
    st.mark[num] = in_tree(st, num) || kind_in_use(st.kind[num]) ? MARK_USED : MARK_SKIP;
}

// ---- streams ------------------------------------------------------------------------------

// The position of /Crypt in the stream's filter list: -1 when there is none.
int crypt_filter_index(fz_context *ctx, pdf_obj *filter) {
  if (::pdf_name_eq(ctx, filter, PDF_NAME(Crypt))) return 0;
  if (!::pdf_is_array(ctx, filter)) return -1;
  for (int i = 0, n = ::pdf_array_len(ctx, filter); i < n; i++)
    if (::pdf_name_eq(ctx, ::pdf_array_get(ctx, filter, i), PDF_NAME(Crypt))) return i;
  return -1;
}

// The crypt filter a stream names through its /Crypt filter (/Identity by default).
pdf_obj *crypt_filter_name(fz_context *ctx, pdf_obj *dict, int index) {
  pdf_obj *parms = ::pdf_dict_get(ctx, dict, PDF_NAME(DecodeParms));
  if (::pdf_is_array(ctx, parms)) parms = ::pdf_array_get(ctx, parms, index);
  pdf_obj *name = ::pdf_dict_get(ctx, parms, PDF_NAME(Name));
  return ::pdf_is_name(ctx, name) ? name : PDF_NAME(Identity);
}

fz_buffer *read_stream(fz_context *ctx, fz_stream *stm) {
  fz_buffer *buf = nullptr;
  fz_var(buf);
  fz_try(ctx) buf = ::fz_read_all(ctx, stm, 0);
  fz_always(ctx) ::fz_drop_stream(ctx, stm);
  fz_catch(ctx) ::fz_rethrow(ctx);
  return buf;
}

// The stored bytes of an unencrypted stream of the file whose /Length is right, read
// straight from the file; null when the engine's raw loading is needed. The engine ends a
// stream's data at /Length only when "endstream" follows right there, after at most one
// end-of-line (it takes anything else before "endstream" as data); that case, the normal
// one, gives exactly /Length bytes and needs none of the engine's filter machinery.
fz_buffer *read_exact_stream_data(fz_context *ctx, pdf_document *doc, const pdf_xref_entry *e, pdf_obj *dict) {
  static const char END[] = "endstream";
  constexpr int END_LEN = 9;
  int64_t len = ::pdf_dict_get_int(ctx, dict, PDF_NAME(Length));   // as the engine reads it
  // A /Length beyond the file's end cannot be right: no buffer is sized by it.
  if (len < 0 || len > INT_MAX - 16 || (doc->file_size > 0 && e->stm_ofs + len > doc->file_size)) return nullptr;
  size_t want = (size_t)len + 2 + END_LEN;   // the data, an end-of-line, "endstream"
  fz_buffer *buf = ::fz_new_buffer(ctx, want);
  size_t got = 0;
  fz_var(got);
  fz_try(ctx) {
    ::fz_seek(ctx, doc->file, e->stm_ofs, SEEK_SET);
    got = ::fz_read(ctx, doc->file, buf->data, want);
  }
  fz_catch(ctx) {
    ::fz_drop_buffer(ctx, buf);
    ::fz_rethrow(ctx);
  }
  const char *tail = (const char *)buf->data + len;
  size_t rest = got > (size_t)len ? got - (size_t)len : 0;
  size_t eol = rest >= 2 && tail[0] == '\r' && tail[1] == '\n' ? 2 : rest >= 1 && (tail[0] == '\n' || tail[0] == '\r') ? 1 : 0;
  if (rest < eol + END_LEN || memcmp(tail + eol, END, END_LEN) != 0) {
    ::fz_drop_buffer(ctx, buf);
    return nullptr;
  }
  buf->len = (size_t)len;
  return buf;
}

// The engine's raw loading sizes its first block by /Length: a negative /Length asks for
// a block of nearly 2^64 bytes and an absurd one for more than the file can hold, and the
// stream is then lost to a failed allocation. Such a stream is read without the hint, as
// much as the engine's raw stream gives.
constexpr int64_t MAX_LENGTH_HINT = (int64_t)1 << 30;

fz_buffer *load_raw_stream(fz_context *ctx, pdf_document *doc, int num, pdf_obj *dict) {
  pdf_xref_entry *e = ::pdf_get_xref_entry(ctx, doc, num);
  int64_t len = ::pdf_to_int64(ctx, ::pdf_dict_get(ctx, dict, PDF_NAME(Length)));
  if ((e && e->stm_buf) || (len >= 0 && len <= MAX_LENGTH_HINT)) return ::pdf_load_raw_stream_number(ctx, doc, num);
  return read_stream(ctx, ::pdf_open_raw_stream_number(ctx, doc, num));
}

// The stream's data as stored, compressed but decrypted. The engine's raw loading leaves
// two cases encrypted or garbled, handled here: a stream that names a crypt filter of its
// own (the raw data then skips the document's default decryption), and the metadata of a
// document that keeps its metadata in clear text.
fz_buffer *load_stream_data(fz_context *ctx, pdf_document *doc, int num, pdf_obj *dict) {
  pdf_xref_entry *e = ::pdf_get_xref_entry(ctx, doc, num);
  if (!doc->crypt && e && !e->stm_buf && e->stm_ofs > 0)
    if (fz_buffer *exact = read_exact_stream_data(ctx, doc, e, dict)) return exact;
  if (!doc->crypt || !e || e->stm_buf || e->stm_ofs <= 0) return load_raw_stream(ctx, doc, num, dict);

  int index = crypt_filter_index(ctx, ::pdf_dict_get(ctx, dict, PDF_NAME(Filter)));
  if (index >= 0) {
    pdf_obj *name = crypt_filter_name(ctx, dict, index);
    if (::pdf_name_eq(ctx, name, PDF_NAME(Identity))) return load_raw_stream(ctx, doc, num, dict);
    fz_stream *raw = ::pdf_open_raw_stream_number(ctx, doc, num);
    fz_stream *dec = nullptr;
    fz_var(dec);
    fz_try(ctx) dec = ::pdf_open_crypt_with_filter(ctx, raw, doc->crypt, name, e->num > 0 ? e->num : num, e->gen);
    fz_always(ctx) ::fz_drop_stream(ctx, raw);
    fz_catch(ctx) ::fz_rethrow(ctx);
    return read_stream(ctx, dec);
  }

  if (!::pdf_crypt_encrypt_metadata(ctx, doc->crypt) &&
      ::pdf_name_eq(ctx, ::pdf_dict_get(ctx, dict, PDF_NAME(Type)), PDF_NAME(Metadata))) {
    int64_t len = ::pdf_to_int64(ctx, ::pdf_dict_get(ctx, dict, PDF_NAME(Length)));
    fz_stream *plain = ::fz_open_endstream_filter(ctx, doc->file, (uint64_t)(len < 0 ? 0 : len), e->stm_ofs);
    return read_stream(ctx, plain);
  }
  return load_raw_stream(ctx, doc, num, dict);
}

// Takes /Crypt out of the filter list (the data is written decrypted), together with its
// entry in /DecodeParms.
void remove_crypt_filter(fz_context *ctx, pdf_document *doc, pdf_obj *dict) {
  pdf_obj *filter = ::pdf_dict_get(ctx, dict, PDF_NAME(Filter));
  int index = crypt_filter_index(ctx, filter);
  if (index < 0) return;
  if (!::pdf_is_array(ctx, filter)) {
    ::pdf_dict_del(ctx, dict, PDF_NAME(Filter));
    ::pdf_dict_del(ctx, dict, PDF_NAME(DecodeParms));
    return;
  }
  pdf_obj *parms = ::pdf_dict_get(ctx, dict, PDF_NAME(DecodeParms));
  bool parms_array = ::pdf_is_array(ctx, parms);
  int n = ::pdf_array_len(ctx, filter);
  pdf_obj *nfilter = ::pdf_new_array(ctx, doc, n);
  pdf_obj *nparms = nullptr;
  fz_var(nparms);
  fz_try(ctx) {
    nparms = ::pdf_new_array(ctx, doc, n);
    bool any_parms = false;
    for (int i = 0; i < n; i++) {
      pdf_obj *f = ::pdf_array_get(ctx, filter, i);
      if (::pdf_name_eq(ctx, f, PDF_NAME(Crypt))) continue;
      ::pdf_array_push(ctx, nfilter, f);
      pdf_obj *p = parms_array ? ::pdf_array_get(ctx, parms, i) : nullptr;
      if (p && !::pdf_is_null(ctx, p)) any_parms = true;
      ::pdf_array_push(ctx, nparms, p ? p : PDF_NULL);
    }
    if (::pdf_array_len(ctx, nfilter) == 0) {
      ::pdf_dict_del(ctx, dict, PDF_NAME(Filter));
      ::pdf_dict_del(ctx, dict, PDF_NAME(DecodeParms));
    } else {
      ::pdf_dict_put(ctx, dict, PDF_NAME(Filter), nfilter);
      if (any_parms)
        ::pdf_dict_put(ctx, dict, PDF_NAME(DecodeParms), nparms);
      else if (parms_array)
        ::pdf_dict_del(ctx, dict, PDF_NAME(DecodeParms));
    }
  }
  fz_always(ctx) {
    ::pdf_drop_obj(ctx, nfilter);
    ::pdf_drop_obj(ctx, nparms);
  }
  fz_catch(ctx) ::fz_rethrow(ctx);
}

// ---- page tree and generations ------------------------------------------------------------

// The page tree is written as walked (make_page_tree_patch): its nodes in place of the
// file's, and page copies under new numbers from len up. A document whose page tree
// cannot be walked is written as it is.
void take_page_tree(fz_context *ctx, pdf_document *doc, int len, page_tree_patch *tree) {
  fz_try(ctx) make_page_tree_patch(ctx, doc, len, tree);
  fz_catch(ctx) {
    ::fz_rethrow_if(ctx, FZ_ERROR_TRYLATER);
    ::fz_warn(ctx, "page tree written as it is: %s", ::fz_caught_message(ctx));
  }
}

void index_page_tree(fz_context *ctx, write_state &st) {
  st.in_tree = (unsigned char *)::fz_calloc(ctx, (size_t)st.len / 8 + 1, 1);
  st.tree_by_num = (int *)::fz_calloc(ctx, (size_t)st.tree.count + 1, sizeof(int));
  int n = 0;
  for (int i = 0; i < st.tree.count; i++) {
    int num = st.tree.objs[i].num;
    if (num <= 0 || num >= st.len) continue;
    st.in_tree[num >> 3] |= (unsigned char)(1u << (num & 7));
    st.tree_by_num[n++] = i;
  }
  const page_tree_object *objs = st.tree.objs;
  std::stable_sort(st.tree_by_num, st.tree_by_num + n, [objs](int a, int b) { return objs[a].num < objs[b].num; });
}

// Every written object's generation is settled before anything is printed: each
// reference to a written object carries the generation of its "obj" line, whatever
// generation the reference named in the file (the engine finds objects by number alone).
void plan_generations(fz_context *ctx, pdf_document *doc, write_state &st, const write_options &opts) {
  st.ref_gen[0] = opts.do_garbage >= 2 ? 0 : -1;
  for (int num = 1; num < st.len; num++) {
    if (st.mark[num] != MARK_USED)
      st.ref_gen[num] = opts.do_garbage >= 2 ? 0 : -1;
    else
      st.ref_gen[num] = num < st.xref_len ? generation(ctx, doc, num, st.kind[num], opts.do_garbage) : 0;
  }
}

// The generation of an entry that is not written: an object dropped now frees its number
// with the next generation.
int free_generation(fz_context *ctx, pdf_document *doc, const write_state &st, int num, const write_options &opts) {
  char kind = st.kind[num];
  unsigned short gen = num < st.xref_len ? generation(ctx, doc, num, kind, opts.do_garbage) : 0;
  if (kind_in_use(kind) && gen < 65535) gen++;
  return gen;
}

// ---- output -------------------------------------------------------------------------------

// Appends the decimal digits of v (>= 0) at p; returns the end.
char *put_decimal(char *p, unsigned v) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *p++ = digits[--n];
  return p;
}

// Keeps the offset of object num, the next object written.
void note_offset(fz_context *ctx, write_state &st, int num, int64_t offset) {
  while ((offset >> 32) > st.wraps_len) {
    grow(ctx, st.wraps, st.wraps_cap, st.wraps_len + 1);
    st.wraps[st.wraps_len++] = num;
  }
  st.ofs[num] = (uint32_t)offset;
}

// "%d %d obj\n" for an object's header, written without the formatter.
void write_object_header(fz_context *ctx, fz_output *out, int num, int gen) {
  char line[32];
  char *p = put_decimal(line, (unsigned)num);
  *p++ = ' ';
  p = put_decimal(p, (unsigned)gen);
  memcpy(p, " obj\n", 5);
  ::fz_write_data(ctx, out, line, (size_t)(p + 5 - line));
}

// An object of the walked page tree: written in place of the file's (a node) or under a
// new number (a page copy).
void write_tree_object(fz_context *ctx, pdf_document *doc, fz_output *out, write_state &st, int num) {
  pdf_obj *obj = page_tree_written_object(ctx, doc, tree_object(st, num));
  fz_try(ctx) {
    note_offset(ctx, st, num, ::fz_tell_output(ctx, out) - st.base);
    write_object_header(ctx, out, num, st.ref_gen[num]);
    print_object(st.printer, out, obj);
    ::fz_write_string(ctx, out, "\nendobj\n\n");
  }
  fz_always(ctx) ::pdf_drop_obj(ctx, obj);
  fz_catch(ctx) ::fz_rethrow(ctx);
}

void write_object(fz_context *ctx, pdf_document *doc, fz_output *out, write_state &st, int num,
                  const write_options &opts) {
  if (in_tree(st, num)) {
    write_tree_object(ctx, doc, out, st, num);
    return;
  }
  char kind = st.kind[num];
  if (!kind_in_use(kind)) {
    st.mark[num] = MARK_SKIP;
    return;
  }
  bool stream = false;
  pdf_obj *at_hand = num < st.xref_len && !holds_nothing(ctx, doc, num, kind) ? object_at_hand(ctx, doc, num, &stream)
                                                                              : nullptr;
  if (at_hand && !stream) {
    // The common case, an object in memory that is no stream: nothing can fail before
    // it is printed.
    note_offset(ctx, st, num, ::fz_tell_output(ctx, out) - st.base);
    write_object_header(ctx, out, num, st.ref_gen[num]);
    print_object(st.printer, out, at_hand);
    ::fz_write_string(ctx, out, "\nendobj\n\n");
    return;
  }

  pdf_obj *obj = nullptr;
  pdf_obj *dict = nullptr;
  fz_buffer *data = nullptr;
  bool failed = false;
  bool skip = false;
  fz_var(obj);
  fz_var(dict);
  fz_var(data);
  fz_var(failed);
  fz_var(skip);
  fz_try(ctx) {
    // Everything that can fail for this object alone happens before anything is written.
    fz_try(ctx) {
      obj = holds_nothing(ctx, doc, num, kind) ? nullptr : ::pdf_load_object(ctx, doc, num);
      if (obj && ::pdf_obj_num_is_stream(ctx, doc, num)) {
        if (is_container_stream(ctx, obj)) {
          skip = true;
        } else {
          data = load_stream_data(ctx, doc, num, obj);
          int64_t len = (int64_t)::fz_buffer_storage(ctx, data, nullptr);
          pdf_obj *stored = ::pdf_dict_get(ctx, obj, PDF_NAME(Length));
          if (!::pdf_is_indirect(ctx, stored) && ::pdf_is_int(ctx, stored) && ::pdf_to_int64(ctx, stored) == len &&
              crypt_filter_index(ctx, ::pdf_dict_get(ctx, obj, PDF_NAME(Filter))) < 0) {
            // The dictionary already says what is written: no copy to correct it.
            dict = ::pdf_keep_obj(ctx, obj);
          } else {
            dict = ::pdf_copy_dict(ctx, obj);
            ::pdf_dict_put_int(ctx, dict, PDF_NAME(Length), len);
            remove_crypt_filter(ctx, doc, dict);
          }
        }
      }
    }
    fz_catch(ctx) {
      ::fz_rethrow_if(ctx, FZ_ERROR_TRYLATER);
      if (!opts.continue_on_error) ::fz_rethrow(ctx);
      ::fz_warn(ctx, "cannot write object %d: %s", num, ::fz_caught_message(ctx));
      failed = true;
      if (opts.errors) ++*opts.errors;
    }

    if (skip) {
      st.mark[num] = MARK_SKIP;
    } else {
      note_offset(ctx, st, num, ::fz_tell_output(ctx, out) - st.base);
      write_object_header(ctx, out, num, st.ref_gen[num]);
      if (failed) {
        ::fz_write_string(ctx, out, "null\nendobj\n\n");
      } else if (dict) {
        print_object(st.printer, out, dict);
        ::fz_write_string(ctx, out, "\nstream\n");
        unsigned char *bytes = nullptr;
        size_t n = ::fz_buffer_storage(ctx, data, &bytes);
        ::fz_write_data(ctx, out, bytes, n);
        ::fz_write_string(ctx, out, "\nendstream\nendobj\n\n");
      } else {
        print_object(st.printer, out, obj);
        ::fz_write_string(ctx, out, "\nendobj\n\n");
      }
    }
  }
  fz_always(ctx) {
    ::fz_drop_buffer(ctx, data);
    ::pdf_drop_obj(ctx, dict);
    ::pdf_drop_obj(ctx, obj);
  }
  fz_catch(ctx) ::fz_rethrow(ctx);
}

// One 20-byte line of the cross-reference table.
void write_xref_line(fz_context *ctx, fz_output *out, int64_t ofs, int gen, char type) {
  char line[20];
  uint64_t v = ofs < 0 ? 0 : (uint64_t)ofs;
  for (int i = 9; i >= 0; i--, v /= 10) line[i] = (char)('0' + v % 10);
  line[10] = ' ';
  for (int i = 15, g = gen; i >= 11; i--, g /= 10) line[i] = (char)('0' + g % 10);
  line[16] = ' ';
  line[17] = type;
  line[18] = ' ';
  line[19] = '\n';
  ::fz_write_data(ctx, out, line, sizeof line);
}

void write_xref_and_trailer(fz_context *ctx, pdf_document *doc, fz_output *out, write_state &st,
                            const write_options &opts) {
  // Free entries form a list in ascending order, headed by entry 0 and ending back at 0;
  // a free entry's offset field holds the next free number.
  int next_free = 0;
  for (int num = st.len - 1; num >= 1; num--) {
    if (st.mark[num] == MARK_USED) continue;
    st.ofs[num] = next_free;
    next_free = num;
  }
  int64_t startxref = ::fz_tell_output(ctx, out) - st.base;
  ::fz_write_printf(ctx, out, "xref\n0 %d\n", st.len);
  write_xref_line(ctx, out, next_free, 65535, 'f');
  int64_t high = 0;   // the offset's bits above 32 for the numbers reached
  for (int num = 1, wrap = 0; num < st.len; num++) {
    while (wrap < st.wraps_len && st.wraps[wrap] <= num) {
      high += (int64_t)1 << 32;
      wrap++;
    }
    if (st.mark[num] == MARK_USED)
      write_xref_line(ctx, out, high | st.ofs[num], st.ref_gen[num], 'n');
    else
      write_xref_line(ctx, out, st.ofs[num], free_generation(ctx, doc, st, num, opts), 'f');
  }

  pdf_obj *src = ::pdf_trailer(ctx, doc);
  pdf_obj *trailer = ::pdf_new_dict(ctx, doc, 4);
  fz_try(ctx) {
    ::pdf_dict_put_int(ctx, trailer, PDF_NAME(Size), st.len);
    pdf_obj *keys[] = {PDF_NAME(Root), PDF_NAME(Info), PDF_NAME(ID)};
    for (pdf_obj *key : keys) {
      pdf_obj *val = ::pdf_dict_get(ctx, src, key);
      if (val) ::pdf_dict_put(ctx, trailer, key, val);
    }
    ::fz_write_string(ctx, out, "trailer\n");
    print_object(st.printer, out, trailer);
    ::fz_write_printf(ctx, out, "\nstartxref\n%ld\n%%%%EOF\n", (long)startxref);
  }
  fz_always(ctx) ::pdf_drop_obj(ctx, trailer);
  fz_catch(ctx) ::fz_rethrow(ctx);
}

}  // namespace

void pdf_write_document_to(fz_context *ctx, pdf_document *doc, fz_output *out, const write_options &opts) {
  write_state st;
  memset(&st, 0, sizeof st);
  fz_var(st);
  fz_try(ctx) {
    int xref_len = ::pdf_xref_len(ctx, doc);
    take_page_tree(ctx, doc, xref_len, &st.tree);
    int len = xref_len + st.tree.added;
    st.len = len;
    st.xref_len = xref_len;
    // The kinds are looked up once, in one pass, and read from this table from here on.
    st.kind = (char *)::fz_calloc(ctx, (size_t)len + 1, 1);
    kx::pdf_xref_kinds(ctx, doc, st.kind, len);
    st.mark = (unsigned char *)::fz_calloc(ctx, (size_t)len + 1, 1);
    st.ofs = (uint32_t *)::fz_calloc(ctx, (size_t)len + 1, sizeof(uint32_t));
    st.ref_gen = (int *)::fz_calloc(ctx, (size_t)len + 1, sizeof(int));
    st.printer = new_object_printer(ctx, st.ref_gen, len);
    index_page_tree(ctx, st);

    if (opts.do_garbage)
      mark_reachable(ctx, doc, st, opts);
    else
      mark_all(st);
    plan_generations(ctx, doc, st, opts);

    st.base = ::fz_tell_output(ctx, out);
    int version = ::pdf_version(ctx, doc);
    ::fz_write_printf(ctx, out, "%%PDF-%d.%d\n%%\xC2\xB5\xC2\xB6\n\n", version / 10, version % 10);

    for (int num = 1; num < len; num++)
      if (st.mark[num] == MARK_USED) write_object(ctx, doc, out, st, num, opts);

    write_xref_and_trailer(ctx, doc, out, st, opts);
  }
  fz_always(ctx) drop_state(ctx, st);
  fz_catch(ctx) ::fz_rethrow(ctx);
}

void pdf_write_document(fz_context *ctx, pdf_document *doc, const char *path, const write_options &opts) {
  fz_output *out = kx::new_file_output(ctx, path);
  fz_try(ctx) {
    pdf_write_document_to(ctx, doc, out, opts);
    ::fz_close_output(ctx, out);
  }
  fz_always(ctx) ::fz_drop_output(ctx, out);
  fz_catch(ctx) {
    // A half-written file is no document: leave none behind.
    remove(path);
    ::fz_rethrow(ctx);
  }
}

}  // namespace kx
