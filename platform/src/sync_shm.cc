/*
 * Implements the shared-memory objects declared in sync_shm.h. AcquireSegment opens a name under
 * the guard lock; when the name is missing, SegmentOpener publishes a fully initialised file
 * through a temporary name and link(). A per-process SegmentRegistry, keyed by device and inode,
 * makes every acquisition of the same file return the one Segment already mapped here. Adopt uses
 * the holder-lock probe to treat an existing file as live, checked by size and magic, or as
 * abandoned, then resized and re-initialised.
 */
#include "sync_shm.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/home.h"

namespace zimo::platform::internal {
namespace {

constexpr char kShmDir[] = "/dev/shm";
// Longer names would be cut by ObjectName and could then meet.
constexpr size_t kMaxNameLength = 200;
// A name that is replaced this often while we open it is being fought over.
constexpr int kMaxAttempts = 1000;

// These are separate one-byte ranges, so the exclusive guard on byte 0 never conflicts with the
// shared holder locks on byte 1.
constexpr off_t kGuardByte = 0;
constexpr off_t kHolderByte = 1;

// Sets or tests a lock on the single byte at `start`. The EINTR retry lets the blocking
// F_OFD_SETLKW wait survive signals, while F_OFD_SETLK returns -1 at once when another open file
// description holds a conflicting lock.
int Fcntl(int fd, int cmd, short type, off_t start) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(fd, cmd, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Device and inode identify the file itself, so a name that was unlinked and created again yields
// a different key from the file mapped before.
Result<SegmentKey> KeyOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Status::FromErrno("fstat of a shared object", errno);
  return SegmentKey{st.st_dev, st.st_ino};
}

// Maps `size` bytes from offset 0. Callers size the file first, because pages past the file's end
// cannot be used.
Result<void*> MapShared(int fd, size_t size, const std::string& path) {
  void* addr = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (addr == MAP_FAILED) return Status::FromErrno("mmap of " + path, errno);
  return addr;
}

}  // namespace

// Segments mapped by this process, by file identity.
class SegmentRegistry {
 public:
  static SegmentRegistry& Get() {
    static SegmentRegistry* registry = new SegmentRegistry;  // never destroyed: used at exit
    return *registry;
  }

  std::shared_ptr<Segment> Find(const SegmentKey& key) {
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    // lock() yields null for a segment whose last handle is gone, even while its entry lingers, so
    // a dying segment is never handed out again.
    return it == map_.end() ? nullptr : it->second.lock();
  }
  void Insert(const std::shared_ptr<Segment>& segment) {
    std::lock_guard lock(mu_);
    // Overwrites any expired entry still under this key. registered_ tells the destructor to clean
    // the entry up.
    map_[segment->key_] = segment;
    segment->registered_ = true;
  }
  // Called by a dying segment; a live replacement under the same key stays.
  void EraseExpired(const SegmentKey& key) {
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    // Only an expired entry is erased because a new segment for the same file may have been
    // inserted after the old one's count reached zero but before its destructor got here.
    if (it != map_.end() && it->second.expired()) map_.erase(it);
  }

 private:
  SegmentRegistry() {
    // A fork while another thread holds mu_ must not leave the child locked
    // out. The child opens objects anew, with holder locks of its own; the
    // handles it inherited share the parent's.
    ::pthread_atfork([] { Get().mu_.lock(); }, [] { Get().mu_.unlock(); },
                     [] {
                       // With the map empty, Find in the child returns nothing, so the child's
                       // next AcquireSegment opens and maps the object afresh.
                       Get().map_.clear();
                       Get().mu_.unlock();
                     });
  }

  std::mutex mu_;
  std::map<SegmentKey, std::weak_ptr<Segment>> map_;
};

// Friend of Segment: builds segments and hands them to the registry.
struct SegmentOpener {
  // Called once the object is under its real name. The destructor unlinks path_, so path_ must
  // name the published file, not the temporary one the segment was built with.
  static Status Register(const std::shared_ptr<Segment>& segment, const std::string& path) {
    Result<SegmentKey> key = KeyOf(segment->fd());
    if (!key.ok()) return key.status();
    segment->path_ = path;
    segment->key_ = *key;
    SegmentRegistry::Get().Insert(segment);
    return Status::Ok();
  }

  // A brand-new object, written under a temporary name and then linked.
  static Result<AcquiredSegment> Publish(const std::string& path, const SegmentType& type) {
    Result<TempObject> temp = CreateTempObject(type.size);
    if (!temp.ok()) return temp.status();
    Result<void*> addr = MapShared(temp->fd.get(), type.size, temp->path);
    if (!addr.ok()) {
      ::unlink(temp->path.c_str());
      return addr.status();
    }
    std::string temp_path = temp->path;
    auto segment = std::make_shared<Segment>(std::move(temp->fd), *addr, type.size, temp_path);
    segment->held_here_ = type.held_here;
    Status status = type.init(segment->data());
    // The holder lock is taken before the name becomes visible, so an opener that probes with
    // OthersHold never sees the new object as abandoned.
    if (status.ok()) status = HoldShared(segment->fd());
    // Whoever opens the name before we are done waits at the guard.
    if (status.ok()) status = GuardLock(segment->fd());
    if (!status.ok()) {
      ::unlink(temp_path.c_str());
      return status;
    }
    status = LinkInPlace(temp_path, path);
    if (!status.ok()) return status;  // kAlreadyExists: the caller opens the winner's
    status = Register(segment, path);
    if (status.ok() && type.on_created) status = type.on_created(*segment);
    // The guard is released only after on_created, so an opener waiting in GuardLock sees the
    // finished object.
    GuardUnlock(segment->fd());
    if (!status.ok()) return status;
    return AcquiredSegment{std::move(segment), false};
  }

  // `fd` is open on `path` and holds the guard.
  static Result<AcquiredSegment> Adopt(UniqueFd fd, const std::string& path,
                                       const SegmentType& type, OpenMode mode) {
    Result<SegmentKey> key = KeyOf(fd.get());
    if (!key.ok()) return key.status();
    // This process already maps the file, so that segment is handed out whatever size or magic the
    // file claims.
    if (std::shared_ptr<Segment> mine = SegmentRegistry::Get().Find(*key)) {
      return AcquiredSegment{std::move(mine), true};  // closing fd drops the guard
    }
    Result<bool> others = OthersHold(fd.get());
    if (!others.ok()) return others.status();
    // Fresh means no other open file description holds the file. Its contents are then leftovers,
    // and they are rewritten rather than trusted.
    const bool fresh = !*others;
    if (fresh && mode == OpenMode::kOpenExisting) {
      // Left behind by processes that are all gone: it no longer exists.
      ::unlink(path.c_str());
      return Status(Code::kNotFound, std::string("no ") + type.what + " " + path);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Status::FromErrno("fstat of " + path, errno);
    // A live object of the wrong size belongs to another type. A fresh one of any size is
    // truncated or extended to type.size before it is mapped.
    if (static_cast<size_t>(st.st_size) != type.size) {
      if (!fresh) {
        return Status(Code::kBadData, path + " is in use but is not a " + type.what);
      }
      if (::ftruncate(fd.get(), static_cast<off_t>(type.size)) != 0) {
        return Status::FromErrno("resize of " + path, errno);
      }
    }
    Result<void*> addr = MapShared(fd.get(), type.size, path);
    if (!addr.ok()) return addr.status();
    auto segment = std::make_shared<Segment>(std::move(fd), *addr, type.size, path);
    segment->held_here_ = type.held_here;
    Status status;
    if (fresh) {
      status = type.init(segment->data());
    } else {
      uint32_t magic;
      std::memcpy(&magic, segment->data(), sizeof magic);
      if (magic != type.magic) {
        status = Status(Code::kBadData, path + " is in use but is not a " + type.what);
      }
    }
    if (status.ok()) status = HoldShared(segment->fd());
    if (status.ok()) status = Register(segment, path);
    // on_created runs only when this call re-initialised the file, while the guard still keeps
    // other openers out.
    if (status.ok() && fresh && type.on_created) status = type.on_created(*segment);
    GuardUnlock(segment->fd());
    if (!status.ok()) return status;
    // existed is false for a re-initialised leftover, because this call made its contents.
    return AcquiredSegment{std::move(segment), !fresh};
  }
};

// This is plain concatenation, so the object name supplies the leading slash: for example,
// "/zimo-x" becomes "/dev/shm/zimo-x".
std::string ShmPath(std::string_view object_name) {
  std::string path = kShmDir;
  path += object_name;
  return path;
}

Status CheckObjectName(std::string_view kind, std::string_view name) {
  if (name.empty()) return Status(Code::kInvalidArgument, std::string(kind) + " name is empty");
  if (name.size() > kMaxNameLength) {
    return Status(Code::kInvalidArgument, std::string(kind) + " name is longer than " +
                                              std::to_string(kMaxNameLength) + " characters");
  }
  if (name.find('\0') != std::string_view::npos) {
    return Status(Code::kInvalidArgument, std::string(kind) + " name holds a NUL character");
  }
  return Status::Ok();
}

// Uniqueness rests on the pid, a per-process counter and a random salt. When getrandom cannot fill
// the salt without blocking, the low bits of a stack address are used instead. Example: pid 1234,
// counter 0 and salt 0x1f give "~1234-0-0000001f".
std::string HiddenUniqueName() {
  static std::atomic<uint32_t> counter{0};
  uint32_t salt = 0;
  if (::getrandom(&salt, sizeof salt, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof salt)) {
    salt = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&salt));
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "~%d-%u-%08x", static_cast<int>(::getpid()),
                counter.fetch_add(1, std::memory_order_relaxed), salt);
  return buf;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Blocks until no other open file description holds byte 0. OFD locks belong to the description,
// so two descriptors opened by the same process also exclude each other.
Status GuardLock(int fd) {
  if (Fcntl(fd, F_OFD_SETLKW, F_WRLCK, kGuardByte) != 0) {
    return Status::FromErrno("lock of a shared object's guard", errno);
  }
  return Status::Ok();
}

void GuardUnlock(int fd) { Fcntl(fd, F_OFD_SETLK, F_UNLCK, kGuardByte); }

// Non-blocking: it fails only if some description holds a write lock on byte 1. The shown code
// only ever tests for such a lock, with F_OFD_GETLK.
Status HoldShared(int fd) {
  if (Fcntl(fd, F_OFD_SETLK, F_RDLCK, kHolderByte) != 0) {
    return Status::FromErrno("holder lock of a shared object", errno);
  }
  return Status::Ok();
}

Result<bool> OthersHold(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kHolderByte;
  lock.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
    return Status::FromErrno("holder query of a shared object", errno);
  }
  // F_OFD_GETLK leaves l_type as F_UNLCK when no lock held by another description would conflict
  // with the probed write lock, that is, when nobody else holds the object.
  return lock.l_type != F_UNLCK;
}

bool PathRefersTo(const std::string& path, int fd) {
  struct stat by_name, by_fd;
  // A failed stat, for example ENOENT after the name was removed, counts as not referring.
  if (::stat(path.c_str(), &by_name) != 0 || ::fstat(fd, &by_fd) != 0) return false;
  return by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

Result<TempObject> CreateTempObject(size_t size) {
  TempObject temp;
  temp.path = ShmPath(ObjectName("tmp", HiddenUniqueName()));
  // O_EXCL refuses an existing name and O_NOFOLLOW refuses a symbolic link, so on success the
  // descriptor is a file this call created, accessible only to its owner.
  temp.fd =
      UniqueFd(::open(temp.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!temp.fd) return Status::FromErrno("create of " + temp.path, errno);
  if (::ftruncate(temp.fd.get(), static_cast<off_t>(size)) != 0) {
    int err = errno;
    ::unlink(temp.path.c_str());
    return Status::FromErrno("resize of " + temp.path, err);
  }
  return temp;
}

Status LinkInPlace(const std::string& temp_path, const std::string& path) {
  // Unlike rename, link fails with EEXIST rather than replace an object someone published first.
  int rc = ::link(temp_path.c_str(), path.c_str());
  // errno is saved before unlink can overwrite it. The temporary name is removed on both paths,
  // and the open descriptor keeps the file itself alive.
  int err = errno;
  ::unlink(temp_path.c_str());
  if (rc == 0) return Status::Ok();
  if (err == EEXIST) return Status(Code::kAlreadyExists, path + " appeared meanwhile");
  return Status::FromErrno("publish of " + path, err);
}

Segment::Segment(UniqueFd fd, void* addr, size_t size, std::string path)
    : fd_(std::move(fd)),
      addr_(addr),
      size_(size),
      path_(std::move(path)),
      owner_pid_(::getpid()) {}

Segment::~Segment() {
  // Drops this process's registry entry unless a newer segment has already replaced it.
  if (registered_) SegmentRegistry::Get().EraseExpired(key_);
  if (held_here_ != nullptr && held_here_(addr_)) {
    // A thread still owns the mutex in here and the C library's robust list
    // points into this mapping: keep the mapping and our hold on the object.
    (void)fd_.release();
    return;
  }
  const bool ours = owner_pid_ == ::getpid();
  if (ours && GuardLock(fd_.get()).ok()) {
    Result<bool> others = OthersHold(fd_.get());
    // All three conditions must hold: the guard, no other holder, and the name still on this very
    // file. An object created again under the same name is therefore left alone.
    if (others.ok() && !*others && PathRefersTo(path_, fd_.get())) ::unlink(path_.c_str());
  }
  ::munmap(addr_, size_);
  // Closing the descriptor drops the guard and the holder lock.
}

bool IsOwnThread(pid_t tid) {
  if (tid <= 0) return false;
  char path[64];
  // /proc/self/task holds one entry per thread of the calling process, so the stat succeeds only
  // for its own threads.
  std::snprintf(path, sizeof path, "/proc/self/task/%d", static_cast<int>(tid));
  struct stat st;
  return ::stat(path, &st) == 0;
}

Result<AcquiredSegment> AcquireSegment(const std::string& path, const SegmentType& type,
                                       OpenMode mode) {
  // Each pass opens the name afresh. Losing a creation race, or finding the name replaced while
  // waiting for the guard, costs one pass, up to kMaxAttempts.
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
      if (errno != ENOENT) return Status::FromErrno("open of " + path, errno);
      if (mode == OpenMode::kOpenExisting) {
        return Status(Code::kNotFound, std::string("no ") + type.what + " " + path);
      }
      Result<AcquiredSegment> made = SegmentOpener::Publish(path, type);
      // Another process linked its object first, so the next pass opens that one.
      if (!made.ok() && made.status().code() == Code::kAlreadyExists) continue;
      return made;
    }
    // Waits here while a publisher, or a process deciding on removal, holds the guard.
    if (Status status = GuardLock(fd.get()); !status.ok()) return status;
    // Removed or replaced while we waited: start again with what the name
    // refers to now.
    if (!PathRefersTo(path, fd.get())) continue;
    return SegmentOpener::Adopt(std::move(fd), path, type, mode);
  }
  return Status(Code::kOsError, path + " kept being replaced while it was opened");
}

Status UnlinkHomeObjects() {
  // Only names starting with this prefix are removed. Mappings already open stay usable after
  // their names are gone.
  const std::string prefix = "zimo-" + HomeHash() + "-";
  DIR* dir = ::opendir(kShmDir);
  if (dir == nullptr) return Status::FromErrno(std::string("listing of ") + kShmDir, errno);
  Status first_error;
  while (struct dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    // ENOENT means another process removed the entry first, so it is not counted. Only the first
    // other failure is kept, and the listing continues past it.
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) != 0 && errno != ENOENT && first_error.ok()) {
      // Built by appending (not operator+ on a temporary), which GCC 12
      // takes for an overrun of the temporary's inline buffer.
      std::string what = "removal of ";
      what.append(kShmDir).append("/").append(entry->d_name);
      first_error = Status::FromErrno(what, errno);
    }
  }
  ::closedir(dir);
  return first_error;
}

}  // namespace zimo::platform::internal
