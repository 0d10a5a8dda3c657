#include "controls/replacing_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <system_error>

namespace zimo::controls {

namespace fs = std::filesystem;

ReplacingTextFile::~ReplacingTextFile() { (void)Finish(false); }

bool ReplacingTextFile::Open(const fs::path& path, bool append) {
  (void)Finish(false);
  std::error_code ec;
  target_ = path;
  // A link names the file it points to: that one is replaced.
  const fs::path real = fs::canonical(path, ec);
  if (!ec) target_ = real;
  const bool exists = fs::exists(target_, ec);
  if (exists && (!fs::is_regular_file(target_, ec) || ::access(target_.c_str(), W_OK) != 0)) {
    return false;
  }
  const fs::path folder = target_.parent_path();
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".~upload%d-%u.tmp", static_cast<int>(::getpid()),
                  serial.fetch_add(1));
    const fs::path temporary = folder.empty() ? fs::path(name) : folder / name;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    ::close(fd);
    temporary_ = temporary;
    if (exists) {
      // The new file keeps the old one's permissions, and with append its text.
      fs::permissions(temporary_, fs::status(target_, ec).permissions(), ec);
      if (append && !fs::copy_file(target_, temporary_, fs::copy_options::overwrite_existing, ec)) {
        (void)Finish(false);
        return false;
      }
    }
    auto writer = platform::TextFileWriter::Open(
        temporary_, append ? platform::TextFileWriter::Mode::kAppend
                           : platform::TextFileWriter::Mode::kTruncate);
    if (!writer.ok()) {
      (void)Finish(false);
      return false;
    }
    writer_.emplace(std::move(*writer));
    return true;
  }
  return false;
}

bool ReplacingTextFile::Finish(bool complete) {
  if (temporary_.empty()) return false;
  if (writer_.has_value()) {
    if (!writer_->Close().ok()) complete = false;
    writer_.reset();
  }
  std::error_code ec;
  if (complete) {
    fs::rename(temporary_, target_, ec);
    if (ec) complete = false;
  }
  if (!complete) fs::remove(temporary_, ec);
  temporary_.clear();
  return complete;
}

}  // namespace zimo::controls
