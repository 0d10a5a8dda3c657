#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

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
  // As for reading: opened without waiting and emptied only once it shows
  // itself a plain file, so a named pipe or a device under the name is
  // refused instead of waited on (or written into).
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) ::close(fd);
  return file;
}

ReplacingFile::~ReplacingFile() {
  if (file_ != nullptr) (void)Finish(false);
}

std::FILE* ReplacingFile::Open(const char* path) {
  if (path == nullptr || path[0] == '\0' || file_ != nullptr) return nullptr;
  target_ = path;
  temporary_.clear();
  struct stat info;
  const bool exists = ::stat(path, &info) == 0;
  // Only a plain file is written (a named pipe or a device is refused).
  if (exists && !S_ISREG(info.st_mode)) return nullptr;
  // A link names the file it points to: that one is replaced.
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  if (!ec) target_ = real.string();
  // Refused as writing into it would be.
  if (exists && ::access(path, W_OK) != 0) return nullptr;
  const mode_t mode = exists ? (info.st_mode & 07777) : 0666;
  const std::filesystem::path folder = std::filesystem::path(target_).parent_path();
  static std::atomic<unsigned> next{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[48];
    std::snprintf(name, sizeof name, ".~exp%d-%u.tmp", static_cast<int>(::getpid()),
                  next.fetch_add(1));
    const std::filesystem::path temporary =
        folder.empty() ? std::filesystem::path(name) : folder / name;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      // No new file beside it (a folder this user may not write, say): the
      // file itself is written in place, as it always could be.
      file_ = OpenForWriting(path);
      return file_;
    }
    // The file kept its own permissions, whatever the mask of new files.
    if (exists) (void)::fchmod(fd, mode);
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
      ::close(fd);
      ::unlink(temporary.c_str());
      return nullptr;
    }
    temporary_ = temporary.string();
    return file_;
  }
  return nullptr;
}

namespace {

bool CopyInto(const std::string& from, const std::string& to) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) return false;
  std::FILE* out = OpenForWriting(to.c_str());
  bool ok = out != nullptr;
  char buffer[65536];
  while (ok) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
    if (n > 0 && std::fwrite(buffer, 1, n, out) != n) ok = false;
    if (n < sizeof buffer) {
      if (std::ferror(in)) ok = false;
      break;
    }
  }
  std::fclose(in);
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  return ok;
}

}  // namespace

bool ReplacingFile::Finish(bool written) {
  if (file_ == nullptr) return false;
  if (std::fclose(file_) != 0) written = false;
  file_ = nullptr;
  if (temporary_.empty()) return written;
  if (written && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    // The name cannot be replaced (a file mounted there, a folder that keeps
    // others' files): what was written whole is copied into it in place.
    written = CopyInto(temporary_, target_);
  }
  ::unlink(temporary_.c_str());
  temporary_.clear();
  return written;
}

}  // namespace zimo::labhelper
