// varnel-gps: a recorded NMEA log to GPX, and the fixes of a GPS device as text.
// Thin on purpose: the same loading, loop and export as the program.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/config.h"
#include "core/file_replace.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/version.h"
#include "gps/file_device.h"
#include "gps/gps.h"
#include "gps/gpsd_device.h"
#include "gps/gpx.h"
#include "gps/serial_device.h"
#include "gps/track.h"

namespace {

FILE* err = stderr;  // our own messages; the debug log goes to fd 2 only with -v
volatile sig_atomic_t interrupted = 0;
int tool_stderr = -1;  // the terminal's stderr as it was at start

// A fatal error (errorexit): stderr back, also when quiet, and one line saying why.
void tool_fatal(int, const char* reason, void*) {
  if (tool_stderr >= 0) dup2(tool_stderr, 2);
  fprintf(stderr, "varnel-gps: fatal: %s\n", reason[0] ? reason : "internal error");
}

void usage(FILE* out) {
  fprintf(out,
          "usage: varnel-gps COMMAND ...\n"
          "  gpx LOG -o OUT.gpx [-v]          export the track of a recorded NMEA log as GPX 1.1\n"
          "  watch DEVICE [--fast] [--log DIR] [-v]\n"
          "                                   print each fix of a device until interrupted or the\n"
          "                                   file ends; DEVICE is serial:comN,SPEED,\n"
          "                                   serial:/dev/ttyUSB0,4800, gpsd:[HOST:PORT] or file:PATH\n"
          "  -v      show the debug log on stderr (it is never written to a file)\n"
          "  --fast  play a file without waiting for its recorded times\n"
          "  --log   write the NMEA log of a live device into DIR (at most 126 bytes)\n"
          "  --version  print the version\n"
          "exit status: 0 done, 1 the log, device or output failed, 2 bad usage\n");
}

// Keeps the debug log off the terminal unless it was asked for.
void setup_log(bool verbose) {
  snprintf(logpath, sizeof(logpath), "/dev/null/");  // no logfile.txt anywhere
  if (verbose) return;
  int saved = dup(2);
  int null = open("/dev/null", O_WRONLY);
  if (saved < 0 || null < 0) return;
  err = fdopen(saved, "w");
  if (!err) err = stderr;
  dup2(null, 2);
  close(null);
}

void on_signal(int) { interrupted = 1; }

int cmd_gpx(int argc, char** argv) {
  const char* log = nullptr;
  const char* out = nullptr;
  bool verbose = false;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-o") && i + 1 < argc)
      out = argv[++i];
    else if (!strcmp(argv[i], "-v"))
      verbose = true;
    else if (argv[i][0] != '-' && !log)
      log = argv[i];
    else {
      fprintf(stderr, "varnel-gps gpx: unexpected argument '%s'\n", argv[i]);
      usage(stderr);
      return 2;
    }
  }
  if (!log || !out) {
    fprintf(stderr, "varnel-gps gpx: needs LOG and -o OUT.gpx\n");
    usage(stderr);
    return 2;
  }
  setup_log(verbose);
  int fixes = gps_load_log(log);
  if (fixes < 0) {
    fprintf(err, "varnel-gps gpx: cannot read %s\n", log);
    return 1;
  }
  if (gpsroute_dropped) {  // a GPX of part of the log would pass for all of it
    fprintf(err, "varnel-gps gpx: %s does not fit in memory (%ld of its fixes and waypoints left out); %s not written\n",
            log, gpsroute_dropped, out);
    return 1;
  }
  if (gpsroute_exportgpx(gpsroute, out) != 0) {
    fprintf(err, "varnel-gps gpx: cannot write %s: %s\n", out, file_replace_error());
    return 1;
  }
  int written = gpsroute_gpx_trkpts(gpsroute);
  if (!fixes) fprintf(err, "varnel-gps gpx: %s holds no valid fix; the track is empty\n", log);
  printf("%s: %d fixes, %d track points, %d waypoints\n", out, fixes, written, gpsroute->pcnt);
  return 0;
}

void print_fix(const gps_data* d) {
  struct tm tm;
  char ts[32] = "?";
  time_t t = d->time;
  if (gmtime_r(&t, &tm)) strftime(ts, sizeof(ts), "%Y-%m-%dT%H:%M:%SZ", &tm);
  printf("%s  lat %10.6f  lon %11.6f  %6.1f km/h  course %5.1f  quality %d  satellites %d\n", ts,
         static_cast<double>(d->lat), static_cast<double>(d->lon), static_cast<double>(d->speed),
         static_cast<double>(d->direction), d->quality, d->numofsatelites);
  fflush(stdout);
}

// The NMEA log directory of watch --log, as long as the program's may be; a name
// that does not fit is refused (cut, it would be another directory). 0, or 1 with
// the reason on stderr.
int watch_logdir(const char* logdir) {
  static char dir[CONFIG_PATHLEN];
  size_t n = strlen(logdir);
  if (snprintf(dir, sizeof(dir), "%s%s", logdir, n && logdir[n - 1] == '/' ? "" : "/") >= static_cast<int>(sizeof(dir))) {
    fprintf(err, "varnel-gps watch: log directory name too long (%d bytes, at most %d)\n", static_cast<int>(n),
            CONFIG_PATHLEN - 2);
    return 1;
  }
  const char* why = !dir_exist(logdir) ? "no such directory" : access(logdir, W_OK | X_OK) ? strerror(errno) : nullptr;
  if (why) {
    fprintf(err, "varnel-gps watch: cannot write the NMEA log into %s: %s\n", logdir, why);
    return 1;
  }
  gps_logdir = dir;
  gpsflags = GPSFLAG_LOG;
  return 0;
}

// Starts the device; 0, or 1 with why it could not be opened.
int watch_start(const char* device, bool fast) {
  struct sigaction sa = {};
  sa.sa_handler = on_signal;  // no SA_RESTART: a waiting read returns at once
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  gps_file_pacing = fast ? 0 : 1;
  gps_set_device(device);
  gps_start();
  if (gps_isrunning() == 1) return 0;
  const char* why = "";
  if (gps_get_devicetype() == GPS_T_NONE) why = " (not a serial:, file: or gpsd: device)";
  if (gps_get_devicetype() == GPS_T_SERIAL && gps_serial_why[0]) why = gps_serial_why;
  if (gps_get_devicetype() == GPS_T_GPSD && gps_gpsd_why[0]) why = gps_gpsd_why;
  fprintf(err, "varnel-gps watch: cannot open %s%s%s\n", device, *why == ' ' || !*why ? "" : ": ", why);
  return 1;
}

// Prints the fixes until the device ends or a signal comes; true when the NMEA log
// failed on the way (said once, when it happened).
bool watch_loop() {
  bool is_file = gps_get_devicetype() == GPS_T_FILE;
  gps_data last{};
  bool any = false;
  bool log_failed = false;
  while (!interrupted && gps_isrunning() == 1) {
    gps_data* d = gps_loop();
    if (!log_failed && gps_log_error()) {
      fprintf(err, "varnel-gps watch: %s\n", gps_log_error());
      log_failed = true;
    }
    if (!d) {
      // at the end of a file the loop may still hold lines; done when it has none
      if (is_file && gps_file_get_state() == GPSF_END && !gps_has_line()) break;
      if (is_file) usleep(10000);  // a file waiting for its next RMC returns at once
      continue;
    }
    if (!d->valid) continue;
    // a GGA carries no date and falls back to the start time: such repeats of an
    // RMC fix, and fixes that did not change, are not shown again
    if (any && (d->time < last.time || (d->time == last.time && d->lat == last.lat && d->lon == last.lon)))
      continue;
    print_fix(d);
    last = *d;
    any = true;
  }
  return log_failed;
}

int cmd_watch(int argc, char** argv) {
  const char* device = nullptr;
  const char* logdir = nullptr;
  bool verbose = false, fast = false;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-v"))
      verbose = true;
    else if (!strcmp(argv[i], "--fast"))
      fast = true;
    else if (!strcmp(argv[i], "--log") && i + 1 < argc)
      logdir = argv[++i];
    else if (argv[i][0] != '-' && !device)
      device = argv[i];
    else {
      fprintf(stderr, "varnel-gps watch: unexpected argument '%s'\n", argv[i]);
      usage(stderr);
      return 2;
    }
  }
  if (!device) {
    fprintf(stderr, "varnel-gps watch: needs a DEVICE\n");
    usage(stderr);
    return 2;
  }
  setup_log(verbose);
  gpsflags = 0;
  if (logdir && watch_logdir(logdir)) return 1;
  if (watch_start(device, fast)) return 1;
  const bool log_failed = watch_loop();
  int failed = gps_isrunning() == -1;
  gps_stop();
  if (failed) fprintf(err, "varnel-gps watch: reading %s failed (the device went away)\n", device);
  if (log_failed) fprintf(err, "varnel-gps watch: the NMEA log in %s is incomplete\n", logdir);
  return failed || log_failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  file_replace_stop_on_signals("varnel-gps");  // watch takes SIGINT and SIGTERM itself
  starttime = time(nullptr);  // the debug log counts seconds since start, as the program's
  tool_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
  fatal_hook_add(tool_fatal, nullptr);
  if (argc == 2 && !strcmp(argv[1], "--version")) {
    printf("varnel-gps %s\n", VARNEL_VERSION);
    return 0;
  }
  if (argc < 2 || !strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")) {
    usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  if (!strcmp(argv[1], "gpx")) return cmd_gpx(argc - 1, argv + 1);
  if (!strcmp(argv[1], "watch")) return cmd_watch(argc - 1, argv + 1);
  fprintf(stderr, "varnel-gps: unknown command '%s'\n", argv[1]);
  usage(stderr);
  return 2;
}
