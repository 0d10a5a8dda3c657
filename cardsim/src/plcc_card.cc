// The card's side of compiled PLC programs: what their firmware routines
// read and write (variables, enables, ring stations), and the commands
// they send, run after the cycle's passes like the text PLCs' commands.
#include <string>

#include "cardsim/interpreter.h"
#include "cardsim/motors.h"
#include "cardsim/plcc_runner.h"

namespace zimo::cardsim {

// Connects the compiled-PLC runner to the interpreter's own state, then runs it once per cycle.
// AttachCompiledPlcs fills a PlccCardAccess with callbacks over the variables, Q storage, PLC
// enable masks, ring station values and motor phasing, and hands it to the runner.
// CompiledPlcCycle runs one runner cycle and then drains the commands it queued. Each command runs
// under its own motor and coordinate system.
void Interpreter::AttachCompiledPlcs() {
  PlccCardAccess access;
  // Variables ReadVariable cannot supply read as 0 instead of failing the routine.
  access.read = [this](char letter, int n) { return ReadVariable(letter, n).value_or(0.0); };
  access.write = [this](char letter, int n, double value) {
    // Writes to numbers vars_ rejects are dropped without error.
    if (vars_.Valid(n)) WriteVariable(letter, n, value);
  };
  access.read_q = [this](int cs, int n) { return vars_.Q(cs, n); };
  access.write_q = [this](int cs, int n, double value) { vars_.SetQ(cs, n, value); };
  access.q_base = [this](int cs) { return vars_.QBase(cs); };
  access.degrees = [this] { return vars_.I(15) == 0; };
  access.enable = [this](uint32_t mask, int kind) {
    // Kinds 2 and 3 switch compiled PLCs in the runner (2 enables). Kinds 0 and 1 set or clear the
    // mask's bits in the text PLC enable mask.
    if (kind >= 2) {
      plcc_->SetEnabled(mask, kind == 2);
      return;
    }
    SetPlcEnabled(kind == 0 ? (plc_enabled_ | mask) : (plc_enabled_ & ~mask));
  };
  access.ring_read = [this](int n) {
    auto it = ring_station_vars_.find(n);
    return it == ring_station_vars_.end() ? 0.0 : it->second;
  };
  access.ring_write = [this](int n, double value) {
    // Stations outside 0..1023 are ignored, and a station never written reads 0.
    if (n >= 0 && n < 1024) ring_station_vars_[n] = value;
  };
  access.set_phased = [this](uint32_t mask) {
    // Bit m-1 selects motor m, so a mask of 0x5 phases motors 1 and 3.
    for (int m = 1; m <= 32; ++m)
      if (((mask >> (m - 1)) & 1u) != 0) motors_.SetPhased(m);
  };
  // Highest channel the CHN routine accepts.
  access.ring_last_node = ring_nodes() - 1;
  plcc_->Attach(std::move(access));
}

void Interpreter::CompiledPlcCycle(int i5) {
  writer_ = "PLCC";
  plcc_->Cycle(i5);
  for (PlccRunner::Command& c : plcc_->TakeCommands()) {
    // Commands not tied to one PLC (negative plc) are labelled plain "CMD PLCC".
    writer_ = c.plc < 0 ? "CMD PLCC" : "CMD PLCC " + std::to_string(c.plc);
    int motor = c.motor, coord = c.coord;
    // A lone character below 0x20 is a control character. It goes through Control with motor_ and
    // coord_ swapped for the command's, then swapped back so the interpreter's own addressing is
    // restored.
    if (c.text.size() == 1 && static_cast<unsigned char>(c.text[0]) < 0x20) {
      std::swap(motor_, motor);
      std::swap(coord_, coord);
      Control(c.text[0]);
      std::swap(motor_, motor);
      std::swap(coord_, coord);
    } else {
      RunInProgram(c.text, motor, coord, false);
    }
  }
}

}  // namespace zimo::cardsim
