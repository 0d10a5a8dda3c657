#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zimo::labhelper {

// The lab's file names are host paths, used as they stand: a name is never
// matched without regard to case (Exp.cfg and exp.cfg are two files) and a
// backslash is a character of the name.

std::FILE* OpenForReading(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  // Opened without waiting and its type checked before anything is read:
  // a named pipe would otherwise wait for a writer, and a device may never
  // end.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) ::close(fd);
  return file;
}

std::FILE* OpenForWriting(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  return std::fopen(path, "wb");
}

}  // namespace zimo::labhelper
