/*
 * Keeps a controller's part counters and its operating, running, cutting, cycle and part clocks,
 * and gives clients a few card and copy words. The totals live in the shared NcSystemSettings
 * reference, while the stamps and the cycle and part times live in the object. Each time update
 * adds the seconds since its stamp and then moves the stamp to now. The part counters and
 * SaveCounters take the optional control lock; the clock methods do not. NcStatusAccessors reads
 * the I/O block afresh into the copies on each I/O read, and reads or writes the homing bits
 * straight in the card.
 */
#include "nc/runtime/counters.h"

#include <ctime>
#include <utility>

#include "nc/runtime/optional_hold.h"
#include "nc/translator/settings_store.h"

namespace zimo::nc {

namespace {

constexpr const char* kSystem = "System";

int64_t SystemNow() { return static_cast<int64_t>(std::time(nullptr)); }

// The seconds from `from` to `to`; none when the calendar clock was set
// back in between (the kept totals never shrink).
double SecondsBetween(int64_t from, int64_t to) {
  return to > from ? static_cast<double>(to - from) : 0.0;
}

// Truncates toward zero, so 59.9 gives 59; zero, negative and NaN give 0 because the comparison
// fails for them.
uint64_t WholeSeconds(double seconds) {
  return seconds > 0.0 ? static_cast<uint64_t>(seconds) : 0;
}

}  // namespace

// Worked example: 90061.7 truncates to 90061, giving days 1, hours 90061/3600 - 24 = 1, minutes
// 1501 - 60*25 = 1 and seconds 90061 - 60*1501 = 1.
NcDuration SplitWithDays(double seconds) {
  const uint64_t t = WholeSeconds(seconds);
  NcDuration d;
  d.days = static_cast<uint32_t>(t / 86400);
  d.hours = static_cast<uint32_t>(t / 3600 - 24 * uint64_t{d.days});
  d.minutes = static_cast<uint32_t>(t / 60 - 60 * (d.hours + 24 * uint64_t{d.days}));
  d.seconds = static_cast<uint32_t>(t - 60 * (60 * (d.hours + 24 * uint64_t{d.days}) + d.minutes));
  return d;
}

// Worked example: 90061 seconds gives hours 25 with no cap, minutes 1501 - 1500 = 1 and seconds 1.
NcDuration SplitWithoutDays(double seconds) {
  const uint64_t t = WholeSeconds(seconds);
  NcDuration d;
  d.hours = static_cast<uint32_t>(t / 3600);
  d.minutes = static_cast<uint32_t>(t / 60 - 60 * uint64_t{d.hours});
  d.seconds = static_cast<uint32_t>(t - 60 * (60 * uint64_t{d.hours} + d.minutes));
  return d;
}

NcCounters::NcCounters(NcSystemSettings& totals, platform::NamedMutex* control_lock,
                       std::function<int64_t()> now)
    : totals_(totals), lock_(control_lock), now_(std::move(now)) {
  // An empty clock falls back to time(nullptr) before Start stamps, so the stamps are never taken
  // from an empty function.
  if (!now_) now_ = SystemNow;
  Start();
}

void NcCounters::Start() {
  cycleTime_ = 0.0;
  cycleCuttingTime_ = 0.0;
  operatingStamp_ = runStamp_ = cutStamp_ = now_();
}

uint32_t NcCounters::PartsTotal() const {
  NcOptionalHold hold(lock_);
  return totals_.partsTotal;
}
uint32_t NcCounters::PartsRequired() const {
  NcOptionalHold hold(lock_);
  return totals_.partsRequired;
}
uint32_t NcCounters::PartsCount() const {
  NcOptionalHold hold(lock_);
  return totals_.partsCount;
}
void NcCounters::SetPartsTotal(uint32_t value) {
  NcOptionalHold hold(lock_);
  totals_.partsTotal = value;
}
void NcCounters::SetPartsRequired(uint32_t value) {
  NcOptionalHold hold(lock_);
  totals_.partsRequired = value;
}
void NcCounters::SetPartsCount(uint32_t value) {
  NcOptionalHold hold(lock_);
  totals_.partsCount = value;
}

void NcCounters::CountPart() {
  NcOptionalHold hold(lock_);
  ++totals_.partsTotal;
  ++totals_.partsCount;
  // With partsRequired 3, the third part makes partsCount 3 and it resets to 0. With partsRequired
  // 0, every part leaves partsCount at 0 while partsTotal still grows.
  if (totals_.partsRequired <= totals_.partsCount) totals_.partsCount = 0;
}

void NcCounters::UpdateOperating() {
  const int64_t now = now_();
  totals_.operatingTotal += SecondsBetween(operatingStamp_, now);
  // The stamp moves even when the clock went back, so the next interval is measured from the new
  // reading.
  operatingStamp_ = now;
}

NcDuration NcCounters::GetOperatingTime() {
  UpdateOperating();
  return SplitWithDays(totals_.operatingTotal);
}

void NcCounters::ResetCycleTime() {
  cycleTime_ = 0.0;
  cycleCuttingTime_ = 0.0;
}

void NcCounters::AccumulateTimes(const NcCsActivity* cs, unsigned count,
                                 const NcCuttingCodes& codes) {
  const int64_t now = now_();
  // Run and cut are measured once and added once for each qualifying entry, so two coordinate
  // systems running at once add the interval twice to the totals.
  const double run = SecondsBetween(runStamp_, now);
  const double cut = SecondsBetween(cutStamp_, now);
  for (unsigned i = 0; i < count; ++i) {
    if (cs[i].programMode != 1 && cs[i].programMode != 2) continue;
    const uint32_t g = cs[i].group1Code;
    if (g == codes.linear || g == codes.arcCcw || g == codes.arcCw || g == codes.spline) {
      cycleCuttingTime_ += cut;
      totals_.cuttingTotal += cut;
    }
    cycleTime_ += run;
    totals_.runningTotal += run;
  }
  // partTime_ follows the clock only while a part is under way; once EndPart zeroes the start, the
  // last value stays.
  if (partStartTime_ != 0) partTime_ = SecondsBetween(partStartTime_, now);
  // Both stamps move on every call, even when no entry qualified, so idle seconds never reach a
  // later step.
  cutStamp_ = now;
  runStamp_ = now;
}

void NcCounters::StartPart() {
  // A start of 0 marks no part, so a repeated cycle start keeps the first start time.
  if (partStartTime_ == 0) partStartTime_ = now_();
}

void NcCounters::EndPart() { partStartTime_ = 0; }

void NcCounters::ClearPart() {
  partStartTime_ = 0;
  partTime_ = 0.0;
}

void NcCounters::SaveCounters(NcSettings& store) {
  NcOptionalHold hold(lock_);
  // The operating total is brought up to date and written under the same hold.
  UpdateOperating();
  SaveSystemCounters(store, totals_);
}

double NcCounters::ReadHourMeter(const NcSettings& store) {
  double hours = 0.0;
  store.GetDouble(kSystem, "HourTimer", &hours, 0.0);
  return hours;
}

void NcCounters::SaveHourMeter(NcSettings& store, double hours) {
  store.SetDouble(kSystem, "HourTimer", hours);
}

bool NcStatusAccessors::ReadIo() {
  uint32_t io[16];
  // The 64 bytes are 16 dwords: the first 8 are the inputs and the next 8 the outputs. When the
  // read fails, the copies are left unchanged.
  if (!card_.ReadMemory(kDprIoStart, io, sizeof io)) return false;
  for (int i = 0; i < 8; ++i) {
    copies_.ioInputs[i] = io[i];
    copies_.ioOutputs[i] = io[8 + i];
  }
  return true;
}

uint32_t NcStatusAccessors::GetInputLong(int n) {
  if (n < 0 || n >= 8) return 0;
  // The read's result is not checked, so when the read fails the last copy is returned.
  ReadIo();
  return copies_.ioInputs[n];
}

uint32_t NcStatusAccessors::GetOutputLong(int n) {
  if (n < 0 || n >= 8) return 0;
  ReadIo();
  return copies_.ioOutputs[n];
}

NcToolInfo NcStatusAccessors::GetToolInfo(unsigned cs) const {
  // Any cs maps to 0 or 1. For cs 1 each word is read 2 bytes further on, e.g. currentTool at
  // 15306 instead of 15304.
  cs &= 1u;
  NcOptionalHold hold(lock_);
  NcToolInfo info;
  info.toolInHolder = copies_.Shared<uint16_t>(15296 + 2 * cs);
  info.holder = copies_.Shared<uint16_t>(15300 + 2 * cs);
  info.currentTool = copies_.Shared<uint16_t>(15304 + 2 * cs);
  info.nextTool = copies_.Shared<uint16_t>(15308 + 2 * cs);
  return info;
}

uint16_t NcStatusAccessors::GetBlocksPerSecond() const {
  NcOptionalHold hold(lock_);
  return copies_.Shared<uint16_t>(15294);
}

bool NcStatusAccessors::GetHomeInit() {
  NcOptionalHold hold(lock_);
  return card_.ReadBits(kDprHomeInitWord, 11, 1) != 0;
}

void NcStatusAccessors::SetHomeInit(bool value) {
  NcOptionalHold hold(lock_);
  card_.WriteBits(kDprHomeInitWord, 11, 1, value ? 1 : 0);
}

uint32_t NcStatusAccessors::GetHomeMotorMask() {
  NcOptionalHold hold(lock_);
  return card_.ReadBits(kDprHomeMotorMaskWord, 8, 8);
}

void NcStatusAccessors::SetHomeMotorMask(uint32_t mask) {
  card_.WriteBits(kDprHomeMotorMaskWord, 8, 8, mask);
}

bool NcStatusAccessors::GetHomeInProgress() {
  NcOptionalHold hold(lock_);
  return card_.ReadBits(kDprHomeInProgressWord, 11, 1) != 0;
}

}  // namespace zimo::nc
