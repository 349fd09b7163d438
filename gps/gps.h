// The GPS: the device string, start and stop, line assembly and the one current fix.
// Every pass of gps_loop reads from the device chosen at the last start (gpslasttype),
// never from the one the device string names now.
#pragma once

#include <cstddef>
#include <ctime>

struct config_key;

constexpr int GPSFLAG_LOG = 1;  // write received lines to the NMEA log

constexpr int GPS_T_NONE = 0;
constexpr int GPS_T_SERIAL = 1;
constexpr int GPS_T_FILE = 2;
constexpr int GPS_T_GPSD = 3;  // "gpsd:" or "gpsd:HOST:PORT"

constexpr int GPS_INBUFSIZE = 128;
constexpr int GPS_MAXSAT = 32;
constexpr int GPS_POINAMELEN = 128;
// The NMEA log name: any log directory that fits its own 128 bytes, and the
// "%F-%H-%M%S.nmea" name behind it.
constexpr int GPS_LOGFILELEN = 160;

struct gps_satelite {
  char deg_elev;   // elevation in degrees
  int deg_north;   // azimuth in degrees from north
  char quality;    // signal-to-noise value
};

// A $POI line as read: the name cut to GPS_POINAMELEN - 1 bytes.
struct gps_poiline {
  float lon;
  float lat;
  char name[GPS_POINAMELEN];
  int namelen;  // strlen of name
};

// A point of interest of the track; its name lives in the track's name chunks.
struct gps_routepoidata {
  float lon;
  float lat;
  const char* name;  // never null; at most GPS_POINAMELEN - 1 bytes
};

struct gps_data {
  time_t time;                    // host time of the fix
  float lon;                      // degrees, west negative
  float lat;                      // degrees, south negative
  float direction;                // course over ground, from RMC
  float speed;                    // km/h
  char valid;                     // 1 when this pass produced a usable fix
  char quality;                   // GGA fix quality (0 none, 1 GPS fix, ...)
  char numofsatelites;            // satellites in use, from GGA
  float height;                   // GGA altitude as sent (metres)
  float hdop;                     // from GGA
  gps_satelite sat[GPS_MAXSAT];   // satellites in view, index = number - 1
  gps_poiline poi;                // last $POI line; name empty after any other line
};

extern int gpsflags;
extern int gpsstatus;      // 0 stopped, 1 running, -1 failed
extern int gpslasttype;    // GPS_T_* chosen at the last start
extern time_t gpsstarttime;
extern int gpsdevtime;     // time of day of the first accepted RMC since the start; -1 before
extern char logfile[GPS_LOGFILELEN];  // NMEA log of the current run; empty when refused

// The clock of the whole GPS module (start time, fix times, file pacing). Tests
// replace it; it is time() otherwise.
extern time_t (*gps_clock)();
time_t gps_now();

// A log line that a broken or hostile stream could repeat for every sentence: the
// first is written, then at most one every GPS_LOG_INTERVAL seconds of the GPS
// clock, telling how many were left out meanwhile.
constexpr int GPS_LOG_INTERVAL = 10;
struct gps_loglimit {
  bool written;  // a line went out already
  time_t last;   // when
  int skipped;   // lines left out since
};
void gps_log_limited(gps_loglimit* l, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The repeatable complaints; each GPS start writes its first one again.
extern gps_loglimit gps_limit_satnr;    // a GSV satellite number out of range
extern gps_loglimit gps_limit_nolineend;  // a full input buffer without a line end

int gps_get_devicetype();
// Remembers a new device string; restarts a running or failed GPS with it.
void gps_set_device(const char* device);
const char* gps_get_device();
// The GPS keys of config.cfg: gpsf_log (GPSFLAG_LOG) and gps_device.
extern const config_key gps_log_key;
extern const config_key gps_device_key;
// Opens the device; status 1 on success, -1 on failure. Empties the track.
void gps_start();
// Closes the device, status 0. Safe to call when nothing runs.
void gps_stop();
// One pass of at most 50 reads; the current fix, or null when no line was processed.
gps_data* gps_loop();
// One received line (NUL-terminated, without its line end) through the same steps
// as in gps_loop: the NMEA log of a live device, the interpretation into the current
// fix, the track. Returns 1 when it made a valid fix (appended to the track).
int gps_take_line(const char* line);
// The same without the NMEA log, for line already read into s (nmea_parse_line).
struct nmea_sentence;
int gps_take_sentence(const char* line, const nmea_sentence* s);
// n accepted $POI sentences (the first at s, each next one stride bytes on) taken
// as gps_take_sentence takes them one after the other, while the fix has no GPS
// quality, so that none of them makes a fix. 0 and nothing taken when it has.
int gps_take_pois(const nmea_sentence* s, size_t stride, int n);
// 1 when a whole line waits in the loop's buffer: the next pass takes it without
// reading. A file that came to its end may still have lines there.
int gps_has_line();
int gps_isrunning();
gps_data* gps_getposition();
