// Jog buttons, homing, the program actions, cycle start, feed hold and rewind.
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "nc/language/messages.h"
#include "nc/runtime/card_side.h"
#include "nc/runtime/locks.h"
#include "nc/runtime/operator_actions.h"
#include "nc/runtime/optional_hold.h"
#include "nc/runtime/settings.h"
#include "nc/translator/axes.h"

namespace zimo::nc {
namespace {

constexpr char kAbortAll = 0x01, kKillAll = 0x0B, kHoldAll = 0x0F;
constexpr uint32_t kProgramRunning = 1, kProgramJogHold = 4, kProgramJogStop = 5;

// The program lock of one coordinate system held for a cycle start, which
// must not be checked and sent without it: unlike the other holds it says
// whether the lock was taken. No lock given (a one-thread test, the second
// system unused) counts as taken.
class StartLock {
 public:
  // `bounded`: a client's load or rewind works apart and may hold the lock
  // through a silent card's time-outs; the start, on another thread (the
  // serving thread), waits no longer than kServingProgramWait for it.
  // Otherwise it waits kStartProgramWait at most: what the operator gives
  // after a start waits for it.
  StartLock(platform::NamedMutex* mutex, bool bounded) : mutex_(mutex), bounded_(bounded) {
    if (mutex_ == nullptr) return;
    const platform::Status taken = mutex_->Lock(bounded ? kServingProgramWait : kStartProgramWait);
    held_ = taken.ok() || taken.code() == platform::Code::kAbandoned;
    ring_ = taken.code() == platform::Code::kDeadlock;
    busy_ = taken.code() == platform::Code::kTimeout;
  }
  ~StartLock() {
    if (held_) (void)mutex_->Unlock();
  }
  StartLock(const StartLock&) = delete;
  StartLock& operator=(const StartLock&) = delete;
  bool refused() const { return mutex_ != nullptr && !held_; }
  // Refused as the wait would close a ring of waiting threads, or as a
  // load or rewind held the lock past the bound (else the handle has no
  // mutex behind it: the controller's locks are closed).
  bool ring() const { return ring_; }
  bool busy() const { return busy_; }
  bool bounded() const { return bounded_; }

 private:
  platform::NamedMutex* mutex_;
  bool bounded_ = false;
  bool held_ = false;
  bool ring_ = false;
  bool busy_ = false;
};

// The start log of a cycle start under way on this thread (null for none):
// written by the run once nothing refuses it, before the run's own records.
thread_local const std::function<void()>* t_start_log = nullptr;

// A start whose program lock was refused does not go out: it is recorded
// under the start's own message id, saying which lock and why. True then.
bool StartRefused(NcActionsPort& port, const StartLock& lock0, const StartLock& lock1,
                  uint32_t id) {
  for (const StartLock* lock : {&lock0, &lock1}) {
    if (!lock->refused()) continue;
    std::string text = "Program cycle start refused: the program lock of coordinate system ";
    text.append(lock == &lock0 ? "1" : "2")
        .append(lock->ring()    ? " was not taken, as waiting for it would close a ring of waiting "
                                  "threads"
                : !lock->busy() ? " was not taken, as the controller's locks are closed"
                : lock->bounded()
                    ? " was not taken, as a client's program load or rewind holds it"
                    : " was not taken within " +
                          std::to_string(
                              std::chrono::duration_cast<std::chrono::seconds>(kStartProgramWait)
                                  .count()) +
                          " s, as another thread or process holds it");
    port.RecordMessage(id, text);
    return true;
  }
  return false;
}

// A start whose controller was closed while it waited for its program
// locks does not go out: recorded under the start's own message id. True
// then.
bool StartAfterClose(NcActionsPort& port, uint32_t id) {
  if (!port.Closed()) return false;
  port.RecordMessage(id,
                     "Program cycle start refused: the controller was closed before the "
                     "start reached the card");
  return true;
}

}  // namespace

int NcOperatorActions::PanelJogButton(char button) {
  NcOptionalHold hold(setup_.control_lock);
  if (HostPlaysPanel()) {
    words_.SetPanelCardOnly({3, 1, 4}, 0, true);
    words_.SetPanelCardOnly({3, 7, 1}, 0, true);
  }
  const uint32_t jog = words_.Panel(panel::kJogSelect);
  int bit = -1;
  if (button == '/' && jog >= 1 && jog <= 4) {
    bit = 7;
  } else if (jog == 1 || jog == 2) {
    bit = button == '+' ? 1 : button == '-' ? 2 : -1;
  } else if (jog == 3) {
    bit = button == '+' ? 3 : button == '-' ? 4 : -1;
  } else if (jog == 4) {
    bit = button == '+' || button == '-' ? 0 : -1;
  }
  if (bit < 0) return 0;
  const NcWordField field{3, static_cast<uint8_t>(bit), 1};
  if (HostPlaysPanel()) words_.SetPanelCardOnly(field, 1, true);
  words_.SetHostCardOnly(field, 1, true);
  return 1;
}

void NcOperatorActions::HomeAxes(bool all) {
  const NcAxis* selected = setup_.port->SelectedAxis();
  if (selected == nullptr) return;
  uint32_t mask = words_.PanelFromCard(panel::kHomeMotorMask);
  if (all) {
    const NcAxisTable& axes = *setup_.axes;
    for (int i = 0; i < axes.count; ++i) {
      mask |= 1u << axes.axes[static_cast<std::size_t>(i)].motorIndex;
    }
  } else {
    mask |= 1u << selected->motorIndex;
  }
  if (HostPlaysPanel()) {
    // Only the selected axis is homed while the host plays the panel.
    if (setup_.card->MotorMotion(selected->motorIndex) == 0) {
      Send("#" + std::to_string(selected->motorNumber) + "HM");
    }
    return;
  }
  NcOptionalHold hold(setup_.control_lock);
  if (setup_.words->ReadBits(HostWordOffset(2), host::kHomeInit.first, 1) == 0) {
    words_.SetHomeMotorMask(mask & 0xFFu);
    words_.SetHostCardOnly(host::kHomeInit, 0, true);
  }
}

void NcOperatorActions::ProgramAction(unsigned cs, char action) {
  cs &= 1u;
  const uint32_t pm = setup_.card->ProgramMode(cs);
  const bool spran = setup_.port->Spran();
  switch (action) {
    case 'A':
      Send(std::string(1, kAbortAll));
      Record(opmsg::kAbort);
      break;
    case 'H':
      if (pm == kProgramRunning && !spran) {
        SendCs(cs, " \\");
        Record(opmsg::kFeedHoldRestart);
      } else {
        SendCs(cs, " H");
        Record(opmsg::kFeedHold);
      }
      break;
    case 'K':
      Send(std::string(1, kKillAll));
      Record(opmsg::kAmplifiersOff);
      break;
    case 'R':
      if (words_.Panel(panel::kSingleBlock) == 0) {
        if (pm == kProgramRunning) break;
        SendCs(cs, " R");
        Record(opmsg::kAutoCycleStart);
      } else {
        SendCs(cs, " S");
        Record(opmsg::kSingleCycle);
      }
      break;
    case 'S':
      if (pm == kProgramJogHold || pm == kProgramJogStop) {
        NcAxisTable& axes = *setup_.axes;
        for (int slot = 0; slot < 9; ++slot) {
          const int index = axes.slot[cs][static_cast<std::size_t>(slot)];
          if (index >= 0) JogAxis(*setup_.card, axes, axes.axes[static_cast<std::size_t>(index)], '=');
        }
      }
      if (pm == kProgramRunning) {
        SendCs(cs, spran ? " Q" : " /");
        Record(opmsg::kStepHold);
      }
      break;
    case 'Q':
      if (pm == kProgramRunning && !spran) {
        SendCs(cs, " /");
        Record(opmsg::kStepHold);
      } else {
        SendCs(cs, " Q");
        Record(opmsg::kQuit);
      }
      break;
    default:
      break;
  }
}

int NcOperatorActions::ProgramActionAll(char action) { return ActionAll(action, nullptr); }

int NcOperatorActions::ActionAll(char action, bool* no_buffer) {
  if (!setup_.port->RotaryBufferOpen()) {
    switch (action) {
      case 'A':
        Send(std::string(1, kAbortAll));
        Record(opmsg::kAbort);
        return 1;
      case 'H':
        Send(std::string(1, kHoldAll));
        Record(opmsg::kFeedHold);
        return 1;
      case 'K':
        Send(std::string(1, kKillAll));
        Record(opmsg::kAmplifiersOff);
        return 1;
      case 'R':
      case 'S':
        if (no_buffer != nullptr) *no_buffer = true;
        return 0;
      default:
        return 1;
    }
  }
  const bool start = action == 'R' || action == 'S';
  if (start) {
    if (setup_.port->RotaryResetPending()) return 0;
    std::string unhomed;
    const NcAxisTable& axes = *setup_.axes;
    for (int i = 0; i < axes.count; ++i) {
      const NcAxis& axis = axes.axes[static_cast<std::size_t>(i)];
      if (!IsAxisHomed(*setup_.card, &axis)) {
        unhomed += axis.letter;
        unhomed += ',';
      }
    }
    if (!unhomed.empty()) {
      const std::string text = FormatNcMessage(opmsg::kNotHomed, {unhomed});
      setup_.port->RecordMessage(opmsg::kNotHomed, text);
      setup_.port->SendMessage(opmsg::kNotHomed, text);
      return 0;
    }
  }
  // An abort, a kill or a hold goes out whatever is loaded: they are the
  // monitor's answers to stop and fatal errors and the operator's feed hold,
  // and a coordinate system without a program (auto mode before a load, the
  // second one unused) must not keep the motors of the other, or any,
  // running.
  const bool stops_everything = action == 'A' || action == 'K' || action == 'H';
  // A start is checked and sent under the buffer locks: a restart, a ring
  // reset or a search asks for its reset under them, so none can come
  // between the check and the start (which would run the blocks the reset
  // is about to drop).
  // A lock refused stops the start; what stops the card goes out unlocked.
  const bool bounded = start && setup_.port->ErrandUnderWay();
  StartLock buffer0(start ? setup_.buffer_lock[0] : nullptr, bounded);
  StartLock buffer1(start && NumCoordSys() > 1 ? setup_.buffer_lock[1] : nullptr, bounded);
  if (StartRefused(*setup_.port, buffer0, buffer1,
                   action == 'S' ? opmsg::kSingleCycle : opmsg::kAutoCycleStart)) {
    return 0;
  }
  if (start && setup_.port->RotaryResetPending()) return 0;
  if (start &&
      StartAfterClose(*setup_.port, action == 'S' ? opmsg::kSingleCycle : opmsg::kAutoCycleStart)) {
    return 0;
  }
  for (unsigned cs = 0; cs < NumCoordSys() && !stops_everything; ++cs) {
    bool called = false;
    std::string path;
    if (!setup_.port->CurrentProgram(cs, &called, &path)) {
      Record(opmsg::kNoProgram);
      return 0;
    }
  }
  if (start && t_start_log != nullptr) (*t_start_log)();
  for (unsigned cs = 0; cs < NumCoordSys(); ++cs) ProgramAction(cs, action);
  return 1;
}

int NcOperatorActions::CycleStart() {
  // The start's card work ends at the card's first unanswered exchange: a
  // card that stopped answering keeps the start (and the program locks it
  // holds while it sends) one time-out of its link, and no run goes out
  // after it.
  NcCardWatch watch(setup_.card);
  const int started = StartCycle();
  if (setup_.card != nullptr) {
    NcCardWatch::RecordUnanswered(*setup_.card, "the cycle start was ended there.");
  }
  return NcCardWatch::Silent(setup_.card) ? 0 : started;
}

int NcOperatorActions::StartCycle() {
  if (words_.GetMode() == kModeManual) return 0;
  // The start log says whether each program starts from its beginning or
  // goes on, as the card stands before the start; it is written only for a
  // start that goes out.
  std::vector<std::pair<uint32_t, std::string>> starts;
  if (setup_.port->LogStarts()) {
    for (unsigned cs = 0; cs < NumCoordSys(); ++cs) {
      bool called = false;
      std::string path;
      if (!setup_.port->CurrentProgram(cs, &called, &path)) continue;
      const bool start = !called && setup_.port->CardProgramLine(cs) == 0;
      starts.emplace_back(start ? opmsg::kStartMain : opmsg::kRestartMain, std::move(path));
    }
  }
  const std::function<void()> log_starts = [&] {
    for (const auto& [id, path] : starts) Record(id, path);
  };
  if (HostPlaysPanel()) {
    // A run refused (a program lock not taken, a ring reset to come, an
    // axis not homed, a system without a program) is no start: the request
    // stays down, nothing is logged and the start answers 0. The run that
    // goes logs the start before its own records. Without a rotary buffer
    // open the host has no run to send, and the request alone goes.
    bool no_buffer = false;
    t_start_log = &log_starts;
    const int run = ActionAll('R', &no_buffer);
    t_start_log = nullptr;
    if (run == 0 && !no_buffer) return 0;
    // A run or request the card left unanswered starts no part (the watch
    // keeps the rest from the card).
    if (NcCardWatch::Silent(setup_.card)) return 0;
    words_.RaiseRequest(host::kCycleStart.first, panel::kCycleStart.first);
    if (NcCardWatch::Silent(setup_.card)) return 0;
    if (no_buffer) log_starts();
    setup_.port->StartPart();
    return 1;
  }
  // The card's panel program starts the card on the request bit. While the
  // ring is about to be reset (a mode change or restart not yet carried
  // out, a search under way) it would run what the reset drops, or an empty
  // ring that then runs the first blocks read after it: the request is held
  // back, as the host's own start is, checked and raised under the program
  // locks (a reset is asked for under them).
  {
    const bool bounded = setup_.port->ErrandUnderWay();
    StartLock buffer0(setup_.buffer_lock[0], bounded);
    StartLock buffer1(NumCoordSys() > 1 ? setup_.buffer_lock[1] : nullptr, bounded);
    if (StartRefused(*setup_.port, buffer0, buffer1, opmsg::kAutoCycleStart)) return 0;
    if (setup_.port->RotaryResetPending()) return 0;
    if (StartAfterClose(*setup_.port, opmsg::kAutoCycleStart)) return 0;
    words_.RaiseRequest(host::kCycleStart.first, panel::kCycleStart.first);
  }
  if (NcCardWatch::Silent(setup_.card)) return 0;
  // (Logged with the program locks given back, as before the start.)
  log_starts();
  setup_.port->StartPart();
  return 1;
}

int NcOperatorActions::FeedHold() {
  if (HostPlaysPanel()) ProgramActionAll('H');
  NcOptionalHold hold(setup_.control_lock);
  if (words_.PanelFromCard(panel::kFeedHold) == 0) {
    words_.SetHostCardOnly(host::kFeedHold, 1, true);
  }
  return 1;
}

int NcOperatorActions::RewindAll() {
  if (setup_.port->AnyProgramRunning()) {
    setup_.port->SendMessage(opmsg::kRewindWhileRunning,
                             FormatNcMessage(opmsg::kRewindWhileRunning));
    return 0;
  }
  // The buffer locks come before the control lock, as everywhere: a parser
  // holding its buffer lock and waiting for the control lock would
  // otherwise never get either.
  const unsigned count = NumCoordSys();
  NcOptionalHold buffer0(setup_.buffer_lock[0]);
  NcOptionalHold buffer1(count > 1 ? setup_.buffer_lock[1] : nullptr);
  NcOptionalHold hold(setup_.control_lock);
  // The card work (the words here, each system's rewind) ends at the card's
  // first unanswered exchange: a silent card keeps the locks and the caller
  // one time-out of its link. The piece of work that met it records it.
  NcCardWatch watch(setup_.card);
  words_.SetHostCardOnly(host::kRewind, 0, true);
  words_.SetPanelCardOnly(panel::kRewind, 1, true);
  int result = 1;
  for (unsigned cs = 0; cs < count; ++cs) {
    if (!setup_.port->RewindProgram(cs)) result = 0;
  }
  words_.SetPanelCardOnly(panel::kRewind, 0, true);
  NcCardWatch::RecordUnanswered(*setup_.card, "the rewind was ended there.");
  return NcCardWatch::Silent(setup_.card) ? 0 : result;
}

}  // namespace zimo::nc
