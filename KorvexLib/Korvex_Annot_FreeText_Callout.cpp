#include "Korvex_Annot_FreeText_Callout.h"

#include <cmath>
#include <cstring>

#include "Korvex_HitPolygon.h"
#include "appearance/appearance.h"

namespace {

// The distance of the knee from the text box.
constexpr int kKneeDistance = 10;

// The short form's text box: this wide, and this much higher than the font size; and its
// line width.
constexpr float kShortFormBoxWidth = 100;
constexpr float kShortFormBoxPadding = 10;
constexpr float kShortFormLineWidth = 2.0f;

using kx::finite_coord;

fz_rect finite_rect(fz_rect r) {
  return fz_make_rect(finite_coord(r.x0), finite_coord(r.y0), finite_coord(r.x1), finite_coord(r.y1));
}

double distance2(fz_point a, float x, float y) {
  double dx = (double)a.x - x, dy = (double)a.y - y;
  return dx * dx + dy * dy;
}

// A new array of the values as reals, put under key.
void put_reals(fz_context *ctx, pdf_document *doc, pdf_obj *dict, const char *key, const float *v, int n) {
  pdf_obj *arr = pdf_new_array(ctx, doc, n);
  pdf_dict_puts_drop(ctx, dict, key, arr);
  for (int i = 0; i < n; i++) pdf_array_push_real(ctx, arr, kx::storable_number(v[i]));
}

// The line ending named by /LE: the name, or the name of an array's first element.
const char *ending_name(fz_context *ctx, pdf_obj *dict) {
  pdf_obj *le = pdf_dict_get(ctx, dict, PDF_NAME(LE));
  if (pdf_is_array(ctx, le)) le = pdf_array_get(ctx, le, 0);
  return pdf_is_name(ctx, le) ? pdf_to_name(ctx, le) : nullptr;
}

}  // namespace

bool ArrowHeadPoints(const char *ending, float fromX, float fromY, float tipX, float tipY, float lineWidth,
                     fz_point *first, fz_point *second) {
  if (!ending || strcmp(ending, "OpenArrow") != 0) return false;
  // Across the line at the tip, then back along it from each of those two points.
  fz_point p1, p2, q1, q2, r1, r2;
  CircleLineIntersect(fromX, fromY, tipX, tipY, 3 * lineWidth, &p1, &p2);
  CircleLineIntersect(p1.x, p1.y, p2.x, p2.y, 6 * lineWidth, &q1, &q2);
  CircleLineIntersect(p2.x, p2.y, p1.x, p1.y, 6 * lineWidth, &r1, &r2);
  *first = distance2(q1, fromX, fromY) < distance2(q2, fromX, fromY) ? q1 : q2;
  *second = distance2(r1, fromX, fromY) < distance2(r2, fromX, fromY) ? r1 : r2;
  return true;
}

int Korvex_Annot_FreeText_Callout::SetAnnotInfo(float x, float y, const char16_t *text, float fontSize, int rgb,
                                                int opacity, const char16_t *title, const char16_t *subject,
                                                const char16_t *fontPath) {
  fz_rect box = fz_make_rect(0, 0, kShortFormBoxWidth, fontSize + kShortFormBoxPadding);
  return SetAnnotInfo(x, y, box, text, fontSize, rgb, opacity, kShortFormLineWidth, KORVEX_NO_COLOR, title, subject,
                      fontPath);
}

int Korvex_Annot_FreeText_Callout::SetAnnotInfo(float targetX, float targetY, fz_rect textBox, const char16_t *text,
                                                float fontSize, int rgb, int /*opacity*/, float lineWidth,
                                                int lineRgb, const char16_t *title, const char16_t *subject,
                                                const char16_t *fontPath) {
  return WriteAnnotInfo("Korvex_Annot_FreeText_Callout", fontPath, fontSize, rgb, text, [&](const char *name) {
    pdf_dict_puts_drop(Ctx(), Dict(), "IT", pdf_new_name(Ctx(), "FreeTextCallout"));
    // The line width comes before the measuring: the text wraps inside the border.
    SetLineWidth(lineWidth);
    fz_rect measured;
    FitCalloutText(name, fontSize, text, textBox, &measured);
    SetLineEndType(KORVEX_LE_OPEN_ARROW, KORVEX_LE_NONE);
    LayoutCallout(targetX, targetY, measured);
    SetColor(lineRgb);
    SetTitle(title);
    SetSubject(subject);
  });
}

void Korvex_Annot_FreeText_Callout::FitRectToText(const char *fontName, float fontSize, float, float,
                                                  const char16_t *text) {
  fz_context *ctx = Ctx();
  pdf_obj *dict = Dict();
  fz_rect r = GetRect();
  pdf_obj *rd = pdf_dict_gets(ctx, dict, "RD");
  if (!pdf_is_array(ctx, rd)) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot get RD obj.");
  fz_rect box = fz_make_rect(r.x0 + pdf_array_get_real(ctx, rd, 0), r.y0 + pdf_array_get_real(ctx, rd, 1),
                             r.x1 - pdf_array_get_real(ctx, rd, 2), r.y1 - pdf_array_get_real(ctx, rd, 3));
  pdf_obj *cl = pdf_dict_gets(ctx, dict, "CL");
  if (!pdf_is_array(ctx, cl)) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot get CL obj.");
  float tx = pdf_array_get_real(ctx, cl, 0), ty = pdf_array_get_real(ctx, cl, 1);
  fz_rect measured;
  FitCalloutText(fontName, fontSize, text, box, &measured);
  LayoutCallout(tx, ty, measured);
}

void Korvex_Annot_FreeText_Callout::FitCalloutText(const char *fontName, float fontSize, const char16_t *text,
                                                   fz_rect box, fz_rect *out) {
  *out = MeasureInPageFont(fontName, text, [&](pdf_font_desc *font, const char16_t *t, int length) {
    return MeasureWrappedText(font, t, length, box, fontSize);
  });
}

fz_rect Korvex_Annot_FreeText_Callout::MeasureWrappedText(pdf_font_desc *font, const char16_t *text, int length,
                                                          fz_rect box, float fontSize) {
  fz_context *ctx = Ctx();
  // The appearance lays the text out at the size the DA is read back with (a whole size)
  // inside the box's border, its first baseline a size below the top, and clips it to the
  // border's middle line: the box holds the border, the lines and the last line's descent.
  kx::da_font_info info;
  memset(&info, 0, sizeof info);
  int whole = kx::trunc_to_int(fontSize);
  info.da.font_size = whole > 0 ? whole : 0;
  info.font = font;
  info.lineheight = kx::font_line_height(font);
  float border = kx::annot_border_width(ctx, Dict());
  int lines = 1;
  fz_var(lines);
  if (text && length > 0) {
    uint16_t *units = (uint16_t *)fz_malloc(ctx, (size_t)length * sizeof(uint16_t));
    fz_try(ctx) {
      for (int i = 0; i < length; i++) units[i] = text[i];
      lines = kx::count_text_layout_lines(ctx, &info, units, length, box.x0 + border, box.x1 - border,
                                          kx::text_wrap::exact);
    }
    fz_always(ctx) fz_free(ctx, units);
    fz_catch(ctx) fz_rethrow(ctx);
  }
  double height = 2.0 * border + kx::text_block_height(ctx, &info, lines);
  return fz_make_rect(box.x0, finite_coord((float)((double)box.y1 - height)), box.x1, box.y1);
}

void Korvex_Annot_FreeText_Callout::LayoutCallout(float targetX, float targetY, fz_rect textBox) {
  fz_context *ctx = Ctx();
  pdf_obj *dict = Dict();
  if (!dict) return;
  const float t_x = finite_coord(targetX), t_y = finite_coord(targetY);
  const fz_rect B = finite_rect(textBox);
  const float knee = (float)kKneeDistance;

  // The attachment point on the box edge that faces the target, and the knee beside it.
  fz_point A, K;
  if (t_x < B.x0 - knee) {
    A = fz_make_point(B.x0, B.y0 + (B.y1 - B.y0) / 2);
    K = fz_make_point(B.x0 - knee, A.y);
  } else if (t_x > B.x1 + knee) {
    A = fz_make_point(B.x1, B.y0 + (B.y1 - B.y0) / 2);
    K = fz_make_point(B.x1 + knee, A.y);
  } else if (t_y < B.y0 - knee) {
    A = fz_make_point(B.x0 + (B.x1 - B.x0) / 2, B.y0);
    K = fz_make_point(A.x, B.y0 - knee);
  } else if (t_y > B.y1 + knee) {
    A = fz_make_point(B.x0 + (B.x1 - B.x0) / 2, B.y1);
    K = fz_make_point(A.x, B.y1 + knee);
  } else {
    A = fz_make_point(B.x0 + (B.x1 - B.x0) / 2, B.y0);
    K = A;
  }
  A = fz_make_point(finite_coord(A.x), finite_coord(A.y));
  K = fz_make_point(finite_coord(K.x), finite_coord(K.y));
  const float cl[6] = {t_x, t_y, K.x, K.y, A.x, A.y};
  put_reals(ctx, doc, dict, "CL", cl, 6);

  fz_rect W = kx::include_point_in_box(kx::include_point_in_box(B, fz_make_point(t_x, t_y)), K);
  // How far the box grows on the sides the line leaves it by.
  float dl = 0, db = 0, dr = 0, dt = 0;
  if (K.x < t_x)
    dr = std::fabs(B.x1 - W.x1);
  else if (t_x < K.x)
    dl = std::fabs(B.x0 - W.x0);
  if (K.y < t_y)
    dt = std::fabs(B.y1 - W.y1);
  else if (t_y < K.y)
    db = std::fabs(B.y0 - W.y0);

  float width = GetLineWidth();
  fz_point first, second;
  bool head = ArrowHeadPoints(ending_name(ctx, dict), K.x, K.y, t_x, t_y, width, &first, &second);
  const fz_rect P = W;
  if (head) W = kx::include_point_in_box(kx::include_point_in_box(W, first), second);

  KorvexMessage("Rect : %f %f %f %f calloutRect : %f %f %f %f", W.x0, W.y0, W.x1, W.y1, B.x0, B.y0, B.x1, B.y1);
  KorvexMessage("IncludeRect : %f %f %f %f", W.x0, W.y0, W.x1, W.y1);

  W = finite_rect(kx::expand_box(W, width));
  const float rd[4] = {std::fabs(P.x0 - W.x0) + dl, std::fabs(P.y0 - W.y0) + db, std::fabs(P.x1 - W.x1) + dr,
                       std::fabs(P.y1 - W.y1) + dt};
  put_reals(ctx, doc, dict, "RD", rd, 4);
  SetRect(W);
}
