// The browser's file systems cannot reserve space: fallocate, which this
// emcc's C library declares but does not have, says so, and the caller gives
// the file its length instead.
#include <fcntl.h>

#include <cerrno>

extern "C" int fallocate(int, int, off_t, off_t) {
  errno = EOPNOTSUPP;
  return -1;
}
