// Loading a recorded NMEA log (gps_load_log). The file is read in large batches
// into a buffer of the load's own; the batch's lines are read into sentences on
// worker threads (nmea_parse_line touches no state) and then applied one after the
// other, in the order of the file, on the calling thread through the GPS loop's own
// line step. Everything that changes state (the fix, the time anchor, the track,
// log lines, the message pump) happens on the calling thread, so the result is
// that of a load on one thread, whatever the number of workers.
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/allocator.h"
#include "core/config.h"
#include "core/hooks.h"
#include "core/log.h"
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
constexpr int LOAD_CHUNK = 256;              // lines a thread reads at a time
constexpr int LOAD_BATCH = 64 * LOAD_CHUNK;  // lines split into the batch at a time
constexpr int LOAD_MAXJOBS = LOAD_BATCH / LOAD_CHUNK;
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

// A line of the batch: its text in the buffer and what it reads as.
struct load_line {
  const char* text;  // NUL-terminated; null for a line too long, dropped at its turn
  nmea_sentence s;   // set once its chunk is read
};

// The workers and the batch of jobs they share: the chunks of lines to read into
// sentences. A batch is handed out only
// while no worker is busy (under mu), so a worker never mixes two batches; jobs
// are claimed through claim, and ready[i] publishes what job i wrote.
struct load_pool {
  std::mutex mu;
  std::condition_variable wake;  // workers: a new batch, or quit
  std::condition_variable idle;  // the loader: busy fell to 0
  int gen = 0;                   // batches handed out; under mu
  bool quit = false;             // under mu
  int busy = 0;                  // workers inside a batch; under mu
  void (*job)(void* ctx, int i) = nullptr;  // the batch; set under mu while busy is 0
  void* ctx = nullptr;
  int jobs = 0;
  std::atomic<int> claim{0};  // next job to do
  std::atomic<bool> ready[LOAD_MAXJOBS];
  std::vector<std::thread> threads;
};

// Claims and does jobs of the batch until none is left.
void pool_run(load_pool* p, void (*job)(void*, int), void* ctx, int jobs) {
  for (int i; (i = p->claim.fetch_add(1)) < jobs;) {
    job(ctx, i);
    p->ready[i].store(true, std::memory_order_release);
  }
}

void pool_work(load_pool* p) {
  int seen = 0;
  std::unique_lock<std::mutex> lock(p->mu);
  for (;;) {
    p->wake.wait(lock, [&] { return p->quit || p->gen != seen; });
    if (p->quit) return;
    seen = p->gen;
    p->busy++;
    auto job = p->job;
    void* ctx = p->ctx;
    int jobs = p->jobs;
    lock.unlock();
    pool_run(p, job, ctx, jobs);
    lock.lock();
    if (--p->busy == 0) p->idle.notify_all();
  }
}

// Workers for a file of size bytes: none for a small one, else one less than the
// processors (the loader works too), at most LOAD_MAXWORKERS; gps_load_workers
// overrides. A worker that cannot be started is done without.
void pool_start(load_pool* p, int size) {
  int n = gps_load_workers;
  if (n < 0) {
    int cpus = static_cast<int>(std::thread::hardware_concurrency());
    n = size < LOAD_THREADED_BYTES ? 0 : std::min(cpus, LOAD_MAXWORKERS) - 1;
  }
  n = std::clamp(n, 0, LOAD_MAXWORKERS);
  for (int i = 0; i < n; i++) {
    try {
      p->threads.emplace_back(pool_work, p);
    } catch (const std::system_error& e) {
      d_printf("%s:%d gps_load_log: %d of %d workers started (%s)", "gps", __LINE__, i, n, e.what());
      break;
    }
  }
}

// No worker touches the batch any more once this returns: what its jobs use may
// change.
void pool_settle(load_pool* p) {
  p->claim.store(p->jobs);
  std::unique_lock<std::mutex> lock(p->mu);
  p->idle.wait(lock, [&] { return p->busy == 0; });
}

void pool_stop(load_pool* p) {
  pool_settle(p);
  {
    std::lock_guard<std::mutex> lock(p->mu);
    p->quit = true;
  }
  p->wake.notify_all();
  for (auto& t : p->threads) t.join();
}

// Hands out jobs 0 to n-1 of job; the last batch must be settled.
void pool_batch(load_pool* p, void (*job)(void*, int), void* ctx, int n) {
  {
    // a worker that woke for the last batch may still be on its way out: it must
    // find nothing to claim
    std::unique_lock<std::mutex> lock(p->mu);
    p->idle.wait(lock, [&] { return p->busy == 0; });
    p->job = job;
    p->ctx = ctx;
    p->jobs = n;
    for (int i = 0; i < n; i++) p->ready[i].store(false, std::memory_order_relaxed);
    p->claim.store(0, std::memory_order_relaxed);
    p->gen++;
  }
  if (!p->threads.empty()) p->wake.notify_all();
}

// Waits until job i is done, doing unclaimed jobs meanwhile: without workers, the
// loader does every job itself, in order.
void pool_wait(load_pool* p, int i) {
  while (!p->ready[i].load(std::memory_order_acquire)) {
    int k = p->claim.fetch_add(1);
    if (k < p->jobs) {
      p->job(p->ctx, k);
      p->ready[k].store(true, std::memory_order_release);
    } else {
      std::this_thread::yield();
    }
  }
}

// What a load holds and has seen so far. The buffer keeps the bytes read and not
// yet split into lines from pos to have; the batch's lines before next are applied.
struct load_state {
  int found = 0;  // valid fixes
  float minlon = 0, maxlon = 0, minlat = 0, maxlat = 0;
  long lines = 0;         // lines interpreted
  bool skipping = false;  // inside a line too long for the GPS loop's line buffer
  double shown = -1;      // when the progress was shown last; -1 never
  char* buf = nullptr;    // GPS_LOAD_BULK + 1 + LOAD_PAD bytes
  int have = 0;
  int pos = 0;
  bool tail = true;  // no whole line left between pos and have
  load_line* line = nullptr;  // LOAD_BATCH
  int nlines = 0;
  int next = 0;
  load_pool pool;
};

// Job i of a batch of lines: the sentences of chunk i.
void load_read_chunk(void* ctx, int c) {
  auto* ls = static_cast<load_state*>(ctx);
  int end = std::min(ls->nlines, (c + 1) * LOAD_CHUNK);
  for (int i = c * LOAD_CHUNK; i < end; i++)
    if (ls->line[i].text) nmea_parse_line(ls->line[i].text, &ls->line[i].s);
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

// The first CR, LF or NUL at or after p in the buffer, whose NUL is followed by
// LOAD_PAD readable bytes: it is searched 16 bytes at a time.
const char* load_line_end(const char* p) {
#if defined(__SSE2__)
  static_assert(LOAD_PAD >= 15, "a 16-byte load from the NUL stays in the buffer");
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

// Splits the next lines of the buffer (at most LOAD_BATCH) into the batch, in
// place: each line end (CR, LF or NUL, as in the GPS loop) becomes the line's NUL.
// A line the loop could not hold (GPS_INBUFSIZE bytes and more) is dropped whole;
// so is an unfinished line at the end of the buffer that is too long already.
// Hands the batch to the workers.
void load_split(load_state* ls) {
  pool_settle(&ls->pool);
  char* end = ls->buf + ls->have;
  char* p = ls->buf + ls->pos;
  int n = 0;
  while (n < LOAD_BATCH) {
    char* e = const_cast<char*>(load_line_end(p));
    if (e == end) break;
    size_t len = static_cast<size_t>(e - p);
    bool crlf = e[0] == '\r' && e[1] == '\n';  // the empty line between them is skipped at once
    *e = 0;
    char* text = p;
    p = e + 1 + crlf;
    if (ls->skipping) {  // the end of a line dropped already
      ls->skipping = false;
      continue;
    }
    if (len >= GPS_INBUFSIZE)
      ls->line[n++].text = nullptr;
    else if (len)  // else the LF of a CR LF
      ls->line[n++].text = text;
  }
  ls->tail = n < LOAD_BATCH;
  if (ls->tail && end - p >= GPS_INBUFSIZE) {
    if (!ls->skipping) ls->line[n++].text = nullptr;
    ls->skipping = true;
    p = end;
  }
  ls->pos = static_cast<int>(p - ls->buf);
  ls->nlines = n;
  ls->next = 0;
  pool_batch(&ls->pool, load_read_chunk, ls, (n + LOAD_CHUNK - 1) / LOAD_CHUNK);
}

// Reads on behind the unfinished line at the end of the buffer.
void load_fill(load_state* ls) {
  pool_settle(&ls->pool);
  int keep = ls->have - ls->pos;
  memmove(ls->buf, ls->buf + ls->pos, static_cast<size_t>(keep));
  ls->have = keep + gps_file_device_load_read(ls->buf + keep, GPS_LOAD_BULK - keep);
  ls->pos = 0;
  ls->buf[ls->have] = 0;
  ls->tail = false;
}

// The file was moved: what was read from the old position goes.
void load_drop(load_state* ls) {
  pool_settle(&ls->pool);
  ls->have = ls->pos = ls->nlines = ls->next = 0;
  ls->tail = true;
  ls->skipping = false;
}

bool load_goes_on() { return gps_isrunning() == 1 && gpslasttype == GPS_T_FILE && gps_file_get_state() == GPSF_RUN; }

// Applies the batch's lines from next on through the loop's line step, pumping
// messages every LOAD_PUMP_LINES lines; a pump that paused, moved or closed the
// file ends it early.
void load_apply(load_state* ls) {
  while (ls->next < ls->nlines) {
    int c = ls->next / LOAD_CHUNK;
    pool_wait(&ls->pool, c);
    int end = std::min(ls->nlines, (c + 1) * LOAD_CHUNK);
    while (ls->next < end) {
      const load_line& l = ls->line[ls->next++];
      if (!l.text) {
        load_dropped();
        continue;
      }
      if (gps_take_sentence(l.text, &l.s)) load_fix(ls, gps_getposition());
      if (++ls->lines % LOAD_PUMP_LINES == 0) {
        load_pump(&ls->shown);
        if (!load_goes_on()) return;
      }
    }
  }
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
  } else if (ls->next < ls->nlines) {
    load_apply(ls);
  } else if (!ls->tail) {
    load_split(ls);
  } else if (state == GPSF_END) {
    return false;
  } else {
    load_fill(ls);
  }
  return true;
}

// The buffer and the batch of a load; false without memory for them.
bool load_alloc(load_state* ls) {
  ls->buf = static_cast<char*>(ml_malloc(GPS_LOAD_BULK + 1 + LOAD_PAD));
  ls->line = static_cast<load_line*>(ml_malloc(static_cast<int>(LOAD_BATCH * sizeof(load_line))));
  if (!ls->buf || !ls->line) {
    ml_free(ls->buf);
    ml_free(ls->line);
    return false;
  }
  ml_addinfo(ls->buf, "gps_load_buffer");
  ml_addinfo(ls->line, "gps_load_lines");
  memset(ls->buf + GPS_LOAD_BULK, 0, 1 + LOAD_PAD);
  ls->buf[0] = 0;
  return true;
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
    pool_start(&ls.pool, gps_file_get_size());
  }
  while (load_step(&ls)) {
  }
  pool_stop(&ls.pool);
  ml_free(ls.buf);
  ml_free(ls.line);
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
