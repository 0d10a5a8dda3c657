// Commands a CNC controller sends besides the motion-program ones: single
// step, feed hold and stop at the end of the move ("S", "H", "/"), the
// per-system rotary and look-ahead buffer definitions ("DEF ROT n", "DEL
// ROT", "DEFINE LOOKAHEAD s,o", "DEL LOOK") and the feed-rate axes ("FRAX").
#include "cardsim/interpreter.h"

namespace zimo::cardsim {

namespace {
// The largest rotary buffer and look-ahead a system may define.
constexpr uint64_t kMaxRotaryWords = 1u << 20;
constexpr uint64_t kMaxLookahead = 65535;
}  // namespace

int Interpreter::Step(Scanner&, Reply&) {
  CoordState& c = cs_[coord_];
  if (!c.running) {
    if (int error = RunChecks(coord_); error != 0) return error;
    MatchPositions(coord_);
    c.running = true;
    c.moving = c.dwelling = false;
  }
  c.held = false;
  c.step = true;
  c.step_wait = false;
  return 0;
}

int Interpreter::StopAtMoveEnd(Scanner& s, Reply& reply) { return Quit(s, reply); }

int Interpreter::DefineRotary(Scanner& s, Reply&) {
  auto size = s.Unsigned();
  if (!size || *size == 0 || *size > kMaxRotaryWords) return card_error::kBadCommand;
  if (ProgramRunning(coord_)) return card_error::kRunning;
  rotary_defined_[coord_] = static_cast<uint32_t>(*size);
  return 0;
}

int Interpreter::DeleteRotary(Scanner&, Reply&) {
  if (ProgramRunning(coord_) && cs_[coord_].program == kRotaryProgram) return card_error::kRunning;
  rotary_defined_.erase(coord_);
  return 0;
}

int Interpreter::DefineLookahead(Scanner& s, Reply&) {
  auto segments = s.Unsigned();
  if (!segments || !s.Accept(',')) return card_error::kBadCommand;
  auto outputs = s.Unsigned();
  if (!outputs || *segments == 0 || *outputs == 0 || *segments > kMaxLookahead ||
      *outputs > kMaxLookahead) {
    return card_error::kBadCommand;
  }
  if (ProgramRunning(coord_)) return card_error::kRunning;
  lookahead_[coord_] = {static_cast<uint32_t>(*segments), static_cast<uint32_t>(*outputs)};
  return 0;
}

int Interpreter::DeleteLookahead(Scanner&, Reply&) {
  // Nothing to delete is an error: the host learns that the system has none.
  if (lookahead_.count(coord_) == 0) return card_error::kBadCommand;
  if (ProgramRunning(coord_)) return card_error::kRunning;
  lookahead_.erase(coord_);
  return 0;
}

int Interpreter::FeedRateAxes(Scanner& s, Reply&) {
  uint32_t mask = 0x2AAAA;  // all nine axes
  if (s.Peek() == '(' && !AxisList(s, &mask)) return card_error::kBadCommand;
  rotary_runs_[coord_].frax_axes = mask;
  return 0;
}

std::optional<uint32_t> Interpreter::RotaryDefined(int coord) const {
  auto it = rotary_defined_.find(coord);
  if (it == rotary_defined_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::pair<uint32_t, uint32_t>> Interpreter::Lookahead(int coord) const {
  auto it = lookahead_.find(coord);
  if (it == lookahead_.end()) return std::nullopt;
  return it->second;
}

uint32_t Interpreter::FeedRateAxisMask(int coord) const {
  auto it = rotary_runs_.find(coord);
  return it == rotary_runs_.end() ? RotaryRun{}.frax_axes : it->second.frax_axes;
}

}  // namespace zimo::cardsim
