// Builds the system-font list once (from KX_FONTS_DIR, else the machine's font folders)
// and prints what it took:
//   fonts_bench [--dump] [--lookups N]
// Output lines "key value": folders, entries, build_ms; with --lookups, lookup_ns (the
// mean time of one name search over the listed names, no font loaded); with --dump, one
// "entry NAME<TAB>INDEX<TAB>PATH" line per entry.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kx.h"

int main(int argc, char **argv) {
  bool dump = false;
  long lookups = 0;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--dump")) dump = true;
    else if (!strcmp(argv[i], "--lookups") && i + 1 < argc) lookups = atol(argv[++i]);
  }
  fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) return 1;
  fz_set_error_callback(ctx, [](void *, const char *) {}, nullptr);
  fz_set_warning_callback(ctx, [](void *, const char *) {}, nullptr);

  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  int count = 0;
  const kx::system_font_entry *entries = kx::system_font_list(ctx, &count);
  auto t1 = clock::now();
  printf("folders %zu\n", kx::system_font_folders().size());
  printf("entries %d\n", count);
  printf("build_ms %.2f\n", std::chrono::duration<double, std::milli>(t1 - t0).count());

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
  kx::release_system_font_list();
  fz_drop_context(ctx);
  return 0;
}
