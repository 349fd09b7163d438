// Track storage, the NMEA log writer and gps_load_log.
#include "gps/track.h"

#include <sys/stat.h>
#include <unistd.h>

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
const char* gps_logdir = nullptr;

namespace {

char gps_log_failure[GPS_LOGFILELEN + 128];  // first failure of this run; empty while none

void gps_log_failed(const char* why) {
  if (gps_log_failure[0]) return;
  snprintf(gps_log_failure, sizeof(gps_log_failure), "NMEA log failed: %s", why);
  d_printf("%s", gps_log_failure);
  main_wnd_status(gps_log_failure, -1);
}

// Grows arr (cnt records of size rec, capacity *max) when it has no spare slot
// beyond the next one: to GPSROUTE_STEP records first, then by doubling, so a
// long log costs amortised constant time per point. Null when the array may not
// grow any further (GPSROUTE_MAXBYTES); arr stays valid and unchanged then.
void* grow(void* arr, int cnt, int* max, size_t rec, const char* label) {
  if (*max > cnt + 1) return arr;
  size_t newmax = *max < GPSROUTE_STEP ? GPSROUTE_STEP : static_cast<size_t>(*max) * 2;
  if (newmax * rec > GPSROUTE_MAXBYTES) newmax = GPSROUTE_MAXBYTES / rec;
  if (newmax <= static_cast<size_t>(cnt) + 1) return nullptr;
  void* n = ml_malloc(static_cast<int>(rec * newmax));
  if (!n) return nullptr;
  ml_addinfo(n, label);
  if (arr) {
    memcpy(n, arr, rec * static_cast<size_t>(cnt));
    ml_free(arr);
  }
  *max = static_cast<int>(newmax);
  return n;
}

// Logged once per kind: a full track drops what comes after.
void track_full(bool* logged, const char* what, int cnt) {
  if (*logged) return;
  *logged = true;
  d_printf("%s:%d the track holds %d %s, the most it may; later ones are not recorded", "gps", __LINE__, cnt, what);
}

}  // namespace

gps_route* gpsroute_new() {
  auto* gr = static_cast<gps_route*>(ml_malloc(sizeof(gps_route)));
  memset(gr, 0, sizeof(*gr));
  return gr;
}

void gpsroute_free(gps_route* gr) {
  if (!gr) return;
  ml_free(gr->data);
  ml_free(gr->pdata);
  if (gr == gpsroute) gpsroute = nullptr;
  ml_free(gr);
}

void gpsroute_addpos(gps_route* gr, float lon, float lat, float speed, time_t t) {
  if (!gr) return;
  void* d = grow(gr->data, gr->cnt, &gr->max, sizeof(gps_routedata), "gpsroute");
  if (!d) {
    static bool logged = false;
    track_full(&logged, "points", gr->cnt);
    return;
  }
  gr->data = static_cast<gps_routedata*>(d);
  gr->data[gr->cnt] = {t, lon, lat, speed};
  gr->cnt++;
}

void gpsroute_addpoi(gps_route* gr, float lon, float lat, const char* text) {
  if (!gr) return;
  void* d = grow(gr->pdata, gr->pcnt, &gr->pmax, sizeof(gps_routepoidata), "gpspoiroute");
  if (!d) {
    static bool logged = false;
    track_full(&logged, "points of interest", gr->pcnt);
    return;
  }
  gr->pdata = static_cast<gps_routepoidata*>(d);
  gps_routepoidata& p = gr->pdata[gr->pcnt];
  p.lon = lon;
  p.lat = lat;
  snprintf(p.name, sizeof(p.name), "%s", text ? text : "");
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

constexpr int LOAD_PUMP_PASSES = 1024;   // passes between two message pumps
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

  // an hour of recording must not take an hour: every line flows at once
  loading = true;
  int pacing = gps_file_pacing;
  gps_file_pacing = 0;
  gps_start();
  int found = 0;
  float minlon = 0, maxlon = 0, minlat = 0, maxlat = 0;
  bool opened = gps_isrunning() == 1;
  double shown = -1;
  // busy while it loads, so the map shows the progress box from the start (and
  // takes blocks only from the cache meanwhile, as during a download)
  int status = app_status;
  if (opened && status == APPSTATUS_nothing) app_status = APPSTATUS_loadfromweb;
  if (opened) load_status(&shown);
  for (long pass = 1; gps_isrunning() == 1 && gpslasttype == GPS_T_FILE; pass++) {
    int state = gps_file_get_state();
    if (state == GPSF_END || state == GPSF_NONE) break;
    if (state == GPSF_PAUSE) usleep(10000);  // paused from the player window
    if (pass % LOAD_PUMP_PASSES == 0 || state == GPSF_PAUSE) load_pump(&shown);
    gps_data* d = gps_loop();
    if (!d || !d->valid) continue;
    if (!found) {
      minlon = maxlon = d->lon;
      minlat = maxlat = d->lat;
    }
    if (d->lon < minlon) minlon = d->lon;
    if (d->lon > maxlon) maxlon = d->lon;
    if (d->lat < minlat) minlat = d->lat;
    if (d->lat > maxlat) maxlat = d->lat;
    found++;
  }
  gps_stop();
  gps_file_pacing = pacing;
  gps_set_device(olddevice);  // the GPS is stopped, so this does not start it
  app_status = status;
  if (shown >= 0) main_wnd_status(nullptr, -1);
  loading = false;

  if (found) {
    view_lon = (maxlon - minlon) / 2 + minlon;
    view_lat = (maxlat - minlat) / 2 + minlat;
    shell_draw_frame();
  }
  return opened ? found : -1;
}
