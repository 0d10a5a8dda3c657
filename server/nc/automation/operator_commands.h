// The operator panel's buttons and selectors as command ids 5000..5115:
// each id maps to one operator action or one bit of the panel words. The
// dispatcher keeps no state and takes no lock; the actions lock as they do.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "automation/hresult.h"
#include "nc/automation/errand.h"

namespace zimo::nc {

class NcControl;
class NcControlActions;
class NcOperatorActions;
struct NcAxis;

// What an id needs of the controller beyond its operator actions.
class NcCommandPort {
 public:
  virtual ~NcCommandPort() = default;
  // Who keeps the panel block: 0 the card's panel PLC, 1 the host.
  virtual void SetOperationMode(uint32_t mode) = 0;
  // The selected axis; null when none is selected.
  virtual const NcAxis* SelectedAxis() = 0;
  virtual void JogAxis(const NcAxis& axis, char direction) = 0;
  // The reset handshake with the card's reset program, then the card's
  // preparation; the caller does not wait for it.
  virtual void SyncWithCard() = 0;
  // Searches the current program of cs for text, matching case: from its
  // start, or on from where the last search stopped.
  virtual void SearchText(unsigned cs, std::string_view text, bool from_start) = 0;
  // Clears the controller's errors, their card words and its error level.
  virtual void ResetErrors() = 0;
};

// The operator's cycle start, and rewind of every coordinate system.
constexpr int32_t kOperatorCycleStart = 5094;
constexpr int32_t kOperatorRewind = 5096;

// Carries out command `id` with the integer value iv, the floating value fv
// and text (may be null). True when the id is one of the handled ones,
// whatever its action then did; false for every other id, which changes
// nothing.
bool DispatchOperatorCommand(NcOperatorActions& actions, NcCommandPort& port, int32_t id,
                             int32_t iv, double fv, const char* text);

// The operator actions of `control`, built on first use with the
// controller's hooks installed (call it before the controller's open so the
// card set-up applies the panel defaults) and kept for the process's life.
NcControlActions& ControlActions(NcControl& control);
// Lets go of the actions of a controller that goes (tests build their own
// controllers); the server's two controllers keep theirs.
void ForgetControlActions(NcControl& control);

// DispatchOperatorCommand over the controller's own actions and state, for
// a client on the server's serving thread. The cycle start and the rewind
// work with the card apart from it (errand.h), the caller serving
// meanwhile; a start asked while an errand of the controller is under way,
// or on a closed controller, is refused and recorded so. What is given
// while a start works waits for it (InStartOrder; a search, which may ask
// its client a question, waits here), so that none reaches the card before
// it.
bool ExecuteOperatorCommand(NcControl& control, int32_t id, int32_t iv, double fv,
                            const char* text);
// The same for a client's call, answering `then(handled)` once the command
// was made: served for a client over a connection, a command that waits
// (the start, the rewind, one given after a start, a search waiting for a
// start) leaves its reply for later instead of waiting (RunErrandThen), so
// it is answered once its own work has ended. `then` must hold nothing of
// the caller's frame; `text` is copied where it is kept.
automation::HRESULT ExecuteOperatorCommandThen(NcControl& control, int32_t id, int32_t iv,
                                               double fv, const char* text,
                                               std::function<automation::HRESULT(bool)> then);

// Whether a client's cycle start of `control`, or something given after it,
// is still to be made.
bool StartOrderPending(NcControl& control);
// The work of an operator's command or setting: while StartOrderPending, made
// after what is pending, in the order asked (AfterErrands: apart, the caller
// serving), and counted until made; else here at once. True with the work's
// result in `*result`; false when the server is told to end first. `work`
// must hold nothing of the caller's frame.
bool InStartOrder(NcControl& control, const char* what, std::function<int()> work, int* result);
// The same for a client's call, answering `then(ended, result)`
// (AfterErrandsThen).
automation::HRESULT InStartOrderThen(NcControl& control, const char* what,
                                     std::function<int()> work, WorkAnswer then);
// For work that must stay on the serving thread (a search, which may ask its
// client a question): waits, serving, until the start and what followed it
// are made. False when the server is told to end first.
bool WaitOutStartOrder(NcControl& control);
// The same for a client's call, answering `then(served)` (WaitOutErrandsThen).
automation::HRESULT WaitOutStartOrderThen(NcControl& control,
                                          std::function<automation::HRESULT(bool served)> then);

}  // namespace zimo::nc
