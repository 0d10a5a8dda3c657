// The industrial emulator: a drive disk and a load disk joined by a
// compliant belt with backlash; a disturbance motor on the load. Encoder 1
// the drive, encoder 2 the load; both turn freely.
#include <cmath>
#include <memory>

#include "lab_plants.h"

namespace zimo::cardsim::plants {
namespace {

class EmulatorPlant final : public LabPlant {
 public:
  explicit EmulatorPlant(double damping)
      : LabPlant(2),
        drive_damping_(0.002 * damping),
        load_damping_(0.01 * damping),
        belt_damping_(0.0005 * damping) {}

  double Counts(int motor) const override { return Drives(motor) ? x_[motor - 1] * kRotaryCounts : 0; }

 protected:
  void Accel(const double* x, const double* v, double u1, double u2, double* a) const override {
    // The belt pulls only once the backlash gap is taken up.
    double twist = x[0] - x[1];
    double belt = 0;
    if (twist > kBacklash) {
      belt = kBelt * (twist - kBacklash) + belt_damping_ * (v[0] - v[1]);
    } else if (twist < -kBacklash) {
      belt = kBelt * (twist + kBacklash) + belt_damping_ * (v[0] - v[1]);
    }
    a[0] = (kDrive * u1 - drive_damping_ * v[0] - belt) / kDriveInertia;
    a[1] = (kDisturbance * u2 - load_damping_ * v[1] + belt) / kLoadInertia;
  }

 private:
  static constexpr double kDriveInertia = 0.002;           // kg m^2
  static constexpr double kLoadInertia = 0.01;             // kg m^2
  static constexpr double kBelt = 2.0;                     // N m/rad
  static constexpr double kBacklash = 0.5 * kPi / 180;     // half the gap: +-0.5 degree
  static constexpr double kDrive = 0.1;                    // N m per volt of DAC 1 on the drive
  static constexpr double kDisturbance = 0.1;              // N m per volt of DAC 2 on the load
  double drive_damping_, load_damping_, belt_damping_;     // N m s/rad
};

}  // namespace

std::unique_ptr<LabPlant> Emulator(double damping) { return std::make_unique<EmulatorPlant>(damping); }

}  // namespace zimo::cardsim::plants
