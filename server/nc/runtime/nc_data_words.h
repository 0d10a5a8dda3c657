// The NC data block (DPR 15232..15727): values the controller and the card's
// programs share (spindle values, steps, overrides, thread lead, origins,
// active codes, labels). Writers write the card, then the controller's copy
// (a float in single precision), under the control lock; readers read the
// card into the copy under the control lock. The monitor refreshes the whole
// copy every pass.
#pragma once

#include <cstdint>

#include "nc/runtime/dpr_copies.h"
#include "nc/runtime/word_card.h"

namespace zimo::platform {
class NamedMutex;
}

namespace zimo::nc {

// Offsets of the values the operator surface uses (cs: 0 or 1).
namespace ncdata {
inline constexpr uint32_t kSpindleRpm = 15256;
inline constexpr uint32_t kSpindleMaxRpm = 15260;
inline constexpr uint32_t kSpindleCommandRpm = 15268;
inline constexpr uint32_t kSpindleActualRpm = 15272;
inline constexpr uint32_t kSpindleCountsPerRev = 15276;
inline constexpr uint32_t kSpindleCss = 15280;
inline constexpr uint32_t kSpindleCssUnits = 15284;
inline constexpr uint32_t kSpindleGearRatio = 15288;
inline constexpr uint32_t kSpindleOverride = 15292;  // u16
inline constexpr uint32_t kBlocksPerSecond = 15294;  // u16
inline constexpr uint32_t kHandwheelBase = 15312;
inline constexpr uint32_t kJogIncrement = 15316;
inline constexpr uint32_t kHandwheelStep = 15320;
inline constexpr uint32_t ToolInHolder(unsigned cs) { return 15296 + 2 * cs; }
inline constexpr uint32_t Holder(unsigned cs) { return 15300 + 2 * cs; }
inline constexpr uint32_t CurrentTool(unsigned cs) { return 15304 + 2 * cs; }
inline constexpr uint32_t NextTool(unsigned cs) { return 15308 + 2 * cs; }
inline constexpr uint32_t Semaphore(unsigned cs) { return 15324 + 2 * cs; }
inline constexpr uint32_t FeedOverride(unsigned cs) { return 15328 + 4 * cs; }
inline constexpr uint32_t RapidOverride(unsigned cs) { return 15336 + 4 * cs; }
inline constexpr uint32_t ThreadLead(unsigned cs) { return 15344 + 4 * cs; }
// k indexes the nine letter slots in table order.
inline constexpr uint32_t Origin(unsigned cs, unsigned k) { return 15352 + 36 * cs + 4 * k; }
inline constexpr uint32_t ActiveToolOffset(unsigned cs) { return 15572 + 2 * cs; }
inline constexpr uint32_t GroupCode(unsigned cs, unsigned group) {
  return 15576 + 54 * cs + 2 * group;
}
inline constexpr uint32_t CutterOffset(unsigned cs) { return 15684 + 2 * cs; }
inline constexpr uint32_t Label(unsigned cs) { return 15720 + 4 * cs; }
inline constexpr unsigned kGroups = 27;
}  // namespace ncdata

class NcDataWords {
 public:
  NcDataWords(NcWordCard& card, NcDprCopies& copies, platform::NamedMutex* control_lock)
      : card_(card), copies_(copies), lock_(control_lock) {}

  // Writes outside the block change nothing.
  void WriteSharedFloat(uint32_t offset, double value);
  void WriteSharedDword(uint32_t offset, uint32_t value);
  void WriteSharedWord(uint32_t offset, uint16_t value);
  // The card's value, also stored in the copy (0 outside the block).
  double ReadSharedFloat(uint32_t offset);
  uint32_t ReadSharedDword(uint32_t offset);

  // The copy's values, under the control lock.
  uint16_t CopyWord(uint32_t offset) const;
  uint32_t CopyDword(uint32_t offset) const;
  double CopyFloat(uint32_t offset) const;

  // The active code of modal group `group` (0..26) of cs: written through
  // WriteSharedWord; read from the copy.
  void PublishGroupCode(unsigned cs, unsigned group, uint16_t code);
  uint16_t GetActiveGCodeValue(unsigned cs, unsigned group) const;
  // The thread lead of cs in the card only, without lock; the monitor's
  // refresh brings it into the copy.
  void SetThreadLead(unsigned cs, double value);

 private:
  NcWordCard& card_;
  NcDprCopies& copies_;
  platform::NamedMutex* lock_;
};

}  // namespace zimo::nc
