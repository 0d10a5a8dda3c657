#include "mutex_waits.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

#include "platform/debug.h"
#include "sync_process.h"
#include "sync_shm.h"

namespace zimo::platform::internal {
namespace {

constexpr uint32_t kTableMagic = 0x54494157;  // "WAIT"
// Threads of one home that wait for a shared mutex at the same time. Should
// more ever wait, the rest are not vouched for (see the header).
constexpr int kSlots = 256;
// Longer chains of waiting threads are not followed to their end (and the
// wait is not vouched for).
constexpr int kMostHops = 64;
// "/dev/shm" and the longest object name, with its NUL.
constexpr size_t kPathSize = 272;

struct WaitDetail {
  uint64_t dev;
  uint64_t ino;
  uint64_t address;  // the mutex block in the waiter's process
  char path[kPathSize];
};

// Slot i is in use while pid[i] is not 0 (written last, cleared first).
// A process is told apart from a later one with the same pid by its start
// time (0 when unknown).
struct WaitTable {
  uint32_t magic;
  uint32_t reserved;
  pthread_mutex_t mutex;
  int32_t pid[kSlots];
  int32_t tid[kSlots];
  uint64_t start_ticks[kSlots];
  WaitDetail detail[kSlots];
};

WaitTable& TableOf(Segment& segment) { return *static_cast<WaitTable*>(segment.data()); }

Status InitTable(void* data) {
  auto* table = new (data) WaitTable{};
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  // Handed to the next waiter on release, as every shared mutex is (see
  // there); it is never held while waiting for anything else.
  pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
  int rc = pthread_mutex_init(&table->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) return Status::FromErrno("initialisation of the mutex wait table", rc);
  table->magic = kTableMagic;
  return Status::Ok();
}

bool HeldHere(const void* data) {
  const auto* table = static_cast<const WaitTable*>(data);
  const auto word = static_cast<unsigned>(
      reinterpret_cast<const std::atomic<int>*>(&table->mutex.__data.__lock)->load());
  return IsOwnThread(static_cast<pid_t>(word & FUTEX_TID_MASK));
}

// False when the table cannot be locked (the wait then goes unchecked). A
// holder that ended leaves at worst a record of a dead thread, which the
// walks drop.
bool LockTable(WaitTable& table) {
  int rc = pthread_mutex_lock(&table.mutex);
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&table.mutex);
    rc = 0;
  }
  if (rc != 0) {
    DebugPrintf("mutex wait table: lock failed (errno %d); waiting unchecked\n", rc);
    return false;
  }
  return true;
}

void UnlockTable(WaitTable& table) { (void)pthread_mutex_unlock(&table.mutex); }

// This process's start time, read once per process (a forked child reads
// its own). Every thread reads the same value, so a race only repeats it.
uint64_t OwnStartTicks() {
  static std::atomic<pid_t> for_pid{0};
  static std::atomic<uint64_t> ticks{0};
  const pid_t pid = ::getpid();
  if (for_pid.load(std::memory_order_acquire) == pid) return ticks.load(std::memory_order_relaxed);
  const uint64_t mine = ProcessStartTicks(pid).value_or(0);
  ticks.store(mine, std::memory_order_relaxed);
  for_pid.store(pid, std::memory_order_release);
  return mine;
}

// Whether the thread of a record still runs, in the very process that made
// the record.
bool RecordLives(const WaitTable& table, int slot) {
  const pid_t pid = table.pid[slot];
  if (::syscall(SYS_tgkill, pid, table.tid[slot], 0) != 0 && errno == ESRCH) return false;
  const uint64_t since = table.start_ticks[slot];
  if (since == 0) return true;
  if (pid == ::getpid()) return since == OwnStartTicks();
  const std::optional<uint64_t> now = ProcessStartTicks(pid);
  return !now || *now == since;
}

// The live record of thread `tid`, or -1. Records of ended threads met on
// the way are dropped.
int SlotOf(WaitTable& table, pid_t tid) {
  for (int i = 0; i < kSlots; ++i) {
    if (table.tid[i] != tid || table.pid[i] == 0) continue;
    if (RecordLives(table, i)) return i;
    table.pid[i] = 0;
  }
  return -1;
}

// A free place, or -1. With `sweep`, also the place of a record whose
// thread ended (which costs a look at each record's process).
int FreeSlot(WaitTable& table, bool sweep) {
  for (int i = 0; i < kSlots; ++i) {
    if (table.pid[i] == 0) return i;
  }
  if (!sweep) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (!RecordLives(table, i)) {
      table.pid[i] = 0;
      return i;
    }
  }
  return -1;
}

// The owner of the mutex a live record waits for (0 when it is free), or
// nothing when that mutex cannot be read.
std::optional<pid_t> OwnerOfSlot(const WaitTable& table, int slot) {
  const WaitDetail& d = table.detail[slot];
  if (table.pid[slot] == ::getpid()) {
    // A record of this very process (RecordLives): the waiting thread keeps
    // the mapping while it waits.
    return OwnerOf(*reinterpret_cast<const MutexBlock*>(static_cast<uintptr_t>(d.address)));
  }
  char path[kPathSize];
  std::memcpy(path, d.path, kPathSize);
  path[kPathSize - 1] = '\0';
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || static_cast<uint64_t>(st.st_dev) != d.dev ||
      static_cast<uint64_t>(st.st_ino) != d.ino ||
      static_cast<size_t>(st.st_size) < sizeof(MutexBlock)) {
    // Another file under that name: the record's mutex went, and with it
    // the wait (its waiter is about to return).
    return pid_t{0};
  }
  void* addr = ::mmap(nullptr, sizeof(MutexBlock), PROT_READ, MAP_SHARED, fd.get(), 0);
  if (addr == MAP_FAILED) return std::nullopt;
  const pid_t owner = OwnerOf(*static_cast<const MutexBlock*>(addr));
  ::munmap(addr, sizeof(MutexBlock));
  return owner;
}

// Where the owners of a mutex lead, followed from `owner`.
struct Walk {
  enum Kind {
    kEnds,      // at an owner that does not wait, or at a free mutex
    kRing,      // back at the calling thread
    kUnknown,   // too long, or through a mutex that could not be read
  } kind = kEnds;
  pid_t first_owner = 0;
  pid_t first_process = 0;
  int hops = 0;
};

Walk WalkOwners(WaitTable& table, pid_t owner, pid_t me) {
  Walk walk;
  walk.first_owner = owner;
  for (int hop = 0;; ++hop) {
    walk.hops = hop;
    if (owner == 0) return walk;
    if (owner == me) {
      walk.kind = Walk::kRing;
      return walk;
    }
    if (hop >= kMostHops) {
      walk.kind = Walk::kUnknown;
      return walk;
    }
    const int slot = SlotOf(table, owner);
    if (slot < 0) return walk;  // the owner does not wait here: it will let go
    if (hop == 0) walk.first_process = table.pid[slot];
    const std::optional<pid_t> next = OwnerOfSlot(table, slot);
    if (!next) {
      walk.kind = Walk::kUnknown;
      return walk;
    }
    if (*next == owner) return walk;  // it has just got what it waited for
    owner = *next;
  }
}

Status RingFound(const Walk& walk, const std::string& name) {
  std::string text = "lock of mutex \"" + name + "\" would deadlock with thread " +
                     std::to_string(walk.first_owner) + " of process " +
                     std::to_string(walk.first_process) +
                     ", which holds it and waits for a mutex that this thread holds";
  if (walk.hops > 1) text += " (through " + std::to_string(walk.hops - 1) + " more waiting threads)";
  return Status(Code::kDeadlock, text, EDEADLK);
}

// The wait tables this process has open (one per home whose mutexes it
// has open), by path.
std::mutex tables_lock;
std::map<std::string, std::weak_ptr<Segment>>* open_tables = nullptr;

void NoteTable(const std::string& path, const std::shared_ptr<Segment>& table) {
  std::lock_guard<std::mutex> hold(tables_lock);
  if (open_tables == nullptr) open_tables = new std::map<std::string, std::weak_ptr<Segment>>;
  for (auto it = open_tables->begin(); it != open_tables->end();) {
    it = it->second.expired() ? open_tables->erase(it) : std::next(it);
  }
  (*open_tables)[path] = table;
}

// Whether this process has the table of another home open too.
bool OtherTableOpen(const Segment& table) {
  std::lock_guard<std::mutex> hold(tables_lock);
  if (open_tables == nullptr) return false;
  for (const auto& [path, segment] : *open_tables) {
    if (path != table.path() && !segment.expired()) return true;
  }
  return false;
}

}  // namespace

pid_t OwnerOf(const MutexBlock& block) {
  const auto word = static_cast<unsigned>(
      reinterpret_cast<const std::atomic<int>*>(&block.mutex.__data.__lock)->load());
  return static_cast<pid_t>(word & FUTEX_TID_MASK);
}

std::shared_ptr<Segment> OpenWaitTable(const std::string& mutex_path) {
  // "/dev/shm/zimo-<home>-mutex-<name>": the table is "...-<home>-mutexwaits".
  const size_t kind = mutex_path.find("-mutex-");
  if (kind == std::string::npos) return nullptr;
  const std::string table_path = mutex_path.substr(0, kind) + "-mutexwaits";
  SegmentType type;
  type.size = sizeof(WaitTable);
  type.magic = kTableMagic;
  type.what = "mutex wait table";
  type.init = InitTable;
  type.held_here = HeldHere;
  Result<AcquiredSegment> acquired = AcquireSegment(table_path, type, OpenMode::kCreateOrOpen);
  if (!acquired.ok()) {
    DebugPrintf("mutex wait table: %s\n", acquired.status().ToString().c_str());
    return nullptr;
  }
  NoteTable(table_path, acquired->segment);
  return std::move(acquired->segment);
}

Status WaitRecord::Enter(Segment& table_segment, const Segment& mutex, const std::string& name) {
  return Check(table_segment, mutex, name, true);
}

Status WaitRecord::Recheck(Segment& table_segment, const Segment& mutex,
                           const std::string& name) {
  // Every waiter that found the table full walks again every 100 ms under the
  // table's lock: only every tenth walk also looks for records of ended
  // threads, the rest take a place only when one is free.
  return Check(table_segment, mutex, name, ++rechecks_ % 10 == 0);
}

Status WaitRecord::Check(Segment& table_segment, const Segment& mutex, const std::string& name,
                         bool sweep) {
  WaitTable& table = TableOf(table_segment);
  if (!LockTable(table)) return Status::Ok();
  const pid_t me = ::gettid();
  const auto& block = *static_cast<const MutexBlock*>(mutex.data());

  // Along the owners: the owner of what this thread wants, what that owner
  // waits for, its owner...
  const Walk walk = WalkOwners(table, OwnerOf(block), me);
  if (walk.kind == Walk::kRing) {
    UnlockTable(table);
    return RingFound(walk, name);
  }

  // A wait without a place yet (the table was full) takes one as soon as
  // one is free: then the others' walks see it, and a ring it is part of
  // ends in kDeadlock for whoever looks last.
  const int slot = slot_ >= 0 ? slot_ : FreeSlot(table, sweep);
  if (slot >= 0 && slot_ < 0) {
    WaitDetail& d = table.detail[slot];
    d.dev = static_cast<uint64_t>(mutex.key().dev);
    d.ino = static_cast<uint64_t>(mutex.key().ino);
    d.address = reinterpret_cast<uintptr_t>(&block);
    std::memset(d.path, 0, kPathSize);
    std::memcpy(d.path, mutex.path().data(), std::min(mutex.path().size(), kPathSize - 1));
    table.tid[slot] = me;
    table.start_ticks[slot] = OwnStartTicks();
    table.pid[slot] = ::getpid();
    table_ = &table_segment;
    slot_ = slot;
  } else if (slot < 0 && !vouched_ && !full_noted_) {
    DebugPrintf("mutex wait table: full; the wait for \"%s\" goes on by trying\n", name.c_str());
    full_noted_ = true;
  }
  // A ring through mutexes of two homes would pass through two tables,
  // and one of its threads holds a mutex of one home and waits for one of
  // the other: a thread of a process that has mutexes of two homes open.
  vouched_ = slot_ >= 0 && walk.kind == Walk::kEnds && !OtherTableOpen(table_segment);
  UnlockTable(table);
  return Status::Ok();
}

WaitRecord::~WaitRecord() {
  if (table_ == nullptr) return;
  WaitTable& table = TableOf(*table_);
  if (!LockTable(table)) return;
  if (table.pid[slot_] == ::getpid() && table.tid[slot_] == ::gettid()) table.pid[slot_] = 0;
  UnlockTable(table);
}

}  // namespace zimo::platform::internal
