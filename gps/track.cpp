// Track storage, the NMEA log writer and gps_load_log.
#include "gps/track.h"

#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/allocator.h"
#include "core/config.h"
#include "core/file_replace.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/view_state.h"
#include "gps/file_device.h"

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
  if (n) memcpy(name, text, static_cast<size_t>(n));
  name[n] = 0;
  c->used += n + 1;
  gr->pdata[gr->pcnt] = {lon, lat, name};
  gr->pcnt++;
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

namespace {

constexpr int LOAD_PUMP_LINES = 1024;       // lines between two message pumps
constexpr double LOAD_STATUS_SECONDS = 0.1;  // at most ten status texts a second

double monotonic_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Keeps the window alive during a load: one pending message per pump, and the
// progress in the status line (the first pump always shows it).
void load_status(double* shown) {
  double now = monotonic_seconds();
  if (*shown < 0 || now - *shown >= LOAD_STATUS_SECONDS) {
    int size = gps_file_get_size();
    int pos = gps_file_get_pos();
    char text[64];
    snprintf(text, sizeof(text), "Load Log %d/%dkb", pos / 1024, size / 1024);
    main_wnd_status(text, size > 0 ? static_cast<int>(100.0 * pos / size) : 0);
    *shown = now;
  }
}

void load_pump(double* shown) {
  load_status(shown);
  main_wnd_update();
}

bool loading = false;  // a pump may dispatch another "Load Log"

// What a load has seen so far.
struct load_state {
  int found = 0;  // valid fixes
  float minlon = 0, maxlon = 0, minlat = 0, maxlat = 0;
  long lines = 0;         // lines interpreted
  bool skipping = false;  // inside a line too long for the GPS loop's line buffer
  double shown = -1;      // when the progress was shown last; -1 never
};

void load_fix(load_state* ls, const gps_data* d) {
  if (!ls->found) {
    ls->minlon = ls->maxlon = d->lon;
    ls->minlat = ls->maxlat = d->lat;
  }
  if (d->lon < ls->minlon) ls->minlon = d->lon;
  if (d->lon > ls->maxlon) ls->maxlon = d->lon;
  if (d->lat < ls->minlat) ls->minlat = d->lat;
  if (d->lat > ls->maxlat) ls->maxlat = d->lat;
  ls->found++;
}

void load_dropped() {
  gps_log_limited(&gps_limit_nolineend, "%s:%d gps_load_log: a line longer than %d bytes, dropped", "gps", __LINE__,
                  GPS_INBUFSIZE - 1);
}

// The first CR, LF or NUL at or after p in a block of the file device, whose NUL
// is followed by GPS_FILE_PAD readable bytes: it is searched 16 bytes at a time.
const char* load_line_end(const char* p) {
#if defined(__SSE2__)
  static_assert(GPS_FILE_PAD >= 15, "a 16-byte load from the NUL stays in the buffer");
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), nul = _mm_setzero_si128();
  for (;; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, nul));
    if (int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#else
  while (*p && *p != '\r' && *p != '\n') p++;
  return p;
#endif
}

bool load_goes_on() { return gps_isrunning() == 1 && gpslasttype == GPS_T_FILE && gps_file_get_state() == GPSF_RUN; }

// The complete lines of one block of the file (n bytes at b, a NUL behind them), in
// place: each line end (CR, LF or NUL, as in the GPS loop) becomes the line's NUL,
// and the line goes through the loop's own line step. A line the loop could not
// hold (GPS_INBUFSIZE bytes and more) is dropped whole. Taken bytes go back to the
// device before each pump; a pump that paused, moved or closed the file ends the
// block.
void load_block(char* b, int n, load_state* ls) {
  char* end = b + n;
  char* p = b;
  for (;;) {
    char* e = const_cast<char*>(load_line_end(p));
    if (e == end) break;
    size_t len = static_cast<size_t>(e - p);
    bool crlf = e[0] == '\r' && e[1] == '\n';  // the empty line between them is skipped at once
    *e = 0;
    char* line = p;
    p = e + 1 + crlf;
    if (ls->skipping) {  // the end of a line dropped already
      ls->skipping = false;
      continue;
    }
    if (len >= GPS_INBUFSIZE) {
      load_dropped();
      continue;
    }
    if (!len) continue;  // the LF of a CR LF
    if (gps_take_line(line)) load_fix(ls, gps_getposition());
    if (++ls->lines % LOAD_PUMP_LINES == 0) {
      gps_file_device_take(static_cast<int>(p - b));
      b = p;
      load_pump(&ls->shown);
      if (!load_goes_on()) return;
    }
  }
  // an unfinished line waits for the next block, unless it is too long already
  if (end - p >= GPS_INBUFSIZE) {
    if (!ls->skipping) load_dropped();
    ls->skipping = true;
    p = end;
  }
  gps_file_device_take(static_cast<int>(p - b));
}

}  // namespace

int gps_load_log(const char* fn) {
  if (loading) {
    d_printf("%s:%d gps_load_log: a log is being loaded already; %s not loaded", "gps", __LINE__, fn);
    return -1;
  }
  gps_stop();
  // a device or pipe has no end to read to; only a stored file can be loaded
  struct stat st;
  if (stat(fn, &st) == 0 && !S_ISREG(st.st_mode)) {
    d_printf("%s:%d gps_load_log: not a regular file: %s", "gps", __LINE__, fn);
    return -1;
  }
  char dev[256];
  if (snprintf(dev, sizeof(dev), "file:%s", fn) >= static_cast<int>(sizeof(dev))) {
    d_printf("%s:%d gps_load_log: file name too long (%d bytes): %s", "gps", __LINE__, static_cast<int>(strlen(fn)),
             fn);
    return -1;
  }
  char olddevice[256];
  snprintf(olddevice, sizeof(olddevice), "%s", gps_get_device());
  gps_set_device(dev);

  // an hour of recording must not take an hour: the file is read in blocks, unpaced
  loading = true;
  gps_start();
  load_state ls;
  bool opened = gps_isrunning() == 1;
  // busy while it loads, so the map shows the progress box from the start (and
  // takes blocks only from the cache meanwhile, as during a download)
  int status = app_status;
  if (opened && status == APPSTATUS_nothing) app_status = APPSTATUS_loadfromweb;
  if (opened) load_status(&ls.shown);
  while (gps_isrunning() == 1 && gpslasttype == GPS_T_FILE) {
    int state = gps_file_get_state();
    if (state == GPSF_END || state == GPSF_NONE) break;
    if (state == GPSF_PAUSE) {  // paused from the player window
      usleep(10000);
      load_pump(&ls.shown);
      continue;
    }
    char* b = nullptr;
    int n = gps_file_device_block(&b);
    if (n > 0) load_block(b, n, &ls);
  }
  gps_stop();
  gps_set_device(olddevice);  // the GPS is stopped, so this does not start it
  app_status = status;
  if (ls.shown >= 0) main_wnd_status(nullptr, -1);
  loading = false;

  if (ls.found) {
    view_lon = (ls.maxlon - ls.minlon) / 2 + ls.minlon;
    view_lat = (ls.maxlat - ls.minlat) / 2 + ls.minlat;
    shell_draw_frame();
  }
  return opened ? ls.found : -1;
}
