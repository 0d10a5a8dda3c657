// The panel block (DPR 14208, written by the card's panel PLC, and by the
// host too when it plays the panel) and the host block (DPR 14272, written
// only by the host): their fields, the accessors over the controller's
// copies and the card, and the request protocol (a request bit is raised
// only while the matching bit reads 0 on the card; the card's panel PLC
// clears it).
//
// Getters read the copy under the control lock unless a field is read from
// the card; setters write the card, then the same bits of the copy, under
// the control lock. The exceptions that write only the card take no lock.
#pragma once

#include <cstdint>
#include <functional>

#include "nc/runtime/dpr_copies.h"
#include "nc/runtime/word_card.h"

namespace zimo::platform {
class NamedMutex;
}

namespace zimo::nc {

// A bit field of panel or host word `word` (0..15).
struct NcWordField {
  uint8_t word;
  uint8_t first;
  uint8_t count;
};

inline constexpr uint32_t PanelWordOffset(unsigned word) { return kDprPanelStart + 4 * word; }
inline constexpr uint32_t HostWordOffset(unsigned word) { return kDprHostStart + 4 * word; }

// Fields of the panel block.
namespace panel {
inline constexpr NcWordField kJogSelect{0, 0, 4};
inline constexpr NcWordField kMode{0, 4, 4};
inline constexpr NcWordField kAxisSelect{0, 8, 4};
inline constexpr NcWordField kSpeedSelect{0, 12, 4};
inline constexpr NcWordField kSpindleSelect{0, 20, 4};
inline constexpr NcWordField kCoordSystem{1, 0, 4};
inline constexpr NcWordField kHomeMotorMask{1, 8, 8};
inline constexpr NcWordField kErrorLevel{1, 16, 4};
inline constexpr NcWordField kCoolant{1, 20, 4};
inline constexpr NcWordField kDistanceSelect{1, 24, 4};
inline constexpr NcWordField kMachineType{1, 28, 4};
inline constexpr NcWordField kMachineLock{2, 0, 1};
inline constexpr NcWordField kSingleBlock{2, 2, 1};
inline constexpr NcWordField kOptionalStop{2, 3, 1};
inline constexpr NcWordField kBlockDelete{2, 4, 1};
inline constexpr NcWordField kFlood{2, 5, 1};
inline constexpr NcWordField kMist{2, 6, 1};
inline constexpr NcWordField kHomeInProgress{2, 11, 1};
inline constexpr NcWordField kCycleStart{2, 12, 1};
inline constexpr NcWordField kFeedHold{2, 14, 1};
inline constexpr NcWordField kDryRun{2, 15, 1};
inline constexpr NcWordField kRewind{2, 20, 1};
inline constexpr NcWordField kSpindleDetect{2, 27, 1};
inline constexpr NcWordField kCssMode{2, 28, 1};
inline constexpr NcWordField kSpindleAtSpeed{2, 29, 1};
inline constexpr NcWordField kSpindleAtZero{2, 30, 1};
inline constexpr NcWordField kFeedPerRev{2, 31, 1};
inline constexpr NcWordField kSwitches{3, 24, 8};
inline constexpr NcWordField kTimebaseMode{4, 4, 4};
inline constexpr NcWordField kMetricInput{5, 19, 1};
inline constexpr NcWordField kDiameterProgramming{5, 26, 1};
inline constexpr NcWordField kBeepEcho{13, 2, 1};
}  // namespace panel

// Fields of the host block.
namespace host {
inline constexpr NcWordField kJogSelect{0, 0, 4};
inline constexpr NcWordField kMode{0, 4, 4};
inline constexpr NcWordField kAxisSelect{0, 8, 4};
inline constexpr NcWordField kSpeedSelect{0, 12, 4};
inline constexpr NcWordField kSpindleSelect{0, 20, 4};
inline constexpr NcWordField kCoordSystem{1, 0, 4};
inline constexpr NcWordField kDistanceSelect{1, 24, 4};
inline constexpr NcWordField kMachineLock{2, 0, 1};
inline constexpr NcWordField kResetRequest{2, 1, 1};
inline constexpr NcWordField kHomeInit{2, 11, 1};
inline constexpr NcWordField kCycleStart{2, 12, 1};
inline constexpr NcWordField kFeedHold{2, 14, 1};
inline constexpr NcWordField kRewind{2, 20, 1};
inline constexpr NcWordField kSwitch0{3, 23, 1};
inline constexpr NcWordField kSwitches{3, 24, 8};
inline constexpr NcWordField kBeepRequest{13, 2, 1};
// Switch requests of host word 4: the "on" bit; "off" is the next bit.
inline constexpr unsigned kSingleBlockOn = 16;
inline constexpr unsigned kOptionalStopOn = 18;
inline constexpr unsigned kBlockDeleteOn = 20;
inline constexpr unsigned kFloodOn = 22;
inline constexpr unsigned kMistOn = 24;
inline constexpr unsigned kDryRunOn = 26;
}  // namespace host

class NcPanelWords {
 public:
  // The copies and the control lock are the controller's (a null lock: none,
  // for tests of one thread); `beep` stands for the system's sound.
  NcPanelWords(NcWordCard& card, NcDprCopies& copies, platform::NamedMutex* control_lock,
               std::function<void()> beep = {});

  // The copy's field, under the control lock.
  uint32_t Panel(NcWordField f) const;
  uint32_t Host(NcWordField f) const;
  // The card's field, under the control lock unless `lock` is false.
  uint32_t PanelFromCard(NcWordField f, bool lock = true);
  // The card, then the copy, under the control lock.
  void SetPanel(NcWordField f, uint32_t value);
  void SetHost(NcWordField f, uint32_t value);
  // The card only: under the control lock, or without it.
  void SetPanelCardOnly(NcWordField f, uint32_t value, bool lock);
  void SetHostCardOnly(NcWordField f, uint32_t value, bool lock);

  // The operating mode, read from the card without the lock.
  uint32_t GetMode() { return PanelFromCard(panel::kMode, false); }
  // The error level and home motor mask puts and the spindle state setters
  // write the card only, without lock; the spindle detect put also sets the
  // panel copy.
  void SetCurrentErrorLevel(uint32_t level) { SetPanelCardOnly(panel::kErrorLevel, level, false); }
  void SetHomeMotorMask(uint32_t mask) { SetPanelCardOnly(panel::kHomeMotorMask, mask, false); }
  void SetSpindleState(NcWordField f, bool on) { SetPanelCardOnly(f, on ? 1 : 0, false); }
  void SetSpindleDetect(bool on);
  // The constant-surface-speed mode, read from the copy without lock.
  bool CssMode() const;
  // Panel word 4 bits 4-7 in the card, in both copies of word 4.
  void SetTimebaseMode(uint32_t mode);
  // Bit 19 of panel word 5 in the card and of both copies of word 5 (one
  // switch per controller, no lock); the getter reads the panel copy.
  void SetMetricInput(bool metric);
  bool GetMetricInputSwitch() const { return Panel(panel::kMetricInput) != 0; }
  // Panel word 1 bits 28-31 in the card (no lock, no copy).
  void SetMachineType(uint32_t type) { SetPanelCardOnly(panel::kMachineType, type, false); }
  // Beeps, then clears the beep request (host word 13 bit 2) and its echo
  // (panel word 13 bit 2) in the card, under the control lock.
  void AcknowledgePlcBeep();
  // Bit 8, 12, 13 or 14 of host word 13 in the card, under the control lock.
  void SetHostWord13Bit(unsigned bit, bool value);
  // The panel's "disabled" bit (bit 1 of panel word 2), from the copy.
  bool PanelDisabled() const;

  // Requests are set, never cleared, by the host, and only while the card
  // shows the gating bit clear (the request bit itself for switches, the
  // matching panel state for the others). True when one was set.
  bool RaiseSwitchRequest(unsigned request_bit);
  bool RaiseRequest(unsigned host_word2_bit, unsigned panel_word2_bit);

  // Dword n of the copies (0 for n of 16 or more, so a negative n too).
  uint32_t GetStatusLong(int n) const;
  uint32_t GetCommandLong(int n) const;

 private:
  NcWordCard& card_;
  NcDprCopies& copies_;
  platform::NamedMutex* lock_;
  std::function<void()> beep_;
};

}  // namespace zimo::nc
