// A GPS receiver on a serial port (termios). "serial:comN,SPEED" names the port by
// number: the first existing of /dev/ttyUSB(N-1), /dev/ttyACM(N-1), /dev/ttyS(N-1)
// that is not the system console (a kernel console on a serial line must never be
// reconfigured by a default); "serial:/dev/PATH,SPEED" names the device itself,
// console or not. The port's settings are put back as they were at every close.
#pragma once

constexpr int GPS_SERIAL_SPEEDS = 8;

extern int gps_serial_comport;   // 0-based port number
extern int gps_serial_baudrate;  // index into gps_serial_baudratearray
extern const int gps_serial_baudratearray[GPS_SERIAL_SPEEDS];
extern char gps_serial_device[128];   // "com%d", or the device path
extern char gps_wince_device[256];    // device string chosen in the settings dialog

// Port and speed from the device string; a string of another kind keeps both.
void gps_serial_settings_read_device();
// The file naming the active system consoles, and the device nodes tried for a
// port number (printf patterns of the 0-based index). Tests point them elsewhere.
extern const char* gps_serial_console_list;  // "/sys/class/tty/console/active"
extern const char* gps_serial_port_kinds[3];  // ttyUSB, ttyACM, ttyS
// Why the last open failed, for the user ("com1 would be /dev/ttyS0, the system
// console ..."); empty after a successful open.
extern char gps_serial_why[256];

// 1 when the device node path is one of the active system consoles, else 0 (also
// when the console list cannot be read).
int gps_serial_is_console(const char* path);
// The device node of port index comport: the first candidate that exists and is
// not a system console, or null (a skipped console is logged and noted in
// gps_serial_why). Returns a static buffer.
const char* gps_serial_port_path(int comport);
// Opens and configures the port; 1, or 0 with a log line naming the failing step.
int gps_serial_device_open();
// Puts the port's settings back as they were before the open, then closes it.
void gps_serial_device_close();
// At most min(ptrsize, 100) bytes after at most about 100 ms: the count, 0 when
// nothing came, -1 on a read error or when the device hung up.
int gps_serial_device_read(char* ptr, int ptrsize);
