/*
 * Provides the base layer over an engine annotation record. It creates or attaches the record,
 * then reads and writes its dictionary entries: colour, border width, rectangle, contents, dates,
 * flags and the unique name. The dictionary is reached through Dict(), which gives null without a
 * record, object or page, and the setters that use it then do nothing. Colour and line width are
 * cached in color and lineWidth, with KORVEX_NO_COLOR and -1 meaning not read yet; Create and
 * CreateFromObj reset both. PutPointArray leaves engine errors to its caller, while most other
 * methods catch them and warn or return a code.
 */
#include "Korvex_Annotation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The engine code of a layer type code: the intent codes create their plain subtype.
int engine_type_of(int type) {
  // Example: a FreeText callout creates a plain FreeText record, and codes not listed pass through
  // unchanged.
  switch (type) {
    case KORVEX_ANNOT_FREETEXT_CALLOUT: return KORVEX_ANNOT_FREETEXT;
    case KORVEX_ANNOT_LINE_DIMENSION:
    case KORVEX_ANNOT_LINE_ARROW: return KORVEX_ANNOT_LINE;
    case KORVEX_ANNOT_POLYGON_DIMENSION:
    case KORVEX_ANNOT_POLYGON_CLOUD: return KORVEX_ANNOT_POLYGON;
    case KORVEX_ANNOT_POLYLINE_DIMENSION: return KORVEX_ANNOT_POLYLINE;
    default: return type;
  }
}

// 0xFF in the top byte of a colour.
int with_alpha(unsigned rgb) { return (int)(0xFF000000u | (rgb & 0xFFFFFFu)); }

// A colour component read from a file: expected in 0..1, brought into 0..255.
unsigned component_byte(float v) {
  if (!(v > 0)) return 0;   // also NaN
  if (v >= 1) return 255;
  // Truncates, so 0.5 gives 127 rather than 128.
  return (unsigned)(v * 255);
}

const char kIdAlphabet[] = "NO25PQRS6UCTXVAW78HBYEF4GM3IJZ01DKL9";
// The terminator is not counted, so the random pick never lands on the trailing zero.
constexpr int kIdAlphabetSize = sizeof kIdAlphabet - 1;

// The length of an annotation's unique name (/NM).
constexpr int kUniqueNameLength = 32;

// Line widths the layer sets: at least 1 through SetLineWidth, at most 100 in any case.
constexpr float kMinLineWidth = 1;
constexpr float kMaxLineWidth = 100;

// A new point array is made with room for at most this many points; it grows beyond.
constexpr int kMaxReservedPoints = 4096;

}  // namespace

bool SameObject(fz_context *ctx, pdf_obj *a, pdf_obj *b) {
  // Two null pointers are not the same object. A direct object and an indirect reference to it
  // compare unequal, while two references match by object and generation number.
  if (a == b) return a != nullptr;
  if (!pdf_is_indirect(ctx, a) || !pdf_is_indirect(ctx, b)) return false;
  return pdf_to_num(ctx, a) == pdf_to_num(ctx, b) && pdf_to_gen(ctx, a) == pdf_to_gen(ctx, b);
}

void KorvexRefuse(const char *className, const char *operation, const char *hint) {
  KorvexMessage("%s::%s, this function cannot use %s class.%s%s", className, operation, className, hint ? "\n" : "",
                hint ? hint : "");
}

// annot stays null, and with it Dict(), until Create, CreateFromObj or Load gives the object a
// record.
Korvex_Annotation::Korvex_Annotation(pdf_document *document, kx::pdf_page *enginePage, int index, int code,
                                     bool markup)
    : doc(document),
      annot(nullptr),
      page(enginePage),
      type(code),
      pageIndex(index),
      lineWidth(-1.0f),
      color(KORVEX_NO_COLOR),
      isMarkup(markup) {}

// The record belongs to the page's list of records.
Korvex_Annotation::~Korvex_Annotation() {}

pdf_obj *Korvex_Annotation::Dict() const {
  // A missing page counts as no dictionary, since its context is needed to resolve the object; a
  // resolved object that is not a dictionary also gives null.
  if (!annot || !annot->obj || !page) return nullptr;
  pdf_obj *dict = pdf_resolve_indirect(page->ctx, annot->obj);
  return pdf_is_dict(page->ctx, dict) ? dict : nullptr;
}

void Korvex_Annotation::SetRecordRect(fz_rect rect) {
  // Callers check Dict() first, which ensures annot and page are set; pagerect is the same
  // rectangle through the page's ctm.
  annot->rect = rect;
  annot->pagerect = fz_transform_rect(rect, page->ctm);
}

void Korvex_Annotation::ResetCache() {
  lineWidth = -1.0f;
  color = KORVEX_NO_COLOR;
}

int Korvex_Annotation::Create() {
  // Clearing the cache first keeps values read for a former record from showing for the new one.
  ResetCache();
  fz_context *ctx = Ctx();
  kx::pdf_annot *made = nullptr;
  fz_var(made);
  if (ctx) {
    // engine_type_of maps intent codes to the subtype the engine makes, while type itself keeps
    // the intent code.
    fz_try(ctx) made = kx::pdf_create_annot(ctx, doc, page, engine_type_of(type));
    fz_catch(ctx) made = nullptr;
  }
  if (!made) {
    KorvexMessage("Korvex_Annotation::Create(), cannot create annot\n");
    return KORVEX_ERR_FAILED;
  }
  // annot changes only on success, so a failed Create leaves the former record in place.
  annot = made;
  // Only created records get /M and /NM here; CreateFromObj leaves a given dictionary's entries as
  // they are.
  SetModDate();
  SetUniqueName();
  return KORVEX_OK;
}

int Korvex_Annotation::CreateFromObj(pdf_obj *annotDict, pdf_obj * /*popupDict*/) {
  ResetCache();
  fz_context *ctx = Ctx();
  kx::pdf_annot *made = nullptr;
  fz_var(made);
  if (ctx) {
    fz_try(ctx) made = kx::pdf_create_annot_from_dict(ctx, doc, page, engine_type_of(type), annotDict);
    fz_catch(ctx) made = nullptr;
  }
  if (!made) {
    KorvexMessage("Korvex_Annotation::CreateFromObj(), cannot create annot\n");
    return KORVEX_ERR_FAILED;
  }
  annot = made;
  return KORVEX_OK;
}

int Korvex_Annotation::Load(kx::pdf_annot *record) {
  if (!record) return KORVEX_ERR_NULL;
  annot = record;
  type = record->annot_type;
  // Widgets skip the colour read; other types fill the colour cache now.
  if (type != KORVEX_ANNOT_WIDGET) GetColor();
  return KORVEX_OK;
}

void Korvex_Annotation::SetColorKey(const char *key, int rgb) {
  pdf_obj *dict = Dict();
  if (!dict) return;
  fz_context *ctx = Ctx();
  fz_try(ctx) {
    pdf_obj *arr = pdf_new_array(ctx, doc, 3);
    // With KORVEX_NO_COLOR the entry stays an empty array, which GetColorKey reads as no colour.
    pdf_dict_puts_drop(ctx, dict, key, arr);   // the dictionary holds the array now
    if (rgb != KORVEX_NO_COLOR) {
      pdf_array_push_real(ctx, arr, ColorComponent(rgb, 16));
      pdf_array_push_real(ctx, arr, ColorComponent(rgb, 8));
      pdf_array_push_real(ctx, arr, ColorComponent(rgb, 0));
    }
  }
  fz_catch(ctx) fz_warn(ctx, "cannot set colour: %s", fz_caught_message(ctx));
}

void Korvex_Annotation::SetColor(int rgb) {
  if (!Dict()) return;
  // "No colour" clears the cache, so the next GetColor reads the empty /C.
  color = rgb != KORVEX_NO_COLOR ? with_alpha((unsigned)rgb) : KORVEX_NO_COLOR;
  // The cache was already set from the same rgb: 0x00FF00 is kept as 0xFF00FF00, which the next
  // GetColor returns without reading /C.
  SetColorKey("C", rgb);
}

int Korvex_Annotation::GetColorKey(const char *key) {
  pdf_obj *dict = Dict();
  if (!dict) return KORVEX_NO_COLOR;
  fz_context *ctx = Ctx();
  int result = KORVEX_NO_COLOR;
  fz_var(result);
  fz_try(ctx) {
    pdf_obj *arr = pdf_dict_getp(ctx, dict, key);
    int n = pdf_is_array(ctx, arr) ? pdf_array_len(ctx, arr) : 0;
    float in[4] = {0, 0, 0, 0};
    float rgb[3] = {0, 0, 0};
    for (int i = 0; i < n && i < 4; i++) in[i] = pdf_array_get_real(ctx, arr, i);
    bool have = true;
    // One number is gray and four are CMYK, both converted to RGB; three are taken as RGB.
    // Example: /C [1 0 0] gives 0xFFFF0000.
    if (n == 1)
      fz_convert_color(ctx, fz_device_gray(ctx), in, fz_device_rgb(ctx), rgb, nullptr, fz_default_color_params);
    else if (n == 3)
      rgb[0] = in[0], rgb[1] = in[1], rgb[2] = in[2];
    else if (n == 4)
      fz_convert_color(ctx, fz_device_cmyk(ctx), in, fz_device_rgb(ctx), rgb, nullptr, fz_default_color_params);
    else
      have = false;   // no colour, or a colour array of a length no colour space has
    if (have)
      result = with_alpha(component_byte(rgb[0]) << 16 | component_byte(rgb[1]) << 8 | component_byte(rgb[2]));
  }
  fz_catch(ctx) result = KORVEX_NO_COLOR;
  return result;
}

int Korvex_Annotation::GetColor() {
  // A non-zero top byte, as with_alpha sets it, marks a cached colour; anything else is read again
  // from /C.
  if ((unsigned)color >> 24) return color;
  color = KORVEX_NO_COLOR;
  if (!annot) return KORVEX_NO_COLOR;
  color = GetColorKey("C");
  return with_alpha((unsigned)color);
}

void Korvex_Annotation::SetLineWidth(float width) {
  if (!Dict()) return;
  // Example: 0.5 becomes 1 and 250 becomes 100, and the clamped width is both cached and written.
  lineWidth = fz_clamp(width, kMinLineWidth, kMaxLineWidth);
  WriteBorderWidth(lineWidth);
}

namespace {
void put_border_width(fz_context *ctx, pdf_obj *dict, float w) {
  fz_try(ctx) {
    pdf_obj *bs = pdf_dict_get(ctx, dict, PDF_NAME(BS));
    if (!pdf_is_dict(ctx, bs)) bs = pdf_dict_put_dict(ctx, dict, PDF_NAME(BS), 1);
    pdf_dict_put_real(ctx, bs, PDF_NAME(W), kx::storable_number(w));
  }
  fz_catch(ctx) fz_warn(ctx, "cannot set border width: %s", fz_caught_message(ctx));
}
}  // namespace

void Korvex_Annotation::WriteBorderWidth(float width) {
  pdf_obj *dict = Dict();
  // This writer clamps only to 0..100, so a width of 0 can be stored through it but not through
  // SetLineWidth.
  if (dict) put_border_width(Ctx(), dict, fz_clamp(width, 0.0f, kMaxLineWidth));
}

float Korvex_Annotation::GetLineWidth() {
  // A width set through SetLineWidth is returned from the cache without reading /BS.
  if (lineWidth == -1.0f) lineWidth = ReadBorderWidth();
  return lineWidth;
}

float Korvex_Annotation::ReadBorderWidth() {
  pdf_obj *dict = Dict();
  // No record reads as 0, and a record without a numeric /BS /W reads as 1.
  if (!annot) return 0;
  if (!dict) return 1;
  fz_context *ctx = Ctx();
  pdf_obj *w = pdf_dict_getp(ctx, dict, "BS/W");
  if (!pdf_is_number(ctx, w)) return 1;
  float v = pdf_to_real(ctx, w);
  // Truncated towards zero; a value beyond an int's range (or NaN) reads as no width given.
  if (!(v > -2e9f && v < 2e9f)) return 1;
  // Example: 2.7 reads as 2 and -1.5 as -1.
  return (float)(int)v;
}

fz_rect Korvex_Annotation::GetRect() {
  fz_rect zero = {0, 0, 0, 0};
  pdf_obj *dict = Dict();
  // Each call reads /Rect again and refreshes the record's rect and pagerect from it. Without a
  // dictionary or /Rect, the zero rectangle comes back and the record is left alone.
  if (!dict) return zero;
  fz_context *ctx = Ctx();
  pdf_obj *r = pdf_dict_get(ctx, dict, PDF_NAME(Rect));
  if (!r) return zero;
  SetRecordRect(kx::pdf_rect_from_obj(ctx, r));
  return annot->rect;
}

void Korvex_Annotation::SetRect(fz_rect rect) {
  pdf_obj *dict = Dict();
  if (!dict) return;
  fz_context *ctx = Ctx();
  rect = kx::storable_rect(rect);   // what is stored is what a later run reads
  fz_try(ctx) pdf_dict_put_rect(ctx, dict, PDF_NAME(Rect), rect);
  fz_catch(ctx) {
    fz_warn(ctx, "cannot set rectangle: %s", fz_caught_message(ctx));
    return;
  }
  // The record is updated only after the dictionary has taken the rectangle, so both hold the same
  // stored values.
  SetRecordRect(rect);
}

void Korvex_Annotation::PutTextString(const char *key, const char16_t *text) {
  pdf_obj *dict = Dict();
  if (!dict) return;
  fz_context *ctx = Ctx();
  // The first call only measures; the extra byte leaves room for the zero that ToPdfTextString
  // writes for null text.
  int n = ToPdfTextString(nullptr, text);
  char *bytes = nullptr;
  fz_var(bytes);
  fz_try(ctx) {
    bytes = (char *)fz_malloc(ctx, (size_t)n + 1);
    ToPdfTextString(bytes, text);
    // Null or empty text stores an empty string under the key.
    pdf_dict_puts_drop(ctx, dict, key, pdf_new_string(ctx, bytes, (size_t)n));
  }
  fz_always(ctx) fz_free(ctx, bytes);
  fz_catch(ctx) fz_warn(ctx, "cannot set /%s: %s", key, fz_caught_message(ctx));
}

bool Korvex_Annotation::RecordGiven(const char *className, kx::pdf_annot *record) {
  if (record) return true;
  KorvexMessage("%s::Load, annot is null.", className);
  return false;
}

// Point k takes numbers 2k and 2k+1 of the array, and out must hold count points.
void Korvex_Annotation::ReadPointArray(pdf_obj *array, fz_point *out, int count) {
  fz_context *ctx = Ctx();
  for (int k = 0; k < count; k++) {
    out[k].x = pdf_to_real(ctx, pdf_array_get(ctx, array, 2 * k));
    out[k].y = pdf_to_real(ctx, pdf_array_get(ctx, array, 2 * k + 1));
  }
}

fz_rect Korvex_Annotation::PutPointArray(pdf_obj *key, const fz_point *points, int count, fz_point *stored) {
  fz_context *ctx = Ctx();
  // Room for the points, within a bound: the count is the caller's, the memory is not.
  pdf_obj *list = pdf_new_array(ctx, doc, std::min(std::max(count, 0), kMaxReservedPoints) * 2);
  // The new array replaces any old entry under key, and Dict() must be non-null here.
  pdf_dict_put_drop(ctx, Dict(), key, list);
  fz_rect box = {0, 0, 0, 0};
  for (int i = 0; i < count; i++) {
    fz_point p = fz_make_point(kx::storable_number(points[i].x), kx::storable_number(points[i].y));
    // stored gets the points as written to the dictionary, not as passed in.
    if (stored) stored[i] = p;
    pdf_array_push_real(ctx, list, p.x);
    pdf_array_push_real(ctx, list, p.y);
    // The returned box bounds the stored points: (1, 5) and (3, 2) give x 1..3 and y 2..5, and no
    // points give the zero box.
    if (i == 0) {
      box = fz_make_rect(p.x, p.y, p.x, p.y);
    } else {
      if (p.x < box.x0) box.x0 = p.x;
      if (p.y < box.y0) box.y0 = p.y;
      if (p.x > box.x1) box.x1 = p.x;
      if (p.y > box.y1) box.y1 = p.y;
    }
  }
  return box;
}

void Korvex_Annotation::SetContents(const char16_t *text) { PutTextString("Contents", text); }

int Korvex_Annotation::GetContents(char16_t *out) {
  pdf_obj *dict = Dict();
  // Returns the number of UTF-16 units. out may be null to learn that number first; otherwise it
  // must hold that many units, and it gets no terminator.
  if (!dict) return 0;
  fz_context *ctx = Ctx();
  uint16_t *units = nullptr;
  int n = 0;
  fz_var(units);
  fz_var(n);
  fz_try(ctx) {
    pdf_obj *contents = pdf_dict_get(ctx, dict, PDF_NAME(Contents));
    if (contents) {
      size_t len = pdf_is_string(ctx, contents) ? pdf_to_str_len(ctx, contents) : 0;
      // The buffer has one unit per byte of the string plus one more, and calloc zero-fills it.
      units = (uint16_t *)fz_calloc(ctx, len + 1, sizeof(uint16_t));
      kx::pdf_to_ucs2_buf(ctx, units, contents);
      n = kx::ucs2_length(units);
      if (out)
        for (int i = 0; i < n; i++) out[i] = (char16_t)units[i];
    }
  }
  fz_always(ctx) fz_free(ctx, units);
  fz_catch(ctx) n = 0;
  return n;
}

bool Korvex_Annotation::HitTest(int x, int y, int tolerance) {
  if (!annot) return false;
  fz_rect r = annot->rect;
  float fx = (float)x, fy = (float)y, t = (float)tolerance;
  // The comparisons are strict, so a point exactly on the widened edge is outside. The record's
  // rect is used as the record holds it, not /Rect read afresh.
  return r.x0 - t < fx && fx < r.x1 + t && r.y0 - t < fy && fy < r.y1 + t;
}

void FormatPdfDate(char *out, size_t size) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // Fields are zero-padded to the fixed widths of the PDF date form D:YYYYMMDDHHmmSS.
  snprintf(out, size, "D:%04d%02d%02d%02d%02d%02d+09'00'", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
           local.tm_hour, local.tm_min, local.tm_sec);
}

void Korvex_Annotation::PutDate(pdf_obj *key) {
  pdf_obj *dict = Dict();
  if (!dict) return;
  fz_context *ctx = Ctx();
  char date[64];
  FormatPdfDate(date, sizeof date);
  fz_try(ctx) pdf_dict_put_text_string(ctx, dict, key, date);
  fz_catch(ctx) fz_warn(ctx, "cannot set date: %s", fz_caught_message(ctx));
}

void Korvex_Annotation::SetModDate() { PutDate(PDF_NAME(M)); }

void Korvex_Annotation::SetFlags(int flags) {
  pdf_obj *dict = Dict();
  if (!dict) return;
  fz_context *ctx = Ctx();
  // flags replace /F as a whole rather than being combined with earlier flags.
  fz_try(ctx) pdf_dict_put_int(ctx, dict, PDF_NAME(F), flags);
  fz_catch(ctx) fz_warn(ctx, "cannot set flags: %s", fz_caught_message(ctx));
}

void Korvex_Annotation::SetUniqueName() {
  pdf_obj *dict = Dict();
  if (!dict) return;
  fz_context *ctx = Ctx();
  char name[kUniqueNameLength + 1];
  // MakeRandomId writes no terminator, so one is added, though the string is given its length
  // explicitly.
  MakeRandomId(name, kUniqueNameLength);
  name[kUniqueNameLength] = 0;
  fz_try(ctx) pdf_dict_puts_drop(ctx, dict, "NM", pdf_new_string(ctx, name, kUniqueNameLength));
  fz_catch(ctx) fz_warn(ctx, "cannot set name: %s", fz_caught_message(ctx));
}

int ToPdfTextString(char *out, const char16_t *text) {
  // Null text writes an empty C string when out is given, and empty text writes nothing; both
  // return 0.
  if (!text) {
    if (out) out[0] = 0;
    return 0;
  }
  int units = kx::ucs2_length(text);
  if (units == 0) return 0;
  if (out) {
    // A byte-order mark comes first, then each unit high byte first: "Hi" gives FE FF 00 48 00 69,
    // six bytes.
    unsigned char *p = (unsigned char *)out;
    *p++ = 0xFE;
    *p++ = 0xFF;
    for (int i = 0; i < units; i++) {
      *p++ = (unsigned char)(text[i] >> 8);
      *p++ = (unsigned char)(text[i] & 0xFF);
    }
  }
  // With out null only this length is computed, which is how callers size their buffer.
  return 2 * units + 2;
}

// The generator is seeded from the wall clock and the processor clock. A seed equal to
// the previous one is not used again: two names made within one clock tick would repeat.
void MakeRandomId(char *buffer, int length) {
  static unsigned lastSeed = 0;
  static bool seeded = false;
  unsigned seed = (unsigned)time(nullptr) + (unsigned)clock();
  if (!seeded || seed != lastSeed) {
    srand(seed);
    lastSeed = seed;
    seeded = true;
  }
  // Each character is drawn from the alphabet by rand modulo its size, and buffer gets no
  // terminator.
  for (int i = 0; i < length; i++) buffer[i] = kIdAlphabet[rand() % kIdAlphabetSize];
}
