// The page tree as it exists in the file. The root's /Count is a claim, not a fact:
// a one-page file may claim two billion pages. Pages are found by walking the tree
// over the objects that exist; each inner node is walked once, so cycles and shared
// subtrees cannot make the walk loop or explode.
//
// The same walk serves the document layer (which pages there are) and the writer (the
// page tree written out is the tree as walked, so every reader sees the same pages).
#include <cstring>
#include <unordered_set>
#include <vector>

#include "load/load.h"

namespace kx {

int snap_rotation(int r) {
  if (r < 0) r = 360 - (int)((-(long long)r) % 360);
  if (r >= 360) r = r % 360;
  return ((r + 45) / 90) * 90;
}

int rotate_entry_rotation(fz_context *ctx, pdf_obj *value) {
  // The engine's reading of a number as an integer: a real is rounded (44.6 reads as 45),
  // as the engine reads it wherever it shows the page.
  return ::pdf_is_number(ctx, value) ? snap_rotation(::pdf_to_int(ctx, value)) : 0;
}

pdf_obj *page_tree_inherited(fz_context *ctx, pdf_obj *page, pdf_obj *key) {
  // A real tree is a few levels deep; the bound cuts /Parent cycles.
  pdf_obj *node = page;
  for (int depth = 0; depth < MAX_PAGE_TREE_DEPTH && ::pdf_is_dict(ctx, node); depth++) {
    pdf_obj *v = ::pdf_dict_get(ctx, node, key);
    if (v) return v;
    node = ::pdf_dict_get(ctx, node, PDF_NAME(Parent));
  }
  return nullptr;
}

int page_effective_rotation(fz_context *ctx, pdf_obj *page) {
  // As the engine's page loader reads it: the value of the nearest node that has the key,
  // whatever it is; one that is no number (a name, a string, an array) reads as 0.
  return rotate_entry_rotation(ctx, page_tree_inherited(ctx, page, PDF_NAME(Rotate)));
}

namespace {

bool is_inner_node(fz_context *ctx, pdf_obj *node) {
  if (::pdf_name_eq(ctx, ::pdf_dict_get(ctx, node, PDF_NAME(Type)), PDF_NAME(Page))) return false;
  return ::pdf_is_array(ctx, ::pdf_dict_get(ctx, node, PDF_NAME(Kids)));
}

// One page of the walk, in document order.
struct walk_page {
  pdf_obj *listed;   // as its /Kids array holds it
  bool repeat;       // an earlier entry lists the same page object
};

// One entry that the walk takes from a /Kids array: an inner node walked from here, or a
// page. Entries that lead back to a node already walked, and dictionaries that are
// neither pages nor nodes, are not taken.
struct walk_entry {
  int node;          // index into nodes, or -1
  int page;          // index into pages, or -1
};

struct walk_node {
  pdf_obj *listed;   // as the parent's /Kids (or the catalog's /Pages) holds it
  pdf_obj *dict;     // resolved (kept)
  int parent;        // index into nodes, -1 for the root
  int count;         // pages walked under the node
  std::vector<walk_entry> kids;
};

// Everything a walk holds. Lives in the caller's scope, outside the engine's try blocks;
// release_walk drops the references it keeps.
struct tree_walk {
  std::vector<walk_node> nodes;                 // parents before their kids; nodes[0] is the root
  std::vector<walk_page> pages;
  std::vector<std::pair<int, int>> stack;       // inner node, next kid
  std::unordered_set<int> seen_nodes;           // object numbers of the nodes walked
  std::unordered_set<int> seen_pages;           // object numbers of the pages listed
  pdf_obj *catalog = nullptr;                   // the trailer's /Root as it holds it
};

void release_walk(fz_context *ctx, tree_walk &w) {
  for (walk_node &n : w.nodes) ::pdf_drop_obj(ctx, n.dict);
  w.nodes.clear();
}

int open_node(fz_context *ctx, tree_walk &w, pdf_obj *listed, int parent) {
  w.nodes.push_back(walk_node{listed, nullptr, parent, 0, {}});
  int index = (int)w.nodes.size() - 1;
  w.nodes[index].dict = ::pdf_keep_obj(ctx, ::pdf_resolve_indirect(ctx, listed));
  w.stack.push_back({index, 0});
  return index;
}

void add_page(tree_walk &w, int node, pdf_obj *listed, bool repeat) {
  w.pages.push_back(walk_page{listed, repeat});
  if (node >= 0) w.nodes[node].kids.push_back(walk_entry{-1, (int)w.pages.size() - 1});
}

// Walks the tree from the catalog's /Pages. Engine errors leave by longjmp: no local
// here owns anything.
void walk_page_tree(fz_context *ctx, pdf_document *doc, tree_walk &w) {
  w.catalog = ::pdf_dict_get(ctx, ::pdf_trailer(ctx, doc), PDF_NAME(Root));
  pdf_obj *top = ::pdf_dict_get(ctx, w.catalog, PDF_NAME(Pages));
  if (!::pdf_is_dict(ctx, top)) ::fz_throw(ctx, FZ_ERROR_GENERIC, "cannot find page tree");
  if (!is_inner_node(ctx, top)) {
    add_page(w, -1, top, false);
    return;
  }
  if (::pdf_is_indirect(ctx, top)) w.seen_nodes.insert(::pdf_to_num(ctx, top));
  open_node(ctx, w, top, -1);
  while (!w.stack.empty()) {
    int node = w.stack.back().first;
    int i = w.stack.back().second++;
    pdf_obj *kids = ::pdf_dict_get(ctx, w.nodes[node].dict, PDF_NAME(Kids));
    if (i >= ::pdf_array_len(ctx, kids)) {
      w.stack.pop_back();
      continue;
    }
    pdf_obj *kid = ::pdf_array_get(ctx, kids, i);
    bool indirect = ::pdf_is_indirect(ctx, kid);
    // A kid is read without the engine's lexer where it can be (in an object stream, with
    // the whole stream).
    if (indirect) load_object_quickly(ctx, doc, ::pdf_to_num(ctx, kid));
    if (!::pdf_is_dict(ctx, kid)) {
      // A kid that is no dictionary (a lost object, say) still takes a page's place:
      // that page cannot be loaded, and the pages after it keep their numbers.
      add_page(w, node, kid, false);
    } else if (is_inner_node(ctx, kid)) {
      // A node already walked (a cycle, or a subtree listed twice) is not walked again.
      if (indirect && !w.seen_nodes.insert(::pdf_to_num(ctx, kid)).second) continue;
      int child = open_node(ctx, w, kid, node);
      w.nodes[node].kids.push_back(walk_entry{child, -1});
    } else if (!::pdf_name_eq(ctx, ::pdf_dict_get(ctx, kid, PDF_NAME(Type)), PDF_NAME(Pages))) {
      bool repeat = indirect && !w.seen_pages.insert(::pdf_to_num(ctx, kid)).second;
      add_page(w, node, kid, repeat);
    }
  }
  // Kids come after their parents: adding up from the back counts every node's pages.
  for (int k = (int)w.nodes.size() - 1; k >= 0; k--) {
    walk_node &n = w.nodes[k];
    for (const walk_entry &e : n.kids)
      if (e.page >= 0) n.count++;
    if (n.parent >= 0) w.nodes[n.parent].count += n.count;
  }
}

// Runs fn(state) inside an engine try block with a fresh State that holds C++ containers,
// and release(state) whether it failed or not; an engine error is thrown again only once
// the state is gone, so no container is left behind by the jump.
template <typename State, typename Fn, typename Release>
void with_released_state(fz_context *ctx, Fn fn, Release release) {
  bool failed = false;
  int code = FZ_ERROR_GENERIC;
  char message[256] = "";
  {
    State state;
    fz_var(failed);
    fz_var(code);
    fz_try(ctx) fn(state);
    fz_always(ctx) release(state);
    fz_catch(ctx) {
      failed = true;
      if (::fz_caught(ctx) != 0) code = ::fz_caught(ctx);
      ::fz_strlcpy(message, ::fz_caught_message(ctx), sizeof message);
    }
  }
  if (failed) ::fz_throw(ctx, code, "%s", message);
}

// Runs fn(walk) with a fresh walk of the document's page tree (with_released_state).
template <typename Fn>
void with_walk(fz_context *ctx, pdf_document *doc, Fn fn) {
  with_released_state<tree_walk>(
      ctx,
      [&](tree_walk &w) {
        walk_page_tree(ctx, doc, w);
        fn(w);
      },
      [&](tree_walk &w) { release_walk(ctx, w); });
}

// ---- the page tree written out ------------------------------------------------------------

// What the written tree is made of. Lives outside the engine's try blocks; every object in
// it is kept until release_made. Objects are not kept once per listing: an engine object
// counts at most 32,767 holders and is never freed beyond that.
struct made_objects {
  std::vector<page_tree_object> written;
  std::vector<pdf_obj *> direct;    // fixed direct nodes, by node index
  std::vector<pdf_obj *> refs;      // per page: the reference the written /Kids holds, or null
};

void release_made(fz_context *ctx, made_objects &m) {
  for (page_tree_object &o : m.written) ::pdf_drop_obj(ctx, o.obj);
  for (pdf_obj *d : m.direct) ::pdf_drop_obj(ctx, d);
  for (pdf_obj *r : m.refs) ::pdf_drop_obj(ctx, r);
  m.written.clear();
  m.direct.clear();
  m.refs.clear();
}

// From here on m owns obj.
void add_written(made_objects &m, int num, pdf_obj *obj, int from, bool page) {
  m.written.push_back(page_tree_object{num, obj, from, page});
}

// How a walked page is written. A page object keeps its number at its first listing;
// every later listing is written as a copy under a new number (every page of the written
// tree is an object of its own, as readers expect), and so is a page written directly
// into /Kids and one whose /Type names something else (the object itself stays what it
// says it is). A page without /Type, with /Kids of its own, or stored as a stream is
// written under its number as a plain page dictionary. A lost object stays as it is.
enum class page_form { as_is, fixed, copy };

page_form written_form(fz_context *ctx, pdf_obj *listed, bool repeat) {
  pdf_obj *page = ::pdf_resolve_indirect(ctx, listed);
  if (!::pdf_is_dict(ctx, page)) return page_form::as_is;
  pdf_obj *type = ::pdf_dict_get(ctx, page, PDF_NAME(Type));
  if (!::pdf_is_indirect(ctx, listed) || repeat || (type && !::pdf_name_eq(ctx, type, PDF_NAME(Page))))
    return page_form::copy;
  if (!type || ::pdf_dict_get(ctx, page, PDF_NAME(Kids)) || ::pdf_is_stream(ctx, listed)) return page_form::fixed;
  return page_form::as_is;
}

// Plans the written pages; returns the next free new number.
int plan_pages(fz_context *ctx, pdf_document *doc, tree_walk &w, made_objects &m, int first_new) {
  m.refs.assign(w.pages.size(), nullptr);
  int next = first_new;
  for (size_t p = 0; p < w.pages.size(); p++) {
    pdf_obj *listed = w.pages[p].listed;
    page_form form = written_form(ctx, listed, w.pages[p].repeat);
    if (form == page_form::as_is) continue;
    int num = ::pdf_to_num(ctx, listed);
    if (form == page_form::fixed) {
      add_written(m, num, nullptr, num, true);
      continue;
    }
    int copy = next++;
    if (::pdf_is_indirect(ctx, listed))
      add_written(m, copy, nullptr, num, true);
    else
      add_written(m, copy, ::pdf_keep_obj(ctx, listed), 0, true);
    m.refs[p] = ::pdf_new_indirect(ctx, doc, copy, 0);
  }
  return next;
}

// The catalog written with another page-tree root (when the catalog is an object of its own).
void write_catalog_with_root(fz_context *ctx, tree_walk &w, made_objects &m, pdf_obj *root) {
  if (!::pdf_is_indirect(ctx, w.catalog)) return;
  pdf_obj *catalog = ::pdf_copy_dict(ctx, ::pdf_resolve_indirect(ctx, w.catalog));
  add_written(m, ::pdf_to_num(ctx, w.catalog), catalog, 0, false);
  ::pdf_dict_put(ctx, catalog, PDF_NAME(Pages), root);
}

// A catalog whose /Pages is a single page: the written tree is a new root (number num)
// holding that page.
void build_root_for_single_page(fz_context *ctx, pdf_document *doc, tree_walk &w, made_objects &m, int num) {
  pdf_obj *root = ::pdf_new_dict(ctx, doc, 3);
  add_written(m, num, root, 0, false);
  ::pdf_dict_put(ctx, root, PDF_NAME(Type), PDF_NAME(Pages));
  pdf_obj *kids = ::pdf_dict_put_array(ctx, root, PDF_NAME(Kids), 1);
  ::pdf_array_push(ctx, kids, m.refs[0] ? m.refs[0] : w.pages[0].listed);
  ::pdf_dict_put_int(ctx, root, PDF_NAME(Count), 1);
  pdf_obj *ref = ::pdf_new_indirect(ctx, doc, num, 0);
  fz_try(ctx) write_catalog_with_root(ctx, w, m, ref);
  fz_always(ctx) ::pdf_drop_obj(ctx, ref);
  fz_catch(ctx) ::fz_rethrow(ctx);
}

// True when the node as the file holds it is the node as walked: a /Kids entry for every
// entry taken, each page written under the number listed, a true /Count and /Type.
bool node_as_walked(fz_context *ctx, const tree_walk &w, const made_objects &m, const walk_node &n) {
  pdf_obj *kids = ::pdf_dict_get(ctx, n.dict, PDF_NAME(Kids));
  if (::pdf_array_len(ctx, kids) != (int)n.kids.size()) return false;
  for (const walk_entry &e : n.kids) {
    if (e.node >= 0 && (m.direct[e.node] || !::pdf_is_indirect(ctx, w.nodes[e.node].listed))) return false;
    if (e.page >= 0 && m.refs[e.page]) return false;
  }
  pdf_obj *count = ::pdf_dict_get(ctx, n.dict, PDF_NAME(Count));
  return ::pdf_is_int(ctx, count) && ::pdf_to_int64(ctx, count) == n.count &&
         ::pdf_name_eq(ctx, ::pdf_dict_get(ctx, n.dict, PDF_NAME(Type)), PDF_NAME(Pages));
}

// Builds every walked node that differs from the file's: its walked kids and the pages
// counted under it. Nodes that need no change are written as they are.
void build_tree(fz_context *ctx, tree_walk &w, made_objects &m) {
  m.direct.assign(w.nodes.size(), nullptr);
  for (int k = (int)w.nodes.size() - 1; k >= 0; k--) {
    walk_node &n = w.nodes[k];
    if (::pdf_is_indirect(ctx, n.listed) && node_as_walked(ctx, w, m, n)) continue;
    pdf_obj *fixed = ::pdf_copy_dict(ctx, n.dict);
    if (::pdf_is_indirect(ctx, n.listed))
      add_written(m, ::pdf_to_num(ctx, n.listed), fixed, 0, false);
    else
      m.direct[k] = fixed;
    ::pdf_dict_put(ctx, fixed, PDF_NAME(Type), PDF_NAME(Pages));
    pdf_obj *kids = ::pdf_dict_put_array(ctx, fixed, PDF_NAME(Kids), (int)n.kids.size());
    for (const walk_entry &e : n.kids) {
      if (e.node >= 0) {
        pdf_obj *child = w.nodes[e.node].listed;
        ::pdf_array_push(ctx, kids, ::pdf_is_indirect(ctx, child) ? child : m.direct[e.node]);
      } else {
        pdf_obj *ref = m.refs[e.page];
        ::pdf_array_push(ctx, kids, ref ? ref : w.pages[e.page].listed);
      }
    }
    ::pdf_dict_put_int(ctx, fixed, PDF_NAME(Count), n.count);
  }
  // A root written directly into the catalog: the catalog is written with the fixed root.
  if (m.direct[0]) write_catalog_with_root(ctx, w, m, m.direct[0]);
}

}  // namespace

void load_page_list(fz_context *ctx, pdf_document *doc, page_list *list) {
  with_walk(ctx, doc, [&](tree_walk &w) {
    size_t n = w.pages.size();
    if (n == 0) return;
    pdf_obj **refs = (pdf_obj **)::fz_calloc(ctx, n, sizeof(pdf_obj *));
    unsigned char *repeated = nullptr;
    fz_var(repeated);
    fz_try(ctx) repeated = (unsigned char *)::fz_calloc(ctx, n, 1);
    fz_catch(ctx) {
      ::fz_free(ctx, refs);
      ::fz_rethrow(ctx);
    }
    for (size_t k = 0; k < n; k++) {
      refs[k] = ::pdf_keep_obj(ctx, w.pages[k].listed);
      repeated[k] = w.pages[k].repeat ? 1 : 0;
    }
    list->refs = refs;
    list->repeated = repeated;
    list->count = (int)n;
  });
}

void drop_page_list(fz_context *ctx, page_list *list) {
  for (int i = 0; i < list->count; i++) ::pdf_drop_obj(ctx, list->refs[i]);
  ::fz_free(ctx, list->refs);
  ::fz_free(ctx, list->repeated);
  list->refs = nullptr;
  list->repeated = nullptr;
  list->count = 0;
}

void make_page_tree_patch(fz_context *ctx, pdf_document *doc, int first_new, page_tree_patch *patch) {
  with_released_state<made_objects>(
      ctx,
      [&](made_objects &m) {
        fz_try(ctx) {
          with_walk(ctx, doc, [&](tree_walk &w) {
            int next = plan_pages(ctx, doc, w, m, first_new);
            if (w.nodes.empty())
              build_root_for_single_page(ctx, doc, w, m, next);
            else
              build_tree(ctx, w, m);
          });
          int n = (int)m.written.size();
          patch->objs = (page_tree_object *)::fz_calloc(ctx, (size_t)n + 1, sizeof(page_tree_object));
          for (int i = 0; i < n; i++) {
            patch->objs[i] = m.written[(size_t)i];
            ::pdf_keep_obj(ctx, patch->objs[i].obj);
            if (patch->objs[i].num >= first_new) patch->added++;
          }
          patch->count = n;
        }
        fz_catch(ctx) {
          drop_page_tree_patch(ctx, patch);
          ::fz_rethrow(ctx);
        }
      },
      [&](made_objects &m) { release_made(ctx, m); });
}

void drop_page_tree_patch(fz_context *ctx, page_tree_patch *patch) {
  for (int i = 0; i < patch->count; i++) ::pdf_drop_obj(ctx, patch->objs[i].obj);
  ::fz_free(ctx, patch->objs);
  patch->objs = nullptr;
  patch->count = 0;
  patch->added = 0;
}

pdf_obj *page_tree_written_object(fz_context *ctx, pdf_document *doc, const page_tree_object &o) {
  if (!o.page) return ::pdf_keep_obj(ctx, o.obj);
  // A page: a shallow copy of its dictionary, made for this one use, that says it is a
  // page and has no kids.
  pdf_obj *source = o.obj ? ::pdf_keep_obj(ctx, o.obj) : ::pdf_load_object(ctx, doc, o.from);
  pdf_obj *copy = nullptr;
  fz_var(copy);
  fz_try(ctx) {
    copy = ::pdf_copy_dict(ctx, source);
    ::pdf_dict_put(ctx, copy, PDF_NAME(Type), PDF_NAME(Page));
    ::pdf_dict_del(ctx, copy, PDF_NAME(Kids));
  }
  fz_always(ctx) ::pdf_drop_obj(ctx, source);
  fz_catch(ctx) {
    ::pdf_drop_obj(ctx, copy);
    ::fz_rethrow(ctx);
  }
  return copy;
}

}  // namespace kx
