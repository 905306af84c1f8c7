// Push-button, check-box and radio-button appearances.
//
// A push button gets one normal appearance: background, bevelled or inset border, border
// colour and its centred caption. Check boxes and radio buttons get two, the on state and
// "Off", drawn as vector paths (a check mark or circles), and their DA is normalised to the
// ZapfDingbats resource "ZaDb". State names stay what they are in every run, so the on
// state of a box can always be told from its Off state, and a box shows the state the
// file gives it (/AS, else /V; one kid of a radio group at most). A routine that fails
// leaves the widget's /AP as it found it.
#include "appearance/buttons.h"
#include "appearance/appearance.h"
#include "docext.h"
#include "load/load.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>


namespace kx {

// ---------------------------------------------------------------------------------------
// Push buttons.

namespace {

void append_point(fz_context *ctx, fz_buffer *buf, float x, float y, const char *op) {
  append_operator(ctx, buf, {x, y}, op);
}

// The two bevels of a beveled (style 2) or inset (style 3) border of width b.
void write_bevels(fz_context *ctx, fz_buffer *buf, int style, pdf_obj *background, float w, float h, float b) {
  append_operator(ctx, buf, {style == BORDER_BEVELED ? 1.0f : 0.33f}, "g");
  append_point(ctx, buf, b, b, "m");
  append_point(ctx, buf, b, h - b, "l");
  append_point(ctx, buf, w - b, h - b, "l");
  append_point(ctx, buf, w - 2 * b, h - 2 * b, "l");
  append_point(ctx, buf, 2 * b, h - 2 * b, "l");
  append_point(ctx, buf, 2 * b, 2 * b, "l");
  ::fz_append_string(ctx, buf, "f\n");

  // The lower bevel of a beveled border is the background darkened; without a background
  // colour it stays in the colour in force (white).
  if (style == BORDER_BEVELED)
    write_color_array(ctx, buf, background, 0, -0.25f);
  else
    append_operator(ctx, buf, {0.66f}, "g");
  append_point(ctx, buf, w - b, h - b, "m");
  append_point(ctx, buf, w - b, b, "l");
  append_point(ctx, buf, b, b, "l");
  append_point(ctx, buf, 2 * b, 2 * b, "l");
  append_point(ctx, buf, w - 2 * b, 2 * b, "l");
  append_point(ctx, buf, w - 2 * b, h - 2 * b, "l");
  ::fz_append_string(ctx, buf, "f\n");
}

// The caption, centred in the form rectangle r (0, 0, w, h) and clipped to r inset by t,
// in the font found for it in resources (info, the caller's to free, also on failure), by
// the name under which those resources can hold that font. An automatic DA size takes the
// one-line field size for the caption.
void write_caption(fz_context *ctx, pdf_document *doc, pdf_obj *widget, pdf_obj *resources, pdf_obj *caption_obj,
                   fz_rect r, float b, float t, da_font_info *info, fz_buffer *buf) {
  fz_buffer *caption = nullptr;
  uint16_t *units = nullptr;
  fz_var(caption);
  fz_var(units);
  fz_try(ctx) {
    const char *da = nullptr;
    size_t da_len = 0;
    annot_da_bytes(ctx, doc, widget, &da, &da_len);
    parse_default_appearance(ctx, da, da_len, &info->da);
    size_t n = 0;
    pdf_obj *caption_text = ::pdf_resolve_indirect(ctx, caption_obj);
    if (::pdf_is_string(ctx, caption_text)) units = kx::pdf_to_ucs2(ctx, caption_text, &n);
    resolve_da_font(ctx, doc, info, &resources, 1, units, n);
    pick_font_resource_name(ctx, resources, info);

    caption = ::fz_new_buffer(ctx, 2 * n + 1);
    append_font_text(ctx, caption, info->font, units, n);
    unsigned char *text = nullptr;
    size_t len = ::fz_buffer_storage(ctx, caption, &text);

    if (info->da.font_size <= 0) {
      info->da.font_size = 1;
      float unit = field_text_box(ctx, info, fz_identity, (const char *)text, len).x1;
      info->da.font_size = one_line_auto_font_size(field_inner_rect(r, b), info->lineheight, unit);
    }
    fz_rect box = field_text_box(ctx, info, fz_identity, (const char *)text, len);
    float w = r.x1 - r.x0, h = r.y1 - r.y0;
    fz_rect clip = ::fz_make_rect(r.x0 + t, r.y0 + t, r.x1 - t, r.y1 - t);
    fz_matrix m = ::fz_translate((w - box.x1) / 2, (h - box.y1) / 2);
    write_text_block(ctx, buf, &clip, info, &m, (const char *)text, len);
  }
  fz_always(ctx) {
    ::fz_free(ctx, units);
    ::fz_drop_buffer(ctx, caption);
  }
  fz_catch(ctx) ::fz_rethrow(ctx);
}

// The resources that the button's form has for its caption's font: those of the form
// under /AP /N that will be kept (the widget's /DR merged in, as the form loader does), or
// the widget's /DR itself, which a form still to be made takes over.
pdf_obj *caption_resources(fz_context *ctx, pdf_document *doc, pdf_obj *widget) {
  pdf_obj *dr = field_inheritable(ctx, doc, widget, PDF_NAME(DR));
  pdf_obj *ap = ::pdf_dict_get(ctx, widget, PDF_NAME(AP));
  pdf_obj *normal = pdf_is_plain_dict(ctx, ap) ? ::pdf_dict_get(ctx, ap, PDF_NAME(N)) : nullptr;
  if (!is_reusable_form(ctx, doc, normal)) return dr;
  merge_dr_resources(ctx, doc, normal, dr);
  return form_resources(ctx, doc, normal);
}

void draw_button(fz_context *ctx, pdf_document *doc, pdf_obj *obj) {
  struct {
    pdf_obj *form;
    fz_buffer *buf;
    da_font_info caption_font;
  } v;
  memset(&v, 0, sizeof v);
  fz_var(v);
  fz_try(ctx) {
    // The content is made before the form is looked for or made: a button that fails
    // leaves no form, and no object, behind.
    fz_rect r;
    fz_matrix m;
    widget_form_geometry(ctx, obj, &r, &m);
    v.buf = ::fz_new_buffer(ctx, 512);
    float w = r.x1 - r.x0, h = r.y1 - r.y0;

    pdf_obj *mk = ::pdf_dict_get(ctx, obj, PDF_NAME(MK));
    pdf_obj *background = ::pdf_dict_get(ctx, mk, PDF_NAME(BG));
    if (is_color_array(ctx, background)) {
      write_color_array(ctx, v.buf, background, 0, 0);
      append_operator(ctx, v.buf, {r.x0, r.y0, r.x1, r.y1}, "re\nf");
    }

    int style = annot_border_style(ctx, obj);
    float b = annot_border_width(ctx, obj);
    bool bevelled = style == BORDER_BEVELED || style == BORDER_INSET;
    float t = bevelled ? 2 * b : b;
    if (bevelled) write_bevels(ctx, v.buf, style, background, w, h, b);

    pdf_obj *border = ::pdf_dict_get(ctx, mk, PDF_NAME(BC));
    if (is_color_array(ctx, border)) {
      // The stroke is centred on the rectangle inset by half the width, so the whole
      // line lies inside the form.
      write_color_array(ctx, v.buf, border, 1, 0);
      append_operator(ctx, v.buf, {b}, "w");
      append_operator(ctx, v.buf, {b / 2, b / 2, w - b, h - b}, "re\ns");
    }

    pdf_obj *caption = ::pdf_dict_get(ctx, mk, PDF_NAME(CA));
    if (caption)
      write_caption(ctx, doc, obj, caption_resources(ctx, doc, obj), caption, r, b, t, &v.caption_font, v.buf);

    v.form = load_or_create_widget_form(ctx, doc, obj, &r);
    if (caption) name_da_font(ctx, doc, v.form, &v.caption_font);
    replace_form_content(ctx, doc, v.form, v.buf);
  }
  fz_always(ctx) {
    ::fz_drop_buffer(ctx, v.buf);
    ::pdf_drop_obj(ctx, v.form);
    free_da_font_info(ctx, &v.caption_font);
  }
  fz_catch(ctx) ::fz_rethrow(ctx);
}

}  // namespace

void update_button_appearance(fz_context *ctx, pdf_document *doc, pdf_obj *obj) {
  // A failure reaches the page loader; the widget keeps the /AP it had.
  run_keeping_widget_ap(ctx, doc, obj, draw_button);
}

// ---------------------------------------------------------------------------------------
// State names.

box_mark_style box_mark_style_of(fz_context *ctx, pdf_obj *widget) {
  pdf_obj *ca = ::pdf_dict_get(ctx, ::pdf_dict_get(ctx, widget, PDF_NAME(MK)), PDF_NAME(CA));
  if (::pdf_is_string(ctx, ca) && ::pdf_to_str_len(ctx, ca) == 1) {
    char c = ::pdf_to_str_buf(ctx, ca)[0];
    if (c == '1' || c == 'l') return MARK_CIRCLE;
  }
  return MARK_CHECK;
}

int opt_first_index_of_same_value(fz_context *ctx, pdf_document *, pdf_obj *opt, int index) {
  char *want = kx::pdf_to_utf8(ctx, ::pdf_array_get(ctx, opt, index));
  char *text = nullptr;
  int result = index;
  fz_var(text);
  fz_var(result);
  fz_try(ctx) {
    for (int j = 0; j < index; j++) {
      text = kx::pdf_to_utf8(ctx, ::pdf_array_get(ctx, opt, j));
      bool same = strcmp(text, want) == 0;
      ::fz_free(ctx, text);
      text = nullptr;
      if (same) {
        result = j;
        break;
      }
    }
  }
  fz_always(ctx) {
    ::fz_free(ctx, text);
    ::fz_free(ctx, want);
  }
  fz_catch(ctx) ::fz_rethrow(ctx);
  return result;
}

namespace {

bool is_off(const char *name) { return strcmp(name, "Off") == 0; }

// The first name other than Off under the widget's own /AP /N, else its own /AS when that
// is a name other than Off: the state the widget already has. Null when neither gives one.
const char *own_on_state(fz_context *ctx, pdf_obj *widget) {
  pdf_obj *ap = ::pdf_dict_get(ctx, widget, PDF_NAME(AP));
  pdf_obj *normal = pdf_is_plain_dict(ctx, ap) ? ::pdf_dict_get(ctx, ap, PDF_NAME(N)) : nullptr;
  if (pdf_is_plain_dict(ctx, normal)) {
    int n = ::pdf_dict_len(ctx, normal);
    for (int i = 0; i < n; i++) {
      pdf_obj *key = ::pdf_dict_get_key(ctx, normal, i);
      if (::pdf_is_name(ctx, key) && !is_off(::pdf_to_name(ctx, key))) return ::pdf_to_name(ctx, key);
    }
  }
  pdf_obj *as = ::pdf_dict_get(ctx, widget, PDF_NAME(AS));
  if (::pdf_is_name(ctx, as) && !is_off(::pdf_to_name(ctx, as))) return ::pdf_to_name(ctx, as);
  return nullptr;
}

// The field's value (inherited) when it is a name other than Off, else null.
const char *value_on_state(fz_context *ctx, pdf_document *doc, pdf_obj *widget) {
  pdf_obj *v = field_inheritable(ctx, doc, widget, PDF_NAME(V));
  return ::pdf_is_name(ctx, v) && !is_off(::pdf_to_name(ctx, v)) ? ::pdf_to_name(ctx, v) : nullptr;
}

// The on-state name from the export values: the decimal index of the first /Opt entry
// equal to the widget's own (its place among its parent's kids).
char *opt_on_state(fz_context *ctx, pdf_document *doc, pdf_obj *widget) {
  pdf_obj *parent = ::pdf_dict_get(ctx, widget, PDF_NAME(Parent));
  pdf_obj *kids = ::pdf_dict_get(ctx, parent, PDF_NAME(Kids));
  pdf_obj *opt = ::pdf_dict_get(ctx, parent, PDF_NAME(Opt));
  if (!parent || !kids || !opt) return ::fz_strdup(ctx, "0");
  int count = ::pdf_is_array(ctx, kids) ? ::pdf_array_len(ctx, kids) : 0;
  if (!::pdf_is_array(ctx, opt) || ::pdf_array_len(ctx, opt) != count)
    ::fz_throw(ctx, FZ_ERROR_GENERIC, "opt obj is broken.");
  pdf_obj *self = ::pdf_resolve_indirect(ctx, widget);
  int index = -1;
  for (int i = 0; i < count && index < 0; i++)
    if (::pdf_resolve_indirect(ctx, ::pdf_array_get(ctx, kids, i)) == self) index = i;
  if (index < 0) ::fz_throw(ctx, FZ_ERROR_GENERIC, "can't find annot obj in kids.");
  char text[12];
  return ::fz_strdup(ctx, int_to_text(opt_first_index_of_same_value(ctx, doc, opt, index), text));
}

// The name the widget gives itself (fz_free): its own /AP /N key or /AS, else, for a widget
// with an inherited /Opt, the name /Opt gives, asked of opt_name (its null is the answer
// then). Null with *from_value set when none of them names it: the field's value names it
// then (value_state_name).
template <typename OptName>
char *own_state_name(fz_context *ctx, pdf_document *doc, pdf_obj *widget, OptName opt_name, bool *from_value) {
  *from_value = false;
  if (const char *own = own_on_state(ctx, widget)) return ::fz_strdup(ctx, own);
  if (field_inheritable(ctx, doc, widget, PDF_NAME(Opt))) return opt_name();
  *from_value = true;
  return nullptr;
}

// The on-state name that the field's value gives (fz_free): /V when it is a name other
// than Off, else "Yes".
char *value_state_name(fz_context *ctx, pdf_document *doc, pdf_obj *widget) {
  const char *value = value_on_state(ctx, doc, widget);
  return ::fz_strdup(ctx, value ? value : "Yes");
}

// The widget's on-state name (fz_free) by the rule of checkbox_on_state.
template <typename OptName>
char *on_state_name(fz_context *ctx, pdf_document *doc, pdf_obj *widget, OptName opt_name) {
  bool from_value = false;
  char *name = own_state_name(ctx, doc, widget, opt_name, &from_value);
  return from_value ? value_state_name(ctx, doc, widget) : name;
}

// True when the widget's /AS is the name Off.
bool as_is_off(fz_context *ctx, pdf_obj *widget) {
  pdf_obj *as = ::pdf_dict_get(ctx, widget, PDF_NAME(AS));
  return ::pdf_is_name(ctx, as) && is_off(::pdf_to_name(ctx, as));
}

// True when the widget's /AS says on, or, without /AS, when the field's /V is its on state.
bool wants_on(fz_context *ctx, pdf_document *doc, pdf_obj *widget, const char *on) {
  pdf_obj *as = ::pdf_dict_get(ctx, widget, PDF_NAME(AS));
  if (::pdf_is_name(ctx, as)) return !is_off(::pdf_to_name(ctx, as));
  pdf_obj *v = field_inheritable(ctx, doc, widget, PDF_NAME(V));
  return ::pdf_is_name(ctx, v) && strcmp(::pdf_to_name(ctx, v), on) == 0;
}

}  // namespace

char *checkbox_on_state(fz_context *ctx, pdf_document *doc, pdf_obj *widget) {
  return on_state_name(ctx, doc, widget, [&] { return opt_on_state(ctx, doc, widget); });
}

// ---------------------------------------------------------------------------------------
// Button fields: each kid's state read once.
//
// Whether a box shows its on state depends on its sibling kids (only the first radio kid
// that wants it does), and so do the names of a radio group's kids. The kids of a field
// are therefore read once per page load into a table (doc_ext::button_group) that every
// widget of the field then uses: a field of n kids costs n readings, not n x n. Outside a
// page load the table is read for the one widget and dropped.
//
// The kids of a field are the widgets its /Kids lists (a /Kids that is no array lists
// none) and, in a radio group not in unison, the widgets of the pages that name it as
// /Parent without being listed, after them in page order (they may lie on other pages).
// Kids name themselves first (their appearance, /AS, /Opt); the kids left over take the
// field's value (or "Yes"): all of them in a group of check boxes or of radios in unison,
// which turn on together. In any other radio group:
// - the value's name goes to the first of them that wants its on state (no /AS, or one
//   that is not Off), or, when all of them are Off, to the first of them, which stays Off;
// - a name that several kids claim stays with a kid that keeps its name whatever happens
//   (one whose appearance the hook leaves as it is, or another field's kid), else with
//   the kid that is on, else with the first; every other kid, and every kid the value did
//   not name, gets a fresh name (its place, or the first free number from the count of
//   kids on) that no kid claims and the value does not name;
// - the kid that is on is the first whose /AS, or without /AS the value, names its state.
// So no two kids share an on state, at most one shows it, and a group read again after
// some of its kids were drawn gives the same names: a drawn kid claims the name it got.
//
// The readers below never let an engine error out: the table lives in C++ containers.

namespace {

using button_group = doc_ext::button_group;

// The field whose kids the widget is one of: its /Parent, when the widget is no field of
// its own (no /T) and the parent is a dictionary; null otherwise.
pdf_obj *group_field(fz_context *ctx, pdf_obj *widget) {
  if (::pdf_dict_get(ctx, widget, PDF_NAME(T))) return nullptr;
  pdf_obj *parent = ::pdf_dict_get(ctx, widget, PDF_NAME(Parent));
  return ::pdf_is_dict(ctx, parent) ? parent : nullptr;
}

// The text that make() returns (fz_free) as a string; "" when it throws or gives none.
template <typename Make>
std::string made_text(fz_context *ctx, Make make) {
  char *made = nullptr;
  fz_var(made);
  fz_try(ctx) made = make();
  fz_catch(ctx) made = nullptr;
  std::string text = made ? made : "";
  ::fz_free(ctx, made);
  return text;
}

// An object's text (pdf_to_utf8), "" when it cannot be made.
std::string text_of(fz_context *ctx, pdf_obj *obj) {
  return made_text(ctx, [&] { return kx::pdf_to_utf8(ctx, obj); });
}

// The names that the field's own /Opt gives its kids: for each place, the lowest place of
// an entry with the same text. Empty for a field without an /Opt of its own (its kids'
// name is "0"); broken is set for an /Opt that is no array of one entry per kid.
std::vector<int> opt_names(fz_context *ctx, pdf_obj *field, int kid_count, bool *broken) {
  std::vector<int> first;
  pdf_obj *opt = ::pdf_dict_get(ctx, field, PDF_NAME(Opt));
  *broken = false;
  if (!opt) return first;
  if (!::pdf_is_array(ctx, opt) || ::pdf_array_len(ctx, opt) != kid_count) {
    *broken = true;
    return first;
  }
  std::unordered_map<std::string, int> seen;
  first.resize((size_t)kid_count);
  for (int i = 0; i < kid_count; i++)
    first[(size_t)i] = seen.emplace(text_of(ctx, ::pdf_array_get(ctx, opt, i)), i).first->second;
  return first;
}

// The name a kid gives itself (own_state_name; fz_free), null when none can be made or,
// with *from_value set, when the field's value is to name it. opt_index is the name /Opt
// gives it: -1 for none (the field has no /Opt of its own), -2 for none that can be made
// (a broken /Opt, or a kid that /Kids does not list).
char *read_kid_state(fz_context *ctx, pdf_document *doc, pdf_obj *field, pdf_obj *kid, int opt_index,
                     bool *from_value) {
  char *name = nullptr;
  fz_var(name);
  fz_try(ctx) {
    name = own_state_name(
        ctx, doc, kid,
        [&]() -> char * {
          // A kid listed by a field that is not its parent takes the name its parent gives.
          if (::pdf_resolve_indirect(ctx, ::pdf_dict_get(ctx, kid, PDF_NAME(Parent))) != field)
            return opt_on_state(ctx, doc, kid);
          if (opt_index == -2) return nullptr;
          char text[12];
          return ::fz_strdup(ctx, int_to_text(opt_index < 0 ? 0 : opt_index, text));
        },
        from_value);
  }
  fz_catch(ctx) {
    ::fz_free(ctx, name);
    name = nullptr;
    *from_value = false;
  }
  return name;
}

// The name the field's value gives a kid (value_state_name), "" when it cannot be made.
std::string read_value_state(fz_context *ctx, pdf_document *doc, pdf_obj *kid) {
  return made_text(ctx, [&] { return value_state_name(ctx, doc, kid); });
}

// A name for place i that is not in taken: the place's number, as /Opt names kids; when
// that is taken, the first number from *next on that is not.
template <typename Names>
std::string unique_place_name(size_t i, const Names &taken, size_t *next) {
  std::string name = std::to_string(i);
  while (taken.count(name)) name = std::to_string((*next)++);
  return name;
}

// The widgets of the document's pages that name the field numbered num as /Parent, each
// once, in page order (doc_ext::parent_kids, made at the first call); null for none.
const std::vector<pdf_obj *> *kids_naming_parent(fz_context *ctx, pdf_document *doc, int num) {
  doc_ext &ext = get_doc_ext(doc);
  if (!ext.parent_kids_made) {
    ext.parent_kids_made = true;
    page_list pages;
    fz_var(pages);
    fz_try(ctx) load_page_list(ctx, doc, &pages);
    fz_catch(ctx) pages = page_list();   // a tree that cannot be walked: no kids found
    std::unordered_set<int> seen;
    for (int p = 0; p < pages.count; p++) {
      pdf_obj *annots = ::pdf_dict_get(ctx, pages.refs[p], PDF_NAME(Annots));
      for (int i = 0, n = ::pdf_array_len(ctx, annots); i < n; i++) {
        pdf_obj *kid = ::pdf_array_get(ctx, annots, i);
        if (!::pdf_is_indirect(ctx, kid) || !seen.insert(::pdf_to_num(ctx, kid)).second) continue;
        if (!::pdf_name_eq(ctx, ::pdf_dict_get(ctx, kid, PDF_NAME(Subtype)), PDF_NAME(Widget)) ||
            ::pdf_dict_get(ctx, kid, PDF_NAME(T)))
          continue;
        pdf_obj *parent = ::pdf_dict_get(ctx, kid, PDF_NAME(Parent));
        if (::pdf_is_indirect(ctx, parent))
          ext.parent_kids[::pdf_to_num(ctx, parent)].push_back(::pdf_keep_obj(ctx, kid));
      }
    }
    drop_page_list(ctx, &pages);
  }
  auto found = ext.parent_kids.find(num);
  return found == ext.parent_kids.end() ? nullptr : &found->second;
}

// The kids of the field (numbered field_num, 0 when direct) by place: those its /Kids
// lists (*listed of them; null at a place that repeats an earlier kid or holds no widget),
// then, in a group named apart, the widgets that name it as /Parent and are not listed.
// g->place gets each kid's first place.
std::vector<pdf_obj *> group_kids(fz_context *ctx, pdf_document *doc, pdf_obj *field, int field_num,
                                  button_group *g, int *listed) {
  std::vector<pdf_obj *> kids;
  pdf_obj *list = ::pdf_dict_get(ctx, field, PDF_NAME(Kids));
  *listed = ::pdf_is_array(ctx, list) ? ::pdf_array_len(ctx, list) : 0;
  g->place.clear();
  for (int i = 0; i < *listed; i++) {
    pdf_obj *kid = ::pdf_array_get(ctx, list, i);
    int first = i;
    if (::pdf_is_indirect(ctx, kid)) first = g->place.emplace(::pdf_to_num(ctx, kid), i).first->second;
    bool widget = ::pdf_name_eq(ctx, ::pdf_dict_get(ctx, kid, PDF_NAME(Subtype)), PDF_NAME(Widget));
    kids.push_back(first == i && widget ? kid : nullptr);
  }
  if (g->apart && field_num) {
    if (const std::vector<pdf_obj *> *more = kids_naming_parent(ctx, doc, field_num))
      for (pdf_obj *kid : *more)
        if (g->place.emplace(::pdf_to_num(ctx, kid), (int)kids.size()).second) kids.push_back(kid);
  }
  return kids;
}

// What a field's table says of one of its kids.
struct kid_place {
  std::string name;
  bool wants = false;   // its /AS, or /V without /AS, says on
  bool first = false;   // the first kid of the group that wants on
  bool apart = false;   // a kid of a radio group not in unison
};

// The fields whose tables are being read, innermost last: a field's kid that another
// field lists is named by its own field's table, unless that one is being read or the
// tables read within each other are too many already (a chain of fields that list each
// other's kids).
using reading_fields = std::vector<pdf_obj *>;
constexpr size_t kMaxNestedGroups = 16;

bool read_kid_place(fz_context *ctx, pdf_document *doc, pdf_obj *widget, pdf_obj *self, reading_fields *reading,
                    kid_place *out);

// Reads every kid's on-state name and whether it wants its on state, by the rules above.
// self is the widget being drawn (null for none): it is drawn, whatever its /AP.
void read_button_group(fz_context *ctx, pdf_document *doc, pdf_obj *field_ref, pdf_obj *self,
                       reading_fields *reading, button_group *g) {
  pdf_obj *field = ::pdf_resolve_indirect(ctx, field_ref);
  int field_num = ::pdf_is_indirect(ctx, field_ref) ? ::pdf_to_num(ctx, field_ref) : 0;
  // The system's own lookup: it ends where a /Parent chain loops.
  int flags = ::pdf_to_int(ctx, field_inheritable(ctx, doc, field, PDF_NAME(Ff)));
  g->apart = (flags & PDF_BTN_FIELD_IS_RADIO) && !(flags & PDF_BTN_FIELD_IS_RADIOS_IN_UNISON);
  int listed = 0;
  std::vector<pdf_obj *> kids = group_kids(ctx, doc, field, field_num, g, &listed);
  size_t n = kids.size();
  bool broken = false;
  std::vector<int> opt = opt_names(ctx, field, listed, &broken);
  bool own_opt = ::pdf_dict_get(ctx, field, PDF_NAME(Opt)) != nullptr;
  pdf_obj *self_dict = ::pdf_resolve_indirect(ctx, self);
  g->names.assign(n, std::string());
  g->named.assign(n, 0);
  g->wants_on.assign(n, 0);
  g->first_on = -1;
  // Per place: named by the value; keeps its name (its appearance is kept, or another
  // field names it); wants_on read already; takes a fresh name.
  std::vector<char> from_value(n, 0), kept(n, 0), wants_read(n, 0), fresh(n, 0);

  reading->push_back(field);
  for (size_t i = 0; i < n; i++) {
    if (!kids[i]) continue;
    pdf_obj *dict = ::pdf_resolve_indirect(ctx, kids[i]);
    bool foreign = ::pdf_resolve_indirect(ctx, ::pdf_dict_get(ctx, dict, PDF_NAME(Parent))) != field;
    kid_place other;
    if (foreign && read_kid_place(ctx, doc, kids[i], nullptr, reading, &other)) {
      g->names[i] = other.name;
      g->named[i] = kept[i] = wants_read[i] = 1;
      g->wants_on[i] = other.wants && (other.first || !other.apart);
      continue;
    }
    kept[i] = foreign || (dict != self_dict && appearance_is_kept(ctx, kids[i]));
    int opt_index = (int)i >= listed ? (own_opt ? -2 : -1) : broken ? -2 : opt.empty() ? -1 : opt[i];
    bool value_names = false;
    char *name = read_kid_state(ctx, doc, field, kids[i], opt_index, &value_names);
    from_value[i] = value_names;
    if (!name) continue;
    g->names[i] = name;
    g->named[i] = 1;
    ::fz_free(ctx, name);
  }
  reading->pop_back();

  // The value names every kid left over; apart, only the first that wants on (else the
  // first), and the others are named apart below. A kid whose appearance is kept and that
  // has no on state of its own gets no name then.
  if (!g->apart) {
    for (size_t i = 0; i < n; i++) {
      if (!from_value[i]) continue;
      g->names[i] = read_value_state(ctx, doc, kids[i]);
      g->named[i] = !g->names[i].empty();
    }
  } else {
    size_t first_left = n, wanting = n;
    for (size_t i = 0; i < n && wanting == n; i++) {
      if (!from_value[i] || kept[i]) continue;
      if (first_left == n) first_left = i;
      if (!as_is_off(ctx, kids[i])) wanting = i;
    }
    size_t chosen = wanting != n ? wanting : first_left;
    for (size_t i = 0; i < n; i++) {
      if (!from_value[i] || kept[i]) continue;
      if (i == chosen) g->names[i] = read_value_state(ctx, doc, kids[i]);
      g->named[i] = i != chosen || !g->names[i].empty();
      fresh[i] = i != chosen;
    }
  }

  for (size_t i = 0; i < n; i++) {
    if (g->named[i] && !wants_read[i] && !fresh[i])
      g->wants_on[i] = wants_on(ctx, doc, kids[i], g->names[i].c_str()) ? 1 : 0;
    if (g->wants_on[i] && g->first_on < 0) g->first_on = (int)i;
  }
  if (!g->apart) return;

  // A name claimed twice stays with the kid that keeps its name, else the one on, else the
  // first; the other takes a fresh name.
  std::unordered_map<std::string, size_t> holder;
  for (size_t i = 0; i < n; i++) {
    if (!g->named[i] || fresh[i]) continue;
    auto claim = holder.emplace(g->names[i], i);
    if (claim.second) continue;
    size_t &held = claim.first->second;
    if (!kept[held] && (kept[i] || (int)i == g->first_on)) {
      fresh[held] = 1;
      held = i;
    } else if (!kept[i]) {
      fresh[i] = 1;
    }
  }
  const char *value = value_on_state(ctx, doc, field);
  if (value) holder.emplace(value, n);
  size_t next = n;
  for (size_t i = 0; i < n; i++) {
    if (!fresh[i]) continue;
    g->names[i] = unique_place_name(i, holder, &next);
    holder.emplace(g->names[i], i);
  }
}

// The widget's place in its field's kids (the first where it is listed), -1 when the
// field does not list it.
int place_in_group(fz_context *ctx, pdf_obj *field, pdf_obj *widget, const button_group *g) {
  if (::pdf_is_indirect(ctx, widget)) {
    auto it = g->place.find(::pdf_to_num(ctx, widget));
    return it == g->place.end() ? -1 : it->second;
  }
  pdf_obj *kids = ::pdf_dict_get(ctx, field, PDF_NAME(Kids));
  pdf_obj *self = ::pdf_resolve_indirect(ctx, widget);
  for (int i = 0, n = ::pdf_array_len(ctx, kids); i < n; i++)
    if (::pdf_resolve_indirect(ctx, ::pdf_array_get(ctx, kids, i)) == self) return i;
  return -1;
}

// The widget as the table of the field whose kid it is says (read, or within a page load
// the table an earlier widget of the field read): true with *out filled; false when the
// widget is no kid of a field, that field's table cannot be read now (see reading_fields),
// or the table has no name for it.
bool read_kid_place(fz_context *ctx, pdf_document *doc, pdf_obj *widget, pdf_obj *self, reading_fields *reading,
                    kid_place *out) {
  pdf_obj *field_ref = group_field(ctx, widget);
  if (!field_ref) return false;
  pdf_obj *field = ::pdf_resolve_indirect(ctx, field_ref);
  if (reading->size() >= kMaxNestedGroups || std::find(reading->begin(), reading->end(), field) != reading->end())
    return false;
  int num = ::pdf_is_indirect(ctx, field_ref) ? ::pdf_to_num(ctx, field_ref) : 0;
  doc_ext *ext = find_doc_ext(doc);
  button_group local;
  const button_group *g = &local;
  if (ext && ext->annot_load_running && num) {
    auto found = ext->button_groups.find(num);
    if (found == ext->button_groups.end()) {
      read_button_group(ctx, doc, field_ref, self, reading, &local);
      found = ext->button_groups.emplace(num, std::move(local)).first;
    }
    g = &found->second;
  } else {
    read_button_group(ctx, doc, field_ref, self, reading, &local);
  }
  int place = place_in_group(ctx, field, widget, g);
  if (place < 0 || !g->named[(size_t)place]) return false;
  out->name = g->names[(size_t)place];
  out->wants = g->wants_on[(size_t)place] != 0;
  out->first = g->first_on == place;
  out->apart = g->apart;
  return true;
}

// The widget as its field's table says: 1 with *name (fz_free), *wants (its /AS, or /V
// without /AS, says on) and *first (no kid before it wants on); 0 when the widget is in
// no field's kids or the table has no name for it.
int read_box_place(fz_context *ctx, pdf_document *doc, pdf_obj *widget, char **name, int *wants, int *first) {
  reading_fields reading;
  kid_place place;
  if (!read_kid_place(ctx, doc, widget, widget, &reading, &place)) return 0;
  *name = (char *)::fz_malloc_no_throw(ctx, place.name.size() + 1);
  if (!*name) return 0;
  memcpy(*name, place.name.c_str(), place.name.size() + 1);
  *wants = place.wants;
  *first = place.first;
  return 1;
}

// The widget's on-state name (fz_free) and, in *shows_on, whether it shows that state: a
// radio button of a field shows it only as the first kid in /Kids order that wants it,
// unless the field's RadiosInUnison flag is set. Throws when no name can be made.
char *box_on_state(fz_context *ctx, pdf_document *doc, pdf_obj *widget, bool radio, int *shows_on) {
  char *name = nullptr;
  int wants = 0, first = 0;
  if (read_box_place(ctx, doc, widget, &name, &wants, &first)) {
    bool unison = (::pdf_field_flags(ctx, widget) & PDF_BTN_FIELD_IS_RADIOS_IN_UNISON) != 0;
    *shows_on = wants && (!radio || unison || first);
    return name;
  }
  name = checkbox_on_state(ctx, doc, widget);
  *shows_on = wants_on(ctx, doc, widget, name);
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// State forms.

namespace {

// dict[key] as a plain dictionary, made anew when missing or not a plain dictionary (a
// stream's keys are no states).
pdf_obj *state_dict(fz_context *ctx, pdf_obj *dict, pdf_obj *key) {
  pdf_obj *v = ::pdf_dict_get(ctx, dict, key);
  if (pdf_is_plain_dict(ctx, v)) return v;
  return ::pdf_dict_put_dict(ctx, dict, key, 2);
}

// Removes every state of /AP /N but Off (the on states of earlier runs).
void drop_on_states(fz_context *ctx, pdf_obj *normal) {
  for (int i = ::pdf_dict_len(ctx, normal) - 1; i >= 0; i--) {
    pdf_obj *key = ::pdf_dict_get_key(ctx, normal, i);
    if (::pdf_is_name(ctx, key) && !strcmp(::pdf_to_name(ctx, key), "Off")) continue;
    pdf_obj *held = ::pdf_keep_obj(ctx, key);
    ::pdf_dict_del(ctx, normal, held);
    ::pdf_drop_obj(ctx, held);
  }
}

}  // namespace

pdf_obj *load_or_create_named_state_form(fz_context *ctx, pdf_document *doc, pdf_obj *widget, const char *name,
                                         fz_rect *rect) {
  fz_rect r;
  fz_matrix m;
  widget_form_geometry(ctx, widget, &r, &m);
  pdf_obj *ap = state_dict(ctx, widget, PDF_NAME(AP));
  pdf_obj *normal = state_dict(ctx, ap, PDF_NAME(N));

  bool off = strcmp(name, "Off") == 0;
  pdf_obj *existing = ::pdf_dict_gets(ctx, normal, name);
  if (existing && !off &&
      (!is_reusable_form(ctx, doc, existing) || !::pdf_dict_getp(ctx, existing, "Resources/Font/ZaDb"))) {
    ::pdf_dict_dels(ctx, normal, name);
    existing = nullptr;
  }

  pdf_obj *form = nullptr;
  fz_var(form);
  fz_try(ctx) {
    if (existing && is_reusable_form(ctx, doc, existing)) {
      form = ::pdf_keep_obj(ctx, existing);
    } else {
      if (!off) drop_on_states(ctx, normal);
      form = new_appearance_form(ctx, doc, r, m);
      ::pdf_dict_puts(ctx, normal, name, form);
    }
    merge_dr_resources(ctx, doc, form, field_inheritable(ctx, doc, widget, PDF_NAME(DR)));
  }
  fz_catch(ctx) {
    ::pdf_drop_obj(ctx, form);
    ::fz_rethrow(ctx);
  }
  *rect = r;
  return form;
}

void ensure_zadb_font(fz_context *ctx, pdf_document *doc) {
  ensure_form_font(ctx, doc, "ZaDb", "ZapfDingbats", nullptr);
}

// ---------------------------------------------------------------------------------------
// Marks.

namespace {

// The DA colour as a fill colour operator line after lead; other without a DA colour.
void write_da_fill(fz_context *ctx, fz_buffer *buf, const default_appearance *da, const char *lead,
                   const char *other) {
  const float *c = da->col;
  switch (da->col_size) {
    case 1: ::fz_append_string(ctx, buf, lead); append_operator(ctx, buf, {c[0]}, "g"); break;
    case 3: ::fz_append_string(ctx, buf, lead); append_operator(ctx, buf, {c[0], c[1], c[2]}, "rg"); break;
    case 4: ::fz_append_string(ctx, buf, lead); append_operator(ctx, buf, {c[0], c[1], c[2], c[3]}, "k"); break;
    default: ::fz_append_string(ctx, buf, other); break;
  }
}

// The check mark of the 40 x 40 design: a start point and eight curves.
const float kCheckStart[2] = {12, 20.5f};
const float kCheckCurves[8][6] = {
    {12, 20, 12.5f, 15, 12.5f, 13.5f},    {13, 12.5f, 14.5f, 11.5f, 16, 11.5f}, {18, 12, 30, 26.5f, 30, 26.5f},
    {30.5f, 27, 30, 29.5f, 30, 29},       {29.5f, 30.5f, 27, 29, 27, 29},       {27, 29, 18, 19, 17.5f, 18.5f},
    {17, 19, 16.5f, 23, 16.5f, 24},       {14, 25, 12.5f, 21.5f, 12, 20.5f},
};

// The Bezier approximation of a quarter circle.
constexpr float kKappa = 0.5522848f;

void write_circle(fz_context *ctx, fz_buffer *buf, float cx, float cy, float r) {
  float k = kKappa * r;
  append_operator(ctx, buf, {cx - r, cy}, "m");
  append_operator(ctx, buf, {cx - r, cy + k, cx - k, cy + r, cx, cy + r}, "c");
  append_operator(ctx, buf, {cx + k, cy + r, cx + r, cy + k, cx + r, cy}, "c");
  append_operator(ctx, buf, {cx + r, cy - k, cx + k, cy - r, cx, cy - r}, "c");
  append_operator(ctx, buf, {cx - k, cy - r, cx - r, cy - k, cx - r, cy}, "c");
}

}  // namespace

fz_buffer *write_check_mark(fz_context *ctx, pdf_document *, fz_rect rect, const text_field_layout *layout) {
  float sx = (rect.x1 - rect.x0) / 40.0f;
  float sy = (rect.y1 - rect.y0) / 40.0f;
  fz_buffer *buf = ::fz_new_buffer(ctx, 512);
  fz_try(ctx) {
    ::fz_append_string(ctx, buf, "q\nQ\nq\n");
    const default_appearance *da = &layout->font_info.da;
    write_da_fill(ctx, buf, da, "", "0 0 0 rg\n");
    append_operator(ctx, buf, {sx * kCheckStart[0], sy * kCheckStart[1]}, "m");
    for (const float *p : kCheckCurves)
      append_operator(ctx, buf, {sx * p[0], sy * p[1], sx * p[2], sy * p[3], sx * p[4], sy * p[5]}, "c");
    ::fz_append_string(ctx, buf, "f\nQ\n");
  }
  fz_catch(ctx) {
    ::fz_drop_buffer(ctx, buf);
    ::fz_rethrow(ctx);
  }
  return buf;
}

void write_radio_circle(fz_context *ctx, fz_buffer *buf, const fz_rect *rect, pdf_obj *background, pdf_obj *border,
                        float border_width) {
  if (!rect) return;
  float cx = (rect->x0 + rect->x1) / 2, cy = (rect->y0 + rect->y1) / 2;
  float r = ::fz_min(fabsf(rect->x1 - rect->x0 - 2), fabsf(rect->y1 - rect->y0 - 2)) / 2;
  if (is_color_array(ctx, background)) {
    ::fz_append_string(ctx, buf, "q\n");
    write_color_array(ctx, buf, background, 0, 0);
    write_circle(ctx, buf, cx, cy, r);
    ::fz_append_string(ctx, buf, "f\nQ\n");
  }
  if (is_color_array(ctx, border)) {
    ::fz_append_string(ctx, buf, "q\n");
    append_operator(ctx, buf, {border_width}, "w");
    write_color_array(ctx, buf, border, 1, 0);
    write_circle(ctx, buf, cx, cy, r - border_width / 2);
    ::fz_append_string(ctx, buf, "S\nQ\n");
  }
}

void write_radio_dot(fz_context *ctx, fz_buffer *buf, const fz_rect *rect, const da_font_info *info) {
  if (!rect) return;
  float cx = (rect->x0 + rect->x1) / 2, cy = (rect->y0 + rect->y1) / 2;
  float r = ::fz_min(fabsf(rect->x1 - rect->x0), fabsf(rect->y1 - rect->y0)) / 4;
  ::fz_append_string(ctx, buf, "q\n");
  write_da_fill(ctx, buf, &info->da, " ", " 0 g\n");
  write_circle(ctx, buf, cx, cy, r);
  ::fz_append_string(ctx, buf, "f\nQ\n");
}

fz_buffer *build_radio_shape_buffer(fz_context *ctx, pdf_document *, fz_rect rect, const text_field_layout *layout,
                                    int with_dot) {
  fz_buffer *buf = ::fz_new_buffer(ctx, 512);
  fz_try(ctx) {
    write_radio_circle(ctx, buf, &rect, layout->col, layout->bc, layout->border_width);
    if (with_dot) write_radio_dot(ctx, buf, &rect, &layout->font_info);
  }
  fz_catch(ctx) {
    ::fz_drop_buffer(ctx, buf);
    ::fz_rethrow(ctx);
  }
  return buf;
}

// ---------------------------------------------------------------------------------------
// Check boxes and radio buttons.

namespace {

void clear_layout(fz_context *ctx, text_field_layout *layout) {
  free_da_font_info(ctx, &layout->font_info);
  memset(layout, 0, sizeof *layout);
}

// The ZapfDingbats resource of the form, also listed in the widget's own inherited /DR
// when that is another dictionary: the rewritten DA names a font its resources hold.
void ensure_widget_zadb(fz_context *ctx, pdf_document *doc, pdf_obj *widget) {
  ensure_zadb_font(ctx, doc);
  pdf_obj *dr = field_inheritable(ctx, doc, widget, PDF_NAME(DR));
  pdf_obj *form_dr = ::pdf_dict_getp(ctx, ::pdf_trailer(ctx, doc), "Root/AcroForm/DR");
  if (!pdf_is_plain_dict(ctx, dr) || ::pdf_resolve_indirect(ctx, dr) == ::pdf_resolve_indirect(ctx, form_dr)) return;
  pdf_obj *fonts = ::pdf_dict_get(ctx, dr, PDF_NAME(Font));
  if (!pdf_is_plain_dict(ctx, fonts)) fonts = ::pdf_dict_put_dict(ctx, dr, PDF_NAME(Font), 2);
  if (!::pdf_dict_gets(ctx, fonts, "ZaDb"))
    ::pdf_dict_puts(ctx, fonts, "ZaDb", ::pdf_dict_gets(ctx, ::pdf_dict_get(ctx, form_dr, PDF_NAME(Font)), "ZaDb"));
}

void set_da(fz_context *ctx, pdf_obj *widget, const char *da) {
  ::pdf_dict_put_drop(ctx, widget, PDF_NAME(DA), ::pdf_new_string(ctx, da, strlen(da)));
}

// The widget's layout; a DA that cannot be loaded is replaced by the ZapfDingbats one and
// loaded once more (a second failure passes on).
void load_box_layout(fz_context *ctx, pdf_document *doc, pdf_obj *widget, text_field_layout *layout) {
  fz_try(ctx) load_text_field_layout(ctx, doc, widget, layout);
  fz_catch(ctx) {
    ensure_widget_zadb(ctx, doc, widget);
    clear_layout(ctx, layout);
    set_da(ctx, widget, "/ZaDb 0 Tf 0 0 0 rg");
    load_text_field_layout(ctx, doc, widget, layout);
  }
}

// Rewrites the widget's DA to the ZapfDingbats font in its own colour, six decimals a
// component.
void set_zadb_da(fz_context *ctx, pdf_obj *widget, const default_appearance *da) {
  char text[512];
  const float *c = da->col;
  switch (da->col_size) {
    case 1: format_c_numeric(text, sizeof text, "/ZaDb 0 Tf %.06f g", c[0]); break;
    case 3: format_c_numeric(text, sizeof text, "/ZaDb 0 Tf %.06f %.06f %.06f rg", c[0], c[1], c[2]); break;
    case 4:
      format_c_numeric(text, sizeof text, "/ZaDb 0 Tf %.06f %.06f %.06f %.06f k", c[0], c[1], c[2], c[3]);
      break;
    default: format_c_numeric(text, sizeof text, "/ZaDb 0 Tf 0 g"); break;
  }
  set_da(ctx, widget, text);
}

// Points the widget's DA at the ZapfDingbats resource before any font is loaded: the
// resource is added where the form's and the widget's resources lack it (once: a group's
// later kids find it there), and a DA that names another font is rewritten to it in its
// own colour, one that names none to "/ZaDb 0 Tf 0 0 0 rg".
void prepare_box_da(fz_context *ctx, pdf_document *doc, pdf_obj *widget) {
  default_appearance da;
  memset(&da, 0, sizeof da);
  fz_var(da);
  fz_try(ctx) {
    const char *bytes = nullptr;
    size_t len = 0;
    annot_da_bytes(ctx, doc, widget, &bytes, &len);
    parse_default_appearance(ctx, bytes, len, &da);
    bool zadb = da.font_name && strcmp(da.font_name, "ZaDb") == 0;
    if (!zadb || !da_font_in_resources(ctx, field_inheritable(ctx, doc, widget, PDF_NAME(DR)), "ZaDb"))
      ensure_widget_zadb(ctx, doc, widget);
    if (!da.font_name)
      set_da(ctx, widget, "/ZaDb 0 Tf 0 0 0 rg");
    else if (!zadb)
      set_zadb_da(ctx, widget, &da);
  }
  fz_always(ctx) free_default_appearance(ctx, &da);
  fz_catch(ctx) ::fz_rethrow(ctx);
}

// /AS names the state the widget shows, a state it has a form for: its on state or Off.
void set_appearance_state(fz_context *ctx, pdf_obj *widget, const char *on, int shows_on) {
  const char *want = shows_on ? on : "Off";
  pdf_obj *as = ::pdf_dict_get(ctx, widget, PDF_NAME(AS));
  if (::pdf_is_name(ctx, as) && strcmp(::pdf_to_name(ctx, as), want) == 0) return;
  ::pdf_dict_put_name(ctx, widget, PDF_NAME(AS), want);
}

void draw_box(fz_context *ctx, pdf_document *doc, pdf_obj *obj, bool radio) {
  text_field_layout layout;
  memset(&layout, 0, sizeof layout);
  char *on = nullptr;
  int shows_on = 0;
  pdf_obj *on_form = nullptr, *off_form = nullptr;
  fz_buffer *on_buf = nullptr, *off_buf = nullptr;
  fz_var(layout);
  fz_var(on);
  fz_var(on_form);
  fz_var(off_form);
  fz_var(on_buf);
  fz_var(off_buf);
  fz_try(ctx) {
    prepare_box_da(ctx, doc, obj);
    load_box_layout(ctx, doc, obj, &layout);
    box_mark_style style = box_mark_style_of(ctx, obj);

    on = box_on_state(ctx, doc, obj, radio, &shows_on);
    fz_rect r;
    on_form = load_or_create_named_state_form(ctx, doc, obj, on, &r);
    fz_rect box = form_bbox(ctx, on_form);
    on_buf = style == MARK_CHECK ? write_check_mark(ctx, doc, box, &layout)
                                 : build_radio_shape_buffer(ctx, doc, box, &layout, 1);
    // The check mark needs no resources.
    if (!radio) ::pdf_dict_del(ctx, on_form, PDF_NAME(Resources));
    replace_form_content(ctx, doc, on_form, on_buf);

    off_form = load_or_create_named_state_form(ctx, doc, obj, "Off", &r);
    box = form_bbox(ctx, off_form);
    off_buf = style == MARK_CHECK ? build_field_text_buffer(ctx, box, &layout, nullptr, "", 0)
                                  : build_radio_shape_buffer(ctx, doc, box, &layout, 0);
    replace_form_content(ctx, doc, off_form, off_buf);

    pdf_obj *ap = ::pdf_dict_get(ctx, obj, PDF_NAME(AP));
    if (::pdf_dict_get(ctx, ap, PDF_NAME(D))) ::pdf_dict_del(ctx, ap, PDF_NAME(D));
    set_appearance_state(ctx, obj, on, shows_on);
  }
  fz_always(ctx) {
    ::fz_drop_buffer(ctx, off_buf);
    ::fz_drop_buffer(ctx, on_buf);
    ::pdf_drop_obj(ctx, off_form);
    ::pdf_drop_obj(ctx, on_form);
    ::fz_free(ctx, on);
    free_da_font_info(ctx, &layout.font_info);
  }
  fz_catch(ctx) ::fz_rethrow(ctx);
}

void draw_checkbox(fz_context *ctx, pdf_document *doc, pdf_obj *obj) { draw_box(ctx, doc, obj, false); }

void draw_radio(fz_context *ctx, pdf_document *doc, pdf_obj *obj) { draw_box(ctx, doc, obj, true); }

}  // namespace

// A check box or radio button that fails keeps the /AP it had, with a warning.
void update_checkbox_appearance(fz_context *ctx, pdf_document *doc, pdf_obj *obj) {
  fz_try(ctx) run_keeping_widget_ap(ctx, doc, obj, draw_checkbox);
  fz_catch(ctx) ::fz_warn(ctx, "update_checkbox_appearance failed");
}

void pdf_update_radio_appearance(fz_context *ctx, pdf_document *doc, pdf_obj *obj) {
  fz_try(ctx) run_keeping_widget_ap(ctx, doc, obj, draw_radio);
  fz_catch(ctx) ::fz_warn(ctx, "pdf_update_radio_appearance failed");
}

}  // namespace kx
