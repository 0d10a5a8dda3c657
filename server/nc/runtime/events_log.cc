/*
 * Appends one heading and message pair to the events log as a single record, opening the file,
 * locking it exclusively, writing and closing it again on every call.
 */
#include "nc/runtime/events_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "platform/win_path.h"

namespace zimo::nc {

bool AppendEventsLog(const std::string& path, std::string_view heading, std::string_view message) {
  if (path.empty()) return false;
  const std::string host = platform::ToHostPath(path).string();
  const int fd = ::open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Other writers wait while this record goes in, so two controllers'
  // records never interleave.
  (void)::flock(fd, LOCK_EX);
  std::string text;
  text.reserve(heading.size() + message.size() + 4);
  // A record "H" with message "M" goes in as "H<TAB>M.\n\n"; the four reserved extra bytes hold
  // the tab, period and two newlines.
  text.append(heading).append("\t").append(message).append(".\n\n");
  bool ok = true;
  const char* p = text.data();
  std::size_t left = text.size();
  // A short write goes on from where it stopped, while a write returning zero or less ends the
  // loop with false and keeps whatever already went in.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  (void)::flock(fd, LOCK_UN);
  ::close(fd);
  return ok;
}

}  // namespace zimo::nc
