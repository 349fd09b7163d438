// Replacing a file, the one way every output of the system is written: the bytes go
// to a fresh temporary beside the real target, reach the disk (fsync) and take the
// target's place by one rename, so a reader sees the old file or the new one, never
// half of either, and a failure leaves the old file exactly as it was.
//   - A symbolic link is followed: the link stays, the file it names is replaced.
//   - An existing file keeps its mode (and, where allowed, its owner); a new file
//     gets 0666 less the umask, as any program's would.
//   - An existing character device or FIFO is written in place, never replaced; a
//     directory, block device or socket is refused.
//   - An existing regular file the user may not write is refused, not replaced.
// No temporary is left behind on any path, failure or abort.
#pragma once

#include <climits>
#include <cstddef>
#include <string>

constexpr int FILE_REPLACE_BUFSIZE = 8192;

// One replacement in progress. Fill it with file_replace_open; finish it with
// exactly one of file_replace_commit or file_replace_abort.
struct file_replace {
  int fd;                          // the temporary (or the device); -1 when closed
  bool direct;                     // writing into an existing device or FIFO
  int error;                       // errno of the first failure; 0 while all is well
  int buflen;                      // bytes waiting in buf
  long long written;               // bytes in the file
  long long synced;                // bytes whose write-back has been started
  char target[PATH_MAX];           // the file written: the path with its links followed
  char tmp[PATH_MAX];              // the temporary; empty when direct
  char buf[FILE_REPLACE_BUFSIZE];  // writes are gathered here
};

// Starts replacing path. Returns 0, or -1 with a log line and file_replace_error()
// set; nothing is created then, and fr needs no abort.
int file_replace_open(file_replace* fr, const char* path);
// Appends n bytes: small writes are gathered, what fills the buffer goes to the
// file at once. Returns 0, or -1 once any write failed (the failure is logged
// once; later writes do nothing and commit fails).
int file_replace_write(file_replace* fr, const void* data, size_t n);
// Appends formatted text; as file_replace_write.
int file_replace_printf(file_replace* fr, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes out what the buffer gathered, so the file can be read back through fd
// before the commit. 0, or -1 once any write failed.
int file_replace_flush(file_replace* fr);
// Takes the regular file at path, as it is, for the whole new contents instead of
// writes: it becomes the temporary (renamed, with the temporary's mode and owner),
// so a large file built elsewhere is put in place without being copied. Returns 0;
// 1 when it cannot be taken (a device written in place, bytes already written, or
// path on another file system): nothing changed, nothing logged, write the bytes
// instead; -1 on a failure, logged, with file_replace_error() set: path keeps its
// contents, the target stays, and commit fails.
int file_replace_adopt(file_replace* fr, const char* path);
// Writes out, fsyncs and renames the temporary over the target. Returns 0, or -1
// with a log line and file_replace_error() set: the old file stays, the temporary
// is removed.
int file_replace_commit(file_replace* fr);
// Drops the replacement: the temporary is removed, the old file stays. Can't fail;
// safe on a handle already committed or aborted.
void file_replace_abort(file_replace* fr);
// The whole replacement in one call: path gets exactly these n bytes. 0 or -1 as
// file_replace_commit.
int file_replace_bytes(const char* path, const void* data, size_t n);
// Appending to a log file by the same rules for what the path may be: links are
// followed, a new file gets the umask mode, an existing character device or a
// FIFO with a reader is written in place, anything else that is not a regular file
// is refused. Returns the descriptor, or -1 with file_replace_error() set. Not
// logged: a log writer reports its failures once, itself.
int file_append_open(const char* path);
// Appends the n bytes of one record. A record only partly written when the disk
// filled is cut off again, so a regular file only ever holds whole records.
// 0, or -1 with file_replace_error() set (not logged either).
int file_append(int fd, const void* data, size_t n);
// Reads the whole regular file at path into *out for a reader of the user's
// files. A FIFO, device or directory is refused without being opened for reading
// in a way that could wait (the open does not block). 0 when read; 1 when there is
// no such file (out empty); -1 when it is refused or cannot be read, with a log
// line naming who. Never waits for a writer.
int file_read_user(const char* path, std::string* out, const char* who);
// Removes the temporary of every replacement in progress (a process that ends in
// the middle of one). Async-signal-safe; also runs at exit.
void file_replace_remove_temporaries();
// For a tool: SIGXFSZ is ignored, so a write past the file size limit fails and
// is reported instead of killing the process; SIGINT, SIGTERM and SIGHUP remove
// the temporaries, say "PROG: interrupted; no file was replaced" on stderr and
// end the process with 128 + the signal (130, 143, 129).
void file_replace_stop_on_signals(const char* prog);
// The reason of the last failure of any replacement ("cannot create a temporary
// in DIR: No space left on device"); empty when none failed yet.
const char* file_replace_error();
