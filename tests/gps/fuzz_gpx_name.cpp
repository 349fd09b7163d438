// libFuzzer target: the GPX writer's escaping of a point name. Whatever the bytes,
// the result is XML character data (well-formed UTF-8, XML characters only, no
// markup but the three entities), it unescapes to the name where the name was
// already clean, and a cut result is a whole-character prefix of the full one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gps/gpx.h"

namespace {

// The code point at p (of a well-formed sequence) and its length, or -1.
int decode(const unsigned char* p, int* len) {
  if (p[0] < 0x80) return *len = 1, p[0];
  int n = (p[0] & 0xe0) == 0xc0 ? 2 : (p[0] & 0xf0) == 0xe0 ? 3 : (p[0] & 0xf8) == 0xf0 ? 4 : 0;
  if (!n) return -1;
  int cp = p[0] & (0x7f >> n);
  for (int i = 1; i < n; i++) {
    if ((p[i] & 0xc0) != 0x80) return -1;
    cp = cp << 6 | (p[i] & 0x3f);
  }
  static const int least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return -1;
  *len = n;
  return cp;
}

bool xml_char(int cp) {
  return cp == 0x9 || cp == 0xa || cp == 0xd || (cp >= 0x20 && cp <= 0xd7ff) || (cp >= 0xe000 && cp <= 0xfffd) ||
         (cp >= 0x10000 && cp <= 0x10ffff);
}

// Checks out as character data; its unescaped text into *plain.
void check_text(const char* out, int n, std::string* plain) {
  if (static_cast<int>(strlen(out)) != n) abort();
  const auto* p = reinterpret_cast<const unsigned char*>(out);
  for (int i = 0; i < n;) {
    if (p[i] == '<' || p[i] == '>') abort();
    if (p[i] == '&') {
      const char* ent[] = {"&amp;", "&lt;", "&gt;"};
      const char ch[] = {'&', '<', '>'};
      int k = 0;
      while (k < 3 && strncmp(out + i, ent[k], strlen(ent[k]))) k++;
      if (k == 3) abort();
      *plain += ch[k];
      i += static_cast<int>(strlen(ent[k]));
      continue;
    }
    int len = 0, cp = decode(p + i, &len);
    if (cp < 0 || !xml_char(cp)) abort();
    plain->append(out + i, static_cast<size_t>(len));
    i += len;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  char name[GPS_POINAMELEN];
  size_t n = size - 1 < sizeof(name) - 1 ? size - 1 : sizeof(name) - 1;
  memcpy(name, data + 1, n);
  name[n] = 0;

  char out[GPX_ESCAPED_MAX];
  int len = gpx_escape(name, out, sizeof(out));
  std::string plain;
  check_text(out, len, &plain);
  // a clean name (no byte replaced) comes back as it was
  if (plain.find('?') == std::string::npos && plain != name) abort();

  // a short buffer takes a whole-character prefix
  int room = data[0] % 24;
  char cut[24];
  int clen = gpx_escape(name, cut, room);
  if (room == 0 ? clen != 0 : (clen > room - 1 || strncmp(cut, out, static_cast<size_t>(clen)) != 0)) abort();
  if (room > 0) {
    std::string ignored;
    check_text(cut, clen, &ignored);
  }
  return 0;
}
