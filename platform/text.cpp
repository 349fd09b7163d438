// UTF-8 / UTF-16 / Latin-1. Written out by hand so the display-free code needs no
// toolkit; the decoders accept exactly the well-formed forms and replace the rest.
#include "platform/text.h"

#include <cstdint>

namespace {

int wlen(const WCHAR* wc) {
  int n = 0;
  while (wc[n]) n++;
  return n;
}

// Next code point of a UTF-16 text; advances *i.
uint32_t next16(const WCHAR* wc, int* i) {
  uint32_t u = wc[(*i)++];
  if (u >= 0xd800 && u < 0xdc00) {
    uint32_t lo = wc[*i];
    if (lo >= 0xdc00 && lo < 0xe000) {
      (*i)++;
      return 0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00);
    }
    return 0xfffd;
  }
  if (u >= 0xdc00 && u < 0xe000) return 0xfffd;
  return u;
}

// Next code point of a UTF-8 text; advances *p past what it used.
uint32_t next8(const unsigned char** p) {
  const unsigned char* s = *p;
  uint32_t c = *s++;
  int more = 0;
  uint32_t min = 0;
  if (c < 0x80) {
    *p = s;
    return c;
  } else if ((c & 0xe0) == 0xc0) {
    more = 1, c &= 0x1f, min = 0x80;
  } else if ((c & 0xf0) == 0xe0) {
    more = 2, c &= 0x0f, min = 0x800;
  } else if ((c & 0xf8) == 0xf0) {
    more = 3, c &= 0x07, min = 0x10000;
  } else {
    *p = s;
    return 0xfffd;
  }
  for (int k = 0; k < more; k++) {
    if ((*s & 0xc0) != 0x80) {  // cut short: resume at the byte that broke it
      *p = s;
      return 0xfffd;
    }
    c = (c << 6) | (*s++ & 0x3f);
  }
  *p = s;
  if (c < min || c > 0x10ffff || (c >= 0xd800 && c < 0xe000)) return 0xfffd;
  return c;
}

// What both narrowing conversions do first: *n is the source's length in units
// (0 for none, which leaves c empty); false when there is nothing to convert or
// no room to convert into.
bool narrow_start(char* c, int clen, const WCHAR* wc, int* n) {
  *n = 0;
  if (!wc) {
    if (c && clen > 0) c[0] = 0;
    return false;
  }
  *n = wlen(wc);
  return c && clen > 0;
}

}  // namespace

int wchar2char(char* c, int clen, const WCHAR* wc) {
  int n;
  if (!narrow_start(c, clen, wc, &n)) return n;
  int out = 0;
  for (int i = 0; i < n;) {
    uint32_t u = next16(wc, &i);
    unsigned char b[4];
    int k;
    if (u < 0x80) {
      b[0] = static_cast<unsigned char>(u), k = 1;
    } else if (u < 0x800) {
      b[0] = static_cast<unsigned char>(0xc0 | (u >> 6)), b[1] = static_cast<unsigned char>(0x80 | (u & 0x3f)), k = 2;
    } else if (u < 0x10000) {
      b[0] = static_cast<unsigned char>(0xe0 | (u >> 12)), b[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3f));
      b[2] = static_cast<unsigned char>(0x80 | (u & 0x3f)), k = 3;
    } else {
      b[0] = static_cast<unsigned char>(0xf0 | (u >> 18)), b[1] = static_cast<unsigned char>(0x80 | ((u >> 12) & 0x3f));
      b[2] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3f)), b[3] = static_cast<unsigned char>(0x80 | (u & 0x3f));
      k = 4;
    }
    if (out + k > clen - 1) break;
    for (int j = 0; j < k; j++) c[out++] = static_cast<char>(b[j]);
  }
  c[out] = 0;
  return n;
}

int wchar2oem(char* c, int clen, const WCHAR* wc) {
  int n;
  if (!narrow_start(c, clen, wc, &n)) return n;
  int out = 0;
  for (int i = 0; i < n && out < clen - 1; i++) c[out++] = wc[i] < 0x100 ? static_cast<char>(wc[i]) : '?';
  c[out] = 0;
  return n;
}

int char2wchar(WCHAR* wc, int wclen, const char* c) {
  if (!c || !wc || wclen <= 0) return -1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(c);
  int out = 0;
  while (*p) {
    uint32_t u = next8(&p);
    int k = u >= 0x10000 ? 2 : 1;
    if (out + k > wclen - 1) break;
    if (k == 2) {
      wc[out++] = static_cast<WCHAR>(0xd800 + ((u - 0x10000) >> 10));
      wc[out++] = static_cast<WCHAR>(0xdc00 + ((u - 0x10000) & 0x3ff));
    } else {
      wc[out++] = static_cast<WCHAR>(u);
    }
  }
  wc[out] = 0;
  return out;
}
