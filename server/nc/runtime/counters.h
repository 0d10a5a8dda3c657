// Part counts and the clocks a controller keeps, plus thin readers of card
// words for clients (I/O, tool, throughput, homing).
//
// The totals live in the controller's System settings (NcSystemSettings),
// which the open reads and the close writes back; the stamps and the cycle
// and part times live here. Times are calendar seconds from an injectable
// clock. The time getters and the accumulation take no lock; the parts
// counters take the control lock.
#pragma once

#include <cstdint>
#include <functional>

#include "nc/runtime/dpr_copies.h"
#include "nc/runtime/settings.h"
#include "nc/runtime/word_card.h"

namespace zimo::platform {
class NamedMutex;
}

namespace zimo::nc {

class NcSettings;

struct NcDuration {
  uint32_t days = 0;
  uint32_t hours = 0;
  uint32_t minutes = 0;
  uint32_t seconds = 0;

  bool operator==(const NcDuration&) const = default;
};

// Seconds (truncated) split into days, hours, minutes and seconds, or into
// hours (any number), minutes and seconds.
NcDuration SplitWithDays(double seconds);
NcDuration SplitWithoutDays(double seconds);

// What the accumulation reads of each coordinate system after a monitor
// pass.
struct NcCsActivity {
  uint32_t programMode = 0;  // 1 run, 2 step: the times run
  uint32_t group1Code = 0;   // active code of modal group 1
};

// The configured codes of modal group 1 that cut.
struct NcCuttingCodes {
  uint32_t linear = 1;
  uint32_t arcCcw = 3;
  uint32_t arcCw = 2;
  uint32_t spline = 1001;
};

class NcCounters {
 public:
  // `now`: calendar seconds (default time(nullptr)); the lock guards the
  // parts counters (null: none).
  NcCounters(NcSystemSettings& totals, platform::NamedMutex* control_lock = nullptr,
             std::function<int64_t()> now = {});

  // The open's start: cycle times 0, every stamp now.
  void Start();

  uint32_t PartsTotal() const;
  uint32_t PartsRequired() const;
  uint32_t PartsCount() const;
  void SetPartsTotal(uint32_t value);
  void SetPartsRequired(uint32_t value);
  void SetPartsCount(uint32_t value);
  // The end of a main program: one more part, and the count starts again
  // when it reached the required number.
  void CountPart();

  // Brings operatingTotal up to date (the seconds since the last update)
  // and splits it.
  NcDuration GetOperatingTime();
  NcDuration GetRunningTime() const { return SplitWithDays(totals_.runningTotal); }
  NcDuration GetTotalCuttingTime() const { return SplitWithDays(totals_.cuttingTotal); }
  NcDuration GetCycleTime() const { return SplitWithoutDays(cycleTime_); }
  NcDuration GetCycleCuttingTime() const { return SplitWithoutDays(cycleCuttingTime_); }
  NcDuration GetPartTime() const { return SplitWithoutDays(partTime_); }
  void ResetCycleTime();

  // The monitor's step after each pass: every running or stepping
  // coordinate system adds the seconds since the last step to the cycle and
  // running times, and to the cutting times when its group-1 code cuts; the
  // part time follows the part's start.
  void AccumulateTimes(const NcCsActivity* cs, unsigned count, const NcCuttingCodes& codes);

  // The operator's cycle start: a part starts when none is under way.
  void StartPart();
  // A rewind: no part under way (its time is kept).
  void EndPart();
  // The reset handshake: no part, its time 0.
  void ClearPart();

  // Writes the counters to section System after bringing operatingTotal up
  // to date, so the seconds since the last reading are not lost.
  void SaveCounters(NcSettings& store);
  // Setting "HourTimer" of section System (hours).
  static double ReadHourMeter(const NcSettings& store);
  static void SaveHourMeter(NcSettings& store, double hours);

  double cycleTime() const { return cycleTime_; }
  double cycleCuttingTime() const { return cycleCuttingTime_; }
  double partTime() const { return partTime_; }
  int64_t partStartTime() const { return partStartTime_; }
  const NcSystemSettings& totals() const { return totals_; }

 private:
  void UpdateOperating();

  NcSystemSettings& totals_;
  platform::NamedMutex* lock_;
  std::function<int64_t()> now_;
  int64_t operatingStamp_ = 0;
  int64_t runStamp_ = 0;
  int64_t cutStamp_ = 0;
  double cycleTime_ = 0.0;
  double cycleCuttingTime_ = 0.0;
  int64_t partStartTime_ = 0;
  double partTime_ = 0.0;
};

// DPR words of the accessors (byte offsets).
inline constexpr uint32_t kDprHomeMotorMaskWord = 14212;  // bits 8-15
inline constexpr uint32_t kDprHomeInProgressWord = 14216;  // bit 11
inline constexpr uint32_t kDprHomeInitWord = 14280;        // bit 11

struct NcToolInfo {
  uint16_t currentTool = 0;
  uint16_t nextTool = 0;
  uint16_t holder = 0;
  uint16_t toolInHolder = 0;
};

class NcStatusAccessors {
 public:
  NcStatusAccessors(NcWordCard& card, NcDprCopies& copies, platform::NamedMutex* control_lock)
      : card_(card), copies_(copies), lock_(control_lock) {}

  // Input or output dword n (0..7), the 64 bytes at 16256 read afresh into
  // the copies; 0 for any other n (a negative one too).
  uint32_t GetInputLong(int n);
  uint32_t GetOutputLong(int n);
  // The tool words of cs and the blocks per second, from the copy.
  NcToolInfo GetToolInfo(unsigned cs) const;
  uint16_t GetBlocksPerSecond() const;
  // Homing bits in the card.
  bool GetHomeInit();
  void SetHomeInit(bool value);
  uint32_t GetHomeMotorMask();
  void SetHomeMotorMask(uint32_t mask);  // without lock
  bool GetHomeInProgress();

 private:
  bool ReadIo();

  NcWordCard& card_;
  NcDprCopies& copies_;
  platform::NamedMutex* lock_;
};

}  // namespace zimo::nc
