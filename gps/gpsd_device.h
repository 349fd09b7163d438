// A receiver shared through gpsd: "gpsd:" (localhost:2947) or "gpsd:HOST:PORT".
// gpsd is asked for raw NMEA; its JSON reports are dropped here, so the GPS loop
// sees the same byte stream as from a serial receiver.
#pragma once

// How long a read waits for gpsd, in ms: the serial read time-out. The fuzzer,
// which has every byte there already, sets 0.
extern int gps_gpsd_wait_ms;

// Host and port of a gpsd device string (without "gpsd:"); 1, or 0 when malformed.
int gps_gpsd_parse(const char* where, char* host, int hostlen, char* port, int portlen);
// Why the last open failed ("" after a good one), for the user.
extern char gps_gpsd_why[256];
// Connects (at most about 2 s) and sends the WATCH request; 1, or 0 with a log line
// and the reason in gps_gpsd_why.
int gps_gpsd_device_open();
void gps_gpsd_device_close();
// At most min(ptrsize, 100) NMEA bytes after at most about 100 ms: the count, 0 when
// nothing came, -1 when gpsd closed the connection or the socket failed.
int gps_gpsd_device_read(char* ptr, int ptrsize);
