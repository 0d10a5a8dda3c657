#include "controls/replacing_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

namespace zimo::controls {

namespace fs = std::filesystem;

namespace {

constexpr char kTemporaryPrefix[] = ".~upload";

// The system's words for an errno value ("No space left on device").
std::string Cause(int err) { return err != 0 ? std::strerror(err) : "the write failed"; }
constexpr char kTemporarySuffix[] = ".tmp";

// A link names the file it points to: that one is written, also when it does
// not exist yet (a dangling link). Links that go round in circles end at the
// last one followed.
fs::path FollowLinks(const fs::path& path) {
  std::error_code ec;
  fs::path target = path;
  for (int hop = 0; hop < 40 && fs::is_symlink(fs::symlink_status(target, ec)); ++hop) {
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  const fs::path real = fs::weakly_canonical(target, ec);
  return ec ? target : real;
}

// The process id in a new file's name (".~upload<pid>-<n>.tmp"), or 0 when
// the name is not one of ours.
pid_t WriterOf(const std::string& name) {
  const std::string prefix = kTemporaryPrefix;
  const std::string suffix = kTemporarySuffix;
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return 0;
  }
  const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const size_t dash = middle.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == middle.size()) return 0;
  long pid = 0;
  for (size_t i = 0; i < middle.size(); ++i) {
    const char c = middle[i];
    if (i == dash) continue;
    if (c < '0' || c > '9') return 0;
    if (i < dash) {
      pid = pid * 10 + (c - '0');
      if (pid > 0x3fffffff) return 0;
    }
  }
  return static_cast<pid_t>(pid);
}

// The folders this process's writers hold locked, and the thread of each:
// another lock of the same folder from that thread would wait for itself
// (a lock belongs to the open folder, not to the process).
struct HeldFolders {
  std::mutex mu;
  std::map<std::pair<unsigned long, unsigned long>, std::thread::id> by_folder;
};
HeldFolders& Held() {
  static HeldFolders* held = new HeldFolders;  // outlives writers left at exit
  return *held;
}

// New files of writers that no longer run: what a killed upload left.
void RemoveLeftovers(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const pid_t pid = WriterOf(it->path().filename().string());
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
  }
}

}  // namespace

ReplacingTextFile::~ReplacingTextFile() { (void)Finish(false); }

void ReplacingTextFile::Unlock() {
  if (holds_folder_) {
    std::lock_guard<std::mutex> hold(Held().mu);
    Held().by_folder.erase(folder_id_);
    holds_folder_ = false;
  }
  if (lock_ >= 0) ::close(lock_);  // closing gives the lock up
  lock_ = -1;
}

bool ReplacingTextFile::Open(const fs::path& path, bool append) {
  (void)Finish(false);
  failure_.clear();
  std::error_code ec;
  target_ = FollowLinks(path);
  const fs::path folder = target_.parent_path();
  // Another writer of this folder finishes first, so an append starts from
  // what it wrote. A folder that cannot be opened to lock is written unlocked.
  // A writer of this thread that holds the folder already is paused in an
  // event handler that started this one: this one writes without the lock.
  lock_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat folder_stat {};
  if (lock_ >= 0 && ::fstat(lock_, &folder_stat) == 0) {
    folder_id_ = {static_cast<unsigned long>(folder_stat.st_dev),
                  static_cast<unsigned long>(folder_stat.st_ino)};
    bool nested = false;
    {
      std::lock_guard<std::mutex> hold(Held().mu);
      const auto it = Held().by_folder.find(folder_id_);
      nested = it != Held().by_folder.end() && it->second == std::this_thread::get_id();
    }
    if (nested) {
      ::close(lock_);
      lock_ = -1;
    } else {
      while (::flock(lock_, LOCK_EX) != 0 && errno == EINTR) {
      }
      std::lock_guard<std::mutex> hold(Held().mu);
      Held().by_folder[folder_id_] = std::this_thread::get_id();
      holds_folder_ = true;
    }
  }
  RemoveLeftovers(folder);
  const bool exists = fs::exists(target_, ec);
  if (exists && !fs::is_regular_file(target_, ec)) {
    failure_ = "not a plain file";
    Unlock();
    return false;
  }
  if (exists && ::access(target_.c_str(), W_OK) != 0) {
    failure_ = Cause(errno);
    Unlock();
    return false;
  }
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%d-%u%s", kTemporaryPrefix, static_cast<int>(::getpid()),
                  serial.fetch_add(1), kTemporarySuffix);
    const fs::path temporary = folder.empty() ? fs::path(name) : folder / name;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      failure_ = Cause(errno);
      Unlock();
      return false;
    }
    ::close(fd);
    temporary_ = temporary;
    if (exists) {
      // The new file keeps the old one's permissions, and with append its text.
      fs::permissions(temporary_, fs::status(target_, ec).permissions(), ec);
      if (append && !fs::copy_file(target_, temporary_, fs::copy_options::overwrite_existing, ec)) {
        (void)Finish(false);
        failure_ = ec.message();
        return false;
      }
    }
    auto writer = platform::TextFileWriter::Open(
        temporary_, append ? platform::TextFileWriter::Mode::kAppend
                           : platform::TextFileWriter::Mode::kTruncate);
    if (!writer.ok()) {
      (void)Finish(false);
      failure_ = Cause(writer.status().os_error());
      return false;
    }
    writer_.emplace(std::move(*writer));
    return true;
  }
  failure_ = "no new file could be named in the folder";
  Unlock();
  return false;
}

bool ReplacingTextFile::Finish(bool complete) {
  if (temporary_.empty()) {
    Unlock();
    return false;
  }
  if (writer_.has_value()) {
    const platform::Status closed = writer_->Close();
    if (!closed.ok()) {
      if (complete) failure_ = Cause(closed.os_error());
      complete = false;
    }
    writer_.reset();
  }
  std::error_code ec;
  if (complete) {
    fs::rename(temporary_, target_, ec);
    if (ec) {
      failure_ = ec.message();
      complete = false;
    }
  }
  if (!complete) fs::remove(temporary_, ec);
  temporary_.clear();
  Unlock();
  return complete;
}

std::string OutputFileFailure(const std::string& path, const std::string& cause, bool writing) {
  std::string text = std::string(writing ? "Unable to write output file \"" : "Unable to create output file \"") +
                     path + "\"!";
  if (!cause.empty()) text += "\r\n" + cause + ".";
  if (writing) text += " The upload was not kept.";
  return text;
}

}  // namespace zimo::controls
