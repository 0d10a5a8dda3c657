// The send queue of each coordinate system and the commands that open,
// close and reset its rotary buffer on the card.
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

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

// How long a ring reset goes on offering an older card the line that turns
// I57 on again, from the end of the first offer it missed: a card silent
// for a few seconds takes it once it answers. The window starts only then
// because the missed offer itself waits the link's whole time-out (10 s on
// Ethernet): a window counted from the first offer would be over before a
// second one went out.
constexpr auto kRingLineWait = std::chrono::seconds(10);
// Between two offers that failed at once (each one the card left silent
// has already waited the link's time-out).
constexpr auto kRingLinePause = std::chrono::milliseconds(50);

// Sends one command of a ring reset; what the card made of it.
NcCommandReply SendReading(uint32_t device, const std::string& line) {
  char reply[256] = {};
  const uint32_t status =
      ZimoGetResponseExA(device, reply, sizeof reply - 1, line.c_str()) & corvan::kStatusMask;
  if (status == corvan::kStatusTimeout || status == corvan::kStatusFailure) {
    return NcCommandReply::kUnanswered;
  }
  return status == corvan::kStatusCardError ? NcCommandReply::kRefused : NcCommandReply::kTaken;
}

// Whether the card answered a command of a ring reset (an error reply is an
// answer too: the card read the line).
bool SendAnswered(uint32_t device, const std::string& line) {
  return SendReading(device, line) != NcCommandReply::kUnanswered;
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
  // What the card left unanswered, and the clearing line it refused,
  // recorded once the sequence is over.
  std::string missed, left, refused;
  {
    // The fill thread resets while the monitor may open or close the
    // buffer: each sequence reaches the card whole.
    std::lock_guard<std::recursive_mutex> sequence(rotaryMutex_);
    const auto send = [&](const std::string& line) {
      const bool answered = SendAnswered(deviceNumber_, line);
      if (!answered && missed.empty()) missed = line;
      return answered;
    };
    // The reset keeps the buffer open when it was: the DPR copy of the
    // card's state, or what this controller's last rotary command left (the
    // copy follows only with the card's next refresh).
    const bool was_open = RotaryOpen();
    send(Cs("&%u A", cs));
    if (card_.Spran()) {
      ZimoDPRRotBufClr(deviceNumber_, cs);
      if (was_open) send("CLS");
      send(Cs("&%u OPEN BIN ROT", cs));
      send(clear_program ? "CLR CLS" : "CLR");
      rotaryOpen_ = !clear_program;
    } else {
      // A card that refuses the clearing line ran none of it: its ring was
      // not cleared (nor I57 turned off). That is recorded; the rest of the
      // reset goes on as it would.
      const std::string clearing =
          was_open ? Cs("&%uCLR CLS I57=0", cs) : Cs("OPEN ROT &%uCLR CLS I57=0", cs);
      const NcCommandReply cleared = SendReading(deviceNumber_, clearing);
      if (cleared == NcCommandReply::kUnanswered && missed.empty()) missed = clearing;
      if (cleared == NcCommandReply::kRefused) refused = clearing;
      ZimoDPRRotBufClr(deviceNumber_, cs);
      // I57 is off until the card takes this line: a card that missed it is
      // offered it again (the line is the same whatever part of it ran) for
      // a while, so one that was silent a few seconds is not left with I57
      // off; one that never takes it is recorded.
      const std::string on =
          clear_program ? "CLS I57=1" : (was_open ? "I57=1 OPEN ROT" : "I57=1");
      bool taken = SendAnswered(deviceNumber_, on);
      const auto missed_at = std::chrono::steady_clock::now();
      while (!taken && fillRunning_.load() &&
             std::chrono::steady_clock::now() - missed_at < kRingLineWait) {
        std::this_thread::sleep_for(kRingLinePause);
        taken = SendAnswered(deviceNumber_, on);
      }
      rotaryOpen_ = was_open && !clear_program;
      ringLineLeft_ = !taken;
      if (taken) {
        card_.StoreChange("I57=1");
      } else {
        left = on;
      }
    }
  }
  if (!refused.empty()) {
    std::string text("The card (device ");
    text.append(std::to_string(deviceNumber_)).append(") refused \"").append(refused);
    text.append("\": the reset of the rotary buffer of coordinate system ");
    text.append(std::to_string(cs + 1)).append(" did not clear it.");
    AddError(0x40110007, NcErrorMode::kStop, NcErrorType::kCommon, 0, kNoAxis, text);
  }
  if (missed.empty() && left.empty()) return;
  // Built by appending to one string (GCC 12 reports overruns that cannot
  // happen through operator+ on temporaries).
  std::string text("The card (device ");
  text.append(std::to_string(deviceNumber_)).append(") did not answer \"");
  text.append(left.empty() ? missed : left).append("\" in time: the reset of the rotary buffer of ");
  text.append("coordinate system ").append(std::to_string(cs + 1));
  text.append(left.empty() ? " may be incomplete." : " left I57 off.");
  AddError(0x40110007, NcErrorMode::kStop, NcErrorType::kCommon, 0, kNoAxis, text);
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
  // The ring counts as open only once the card has taken the line: one it
  // left unanswered opened nothing, and a ring reset that took the ring for
  // open would send the line that clears an open ring to a card that
  // refuses it. A card refuses the line while a buffer is open already: the
  // mark is kept, and set when the card's status says its ring is the one
  // open (a close of the rings the card left unanswered marked them closed;
  // the open ring would be taken for closed from then on, neither fed nor
  // closed again). On a watched thread the watch notes a line left
  // unanswered.
  const NcCommandReply reply =
      card_.SendCommandReadingReply(Cs(card_.Spran() ? "&%u OPEN BIN ROT" : "&%u OPEN ROT", cs));
  if (reply == NcCommandReply::kTaken) {
    rotaryOpen_ = true;
  } else if (reply == NcCommandReply::kRefused && card_.RotaryBufferOpen()) {
    rotaryOpen_ = true;
  }
}

}  // namespace zimo::nc
