// A GPS receiver on a serial port (termios). "serial:comN,SPEED" names the port by
// number: the first existing of /dev/ttyUSB(N-1), /dev/ttyACM(N-1), /dev/ttyS(N-1);
// "serial:/dev/PATH,SPEED" names the device itself.
#pragma once

constexpr int GPS_SERIAL_SPEEDS = 8;

extern int gps_serial_comport;   // 0-based port number
extern int gps_serial_baudrate;  // index into gps_serial_baudratearray
extern const int gps_serial_baudratearray[GPS_SERIAL_SPEEDS];
extern char gps_serial_device[128];   // "com%d", or the device path
extern char gps_wince_device[256];    // device string chosen in the settings dialog

// Port and speed from the device string; a string of another kind keeps both.
void gps_serial_settings_read_device();
// The device node of port index comport, or null when none of the candidates exists.
// Returns a static buffer.
const char* gps_serial_port_path(int comport);
// Opens and configures the port; 1, or 0 with a log line naming the failing step.
int gps_serial_device_open();
void gps_serial_device_close();
// At most min(ptrsize, 100) bytes after at most about 100 ms: the count, 0 when
// nothing came, -1 on a read error or when the device hung up.
int gps_serial_device_read(char* ptr, int ptrsize);
