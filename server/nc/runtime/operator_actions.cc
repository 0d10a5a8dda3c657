// The panel's selections and switches, and the axis of a letter.
#include "nc/runtime/operator_actions.h"

#include <cctype>

#include "nc/language/messages.h"
#include "nc/runtime/optional_hold.h"
#include "nc/runtime/settings.h"
#include "nc/translator/axes.h"

namespace zimo::nc {
namespace {

// Jog select code for handwheel jogging, compared with the panel's jog word in the axis, jog and
// distance selections.
constexpr uint32_t kJogHandwheel = 1;
// Program modes reported by the card in which SetSpeedSelect may change jog speeds; any other mode
// in any coordinate system refuses the change.
constexpr uint32_t kProgramStopped = 0, kProgramJogHold = 4;

}  // namespace

// The letter is upper-cased first, so 'x' and 'X' both match. 'S' takes the spindle index; any
// other letter's position in kSlotLetters indexes the slot row of cs & 1. Only two rows exist, so
// cs 2 uses row 0. Example: 'y' becomes 'Y' at position 4, giving axes.slot[cs & 1][4].
const NcAxis* FindAxisByLetter(const NcAxisTable& axes, unsigned cs, char letter) {
  static constexpr char kSlotLetters[] = "ABCXYZUVW";
  const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  int index = -1;
  if (up == 'S') {
    index = axes.spindleAxis;
  } else {
    // Only the nine letters are scanned, so the string's terminator never matches; a letter not
    // among them leaves index at -1.
    for (std::size_t k = 0; k < 9; ++k) {
      if (kSlotLetters[k] == up) index = axes.slot[cs & 1u][k];
    }
  }
  // Rejects both unassigned slots (negative) and indices past the configured axis count.
  if (index < 0 || index >= axes.count) return nullptr;
  return &axes.axes[static_cast<std::size_t>(index)];
}

// words_ and data_ are built over the same word card, copies and lock, so setup.words and
// setup.copies must not be null.
NcOperatorActions::NcOperatorActions(const NcActionsSetup& setup)
    : setup_(setup),
      words_(*setup.words, *setup.copies, setup.control_lock),
      data_(*setup.words, *setup.copies, setup.control_lock) {}

bool NcOperatorActions::HostPlaysPanel() const { return setup_.settings->operationMode == 1; }

uint32_t NcOperatorActions::NumCoordSys() const {
  // Any count of 2 or more is capped at 2, matching the two slot rows; 0 or 1 gives a single
  // coordinate system.
  return setup_.settings->numCoordSys >= 2 ? 2u : 1u;
}

void NcOperatorActions::Record(uint32_t id, std::string_view insert) {
  setup_.port->RecordMessage(id, FormatNcMessage(id, {insert}));
}

void NcOperatorActions::Send(std::string_view text) { setup_.card->SendCommand(text); }

void NcOperatorActions::SendCs(unsigned cs, std::string_view rest) {
  // Example: cs 0 with rest "B" sends "&1B".
  std::string text = "&" + std::to_string(cs + 1);
  text += rest;
  Send(text);
}

int NcOperatorActions::SetMode(uint32_t mode) {
  // Example: 0 or 4 becomes 2. The panel word is written before the host word, both under the
  // control lock.
  if (mode < 1 || mode > 3) mode = 2;
  NcOptionalHold hold(setup_.control_lock);
  if (HostPlaysPanel()) words_.SetPanel(panel::kMode, mode);
  words_.SetHost(host::kMode, mode);
  return 1;
}

int NcOperatorActions::SetCoordSystem(uint32_t cs) {
  // With one coordinate system, cs 1 returns 0 before anything is written.
  if (cs >= NumCoordSys()) return 0;
  NcOptionalHold hold(setup_.control_lock);
  words_.SetHost(host::kCoordSystem, cs);
  if (HostPlaysPanel()) words_.SetPanel(panel::kCoordSystem, cs);
  // The current panel selections are applied again in this order so that the newly selected system
  // takes them. The speed selection may still refuse while a program runs.
  SetAxisSelect(cs, words_.Panel(panel::kAxisSelect));
  SetJogSelect(words_.Panel(panel::kJogSelect));
  SetSpeedSelect(words_.Panel(panel::kSpeedSelect));
  SetDistanceSelect(words_.Panel(panel::kDistanceSelect));
  return 1;
}

void NcOperatorActions::SetAxisSelect(unsigned, uint32_t code) {
  NcOptionalHold hold(setup_.control_lock);
  if (HostPlaysPanel()) {
    const NcAxis* selected = setup_.port->SelectedAxis();
    // Only in handwheel jog does the selected axis get master scale 1 with the current handwheel
    // step.
    if (words_.Panel(panel::kJogSelect) == kJogHandwheel && selected != nullptr) {
      SetMasterScale(*setup_.card, *selected, 1, data_.CopyFloat(ncdata::kHandwheelStep));
    }
    // The host plays the panel: the card's panel word takes the selection
    // too, or the monitor's next copy would undo it.
    words_.SetPanel(panel::kAxisSelect, code);
  }
  words_.SetHost(host::kAxisSelect, code);
}

void NcOperatorActions::SetJogSelect(uint32_t jog) {
  NcOptionalHold hold(setup_.control_lock);
  if (HostPlaysPanel()) {
    const NcAxis* selected = setup_.port->SelectedAxis();
    const uint32_t speed = words_.Panel(panel::kSpeedSelect);
    // Leave the old jog mode.
    const uint32_t old = words_.Panel(panel::kJogSelect);
    if (old == kJogHandwheel) {
      if (words_.GetMode() == kModeManual && selected != nullptr) {
        SetMasterScale(*setup_.card, *selected, 0, data_.CopyFloat(ncdata::kHandwheelStep));
      }
    } else if (old == 2 || old == 3) {
      SetSpeedSelect(speed);
    }
    // Enter the new one (the card's word only; the copy follows at the
    // monitor's next pass).
    if (jog == kJogHandwheel) {
      // Entering handwheel jog sets master scale 1 only in manual mode with an axis selected, but
      // the card's jog word is written in any case.
      if (words_.GetMode() == kModeManual && selected != nullptr) {
        SetMasterScale(*setup_.card, *selected, 1, data_.CopyFloat(ncdata::kHandwheelStep));
      }
      words_.SetPanelCardOnly(panel::kJogSelect, jog, true);
    } else if (jog >= 2 && jog <= 4) {
      if (SetSpeedSelect(speed) == 1) words_.SetPanelCardOnly(panel::kJogSelect, jog, true);
    }
  }
  words_.SetHost(host::kJogSelect, jog);
}

int NcOperatorActions::SetSpeedSelect(uint32_t speed) {
  NcOptionalHold hold(setup_.control_lock);
  if (HostPlaysPanel()) {
    // Checked before anything is written, so a refusal leaves both the panel and host words
    // unchanged.
    for (unsigned cs = 0; cs < NumCoordSys(); ++cs) {
      const uint32_t mode = setup_.card->ProgramMode(cs);
      if (mode != kProgramStopped && mode != kProgramJogHold) return 0;
    }
    // An open rotary buffer is closed around the jog-speed commands and reopened afterwards, in
    // text or binary form depending on whether the card type is below 4.
    const bool rotary_open = setup_.port->RotaryBufferOpen();
    if (rotary_open) Send("CLS");
    // Example: 0 or 6 becomes 3, so jogSpeed[2] is used. The clamp applies only here; otherwise
    // the host word takes the raw value.
    if (speed < 1 || speed > 5) speed = 3;
    const NcAxisTable& axes = *setup_.axes;
    for (int i = 0; i < axes.count; ++i) {
      const NcAxis& axis = axes.axes[static_cast<std::size_t>(i)];
      SetAxisJogSpeed(*setup_.card, axis, axis.jogSpeed[speed - 1]);
    }
    if (rotary_open) Send(setup_.port->CardType() < 4 ? "OPEN ROT" : "OPEN BIN ROT");
    words_.SetPanel(panel::kSpeedSelect, speed);
  }
  words_.SetHost(host::kSpeedSelect, speed);
  return 1;
}

int NcOperatorActions::SetDistanceSelect(uint32_t distance) {
  NcOptionalHold hold(setup_.control_lock);
  if (HostPlaysPanel()) {
    // The factor is 10^(distance-1). Example: distance 3 gives 100, so the jog increment becomes
    // leastJogIncrement * 100 and the handwheel step becomes the base * 100. Outside 1..5 both
    // stored values stay as they were.
    if (distance >= 1 && distance <= 5) {
      double factor = 1.0;
      for (uint32_t d = 1; d < distance; ++d) factor *= 10.0;
      data_.WriteSharedFloat(ncdata::kJogIncrement, setup_.settings->leastJogIncrement * factor);
      data_.WriteSharedFloat(ncdata::kHandwheelStep,
                             data_.CopyFloat(ncdata::kHandwheelBase) * factor);
      words_.SetPanelCardOnly(panel::kDistanceSelect, distance, true);
    }
    // The step is read back from the shared block, so an out-of-range distance applies the
    // previous step again.
    const double step = data_.ReadSharedFloat(ncdata::kHandwheelStep);
    const NcAxis* selected = setup_.port->SelectedAxis();
    if (words_.Panel(panel::kJogSelect) == kJogHandwheel && selected != nullptr) {
      SetMasterScale(*setup_.card, *selected, 1, step);
      // In handwheel jog, both overrides of the panel's coordinate system (cs & 1) return to 100
      // percent.
      const unsigned cs = words_.Panel(panel::kCoordSystem) & 1u;
      SetFeedOverride(cs, 100.0);
      SetRapidOverride(cs, 100.0);
    }
    words_.SetPanel(panel::kDistanceSelect, distance);
  }
  words_.SetHost(host::kDistanceSelect, distance);
  return 1;
}

bool NcOperatorActions::SetSpindleSelect(uint32_t spindle) {
  if (spindle < 1 || spindle > 5) return false;
  NcOptionalHold hold(setup_.control_lock);
  words_.SetHost(host::kSpindleSelect, spindle);
  if (HostPlaysPanel()) words_.SetPanel(panel::kSpindleSelect, spindle);
  return true;
}

void NcOperatorActions::SetCoolantSelect(uint32_t coolant) {
  // Example: 4 sets both switches, 1 or 0 switches both off. Mist is switched before flood, and
  // each Switch call rewrites the coolant code.
  const bool mist = coolant == 3 || coolant == 4;
  const bool flood = coolant == 2 || coolant == 4;
  SetMist(mist);
  SetFlood(flood);
}

void NcOperatorActions::ApplyPanelDefaults() {
  // Runs in every operation mode; the remaining defaults apply only while the host plays the
  // panel.
  SetCoordSystem(0);
  if (!HostPlaysPanel()) return;
  SetAxisSelect(0, 1);
  SetJogSelect(3);
  SetSpeedSelect(1);
  SetCoolantSelect(0);
  SetSpindleSelect(2);
}

// --- Switches ------------------------------------------------------------------

void NcOperatorActions::Switch(unsigned request_on_bit, NcWordField state, bool on) {
  NcOptionalHold hold(setup_.control_lock);
  // The on request uses request_on_bit and the off request uses the bit after it. The request is
  // raised in every operation mode.
  words_.RaiseSwitchRequest(on ? request_on_bit : request_on_bit + 1);
  if (!HostPlaysPanel()) return;
  words_.SetPanel(state, on ? 1 : 0);
  // Fields match on word and first bit alone.
  const auto same = [&state](NcWordField f) { return f.word == state.word && f.first == state.first; };
  if (same(panel::kFlood) || same(panel::kMist)) {
    const bool flood = words_.Panel(panel::kFlood) != 0;
    const bool mist = words_.Panel(panel::kMist) != 0;
    // These are the codes SetCoolantSelect decodes: both 4, flood 2, mist 3, none 0.
    const uint32_t code = flood && mist ? 4 : flood ? 2 : mist ? 3 : 0;
    words_.SetPanel(panel::kCoolant, code);
  }
}

void NcOperatorActions::SetSingleBlock(bool on) {
  Switch(host::kSingleBlockOn, panel::kSingleBlock, on);
}
void NcOperatorActions::SetOptionalStop(bool on) {
  Switch(host::kOptionalStopOn, panel::kOptionalStop, on);
}
void NcOperatorActions::SetBlockDelete(bool on) {
  Switch(host::kBlockDeleteOn, panel::kBlockDelete, on);
}
void NcOperatorActions::SetFlood(bool on) { Switch(host::kFloodOn, panel::kFlood, on); }
void NcOperatorActions::SetMist(bool on) { Switch(host::kMistOn, panel::kMist, on); }

void NcOperatorActions::SetDryRun(unsigned cs, bool on) {
  NcOptionalHold hold(setup_.control_lock);
  if (HostPlaysPanel()) {
    // Switching dry run on copies the feed override of cs & 1 into the rapid override; switching
    // it off leaves the rapid override as it is.
    if (on) SetRapidOverride(cs, data_.CopyFloat(ncdata::FeedOverride(cs & 1u)));
    words_.SetPanelCardOnly(panel::kDryRun, on ? 1 : 0, true);
  }
  words_.RaiseSwitchRequest(on ? host::kDryRunOn : host::kDryRunOn + 1);
}

void NcOperatorActions::SetMachineLock(bool on) {
  NcOptionalHold hold(setup_.control_lock);
  words_.SetHost(host::kMachineLock, on ? 1 : 0);
  if (HostPlaysPanel()) words_.SetPanel(panel::kMachineLock, on ? 1 : 0);
}

bool NcOperatorActions::SetPanelSwitch(unsigned k, bool on) {
  if (k < 1 || k > 8) return false;
  // Example: k = 1 is bit 24 of word 3, and k = 8 is bit 31. The same field serves both the host
  // and panel words.
  const NcWordField bit{3, static_cast<uint8_t>(23 + k), 1};
  NcOptionalHold hold(setup_.control_lock);
  words_.SetHost(bit, on ? 1 : 0);
  // The host plays the panel: the card's panel word takes the state too, or
  // the monitor's next copy would undo it.
  if (HostPlaysPanel()) words_.SetPanel(bit, on ? 1 : 0);
  return true;
}

// Switch 0 is written to the host word only, never to the panel word, in every operation mode.
void NcOperatorActions::SetPanelSwitch0(bool on) {
  NcOptionalHold hold(setup_.control_lock);
  words_.SetHost(host::kSwitch0, on ? 1 : 0);
}

}  // namespace zimo::nc
