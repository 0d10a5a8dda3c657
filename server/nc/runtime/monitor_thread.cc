// The monitor thread: keeps the controller's copies of the card's DPR blocks
// fresh, beats the host's heartbeat, keeps the hour meter, and acts on the
// panel's selections and the card's requests.
#include <chrono>
#include <string>
#include <thread>

#include "core/server_trace.h"
#include "corvan/dpr_api.h"
#include "corvan/status_api.h"
#include "nc/language/g_functions.h"
#include "nc/runtime/controller.h"
#include "platform/clock.h"

namespace zimo::nc {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kPanelWord0 = 14208;   // mode (bits 4-7), axis selection (bits 8-11)
constexpr uint32_t kPanelWord1 = 14212;   // selected coordinate system (bits 0-3)
constexpr uint32_t kPanelWord2 = 14216;   // panel state bits
constexpr uint32_t kPanelWord4 = 14224;   // program mode of the selected system (bits 8-11)
constexpr uint32_t kPanelWord5 = 14228;   // bit 21: the PLC asks for a machine shutdown
constexpr uint32_t kPanelSwitches = 14260;
constexpr uint32_t kHostWord3 = 14284;
constexpr uint32_t kHostWord5 = 14292;
constexpr uint32_t kHostSwitches = 14324;
constexpr double kHoursPerMs = 2.7777777777777776e-7;
constexpr uint32_t kPanelAuto = 1, kPanelManual = 2, kPanelMdi = 3;
// Panel axis codes 1..9 in the letter order X, Y, Z, A, B, C, U, V, W, as
// address codes (A, B, C, X, Y, Z, U, V, W are 0..8).
constexpr int kSelectAddress[10] = {-1, 3, 4, 5, 0, 1, 2, 6, 7, 8};

}  // namespace

struct NcMonitor {
  // The card's value of each element where the copy still holds what it
  // held before the read (`before`); one a client wrote meanwhile (card and
  // copy together) is newer than the read and stays.
  template <typename T, std::size_t N>
  static void Merge(T (&copy)[N], const T (&before)[N], const T (&card)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
      if (copy[i] == before[i]) copy[i] = card[i];
    }
  }

  static void Pass(NcControl& c) {
    {
      // The card is read with no lock held: a card that stopped answering
      // keeps no client of the controller waiting for the control lock.
      NcDprCopies before;
      {
        NcHold control(c.locks_.control());
        before = c.dpr_;
      }
      NcDprCopies card = before;
      c.card_.ReadMemory(kDprHostStart, card.command, kDprBlockBytes);
      c.card_.ReadMemory(kDprPanelStart, card.status, kDprBlockBytes);
      c.card_.ReadMemory(kDprSharedStart, card.shared, kDprSharedBytes);
      uint32_t modes[2] = {};
      for (unsigned cs = 0; cs < c.numCoordSys(); ++cs) modes[cs] = c.card_.ProgramMode(cs);
      NcHold control(c.locks_.control());
      Merge(c.dpr_.command, before.command, card.command);
      Merge(c.dpr_.status, before.status, card.status);
      Merge(c.dpr_.shared, before.shared, card.shared);
      const unsigned selected = c.dpr_.StatusWord(kPanelWord1) & 0xFu;
      for (unsigned cs = 0; cs < c.numCoordSys(); ++cs) {
        c.cs_[cs].programMode = modes[cs];
        if (cs == selected) {
          uint32_t& w = c.dpr_.StatusWord(kPanelWord4);
          w = (w & ~0xF00u) | ((c.cs_[cs].programMode & 0xFu) << 8);
        }
      }
    }
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        platform::CurrentClock().Now());
    c.card_.WriteDprDword(kDprHeartbeat, static_cast<uint32_t>(now.count()));
    if (c.hourMeterLast_ >= 0) {
      const int64_t elapsed = now.count() - c.hourMeterLast_;
      const uint32_t mode = c.cs_[c.dpr_.StatusWord(kPanelWord1) & 1u].programMode;
      if (elapsed > 0 && (mode == 1 || mode == 2)) {
        NcHold control(c.locks_.control());
        c.settings_.hourMeter += static_cast<double>(elapsed) * kHoursPerMs;
      }
    }
    c.hourMeterLast_ = now.count();
    PanelStep(c);
    if (c.card_.GetDprBit(kPanelWord5, 21)) MachineShutdown(c);
  }

  // The card's PLC asks for the machine to be shut down: the request is
  // answered (its bit takes the host's) and reported; nothing is powered off.
  static void MachineShutdown(NcControl& c) {
    std::string reply;
    const uint32_t word = c.card_.Ask("?", &reply, 50);
    if ((word >> 28) == 0xC) return;  // the card did not answer
    c.card_.SetDprBit(kPanelWord5, 21, c.card_.GetDprBit(kHostWord5, 21));
    server::ServerTrace("NC: the card's PLC asks for a machine shutdown (beep; not carried out)");
    if (c.hooks_.machine_shutdown) {
      c.hooks_.machine_shutdown(c);
    } else {
      c.NotifyMessage(0, "The card's PLC asked for a machine shutdown; it was not carried out.");
    }
  }

  static void PanelStep(NcControl& c) {
    if (c.card_.GetDprBit(kPanelWord2, 1)) return;
    if (c.card_.GetDprBit(kHostWord3, 21)) {
      NcHold control(c.locks_.control());
      c.card_.SetDprBit(kHostWord3, 21, false);
      c.hostFlags_ |= 1u;
    }
    if (c.card_.GetDprBit(kPanelWord2, 0)) return;
    if (c.parts_ != nullptr) c.parts_->PanelPlcStep();
    SelectAxis(c);
    SelectMode(c);
    for (const unsigned bit : {8u, 14u, 13u, 12u}) {
      const bool host = c.card_.GetDprBit(kHostSwitches, bit);
      if (host != c.card_.GetDprBit(kPanelSwitches, bit)) {
        c.card_.SetDprBit(kHostSwitches, bit, host);
      }
    }
  }

  static void SelectAxis(NcControl& c) {
    const uint32_t code = c.card_.GetDprBits(kPanelWord0, 8, 4);
    if (code == c.panelAxisSelect_) return;
    NcHold control(c.locks_.control());
    const unsigned cs = c.card_.GetDprBits(kPanelWord1, 0, 4) & 1u;
    if (c.selectedAxis_ < 0) {
      int first = -1;
      for (int a = 0; a < 9 && first < 0; ++a) first = c.axes_.slot[cs][static_cast<std::size_t>(a)];
      if (first < 0) return;
      c.selectedAxis_ = first;
    }
    if (code >= 1 && code <= 9) {
      const int index = c.axes_.slot[cs][static_cast<std::size_t>(kSelectAddress[code])];
      if (index >= 0) c.selectedAxis_ = index;
    } else {
      c.selectedAxis_ = -1;
    }
    if (c.selectedAxis_ != -1) c.panelAxisSelect_ = code;
  }

  static void SelectMode(NcControl& c) {
    const uint32_t m = c.card_.GetDprBits(kPanelWord0, 4, 4);
    if (m == c.currentMode_.load() || m < kPanelAuto || m > kPanelMdi) return;
    c.settledMode_ = 0;
    c.currentMode_ = m;
    // The change's card work ends at the card's first unanswered exchange,
    // with a stop record naming it (the rewinds record their own); the
    // host's part is done all the same, and the restarts still reset the
    // rings. A ring the card did not open is not taken for open.
    NcCardWatch watch(c.card_.PreparingHere() ? nullptr : &c.card_);
    const std::string ended = std::string("the change to ") +
                              (m == kPanelAuto ? "auto" : m == kPanelManual ? "manual" : "MDI") +
                              " mode was ended there.";
    if (c.settings_.operationMode == 1) c.card_.SendControl(1);
    NcCardWatch::RecordUnanswered(c.card_, ended);
    for (unsigned cs = 0; cs < c.numCoordSys(); ++cs) {
      NcHold buffer(c.locks_.buffer(cs));
      NcCoordSysState& s = c.cs_[cs];
      NcProgramBuffer* wanted = m == kPanelMdi ? s.mdiProgram.get() : s.mainProgram.get();
      NcProgramBuffer* top = s.currentProgram;
      while (top != nullptr && top->caller != nullptr) top = top->caller;
      if (wanted != top) {
        s.currentProgram = wanted;
        c.RewindProgram(cs, true);
      }
    }
    for (unsigned cs = 0; cs < c.numCoordSys(); ++cs) {
      if (m == kPanelManual) continue;
      c.OpenRotary(cs);
      c.SetParserState(cs, kStateRestart);
    }
    if (m == kPanelManual) c.CloseRotary(false);
    NcCardWatch::RecordUnanswered(c.card_, ended);
    c.settledMode_ = m;
  }

  // After each pass: the times and the card's messages, then the reaction
  // to the NC error level they leave.
  static void Requests(NcControl& c) {
    if (c.parts_ == nullptr) return;
    NcCsActivity activity[2];
    for (unsigned cs = 0; cs < c.numCoordSys(); ++cs) {
      activity[cs].programMode = c.cs_[cs].programMode;
      NcHold control(c.locks_.control());
      activity[cs].group1Code = c.dpr_.Shared<uint16_t>(15576 + 54 * cs + 2);
    }
    NcCuttingCodes cutting;
    cutting.linear = static_cast<uint32_t>(c.codes_.code[kLinearInterpolation]);
    cutting.arcCw = static_cast<uint32_t>(c.codes_.code[kArcInterpolationCW]);
    cutting.arcCcw = static_cast<uint32_t>(c.codes_.code[kArcInterpolationCCW]);
    cutting.spline = static_cast<uint32_t>(c.codes_.code[kSplineInterpolation]);
    if (!c.parts_->RequestStep(activity, c.numCoordSys(), cutting)) return;
    const NcErrorMode level = c.parts_->errors().errorLevel();
    if (!c.hooks_.operator_action) return;
    if (c.settings_.killOnFatalError && level == NcErrorMode::kFatal) {
      c.hooks_.operator_action(c, 75);
    } else if (c.settings_.abortOnStopError && level == NcErrorMode::kStop &&
               c.AnyProgramRunning()) {
      c.hooks_.operator_action(c, 65);
    }
  }

  static void Run(NcControl& c) {
    while (c.monitorRunning_.load()) {
      Pass(c);
      Requests(c);
      std::this_thread::sleep_for(2ms);
    }
  }
};

bool NcControl::StartMonitorThread() {
  if (monitorRunning_.load() || monitorThread_.joinable()) return monitorThread_.joinable();
  monitorRunning_ = true;
  hourMeterLast_ = -1;
  monitorThread_ = std::thread([this] { NcMonitor::Run(*this); });
  return true;
}

void NcControl::StopMonitorThread() {
  monitorRunning_ = false;
  if (monitorThread_.joinable()) monitorThread_.join();
  // A fatal error listed after the monitor's last pass has told its clients
  // already (a client that leaves as soon as it hears closes the
  // controller), but its kill comes from the pass: the stop makes that pass
  // rather than leave the motors on.
  if (parts_ != nullptr && parts_->errors().HighestListedMode() == NcErrorMode::kFatal &&
      parts_->scan().lastLevel != static_cast<uint32_t>(NcErrorMode::kFatal)) {
    NcMonitor::Requests(*this);
  }
}

bool NcControl::RotaryResetPending() {
  // In this order: a change carried out has set the restarts, which set
  // the buffer resets before they end.
  const uint32_t panel = card_.GetDprBits(kPanelWord0, 4, 4);
  if (panel >= kPanelAuto && panel <= kPanelMdi && panel != settledMode_.load()) return true;
  for (unsigned cs = 0; cs < numCoordSys(); ++cs) {
    const uint32_t state = cs_[cs].parserState.load();
    if (state == kStateRestart || state == kStateRestartThenIdle) return true;
    if (cs_[cs].fill.mode() == kFillResetBuffer) return true;
    if (searchRunning_[cs].load() > 0) return true;
  }
  return false;
}

bool NcControl::AnyProgramRunning() {
  for (unsigned cs = 0; cs < numCoordSys(); ++cs) {
    if (ZimoDPRProgRunning(deviceNumber_, static_cast<int32_t>(cs)) != 0) return true;
  }
  return false;
}

}  // namespace zimo::nc
