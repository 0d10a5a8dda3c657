// The magnetic levitation plant: two magnets on a vertical rod between a
// lower coil (DAC 1) and an upper coil (DAC 2). Gravity pulls them down,
// each coil pushes both magnets with a force falling off as the fourth
// power of the distance, the magnets repel each other the same way. Two
// sensors see the magnets with raw counts that fall off as the square of
// the distance; motors 5 and 6 read them raw (M906 0) or calibrated by the
// coefficients P750..P753 and P754..P757 (M906 1). The sensors read low as
// the coil beside them warms; M777 1 removes that drift.
#include <cmath>
#include <memory>

#include "lab_plants.h"

namespace zimo::cardsim::plants {
namespace {

class LevitationPlant final : public LabPlant {
 public:
  explicit LevitationPlant(double damping) : LabPlant(2), damping_(kDamping * damping) {
    x_[1] = kLow[1];  // both magnets start on their lower stops
  }

  void Input(LabPlantCard& card, double /*dt_ms*/) override {
    calibrated_ = std::lround(card.Variable('M', 906)) == 1;
    compensated_ = std::lround(card.Variable('M', 777)) == 1;
    for (int i = 0; i < 8; ++i) coefficient_[i] = card.Variable('P', 750 + i);
  }

  bool Drives(int motor) const override { return motor == 5 || motor == 6; }

  double Counts(int motor) const override {
    if (!Drives(motor)) return 0;
    const int i = motor - 5;
    // Sensor 1 looks up at magnet 1 from its lower stop, sensor 2 down at
    // magnet 2 from its upper stop.
    double gap = i == 0 ? x_[0] - kLow[0] : kHigh[1] - x_[1];
    double raw = kRawOffset + kRawScale / ((gap + kRawGap) * (gap + kRawGap));
    if (!compensated_) raw *= 1 - kDrift * heat_[i];
    if (!calibrated_) return raw;
    const double* c = coefficient_ + 4 * i;
    double y = c[0] / raw + c[1] / std::sqrt(raw) + c[2] + c[3] * raw;
    return std::isfinite(y) ? y : 0;
  }

 protected:
  void Accel(const double* x, const double* v, double u1, double u2, double* a) const override {
    auto inverse4 = [](double k, double d) { return k / (d * d * d * d); };
    double repel = inverse4(kMagnets, x[1] - x[0] + kMagnetGap);
    for (int i = 0; i < 2; ++i) {
      double lift = inverse4(kCoil * u1, x[i] + kCoilGap) + inverse4(kCoil * u2, kCoilSpan - x[i] + kCoilGap);
      a[i] = (lift + (i == 0 ? -repel : repel) - damping_ * v[i]) / kMass - kGravity;
    }
  }

  bool Stops(int body, double& lo, double& hi) const override {
    lo = kLow[body];
    hi = kHigh[body];
    return true;
  }

  void StepExtra(double dt_s, double volts1, double volts2) override {
    heat_[0] += dt_s * (kHeating * volts1 * volts1 - heat_[0]) / kHeatTime;
    heat_[1] += dt_s * (kHeating * volts2 * volts2 - heat_[1]) / kHeatTime;
  }

 private:
  static constexpr double kMass = 0.12;          // kg, each magnet
  static constexpr double kDamping = 0.1;        // N s/m
  static constexpr double kCoil = 3e-5;          // N m^4 per volt
  static constexpr double kCoilGap = 0.06;       // m added to the distance from a coil
  static constexpr double kCoilSpan = 0.09;      // m from the lower coil's reference to the upper's
  static constexpr double kMagnets = 2e-5;       // N m^4
  static constexpr double kMagnetGap = 0.03;     // m added to the magnets' distance
  static constexpr double kLow[2] = {0.0, 0.05};   // m, lower stops
  static constexpr double kHigh[2] = {0.04, 0.09}; // m, upper stops
  static constexpr double kRawOffset = 1000;     // counts
  static constexpr double kRawScale = 10;        // counts m^2
  static constexpr double kRawGap = 0.02;        // m
  static constexpr double kHeating = 0.5;        // K per V^2, steady
  static constexpr double kHeatTime = 30;        // s
  static constexpr double kDrift = 0.002;        // per K
  double damping_;
  bool calibrated_ = false, compensated_ = false;
  double coefficient_[8] = {};
  double heat_[2] = {0, 0};
};

}  // namespace

std::unique_ptr<LabPlant> Levitation(double damping) { return std::make_unique<LevitationPlant>(damping); }

}  // namespace zimo::cardsim::plants
