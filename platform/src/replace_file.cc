/*
 * Writes text to a new file and renames it over `path`, so the target is replaced in one step.
 * MakeNewFile either truncates the caller's temporary name or makes a fresh, exclusively created
 * name in the target's folder. ReplaceFile keeps the old file's permission bits, writes
 * everything, runs the optional before_close hook, then closes and renames. It removes the
 * temporary if any step fails.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/text_file.h"

namespace zimo::platform {
namespace {

// Makes the new file: the caller's name, emptied, or a fresh short one in the
// folder of `path`. The descriptor, or -1 with the errno in *error.
int MakeNewFile(const std::filesystem::path& path, const FileReplacement& how, mode_t mode,
                std::filesystem::path* made, int* error) {
  if (!how.temporary.empty()) {
    *made = how.temporary;
    const int fd = ::open(made->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) *error = errno;
    return fd;
  }
  // Shared by all threads; together with the pid it keeps concurrent callers from picking the same
  // name.
  static std::atomic<unsigned> next{0};
  const std::filesystem::path folder = path.parent_path();
  // O_EXCL fails with EEXIST on a leftover name, so the loop tries another; after 100 collisions
  // it gives up with EEXIST.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".~%.16s%d-%u.tmp", how.tag.c_str(),
                  static_cast<int>(::getpid()), next.fetch_add(1));
    *made = folder.empty() ? std::filesystem::path(name) : folder / name;
    const int fd = ::open(made->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      *error = errno;
      return -1;
    }
  }
  *error = EEXIST;
  return -1;
}

}  // namespace

FileReplaced ReplaceFile(const std::filesystem::path& path, std::string_view text,
                         const FileReplacement& how) {
  FileReplaced result;
  mode_t mode = static_cast<mode_t>(how.new_file_mode);
  struct stat old;
  // Keeps the existing file's permission bits; without a target, new_file_mode applies, still
  // masked by the umask at open.
  if (::stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;
  std::filesystem::path temporary;
  const int fd = MakeNewFile(path, how, mode, &temporary, &result.error);
  if (fd < 0) return result;
  result.made = true;
  int error = 0;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (error == 0 && how.before_close) error = how.before_close(fd);
  // A close failure counts too, since a write error may only surface at close.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  // The target is untouched here, because the rename either failed or never ran.
  if (error != 0) ::unlink(temporary.c_str());
  result.error = error;
  return result;
}

}  // namespace zimo::platform
