// Folding with utf8proc: each character is decomposed (compatibility forms
// included), case-folded, and its marks and default-ignorable characters
// dropped. ASCII, by far the most common, takes a table instead.
#include "map/search_fold.h"

#include <utf8proc.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::array<unsigned char, 128> make_ascii() {
  std::array<unsigned char, 128> f{};
  for (int i = 0; i < 128; i++) f[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
  f['-'] = ' ';  // "Monte-Carlo" is found as "monte carlo" (the dashes of Unicode lump to '-')
  return f;
}
constexpr std::array<unsigned char, 128> ascii = make_ascii();

constexpr utf8proc_option_t FOLD = static_cast<utf8proc_option_t>(
    UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT | UTF8PROC_CASEFOLD | UTF8PROC_STRIPMARK | UTF8PROC_IGNORE | UTF8PROC_LUMP);

// The bytes of an incomplete character at the end of s[0, n): a lead byte whose
// continuation bytes run out at the end.
size_t cut_tail(const unsigned char* s, size_t n) {
  size_t k = 0;
  while (k < n && k < 3 && (s[n - 1 - k] & 0xc0) == 0x80) k++;
  if (k == n) return 0;
  unsigned c = s[n - 1 - k];
  size_t need = c >= 0xf0 && c < 0xf8 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
  return c >= 0xc0 && c < 0xf8 && need > k ? k + 1 : 0;
}

// Appends the fold of one code point; false when it does not fit.
bool put_folded(utf8proc_int32_t cp, char* out, size_t cap, size_t* len) {
  utf8proc_int32_t parts[32];
  int last = 0;
  utf8proc_ssize_t m = utf8proc_decompose_char(cp, parts, 32, FOLD, &last);
  if (m < 0 || m > 32) {  // nothing the library knows: the character as it is
    parts[0] = cp;
    m = 1;
  }
  unsigned char buf[4 * 32];
  size_t b = 0;
  for (utf8proc_ssize_t i = 0; i < m; i++)
    b += static_cast<size_t>(utf8proc_encode_char(parts[i] == '-' ? ' ' : parts[i], buf + b));
  if (*len + b >= cap) return false;
  memcpy(out + *len, buf, b);
  *len += b;
  return true;
}

}  // namespace

size_t map_fold(const char* s, size_t n, char* out, size_t cap, bool query) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  if (query) n -= cut_tail(p, n);
  size_t len = 0, i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      if (len + 1 >= cap) break;
      out[len++] = static_cast<char>(ascii[p[i++]]);
      continue;
    }
    utf8proc_int32_t cp;
    utf8proc_ssize_t k = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(n - i), &cp);
    if (k <= 0) {  // no UTF-8: the byte itself
      if (len + 1 >= cap) break;
      out[len++] = static_cast<char>(p[i++]);
      continue;
    }
    if (!put_folded(cp, out, cap, &len)) break;
    i += static_cast<size_t>(k);
  }
  if (cap) out[len] = 0;
  return len;
}

int map_fold_cmp(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x && *x < 0x80 && *x == *y) x++, y++;  // the common stretch needs no fold
  // ASCII bytes always stand between characters, and the fold is one of each
  // character alone: the rest folds as if from the start.
  char fa[MAP_FOLD_MAX], fb[MAP_FOLD_MAX];
  map_fold(reinterpret_cast<const char*>(x), strlen(reinterpret_cast<const char*>(x)), fa, sizeof fa);
  map_fold(reinterpret_cast<const char*>(y), strlen(reinterpret_cast<const char*>(y)), fb, sizeof fb);
  return strcmp(fa, fb);
}
