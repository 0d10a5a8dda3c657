// G and M words of motion text call card routines. The card's choice: a G
// word runs motion program 1000 from the label N<v x 1000> (value v to
// three decimals, so "G1.0" enters at N1000, "G1.001" at N1001, "G92.1" at
// N92100, "G.005" at N5), an M word program 1001 the same way ("M30.000"
// at N30000, "M5" at N5000), up to RETURN. The routine runs in the calling
// system, with its modes and axes, then the caller goes on after the word.
// A word whose routine is missing (no program, no label) does nothing.
#include <cmath>
#include <cstring>

#include "cardsim/interpreter.h"

namespace zimo::cardsim {

namespace {
constexpr int kGRoutines = 1000;
constexpr int kMRoutines = 1001;
// Calls nested deeper than this stop the system (a routine calling itself).
constexpr size_t kMaxCallDepth = 32;
constexpr int kCallStatementsPerCycle = 1000;
constexpr char kMaskLetters[] = "ABCUVWXYZ";

std::string ProgramName(int n) { return "PROG " + std::to_string(n); }
}  // namespace

bool Interpreter::AxisList(Scanner& s, uint32_t* mask) {
  if (!s.Accept('(')) return false;
  uint32_t bits = 0;
  do {
    const char letter = s.Take();
    const char* at = letter == '\0' ? nullptr : std::strchr(kMaskLetters, letter);
    if (at == nullptr) return false;
    bits |= 1u << (2 * (at - kMaskLetters) + 1);
  } while (s.Accept(','));
  if (!s.Accept(')')) return false;
  *mask = bits;
  return true;
}

std::optional<Interpreter::CoordState::Call> Interpreter::Routine(char letter, double value) {
  if (!std::isfinite(value) || value < 0 || value > 1e9) return std::nullopt;
  const int program = letter == 'G' ? kGRoutines : kMRoutines;
  const CompiledProgram* compiled = Compiled(ProgramName(program));
  if (compiled == nullptr || !compiled->well_formed) return std::nullopt;
  auto label = compiled->labels.find(static_cast<uint64_t>(std::llround(value * 1000)));
  if (label == compiled->labels.end()) return std::nullopt;
  CoordState::Call call;
  call.program = program;
  call.pc = label->second;
  return call;
}

bool Interpreter::RoutineWord(Scanner& s, CoordState::Call* call) {
  // "G1.0", "M30.000", "M5": a G or M word (not an M-variable: "M20==1",
  // "M1->", "M1..3"). Taken when it is one; call->program -1 when the
  // word's routine is missing.
  const size_t at = s.pos();
  const char letter = s.Peek();
  if (letter != 'G' && letter != 'M') return false;
  s.Take();
  const char next = s.PeekRaw(0);
  if (!(Scanner::IsDigit(next) || (letter == 'G' && next == '.'))) {
    s.Reset(at);
    return false;
  }
  auto value = s.Number();
  const char after = s.Peek();
  if (!value || (letter == 'M' && (after == '=' || after == '-' || after == '.' || after == ',' ||
                                   after == '&' || after == '|' || after == '^'))) {
    s.Reset(at);
    return false;
  }
  auto routine = Routine(letter, *value);
  call->program = routine ? routine->program : -1;
  if (routine) *call = *routine;
  return true;
}

void Interpreter::PushCall(int coord, CoordState& c, const CoordState::Call& call) {
  if (c.calls.size() >= kMaxCallDepth) {
    StopProgram(coord);
    return;
  }
  c.calls.push_back(call);
}

bool Interpreter::RunCalls(int coord, CoordState& c, double& left, double rate) {
  for (int budget = kCallStatementsPerCycle; budget > 0; --budget) {
    if (!c.running) return true;
    if (c.calls.empty()) return false;
    const int program = c.calls.back().program;
    const CompiledProgram* compiled = Compiled(ProgramName(program));
    if (compiled == nullptr || !compiled->well_formed) {  // the routine went away
      c.calls.pop_back();
      continue;
    }
    // The statement may stop the system (which drops its calls): it works
    // on a copy of the position.
    CoordState::Call next;
    const size_t depth = c.calls.size();
    size_t pc = c.calls.back().pc, sub = c.calls.back().sub;
    const StepOutcome out = StepStatement(coord, c, *compiled, pc, sub, &next);
    if (c.calls.size() != depth) continue;
    c.calls.back().pc = pc;
    c.calls.back().sub = sub;
    if (out == StepOutcome::kEnd || out == StepOutcome::kReturn) {
      c.calls.pop_back();
    } else if (out == StepOutcome::kCalled) {
      PushCall(coord, c, next);
    } else if (out == StepOutcome::kStarted && SpendStarted(c, left, rate)) {
      return true;
    }
  }
  return true;  // the routine runs on in the next cycle
}

}  // namespace zimo::cardsim
