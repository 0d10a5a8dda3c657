// The monitor's words, errors and counters of one controller in one place,
// so the controller owns one object and its hooks call three steps: the
// request step after each pass (times, the card's messages), the panel
// words the monitor serves for the PLC (the beep and the data mailbox), and
// the preparation at open. Everything it touches is the controller's: the
// parts only hold references.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "nc/runtime/card_messages.h"
#include "nc/runtime/counters.h"
#include "nc/runtime/dpr_copies.h"
#include "nc/runtime/error_list.h"
#include "nc/runtime/nc_data_words.h"
#include "nc/runtime/panel_words.h"
#include "nc/runtime/plc_mailbox.h"
#include "nc/runtime/settings.h"

namespace zimo::nc {

struct NcAxisTable;
class NcSettings;

struct NcMonitorPartsSetup {
  unsigned control = 0;
  NcMessageCard* card = nullptr;   // the card's words (NcLibraryWords)
  NcCardSide* side = nullptr;      // the controller's card side
  platform::NamedMutex* buffer_lock[2] = {nullptr, nullptr};
  platform::NamedMutex* control_lock = nullptr;
  platform::NamedMutex* error_lock = nullptr;
  NcDprCopies* copies = nullptr;
  NcSystemSettings* settings = nullptr;  // totals, file names, trap flag
  NcSettings* store = nullptr;
  const NcAxisTable* axes = nullptr;
  NcControlTables* tables = nullptr;
  std::atomic<uint32_t>* parser_state[2] = {nullptr, nullptr};
  const std::atomic<uint32_t>* log_flag = nullptr;
  NcClientEvents* events = nullptr;
  // What a PLC write to the active tool or offsets sets off on the card
  // (plc_table_hooks.h); unset: the tables change, the card is not told.
  NcTablesPlcPort::Hooks plc_hooks;
  std::function<void()> beep;
  std::function<int64_t()> now;
};

class NcMonitorParts {
 public:
  explicit NcMonitorParts(const NcMonitorPartsSetup& setup);
  NcMonitorParts(const NcMonitorParts&) = delete;
  NcMonitorParts& operator=(const NcMonitorParts&) = delete;

  // The request step's first half: the times, then the card's messages.
  // True when the scan saw anything new (the controller then reacts to the
  // level: errors().errorLevel()).
  bool RequestStep(const NcCsActivity* cs, unsigned count, const NcCuttingCodes& codes);
  // The panel step's PLC requests, after the copies were refreshed: the
  // beep (host word 13 bit 2), then the data mailbox (bit 0; served under
  // the selected system's buffer lock and the control lock, none held by
  // the caller).
  void PanelPlcStep();
  // At open, after the tables: probing (the jog selection through the hook).
  bool PrepareAtOpen(const std::string& program_folder,
                     const std::function<void(uint32_t)>& set_jog_select);
  // The operator's reset of the errors.
  void ResetAll();

  NcErrorList& errors() { return errors_; }
  NcCardMessageState& scan() { return scan_; }
  NcPanelWords& panel() { return panel_; }
  NcDataWords& data() { return data_; }
  NcCounters& counters() { return counters_; }
  NcStatusAccessors& status() { return status_; }
  NcProbing& probing() { return probing_; }
  NcTablesPlcPort& plcPort() { return plcPort_; }

 private:
  NcMonitorPartsSetup setup_;
  NcErrorList errors_;
  NcCardMessageState scan_;
  NcPanelWords panel_;
  NcDataWords data_;
  NcCounters counters_;
  NcStatusAccessors status_;
  NcProbing probing_;
  NcTablesPlcPort plcPort_;
};

}  // namespace zimo::nc
