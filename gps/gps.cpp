// The GPS loop: device choice, start and stop, and the 128-byte line assembly.
// gpsdata holds only bytes not yet consumed as lines; a line is taken out with its
// one end byte, so CR LF yields the line and then an empty line that is skipped.
#include "gps/gps.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/view_state.h"
#include "gps/file_device.h"
#include "gps/gpsd_device.h"
#include "gps/nmea.h"
#include "gps/serial_device.h"
#include "gps/track.h"

int gpsflags = GPSFLAG_LOG;
int gpsstatus = 0;
int gpslasttype = GPS_T_NONE;
time_t gpsstarttime = 0;
int gpsdevtime = -1;
char logfile[GPS_LOGFILELEN];

time_t (*gps_clock)() = nullptr;
gps_loglimit gps_limit_satnr;
gps_loglimit gps_limit_nolineend;

namespace {

constexpr int GPS_LOOP_ROUNDS = 50;
constexpr int GPS_LINEMAX = 200;

char gpsdevice[256] = "serial:com1,38400";
// One spare byte: the file device ends each delivery with a NUL.
char gpsdata[GPS_INBUFSIZE + 1];
int gpsdatalen = 0;
static bool gps_dropping = false;  // the start of a line too long was dropped: its rest goes too
gps_data gpsposition;

int device_read(char* ptr, int size) {
  switch (gpslasttype) {
    case GPS_T_SERIAL: return gps_serial_device_read(ptr, size);
    case GPS_T_FILE: return gps_file_device_read(ptr, size + 1);
    case GPS_T_GPSD: return gps_gpsd_device_read(ptr, size);
    default: return -1;
  }
}

// Index of the first CR, LF or NUL among the buffered bytes, or -1.
int find_line_end() {
  for (int i = 0; i < gpsdatalen; i++)
    if (gpsdata[i] == '\r' || gpsdata[i] == '\n' || gpsdata[i] == 0) return i;
  return -1;
}

}  // namespace

time_t gps_now() { return gps_clock ? gps_clock() : time(nullptr); }

void gps_log_limited(gps_loglimit* l, const char* fmt, ...) {
  time_t now = gps_now();
  if (l->written && now >= l->last && now - l->last < GPS_LOG_INTERVAL) {
    l->skipped++;
    return;
  }
  char msg[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof(msg), fmt, ap);
  va_end(ap);
  if (l->skipped)
    d_printf("%s (and %d more like it in %d s)", msg, l->skipped, static_cast<int>(now - l->last));
  else
    d_printf("%s", msg);
  l->written = true;
  l->last = now;
  l->skipped = 0;
}


int gps_get_devicetype() {
  if (!strncmp(gpsdevice, "serial:", 7)) return GPS_T_SERIAL;
  if (!strncmp(gpsdevice, "file:", 5)) return GPS_T_FILE;
  if (!strncmp(gpsdevice, "gpsd:", 5)) return GPS_T_GPSD;
  return GPS_T_NONE;
}

void gps_set_device(const char* device) {
  d_printf("%s:%d gps_set_device (%s)", "gps", __LINE__, device);
  // cut, it could name another port or file
  if (strlen(device) >= sizeof(gpsdevice)) {
    d_printf("%s:%d gps_set_device: %zu bytes are too long, %s kept", "gps", __LINE__, strlen(device), gpsdevice);
    return;
  }
  int status = gpsstatus;
  gps_stop();
  snprintf(gpsdevice, sizeof(gpsdevice), "%s", device);
  if (status == 1 || status == -1) gps_start();
}

const char* gps_get_device() {
  d_printf("%s:%d gps_get_device (%s)", "gps", __LINE__, gpsdevice);
  return gpsdevice;
}

namespace {

int parse_log(const char* v) {
  if (atoi(v))
    gpsflags |= GPSFLAG_LOG;
  else
    gpsflags &= ~GPSFLAG_LOG;
  return 0;
}
int parse_device(const char* v) {
  if (strlen(v) >= sizeof(gpsdevice)) return -1;  // refused: the default is taken
  gps_set_device(v);
  return 0;
}
void print_log(char* out, int len) { snprintf(out, static_cast<size_t>(len), "%d", (gpsflags & GPSFLAG_LOG) ? 1 : 0); }
void print_device(char* out, int len) { snprintf(out, static_cast<size_t>(len), "%s", gps_get_device()); }

}  // namespace

const config_key gps_log_key = {"gpsf_log", "1", parse_log, print_log};
const config_key gps_device_key = {"gps_device", "serial:com1,38400", parse_device, print_device};

void gps_start() {
  d_printf("%s:%d gps_start device(%s)", "gps", __LINE__, gpsdevice);
  gpsstarttime = gps_now();
  gps_log_begin(gpsstarttime);
  gps_limit_satnr = gps_limit_nolineend = gps_loglimit{};
  gpsdevtime = -1;
  // a run starts without a fix: the last run's position must not enter this track
  gpsposition = gps_data{};
  gps_dropping = false;

  if (!gpsroute) {
    gpsroute = gpsroute_new();
  } else {
    gpsroute_clear(gpsroute);
  }
  gpsroute_dropped = 0;

  gpslasttype = gps_get_devicetype();
  int ok = 0;
  if (gpslasttype == GPS_T_SERIAL)
    ok = gps_serial_device_open();
  else if (gpslasttype == GPS_T_FILE)
    ok = gps_file_device_open();
  else if (gpslasttype == GPS_T_GPSD)
    ok = gps_gpsd_device_open();

  if (!ok) {
    d_printf("%s:%d gps_start : error", "gps", __LINE__);
    // The status line is shown only while the program is busy: the notice stands
    // where the user looks, so a red GPS button comes with its reason.
    const char* why = gpslasttype == GPS_T_SERIAL ? gps_serial_why
                      : gpslasttype == GPS_T_GPSD ? gps_gpsd_why
                      : gpslasttype == GPS_T_FILE ? gps_file_why
                                                  : "";
    char text[300];
    if (gpslasttype == GPS_T_NONE)
      snprintf(text, sizeof text, "GPS not started: '%s' is no serial:, file: or gpsd: device", gpsdevice);
    else
      snprintf(text, sizeof text, "GPS not started: %s", why[0] ? why : "the device cannot be opened");
    main_wnd_status(text, -1);
    main_wnd_notice(text);
    gpsstatus = -1;
    draw_del_flag(DRAW_GPSPOS);
  } else {
    d_printf("%s:%d gps_start : ok", "gps", __LINE__);
    gpsstatus = 1;
    draw_set_flag(DRAW_GPSPOS);
  }
  gpsdatalen = 0;
}

void gps_stop() {
  d_printf("%s:%d gps_stop", "gps", __LINE__);
  switch (gpslasttype) {
    case GPS_T_SERIAL: gps_serial_device_close(); break;
    case GPS_T_FILE: gps_file_device_close(); break;
    case GPS_T_GPSD: gps_gpsd_device_close(); break;
    default: break;
  }
  gpsstatus = 0;
  gpsdatalen = 0;
  draw_del_flag(DRAW_GPSPOS);
  d_printf("gps is clean now.");
}

gps_data* gps_loop() {
  gpsposition.valid = 0;
  time_t begin = gps_now();
  bool processed = false;

  for (int round = 0; round < GPS_LOOP_ROUNDS; round++) {
    if (gps_now() - begin > 3) d_printf("time??????");
    if (gpsstatus <= 0) return nullptr;

    // A complete line already buffered is taken without a read: a read may wait
    // the device's time-out, and a pass must wait at most once.
    int n = find_line_end() >= 0 ? 0 : device_read(gpsdata + gpsdatalen, GPS_INBUFSIZE - gpsdatalen);
    if (n < 0) {
      gps_stop();
      gpsstatus = -1;
    } else if (gpsdatalen + n > GPS_INBUFSIZE) {
      d_printf("%s:%d gps_loop: ERROR datapos(%d) > GPS_INBUFSIZE(%d)", "gps", __LINE__, gpsdatalen + n,
               GPS_INBUFSIZE);
      gps_stop();
    } else {
      gpsdatalen += n;
    }

    int end = find_line_end();
    if (end < 0) {
      if (gpsdatalen >= GPS_INBUFSIZE) {
        // nothing more fits and no line can complete: start over with the next bytes
        gps_log_limited(&gps_limit_nolineend, "%s:%d gps_loop: no line end in %d bytes, dropped", "gps", __LINE__, gpsdatalen);
        gpsdatalen = 0;
        gps_dropping = true;
      }
      break;
    }

    char line[GPS_LINEMAX + 1];
    memcpy(line, gpsdata, static_cast<size_t>(end));
    line[end] = 0;
    gpsdatalen -= end + 1;
    memmove(gpsdata, gpsdata + end + 1, static_cast<size_t>(gpsdatalen));

    if (gps_dropping) {
      gps_dropping = false;  // the rest of the line dropped above, no line of its own
    } else if (line[0]) {
      gps_take_line(line);
      processed = true;
    }
    if (gpsposition.valid == 1 || gpsstatus <= 0 || gpsdatalen == 0) break;
  }
  return processed ? &gpsposition : nullptr;
}

int gps_take_line(const char* line) {
  if (gpslasttype != GPS_T_FILE && (gpsflags & GPSFLAG_LOG)) gps_save_log(logfile, line);
  nmea_sentence s;
  nmea_parse_line(line, &s);
  return gps_take_sentence(line, &s);
}

int gps_take_sentence(const char* line, const nmea_sentence* s) {
  // a pass goes on only while no line made a fix, so every line starts from none
  gpsposition.valid = 0;
  int kind = nmea_apply(s, line, &gpsposition);
  if (kind == NMEA_REJECTED) return 0;
  if (gpsposition.quality == 1) gpsposition.valid = 1;
  // a point of interest belongs to the track, so the GPX export keeps it
  if (kind == NMEA_POI) gpsroute_addpoi_n(gpsroute, gpsposition.poi.lon, gpsposition.poi.lat, gpsposition.poi.name,
                                             gpsposition.poi.namelen);
  if (gpsposition.valid != 1) return 0;
  gpsroute_addpos(gpsroute, gpsposition.lon, gpsposition.lat, gpsposition.speed, gpsposition.time);
  return 1;
}

int gps_take_pois(const nmea_sentence* s, size_t stride, int n) {
  if (n <= 0 || gpsposition.quality == 1) return 0;
  gpsroute_addpois(gpsroute, &s->poi, stride, n);
  // each one replaces the one before in the fix, so the last one is what stays
  auto* last = reinterpret_cast<const nmea_sentence*>(reinterpret_cast<const char*>(s) + stride * (n - 1));
  gpsposition.valid = 0;
  nmea_apply(last, last->poi.name, &gpsposition);
  return n;
}

int gps_has_line() { return find_line_end() >= 0; }

int gps_isrunning() { return gpsstatus; }

gps_data* gps_getposition() { return &gpsposition; }
