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

// After the monitor's copy: when bit 0 of the copied host word 13 is set,
// serves the request under the control lock (the report's path read first
// from `store` when it is not known yet). True when one was served.
bool PollPlcMailbox(const NcDprCopies& copies, platform::NamedMutex* control_lock,
                    NcCardSide& card, NcPlcDataPort& port, NcProbing& probing,
                    const NcSettings* store);

// The requests' view of the controller's tables, in the current units of the
// coordinate system. What lies outside the tables comes through hooks the
// controller sets.
class NcTablesPlcPort : public NcPlcDataPort {
 public:
  struct Hooks {
    // Applies the active tool to the card again; the Z axis's resulting
    // compensation.
    std::function<double(unsigned cs)> reapply_tool;
    // Sends the active offsets to the card again.
    std::function<void(unsigned cs)> resend_offsets;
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

 private:
  bool Metric(unsigned cs) const;

  NcControlTables& t_;
  const NcDprCopies& copies_;
  Hooks hooks_;
};

}  // namespace zimo::nc
