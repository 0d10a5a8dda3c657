// The control moment gyroscope: a rotor spinning inside three gimbals.
// The rotor (encoder 1, also motor 6's encoder) is driven through DAC 2 by
// the card's speed loop while M136 is on, at the jog speed I622 of motor 6;
// gimbal axis 2 is driven by DAC 1. The spinning rotor couples the gimbal
// rates gyroscopically. Brakes M131, M129 and M130 hold axes 2, 3 and 4.
#include <algorithm>
#include <cmath>
#include <memory>

#include "lab_plants.h"

namespace zimo::cardsim::plants {
namespace {

// Rotor encoder: a speed of one count per ms is 950/60 RPM.
constexpr double kRotorCountsPerRev = 60000.0 * 60.0 / 950.0;
constexpr double kRotorCounts = kRotorCountsPerRev / (2 * kPi);
constexpr double kRotorMotor = 6;

class GyroscopePlant final : public LabPlant {
 public:
  explicit GyroscopePlant(double damping)
      : LabPlant(4),
        rotor_friction_(kRotorFriction * damping),
        gimbal_damping_{0.002 * damping, 0.004 * damping, 0.01 * damping} {}

  void Input(LabPlantCard& card, double /*dt_ms*/) override {
    held_[1] = std::lround(card.Variable('M', 131)) == 1;  // axis 2
    held_[2] = std::lround(card.Variable('M', 129)) == 1;  // axis 3
    held_[3] = std::lround(card.Variable('M', 130)) == 1;  // axis 4
    bool loop = card.Variable('M', 136) != 0;
    if (loop) {
      double target = card.Variable('I', 622) * 1000 / kRotorCounts;  // counts/ms to rad/s
      double volts = std::clamp(kSpeedGain * (target - v_[0]), -10.0, 10.0);
      card.SetDacVolts(2, std::isfinite(volts) ? volts : 0);
    } else if (loop_) {
      card.SetDacVolts(2, 0);  // the loop lets go of the rotor drive
    }
    loop_ = loop;
  }

  void Output(LabPlantCard& card) override { card.SetVariable('M', 199, v_[0] * 60 / (2 * kPi)); }

  bool Drives(int motor) const override { return (motor >= 1 && motor <= 4) || motor == kRotorMotor; }

  double Counts(int motor) const override {
    if (motor == 1 || motor == kRotorMotor) return x_[0] * kRotorCounts;
    return Drives(motor) ? x_[motor - 1] * kRotaryCounts : 0;
  }

 protected:
  void Accel(const double* x, const double* v, double u1, double u2, double* a) const override {
    (void)x;
    double h = kRotorInertia * v[0];  // the rotor's angular momentum
    a[0] = (kRotorDrive * u2 - rotor_friction_ * v[0]) / kRotorInertia;
    a[1] = (kGimbalDrive * u1 - gimbal_damping_[0] * v[1] + h * v[2]) / kGimbalInertia[0];
    a[2] = (-gimbal_damping_[1] * v[2] - h * v[1] - h * v[3]) / kGimbalInertia[1];
    a[3] = (-gimbal_damping_[2] * v[3] + h * v[2]) / kGimbalInertia[2];
  }

  bool Stops(int body, double& lo, double& hi) const override {
    if (body != 2) return false;  // axis 3 swings between stops at +-45 degrees
    lo = -kPi / 4;
    hi = kPi / 4;
    return true;
  }

  bool Held(int body) const override { return held_[body]; }

 private:
  static constexpr double kRotorInertia = 0.005;   // kg m^2
  static constexpr double kRotorFriction = 0.0005; // N m s/rad
  static constexpr double kRotorDrive = 0.05;      // N m per volt of DAC 2
  // The speed loop's gain (volts per rad/s): drive x gain = friction / 0.058,
  // so the rotor settles at the target / 1.058.
  static constexpr double kSpeedGain = kRotorFriction / (0.058 * kRotorDrive);
  static constexpr double kGimbalInertia[3] = {0.01, 0.02, 0.05};  // axes 2, 3, 4
  static constexpr double kGimbalDrive = 0.1;     // N m per volt of DAC 1 on axis 2
  double rotor_friction_;
  double gimbal_damping_[3];
  bool held_[4] = {false, false, false, false};
  bool loop_ = false;
};

}  // namespace

std::unique_ptr<LabPlant> Gyroscope(double damping) { return std::make_unique<GyroscopePlant>(damping); }

}  // namespace zimo::cardsim::plants
