#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug.h"
#include "platform/file_mapping.h"
#include "process_state.h"
#include "sync_test_support.h"
#include "temp_home.h"

namespace zimo::platform {
namespace named_mutex_test {
namespace {

using std::chrono::milliseconds;
using sync_test::Child;
using sync_test::Pipe;

constexpr milliseconds kNoWait{0};

class NamedMutexTest : public ::testing::Test {
 protected:
  ~NamedMutexTest() override { (void)UnlinkHomeSharedMemory(); }
  zimo::testing::TempHome home_;
};

// Child exit codes of the probes below.
constexpr int kTaken = 0;
constexpr int kBusy = 1;
constexpr int kFailed = 2;

// Whether another process could take the mutex now.
int ProbeFromChild(const std::string& name) {
  Child child([&] {
    Result<NamedMutex> m = NamedMutex::Open(name);
    if (!m.ok()) return kFailed;
    Status s = m->Lock(kNoWait);
    if (s.code() == Code::kTimeout) return kBusy;
    return s.ok() && m->Unlock().ok() ? kTaken : kFailed;
  });
  return child.Wait();
}

TEST_F(NamedMutexTest, ExistsWhileSomeProcessHasItOpen) {
  EXPECT_EQ(NamedMutex::Open("MutexZimo0").status().code(), Code::kNotFound);

  Result<NamedMutex> first = NamedMutex::Create("MutexZimo0");
  ASSERT_TRUE(first.ok()) << first.status().ToString();
  EXPECT_FALSE(first->already_existed());
  Result<NamedMutex> second = NamedMutex::Create("MutexZimo0");
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->already_existed());
  EXPECT_TRUE(NamedMutex::Open("MutexZimo0").ok());
  // Names are distinct objects.
  Result<NamedMutex> other = NamedMutex::Create("DPRMutexZimo0");
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->already_existed());

  Child child([] {
    Result<NamedMutex> m = NamedMutex::Create("MutexZimo0");
    return m.ok() && m->already_existed() ? 0 : 1;
  });
  EXPECT_EQ(child.Wait(), 0);

  // The last handle gone, the name is free and a new mutex is made.
  *first = NamedMutex();
  *second = NamedMutex();
  EXPECT_EQ(NamedMutex::Open("MutexZimo0").status().code(), Code::kNotFound);
  Result<NamedMutex> again = NamedMutex::Create("MutexZimo0");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->already_existed());
}

TEST_F(NamedMutexTest, RejectsBadNamesAndEmptyHandles) {
  for (const std::string& name : {std::string(), std::string(300, 'x'), std::string("a\0b", 3)}) {
    EXPECT_EQ(NamedMutex::Create(name).status().code(), Code::kInvalidArgument);
  }
  NamedMutex empty;
  EXPECT_FALSE(empty.valid());
  EXPECT_EQ(empty.Lock().code(), Code::kInvalidArgument);
  EXPECT_EQ(empty.Unlock().code(), Code::kInvalidArgument);
}

TEST_F(NamedMutexTest, RecursiveForItsOwnerUntilTheLastUnlock) {
  Result<NamedMutex> m = NamedMutex::Create("MutexZimo1");
  ASSERT_TRUE(m.ok());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(m->Lock().ok());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(m->Unlock().ok());
    EXPECT_EQ(ProbeFromChild("MutexZimo1"), kBusy);
  }
  ASSERT_TRUE(m->Unlock().ok());
  EXPECT_EQ(ProbeFromChild("MutexZimo1"), kTaken);
  // One unlock too many is refused.
  Status extra = m->Unlock();
  EXPECT_FALSE(extra.ok());
  EXPECT_EQ(extra.os_error(), EPERM);
}

TEST_F(NamedMutexTest, UnlockWithoutOwnershipChangesNothing) {
  Result<NamedMutex> m = NamedMutex::Create("ETHMutext0");
  ASSERT_TRUE(m.ok());
  EXPECT_FALSE(m->Unlock().ok());  // never locked

  // Held by another thread of this process.
  std::atomic<bool> held{false}, release{false};
  std::thread owner([&] {
    ASSERT_TRUE(m->Lock().ok());
    held = true;
    while (!release) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_TRUE(m->Unlock().ok());
  });
  while (!held) std::this_thread::sleep_for(milliseconds(1));
  Status s = m->Unlock();
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.os_error(), EPERM);
  EXPECT_EQ(m->Lock(kNoWait).code(), Code::kTimeout);  // still the other thread's

  // Held by another process: our unlock cannot free it either.
  release = true;
  owner.join();
  ASSERT_TRUE(m->Lock().ok());
  Child child([] {
    Result<NamedMutex> theirs = NamedMutex::Open("ETHMutext0");
    if (!theirs.ok() || theirs->Unlock().ok()) return 1;
    return theirs->Lock(kNoWait).code() == Code::kTimeout ? 0 : 1;
  });
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(m->Unlock().ok());
}

TEST_F(NamedMutexTest, TimedLockTimesOutWhileAnotherProcessHoldsIt) {
  Result<NamedMutex> m = NamedMutex::Create("ZimoNC0");
  ASSERT_TRUE(m.ok());
  Pipe held, release;
  Child child([&] {
    if (!m->Lock().ok()) return 1;
    held.Signal();
    release.Await();
    return m->Unlock().ok() ? 0 : 1;
  });
  ASSERT_EQ(held.Await(), '!');
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(m->Lock(milliseconds(50)).code(), Code::kTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(50));
  EXPECT_EQ(m->Lock(kNoWait).code(), Code::kTimeout);

  release.Signal();
  EXPECT_TRUE(m->Lock(sync_test::kLong).ok());
  EXPECT_TRUE(m->Unlock().ok());
  EXPECT_EQ(child.Wait(), 0);
}

// The owner is killed before, or while, we wait for the mutex.
class AbandonedMutexTest : public NamedMutexTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AbandonedMutexTest, NextTakerIsToldAndOwnsIt) {
  const bool waiting_when_killed = GetParam();
  Result<NamedMutex> m = NamedMutex::Create("MutexZimo2");
  ASSERT_TRUE(m.ok());
  Pipe held;
  Child owner([&] {
    Result<NamedMutex> theirs = NamedMutex::Open("MutexZimo2");
    if (!theirs.ok() || !theirs->Lock().ok() || !theirs->Lock().ok()) return 1;  // held twice
    held.Signal();
    ::pause();
    return 0;
  });
  ASSERT_EQ(held.Await(), '!');

  Status taken;
  if (waiting_when_killed) {
    const pid_t me = ::gettid();
    std::thread killer([&] {
      sync_test::ThreadSleeps(me);  // in Lock below
      owner.Kill();
    });
    taken = m->Lock();
    killer.join();
  } else {
    owner.Kill();
    taken = m->Lock();
  }
  EXPECT_EQ(taken.code(), Code::kAbandoned) << taken.ToString();

  // Ours now, held once: another process cannot take it until we unlock.
  EXPECT_EQ(ProbeFromChild("MutexZimo2"), kBusy);
  EXPECT_TRUE(m->Unlock().ok());
  EXPECT_FALSE(m->Unlock().ok());
  EXPECT_EQ(ProbeFromChild("MutexZimo2"), kTaken);
  // Reported once only.
  EXPECT_TRUE(m->Lock().ok());
  EXPECT_TRUE(m->Unlock().ok());
}

INSTANTIATE_TEST_SUITE_P(WhenKilled, AbandonedMutexTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Waiting" : "NotWaiting"; });

TEST_F(NamedMutexTest, ProcessesCreatingAtOnceShareOneMutex) {
  constexpr int kChildren = 6;
  constexpr int kRounds = 200;
  // A plain counter in shared memory: only the mutex keeps increments whole.
  void* shared =
      ::mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  volatile long* counter = static_cast<volatile long*>(shared);
  *counter = 0;

  Pipe go, results, finish;
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(std::make_unique<Child>([&] {
      go.Await();
      Result<NamedMutex> m = NamedMutex::Create("ZimoServer Mutex");
      if (!m.ok()) {
        results.Signal('X');
        return 1;
      }
      results.Signal(m->already_existed() ? 'E' : 'C');
      for (int r = 0; r < kRounds; ++r) {
        if (!m->Lock().ok()) return 1;
        long v = *counter;
        if (r % 16 == 0) sched_yield();
        *counter = v + 1;
        if (!m->Unlock().ok()) return 1;
      }
      finish.Await();  // keep the handle until every child has reported
      return 0;
    }));
  }
  for (int i = 0; i < kChildren; ++i) go.Signal();
  int created = 0, existed = 0;
  for (int i = 0; i < kChildren; ++i) {
    char c = results.Await();
    created += c == 'C';
    existed += c == 'E';
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(existed, kChildren - 1);
  for (int i = 0; i < kChildren; ++i) finish.Signal();
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
  EXPECT_EQ(*counter, kChildren * kRounds);
  ::munmap(shared, sizeof(long));
}

TEST_F(NamedMutexTest, InitialOwnershipOnlyForTheCreator) {
  Result<NamedMutex> server = NamedMutex::Create("ZimoServer Mutex", true);
  ASSERT_TRUE(server.ok());
  EXPECT_FALSE(server->already_existed());
  Child second_instance([] {
    Result<NamedMutex> m = NamedMutex::Create("ZimoServer Mutex", true);
    if (!m.ok() || !m->already_existed()) return 1;
    // It did not become the owner.
    if (m->Unlock().ok()) return 1;
    return m->Lock(kNoWait).code() == Code::kTimeout ? 0 : 1;
  });
  EXPECT_EQ(second_instance.Wait(), 0);
  EXPECT_TRUE(server->Unlock().ok());
}

TEST_F(NamedMutexTest, LeftoverOfCrashedProcessesIsMadeAfresh) {
  // A server that died holding its instance mutex, with no other holder.
  Child crashed([] {
    Result<NamedMutex> m = NamedMutex::Create("ZimoServer Mutex", true);
    if (!m.ok()) return 1;
    ::raise(SIGKILL);
    return 0;
  });
  EXPECT_EQ(crashed.Wait(), 128 + SIGKILL);

  EXPECT_EQ(NamedMutex::Open("ZimoServer Mutex").status().code(), Code::kNotFound);
  Result<NamedMutex> restarted = NamedMutex::Create("ZimoServer Mutex", true);
  ASSERT_TRUE(restarted.ok());
  EXPECT_FALSE(restarted->already_existed());
  EXPECT_EQ(ProbeFromChild("ZimoServer Mutex"), kBusy);
  EXPECT_TRUE(restarted->Unlock().ok());
  EXPECT_TRUE(restarted->Lock().ok());  // a new mutex: nothing abandoned
  EXPECT_TRUE(restarted->Unlock().ok());
}

TEST_F(NamedMutexTest, ClosingTheHandleKeepsTheHold) {
  Result<NamedMutex> m = NamedMutex::Create("DPRMutexZimo3");
  ASSERT_TRUE(m.ok());
  ASSERT_TRUE(m->Lock().ok());
  *m = NamedMutex();  // closed while held

  // Other robust mutexes of this thread still work (the C library's list of
  // held robust mutexes runs through the first one's memory).
  Result<NamedMutex> other = NamedMutex::Create("DPRMutexZimo4");
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->Lock().ok());
  ASSERT_TRUE(other->Unlock().ok());

  EXPECT_EQ(ProbeFromChild("DPRMutexZimo3"), kBusy);
  Result<NamedMutex> reopened = NamedMutex::Open("DPRMutexZimo3");
  ASSERT_TRUE(reopened.ok());
  EXPECT_TRUE(reopened->Unlock().ok());
  EXPECT_EQ(ProbeFromChild("DPRMutexZimo3"), kTaken);
}

TEST_F(NamedMutexTest, UnnamedMutexesGetDistinctHiddenNames) {
  Result<NamedMutex> a = NamedMutex::CreateUnnamed();
  Result<NamedMutex> b = NamedMutex::CreateUnnamed(true);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_FALSE(a->name().empty());
  EXPECT_NE(a->name(), b->name());
  EXPECT_EQ(ProbeFromChild(a->name()), kTaken);
  EXPECT_EQ(ProbeFromChild(b->name()), kBusy);
  EXPECT_TRUE(b->Unlock().ok());
}

// Holders killed at random, some inside their release, while the others
// wait with and without a time limit: afterwards every survivor must still
// get the mutex. A release that clears the word and is killed before it
// wakes anyone, or a wake-up spent on a waiter whose time ran out, would
// leave an untimed waiter asleep on a free mutex.
TEST_F(NamedMutexTest, WaitersSurviveHoldersKilledAtRandom) {
  constexpr int kWorkers = 6;
  constexpr int kKills = 150;
  struct Shared {
    std::atomic<uint32_t> stop;
    std::atomic<uint32_t> stop_untimed;
    std::atomic<uint64_t> progress[kWorkers];
  };
  void* page =
      ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  auto* shared = new (page) Shared{};
  Result<NamedMutex> m = NamedMutex::Create("MutexZimo0");
  ASSERT_TRUE(m.ok());

  auto start = [&](int slot) {
    return std::make_unique<Child>([shared, slot] {
      Result<NamedMutex> theirs = NamedMutex::Open("MutexZimo0");
      if (!theirs.ok()) return 1;
      const bool timed = slot % 2 == 1;
      while (shared->stop.load() == 0 && (timed || shared->stop_untimed.load() == 0)) {
        Status s = timed ? theirs->Lock(milliseconds(1)) : theirs->Lock();
        if (s.code() == Code::kTimeout) continue;
        if (!s.ok() && s.code() != Code::kAbandoned) return 2;
        shared->progress[slot].fetch_add(1);
        if (!theirs->Unlock().ok()) return 3;
      }
      return 0;
    });
  };
  std::vector<std::unique_ptr<Child>> workers;
  for (int i = 0; i < kWorkers; ++i) workers.push_back(start(i));

  std::mt19937 random(12345);
  for (int k = 0; k < kKills; ++k) {
    const int victim = static_cast<int>(random() % kWorkers);
    const uint64_t seen = shared->progress[victim].load();
    // Let it take the mutex at least once, then kill it wherever it is.
    for (int spin = 0; spin < 2000 && shared->progress[victim].load() == seen; ++spin) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
    workers[victim]->Kill();
    workers[victim] = start(victim);
  }

  // Every untimed worker keeps taking the mutex, twenty times more. Then,
  // with those gone, every timed one takes the free mutex: among untimed
  // waiters a starved machine can let a timed one lose every millisecond
  // try, and a timed waiter never sleeps past its limit, so once shows it is
  // not stuck.
  const auto progresses = [&](int i, uint64_t more) {
    const uint64_t before = shared->progress[i].load();
    const auto until = std::chrono::steady_clock::now() + sync_test::kLong;
    while (shared->progress[i].load() < before + more && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    return shared->progress[i].load() >= before + more;
  };
  for (int i = 0; i < kWorkers; i += 2)
    EXPECT_TRUE(progresses(i, 20)) << "worker " << i << " is stuck";
  shared->stop_untimed = 1;
  for (int i = 0; i < kWorkers; i += 2)
    EXPECT_EQ(workers[i]->Wait(sync_test::kLong), 0) << "worker " << i;
  for (int i = 1; i < kWorkers; i += 2)
    EXPECT_TRUE(progresses(i, 1)) << "worker " << i << " is stuck";
  shared->stop = 1;
  for (int i = 1; i < kWorkers; i += 2)
    EXPECT_EQ(workers[i]->Wait(sync_test::kLong), 0) << "worker " << i;
  Status last = m->Lock(milliseconds(1000));
  EXPECT_TRUE(last.ok() || last.code() == Code::kAbandoned) << last.ToString();
  (void)m->Unlock();
  ::munmap(page, sizeof(Shared));
}

// A ring of lock holders: member i holds mutex i and then waits for mutex
// i + 1; the last member, this test's thread, holds the last mutex and asks
// for mutex 0, which would close the ring. The other members are threads of
// this process or other processes, as each case says.
enum class Member { kThread, kProcess };

struct RingCase {
  const char* name;
  std::vector<Member> others;  // members 0 .. n-2
  bool timed;                  // the closing call has a (long) time limit
};

// State the members share with the test, in memory every process sees.
struct RingBoard {
  static constexpr int kMost = 4;
  std::atomic<int> tid[kMost];
  std::atomic<int> pid[kMost];
  std::atomic<int> held[kMost];
  std::atomic<int> go[kMost];
  std::atomic<int> outcome[kMost];  // 0 running, 1 took the next mutex, 2 failed
};

std::string RingName(size_t i) { return "MutexZimo" + std::to_string(i); }

// Member `i` of a ring of `n`: holds mutex i, waits for the go (running, so
// that the test sees it sleep only in the lock), takes mutex i + 1, lets go.
int RingMember(RingBoard* board, size_t i, size_t n) {
  Result<NamedMutex> mine = NamedMutex::Create(RingName(i));
  Result<NamedMutex> next = NamedMutex::Create(RingName((i + 1) % n));
  if (!mine.ok() || !next.ok() || !mine->Lock().ok()) {
    board->outcome[i] = 2;
    return 2;
  }
  board->tid[i] = static_cast<int>(::gettid());
  board->pid[i] = static_cast<int>(::getpid());
  board->held[i] = 1;
  while (board->go[i].load() == 0) std::this_thread::yield();
  const bool took = next->Lock().ok();
  board->outcome[i] = took ? 1 : 2;
  (void)next->Unlock();
  (void)mine->Unlock();
  return took ? 0 : 2;
}

// Whether `done` became true before the long limit.
bool Within(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + sync_test::kLong;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// The call that would close the ring fails at once with kDeadlock, naming
// the thread that holds what it asked for, and keeps what it held; once it
// lets go, every other member gets its mutex in turn.
TEST_F(NamedMutexTest, ALockThatWouldCloseARingOfWaitsFailsAndTheRingUnwinds) {
  const RingCase cases[] = {
      {"two threads", {Member::kThread}, false},
      {"two threads, timed", {Member::kThread}, true},
      {"two processes", {Member::kProcess}, false},
      {"three threads", {Member::kThread, Member::kThread}, false},
      {"a thread, another process and this thread", {Member::kThread, Member::kProcess}, false},
      {"two other processes and this one, timed", {Member::kProcess, Member::kProcess}, true},
  };
  for (const RingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t n = c.others.size() + 1;
    void* page = ::mmap(nullptr, sizeof(RingBoard), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    auto* board = new (page) RingBoard{};
    std::vector<NamedMutex> mutexes;
    for (size_t i = 0; i < n; ++i) {
      Result<NamedMutex> m = NamedMutex::Create(RingName(i));
      ASSERT_TRUE(m.ok()) << m.status().ToString();
      mutexes.push_back(std::move(*m));
    }
    NamedMutex& last = mutexes[n - 1];
    NamedMutex& first = mutexes[0];
    ASSERT_TRUE(last.Lock().ok());

    // Processes first: a fork copies only the calling thread.
    std::vector<std::unique_ptr<Child>> processes;
    for (size_t i = 0; i + 1 < n; ++i) {
      if (c.others[i] == Member::kProcess) {
        processes.push_back(
            std::make_unique<Child>([board, i, n] { return RingMember(board, i, n); }));
      }
    }
    std::vector<std::thread> threads;
    for (size_t i = 0; i + 1 < n; ++i) {
      if (c.others[i] == Member::kThread) {
        threads.emplace_back([board, i, n] { (void)RingMember(board, i, n); });
      }
    }
    bool ready = true;
    for (size_t i = 0; i + 1 < n && ready; ++i) {
      ready = Within([&] { return board->held[i].load() != 0; });
      EXPECT_TRUE(ready) << "member " << i << " never took its mutex";
    }
    // One after the other, each member goes to sleep waiting for the next.
    for (size_t i = 0; i + 1 < n && ready; ++i) {
      board->go[i] = 1;
      const bool asleep = c.others[i] == Member::kProcess
                              ? sync_test::ProcessSleeps(board->pid[i].load())
                              : sync_test::ThreadSleeps(board->tid[i].load());
      EXPECT_TRUE(asleep) << "member " << i << " never waited";
      ready = ready && asleep;
    }

    if (ready) {
      Status closing = c.timed ? first.Lock(sync_test::kLong) : first.Lock();
      EXPECT_EQ(closing.code(), Code::kDeadlock) << closing.ToString();
      EXPECT_NE(closing.message().find("would deadlock with thread " +
                                       std::to_string(board->tid[0].load()) + " of process " +
                                       std::to_string(board->pid[0].load())),
                std::string::npos)
          << closing.message();
      // Nothing was taken: mutex 0 is not ours, the last one still is (held
      // once), and every member still waits.
      EXPECT_EQ(first.Unlock().os_error(), EPERM);
      for (size_t i = 0; i + 1 < n; ++i) EXPECT_EQ(board->outcome[i].load(), 0) << i;
    }
    for (size_t i = 0; i + 1 < n; ++i) board->go[i] = 1;  // also when something failed
    EXPECT_TRUE(last.Unlock().ok());
    EXPECT_FALSE(last.Unlock().ok());

    for (size_t i = 0; i + 1 < n; ++i) {
      EXPECT_TRUE(Within([&] { return board->outcome[i].load() != 0; }))
          << "member " << i << " still waits";
      EXPECT_EQ(board->outcome[i].load(), 1) << "member " << i;
    }
    for (auto& p : processes) EXPECT_EQ(p->Wait(), 0);
    for (std::thread& t : threads) {
      if (board->outcome[0].load() == 0) {
        t.detach();  // stuck: ends with the test program
      } else {
        t.join();
      }
    }
    Status again = first.Lock(sync_test::kLong);
    EXPECT_TRUE(again.ok()) << again.ToString();
    (void)first.Unlock();
    ::munmap(page, sizeof(RingBoard));
    if (HasFailure()) return;
  }
}

// Waits that pass through waiting threads but form no ring still wait. This
// thread (A) holds mutex 1; B waits for it, then C, which holds mutex 2. A
// lets mutex 1 go, B gets it, and A asks for mutex 2: C now waits for B, not
// for A, so A waits until B lets go, and all three get their mutexes.
TEST_F(NamedMutexTest, AWaitBehindWaitingThreadsThatFormNoRingWaits) {
  Result<NamedMutex> one = NamedMutex::Create("MutexZimo1");
  Result<NamedMutex> two = NamedMutex::Create("MutexZimo2");
  ASSERT_TRUE(one.ok() && two.ok());
  ASSERT_TRUE(one->Lock().ok());
  const pid_t a = ::gettid();
  std::atomic<pid_t> b_tid{0}, c_tid{0};
  std::atomic<int> b_has{0}, c_holds{0}, b_may_go{0}, c_took{0};
  std::thread b([&] {
    b_tid = ::gettid();
    if (!one->Lock().ok()) return;
    b_has = 1;
    while (b_may_go.load() == 0) std::this_thread::yield();
    (void)one->Unlock();
  });
  ASSERT_TRUE(Within([&] { return b_tid.load() != 0; }));
  ASSERT_TRUE(sync_test::ThreadSleeps(b_tid.load()));
  std::thread c([&] {
    c_tid = ::gettid();
    if (!two->Lock().ok()) return;
    c_holds = 1;
    Status s = one->Lock();
    c_took = s.ok() ? 1 : 2;
    if (s.ok()) (void)one->Unlock();
    (void)two->Unlock();
  });
  ASSERT_TRUE(Within([&] { return c_holds.load() != 0; }));
  ASSERT_TRUE(sync_test::ThreadSleeps(c_tid.load()));
  ASSERT_TRUE(one->Unlock().ok());
  ASSERT_TRUE(Within([&] { return b_has.load() != 0; })) << "B never got mutex 1";

  // B lets go once A sleeps in its wait for mutex 2.
  std::thread lets_b_go([&] {
    sync_test::ThreadSleeps(a);
    b_may_go = 1;
  });
  Status taken = two->Lock(sync_test::kLong);
  EXPECT_TRUE(taken.ok()) << taken.ToString();
  if (taken.ok()) (void)two->Unlock();
  b_may_go = 1;
  lets_b_go.join();
  b.join();
  c.join();
  EXPECT_EQ(c_took.load(), 1);
}

// Threads that each wait for `mutex` (held by the caller), so that the
// home's table of waits has no room left for another. Started one at a time,
// so that each sleeps only in its wait, recorded.
class WaitTableFiller {
 public:
  WaitTableFiller(NamedMutex& mutex, int threads) {
    for (int i = 0; i < threads && ok_; ++i) {
      std::atomic<pid_t> tid{0};
      threads_.emplace_back([&mutex, &tid] {
        tid = ::gettid();
        if (mutex.Lock().ok()) (void)mutex.Unlock();
      });
      ok_ = Within([&] { return tid.load() != 0; }) && sync_test::ThreadSleeps(tid.load());
    }
  }
  // After the caller let go of the mutex.
  ~WaitTableFiller() {
    for (std::thread& t : threads_) t.join();
  }
  WaitTableFiller(const WaitTableFiller&) = delete;
  WaitTableFiller& operator=(const WaitTableFiller&) = delete;
  bool ok() const { return ok_; }

 private:
  std::vector<std::thread> threads_;
  bool ok_ = true;
};

// A mutex held by a thread of its own until LetGo (at the latest when this
// goes).
class HeldByAThread {
 public:
  explicit HeldByAThread(NamedMutex& mutex)
      : thread_([this, &mutex] {
          if (!mutex.Lock().ok()) {
            failed_ = 1;
            return;
          }
          held_ = 1;
          while (let_go_.load() == 0) std::this_thread::sleep_for(milliseconds(1));
          (void)mutex.Unlock();
        }) {}
  ~HeldByAThread() { LetGo(); }
  HeldByAThread(const HeldByAThread&) = delete;
  HeldByAThread& operator=(const HeldByAThread&) = delete;
  // Once the thread holds the mutex; false if it could not take it.
  bool Held() {
    return Within([&] { return held_.load() != 0 || failed_.load() != 0; }) && held_.load() != 0;
  }
  void LetGo() {
    let_go_ = 1;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<int> held_{0}, failed_{0}, let_go_{0};
  std::thread thread_;
};

// Rings the check cannot see whole: a full table of waits (256 threads of
// the home wait already), a chain of waits longer than it follows (64
// steps), a ring through mutexes of two homes. The kernel would see such a
// ring and the C library would stop the process; instead the call that
// closes it fails when its time is up, takes nothing, and once it lets go
// the other members get their mutexes in turn.
TEST_F(NamedMutexTest, ARingTheCheckCannotSeeWholeNeverStopsTheProcess) {
  struct Case {
    const char* name;
    int members;  // threads on the ring besides this one
    int fillers;  // threads that fill the table of waits first
    bool two_homes;  // mutex 0 belongs to another home
  };
  const Case cases[] = {
      {"a full table of waits", 1, 256, false},
      {"a chain of 70 waits", 69, 0, false},
      {"mutexes of two homes", 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.members + 1;
    std::optional<zimo::testing::TempHome> other_home;
    std::vector<NamedMutex> mutexes;
    for (int i = 0; i < n; ++i) {
      if (i == 0 && c.two_homes) {
        other_home.emplace();
      }
      Result<NamedMutex> m = NamedMutex::Create("UncheckedRing" + std::to_string(i));
      ASSERT_TRUE(m.ok()) << m.status().ToString();
      mutexes.push_back(std::move(*m));
      if (other_home) ::setenv("ZIMO_HOME", home_.path().c_str(), 1);
    }
    Result<NamedMutex> busy = NamedMutex::Create("UncheckedRingFiller");
    ASSERT_TRUE(busy.ok());
    ASSERT_TRUE(busy->Lock().ok());
    std::optional<WaitTableFiller> filler;
    filler.emplace(*busy, c.fillers);
    EXPECT_TRUE(filler->ok()) << "the table of waits was not filled";

    NamedMutex& first = mutexes[0];
    NamedMutex& last = mutexes[n - 1];
    ASSERT_TRUE(last.Lock().ok());
    std::vector<std::atomic<pid_t>> tid(c.members);
    std::vector<std::atomic<int>> held(c.members), go(c.members), outcome(c.members);
    std::vector<std::thread> members;
    for (int i = 0; i < c.members; ++i) {
      members.emplace_back([&, i] {
        if (!mutexes[i].Lock().ok()) {
          outcome[i] = 2;
          return;
        }
        tid[i] = ::gettid();
        held[i] = 1;
        while (go[i].load() == 0) std::this_thread::yield();
        const bool took = mutexes[i + 1].Lock().ok();
        outcome[i] = took ? 1 : 2;
        if (took) (void)mutexes[i + 1].Unlock();
        (void)mutexes[i].Unlock();
      });
    }
    bool ready = filler->ok();
    for (int i = 0; i < c.members && ready; ++i) {
      ready = Within([&] { return held[i].load() != 0; });
      EXPECT_TRUE(ready) << "member " << i << " never took its mutex";
    }
    // Member 0 waits first, then 1...: each waits for a member that does not
    // wait yet, so only the call of this thread closes the ring.
    for (int i = 0; i < c.members && ready; ++i) {
      go[i] = 1;
      ready = sync_test::ThreadSleeps(tid[i].load());
      EXPECT_TRUE(ready) << "member " << i << " never waited";
    }

    if (ready) {
      Status closing = first.Lock(milliseconds(300));
      EXPECT_EQ(closing.code(), Code::kTimeout) << closing.ToString();
      EXPECT_EQ(first.Unlock().os_error(), EPERM);
      for (int i = 0; i < c.members; ++i) EXPECT_EQ(outcome[i].load(), 0) << i;
    }
    for (int i = 0; i < c.members; ++i) go[i] = 1;  // also when something failed
    EXPECT_TRUE(last.Unlock().ok());
    for (int i = 0; i < c.members; ++i) {
      EXPECT_TRUE(Within([&] { return outcome[i].load() != 0; })) << "member " << i << " still waits";
      EXPECT_EQ(outcome[i].load(), 1) << "member " << i;
    }
    for (std::thread& t : members) t.join();
    EXPECT_TRUE(busy->Unlock().ok());
    filler.reset();
    if (other_home) {
      ::setenv("ZIMO_HOME", other_home->path().c_str(), 1);
      mutexes.clear();
      (void)UnlinkHomeSharedMemory();
      other_home.reset();
    }
    if (HasFailure()) return;
  }
}

// Two threads that close a ring while the table of waits is full (neither
// wait has a record, so neither walk can see the other) are not left trying
// for ever: once the table has room again each wait records itself, and
// whoever looks last finds the ring and fails, so the other gets its mutex.
TEST_F(NamedMutexTest, ARingClosedWhileTheTableIsFullEndsOnceTheTableHasRoom) {
  Result<NamedMutex> busy = NamedMutex::Create("RingWhileFullBusy");
  Result<NamedMutex> r1 = NamedMutex::Create("RingWhileFull1");
  Result<NamedMutex> r2 = NamedMutex::Create("RingWhileFull2");
  ASSERT_TRUE(busy.ok() && r1.ok() && r2.ok());
  std::optional<WaitTableFiller> filler;  // goes after the holder let go
  HeldByAThread busy_holder(*busy);
  ASSERT_TRUE(busy_holder.Held());
  filler.emplace(*busy, 256);
  ASSERT_TRUE(filler->ok()) << "the table of waits was not filled";

  std::atomic<pid_t> other_tid{0};
  std::atomic<int> other_held{0}, other_go{0}, other_outcome{0};
  std::thread other([&] {
    if (!r1->Lock().ok()) return;
    other_tid = ::gettid();
    other_held = 1;
    while (other_go.load() == 0) std::this_thread::yield();
    const Status s = r2->Lock();
    other_outcome = s.ok() ? 1 : s.code() == Code::kDeadlock ? 2 : 3;
    if (s.ok()) (void)r2->Unlock();
    (void)r1->Unlock();
  });
  ASSERT_TRUE(r2->Lock().ok());
  EXPECT_TRUE(Within([&] { return other_held.load() != 0; }));
  other_go = 1;
  EXPECT_TRUE(sync_test::ThreadSleeps(other_tid.load()));
  // The table empties while this thread already waits for r1 too.
  const pid_t me = ::gettid();
  std::thread empties([&] {
    sync_test::ThreadSleeps(me);
    busy_holder.LetGo();
  });
  const Status mine = r1->Lock(std::chrono::seconds(30));
  empties.join();
  filler.reset();
  if (mine.ok()) (void)r1->Unlock();
  (void)r2->Unlock();
  other.join();
  // Exactly one of the two fails, with kDeadlock; the other takes its mutex.
  if (mine.ok()) {
    EXPECT_EQ(other_outcome.load(), 2);
  } else {
    EXPECT_EQ(mine.code(), Code::kDeadlock) << mine.ToString();
    EXPECT_EQ(other_outcome.load(), 1);
  }
}

// A wait that found the table of waits full tries the lock again and again,
// and a holder that lets go and takes the mutex again at once can win every
// time. Once the table has room the wait takes its place in the kernel's
// queue (it sleeps in the futex call), where the holder's release hands the
// mutex over.
TEST_F(NamedMutexTest, AWaitThatFoundTheTableFullTakesItsTurnOnceThereIsRoom) {
  Result<NamedMutex> busy = NamedMutex::Create("TurnAfterFullBusy");
  Result<NamedMutex> m = NamedMutex::Create("TurnAfterFull");
  ASSERT_TRUE(busy.ok() && m.ok());
  std::optional<WaitTableFiller> filler;  // goes after the holder let go
  HeldByAThread busy_holder(*busy);
  ASSERT_TRUE(busy_holder.Held());
  filler.emplace(*busy, 256);
  ASSERT_TRUE(filler->ok()) << "the table of waits was not filled";

  HeldByAThread holder(*m);
  EXPECT_TRUE(holder.Held());
  std::atomic<pid_t> waiter_tid{0};
  std::atomic<int> outcome{0};
  std::thread waiter([&] {
    waiter_tid = ::gettid();
    const Status s = m->Lock(std::chrono::seconds(60));
    outcome = s.ok() ? 1 : s.code() == Code::kTimeout ? 2 : 3;
    if (s.ok()) (void)m->Unlock();
  });
  EXPECT_TRUE(Within([&] { return waiter_tid.load() != 0; }));
  EXPECT_TRUE(sync_test::ThreadSleeps(waiter_tid.load()));
  busy_holder.LetGo();
  filler.reset();
  const pid_t tid = waiter_tid.load();
  EXPECT_TRUE(Within([&] { return zimo::testing::SystemCallOf(tid) == SYS_futex; }))
      << "the wait never went to the kernel's queue";
  holder.LetGo();
  waiter.join();
  EXPECT_EQ(outcome.load(), 1) << "1 took it, 2 timed out, 3 failed otherwise";
}

// A wait that is not vouched for (the table of waits is full) still takes
// a mutex whose owner died holding it, as kAbandoned, leaves it usable for
// others, and counts the caller's holds as any lock does.
TEST_F(NamedMutexTest, AWaitThatIsNotVouchedForTakesAnAbandonedMutexAndCountsHolds) {
  Result<NamedMutex> m = NamedMutex::Create("MutexZimo3");
  ASSERT_TRUE(m.ok());
  Pipe holds, may_end;
  Child owner([&] {
    Result<NamedMutex> mine = NamedMutex::Open("MutexZimo3");
    if (!mine.ok() || !mine->Lock().ok()) return 1;
    holds.Signal();
    (void)may_end.Await();
    ::_exit(0);  // still holding it
  });
  ASSERT_EQ(holds.Await(), '!');

  Result<NamedMutex> busy = NamedMutex::Create("MutexZimo4");
  ASSERT_TRUE(busy.ok());
  ASSERT_TRUE(busy->Lock().ok());
  std::optional<WaitTableFiller> filler;
  filler.emplace(*busy, 256);
  ASSERT_TRUE(filler->ok());

  const pid_t me = ::gettid();
  std::thread ends_owner([&] {
    sync_test::ThreadSleeps(me);
    may_end.Signal();
  });
  DebugCapture debug;
  Status taken = m->Lock(sync_test::kLong);
  ends_owner.join();
  EXPECT_EQ(taken.code(), Code::kAbandoned) << taken.ToString();
  EXPECT_TRUE(debug.Contains("table: full")) << debug.Text();
  EXPECT_EQ(owner.Wait(), 0);
  EXPECT_TRUE(m->Lock().ok());
  EXPECT_TRUE(busy->Unlock().ok());
  filler.reset();  // no other threads when the probes fork

  EXPECT_EQ(ProbeFromChild("MutexZimo3"), kBusy);
  EXPECT_TRUE(m->Unlock().ok());
  EXPECT_EQ(ProbeFromChild("MutexZimo3"), kBusy);
  EXPECT_TRUE(m->Unlock().ok());
  EXPECT_EQ(m->Unlock().os_error(), EPERM);
  EXPECT_EQ(ProbeFromChild("MutexZimo3"), kTaken);
}

}  // namespace
}  // namespace named_mutex_test
}  // namespace zimo::platform
