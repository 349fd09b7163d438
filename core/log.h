// The debug log, the fatal exit, byte cursors, file tests and small utilities.
// Every log line goes to stderr and is appended to logpath + "logfile.txt"; the file
// is opened and closed per line so it is complete even after an abrupt end.
#pragma once

#include <sys/stat.h>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>

extern time_t starttime;  // wall-clock start of the log; 0 until d_print_init
// Whether log lines also go to stderr (true); a tool clears it so that its own
// messages stand alone on the terminal. The log file gets every line either way.
extern bool d_print_stderr;

// Starts the log: deletes the previous logfile.txt and writes the banner. Can't fail.
void d_print_init();
// One printf-style log line with the "%-6d %s" seconds prefix. Can't fail; a log
// file that cannot be opened only loses the file copy of the line.
int d_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// d_printf with its arguments in a va_list. Can't fail.
int d_vprintf(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));
// Ends the process with status nr after the fatal hooks of core/hooks.h have run,
// handing them the last log line as the reason. Does not return.
[[noreturn]] void errorexit(int nr);
// The text of the last log line, without its time prefix ("" before the first).
const char* d_last_line();
// Prints the call stack to the log (best effort).
void d_print_backtrace();
// Frame texts of the current stack, released with ml_free of the array; null when
// no capture is possible (then *cnt is untouched).
char** get_backtrace(int* cnt);
// Writes resource usage to the log. Can't fail.
void d_print_stat();

// Byte cursors: raw copies, no bounds checks; the caller guarantees room.
char* mempush(char* mem, const void* source, int size);
char* mempop(char* mem, void* dest, int size);
// Copies the zero-terminated text at mem (terminator included) to dest, stores the
// bytes consumed in *size and returns the position behind the terminator.
char* memstrpop(char* mem, char* dest, int* size);
// Exchanges two areas of at most 32 bytes; more is fatal (exit -1).
void memswap(void* mem1, void* mem2, int size);

// Writes all n bytes to fd, retrying short writes; returns the bytes written
// (fewer only when the descriptor fails).
size_t fd_write_all(int fd, const char* p, size_t n);
// open(2) that never yields descriptor 0, which the modules' state records read as
// "no file" (possible when the program was started with stdin closed). -1 on failure.
int fd_open(const char* fn, int flags, mode_t mode = 0);

// stat of fn in a static record (overwritten by the next call), or null.
struct stat* file_exist(const char* fn);
// As file_exist, but null also when fn is not a directory. Own static record.
struct stat* dir_exist(const char* fn);

uint64_t getticks();
int cmpf(float a, float b);
int cmpd(double d1, double d2);
// "value:NAME,NAME" of the set bits; names one per line in text, bit 0 first.
// Returns a static 255-byte buffer.
char* flags2text(int f, const char* text);
