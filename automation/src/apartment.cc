/*
 * Runs an apartment's serving loop and the waits built on it. The loop runs queued tasks first and
 * blocks in epoll only when the queue is empty. The epoll set holds the apartment's eventfd (id 0)
 * and its connections' sockets, and each ready socket is read by its connection. After every task
 * and every poll, replies left for later whose condition now holds are answered. WaitServingThen
 * leaves a reply for later only on an apartment thread whose executing method was given a
 * LaterAnswer; otherwise it waits in place through WaitServing. Off an apartment, WaitServing
 * polls a thread-local eventfd that Wakeup writes to.
 */
#include "apartment.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <utility>

#include "automation/serving_wait.h"
#include "connection.h"

namespace zimo::automation::internal {
namespace {

// Set by Run for its duration and restored afterwards, so Current() and CurrentWake() use the
// apartment's descriptor only while its loop is on this thread's stack.
thread_local Apartment* current_apartment = nullptr;

[[noreturn]] void Fatal(const char* what) {
  std::fprintf(stderr, "automation: %s failed (errno %d)\n", what, errno);
  std::abort();
}

}  // namespace

// Non-blocking, so Drain on a zero counter fails with EAGAIN instead of blocking.
WakeFd::WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) Fatal("eventfd");
}

WakeFd::~WakeFd() { ::close(fd_); }

// Adds one to the counter; several Wakes before a read add up, and the call is retried only when a
// signal interrupted it.
void WakeFd::Wake() const {
  const uint64_t one = 1;
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// One read resets the whole counter to zero, so any number of Wakes since the last poll cost a
// single wake-up.
void WakeFd::Drain() const {
  uint64_t count;
  while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

// Off an apartment, each thread lazily creates one descriptor of its own and keeps it for its
// lifetime.
std::shared_ptr<WakeFd> CurrentWake() {
  if (Apartment* a = current_apartment) return a->wake();
  thread_local std::shared_ptr<WakeFd> own = std::make_shared<WakeFd>();
  return own;
}

void PendingCall::Complete(std::vector<uint8_t> body, HRESULT hr) {
  reply = std::move(body);
  failure = hr;
  // Take the waiter's wake before `done`: once that is set the waiter may
  // return, and the call with it.
  std::shared_ptr<WakeFd> w = wake;
  // Read before the release store too, since the call may be gone after it. The waiter needs no
  // wake when it completes its own call while serving, because its loop checks again after each
  // read.
  const bool other_thread = waiter != std::this_thread::get_id();
  done.store(true, std::memory_order_release);
  if (other_thread) w->Wake();
}

// Registered with id 0, which next_id_ never hands out; PollOnce tells the wake descriptor apart
// by that id.
Apartment::Apartment() : wake_(std::make_shared<WakeFd>()) {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) Fatal("epoll_create1");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_->fd(), &ev) != 0) Fatal("epoll_ctl");
}

Apartment::~Apartment() { ::close(epoll_fd_); }

Apartment* Apartment::Current() { return current_apartment; }

bool Apartment::Post(Task&& task) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    tasks_.push_back(std::move(task));
  }
  // On the apartment's own thread the loop reaches the task at its next RunOneTask; another thread
  // must break a blocked epoll_wait.
  if (current_apartment != this) wake_->Wake();
  return true;
}

bool Apartment::RunOneTask() {
  Task task;
  {
    std::lock_guard lock(mu_);
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  // Runs outside the lock, so the task may Post more tasks or serve nested calls.
  task(true);
  RunLaterAnswers();
  return true;
}

void Apartment::LeaveForLater(std::shared_ptr<LaterAnswer> answer, std::function<bool()> done,
                              std::function<void(bool served)> run) {
  auto later = std::make_shared<Later>();
  later->answer = std::move(answer);
  later->done = std::move(done);
  later->run = std::move(run);
  later_.push_back(std::move(later));
}

void Apartment::RunLater(const std::shared_ptr<Later>& later, bool served) {
  // Taken off first, so a serving loop nested inside `run` cannot find it and run it again.
  later_.erase(std::remove(later_.begin(), later_.end(), later), later_.end());
  // The answer is no call's own: what it calls in-process waits where it is.
  ActiveAnswer none(nullptr);
  later->run(served);
}

void Apartment::RunLaterAnswers() {
  // An answer run (or a wait's condition asked) may serve and so come back
  // here, and may change the list: looked at again from the front after each.
  bool again = !later_.empty();
  while (again) {
    again = false;
    for (size_t i = 0; i < later_.size(); ++i) {
      const std::shared_ptr<Later> later = later_[i];
      // `looking` skips an entry whose condition is being asked higher on the stack. `ready` false
      // means the method has not returned yet, so its out arguments are not final.
      if (later->looking || !later->answer->ready) continue;
      later->looking = true;
      const bool done = later->done();
      later->looking = false;
      if (!done) continue;
      RunLater(later, true);
      again = true;
      break;
    }
  }
}

void Apartment::Run() {
  Apartment* previous = current_apartment;
  current_apartment = this;
  Loop([this] { return quit_.load(std::memory_order_acquire); });
  // The replies still left for later are given now, as a wait the server's
  // end ends would give them (served as far as their waits had ended).
  while (!later_.empty()) {
    const std::shared_ptr<Later> later = later_.front();
    later->looking = true;
    const bool done = later->done();
    later->looking = false;
    RunLater(later, done);
  }
  // Cleared so that a later Run is not ended at once.
  quit_ = false;
  current_apartment = previous;
}

void Apartment::Loop(const std::function<bool()>& done) {
  while (!done()) {
    if (RunOneTask()) continue;
    PollOnce(-1);
  }
}

// With 2500 ms left, the polls wait 1000, 1000 and 500 ms. Rounding up turns 0.4 ms into 1 instead
// of spinning with a zero time-out.
bool Apartment::LoopUntil(const std::function<bool()>& done,
                          std::chrono::steady_clock::time_point deadline) {
  while (!done()) {
    if (RunOneTask()) continue;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return done();
    PollOnce(static_cast<int>(std::min<int64_t>(left.count(), 1000)));
  }
  return true;
}

void Apartment::PollOnce(int timeout_ms) {
  epoll_event events[16];
  // Level-triggered, so events beyond 16 stay ready for the next call. On a failure such as EINTR,
  // n is negative and nothing is read.
  int n = ::epoll_wait(epoll_fd_, events, 16, timeout_ms);
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == 0) {
      wake_->Drain();
      continue;
    }
    std::shared_ptr<Connection> c;
    {
      std::lock_guard lock(connections_mu_);
      auto it = connections_.find(events[i].data.u64);
      // A connection already destroyed but not yet Removed fails to lock and is skipped.
      if (it != connections_.end()) c = it->second.lock();
    }
    if (c != nullptr) c->ReadFromApartment();
  }
  RunLaterAnswers();
}

// The wake breaks a blocked epoll_wait so that Loop looks at its condition again.
void Apartment::Quit() {
  quit_.store(true, std::memory_order_release);
  wake_->Wake();
}

// Tasks are taken out under the lock and refused outside it; setting stopped_ makes every later
// Post return false.
void Apartment::Stop() {
  std::deque<Task> refused;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    refused.swap(tasks_);
  }
  for (Task& t : refused) t(false);
}

uint64_t Apartment::Add(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(connections_mu_);
  uint64_t id = next_id_++;
  connections_[id] = c;
  return id;
}

// Events are 0: the socket is in the set but reports nothing until SetWatched turns EPOLLIN on.
bool Apartment::Register(uint64_t id, int fd) {
  epoll_event ev{};
  ev.events = 0;
  ev.data.u64 = id;
  return ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void Apartment::SetWatched(uint64_t id, int fd, bool watched) {
  epoll_event ev{};
  ev.events = watched ? static_cast<uint32_t>(EPOLLIN) : 0u;
  ev.data.u64 = id;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &ev);  // fails harmlessly once removed
}

void Apartment::Remove(uint64_t id, int fd) {
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  std::lock_guard lock(connections_mu_);
  connections_.erase(id);
}

}  // namespace zimo::automation::internal

namespace zimo::automation {

void Wakeup::operator()() const {
  if (fd_ != nullptr) fd_->Wake();
}

// Holds the descriptor itself, so a call from any thread wakes the thread that took it, even after
// that thread left its wait.
Wakeup CurrentWakeup() { return Wakeup(internal::CurrentWake()); }

namespace {

// The answer of the method executing on this thread (internal::ActiveAnswer)
// and the one a connection offers the next (OfferLaterAnswer).
thread_local std::shared_ptr<internal::LaterAnswer> active_answer;
thread_local std::shared_ptr<internal::LaterAnswer> offered_answer;

}  // namespace

namespace internal {

void OfferLaterAnswer(std::shared_ptr<LaterAnswer> answer) { offered_answer = std::move(answer); }

std::shared_ptr<LaterAnswer> TakeOfferedAnswer() { return std::exchange(offered_answer, nullptr); }

// Scopes nest: each one saves the previous answer and its destructor puts it back.
ActiveAnswer::ActiveAnswer(std::shared_ptr<LaterAnswer> answer)
    : saved_(std::exchange(active_answer, std::move(answer))) {}

ActiveAnswer::~ActiveAnswer() { active_answer = std::move(saved_); }

}  // namespace internal

// Clearing the active answer makes WaitServingThen's `later != nullptr` test fail, so it waits in
// place.
NestedWaits::NestedWaits() : saved_(std::exchange(active_answer, nullptr)) {}

NestedWaits::~NestedWaits() { active_answer = std::move(saved_); }

HRESULT WaitServingThen(std::function<bool()> done, ServedAnswer answer) {
  internal::Apartment* own = internal::Apartment::Current();
  const std::shared_ptr<internal::LaterAnswer> later = active_answer;
  // `left` lets only the first wait in a call leave its reply; a second one waits here.
  if (own != nullptr && later != nullptr && !later->left && !own->quitting()) {
    later->left = true;
    // Runs in some later serving loop, so exceptions become HRESULTs there. Clearing complete and
    // send releases their captures and prevents a second send.
    own->LeaveForLater(later, std::move(done), [later, answer = std::move(answer)](bool served) {
      HRESULT hr = E_FAIL;
      try {
        hr = answer(served);
        if (later->complete) hr = later->complete(hr);
      } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
      } catch (const std::exception&) {
        hr = E_FAIL;
      }
      if (later->send) later->send(hr);
      later->complete = nullptr;
      later->send = nullptr;
    });
    return S_OK;
  }
  const bool served = WaitServing(done);
  return answer(served);
}

bool WaitServing(const std::function<bool()>& done) {
  if (internal::Apartment* own = internal::Apartment::Current()) {
    // Ends on done or quitting, then asks done again, so the result is false only when the quit
    // came first.
    own->Loop([&] { return done() || own->quitting(); });
    return done();
  }
  const std::shared_ptr<internal::WakeFd> wake = internal::CurrentWake();
  while (!done()) {
    // The eventfd stays readable after an early Wake, so a Wake that arrives before poll is not
    // lost.
    pollfd fd{wake->fd(), POLLIN, 0};
    if (::poll(&fd, 1, -1) > 0) wake->Drain();
  }
  return true;
}

}  // namespace zimo::automation
