// The lab's plants: a laboratory apparatus behind the card's DAC outputs
// and encoder inputs. Each plant is a set of bodies (disks, carts, arms,
// gimbals, magnets) with their equations of motion, driven by the voltages of
// the two DAC words and read through encoders. It is integrated once per
// servo cycle with the DAC voltages held over the cycle; the same inputs
// always give the same counts. Bodies with a stroke stop at their end stops
// (the velocity into the stop is lost); bodies that turn freely have none.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zimo::cardsim {

// The card as a plant sees it beyond the DAC words: the variables through
// which the lab's hardware settings reach it (brakes, rotor speed, sensor
// calibration) and the DAC words that the card's own loops drive.
class LabPlantCard {
 public:
  virtual ~LabPlantCard() = default;
  virtual double Variable(char letter, int n) const = 0;  // 'I', 'P' or 'M'
  virtual void SetVariable(char letter, int n, double value) = 0;
  virtual void SetDacVolts(int dac, double volts) = 0;  // dac 1 (Y:$C003) or 2 (Y:$C002)
};

class LabPlant {
 public:
  // The plant named (see KnownNames) with its documented parameters, the
  // damping scaled by `damping` (1 as documented, 0 none); nullptr for an
  // unknown name.
  static std::unique_ptr<LabPlant> Make(const std::string& name, double damping = 1);
  static bool Known(const std::string& name);
  static const char* KnownNames();  // "torsion3|torsion2|linear|pendulum|..."

  virtual ~LabPlant() = default;

  int bodies() const { return static_cast<int>(x_.size()); }

  // Before each cycle's step: read the card's settings, run the card-side
  // loops that belong to the plant (they may write DAC words).
  virtual void Input(LabPlantCard& card, double dt_ms);
  // Advance by dt_ms with the two DAC voltages held.
  void Step(double dt_ms, double volts1, double volts2);
  // After the step: publish what the plant shows in card variables.
  virtual void Output(LabPlantCard& card);

  // The card motors whose actual positions the plant's sensors drive.
  virtual bool Drives(int motor) const;
  // The count behind that motor's actual position, not yet rounded.
  virtual double Counts(int motor) const;

  const std::vector<double>& positions() const { return x_; }   // m or rad
  const std::vector<double>& velocities() const { return v_; }  // m/s or rad/s

 protected:
  explicit LabPlant(int bodies);
  // The accelerations for state (x, v) under the held voltages.
  virtual void Accel(const double* x, const double* v, double u1, double u2, double* a) const = 0;
  // End stops of a body (lo < hi); false when it moves freely.
  virtual bool Stops(int body, double& lo, double& hi) const;
  // A body held still (a brake).
  virtual bool Held(int body) const;
  // What the step also integrates besides the bodies (coil heating).
  virtual void StepExtra(double /*dt_s*/, double /*volts1*/, double /*volts2*/) {}

  std::vector<double> x_, v_;
};

// The DAC word scale: a word of 838656 is one volt.
inline constexpr double kDacWordsPerVolt = 838656.0;
// The lab card's servo interrupt time (I10), the default with a plant.
inline constexpr unsigned kLabCardI10 = 7427414;

}  // namespace zimo::cardsim
