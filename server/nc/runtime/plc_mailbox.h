// The monitor's side of the card PLC's data mailbox (host word 13 and the
// words after it): preparing probing at open (the format-text table, the
// request bit cleared, the jog selection set), serving a pending request
// under the control lock (the language layer's HandlePlcRequest answers and
// clears the request bit), the probe report's path, and the port through
// which the requests reach the controller's offset and tool tables.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "nc/language/dprnt.h"
#include "nc/language/plc_requests.h"
#include "nc/runtime/dpr_copies.h"
#include "nc/runtime/word_card.h"
#include "nc/translator/control_tables.h"

namespace zimo::platform {
class NamedMutex;
}

namespace zimo::nc {

class NcSettings;

inline constexpr const char* kProbingSection = "PROBING";
inline constexpr const char* kDefaultReportFile = "C:\\PROGRAMF\\COMMONF\\NcProbeReport.txt";
inline constexpr uint32_t kJogContinuous = 3;

// What the controller keeps of probing.
struct NcProbing {
  bool enabled = false;
  NcFormatTexts texts;
  NcPlcMailbox mailbox;  // its texts point at `texts` once prepared
};

// At open: reads "ProbeEnabled" of section PROBING; when it is 1, loads the
// format-text table from `program_folder` (a host path), clears the request
// bit (bit 0 of DPR 14324) and sets the panel's jog selection to `current_jog`
// when that is 1..4, else to continuous (3). Returns whether probing is on.
bool PrepareProbing(const NcSettings& store, const std::string& program_folder, NcWordCard& card,
                    uint32_t current_jog, const std::function<void(uint32_t)>& set_jog_select,
                    NcProbing& probing);

// The probe report's path: read from "ReportFile" of section PROBING (at
// most 260 characters) the first time, then kept; "" means none.
const std::string& ReportPath(const NcSettings& store, NcProbing& probing);

// The locks a request is served under (null: none, for one-thread use).
struct NcMailboxLocks {
  platform::NamedMutex* buffer[2] = {nullptr, nullptr};
  platform::NamedMutex* control = nullptr;
};

// After the monitor's copy: when bit 0 of the copied host word 13 is set,
// serves the request (the report's path read first from `store` when it is
// not known yet) holding the selected coordinate system's buffer lock and
// then the control lock: a write changes the tables the parser translates
// with. The buffer lock is only tried: while the parser holds it, the
// request stays pending for the next pass (the monitor never waits for a
// buffer lock under the control lock). True when one was served.
bool PollPlcMailbox(const NcDprCopies& copies, const NcMailboxLocks& locks, NcCardSide& card,
                    NcPlcDataPort& port, NcProbing& probing, const NcSettings* store);

// The requests' view of the controller's tables, in the current units of the
// coordinate system. What lies outside the tables comes through hooks the
// controller sets.
class NcTablesPlcPort : public NcPlcDataPort {
 public:
  struct Hooks {
    // Applies the active tool to the card again (its TOOL entries anew).
    std::function<void(unsigned cs)> reapply_tool;
    // Sends the active offsets to the card again.
    std::function<void(unsigned cs)> resend_offsets;
    // Sends what the two above left for the card, where the card can take it
    // (the monitor calls it after serving the mailbox, every pass).
    std::function<void()> send_pending;
  };

  NcTablesPlcPort(NcControlTables& tables, const NcDprCopies& copies, Hooks hooks)
      : t_(tables), copies_(copies), hooks_(std::move(hooks)) {}

  unsigned SelectedCs() override;
  double ToolValue(unsigned cs, NcPlcToolField field, unsigned tool, char letter) override;
  void SetToolValue(unsigned cs, NcPlcToolField field, unsigned tool, char letter,
                    double value) override;
  double WorkOffset(unsigned cs, int table, char letter) override;
  void SetWorkOffset(unsigned cs, int table, char letter, double value) override;
  unsigned ActiveToolOffset(unsigned cs) override;
  unsigned ActiveCutterOffset(unsigned cs) override;
  int ActiveWorkTable(unsigned cs) override;
  double ReapplyTool(unsigned cs) override;
  void ResendOffsets(unsigned cs) override;
  void SendPending();

 private:
  bool Metric(unsigned cs) const;

  NcControlTables& t_;
  const NcDprCopies& copies_;
  Hooks hooks_;
};

}  // namespace zimo::nc
