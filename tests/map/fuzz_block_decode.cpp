// Fuzzes the block decoder: any byte string either decodes into a sound block or
// is refused; a decoded block encodes into a form that decodes back to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/allocator.h"
#include "core/config.h"
#include "map/block_cache.h"
#include "map/block_codec.h"
#include "tests/core/fuzz_env.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_quiet_stderr(argc, argv);
  // A log directory that does not exist: no log file grows during the run.
  snprintf(logpath, sizeof logpath, "%s", "no-log-dir/");
  map_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  map_hash* mh = map_ls_data2hash(reinterpret_cast<const char*>(data), static_cast<int>(size));
  if (!mh) return 0;
  int n = 0;
  char* enc = map_ls_hash2data(mh, &n);
  std::vector<char> once(enc, enc + n);
  map_hash* again = map_ls_data2hash(once.data(), n);
  if (!again) abort();
  char* enc2 = map_ls_hash2data(again, &n);
  if (n != static_cast<int>(once.size()) || memcmp(enc2, once.data(), once.size())) abort();
  ml_free(again);
  ml_free(mh);
  return 0;
}
