/* libvarnel_alloc_fail.so: an LD_PRELOAD shim that makes one allocation fail, so a
 * test can show what a program does when memory runs out at a chosen place.
 *
 *   VARNEL_FAIL_MALLOC=SIZE   the first malloc of exactly SIZE bytes returns null
 *                             (errno ENOMEM); every other call is served as usual
 *
 * Programs built with the sanitizer bring their own malloc, which this cannot
 * replace. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t size);

void* malloc(size_t size) {
  static long fail = -1; /* -1: not read yet, 0: nothing to fail */
  if (fail < 0) {
    const char* v = getenv("VARNEL_FAIL_MALLOC");
    fail = v ? atol(v) : 0;
  }
  if (fail > 0 && size == (size_t)fail) {
    fail = 0;
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}
