// The torsional disks and the linear carts: chains of bodies on springs and
// dampers, each body on its own encoder (motors 1, 2, ...).
#include <memory>
#include <utility>

#include "lab_plants.h"

namespace zimo::cardsim::plants {
namespace {

// 10 micrometres per count on the carts.
constexpr double kLinearCounts = 100000;

// The number of bodies is taken from p.mass (LabPlant clamps it to 1..8). Every per-body vector
// needs that many entries, and the coupling vectors one fewer.
class Chain final : public LabPlant {
 public:
  explicit Chain(ChainParameters p) : LabPlant(static_cast<int>(p.mass.size())), p_(std::move(p)) {}

  double Counts(int motor) const override {
    // Motor m reads body m-1. For example, a cart at 0.01 m gives 0.01 × 100000 = 1000 counts.
    return Drives(motor) ? x_[motor - 1] * p_.counts_per_unit : 0;
  }

 protected:
  void Accel(const double* x, const double* v, double u1, double u2, double* a) const override {
    const int n = bodies();
    for (int i = 0; i < n; ++i) {
      // First each body's own forces: the drive from both DACs, less the spring and damper to the
      // frame.
      a[i] = p_.drive1[i] * u1 + p_.drive2[i] * u2 - p_.ground_spring[i] * x[i] -
             p_.ground_damping[i] * v[i];
    }
    for (int i = 0; i + 1 < n; ++i) {
      // This is positive when body i+1 leads body i. It pulls i forward and i+1 back by the same
      // amount.
      double f = p_.coupling_spring[i] * (x[i + 1] - x[i]) +
                 p_.coupling_damping[i] * (v[i + 1] - v[i]);
      a[i] += f;
      a[i + 1] -= f;
    }
    // Dividing by mass comes last, once every force on the body has been summed.
    for (int i = 0; i < n; ++i) a[i] /= p_.mass[i];
  }

  bool Stops(int /*body*/, double& lo, double& hi) const override {
    // A stroke of zero or less means no stops. Otherwise every body gets the same ±stroke.
    if (p_.stroke <= 0) return false;
    lo = -p_.stroke;
    hi = p_.stroke;
    return true;
  }

 private:
  ChainParameters p_;
};

std::unique_ptr<LabPlant> Make(ChainParameters p, double damping) {
  // The damping factor scales only the damping terms, not the springs. A factor of 2 turns ground
  // damping 1 into 2.
  for (double& c : p.ground_damping) c *= damping;
  for (double& c : p.coupling_damping) c *= damping;
  return std::make_unique<Chain>(std::move(p));
}

}  // namespace

std::unique_ptr<LabPlant> Torsion(int disks, double damping) {
  ChainParameters p;
  p.mass.assign(disks, 0.0025);
  p.ground_spring.assign(disks, 0);
  p.coupling_spring.assign(disks - 1, 2.7);
  p.ground_damping.assign(disks, 0.005);
  p.coupling_damping.assign(disks - 1, 0.001);
  p.drive1.assign(disks, 0);
  // Only the first disk is driven, by DAC 1. The others follow through the coupling springs.
  p.drive1[0] = 0.1;
  p.drive2.assign(disks, 0);
  p.counts_per_unit = kRotaryCounts;
  return Make(std::move(p), damping);  // the disks turn freely
}

std::unique_ptr<LabPlant> Linear(double damping) {
  ChainParameters p;
  p.mass = {0.5, 0.5, 0.5};
  p.ground_spring = {200, 0, 0};
  p.coupling_spring = {200, 200};
  p.ground_damping = {1, 1, 1};
  p.coupling_damping = {0, 0};
  p.drive1 = {2, 0, 0};
  p.drive2 = {0, 0, 0};
  p.counts_per_unit = kLinearCounts;
  p.stroke = 0.04;  // each cart between stops at +-40 mm
  return Make(std::move(p), damping);
}

}  // namespace zimo::cardsim::plants
