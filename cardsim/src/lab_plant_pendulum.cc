// The pendulum: a rigid arm hanging from a driven pivot, swinging under
// gravity (sin of its angle, not the small-angle line) between stops at
// +-90 degrees; encoder 1 counts its angle.
#include <cmath>
#include <memory>

#include "lab_plants.h"

namespace zimo::cardsim::plants {
namespace {

class PendulumPlant final : public LabPlant {
 public:
  explicit PendulumPlant(double damping) : LabPlant(1), damping_(0.002 * damping) {}

  double Counts(int motor) const override { return motor == 1 ? x_[0] * kRotaryCounts : 0; }

 protected:
  void Accel(const double* x, const double* v, double u1, double /*u2*/, double* a) const override {
    a[0] = (kDrive * u1 - kMassLength * kGravity * std::sin(x[0]) - damping_ * v[0]) / kInertia;
  }

  bool Stops(int /*body*/, double& lo, double& hi) const override {
    lo = -kPi / 2;
    hi = kPi / 2;
    return true;
  }

 private:
  static constexpr double kInertia = 0.01;     // kg m^2 about the pivot
  static constexpr double kMassLength = 0.1;   // kg m: mass times pivot-to-centre distance
  static constexpr double kDrive = 0.1;        // N m per volt of DAC 1
  double damping_;                             // N m s/rad at the pivot
};

}  // namespace

std::unique_ptr<LabPlant> Pendulum(double damping) { return std::make_unique<PendulumPlant>(damping); }

}  // namespace zimo::cardsim::plants
