// Fuzzes the scan of an HTTP response header. The bytes are tried whole and cut
// at several places, as receives would cut them: nothing may read past the bytes
// given, and a header found complete must be found the same in every longer cut
// and never in a cut that ends before its blank line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "map/download.h"

namespace {

int scan(const uint8_t* data, size_t n, http_head* h) {
  std::vector<char> exact(data, data + n);  // exactly n bytes, so an overread shows
  return map_webload_scanhead(exact.data(), static_cast<int>(n), h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > MAP_WEBLOAD_HEADMAX) return 0;
  http_head whole;
  int r = scan(data, size, &whole);
  if (r != 1) return 0;
  if (whole.headlen <= 0 || static_cast<size_t>(whole.headlen) > size || whole.status < 0 || whole.status > 999 ||
      whole.length < -1)
    abort();
  for (size_t cut : {size_t(1), size_t(whole.headlen / 2), size_t(whole.headlen - 1), size_t(whole.headlen), size}) {
    if (cut == 0 || cut > size) continue;
    http_head h;
    int rc = scan(data, cut, &h);
    if (cut < static_cast<size_t>(whole.headlen) && rc != 0) abort();
    if (cut >= static_cast<size_t>(whole.headlen) &&
        (rc != 1 || h.headlen != whole.headlen || h.status != whole.status || h.length != whole.length))
      abort();
  }
  return 0;
}
