// The send queue of each coordinate system and the commands that open,
// close and reset its rotary buffer on the card.
#include <mutex>
#include <string>

#include "corvan/command_api.h"
#include "corvan/rotary_api.h"
#include "corvan/status_api.h"
#include "nc/runtime/controller.h"

namespace zimo::nc {
namespace {

std::string Cs(const char* format, unsigned cs) {
  char text[64];
  std::snprintf(text, sizeof text, format, cs + 1);
  return text;
}

}  // namespace

bool NcControl::EnqueueBlock(unsigned cs, std::string_view text) {
  NcHold buffer(locks_.buffer(cs));
  NcCoordSysState& s = cs_[cs & 1u];
  uint32_t id = 0, line = 0;
  if (s.currentProgram != nullptr) {
    NcProgramBuffer* p = DeepestProgram(s.currentProgram);
    id = p->program_id;
    line = p->parse_line;
  }
  auto command = std::make_unique<BinaryRotaryCommand>(deviceNumber_, text, id, line);
  s.queue.Push(std::move(command));
  return true;
}

void NcControl::EmptyQueue(unsigned cs) {
  NcHold buffer(locks_.buffer(cs));
  cs_[cs & 1u].queue.Clear();
  cs_[cs & 1u].streamPending = false;
}

void NcControl::EnqueueCycleStream(unsigned cs) {
  NcHold buffer(locks_.buffer(cs));
  NcCoordSysState& s = cs_[cs & 1u];
  auto mark = std::make_unique<BinaryRotaryCommand>(deviceNumber_, "", 0, 0);
  mark->stream_cycle_file = true;
  s.queue.Push(std::move(mark));
  s.streamPending = true;
}

void NcControl::EmptyAllQueues() {
  for (unsigned n = 0; n < 2; ++n) EmptyQueue(n);
}

void NcControl::ResetRotary(unsigned cs, bool clear_program) {
  // The fill thread resets while the monitor may open or close the buffer:
  // each sequence reaches the card whole.
  std::lock_guard<std::recursive_mutex> sequence(rotaryMutex_);
  // The reset keeps the buffer open when it was: the DPR copy of the card's
  // state, or what this controller's last rotary command left (the copy
  // follows only with the card's next refresh).
  const bool was_open = RotaryOpen();
  card_.SendCommand(Cs("&%u A", cs));
  if (card_.Spran()) {
    ZimoDPRRotBufClr(deviceNumber_, cs);
    if (was_open) card_.SendCommand("CLS");
    card_.SendCommand(Cs("&%u OPEN BIN ROT", cs));
    card_.SendCommand(clear_program ? "CLR CLS" : "CLR");
    rotaryOpen_ = !clear_program;
    return;
  }
  card_.SendCommand(was_open ? Cs("&%uCLR CLS I57=0", cs) : Cs("OPEN ROT &%uCLR CLS I57=0", cs));
  ZimoDPRRotBufClr(deviceNumber_, cs);
  if (clear_program) {
    card_.SendCommand("CLS I57=1");
  } else {
    card_.SendCommand(was_open ? "I57=1 OPEN ROT" : "I57=1");
  }
  rotaryOpen_ = was_open && !clear_program;
  card_.StoreChange("I57=1");
}

void NcControl::CloseRotary(bool clear) {
  // The buffer locks before the sequence's own lock, in the order a rewind
  // takes them when it opens the buffer again (its buffer lock held): the
  // other way round, a close and a rewind would wait for each other for
  // good, and no check of the named locks sees the process-local one.
  NcHold buffer0(locks_.buffer(0));
  NcHold buffer1(locks_.buffer(1));
  std::lock_guard<std::recursive_mutex> sequence(rotaryMutex_);
  if (!RotaryOpen()) return;
  card_.SendControl(1);
  for (unsigned n = 0; n < settings_.numCoordSys; ++n) {
    card_.SendCommand(Cs(clear ? "&%u CLR CLS" : "&%u CLS", n));
  }
  rotaryOpen_ = false;
}

void NcControl::OpenRotary(unsigned cs) {
  std::lock_guard<std::recursive_mutex> sequence(rotaryMutex_);
  card_.SendCommand(Cs(card_.Spran() ? "&%u OPEN BIN ROT" : "&%u OPEN ROT", cs));
  rotaryOpen_ = true;
}

}  // namespace zimo::nc
