// Playback of a recorded NMEA file, one line per read, each RMC held back until its
// recorded time has passed on the GPS clock since the timing was anchored.
#pragma once

#include <sys/types.h>

constexpr int GPSF_NONE = 0;   // closed
constexpr int GPSF_PAUSE = 1;  // paused
constexpr int GPSF_INIT = 2;   // opened, resumed or repositioned; timing not anchored
constexpr int GPSF_RUN = 3;    // playing
constexpr int GPSF_END = 4;    // every byte of the file delivered

// Upcalls of the file device, filled by the shell; an empty slot does nothing.
struct gps_hooks {
  void (*player_show)();  // a file was opened for playback: show the player window
};
extern gps_hooks gps_hook;

constexpr int GPS_FILE_BUFSIZE = 128;
constexpr int GPS_FILE_BULK = 65536;  // bytes read at a time when unpaced

// Off: every line flows at once (loading a log). On by default.
extern int gps_file_pacing;

// Why the last gps_file_device_open failed ("cannot open F: reason"); "" after a good one.
extern char gps_file_why[256];
// Opens the file the device string names ("file:PATH" or "file:sim,PATH").
// Returns 1, or 0 with a log line.
int gps_file_device_open();
void gps_file_device_close();
// Delivers at most one line (with its line end, then a NUL) into ptr: the byte count,
// 0 when nothing is due yet or the file is paused, ended or closed.
int gps_file_device_read(char* ptr, int ptrsize);
// For loading a log, unpaced, into a buffer of the loader's: anchors a file that
// was opened, resumed or moved. Returns 1 when it was moved (gps_file_set_pos)
// since the last call, so the bytes read before are from the old position; 0 when
// not; -1 when paused, ended or closed. From the first call on until the file is
// closed, gps_file_device_read delivers nothing.
int gps_file_device_load_run();
// After gps_file_device_load_run: reads once from the file into buf, at most n
// bytes. Returns their number; 0 at the end of the file (or a failed read), which
// sets GPSF_END, or when not running.
int gps_file_device_load_read(char* buf, int n);
// After gps_file_device_load_run: the descriptor and its position for a load that
// reads ahead itself (with pread, at *pos), or -1 when it may not: not running, or
// bytes read before the load are still to be delivered by gps_file_device_load_read.
int gps_file_device_load_at(off_t* pos);
// The load took n bytes it read itself at the position of gps_file_device_load_at:
// moves the position on by them; n <= 0 (the end of the file, or a failed read)
// sets GPSF_END, as gps_file_device_load_read does.
void gps_file_device_load_took(int n);
int gps_file_get_state();
// GPSF_RUN or GPSF_INIT resume (timing re-anchored), anything else pauses.
void gps_file_set_state(int state);
// Seeks (clamped to 0..size); buffered bytes are dropped and the timing re-anchored.
void gps_file_set_pos(int newpos);
int gps_file_get_pos();
int gps_file_get_size();
