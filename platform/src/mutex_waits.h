// Who waits for which shared mutex, so that a lock call that would close a
// cycle of waiting threads fails at once instead of sleeping for ever.
//
// Every shared mutex inherits priority, and the kernel finds such a cycle
// itself when the last thread joins it; but the C library then stops the
// whole process (recursive mutexes) or leaves the thread asleep for good.
// So a thread that cannot take a mutex at once looks first: under the
// home's wait-table lock it follows the owner of the mutex, what that owner
// waits for, its owner, and so on. When the walk comes back to the calling
// thread, its lock call returns Code::kDeadlock without waiting. Otherwise
// it records its own wait and sleeps; the record goes when the call
// returns. Whoever closes a cycle looks after all the others have recorded
// their waits (each recorded while holding what the next one waits for), so
// it sees the cycle.
//
// The walk reads each owner from the mutex's own word, as the kernel keeps
// it. A waiter that already got its mutex (it owns what it waits for) ends
// the walk, and so do records left by threads that ended (their process was
// killed): those are dropped when met.
//
// A wait the table cannot vouch for (the table is full, the chain of waits is
// too long to follow, a mutex on its way cannot be read, or this process has
// mutexes of more than one home open, so a ring could pass through another
// home's table) must not sleep in the kernel's wait: the kernel would find a ring
// there and the C library would stop the process. Such a wait takes the mutex
// by trying again and again (see NamedMutex::LockContended), and the kernel
// never sees it wait.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/status.h"

namespace zimo::platform::internal {

class Segment;

// A shared mutex's file: a magic word and the mutex.
struct MutexBlock {
  uint32_t magic;
  uint32_t reserved;
  pthread_mutex_t mutex;
};

// The thread that owns the mutex in `block` (0 when nobody does), read from
// its robust-futex word.
pid_t OwnerOf(const MutexBlock& block);

// The wait table of the home that the mutex at `mutex_path` (its ShmPath)
// belongs to, opened or created; null when it cannot be had (lock calls
// then wait unchecked, as before).
std::shared_ptr<Segment> OpenWaitTable(const std::string& mutex_path);

// The calling thread's record of a wait, dropped when this goes.
class WaitRecord {
 public:
  WaitRecord() = default;
  ~WaitRecord();
  WaitRecord(const WaitRecord&) = delete;
  WaitRecord& operator=(const WaitRecord&) = delete;

  // Before the calling thread waits for the mutex in `mutex` (named `name`
  // in messages): Ok, with the wait recorded, or Code::kDeadlock when its
  // owners lead back to this thread (nothing recorded).
  Status Enter(Segment& table, const Segment& mutex, const std::string& name);
  // After an Ok Enter: whether the walk vouched that this wait closes no
  // ring, so that the thread may sleep in the kernel's wait for the mutex.
  bool vouched() const { return vouched_; }
  // For a wait that was not vouched, again and again while it lasts: the
  // walk again (Code::kDeadlock when it now comes back to this thread), and
  // the record made if the table has room now; vouched() may then turn true.
  Status Recheck(Segment& table, const Segment& mutex, const std::string& name);

 private:
  Status Check(Segment& table, const Segment& mutex, const std::string& name, bool sweep);

  bool vouched_ = false;
  bool full_noted_ = false;
  int rechecks_ = 0;
  Segment* table_ = nullptr;
  int slot_ = -1;
};

}  // namespace zimo::platform::internal
