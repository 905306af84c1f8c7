// Push-button, check-box and radio-button appearances.
//
// A push button gets one normal appearance: background, bevelled or inset border, border
// colour and its centred caption. Check boxes and radio buttons get two, the on state and
// "Off", drawn as vector paths (a check mark or circles), and their DA is normalised to the
// ZapfDingbats resource "ZaDb". State names stay what they are in every run, so the on
// state of a box can always be told from its Off state.
#include "buttons.h"

#include <cmath>
#include <cstring>

#include "appearance.h"

namespace kx {

// ---------------------------------------------------------------------------------------
// Push buttons.

namespace {

// The widget's inherited /DA bytes ("" when it has none or it is no string).
void inherited_da(fz_context *ctx, pdf_document *doc, pdf_obj *widget, const char **bytes, size_t *len) {
  pdf_obj *da = field_inheritable(ctx, doc, widget, PDF_NAME(DA));
  *bytes = "";
  *len = 0;
  if (::pdf_is_string(ctx, da)) {
    *bytes = ::pdf_to_str_buf(ctx, da);
    *len = ::pdf_to_str_len(ctx, da);
  }
}

void append_point(fz_context *ctx, fz_buffer *buf, float x, float y, const char *op) {
  ::fz_append_printf(ctx, buf, "%g %g %s\n", x, y, op);
}

// The two bevels of a beveled (style 2) or inset (style 3) border of width b.
void write_bevels(fz_context *ctx, fz_buffer *buf, int style, pdf_obj *background, float w, float h, float b) {
  ::fz_append_printf(ctx, buf, "%g g\n", style == BORDER_BEVELED ? 1.0f : 0.33f);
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
    ::fz_append_printf(ctx, buf, "%g g\n", 0.66f);
  append_point(ctx, buf, w - b, h - b, "m");
  append_point(ctx, buf, w - b, b, "l");
  append_point(ctx, buf, b, b, "l");
  append_point(ctx, buf, 2 * b, 2 * b, "l");
  append_point(ctx, buf, w - 2 * b, 2 * b, "l");
  append_point(ctx, buf, w - 2 * b, h - 2 * b, "l");
  ::fz_append_string(ctx, buf, "f\n");
}

// The caption, centred in the form rectangle r (0, 0, w, h) and clipped to r inset by t.
// An automatic DA size takes the one-line field size for the caption.
void write_caption(fz_context *ctx, pdf_document *doc, pdf_obj *widget, pdf_obj *form, pdf_obj *caption_obj,
                   fz_rect r, float b, float t, fz_buffer *buf) {
  da_font_info info;
  memset(&info, 0, sizeof info);
  fz_buffer *caption = nullptr;
  fz_var(caption);
  fz_try(ctx) {
    const char *da = nullptr;
    size_t da_len = 0;
    inherited_da(ctx, doc, widget, &da, &da_len);
    load_da_font_info(ctx, doc, da, da_len, form_resources(ctx, doc, form), &info);

    caption = field_text_bytes(ctx, info.font, caption_obj);
    unsigned char *text = nullptr;
    size_t len = ::fz_buffer_storage(ctx, caption, &text);

    if (info.da.font_size == 0) {
      info.da.font_size = 1;
      float unit = field_text_box(ctx, &info, fz_identity, (const char *)text, len).x1;
      info.da.font_size = one_line_auto_font_size(field_inner_rect(r, b), info.lineheight, unit);
    }
    fz_rect box = field_text_box(ctx, &info, fz_identity, (const char *)text, len);
    float w = r.x1 - r.x0, h = r.y1 - r.y0;
    fz_rect clip = fz_make_rect(r.x0 + t, r.y0 + t, r.x1 - t, r.y1 - t);
    fz_matrix m = fz_translate((w - box.x1) / 2, (h - box.y1) / 2);
    write_text_block(ctx, buf, &clip, &info, &m, (const char *)text, len);
  }
  fz_always(ctx) {
    ::fz_drop_buffer(ctx, caption);
    free_da_font_info(ctx, &info);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

}  // namespace

void update_button_appearance(fz_context *ctx, pdf_document *doc, pdf_obj *obj) {
  pdf_obj *form = nullptr;
  fz_buffer *buf = nullptr;
  fz_var(form);
  fz_var(buf);
  fz_try(ctx) {
    fz_rect r;
    form = load_or_create_widget_form(ctx, doc, obj, &r);
    buf = ::fz_new_buffer(ctx, 512);
    float w = r.x1 - r.x0, h = r.y1 - r.y0;

    pdf_obj *mk = ::pdf_dict_get(ctx, obj, PDF_NAME(MK));
    pdf_obj *background = ::pdf_dict_get(ctx, mk, PDF_NAME(BG));
    if (::pdf_is_array(ctx, background)) {
      write_color_array(ctx, buf, background, 0, 0);
      ::fz_append_printf(ctx, buf, "%g %g %g %g re\nf\n", r.x0, r.y0, r.x1, r.y1);
    }

    int style = annot_border_style(ctx, obj);
    float b = annot_border_width(ctx, obj);
    bool bevelled = style == BORDER_BEVELED || style == BORDER_INSET;
    float t = bevelled ? 2 * b : b;
    if (bevelled) write_bevels(ctx, buf, style, background, w, h, b);

    pdf_obj *border = ::pdf_dict_get(ctx, mk, PDF_NAME(BC));
    if (border) {
      // The stroke is centred on the rectangle inset by half the width, so the whole
      // line lies inside the form.
      write_color_array(ctx, buf, border, 1, 0);
      ::fz_append_printf(ctx, buf, "%g w\n", b);
      ::fz_append_printf(ctx, buf, "%g %g %g %g re\ns\n", b / 2, b / 2, w - b, h - b);
    }

    pdf_obj *caption = ::pdf_dict_get(ctx, mk, PDF_NAME(CA));
    if (caption) write_caption(ctx, doc, obj, form, caption, r, b, t, buf);

    replace_form_content(ctx, doc, form, buf);
  }
  fz_always(ctx) {
    ::fz_drop_buffer(ctx, buf);
    ::pdf_drop_obj(ctx, form);
  }
  fz_catch(ctx) fz_rethrow(ctx);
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
  fz_catch(ctx) fz_rethrow(ctx);
  return result;
}

char *checkbox_on_state(fz_context *ctx, pdf_document *doc, pdf_obj *widget) {
  if (field_inheritable(ctx, doc, widget, PDF_NAME(Opt))) {
    // The export values belong to the field: the widget's place among its parent's kids
    // names the entry.
    pdf_obj *parent = ::pdf_dict_get(ctx, widget, PDF_NAME(Parent));
    pdf_obj *kids = ::pdf_dict_get(ctx, parent, PDF_NAME(Kids));
    pdf_obj *opt = ::pdf_dict_get(ctx, parent, PDF_NAME(Opt));
    if (!parent || !kids || !opt) return ::fz_strdup(ctx, "0");
    int count = ::pdf_is_array(ctx, kids) ? ::pdf_array_len(ctx, kids) : 0;
    if (!::pdf_is_array(ctx, opt) || ::pdf_array_len(ctx, opt) != count)
      fz_throw(ctx, FZ_ERROR_GENERIC, "opt obj is broken.");
    pdf_obj *self = ::pdf_resolve_indirect(ctx, widget);
    int index = -1;
    for (int i = 0; i < count && index < 0; i++)
      if (::pdf_resolve_indirect(ctx, ::pdf_array_get(ctx, kids, i)) == self) index = i;
    if (index < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "can't find annot obj in kids.");
    char text[12];
    return ::fz_strdup(ctx, int_to_text(opt_first_index_of_same_value(ctx, doc, opt, index), text));
  }

  pdf_obj *ap = ::pdf_dict_get(ctx, widget, PDF_NAME(AP));
  pdf_obj *normal = pdf_is_plain_dict(ctx, ap) ? ::pdf_dict_get(ctx, ap, PDF_NAME(N)) : nullptr;
  if (pdf_is_plain_dict(ctx, normal)) {
    int n = ::pdf_dict_len(ctx, normal);
    for (int i = 0; i < n; i++) {
      pdf_obj *key = ::pdf_dict_get_key(ctx, normal, i);
      if (::pdf_is_name(ctx, key) && strcmp(::pdf_to_name(ctx, key), "Off") != 0)
        return ::fz_strdup(ctx, ::pdf_to_name(ctx, key));
    }
  }
  return ::fz_strdup(ctx, "Yes");
}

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
      (!is_reusable_form(ctx, existing) || !::pdf_dict_getp(ctx, existing, "Resources/Font/ZaDb"))) {
    ::pdf_dict_dels(ctx, normal, name);
    existing = nullptr;
  }

  pdf_obj *form = nullptr;
  fz_var(form);
  fz_try(ctx) {
    if (existing && is_reusable_form(ctx, existing)) {
      form = ::pdf_keep_obj(ctx, existing);
    } else {
      if (!off) drop_on_states(ctx, normal);
      form = new_appearance_form(ctx, doc, r, m);
      ::pdf_dict_puts(ctx, normal, name, form);
    }
    merge_dr_resources(ctx, form_resources(ctx, doc, form), field_inheritable(ctx, doc, widget, PDF_NAME(DR)));
  }
  fz_catch(ctx) {
    ::pdf_drop_obj(ctx, form);
    fz_rethrow(ctx);
  }
  *rect = r;
  return form;
}

pdf_obj *load_or_create_state_form(fz_context *ctx, pdf_document *doc, pdf_obj *widget, fz_rect *rect, int which) {
  if (which == 1) return load_or_create_named_state_form(ctx, doc, widget, "Off", rect);
  char *name = checkbox_on_state(ctx, doc, widget);
  pdf_obj *form = nullptr;
  fz_try(ctx) form = load_or_create_named_state_form(ctx, doc, widget, name, rect);
  fz_always(ctx)::fz_free(ctx, name);
  fz_catch(ctx) fz_rethrow(ctx);
  return form;
}

void ensure_zadb_font(fz_context *ctx, pdf_document *doc) {
  ensure_form_font(ctx, doc, "ZaDb", "ZapfDingbats", nullptr);
}

// ---------------------------------------------------------------------------------------
// Marks.

namespace {

// The DA colour as a fill colour operator, given the format for each component count.
void write_da_fill(fz_context *ctx, fz_buffer *buf, const default_appearance *da, const char *grey, const char *rgb,
                   const char *cmyk, const char *other) {
  const float *c = da->col;
  switch (da->col_size) {
    case 1: ::fz_append_printf(ctx, buf, grey, c[0]); break;
    case 3: ::fz_append_printf(ctx, buf, rgb, c[0], c[1], c[2]); break;
    case 4: ::fz_append_printf(ctx, buf, cmyk, c[0], c[1], c[2], c[3]); break;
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
  ::fz_append_printf(ctx, buf, "%g %g m\n", cx - r, cy);
  ::fz_append_printf(ctx, buf, "%g %g %g %g %g %g c\n", cx - r, cy + k, cx - k, cy + r, cx, cy + r);
  ::fz_append_printf(ctx, buf, "%g %g %g %g %g %g c\n", cx + k, cy + r, cx + r, cy + k, cx + r, cy);
  ::fz_append_printf(ctx, buf, "%g %g %g %g %g %g c\n", cx + r, cy - k, cx + k, cy - r, cx, cy - r);
  ::fz_append_printf(ctx, buf, "%g %g %g %g %g %g c\n", cx - k, cy - r, cx - r, cy - k, cx - r, cy);
}

}  // namespace

fz_buffer *write_check_mark(fz_context *ctx, pdf_document *, fz_rect rect, const text_field_layout *layout) {
  float sx = (rect.x1 - rect.x0) / 40.0f;
  float sy = (rect.y1 - rect.y0) / 40.0f;
  fz_buffer *buf = ::fz_new_buffer(ctx, 512);
  fz_try(ctx) {
    ::fz_append_string(ctx, buf, "q\nQ\nq\n");
    const default_appearance *da = &layout->font_info.da;
    write_da_fill(ctx, buf, da, "%g g\n", "%g %g %g rg\n", "%g %g %g %g k\n", "0 0 0 rg\n");
    ::fz_append_printf(ctx, buf, "%g %g m\n", sx * kCheckStart[0], sy * kCheckStart[1]);
    for (const float *p : kCheckCurves)
      ::fz_append_printf(ctx, buf, "%g %g %g %g %g %g c\n", sx * p[0], sy * p[1], sx * p[2], sy * p[3], sx * p[4],
                         sy * p[5]);
    ::fz_append_string(ctx, buf, "f\nQ\n");
  }
  fz_catch(ctx) {
    ::fz_drop_buffer(ctx, buf);
    fz_rethrow(ctx);
  }
  return buf;
}

void write_radio_circle(fz_context *ctx, fz_buffer *buf, const fz_rect *rect, pdf_obj *background, pdf_obj *border,
                        float border_width) {
  if (!rect) return;
  float cx = (rect->x0 + rect->x1) / 2, cy = (rect->y0 + rect->y1) / 2;
  float r = fz_min(fabsf(rect->x1 - rect->x0 - 2), fabsf(rect->y1 - rect->y0 - 2)) / 2;
  if (::pdf_is_array(ctx, background)) {
    ::fz_append_string(ctx, buf, "q\n");
    write_color_array(ctx, buf, background, 0, 0);
    write_circle(ctx, buf, cx, cy, r);
    ::fz_append_string(ctx, buf, "f\nQ\n");
  }
  if (::pdf_is_array(ctx, border)) {
    ::fz_append_string(ctx, buf, "q\n");
    ::fz_append_printf(ctx, buf, "%g w\n", border_width);
    write_color_array(ctx, buf, border, 1, 0);
    write_circle(ctx, buf, cx, cy, r - border_width / 2);
    ::fz_append_string(ctx, buf, "S\nQ\n");
  }
}

void write_radio_dot(fz_context *ctx, fz_buffer *buf, const fz_rect *rect, const da_font_info *info) {
  if (!rect) return;
  float cx = (rect->x0 + rect->x1) / 2, cy = (rect->y0 + rect->y1) / 2;
  float r = fz_min(fabsf(rect->x1 - rect->x0), fabsf(rect->y1 - rect->y0)) / 4;
  ::fz_append_string(ctx, buf, "q\n");
  write_da_fill(ctx, buf, &info->da, " %g g\n", " %g %g %g rg\n", " %g %g %g %g k\n", " 0 g\n");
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
    fz_rethrow(ctx);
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

// Without /AS no viewer shows any state: the on state when /V names it, else Off. An
// existing /AS is left alone.
void ensure_appearance_state(fz_context *ctx, pdf_document *doc, pdf_obj *widget, const char *on) {
  if (::pdf_dict_get(ctx, widget, PDF_NAME(AS))) return;
  pdf_obj *v = field_inheritable(ctx, doc, widget, PDF_NAME(V));
  bool is_on = ::pdf_is_name(ctx, v) && !strcmp(::pdf_to_name(ctx, v), on);
  ::pdf_dict_put_name(ctx, widget, PDF_NAME(AS), is_on ? on : "Off");
}

void update_box_appearance(fz_context *ctx, pdf_document *doc, pdf_obj *obj, bool radio) {
  text_field_layout layout;
  memset(&layout, 0, sizeof layout);
  char *on = nullptr;
  pdf_obj *on_form = nullptr, *off_form = nullptr;
  fz_buffer *on_buf = nullptr, *off_buf = nullptr;
  fz_var(on);
  fz_var(on_form);
  fz_var(off_form);
  fz_var(on_buf);
  fz_var(off_buf);
  fz_try(ctx) {
    load_box_layout(ctx, doc, obj, &layout);
    const char *font = layout.font_info.da.font_name;
    if (!font || strcmp(font, "ZaDb") != 0) {
      ensure_widget_zadb(ctx, doc, obj);
      set_zadb_da(ctx, obj, &layout.font_info.da);
      clear_layout(ctx, &layout);
      load_text_field_layout(ctx, doc, obj, &layout);
    }
    box_mark_style style = box_mark_style_of(ctx, obj);

    on = checkbox_on_state(ctx, doc, obj);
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
    ensure_appearance_state(ctx, doc, obj, on);
  }
  fz_always(ctx) {
    ::fz_drop_buffer(ctx, off_buf);
    ::fz_drop_buffer(ctx, on_buf);
    ::pdf_drop_obj(ctx, off_form);
    ::pdf_drop_obj(ctx, on_form);
    ::fz_free(ctx, on);
    free_da_font_info(ctx, &layout.font_info);
  }
  fz_catch(ctx) fz_warn(ctx, radio ? "pdf_update_radio_appearance failed" : "update_checkbox_appearance failed");
}

}  // namespace

void update_checkbox_appearance(fz_context *ctx, pdf_document *doc, pdf_obj *obj) {
  update_box_appearance(ctx, doc, obj, false);
}

void pdf_update_radio_appearance(fz_context *ctx, pdf_document *doc, pdf_obj *obj) {
  update_box_appearance(ctx, doc, obj, true);
}

}  // namespace kx
