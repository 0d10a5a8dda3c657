#include "nc/runtime/control_actions.h"

#include "corvan/status_api.h"
#include "nc/runtime/controller.h"

namespace zimo::nc {
namespace {

// Panel axis codes 1..9 name X, Y, Z, A, B, C, U, V, W; as letter slots
// (A, B, C, X, Y, Z, U, V, W are 0..8).
constexpr int kSlotOfCode[10] = {-1, 3, 4, 5, 0, 1, 2, 6, 7, 8};

}  // namespace

NcLibraryWords NcControlWordCard::Card() {
  return NcLibraryWords(control_.deviceNumber(), control_.card());
}
uint32_t NcControlWordCard::ReadBits(uint32_t offset, unsigned first, unsigned count) {
  return Card().ReadBits(offset, first, count);
}
void NcControlWordCard::WriteBits(uint32_t offset, unsigned first, unsigned count,
                                  uint32_t value) {
  Card().WriteBits(offset, first, count, value);
}
uint32_t NcControlWordCard::ReadDword(uint32_t offset) { return Card().ReadDword(offset); }
void NcControlWordCard::WriteDword(uint32_t offset, uint32_t value) {
  Card().WriteDword(offset, value);
}
void NcControlWordCard::WriteWord(uint32_t offset, uint16_t value) {
  Card().WriteWord(offset, value);
}
float NcControlWordCard::ReadFloat(uint32_t offset) { return Card().ReadFloat(offset); }
void NcControlWordCard::WriteFloat(uint32_t offset, float value) {
  Card().WriteFloat(offset, value);
}
bool NcControlWordCard::ReadMemory(uint32_t offset, void* destination, uint32_t length) {
  return Card().ReadMemory(offset, destination, length);
}

bool NcControlActionsPort::RotaryBufferOpen() {
  // What the controller's own rotary commands left, or what the card's
  // status copy shows: on the older card the copy does not follow a buffer
  // the controller opened, and a cycle start then found none to run.
  return control_.RotaryOpen();
}
bool NcControlActionsPort::RotaryResetPending() { return control_.RotaryResetPending(); }
bool NcControlActionsPort::ErrandUnderWay() { return control_.ErrandUnderWay(); }
bool NcControlActionsPort::Closed() { return control_.closed(); }
uint32_t NcControlActionsPort::CardType() { return control_.card().CardType(); }
bool NcControlActionsPort::Spran() { return control_.card().Spran(); }

const NcAxis* NcControlActionsPort::SelectedAxis() {
  // The selection as the panel word holds it (the actions keep the copy up
  // to date when the host plays the panel; the monitor refreshes it).
  NcHold hold(control_.locks().control());
  const uint32_t code = (control_.dpr().status[0] >> 8) & 0xFu;
  const unsigned cs = control_.dpr().status[1] & 1u;
  if (code < 1 || code > 9) return nullptr;
  const int index = control_.axes().slot[cs][static_cast<std::size_t>(kSlotOfCode[code])];
  return index < 0 ? nullptr : &control_.axes().axes[static_cast<std::size_t>(index)];
}

bool NcControlActionsPort::AnyProgramRunning() { return control_.AnyProgramRunning(); }

bool NcControlActionsPort::CurrentProgram(unsigned cs, bool* called, std::string* path) {
  // Asked on the serving thread: a load working apart does not hold it
  // past the bound (the start is then refused at its own lock).
  NcServingHold buffer(control_, cs);
  const NcProgramBuffer* program = buffer.gave_up() ? nullptr : control_.cs(cs).currentProgram;
  if (program == nullptr) return false;
  *called = program->caller != nullptr;
  *path = program->path;
  return true;
}

uint32_t NcControlActionsPort::CardProgramLine(unsigned cs) {
  return control_.CardProgramLine(cs);
}

bool NcControlActionsPort::RewindProgram(unsigned cs) {
  control_.RewindProgram(cs, true);
  NcHold buffer(control_.locks().buffer(cs));
  return control_.cs(cs).currentProgram != nullptr;
}

bool NcControlActionsPort::LogStarts() { return control_.logFlags()[1] != 0; }

void NcControlActionsPort::RecordMessage(uint32_t id, const std::string& text) {
  control_.AddError(id, NcErrorMode::kMessage, NcErrorType::kOperatorMessage, 0, kNoAxis, text);
}

void NcControlActionsPort::SendMessage(uint32_t id, const std::string& text) {
  control_.card().NotifyMessage(id, text);
}

void NcControlActionsPort::StartPart() {
  if (control_.parts() != nullptr) control_.parts()->counters().StartPart();
}

NcActionsSetup NcControlActions::MakeSetup(NcControl& control, NcWordCard& words,
                                           NcActionsPort& port) {
  NcActionsSetup setup;
  setup.words = &words;
  setup.card = &control.card();
  setup.copies = &control.dpr();
  setup.control_lock = &control.locks().control();
  setup.buffer_lock[0] = &control.locks().buffer(0);
  setup.buffer_lock[1] = &control.locks().buffer(1);
  setup.axes = &control.axes();
  setup.settings = &control.settings();
  setup.codes = &control.codes();
  setup.port = &port;
  setup.one_off = &control.oneOff();
  return setup;
}

NcControlActions::NcControlActions(NcControl& control)
    : words_(control),
      port_(control),
      actions_(MakeSetup(control, words_, port_)) {}

void NcControlActions::InstallHooks(NcControl& control) {
  control.hooks().panel_defaults = [this](NcControl&) { actions_.ApplyPanelDefaults(); };
  control.hooks().clear_origins = [this](NcControl&, unsigned cs) {
    actions_.SetOrigin(cs, true, 0, true, 0.0, false);
  };
  control.hooks().set_jog_select = [this](uint32_t jog) { actions_.SetJogSelect(jog); };
  // 'K' (75) kills every motor, 'A' (65) aborts every program.
  control.hooks().operator_action = [this](NcControl&, uint32_t action) {
    actions_.ProgramActionAll(static_cast<char>(action));
  };
}

}  // namespace zimo::nc
