// System-font loaders installed into every engine context the document layer creates.
// The engine asks them before its own base-14 data, so they decline base-14 names.
// No system font list exists yet: every request is answered with "no font", and the
// engine falls back to its own fonts.
#include "kx.h"

namespace kx {

fz_font *find_system_font_by_name(fz_context *, const char *, int, int, int) { return nullptr; }

fz_font *find_system_cjk_font(fz_context *, const char *, int, int) { return nullptr; }

}  // namespace kx
