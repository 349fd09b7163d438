// Little-endian field cursors for the on-disk formats (index entries, blocks).
// Writers assume room (the caller sized the buffer); readers carry their end and
// refuse to run past it, so a damaged stored string cannot make them overrun.
#pragma once

#include <cstdint>
#include <cstring>

inline char* put_u8(char* p, uint8_t v) { *p = static_cast<char>(v); return p + 1; }
inline char* put_u16(char* p, uint16_t v) {
  for (int i = 0; i < 2; i++) p[i] = static_cast<char>(v >> (8 * i));
  return p + 2;
}
inline char* put_u32(char* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<char>(v >> (8 * i));
  return p + 4;
}
inline char* put_u64(char* p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = static_cast<char>(v >> (8 * i));
  return p + 8;
}
inline char* put_f32(char* p, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return put_u32(p, v);
}
// Text with its terminator; a null text is written as the terminator alone.
inline char* put_str(char* p, const char* s) {
  size_t n = s ? std::strlen(s) : 0;
  if (n) std::memcpy(p, s, n);
  p[n] = 0;
  return p + n + 1;
}

inline uint16_t get_u16(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t get_u32(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline uint64_t get_u64(const char* p) {
  return static_cast<uint64_t>(get_u32(p)) | (static_cast<uint64_t>(get_u32(p + 4)) << 32);
}
inline float get_f32(const char* p) {
  uint32_t v = get_u32(p);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// Length of s cut to at most max bytes without splitting a UTF-8 character.
inline size_t utf8_cut(const char* s, size_t max) {
  size_t n = strnlen(s, max + 1);
  if (n <= max) return n;
  n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80) n--;
  return n;
}

// Bounded reader: every take checks the remaining length; after a failed take
// `ok` is false and all further takes yield zero.
struct byte_reader {
  const char* p;
  const char* end;
  bool ok = true;

  bool need(size_t n) {
    if (!ok || static_cast<size_t>(end - p) < n) { ok = false; return false; }
    return true;
  }
  uint8_t u8() { if (!need(1)) return 0; return static_cast<uint8_t>(*p++); }
  uint16_t u16() { if (!need(2)) return 0; uint16_t v = get_u16(p); p += 2; return v; }
  uint32_t u32() { if (!need(4)) return 0; uint32_t v = get_u32(p); p += 4; return v; }
  uint64_t u64() { if (!need(8)) return 0; uint64_t v = get_u64(p); p += 8; return v; }
  float f32() { if (!need(4)) return 0; float v = get_f32(p); p += 4; return v; }
  // Length of the zero-terminated text at the cursor (without terminator), or -1
  // when no terminator lies before the end.
  long strlen_here() const {
    if (!ok) return -1;
    const void* z = std::memchr(p, 0, static_cast<size_t>(end - p));
    return z ? static_cast<const char*>(z) - p : -1;
  }
  size_t left() const { return ok ? static_cast<size_t>(end - p) : 0; }
};
