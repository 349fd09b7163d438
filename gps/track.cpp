// Track storage and the NMEA log writer.
#include "gps/track.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/allocator.h"
#include "core/config.h"
#include "core/file_replace.h"
#include "core/hooks.h"
#include "core/log.h"

gps_route* gpsroute = nullptr;
long gpsroute_dropped = 0;
const char* gps_logdir = nullptr;

namespace {

char gps_log_failure[GPS_LOGFILELEN + 128];  // first failure of this run; empty while none

void gps_log_failed(const char* why) {
  if (gps_log_failure[0]) return;
  snprintf(gps_log_failure, sizeof(gps_log_failure), "NMEA log failed: %s", why);
  d_printf("%s", gps_log_failure);
  main_wnd_status(gps_log_failure, -1);
}

// Grows arr (cnt records of size rec, capacity *max, then extra bytes that move
// with the end of the array) when it has no spare slot beyond the next one: to
// GPSROUTE_STEP records first, then by doubling, so a long log costs amortised
// constant time per point. A new array's extra bytes are zero. Null when the
// array may not grow any further (GPSROUTE_MAXBYTES, or no memory); arr stays
// valid and unchanged then.
void* grow(void* arr, int cnt, int* max, size_t rec, size_t extra, const char* label) {
  if (*max > cnt + 1) return arr;
  size_t newmax = *max < GPSROUTE_STEP ? GPSROUTE_STEP : static_cast<size_t>(*max) * 2;
  if (newmax * rec + extra > GPSROUTE_MAXBYTES) newmax = (GPSROUTE_MAXBYTES - extra) / rec;
  if (newmax <= static_cast<size_t>(cnt) + 1) return nullptr;
  // in place where the platform can (a large block is remapped, not copied)
  int bytes = static_cast<int>(rec * newmax + extra);
  auto* n = static_cast<char*>(arr ? ml_realloc_try(arr, bytes) : ml_malloc(bytes));
  if (!n) return nullptr;
  ml_addinfo(n, label);
  if (arr)
    memmove(n + rec * newmax, n + rec * static_cast<size_t>(*max), extra);
  else
    memset(n + rec * newmax, 0, extra);
  *max = static_cast<int>(newmax);
  return n;
}

// Logged once per kind: a full track drops what comes after.
void track_full(bool* logged, const char* what, int cnt) {
  gpsroute_dropped++;
  if (*logged) return;
  *logged = true;
  d_printf("%s:%d the track holds %d %s, the most it may; later ones are not recorded", "gps", __LINE__, cnt, what);
}

// The names of a track's points of interest. The newest chunk is found behind the
// last record slot of pdata, each chunk links to the one before it, and a chunk's
// text follows its header:
//
//   pdata:  | rec 0 | rec 1 | ... | rec pmax-1 | newest chunk |
//   chunk:  | next | used | cap | total | "Home\0Work\0Caf\xc3\xa9\0" ... (cap bytes) |
//
// A chunk is never resized, so the names in it keep their address; a new one
// doubles the last, and all of a track's chunks together stay within
// GPSROUTE_MAXBYTES.
struct gps_routenames {
  gps_routenames* next;  // the older chunk, or null
  int used;              // bytes of text taken
  int cap;               // bytes of text held
  long total;            // cap of this chunk and every older one
};

constexpr int NAMES_FIRST = 4096;  // text bytes of a track's first chunk

char* names_text(gps_routenames* c) { return reinterpret_cast<char*>(c + 1); }

// Where the newest chunk is kept; pdata must be there.
gps_routenames** names_head(gps_route* gr) { return reinterpret_cast<gps_routenames**>(gr->pdata + gr->pmax); }

// Room for n more bytes of names: the newest chunk, or a new one in front of it.
// Null when the names may not grow any further (or no memory).
gps_routenames* names_room(gps_route* gr, int n) {
  gps_routenames* c = *names_head(gr);
  if (c && c->cap - c->used >= n) return c;
  long cap = c ? 2L * c->cap : NAMES_FIRST;
  long total = (c ? c->total : 0) + cap;
  if (total > static_cast<long>(GPSROUTE_MAXBYTES)) return nullptr;
  auto* nc = static_cast<gps_routenames*>(ml_malloc(static_cast<int>(sizeof(gps_routenames) + cap)));
  if (!nc) return nullptr;
  ml_addinfo(nc, "gpspoinames");
  *nc = {c, 0, static_cast<int>(cap), total};
  *names_head(gr) = nc;
  return nc;
}

// Copies a name of n bytes (at most GPS_POINAMELEN - 1) and its NUL. Short names
// take two overlapping fixed-size moves instead of a library call; neither side
// is touched beyond its n bytes (a name's line may be beside one a worker is
// splitting).
[[gnu::always_inline]] inline void name_copy(char* to, const char* from, int n) {
  auto k = static_cast<size_t>(n);
  if (k >= 8 && k <= 16) {
    memcpy(to, from, 8);
    memcpy(to + k - 8, from + k - 8, 8);
  } else if (k >= 4 && k < 8) {
    memcpy(to, from, 4);
    memcpy(to + k - 4, from + k - 4, 4);
  } else if (k > 16) {
    memcpy(to, from, k);
  } else {
    for (size_t i = 0; i < k; i++) to[i] = from[i];
  }
  to[k] = 0;
}

}  // namespace

gps_route* gpsroute_new() {
  auto* gr = static_cast<gps_route*>(ml_malloc(sizeof(gps_route)));
  if (!gr) {
    d_printf("gpsroute_new: no memory for the track");
    errorexit(-1);
  }
  memset(gr, 0, sizeof(*gr));
  return gr;
}

void gpsroute_clear(gps_route* gr) {
  if (!gr) return;
  gr->cnt = 0;
  gr->pcnt = 0;
  if (!gr->pdata) return;
  gps_routenames* keep = *names_head(gr);  // the newest is the largest
  if (!keep) return;
  for (gps_routenames* c = keep->next; c;) {
    gps_routenames* older = c->next;
    ml_free(c);
    c = older;
  }
  *keep = {nullptr, 0, keep->cap, keep->cap};
}

void gpsroute_free(gps_route* gr) {
  if (!gr) return;
  gpsroute_clear(gr);
  if (gr->pdata) ml_free(*names_head(gr));
  ml_free(gr->data);
  ml_free(gr->pdata);
  if (gr == gpsroute) gpsroute = nullptr;
  ml_free(gr);
}

void gpsroute_addpos(gps_route* gr, float lon, float lat, float speed, time_t t) {
  if (!gr) return;
  if (gr->max <= gr->cnt + 1) {
    void* d = grow(gr->data, gr->cnt, &gr->max, sizeof(gps_routedata), 0, "gpsroute");
    if (!d) {
      static bool logged = false;
      track_full(&logged, "points", gr->cnt);
      return;
    }
    gr->data = static_cast<gps_routedata*>(d);
  }
  gr->data[gr->cnt] = {t, lon, lat, speed};
  gr->cnt++;
}

void gpsroute_addpoi(gps_route* gr, float lon, float lat, const char* text) {
  gpsroute_addpoi_n(gr, lon, lat, text, text ? static_cast<int>(strnlen(text, GPS_POINAMELEN - 1)) : 0);
}

void gpsroute_addpoi_n(gps_route* gr, float lon, float lat, const char* text, int n) {
  if (!gr) return;
  static bool logged = false;
  if (gr->pmax <= gr->pcnt + 1) {
    void* d = grow(gr->pdata, gr->pcnt, &gr->pmax, sizeof(gps_routepoidata), sizeof(gps_routenames*), "gpspoiroute");
    if (!d) return track_full(&logged, "points of interest", gr->pcnt);
    gr->pdata = static_cast<gps_routepoidata*>(d);
  }
  if (n > GPS_POINAMELEN - 1) n = GPS_POINAMELEN - 1;
  gps_routenames* c = names_room(gr, n + 1);
  if (!c) return track_full(&logged, "points of interest", gr->pcnt);
  char* name = names_text(c) + c->used;
  name_copy(name, text, n);
  c->used += n + 1;
  gr->pdata[gr->pcnt] = {lon, lat, name};
  gr->pcnt++;
}

void gpsroute_addpois(gps_route* gr, const nmea_poi* p, size_t stride, int n) {
  if (!gr) return;
  auto next = [stride](const nmea_poi* q) {
    return reinterpret_cast<const nmea_poi*>(reinterpret_cast<const char*>(q) + stride);
  };
  for (int i = 0; i < n;) {
    // while neither the records nor the names must grow, what addpoi_n would do,
    // with the track's counts held here
    gps_routenames* c = gr->pdata ? *names_head(gr) : nullptr;
    gps_routepoidata* pd = gr->pdata;
    int pcnt = gr->pcnt;
    int used = c ? c->used : 0;
    int room = c ? c->cap : 0;
    char* text = c ? names_text(c) : nullptr;
    for (; i < n && gr->pmax > pcnt + 1; i++, p = next(p)) {
      int len = std::min(p->namelen, GPS_POINAMELEN - 1);
      if (room - used < len + 1) break;
      char* name = text + used;
      name_copy(name, p->name, len);
      used += len + 1;
      pd[pcnt++] = {p->lon, p->lat, name};
    }
    gr->pcnt = pcnt;
    if (c) c->used = used;
    if (i < n) {  // growing, or full
      gpsroute_addpoi_n(gr, p->lon, p->lat, p->name, p->namelen);
      i++;
      p = next(p);
    }
  }
}

int gps_log_begin(time_t t) {
  gps_log_failure[0] = 0;
  const char* dir = gps_logdir ? gps_logdir : logpath;
  struct tm tm;
  char name[64] = "";
  if (localtime_r(&t, &tm)) strftime(name, sizeof(name), "%F-%H-%M%S.nmea", &tm);
  if (snprintf(logfile, sizeof(logfile), "%s%s", dir, name) >= static_cast<int>(sizeof(logfile))) {
    logfile[0] = 0;
    char why[96];
    snprintf(why, sizeof(why), "the log directory name is too long (%d bytes)", static_cast<int>(strlen(dir)));
    gps_log_failed(why);
    return -1;
  }
  d_printf("gps-logfile set to:%s", logfile);
  return 0;
}

int gps_save_log(const char* fname, const char* text) {
  if (!fname) fname = logfile;
  if (!*fname) {
    gps_log_failed("no log file name");
    return -1;
  }
  size_t len = strlen(text);
  char small[256];
  char* line = len + 2 <= sizeof(small) ? small : static_cast<char*>(ml_malloc(static_cast<int>(len + 2)));
  memcpy(line, text, len);
  memcpy(line + len, "\r\n", 2);
  int rc = -1;
  int fd = file_append_open(fname);
  if (fd < 0) {
    gps_log_failed(file_replace_error());
  } else {
    rc = file_append(fd, line, len + 2);
    const char* err = rc ? file_replace_error() : nullptr;
    if (close(fd) != 0 && rc == 0) {
      rc = -1;
      err = strerror(errno);
    }
    if (rc != 0) {
      char why[GPS_LOGFILELEN + 160];
      snprintf(why, sizeof(why), "%s: %s", fname, err);
      gps_log_failed(why);
    }
  }
  if (line != small) ml_free(line);
  return rc;
}

const char* gps_log_error() { return gps_log_failure[0] ? gps_log_failure : nullptr; }
