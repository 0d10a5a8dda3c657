// What every lab plant shares: the name table, fourth-order Runge-Kutta
// over sub-steps of each servo cycle, end stops and brakes.
#include "cardsim/lab_plant.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "lab_plants.h"

namespace zimo::cardsim {
namespace {

constexpr int kMaxBodies = 8;
// Sub-steps of at most 0.1 ms keep the fastest mode's error far below a count.
constexpr double kMaxSubStepMs = 0.1;
// I10 is a 24-bit word, so no servo cycle lasts longer than this. A larger
// value (the card refuses one; the simulator's own interface can set it)
// moves the plant on by this much per cycle: its
// sub-steps stay short (the integration stays stable) and few.
constexpr double kLongestCycleMs = 16777215.0 / 8388608.0;

}  // namespace

bool LabPlant::Known(const std::string& name) {
  for (const char* n : {"torsion3", "torsion2", "linear", "pendulum", "emulator", "cmg", "maglev"}) {
    if (name == n) return true;
  }
  return false;
}

const char* LabPlant::KnownNames() { return "torsion3|torsion2|linear|pendulum|emulator|cmg|maglev"; }

std::unique_ptr<LabPlant> LabPlant::Make(const std::string& name, double damping) {
  if (name == "torsion3") return plants::Torsion(3, damping);
  if (name == "torsion2") return plants::Torsion(2, damping);
  if (name == "linear") return plants::Linear(damping);
  if (name == "pendulum") return plants::Pendulum(damping);
  if (name == "emulator") return plants::Emulator(damping);
  if (name == "cmg") return plants::Gyroscope(damping);
  if (name == "maglev") return plants::Levitation(damping);
  return nullptr;
}

LabPlant::LabPlant(int bodies) : x_(std::clamp(bodies, 1, kMaxBodies), 0.0), v_(x_.size(), 0.0) {}

void LabPlant::Input(LabPlantCard& /*card*/, double /*dt_ms*/) {}
void LabPlant::Output(LabPlantCard& /*card*/) {}

bool LabPlant::Drives(int motor) const { return motor >= 1 && motor <= bodies(); }

bool LabPlant::Stops(int /*body*/, double& /*lo*/, double& /*hi*/) const { return false; }
bool LabPlant::Held(int /*body*/) const { return false; }

double LabPlant::Counts(int /*motor*/) const { return 0; }

void LabPlant::Step(double dt_ms, double volts1, double volts2) {
  if (!(dt_ms > 0) || !std::isfinite(volts1) || !std::isfinite(volts2)) return;
  const double span_ms = std::min(dt_ms, kLongestCycleMs);
  const int steps = std::max(1, static_cast<int>(std::ceil(span_ms / kMaxSubStepMs)));
  const double h = span_ms / 1000.0 / steps;
  const int n = bodies();
  std::array<bool, kMaxBodies> held{};
  for (int i = 0; i < n; ++i) {
    held[i] = Held(i);
    if (held[i]) v_[i] = 0;
  }
  std::array<double, kMaxBodies> x{}, v{}, k1v{}, k2v{}, k3v{}, k4v{}, k2x{}, k3x{}, k4x{};
  auto accel = [&](const double* xs, const double* vs, double* a) {
    Accel(xs, vs, volts1, volts2, a);
    for (int i = 0; i < n; ++i) {
      if (held[i]) a[i] = 0;
    }
  };
  for (int s = 0; s < steps; ++s) {
    accel(x_.data(), v_.data(), k1v.data());
    for (int i = 0; i < n; ++i) x[i] = x_[i] + h / 2 * v_[i], v[i] = v_[i] + h / 2 * k1v[i];
    k2x = v;
    accel(x.data(), v.data(), k2v.data());
    for (int i = 0; i < n; ++i) x[i] = x_[i] + h / 2 * k2x[i], v[i] = v_[i] + h / 2 * k2v[i];
    k3x = v;
    accel(x.data(), v.data(), k3v.data());
    for (int i = 0; i < n; ++i) x[i] = x_[i] + h * k3x[i], v[i] = v_[i] + h * k3v[i];
    k4x = v;
    accel(x.data(), v.data(), k4v.data());
    for (int i = 0; i < n; ++i) {
      x_[i] += h / 6 * (v_[i] + 2 * k2x[i] + 2 * k3x[i] + k4x[i]);
      v_[i] += h / 6 * (k1v[i] + 2 * k2v[i] + 2 * k3v[i] + k4v[i]);
      double lo = 0, hi = 0;
      if (Stops(i, lo, hi)) {
        // An end stop takes the body's motion into it.
        if (x_[i] <= lo) x_[i] = lo, v_[i] = std::max(v_[i], 0.0);
        if (x_[i] >= hi) x_[i] = hi, v_[i] = std::min(v_[i], 0.0);
      }
    }
    StepExtra(h, volts1, volts2);
  }
}

}  // namespace zimo::cardsim
