// Keys that the annotation appearances read alike, and device colours as RGB.
#include "appearance/appearance.h"

namespace kx {

// Reads an annotation's /CA opacity, giving missing when the key is absent and 0 when it is no
// number, and turns colour arrays into device colours and gray or CMYK into RGB.
float annot_opacity(fz_context *ctx, pdf_obj *annot, float missing) {
  pdf_obj *ca = ::pdf_dict_get(ctx, annot, PDF_NAME(CA));
  if (!ca) return missing;
  return ::pdf_is_number(ctx, ca) ? ::pdf_to_real(ctx, ca) : 0.0f;
}

// With no colour from the array, out becomes red in device RGB: 1, 0, 0, with the fourth slot 0.
fz_colorspace *color_or_red(fz_context *ctx, pdf_document *doc, pdf_obj *arr, float out[4]) {
  if (fz_colorspace *cs = kx::color_from_array(ctx, doc, arr, out)) return cs;
  out[0] = 1;
  out[1] = out[2] = out[3] = 0;
  return ::fz_device_rgb(ctx);
}

void gray_to_rgb(float g, float rgb[3]) { rgb[0] = rgb[1] = rgb[2] = g; }

// Each channel is one minus its ink plus black, capped at 1: C 0.3 with K 0.5 gives R 0.2.
void cmyk_to_rgb(const float cmyk[4], float rgb[3]) {
  for (int i = 0; i < 3; i++) rgb[i] = 1 - ::fz_min(1.0f, cmyk[i] + cmyk[3]);
}

}  // namespace kx
