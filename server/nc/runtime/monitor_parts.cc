/*
 * Builds one controller's monitor components from a single setup and drives them in steps.
 * RequestStep adds cutting times, then scans card messages into the error list and returns the
 * scan's result. PanelPlcStep answers a PLC beep and polls the PLC mailbox under the buffer and
 * control locks, then sends pending port output. PrepareAtOpen reconfigures the error list, then
 * prepares probing.
 */
#include "nc/runtime/monitor_parts.h"

#include "nc/translator/axes.h"

namespace zimo::nc {

namespace {

// The settings' log and text file names are copied at call time, so later changes reach the list
// only through Configure; settings must not be null.
NcErrorList::Setup ErrorSetup(const NcMonitorPartsSetup& s) {
  NcErrorList::Setup e;
  e.control = s.control;
  e.error_lock = s.error_lock;
  e.parser_state[0] = s.parser_state[0];
  e.parser_state[1] = s.parser_state[1];
  e.log_flag = s.log_flag;
  e.events_log = s.settings->eventsLogFile;
  e.msg_text_file = s.settings->msgTextFile;
  e.events = s.events;
  e.now = s.now;
  return e;
}

}  // namespace

NcMonitorParts::NcMonitorParts(const NcMonitorPartsSetup& setup)
    : setup_(setup),
      errors_(ErrorSetup(setup)),
      panel_(*setup.card, *setup.copies, setup.control_lock, setup.beep),
      data_(*setup.card, *setup.copies, setup.control_lock),
      counters_(*setup.settings, setup.control_lock, setup.now),
      status_(*setup.card, *setup.copies, setup.control_lock),
      plcPort_(*setup.tables, *setup.copies, setup.plc_hooks) {}

bool NcMonitorParts::RequestStep(const NcCsActivity* cs, unsigned count,
                                 const NcCuttingCodes& codes) {
  counters_.AccumulateTimes(cs, count, codes);
  const NcScanSetup scan{setup_.control, setup_.settings->trapUnsolicited, setup_.events};
  return ScanCardMessages(*setup_.card, *setup_.axes, errors_, scan_, scan);
}

void NcMonitorParts::PanelPlcStep() {
  if (panel_.Host(host::kBeepRequest) != 0) panel_.AcknowledgePlcBeep();
  NcMailboxLocks locks;
  locks.buffer[0] = setup_.buffer_lock[0];
  locks.buffer[1] = setup_.buffer_lock[1];
  locks.control = setup_.control_lock;
  // The mailbox poll receives the buffer locks and the control lock, which it takes only in the
  // order the locks require.
  PollPlcMailbox(*setup_.copies, locks, *setup_.side, plcPort_, probing_, setup_.store);
  plcPort_.SendPending();
}

bool NcMonitorParts::PrepareAtOpen(const std::string& program_folder,
                                   const std::function<void(uint32_t)>& set_jog_select) {
  errors_.Configure(ErrorSetup(setup_));  // the file names the open has just read
  return PrepareProbing(*setup_.store, program_folder, *setup_.card,
                        panel_.Panel(panel::kJogSelect), set_jog_select, probing_);
}

// Clears the error list together with the scan's own state, so no message is held over from before
// the reset.
void NcMonitorParts::ResetAll() { ResetErrors(*setup_.card, errors_, scan_); }

}  // namespace zimo::nc
