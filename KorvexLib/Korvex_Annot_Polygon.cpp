#include "Korvex_Annot_Polygon.h"

#include <algorithm>

int WriteVertices(Korvex_Annot_Markup *annot, fz_context *ctx, pdf_obj *dict, const fz_point *points, int count,
                  const char *className) {
  if (!points) {
    KorvexMessage("%s::SetVertices, points(array) is null.", className);
    return KORVEX_ERR_NULL;
  }
  if (!dict) return KORVEX_ERR_FAILED;
  fz_rect box = {0, 0, 0, 0};
  fz_var(box);
  fz_try(ctx) {
    // The array is in the dictionary before it is filled.
    pdf_obj *vertices = pdf_new_array(ctx, pdf_get_bound_document(ctx, dict), std::min(std::max(count, 0), 4096) * 2);
    pdf_dict_put_drop(ctx, dict, PDF_NAME(Vertices), vertices);
    for (int i = 0; i < count; i++) {
      fz_point p = fz_make_point(kx::storable_number(points[i].x), kx::storable_number(points[i].y));
      if (i == 0) {
        box = fz_make_rect(p.x, p.y, p.x, p.y);
      } else {
        if (p.x < box.x0) box.x0 = p.x;
        if (p.y < box.y0) box.y0 = p.y;
        if (p.x > box.x1) box.x1 = p.x;
        if (p.y > box.y1) box.y1 = p.y;
      }
      pdf_array_push_real(ctx, vertices, p.x);
      pdf_array_push_real(ctx, vertices, p.y);
    }
  }
  fz_catch(ctx) {
    KorvexMessage("%s::SetVertices(), %s\n", className, fz_caught_message(ctx));
    return KORVEX_ERR_FAILED;
  }
  // No vertices give no box: the rectangle stays as it is.
  if (count > 0) annot->SetRect(box);
  return KORVEX_OK;
}

int Korvex_Annot_Polygon::Load(kx::pdf_annot *record) { return LoadRecord("Korvex_Annot_Polygon", record); }

int Korvex_Annot_Polygon::SetVertices(const fz_point *points, int count) {
  return WriteVertices(this, Ctx(), Dict(), points, count, "Korvex_Annot_Polygon");
}

int Korvex_Annot_Polygon::SetAnnotInfo(const fz_point *points, int count, float lineWidth, int rgb, int percent,
                                       const char16_t *title, const char16_t *subject) {
  SetLineWidth(lineWidth);
  SetMarkupInfo(rgb, percent, title, subject);
  return SetVertices(points, count);
}
