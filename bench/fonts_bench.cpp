// Builds the system-font list once (from KX_FONTS_DIR, else the machine's font folders)
// and prints what it took:
//   fonts_bench [--dump] [--errors] [--lookups N]
// Output lines "key value": folders, entries, build_ms, errors (files or records that
// could not be read, printed to standard error with --errors), then max_rss_mb (the process's
// peak resident memory); with --lookups, lookup_us (the mean time of one name search over
// the listed names, no font loaded); with --dump, one "entry NAME<TAB>INDEX<TAB>PATH" line
// per entry.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/fonts.h"

int main(int argc, char **argv) {
  bool dump = false;
  long lookups = 0;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--dump")) dump = true;
    else if (!strcmp(argv[i], "--lookups") && i + 1 < argc) lookups = atol(argv[++i]);
  }
  fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) return 1;
  // The errors met while building (a broken or refused file), counted; with --errors
  // printed to standard error as well.
  static bool show_errors = false;
  static long errors = 0;
  for (int i = 1; i < argc; i++)
    if (!strcmp(argv[i], "--errors")) show_errors = true;
  fz_set_error_callback(ctx, [](void *, const char *msg) {
    errors++;
    if (show_errors) fprintf(stderr, "error: %s\n", msg);
  }, nullptr);
  fz_set_warning_callback(ctx, [](void *, const char *) {}, nullptr);

  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  int count = 0;
  const kx::system_font_entry *entries = kx::system_font_list(ctx, &count);
  auto t1 = clock::now();
  printf("folders %zu\n", kx::system_font_folders().size());
  printf("entries %d\n", count);
  printf("build_ms %.2f\n", std::chrono::duration<double, std::milli>(t1 - t0).count());
  printf("errors %ld\n", errors);

  if (lookups > 0 && count > 0) {
    // Listed names and unlisted ones (which cost the most: every spelling is tried and
    // the list is passed once more), without loading the faces.
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
      names.push_back(entries[i].face_name);
      names.push_back(std::string(entries[i].face_name) + " Missing");
    }
    long found = 0;
    auto l0 = clock::now();
    for (long i = 0; i < lookups; i++)
      found += kx::find_system_font_entry(ctx, names[(size_t)i % names.size()].c_str()) != nullptr;
    auto l1 = clock::now();
    printf("lookup_us %.2f\n", std::chrono::duration<double, std::micro>(l1 - l0).count() / lookups);
    printf("lookups_found %ld of %ld\n", found, lookups);
  }
  if (dump)
    for (int i = 0; i < count; i++)
      printf("entry %s\t%d\t%s\n", entries[i].face_name, entries[i].face_index, entries[i].file_path);
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) == 0) printf("max_rss_mb %.1f\n", usage.ru_maxrss / 1024.0);
  kx::release_system_font_list();
  fz_drop_context(ctx);
  return 0;
}
