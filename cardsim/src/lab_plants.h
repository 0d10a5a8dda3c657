// The plants behind LabPlant::Make, one file each.
#pragma once

#include <memory>
#include <vector>

#include "cardsim/lab_plant.h"

namespace zimo::cardsim::plants {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kGravity = 9.81;
// 16384 counts per revolution on the rotary encoders.
inline constexpr double kRotaryCounts = 16384 / (2 * kPi);

// A linear chain M x'' + C x' + K x = B u, in SI units (metres or radians).
struct ChainParameters {
  std::vector<double> mass;              // kg or kg m^2, per body
  std::vector<double> ground_spring;     // N/m or N m/rad from each body to the frame
  std::vector<double> coupling_spring;   // between body i and i + 1
  std::vector<double> ground_damping;    // N s/m or N m s/rad, per body
  std::vector<double> coupling_damping;  // between body i and i + 1
  std::vector<double> drive1, drive2;    // force (torque) per volt of DAC 1 / DAC 2, per body
  double counts_per_unit = 1;            // encoder counts per metre or radian
  double stroke = 0;                     // end stops at +-stroke (0: none)
};

std::unique_ptr<LabPlant> Torsion(int disks, double damping);
std::unique_ptr<LabPlant> Linear(double damping);
std::unique_ptr<LabPlant> Pendulum(double damping);
std::unique_ptr<LabPlant> Emulator(double damping);
std::unique_ptr<LabPlant> Gyroscope(double damping);
std::unique_ptr<LabPlant> Levitation(double damping);

}  // namespace zimo::cardsim::plants
