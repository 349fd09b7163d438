// The turn restrictions' side file (map/turns_file.h).
#include "map/turns_file.h"

#include <cstdio>
#include <cstring>
#include <string>

int map_turn_parse(const char* line, map_turn* t) {
  char kind[8];
  unsigned long long from = 0, to = 0;
  float lon, lat;
  int used = 0;
  // %n is not counted in the result, so 5 means every field was read; %7s leaves room for the NUL
  // in kind.
  if (sscanf(line, "%7s %llu %f %f %llu%n", kind, &from, &lon, &lat, &to, &used) != 5) return 0;
  for (const char* p = line + used; *p; p++)
    if (*p != ' ' && *p != '\n' && *p != '\r' && *p != '\t') return 0;
  if (strcmp(kind, "no") && strcmp(kind, "only")) return 0;
  // Written as a negated range so that a NaN, which %f accepts, is refused too.
  if (!(lon >= -180 && lon <= 180 && lat >= -90 && lat <= 90)) return 0;
  *t = map_turn{from, to, {lon, lat}, kind[0] == 'o'};
  return 1;
}

int map_turns_check(const char* data, size_t len, char* why, size_t whylen) {
  const size_t hl = strlen(MAP_TURNS_HEADER);
  if (len < hl || memcmp(data, MAP_TURNS_HEADER, hl) != 0) {
    snprintf(why, whylen, "no turn restrictions header");
    return 0;
  }
  int nr = 1;
  for (size_t at = hl; at < len; nr++) {
    const void* nl = memchr(data + at, '\n', len - at);
    if (!nl) {
      snprintf(why, whylen, "line %d is cut (no newline at the end)", nr + 1);
      return 0;
    }
    const size_t end = static_cast<size_t>(static_cast<const char*>(nl) - data);
    const std::string line(data + at, end - at);
    map_turn t;
    // A NUL would end c_str() early and hide the bytes behind it from the parser, so it is refused
    // first, even in a comment.
    if (line.find('\0') != std::string::npos ||
        (!line.empty() && line[0] != '#' && !map_turn_parse(line.c_str(), &t))) {
      snprintf(why, whylen, "line %d is not a turn restriction", nr + 1);
      return 0;
    }
    at = end + 1;
  }
  return 1;
}
