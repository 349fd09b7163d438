// GPS state shared with the configuration: the device string and the flags.
#pragma once

constexpr int GPSFLAG_LOG = 1;  // write received lines to the NMEA log

extern int gpsflags;

// Remembers a new device string; restarts a running or failed GPS with it.
void gps_set_device(const char* device);
const char* gps_get_device();
