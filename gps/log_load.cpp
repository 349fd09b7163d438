// Loading a recorded NMEA log (gps_load_log). The file is read in large batches
// into a buffer of the load's own; ranges of its bytes are split into lines and
// read into sentences on worker threads (nmea_parse_line touches no state), and
// the sentences are then applied one after the other, in the order of the file, on
// the calling thread through the GPS loop's own line step (a run of waypoints at
// once, where none of them makes a fix). Everything that changes state (the fix,
// the time anchor, the track, log lines, the message pump) happens on the calling
// thread, so the result is that of a load on one thread, whatever the number of
// workers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "core/allocator.h"
#include "core/config.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/parallel.h"
#include "core/view_state.h"
#include "gps/file_device.h"
#include "gps/gps.h"
#include "gps/nmea.h"
#include "gps/track.h"

int gps_load_workers = -1;

namespace {

constexpr int LOAD_PUMP_LINES = 1024;        // lines between two message pumps
constexpr double LOAD_STATUS_SECONDS = 0.1;  // at most ten status texts a second
constexpr int LOAD_PAD = 16;                 // readable bytes behind the NUL of the buffer
constexpr int LOAD_RANGE = GPS_LOAD_RANGE;   // bytes of the buffer a thread splits and reads at a time
constexpr int LOAD_RECS = LOAD_RANGE / 16;   // sentences of a range held at a time
constexpr int LOAD_MAXJOBS = GPS_LOAD_BULK / LOAD_RANGE + 2;  // the ranges and the read ahead
constexpr int LOAD_MARGIN = GPS_INBUFSIZE;   // room for the unfinished line before the next read
constexpr int LOAD_DROPPED = -1;             // the kind of a line too long, dropped at its turn
constexpr int LOAD_MAXWORKERS = 8;
constexpr int LOAD_THREADED_BYTES = 256 << 10;  // smaller files are read on the calling thread alone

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

// A line of a range: what it reads as, and its text in the buffer (NUL-terminated).
struct load_rec {
  nmea_sentence s;  // kind LOAD_DROPPED: a line too long
  const char* text;
};

// A range of the buffer, from a line's start to just behind a line end. A job
// splits and reads its lines from from on, until to or until rec is full; the
// loader reads on after applying them where a range of short lines stopped.
struct load_job {
  char* from;
  char* to;
  int n;  // sentences in rec
  load_rec* rec;  // LOAD_RECS
};

// Workers for a file of size bytes: none for a small one, else one less than the
// processors (the loader works too), at most LOAD_MAXWORKERS; gps_load_workers
// overrides.
int load_workers(int size) {
  int n = gps_load_workers;
  if (n < 0) {
    int cpus = static_cast<int>(std::thread::hardware_concurrency());
    n = size < LOAD_THREADED_BYTES ? 0 : std::min(cpus, LOAD_MAXWORKERS) - 1;
  }
  return std::clamp(n, 0, LOAD_MAXWORKERS);
}

// What a load holds and has seen so far. The buffer keeps the bytes read and not
// yet cut into ranges from pos to have; the ranges before jnext are applied, and
// the sentences of range jnext before rnext.
struct load_state {
  int found = 0;  // valid fixes
  float minlon = 0, maxlon = 0, minlat = 0, maxlat = 0;
  long lines = 0;         // lines interpreted
  bool skipping = false;  // inside a line too long for the GPS loop's line buffer
  double shown = -1;      // when the progress was shown last; -1 never
  char* mem[2] = {};      // LOAD_MARGIN + GPS_LOAD_BULK + 1 + LOAD_PAD bytes each
  int cur = 0;            // mem[cur] holds buf; the other one is read ahead into
  char* buf = nullptr;
  int have = 0;
  int pos = 0;
  bool tail = true;  // no whole line left between pos and have
  load_rec* rec = nullptr;  // LOAD_MAXJOBS * LOAD_RECS
  load_job job[LOAD_MAXJOBS];
  int njobs = 0;
  int jnext = 0;
  int rnext = 0;
  bool droptail = false;  // a line too long at the buffer's end, dropped behind the ranges
  int aheadfd = -1;       // a duplicate of the file's descriptor while a read ahead is out
  off_t aheadat = 0;      // where it reads
  int aheadgot = 0;       // what pread gave; set by its job
  int aheadjob = -1;      // its job: the second, so that a worker starts it at once; -1 none
  par_pool pool;  // its jobs: the ranges to read into sentences, and the read ahead
};

// The first CR, LF or NUL at or after p, before end where there is one; the bytes
// from end on are not read. It is searched 16 bytes at a time.
char* load_line_end(char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), nul = _mm_setzero_si128();
  for (; end - p >= 16; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, nul));
    if (int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p < end && *p && *p != '\r' && *p != '\n') p++;
  return p;
}

// Splits the lines of a range in place, as the GPS loop does: each line end (CR,
// LF or NUL; a CR LF is one) becomes the line's NUL, an empty line is none, and a
// line the loop could not hold (GPS_INBUFSIZE bytes and more) is dropped whole.
// Touches nothing outside the range but what it was handed.
void load_read_range(load_job* j) {
  char* p = j->from;
  char* end = j->to;
  int n = 0;
  while (p < end && n < LOAD_RECS) {
    char* e = load_line_end(p, end);
    size_t len = static_cast<size_t>(e - p);
    bool crlf = e[0] == '\r' && end - e > 1 && e[1] == '\n';
    *e = 0;
    if (len >= GPS_INBUFSIZE) {
      j->rec[n++].s.kind = LOAD_DROPPED;
    } else if (len) {
      j->rec[n].text = p;
      nmea_parse_line(p, &j->rec[n++].s);
    }
    p = e + 1 + crlf;
  }
  j->from = p;
  j->n = n;
}

// The job of range r, and the range of job i: the read ahead comes second.
int load_job_of(const load_state* ls, int r) { return ls->aheadjob >= 0 && r >= ls->aheadjob ? r + 1 : r; }
int load_range_of(const load_state* ls, int i) { return ls->aheadjob >= 0 && i > ls->aheadjob ? i - 1 : i; }

// Job i of a batch: a range, or the read ahead of the next
// part of the file into the other buffer.
void load_read_job(void* ctx, int i) {
  auto* ls = static_cast<load_state*>(ctx);
  if (i != ls->aheadjob)
    load_read_range(&ls->job[load_range_of(ls, i)]);
  else
    ls->aheadgot = static_cast<int>(pread(ls->aheadfd, ls->mem[!ls->cur] + LOAD_MARGIN, GPS_LOAD_BULK, ls->aheadat));
}

// Drops the read ahead, if any; the batch must be settled.
void load_ahead_drop(load_state* ls) {
  if (ls->aheadfd >= 0) close(ls->aheadfd);
  ls->aheadfd = ls->aheadjob = -1;
}

// Has a worker read the next part of the file while the loader applies this one,
// where the file device lets it (the duplicate stays valid when the file is closed).
void load_ahead(load_state* ls) {
  int fd = gps_file_device_load_at(&ls->aheadat);
  if (fd >= 0) ls->aheadfd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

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

// The last CR, LF or NUL in [p, end), or null.
char* load_last_end(char* p, char* end) {
  for (char* e = end; e-- > p;)
    if (*e == '\r' || *e == '\n' || !*e) return e;
  return nullptr;
}

// Cuts the whole lines of the buffer into ranges of about LOAD_RANGE bytes (one
// range when the loader reads alone) and hands them to the workers. A cut lies
// behind the first line end at or after a range's start, so every line, a line
// too long too, lies in one range. The unfinished line at the end stays for the
// next read, or is dropped whole once it is too long already.
void load_cut(load_state* ls) {
  par_pool_settle(&ls->pool);
  char* p = ls->buf + ls->pos;
  char* end = ls->buf + ls->have;
  char* last = load_last_end(p, end);
  if (ls->skipping && last) {  // the end of a line dropped already
    p = load_line_end(p, end) + 1;
    ls->skipping = false;
  }
  char* cend = last && last >= p ? last + 1 : p;
  if (end - cend >= GPS_INBUFSIZE) {
    ls->droptail = !ls->skipping;
    ls->skipping = true;
    ls->pos = ls->have;
  } else {
    ls->pos = static_cast<int>(cend - ls->buf);
  }
  size_t range = par_pool_alone(&ls->pool) ? SIZE_MAX : LOAD_RANGE;
  int n = 0;
  for (char* from = p; from < cend; n++) {
    char* to = static_cast<size_t>(cend - from) > range ? load_line_end(from + range, cend) + 1 : cend;
    ls->job[n] = {from, to, 0, ls->rec + static_cast<size_t>(n) * LOAD_RECS};
    from = to;
  }
  ls->tail = true;
  ls->njobs = n;
  ls->jnext = ls->rnext = 0;
  if (ls->aheadfd < 0) load_ahead(ls);
  ls->aheadjob = ls->aheadfd >= 0 ? std::min(n, 1) : -1;
  par_pool_batch(&ls->pool, load_read_job, ls, n + (ls->aheadfd >= 0));
}

// Reads on behind the unfinished line at the end of the buffer, from the read
// ahead where it was made at the position the file is still at.
void load_fill(load_state* ls) {
  char* next = ls->mem[!ls->cur] + LOAD_MARGIN;
  int got = -1;
  if (ls->aheadfd >= 0) {
    par_pool_wait(&ls->pool, ls->aheadjob);
    off_t at;
    if (gps_file_device_load_at(&at) >= 0 && at == ls->aheadat && ls->aheadgot >= 0) {
      got = ls->aheadgot;
      gps_file_device_load_took(got);
    }
  }
  par_pool_settle(&ls->pool);
  load_ahead_drop(ls);
  if (got < 0) got = gps_file_device_load_read(next, GPS_LOAD_BULK);
  int keep = ls->have - ls->pos;
  memcpy(next - keep, ls->buf + ls->pos, static_cast<size_t>(keep));
  ls->buf = next - keep;
  ls->cur = !ls->cur;
  ls->have = keep + got;
  ls->pos = 0;
  ls->buf[ls->have] = 0;
  ls->tail = false;
}

// The file was moved: what was read from the old position goes.
void load_drop(load_state* ls) {
  par_pool_settle(&ls->pool);
  load_ahead_drop(ls);
  ls->have = ls->pos = ls->njobs = ls->jnext = ls->rnext = 0;
  ls->tail = true;
  ls->skipping = ls->droptail = false;
}

bool load_goes_on() { return gps_isrunning() == 1 && gpslasttype == GPS_T_FILE && gps_file_get_state() == GPSF_RUN; }

// Takes the run of $POI sentences of j from rnext on at once, up to the next pump;
// 0 where they would make fixes and must go one by one.
int load_pois(load_state* ls, const load_job* j) {
  int most = std::min(j->n - ls->rnext, LOAD_PUMP_LINES - static_cast<int>(ls->lines % LOAD_PUMP_LINES));
  int n = 1;
  while (n < most && j->rec[ls->rnext + n].s.kind == NMEA_POI) n++;
  int took = gps_take_pois(&j->rec[ls->rnext].s, sizeof(load_rec), n);
  ls->rnext += took;
  return took;
}

// Applies the ranges' sentences from where it stopped through the loop's line
// step, pumping messages every LOAD_PUMP_LINES lines; a pump that paused, moved or
// closed the file ends it early.
void load_apply(load_state* ls) {
  for (; ls->jnext < ls->njobs; ls->jnext++, ls->rnext = 0) {
    load_job* j = &ls->job[ls->jnext];
    par_pool_wait(&ls->pool, load_job_of(ls, ls->jnext));
    for (;;) {
      while (ls->rnext < j->n) {
        const load_rec& r = j->rec[ls->rnext];
        if (r.s.kind == LOAD_DROPPED) {
          ls->rnext++;
          load_dropped();
          continue;
        }
        int took = r.s.kind == NMEA_POI ? load_pois(ls, j) : 0;
        if (!took) {
          ls->rnext++;
          if (gps_take_sentence(r.text, &r.s)) load_fix(ls, gps_getposition());
        }
        ls->lines += took ? took : 1;
        if (ls->lines % LOAD_PUMP_LINES == 0) {
          load_pump(&ls->shown);
          if (!load_goes_on()) return;
        }
      }
      if (j->from == j->to) break;
      load_read_range(j);  // a range of short lines: read on here
      ls->rnext = 0;
    }
  }
  if (ls->droptail) load_dropped();
  ls->droptail = false;
}

// One step of the load; false when it is over.
bool load_step(load_state* ls) {
  if (gps_isrunning() != 1 || gpslasttype != GPS_T_FILE) return false;
  int state = gps_file_get_state();
  if (state == GPSF_NONE) return false;
  if (state == GPSF_PAUSE) {  // paused from the player window
    usleep(10000);
    load_pump(&ls->shown);
  } else if (state == GPSF_INIT) {  // opened, resumed or moved
    if (gps_file_device_load_run() == 1) load_drop(ls);
  } else if (ls->jnext < ls->njobs || ls->droptail) {
    load_apply(ls);
  } else if (!ls->tail) {
    load_cut(ls);
  } else if (state == GPSF_END) {
    return false;
  } else {
    load_fill(ls);
  }
  return true;
}

// The buffers and the batch of a load; false without memory for them.
bool load_alloc(load_state* ls) {
  int bytes = LOAD_MARGIN + GPS_LOAD_BULK + 1 + LOAD_PAD;
  ls->mem[0] = static_cast<char*>(ml_malloc(bytes));
  ls->mem[1] = static_cast<char*>(ml_malloc(bytes));
  ls->rec = static_cast<load_rec*>(ml_malloc(static_cast<int>(LOAD_MAXJOBS * LOAD_RECS * sizeof(load_rec))));
  if (!ls->mem[0] || !ls->mem[1] || !ls->rec) {
    ml_free(ls->mem[0]);
    ml_free(ls->mem[1]);
    ml_free(ls->rec);
    return false;
  }
  for (char* m : ls->mem) {
    ml_addinfo(m, "gps_load_buffer");
    memset(m + LOAD_MARGIN + GPS_LOAD_BULK, 0, 1 + LOAD_PAD);
  }
  ml_addinfo(ls->rec, "gps_load_lines");
  ls->buf = ls->mem[0] + LOAD_MARGIN;
  ls->buf[0] = 0;
  return true;
}

void load_free(load_state* ls) {
  par_pool_stop(&ls->pool);
  load_ahead_drop(ls);
  ml_free(ls->mem[0]);
  ml_free(ls->mem[1]);
  ml_free(ls->rec);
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
  load_state ls;
  if (!load_alloc(&ls)) {
    d_printf("%s:%d gps_load_log: no memory to read %s", "gps", __LINE__, fn);
    return -1;
  }
  char olddevice[256];
  snprintf(olddevice, sizeof(olddevice), "%s", gps_get_device());
  gps_set_device(dev);

  // an hour of recording must not take an hour: the file is read in batches, unpaced
  loading = true;
  gps_start();
  bool opened = gps_isrunning() == 1;
  // busy while it loads, so the map shows the progress box from the start (and
  // takes blocks only from the cache meanwhile, as during a download)
  int status = app_status;
  if (opened && status == APPSTATUS_nothing) app_status = APPSTATUS_loadfromweb;
  if (opened) {
    load_status(&ls.shown);
    par_pool_start(&ls.pool, load_workers(gps_file_get_size()), LOAD_MAXJOBS);
  }
  while (load_step(&ls)) {
  }
  load_free(&ls);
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
