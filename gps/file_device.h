// Playback of a recorded NMEA file, one line per read, each RMC held back until its
// recorded time has passed on the GPS clock since the timing was anchored.
#pragma once

constexpr int GPSF_NONE = 0;   // closed
constexpr int GPSF_PAUSE = 1;  // paused
constexpr int GPSF_INIT = 2;   // opened, resumed or repositioned; timing not anchored
constexpr int GPSF_RUN = 3;    // playing
constexpr int GPSF_END = 4;    // every byte of the file delivered

constexpr int GPS_FILE_BUFSIZE = 128;

// Off: every line flows at once (loading a log). On by default.
extern int gps_file_pacing;

// Opens the file the device string names ("file:PATH" or "file:sim,PATH").
// Returns 1, or 0 with a log line.
int gps_file_device_open();
void gps_file_device_close();
// Delivers at most one line (with its line end, then a NUL) into ptr: the byte count,
// 0 when nothing is due yet or the file is paused, ended or closed.
int gps_file_device_read(char* ptr, int ptrsize);
int gps_file_get_state();
// GPSF_RUN or GPSF_INIT resume (timing re-anchored), anything else pauses.
void gps_file_set_state(int state);
// Seeks (clamped to 0..size); buffered bytes are dropped and the timing re-anchored.
void gps_file_set_pos(int newpos);
int gps_file_get_pos();
int gps_file_get_size();
