/*
 * Wraps the PDF engine and fontconfig for the viewer: it opens a document, measures and renders
 * pages or clipped parts of pages into RGB buffers, and draws text stamps on top of them. A render
 * passes through LoadGeometry (cached per page until Close), ViewMatrix, LayOutStamps, RenderArea
 * and CopyPixels, in that order. The engine context, the open document, the geometry cache and the
 * stamp list are shared by all of these. stampGeneration_ grows on every change to the stamps or
 * the document, so holders of an earlier value can tell their image is stale. Fonts are cached
 * across documents and released only by the destructor.
 */
#include "ViewerCore.h"

#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstring>

#include "appearance/appearance.h"
#include "fonts/fonts.h"
#include "load/load.h"

// Engine calls run inside fz_try blocks that hold no C++ object with a destructor and
// throw no C++ exception; what such a block needs is prepared before it, and its
// results are turned into C++ values after it.

namespace viewer {

namespace {

// Used only to turn stamp angles from degrees into radians for the pen direction.
constexpr double kPi = 3.14159265358979323846;

// Engine messages are not printed: failures reach the caller as error texts.
void quiet(void *, const char *) {}

// The error out-parameter may be null (AddStamp passes nullptr), so every report goes through this
// check.
void set_error(std::string *error, const std::string &text) {
  if (error) *error = text;
}

// Brings any integer into 0..3, negative numbers included: -1 gives ((-1 % 4) + 4) % 4 = 3, and 5
// gives 1.
int quarter_turns(int turns) { return ((turns % 4) + 4) % 4; }

// The page's rotation as shown, from the engine's page matrix.
int turns_of(fz_matrix ctm) {
  // Only the signs and the relative sizes of a and b are read, so scale does not matter. A matrix
  // with a=0 and b=1 gives 1, one with b=-1 gives 3, and one with a=-1 and b=0 gives 2.
  if (std::fabs(ctm.b) > std::fabs(ctm.a)) return ctm.b > 0 ? 1 : 3;
  return ctm.a > 0 ? 0 : 2;
}

// The fontconfig configuration the viewer looks fonts up in: its own, loaded on first
// use and released at exit (the library's default one is never released).
FcConfig *font_config() {
  // As a function-local static, the owner is built once on first call and destroyed at program
  // exit. If loading fails, config stays null and every font lookup returns nothing.
  struct Owner {
    FcConfig *config = FcInitLoadConfigAndFonts();
    ~Owner() {
      if (config) FcConfigDestroy(config);
    }
  };
  static Owner owner;
  return owner.config;
}

// Glyph and advance of a character in a font; false when the font has no glyph for it.
bool glyph_of(fz_context *ctx, fz_font *font, int ucs, int *gid, float *advance) {
  // fz_var keeps these locals valid after the engine's longjmp. On an engine error both are reset
  // to 0, so the outputs are always written and the result is false.
  int g = 0;
  float a = 0;
  fz_var(g);
  fz_var(a);
  fz_try(ctx) {
    g = fz_encode_character(ctx, font, ucs);
    a = fz_advance_glyph(ctx, font, g, 0);
  }
  fz_catch(ctx) {
    g = 0;
    a = 0;
  }
  *gid = g;
  *advance = a;
  return g != 0;
}

}  // namespace

// Maps a stamp point through the page's own quarter turns into user space, using the unrotated
// size pw by ph and origin ux0, uy0. For example, with 2 turns, pw=600, ph=800 and a zero origin,
// (100, 50) becomes (500, 750).
fz_point StampPointToUser(float x, float y, int turns, float pw, float ph, float ux0, float uy0) {
  switch (quarter_turns(turns)) {
    case 1: return fz_make_point(ux0 + pw - x, uy0 + y);
    case 2: return fz_make_point(ux0 + pw - x, uy0 + ph - y);
    case 3: return fz_make_point(ux0 + x + pw - ph, uy0 + pw - y);
    default: return fz_make_point(ux0 + x, uy0 + y);
  }
}

// For 0 or 2 turns the angle is only negated (30 gives -30); for 1 or 3 turns it is mirrored (30
// gives 150).
float StampAngleToUser(float angle, int turns) {
  int t = quarter_turns(turns);
  return (t == 1 || t == 3) ? 180.0f - angle : -angle;
}

// If the context cannot be created, ctx_ stays null. Open then fails with "no engine context", so
// doc_ stays null and the page calls stop in CheckIndex.
ViewerCore::ViewerCore() {
  ctx_ = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (ctx_) {
    fz_set_error_callback(ctx_, quiet, nullptr);
    fz_set_warning_callback(ctx_, quiet, nullptr);
    // Fonts a document does not embed are found as the library finds them.
    kx::install_system_font_loaders(ctx_);
  }
}

// Close runs first so the document is dropped while the context still exists. Entries of
// fontsByFace_ and fallbackByChar_ point to fonts owned by fontsByFile_ or builtinSans_, so they
// are not dropped a second time.
ViewerCore::~ViewerCore() {
  Close();
  if (!ctx_) return;
  for (auto &entry : fontsByFile_) fz_drop_font(ctx_, entry.second);
  fz_drop_font(ctx_, builtinSans_);
  fz_drop_context(ctx_);
}

// Any earlier document is closed first, so a failed open leaves no document at all. Inside fz_try
// the outcome is recorded only as an enum, and the error strings are built after the block.
bool ViewerCore::Open(const std::string &path, const std::string &password, std::string *error) {
  Close();
  if (!ctx_) {
    set_error(error, "no engine context");
    return false;
  }
  enum { OPENED, ENGINE_FAILED, WRONG_PASSWORD, NO_PAGES };
  int outcome = OPENED;
  int count = 0;
  pdf_document *doc = nullptr;
  kx::page_list list;
  char message[256] = "";
  // The C strings are taken before fz_try so that no C++ call runs inside the block.
  const char *cpath = path.c_str();
  const char *cpassword = password.c_str();
  fz_var(outcome);
  fz_var(count);
  fz_var(doc);
  fz_try(ctx_) {
    doc = kx::pdf_open_document(ctx_, cpath);
    if (pdf_needs_password(ctx_, doc) && !pdf_authenticate_password(ctx_, doc, cpassword)) {
      outcome = WRONG_PASSWORD;
    } else {
      // The page list is loaded only to count the pages and is dropped at once; the count is then
      // fixed until Close.
      kx::load_page_list(ctx_, doc, &list);
      count = list.count;
      kx::drop_page_list(ctx_, &list);
      if (count <= 0) outcome = NO_PAGES;
    }
  }
  // The engine's message is copied into a fixed buffer while still in the catch block; longer
  // messages are cut to 255 characters.
  fz_catch(ctx_) {
    outcome = ENGINE_FAILED;
    fz_strlcpy(message, fz_caught_message(ctx_), sizeof message);
  }
  // On failure the half-opened document is dropped here, and doc_ is assigned only on the success
  // path below.
  if (outcome != OPENED) {
    if (doc) kx::pdf_drop_document(ctx_, doc);
    if (outcome == WRONG_PASSWORD)
      set_error(error, "the document needs another password");
    else if (outcome == NO_PAGES)
      set_error(error, "the document has no pages");
    else
      set_error(error, std::string("cannot open the document: ") + (message[0] ? message : "unknown error"));
    return false;
  }
  doc_ = doc;
  path_ = path;
  pageCount_ = count;
  return true;
}

// Besides dropping the document, this clears the per-page geometry and all stamps. It also bumps
// the generation, so an image cached against the old document counts as stale.
void ViewerCore::Close() {
  if (doc_) kx::pdf_drop_document(ctx_, doc_);
  doc_ = nullptr;
  path_.clear();
  pageCount_ = 0;
  geometry_.clear();
  stamps_.clear();
  stampGeneration_++;
}

// For example, with 5 pages, index 7 gives "page 7 is out of range (0..4)".
bool ViewerCore::CheckIndex(int index, std::string *error) const {
  if (!doc_) {
    set_error(error, "no document is open");
    return false;
  }
  if (index < 0 || index >= pageCount_) {
    set_error(error, "page " + std::to_string(index) + " is out of range (0.." + std::to_string(pageCount_ - 1) + ")");
    return false;
  }
  return true;
}

// Successes are cached per index until Close. Failures, including an empty page box, are not
// cached and are tried again on the next call.
bool ViewerCore::LoadGeometry(int index, Geometry *geo, std::string *error) {
  if (!CheckIndex(index, error)) return false;
  auto found = geometry_.find(index);
  if (found != geometry_.end()) {
    *geo = found->second;
    return true;
  }
  ::pdf_page *page = nullptr;
  fz_matrix ctm = fz_identity;
  fz_rect bounds = fz_empty_rect;
  bool ok = true;
  char message[256] = "";
  fz_var(page);
  fz_var(ctm);
  fz_var(bounds);
  fz_var(ok);
  fz_try(ctx_) {
    page = ::pdf_load_page(ctx_, doc_, index);
    fz_rect box;
    pdf_page_transform(ctx_, page, &box, &ctm);
    bounds = fz_bound_page(ctx_, (fz_page *)page);
  }
  // fz_always drops the loaded page whether loading succeeded or not, so only the transform and
  // the bounds outlive the block.
  fz_always(ctx_) fz_drop_page(ctx_, (fz_page *)page);
  fz_catch(ctx_) {
    ok = false;
    fz_strlcpy(message, fz_caught_message(ctx_), sizeof message);
  }
  if (!ok) {
    set_error(error, "cannot load page " + std::to_string(index) + ": " + message);
    return false;
  }
  if (fz_is_empty_rect(bounds)) {
    set_error(error, "page " + std::to_string(index) + " has an empty box");
    return false;
  }
  // Undoing the page matrix gives the box in unrotated user space. pw, ph and the origin feed
  // StampPointToUser, while bounds stays in the page's displayed orientation.
  fz_rect user = fz_transform_rect(bounds, fz_invert_matrix(ctm));
  Geometry g;
  g.ctm = ctm;
  g.bounds = bounds;
  g.pw = user.x1 - user.x0;
  g.ph = user.y1 - user.y0;
  g.ux0 = user.x0;
  g.uy0 = user.y0;
  g.turns = turns_of(ctm);
  geometry_[index] = g;
  *geo = g;
  return true;
}

// The size follows the engine bounds, which already include the page's own rotation; for example,
// a 612 by 792 box turned once by the document reads 792 by 612.
bool ViewerCore::PageSize(int index, float *width, float *height, std::string *error) {
  Geometry g;
  if (!LoadGeometry(index, &g, error)) return false;
  *width = g.bounds.x1 - g.bounds.x0;
  *height = g.bounds.y1 - g.bounds.y0;
  return true;
}

bool ViewerCore::PageRotation(int index, int *quarterTurns, std::string *error) {
  Geometry g;
  if (!LoadGeometry(index, &g, error)) return false;
  *quarterTurns = g.turns;
  return true;
}

// The page's geometry and the matrix from its page space to the view at a zoom and turn.
bool ViewerCore::ViewMatrix(int index, double zoom, int viewTurns, Geometry *g, fz_matrix *view,
                            std::string *error) {
  if (!LoadGeometry(index, g, error)) return false;
  // The check is written as a negated range so that a NaN zoom is refused as well.
  if (!(zoom >= kMinRenderZoom && zoom <= kMaxRenderZoom)) {
    set_error(error, "zoom out of range");
    return false;
  }
  // Zoom is in percent, so 150 becomes a scale of 1.5; the view turns are applied after scaling.
  float z = (float)(zoom / 100.0);
  *view = fz_concat(fz_scale(z, z), fz_rotate(90.0f * quarter_turns(viewTurns)));
  return true;
}

// For example, bounds 612 by 792 at zoom 50 with one view turn round to 396 by 306 pixels.
bool ViewerCore::RenderSize(int index, double zoom, int viewTurns, int *width, int *height,
                            std::string *error) {
  Geometry g;
  fz_matrix view;
  if (!ViewMatrix(index, zoom, viewTurns, &g, &view, error)) return false;
  fz_irect r = fz_round_rect(fz_transform_rect(g.bounds, view));
  *width = r.x1 - r.x0;
  *height = r.y1 - r.y0;
  return true;
}

bool ViewerCore::RenderPage(int index, double zoom, int viewTurns, PageImage *out, std::string *error,
                            const PixelRect *clip) {
  Geometry g;
  fz_matrix view;
  if (!ViewMatrix(index, zoom, viewTurns, &g, &view, error)) return false;
  fz_irect whole = fz_round_rect(fz_transform_rect(g.bounds, view));
  // Device space: the rendered page with its top-left pixel at (0, 0).
  fz_matrix device = fz_concat(view, fz_translate((float)-whole.x0, (float)-whole.y0));
  int pageWidth = whole.x1 - whole.x0, pageHeight = whole.y1 - whole.y0;
  fz_irect area = fz_make_irect(0, 0, pageWidth, pageHeight);
  // The clip is cut to the page: a clip at x=-10, y=0, 50 by 50 on a 400 by 300 page leaves the
  // area (0, 0)-(40, 50).
  if (clip) area = fz_intersect_irect(area, fz_make_irect(clip->x, clip->y, clip->x + clip->width, clip->y + clip->height));
  if (fz_is_empty_irect(area)) {
    set_error(error, "the area to render lies outside the page");
    return false;
  }
  // The product is taken in long long so that a large area cannot overflow int before it is
  // compared with kMaxPixels.
  if ((long long)(area.x1 - area.x0) * (area.y1 - area.y0) > kMaxPixels) {
    set_error(error, "the area to render is too large");
    return false;
  }

  // Stamps are laid out into C++ vectors before the engine block. Their matrix maps user space
  // through the page matrix into device space.
  StampLayout stamps;
  LayOutStamps(index, g, &stamps);
  fz_pixmap *pix = RenderArea(index, device, area, fz_concat(g.ctm, device), stamps, error);
  if (!pix) return false;
  if (!CopyPixels(pix, out, error)) return false;
  out->pageWidth = pageWidth;
  out->pageHeight = pageHeight;
  return true;
}

// Stamps of the page, laid out in user space before any engine drawing starts.
void ViewerCore::LayOutStamps(int index, const Geometry &g, StampLayout *layout) {
  // Stamps with no text, no opacity or no size are skipped. A font lookup can fill the font caches
  // during layout, but never inside an engine try block.
  for (const StampText &s : stamps_) {
    if (s.page != index || s.text.empty() || s.opacity <= 0 || s.size <= 0) continue;
    std::vector<Glyph> laid;
    Layout(s.face, s.text, &laid);
    fz_point pen = StampPointToUser(s.x, s.y, g.turns, g.pw, g.ph, g.ux0, g.uy0);
    float size = (float)s.size;
    float angle = StampAngleToUser((float)s.angle, g.turns);
    double radians = angle * kPi / 180.0;
    float dx = (float)std::cos(radians), dy = (float)std::sin(radians);
    fz_matrix shape = fz_concat(fz_scale(size, size), fz_rotate(angle));
    StampRun run;
    run.first = layout->glyphs.size();
    run.count = 0;
    // The lowest byte of colorref is red, the next green and the next blue; for example, 0x0000FF
    // is pure red.
    run.color[0] = (float)(s.colorref & 0xFF) / 255.0f;
    run.color[1] = (float)((s.colorref >> 8) & 0xFF) / 255.0f;
    run.color[2] = (float)((s.colorref >> 16) & 0xFF) / 255.0f;
    // Opacity is clamped to 255, so 128 gives an alpha of about 0.502, and 300 gives 1.0.
    run.alpha = (float)(s.opacity > 255 ? 255 : s.opacity) / 255.0f;
    for (const Glyph &gl : laid) {
      // Glyphs without a font are not drawn but still move the pen, matching how MeasureText sums
      // their advances.
      if (gl.font) {
        fz_matrix trm = shape;
        trm.e = pen.x;
        trm.f = pen.y;
        layout->glyphs.push_back(gl);
        layout->placements.push_back(trm);
        run.count++;
      }
      // The pen moves along the stamp's angle by advance times size; for example, an advance of
      // 0.5 at size 20 with angle 0 moves it 10 units in x.
      pen.x += gl.advance * size * dx;
      pen.y += gl.advance * size * dy;
    }
    // A run records its glyphs as a slice (first, count) of the flat glyph and placement arrays,
    // and it is kept only if it has at least one glyph.
    if (run.count) layout->runs.push_back(run);
  }
}

// The area (device pixels) of the page drawn through device, the stamps on top through
// stampCtm; null with *error set when the engine fails.
fz_pixmap *ViewerCore::RenderArea(int index, fz_matrix device, fz_irect area, fz_matrix stampCtm,
                                  const StampLayout &stamps, std::string *error) {
  // Raw pointers are taken before fz_try so the block touches no C++ container.
  const StampRun *runData = stamps.runs.data();
  size_t runCount = stamps.runs.size();
  const Glyph *glyphData = stamps.glyphs.data();
  const fz_matrix *placementData = stamps.placements.data();

  ::pdf_page *page = nullptr;
  fz_pixmap *pix = nullptr;
  fz_device *dev = nullptr;
  fz_text *text = nullptr;
  bool ok = true;
  char message[256] = "";
  fz_var(page);
  fz_var(pix);
  fz_var(dev);
  fz_var(text);
  fz_var(ok);
  fz_var(runData);
  fz_var(runCount);
  fz_var(glyphData);
  fz_var(placementData);
  fz_try(ctx_) {
    page = ::pdf_load_page(ctx_, doc_, index);
    // The pixmap's bbox is the clipped area in device pixels, with no alpha channel, and it is
    // cleared to white. The draw device uses the identity matrix because the page is run through
    // device directly.
    pix = fz_new_pixmap_with_bbox(ctx_, fz_device_rgb(ctx_), area, nullptr, 0);
    fz_clear_pixmap_with_value(ctx_, pix, 255);
    dev = fz_new_draw_device(ctx_, fz_identity, pix);
    fz_run_page(ctx_, (fz_page *)page, dev, device, nullptr);
    for (size_t r = 0; r < runCount; r++) {
      text = fz_new_text(ctx_);
      for (size_t k = runData[r].first; k < runData[r].first + runData[r].count; k++)
        fz_show_glyph(ctx_, text, glyphData[k].font, placementData[k], glyphData[k].gid, glyphData[k].ucs, 0, 0,
                      FZ_BIDI_LTR, FZ_LANG_UNSET);
      fz_fill_text(ctx_, dev, text, stampCtm, fz_device_rgb(ctx_), runData[r].color, runData[r].alpha,
                   fz_default_color_params);
      // Resetting text to null after each drop stops the fz_always block from dropping the same
      // text again.
      fz_drop_text(ctx_, text);
      text = nullptr;
    }
    fz_close_device(ctx_, dev);
  }
  fz_always(ctx_) {
    fz_drop_text(ctx_, text);
    fz_drop_device(ctx_, dev);
    fz_drop_page(ctx_, (fz_page *)page);
  }
  fz_catch(ctx_) {
    ok = false;
    fz_strlcpy(message, fz_caught_message(ctx_), sizeof message);
  }
  // On failure the partial pixmap is dropped here; on success the caller owns it, and CopyPixels
  // releases it.
  if (!ok) {
    fz_drop_pixmap(ctx_, pix);
    set_error(error, "cannot render page " + std::to_string(index) + ": " + message);
    return nullptr;
  }
  return pix;
}

// The pixmap's pixels into out (its place and size, its RGB rows); the pixmap is dropped.
bool ViewerCore::CopyPixels(fz_pixmap *pix, PageImage *out, std::string *error) {
  // The pixmap is dropped on every path out of this function.
  fz_irect area = fz_pixmap_bbox(ctx_, pix);
  int w = area.x1 - area.x0, h = area.y1 - area.y0;
  const unsigned char *samples = fz_pixmap_samples(ctx_, pix);
  int stride = fz_pixmap_stride(ctx_, pix);
  try {
    // The resize sits in a C++ try block so that an allocation failure becomes an error text
    // instead of an exception.
    out->rgb.resize((size_t)w * h * 3);
  } catch (...) {
    fz_drop_pixmap(ctx_, pix);
    set_error(error, "out of memory");
    return false;
  }
  // Each row copies only w*3 bytes, because the pixmap's stride can be larger than its packed RGB
  // width.
  for (int row = 0; row < h; row++)
    std::memcpy(out->rgb.data() + (size_t)row * w * 3, samples + (size_t)row * stride, (size_t)w * 3);
  fz_drop_pixmap(ctx_, pix);
  out->x = area.x0;
  out->y = area.y0;
  out->width = w;
  out->height = h;
  return true;
}

bool ViewerCore::AddStamp(const StampText &stamp) {
  // Only a page of the open document is accepted; an accepted stamp bumps the generation so the
  // shown image is redrawn.
  if (!CheckIndex(stamp.page, nullptr)) return false;
  stamps_.push_back(stamp);
  stampGeneration_++;
  return true;
}

std::vector<StampText> ViewerCore::StampsOf(int index) const {
  std::vector<StampText> found;
  for (const StampText &s : stamps_)
    if (s.page == index) found.push_back(s);
  return found;
}

float ViewerCore::MeasureText(const std::string &face, float size, const std::string &text) {
  std::vector<Glyph> laid;
  Layout(face, text, &laid);
  float width = 0;
  // For example, two glyphs with an advance of 0.5 each at size 20 measure 20 units.
  for (const Glyph &g : laid) width += g.advance * size;
  return width;
}

// ---------------------------------------------------------------------------------------
// Fonts

std::string ViewerCore::FindFontFile(const std::string &family, int *index) {
  // An empty family is looked up as "sans-serif", and index is zeroed first so every failure path
  // leaves 0. The file name is copied before the match pattern it points into is destroyed.
  std::string file;
  if (index) *index = 0;
  FcConfig *config = font_config();
  if (!config) return file;
  FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>(family.empty() ? "sans-serif" : family.c_str()));
  if (!pattern) return file;
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern *match = FcFontMatch(config, pattern, &result);
  if (match) {
    FcChar8 *name = nullptr;
    int faceIndex = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &name) == FcResultMatch && name) file = reinterpret_cast<char *>(name);
    if (index && FcPatternGetInteger(match, FC_INDEX, 0, &faceIndex) == FcResultMatch) *index = faceIndex;
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return file;
}

fz_font *ViewerCore::LoadFont(const std::string &file, int index) {
  // The key joins file and face index, as in "f.ttf#1". A null result is cached too, so a bad file
  // is not reopened.
  std::string key = file + "#" + std::to_string(index);
  auto found = fontsByFile_.find(key);
  if (found != fontsByFile_.end()) return found->second;
  fz_font *font = nullptr;
  const char *cfile = file.c_str();
  fz_var(font);
  fz_try(ctx_) font = fz_new_font_from_file(ctx_, nullptr, cfile, index, 0);
  fz_catch(ctx_) font = nullptr;
  fontsByFile_[key] = font;   // a file that failed is not tried again
  return font;
}

// Each face caches its result, including the fallback to the built-in Helvetica. If that font also
// fails, null is cached and Layout turns to per-character fallbacks.
fz_font *ViewerCore::PrimaryFont(const std::string &face) {
  auto found = fontsByFace_.find(face);
  if (found != fontsByFace_.end()) return found->second;
  int index = 0;
  std::string file = FindFontFile(face, &index);
  fz_font *font = file.empty() ? nullptr : LoadFont(file, index);
  if (!font) {
    if (!builtinSans_) {
      fz_try(ctx_) builtinSans_ = fz_new_base14_font(ctx_, "Helvetica");
      fz_catch(ctx_) builtinSans_ = nullptr;
    }
    font = builtinSans_;
  }
  fontsByFace_[face] = font;
  return font;
}

// Results are cached per character, including null when no installed font covers it.
fz_font *ViewerCore::FallbackFont(int ucs) {
  auto found = fallbackByChar_.find(ucs);
  if (found != fallbackByChar_.end()) return found->second;
  fz_font *font = nullptr;
  std::string file;
  int index = 0;
  if (FcConfig *config = font_config()) {
    FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>("sans-serif"));
    FcCharSet *wanted = FcCharSetCreate();
    if (pattern && wanted && FcCharSetAddChar(wanted, (FcChar32)ucs)) {
      FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
      FcConfigSubstitute(config, pattern, FcMatchPattern);
      FcDefaultSubstitute(pattern);
      FcResult result = FcResultNoMatch;
      FcFontSet *set = FcFontSort(config, pattern, FcTrue, nullptr, &result);
      // The sorted list is walked until the first font whose charset really has the character and
      // which has a file name; a missing face index counts as 0.
      for (int i = 0; set && i < set->nfont && file.empty(); i++) {
        FcCharSet *has = nullptr;
        FcChar8 *name = nullptr;
        if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, (FcChar32)ucs))
          continue;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &name) != FcResultMatch || !name) continue;
        file = reinterpret_cast<char *>(name);
        if (FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index) != FcResultMatch) index = 0;
      }
      if (set) FcFontSetDestroy(set);
    }
    if (wanted) FcCharSetDestroy(wanted);
    if (pattern) FcPatternDestroy(pattern);
  }
  if (!file.empty()) font = LoadFont(file, index);
  fallbackByChar_[ucs] = font;
  return font;
}

// Text is decoded from UTF-8. Each character tries the primary font, then a fallback font, then
// the primary font's missing-glyph shape. Without either font the glyph has no font and zero
// advance.
void ViewerCore::Layout(const std::string &face, const std::string &text, std::vector<Glyph> *glyphs) {
  glyphs->clear();
  if (!ctx_) return;
  fz_font *primary = PrimaryFont(face);
  const char *p = text.c_str();
  const char *end = p + text.size();
  while (p < end) {
    int ucs = 0;
    p += fz_chartorune(&ucs, p);
    if (ucs < 0x20) continue;   // control characters take no room and draw nothing
    Glyph g{primary, 0, ucs, 0};
    if (!primary || !glyph_of(ctx_, primary, ucs, &g.gid, &g.advance)) {
      fz_font *other = FallbackFont(ucs);
      if (other && glyph_of(ctx_, other, ucs, &g.gid, &g.advance)) {
        g.font = other;
      } else if (primary) {
        glyph_of(ctx_, primary, ucs, &g.gid, &g.advance);   // the face's missing-glyph shape
      }
    }
    glyphs->push_back(g);
  }
}

}  // namespace viewer
