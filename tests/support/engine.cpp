/*
 * Runs a callable inside the engine's error handling and records the code and message of any error
 * it raised.
 */
#include "engine.h"

namespace kxt {

Caught caught(fz_context *ctx, const std::function<void()> &fn) {
  Caught out;
  fz_try(ctx) fn();
  fz_catch(ctx) {
    out.code = fz_caught(ctx);
    out.message = fz_caught_message(ctx);
  }
  return out;
}

}  // namespace kxt
