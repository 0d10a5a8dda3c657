/*
 * Connects the card PLC's data mailbox to the controller. PrepareProbing sets probing up at open,
 * and ReportPath caches the report file's path. PollPlcMailbox runs after each monitor copy and
 * serves a pending request under the selected system's buffer lock and then the control lock.
 * HandlePlcRequest answers the request, reading and writing the tables through NcTablesPlcPort.
 * That port maps table numbers to offset kinds, works in each coordinate system's current units
 * and passes card updates to the controller's hooks.
 */
#include "nc/runtime/plc_mailbox.h"

#include <chrono>
#include <cmath>

#include "nc/runtime/optional_hold.h"
#include "nc/translator/axes.h"
#include "nc/translator/offsets.h"
#include "nc/translator/settings_store.h"
#include "nc/translator/tools.h"
#include "platform/win_path.h"

namespace zimo::nc {

namespace {

constexpr std::size_t kReportPathSize = 260;
// Index of the request word within the copied host words: its byte distance from the start of the
// host area, divided by four bytes per word.
constexpr unsigned kHostWord13 = (kDprPlcRequest - kDprHostStart) / 4;

// The offset kind of a request's table: -1 the common table, 0..5 G54..G59,
// 6 + g the extended table g.
int KindOfTable(int table) {
  // Example: table 2 gives kCoordG54 + 2 (G56), table 7 gives kCoordG54P1 + 1 (the second extended
  // table), and any negative table gives the common one.
  if (table < 0) return kCoordCommon;
  if (table < 6) return kCoordG54 + table;
  return kCoordG54P1 + (table - 6);
}

}  // namespace

bool PrepareProbing(const NcSettings& store, const std::string& program_folder, NcWordCard& card,
                    uint32_t current_jog, const std::function<void(uint32_t)>& set_jog_select,
                    NcProbing& probing) {
  uint32_t enabled = 0;
  store.GetLong(kProbingSection, "ProbeEnabled", &enabled, 0);
  // Probing is on only when the value is exactly 1, so a missing key (read as the default 0)
  // leaves it off.
  probing.enabled = enabled == 1;
  // The mailbox's texts point at this structure's table whether or not probing ends up enabled.
  probing.mailbox.texts = &probing.texts;
  if (!probing.enabled) return false;
  LoadFormatTexts(probing.texts, program_folder);
  card.WriteBits(kDprPlcRequest, 0, 1, 0);
  if (set_jog_select) {
    // Jog selections 1 through 4 are kept; any other value, such as 0 or 7, becomes
    // kJogContinuous.
    set_jog_select(current_jog >= 1 && current_jog <= 4 ? current_jog : kJogContinuous);
  }
  return true;
}

const std::string& ReportPath(const NcSettings& store, NcProbing& probing) {
  // Only a non-empty path is cached, so a store without a ReportFile entry is read again on every
  // call.
  if (probing.mailbox.report_path.empty()) {
    std::string path;
    store.GetText(kProbingSection, "ReportFile", &path, kReportPathSize, kDefaultReportFile);
    if (!path.empty()) probing.mailbox.report_path = platform::ToHostPath(path).string();
  }
  return probing.mailbox.report_path;
}

bool PollPlcMailbox(const NcDprCopies& copies, const NcMailboxLocks& locks, NcCardSide& card,
                    NcPlcDataPort& port, NcProbing& probing, const NcSettings* store) {
  unsigned cs = 0;
  {
    NcOptionalHold hold(locks.control);
    // Bit 0 clear means no request is pending; this first check holds only the control lock,
    // before any buffer lock is tried.
    if ((copies.command[kHostWord13] & 1u) == 0) return false;
    // Only the low bit of the selection is kept, so the buffer index is always 0 or 1.
    cs = port.SelectedCs() & 1u;
  }
  platform::NamedMutex* buffer_lock = locks.buffer[cs];
  if (buffer_lock != nullptr) {
    // A zero timeout only tries the lock. An abandoned mutex still ends up owned by this thread,
    // so it counts as taken.
    const platform::Status taken = buffer_lock->Lock(std::chrono::milliseconds(0));
    if (!taken.ok() && taken.code() != platform::Code::kAbandoned) return false;
  }
  // Unlocks the buffer lock on every return below, including when the recheck fails.
  struct Release {
    platform::NamedMutex* lock;
    ~Release() {
      if (lock != nullptr) (void)lock->Unlock();
    }
  } release{buffer_lock};
  // The control lock is taken again only after the buffer lock, so the order is always buffer
  // first, then control.
  NcOptionalHold hold(locks.control);
  // Served for the system whose buffer lock is held.
  if ((copies.command[kHostWord13] & 1u) == 0 || (port.SelectedCs() & 1u) != cs) return false;
  if (store != nullptr) ReportPath(*store, probing);
  if (probing.mailbox.texts == nullptr) probing.mailbox.texts = &probing.texts;
  HandlePlcRequest(card, port, probing.mailbox);
  return true;
}

bool NcTablesPlcPort::Metric(unsigned cs) const {
  return t_.axes != nullptr && t_.axes->unitsCode[cs & 1u] == t_.axes->metricInputCode;
}

unsigned NcTablesPlcPort::SelectedCs() {
  // Example: a low nibble of 1 selects system 1, while values 2 through 15 fall back to system 0.
  const unsigned cs = copies_.status[1] & 0xFu;
  return cs <= 1 ? cs : 0;
}

double NcTablesPlcPort::ToolValue(unsigned cs, NcPlcToolField field, unsigned tool,
                                  char letter) {
  // Tool numbers count from 1, and the tables are indexed from 0.
  const int i = static_cast<int>(tool) - 1;
  const bool m = Metric(cs);
  switch (field) {
    // The length fields always use the Z column, while kGeometry and kWear use the letter the
    // caller passes.
    case NcPlcToolField::kLengthGeometry: return GetToolGeometryOffset(t_, cs, i, 'Z', m);
    case NcPlcToolField::kLengthWear: return GetToolWearOffset(t_, cs, i, 'Z', m);
    case NcPlcToolField::kRadius: return GetToolComp(t_, cs, i, m);
    case NcPlcToolField::kRadiusWear: return GetToolCompWear(t_, cs, i, m);
    case NcPlcToolField::kLength: return GetToolLength(t_, cs, i, m);
    case NcPlcToolField::kGeometry: return GetToolGeometryOffset(t_, cs, i, letter, m);
    case NcPlcToolField::kWear: return GetToolWearOffset(t_, cs, i, letter, m);
    case NcPlcToolField::kDirection: return GetToolDirection(t_, cs, i);
  }
  return 0.0;
}

void NcTablesPlcPort::SetToolValue(unsigned cs, NcPlcToolField field, unsigned tool,
                                   char letter, double value) {
  // A value word that holds no number would stay in the table, its settings
  // and every card line made from them.
  if (!std::isfinite(value)) return;
  const int i = static_cast<int>(tool) - 1;
  const bool m = Metric(cs);
  switch (field) {
    case NcPlcToolField::kLengthGeometry: SetToolOffset(t_, cs, i, 'Z', value, m); break;
    case NcPlcToolField::kLengthWear: SetToolWearOffset(t_, cs, i, 'Z', value, m); break;
    case NcPlcToolField::kRadius: SetToolComp(t_, cs, i, value, m); break;
    case NcPlcToolField::kRadiusWear: SetToolCompWear(t_, cs, i, value, m); break;
    case NcPlcToolField::kLength: SetToolLength(t_, cs, i, value, m); break;
    case NcPlcToolField::kGeometry: SetToolOffset(t_, cs, i, letter, value, m); break;
    case NcPlcToolField::kWear: SetToolWearOffset(t_, cs, i, letter, value, m); break;
    case NcPlcToolField::kDirection:
      // Only directions 0 through 8 are stored, truncated toward zero: 3.7 stores 3, and 9 or -1
      // is ignored.
      if (value >= 0.0 && value < 9.0) {
        SetToolDirection(t_, cs, i, static_cast<uint32_t>(value));
      }
      break;
  }
}

double NcTablesPlcPort::WorkOffset(unsigned cs, int table, char letter) {
  return GetOffsetEntry(t_, cs, letter, KindOfTable(table), Metric(cs));
}

void NcTablesPlcPort::SetWorkOffset(unsigned cs, int table, char letter, double value) {
  // Nothing is written when there is no axis table, for a system above 1, or for a non-finite
  // value.
  if (t_.axes == nullptr || cs > 1 || !std::isfinite(value)) return;
  const NcAxis* a = t_.axes->FindLetter(cs, letter);
  if (a == nullptr || a->motorIndex >= static_cast<uint32_t>(kOffsetRows)) return;
  // The value arrives in the system's current units and is converted to the axis's own units, then
  // stored at the row of the axis's motor index.
  StoreOffsetEntry(t_, cs, static_cast<int>(a->motorIndex), KindOfTable(table),
                   ConvertUnits(value, Metric(cs), a->metricUnits));
}

unsigned NcTablesPlcPort::ActiveToolOffset(unsigned cs) {
  // A 16-bit shared word per system, with the two systems' words two bytes apart.
  return copies_.Shared<uint16_t>(15572 + 2 * (cs & 1u));
}

unsigned NcTablesPlcPort::ActiveCutterOffset(unsigned cs) {
  return copies_.Shared<uint16_t>(15684 + 2 * (cs & 1u));
}

int NcTablesPlcPort::ActiveWorkTable(unsigned cs) {
  if (t_.offsets == nullptr) return 0;
  const CoordSysOffsets& o = (*t_.offsets)[cs & 1u];
  // Example: extended number 1 returns 6, which matches KindOfTable's 6 + g numbering; otherwise
  // the plain work kind is returned.
  if (o.extendedNumber >= 1 && o.extendedNumber <= kMaxExtendedOffset) {
    return 6 + static_cast<int>(o.extendedNumber) - 1;
  }
  return o.workKind;
}

double NcTablesPlcPort::ReapplyTool(unsigned cs) {
  // Without the hook nothing is reapplied and 0.0 is returned.
  if (!hooks_.reapply_tool) return 0.0;
  hooks_.reapply_tool(cs);
  // The Z axis's compensation as it now stands, in the system's units.
  return GetOffsetEntry(t_, cs, 'Z', kCoordTool, Metric(cs));
}

void NcTablesPlcPort::ResendOffsets(unsigned cs) {
  if (hooks_.resend_offsets) hooks_.resend_offsets(cs);
}

void NcTablesPlcPort::SendPending() {
  if (hooks_.send_pending) hooks_.send_pending();
}

}  // namespace zimo::nc
