// The page tree as it exists in the file. The root's /Count is a claim, not a fact:
// a one-page file may claim two billion pages. Pages are found by walking the tree
// over the objects that exist; each inner node is visited once, so cycles and shared
// subtrees cannot make the walk loop or explode.
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "kx.h"

namespace kx {

int snap_rotation(int r) {
  if (r < 0) r = 360 - (int)((-(long long)r) % 360);
  if (r >= 360) r = r % 360;
  return ((r + 45) / 90) * 90;
}

namespace {

// The /Rotate value as an integer, whatever its size.
int rotate_value(fz_context *ctx, pdf_obj *v) {
  if (pdf_is_int(ctx, v)) {
    long long r = (long long)pdf_to_int64(ctx, v) % 360;
    return (int)r;
  }
  double d = std::trunc(pdf_to_real(ctx, v));
  if (!std::isfinite(d)) return 0;
  return (int)std::fmod(d, 360.0);
}

bool is_inner_node(fz_context *ctx, pdf_obj *node) {
  if (pdf_name_eq(ctx, pdf_dict_get(ctx, node, PDF_NAME(Type)), PDF_NAME(Page))) return false;
  return pdf_is_array(ctx, pdf_dict_get(ctx, node, PDF_NAME(Kids)));
}

}  // namespace

int page_effective_rotation(fz_context *ctx, pdf_obj *page) {
  // A real tree is a few levels deep; the bound cuts /Parent cycles.
  pdf_obj *node = page;
  for (int depth = 0; depth < 1024 && pdf_is_dict(ctx, node); depth++) {
    pdf_obj *v = pdf_dict_get(ctx, node, PDF_NAME(Rotate));
    if (pdf_is_number(ctx, v)) return snap_rotation(rotate_value(ctx, v));
    node = pdf_dict_get(ctx, node, PDF_NAME(Parent));
  }
  return 0;
}

void load_page_list(fz_context *ctx, pdf_document *doc, page_list *list) {
  bool failed = false;
  int code = FZ_ERROR_GENERIC;
  char message[256] = "";
  {
    std::vector<pdf_obj *> found;
    std::vector<std::pair<pdf_obj *, int>> stack;   // inner node, next kid
    std::unordered_set<pdf_obj *> seen;               // inner nodes by resolved object
    pdf_obj **refs = nullptr;
    fz_var(refs);
    fz_var(failed);
    fz_var(code);
    fz_try(ctx) {
      pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
      pdf_obj *top = pdf_dict_get(ctx, root, PDF_NAME(Pages));
      if (!pdf_is_dict(ctx, top)) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot find page tree");
      if (is_inner_node(ctx, top)) {
        seen.insert(pdf_resolve_indirect(ctx, top));
        stack.push_back({pdf_resolve_indirect(ctx, top), 0});
      } else {
        found.push_back(top);
      }
      while (!stack.empty()) {
        pdf_obj *node = stack.back().first;
        int i = stack.back().second++;
        pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
        if (i >= pdf_array_len(ctx, kids)) {
          stack.pop_back();
          continue;
        }
        pdf_obj *kid = pdf_array_get(ctx, kids, i);
        // A kid that is no dictionary (a lost object, say) still takes a page's place:
        // that page cannot be loaded, and the pages after it keep their numbers.
        if (!pdf_is_dict(ctx, kid)) {
          found.push_back(kid);
        } else if (is_inner_node(ctx, kid)) {
          pdf_obj *resolved = pdf_resolve_indirect(ctx, kid);
          if (seen.insert(resolved).second) stack.push_back({resolved, 0});
        } else if (!pdf_name_eq(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Type)), PDF_NAME(Pages))) {
          found.push_back(kid);
        }
      }
      if (!found.empty()) {
        refs = (pdf_obj **)fz_malloc(ctx, found.size() * sizeof(pdf_obj *));
        for (size_t k = 0; k < found.size(); k++) refs[k] = pdf_keep_obj(ctx, found[k]);
      }
      list->refs = refs;
      list->count = (int)found.size();
    }
    fz_catch(ctx) {
      failed = true;
      if (fz_caught(ctx) != 0) code = fz_caught(ctx);
      fz_strlcpy(message, fz_caught_message(ctx), sizeof message);
    }
  }
  if (failed) fz_throw(ctx, code, "%s", message);
}

void drop_page_list(fz_context *ctx, page_list *list) {
  for (int i = 0; i < list->count; i++) pdf_drop_obj(ctx, list->refs[i]);
  fz_free(ctx, list->refs);
  list->refs = nullptr;
  list->count = 0;
}

}  // namespace kx
