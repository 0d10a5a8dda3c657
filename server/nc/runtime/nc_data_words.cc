/*
 * Reads and writes the values of the NC data block on the card and keeps the controller's copy in
 * step with them. Each write goes to the card first, then the copy; each read stores the card's
 * value in the copy before returning it; the Copy readers touch only the copy. All of these hold
 * the control lock through NcOptionalHold while they work.
 */
#include "nc/runtime/nc_data_words.h"

#include "nc/runtime/optional_hold.h"

namespace zimo::nc {

namespace {

// The whole value must fit in the block: a dword starting 2 bytes before the block's end fails,
// since offset + 4 passes the end.
template <typename T>
bool Inside(uint32_t offset) {
  return offset >= kDprSharedStart && offset + sizeof(T) <= kDprSharedStart + kDprSharedBytes;
}

}  // namespace

void NcDataWords::WriteSharedFloat(uint32_t offset, double value) {
  if (!Inside<float>(offset)) return;
  NcOptionalHold hold(lock_);
  // Narrowed once, so the card and the copy hold the same single-precision value.
  const float f = static_cast<float>(value);
  card_.WriteFloat(offset, f);
  copies_.SetShared<float>(offset, f);
}

void NcDataWords::WriteSharedDword(uint32_t offset, uint32_t value) {
  if (!Inside<uint32_t>(offset)) return;
  NcOptionalHold hold(lock_);
  card_.WriteDword(offset, value);
  copies_.SetShared<uint32_t>(offset, value);
}

void NcDataWords::WriteSharedWord(uint32_t offset, uint16_t value) {
  if (!Inside<uint16_t>(offset)) return;
  NcOptionalHold hold(lock_);
  card_.WriteWord(offset, value);
  copies_.SetShared<uint16_t>(offset, value);
}

double NcDataWords::ReadSharedFloat(uint32_t offset) {
  if (!Inside<float>(offset)) return 0.0;
  NcOptionalHold hold(lock_);
  const float f = card_.ReadFloat(offset);
  copies_.SetShared<float>(offset, f);
  return f;
}

uint32_t NcDataWords::ReadSharedDword(uint32_t offset) {
  if (!Inside<uint32_t>(offset)) return 0;
  NcOptionalHold hold(lock_);
  const uint32_t v = card_.ReadDword(offset);
  copies_.SetShared<uint32_t>(offset, v);
  return v;
}

uint16_t NcDataWords::CopyWord(uint32_t offset) const {
  NcOptionalHold hold(lock_);
  return copies_.Shared<uint16_t>(offset);
}

uint32_t NcDataWords::CopyDword(uint32_t offset) const {
  NcOptionalHold hold(lock_);
  return copies_.Shared<uint32_t>(offset);
}

double NcDataWords::CopyFloat(uint32_t offset) const {
  NcOptionalHold hold(lock_);
  return copies_.Shared<float>(offset);
}

// Coordinate system 1, group 26 gives 15576 + 54 + 52 = 15682, the last word below
// CutterOffset(0).
void NcDataWords::PublishGroupCode(unsigned cs, unsigned group, uint16_t code) {
  if (cs > 1 || group >= ncdata::kGroups) return;
  WriteSharedWord(ncdata::GroupCode(cs, group), code);
}

uint16_t NcDataWords::GetActiveGCodeValue(unsigned cs, unsigned group) const {
  if (cs > 1 || group >= ncdata::kGroups) return 0;
  return CopyWord(ncdata::GroupCode(cs, group));
}

// Only the card is written here; the copy keeps its old value.
void NcDataWords::SetThreadLead(unsigned cs, double value) {
  if (cs > 1) return;
  card_.WriteFloat(ncdata::ThreadLead(cs), static_cast<float>(value));
}

}  // namespace zimo::nc
