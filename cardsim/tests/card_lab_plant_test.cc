// The lab plants behind the DAC words and encoders: their modal frequencies,
// static deflection, energy without damping, and an open-loop step checked
// against the documented equations integrated here on their own; the
// pendulum's period, the gyroscope's rotor loop and brakes, the magnets'
// stops and sensors, and every plant driven hard into its stops.
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardsim/card.h"
#include "cardsim/lab_plant.h"

namespace zimo::cardsim {
namespace card_lab_plant_test {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kLabI10 = 7427414;
constexpr double kCycleS = kLabI10 / 8388608.0 / 1000.0;

// The documented parameters (cardsim/README.md), written out on their own.
struct Documented {
  std::vector<double> mass, ground_k, coupling_k, ground_c, coupling_c, drive1;
  double counts;
};
Documented Doc(const std::string& name) {
  double rev = 16384 / (2 * kPi);
  if (name == "torsion3") return {{0.0025, 0.0025, 0.0025}, {0, 0, 0}, {2.7, 2.7}, {0.005, 0.005, 0.005}, {0.001, 0.001}, {0.1, 0, 0}, rev};
  if (name == "torsion2") return {{0.0025, 0.0025}, {0, 0}, {2.7}, {0.005, 0.005}, {0.001}, {0.1, 0}, rev};
  return {{0.5, 0.5, 0.5}, {200, 0, 0}, {200, 200}, {1, 1, 1}, {0, 0}, {2, 0, 0}, 100000};
}

CardModel LabCard(const std::string& plant, double damping = 1) {
  CardModel m = CardModel::Older();
  m.i10 = kLabI10;
  m.plant = plant;
  m.plant_damping = damping;
  return m;
}

void SetDac1(Card& card, double volts) {
  card.Execute("WY$C003," + std::to_string(static_cast<long>(std::lround(volts * 838656))));
}

// Encoder signals sampled every servo cycle.
std::vector<std::vector<double>> Record(Card& card, int bodies, double seconds) {
  std::vector<std::vector<double>> s(bodies);
  int cycles = static_cast<int>(seconds / kCycleS);
  for (int c = 0; c < cycles; ++c) {
    card.AdvanceServo(1);
    for (int b = 0; b < bodies; ++b) s[b].push_back(card.MotorPosition(b + 1));
  }
  return s;
}

// The magnitude of the Hann-windowed spectrum of x at f (Hz).
double Spectrum(const std::vector<double>& x, double f) {
  std::complex<double> sum = 0;
  const size_t n = x.size();
  for (size_t i = 0; i < n; ++i) {
    double w = 0.5 - 0.5 * std::cos(2 * kPi * i / (n - 1));
    sum += w * x[i] * std::polar(1.0, -2 * kPi * f * i * kCycleS);
  }
  return std::abs(sum);
}

// The strongest frequency within +-20 % of `near`; NaN when the strongest
// lies on the edge of that band (no peak there).
double PeakNear(const std::vector<double>& x, double near) {
  double lo = near * 0.8, hi = near * 1.2, best = lo, best_mag = -1;
  for (int i = 0; i <= 100; ++i) {
    double f = lo + (hi - lo) * i / 100;
    double m = Spectrum(x, f);
    if (m > best_mag) best_mag = m, best = f;
  }
  if (best <= lo || best >= hi) return std::nan("");
  double step = (hi - lo) / 100;  // refine by golden-section search
  double a = best - step, b = best + step;
  for (int i = 0; i < 40; ++i) {
    double c = b - (b - a) * 0.618, d = a + (b - a) * 0.618;
    if (Spectrum(x, c) > Spectrum(x, d)) b = d; else a = c;
  }
  return (a + b) / 2;
}

TEST(LabPlant, FreeResponsesRingAtTheDocumentedModalFrequencies) {
  struct Case {
    const char* plant;
    int bodies;
    std::vector<double> hz;  // cardsim/README.md
    // the signal watched: a combination of encoders without the rigid motion
    std::function<double(const std::vector<double>&)> signal;
  };
  const Case cases[] = {
      {"torsion3", 3, {5.2304, 9.0593}, [](const std::vector<double>& p) { return p[0] - p[1]; }},
      {"torsion2", 2, {7.3969}, [](const std::vector<double>& p) { return p[0] - p[1]; }},
      {"linear", 3, {1.4166, 3.9693, 5.7357}, [](const std::vector<double>& p) { return p[0]; }},
  };
  for (const Case& c : cases) {
    Card card(LabCard(c.plant, 0));
    SetDac1(card, 1);  // a 30 ms push, then free
    Record(card, c.bodies, 0.03);
    SetDac1(card, 0);
    auto s = Record(card, c.bodies, 30);
    std::vector<double> x(s[0].size());
    for (size_t i = 0; i < x.size(); ++i) {
      std::vector<double> p;
      for (int b = 0; b < c.bodies; ++b) p.push_back(s[b][i]);
      x[i] = c.signal(p);
    }
    for (double hz : c.hz) {
      double f = PeakNear(x, hz);
      EXPECT_NEAR(f, hz, hz * 0.01) << c.plant << " mode at " << hz << " Hz";
    }
  }
}

TEST(LabPlant, OneVoltHoldsTheCartsAtForceOverStiffness) {
  Card card(LabCard("linear"));
  SetDac1(card, 1);
  Record(card, 3, 30);
  // 2 N on the wall spring of 200 N/m: 10 mm, 1000 counts, on every cart.
  for (int m = 1; m <= 3; ++m) EXPECT_NEAR(card.MotorPosition(m), 1000, 1) << m;
  SetDac1(card, -1);
  Record(card, 3, 30);
  for (int m = 1; m <= 3; ++m) EXPECT_NEAR(card.MotorPosition(m), -1000, 1) << m;
}

double Energy(const Documented& d, const std::vector<double>& x, const std::vector<double>& v) {
  double e = 0;
  for (size_t i = 0; i < x.size(); ++i) e += 0.5 * d.mass[i] * v[i] * v[i] + 0.5 * d.ground_k[i] * x[i] * x[i];
  for (size_t i = 0; i + 1 < x.size(); ++i) e += 0.5 * d.coupling_k[i] * std::pow(x[i + 1] - x[i], 2);
  return e;
}

TEST(LabPlant, UndampedEnergyStaysWithinAThousandthOverTenSeconds) {
  for (const char* name : {"torsion3", "torsion2", "linear"}) {
    Card card(LabCard(name, 0));
    SetDac1(card, 1);
    Record(card, 1, 0.05);
    SetDac1(card, 0);
    Documented d = Doc(name);
    double e0 = Energy(d, card.lab_plant()->positions(), card.lab_plant()->velocities());
    ASSERT_GT(e0, 0) << name;
    int cycles = static_cast<int>(10 / kCycleS);
    for (int c = 0; c < cycles; ++c) {
      card.AdvanceServo(1);
      double e = Energy(d, card.lab_plant()->positions(), card.lab_plant()->velocities());
      ASSERT_NEAR(e, e0, e0 * 0.001) << name << " at cycle " << c;
    }
  }
}

// The documented equations, integrated here with a fine explicit midpoint step.
struct Reference {
  Documented d;
  std::vector<double> x, v;
  explicit Reference(Documented doc) : d(std::move(doc)), x(d.mass.size()), v(d.mass.size()) {}
  std::vector<double> Accel(const std::vector<double>& xs, const std::vector<double>& vs, double u) const {
    size_t n = xs.size();
    std::vector<double> a(n);
    for (size_t i = 0; i < n; ++i) {
      double f = d.drive1[i] * u - d.ground_k[i] * xs[i] - d.ground_c[i] * vs[i];
      if (i > 0) f += d.coupling_k[i - 1] * (xs[i - 1] - xs[i]) + d.coupling_c[i - 1] * (vs[i - 1] - vs[i]);
      if (i + 1 < n) f += d.coupling_k[i] * (xs[i + 1] - xs[i]) + d.coupling_c[i] * (vs[i + 1] - vs[i]);
      a[i] = f / d.mass[i];
    }
    return a;
  }
  void Advance(double dt, double u) {
    const int steps = 200;
    double h = dt / steps;
    for (int s = 0; s < steps; ++s) {
      auto a = Accel(x, v, u);
      std::vector<double> xm(x.size()), vm(x.size());
      for (size_t i = 0; i < x.size(); ++i) xm[i] = x[i] + h / 2 * v[i], vm[i] = v[i] + h / 2 * a[i];
      auto am = Accel(xm, vm, u);
      for (size_t i = 0; i < x.size(); ++i) x[i] += h * vm[i], v[i] += h * am[i];
    }
  }
};

TEST(LabPlant, AnOpenLoopVoltStepMatchesTheEquationsWithinACount) {
  for (const char* name : {"torsion3", "torsion2", "linear"}) {
    Card card(LabCard(name));
    Reference ref(Doc(name));
    SetDac1(card, 1);
    int bodies = static_cast<int>(ref.x.size());
    for (int c = 0; c < static_cast<int>(2 / kCycleS); ++c) {
      card.AdvanceServo(1);
      ref.Advance(kCycleS, 1);
      for (int b = 0; b < bodies; ++b) {
        double expected = ref.x[b] * ref.d.counts;
        double diff = std::fabs(card.MotorPosition(b + 1) - expected);
        ASSERT_LE(diff, 1) << name << " encoder " << b + 1 << " at cycle " << c;
      }
    }
    // The step moved the plant well beyond a count.
    EXPECT_GT(std::fabs(card.MotorPosition(1)), 500) << name;
  }
}

TEST(LabPlant, ItIsDeterministicAndRefusesUnknownNames) {
  auto run = [] {
    Card card(LabCard("torsion3"));
    SetDac1(card, 2.5);
    card.Execute("WY$C002,-419328");  // DAC 2 drives nothing on this plant
    return Record(card, 3, 1);
  };
  EXPECT_EQ(run(), run());
  EXPECT_THROW(Card(LabCard("seesaw")), std::invalid_argument);
  // The plants that listen to card variables too: rotor loop, magnets' sensors.
  for (const char* plant : {"cmg", "maglev"}) {
    auto listening = [plant] {
      Card card(LabCard(plant));
      card.Execute("I622=10 M136=1 M906=1 M777=1 P750=10760400 P751=130370.2 P752=-935.04");
      SetDac1(card, 4);
      std::vector<double> s;
      for (int k = 0; k < 1000; ++k) {
        card.AdvanceServo(1);
        for (int m = 1; m <= 6; ++m) s.push_back(card.MotorPosition(m));
      }
      return s;
    };
    EXPECT_EQ(listening(), listening()) << plant;
  }
}

void SetDac2(Card& card, double volts) {
  card.Execute("WY$C002," + std::to_string(static_cast<long>(std::lround(volts * 838656))));
}

// Cycles of the lab card in `seconds`.
int Cycles(double seconds) { return static_cast<int>(seconds / kCycleS); }

// Equations of motion written out here from cardsim/README.md, integrated
// with a fine explicit midpoint step (no end stops: the cases stay clear).
using Accel = std::function<void(const std::vector<double>& x, const std::vector<double>& v, double u1,
                                 double u2, std::vector<double>& a)>;
struct Midpoint {
  Accel accel;
  std::vector<double> x, v;
  void Advance(double dt, double u1, double u2) {
    const int steps = 200;
    double h = dt / steps;
    size_t n = x.size();
    std::vector<double> a(n), am(n), xm(n), vm(n);
    for (int s = 0; s < steps; ++s) {
      accel(x, v, u1, u2, a);
      for (size_t i = 0; i < n; ++i) xm[i] = x[i] + h / 2 * v[i], vm[i] = v[i] + h / 2 * a[i];
      accel(xm, vm, u1, u2, am);
      for (size_t i = 0; i < n; ++i) x[i] += h * vm[i], v[i] += h * am[i];
    }
  }
};

// Pendulum: J = 0.01 kg m^2, m l = 0.1 kg m, g = 9.81, 0.1 N m/V, 0.002 N m s/rad.
void PendulumAccel(const std::vector<double>& x, const std::vector<double>& v, double u1, double,
                   std::vector<double>& a) {
  a[0] = (0.1 * u1 - 0.1 * 9.81 * std::sin(x[0]) - 0.002 * v[0]) / 0.01;
}

// Emulator: drive 0.002, load 0.01 kg m^2; belt 2 N m/rad beyond +-0.5 degree
// with 0.0005 N m s/rad while it pulls; 0.002 and 0.01 N m s/rad to the
// frame; 0.1 N m/V of DAC 1 on the drive, of DAC 2 on the load.
double Backlash(double twist) {
  const double gap = 0.5 * kPi / 180;
  return twist > gap ? twist - gap : twist < -gap ? twist + gap : 0;
}
void EmulatorAccel(const std::vector<double>& x, const std::vector<double>& v, double u1, double u2,
                   std::vector<double>& a) {
  double stretch = Backlash(x[0] - x[1]);
  double belt = 2 * stretch + (stretch != 0 ? 0.0005 * (v[0] - v[1]) : 0);
  a[0] = (0.1 * u1 - 0.002 * v[0] - belt) / 0.002;
  a[1] = (0.1 * u2 - 0.01 * v[1] + belt) / 0.01;
}

// Gyroscope: rotor 0.005 kg m^2, 0.0005 N m s/rad, 0.05 N m/V of DAC 2;
// gimbals 2, 3, 4 of 0.01, 0.02, 0.05 kg m^2 with 0.002, 0.004, 0.01
// N m s/rad, 0.1 N m/V of DAC 1 on axis 2; H = rotor inertia x rotor speed.
void GyroscopeAccel(const std::vector<double>&, const std::vector<double>& v, double u1, double u2,
                    std::vector<double>& a) {
  double h = 0.005 * v[0];
  a[0] = (0.05 * u2 - 0.0005 * v[0]) / 0.005;
  a[1] = (0.1 * u1 - 0.002 * v[1] + h * v[2]) / 0.01;
  a[2] = (-0.004 * v[2] - h * v[1] - h * v[3]) / 0.02;
  a[3] = (-0.01 * v[3] + h * v[2]) / 0.05;
}

constexpr double kRotaryCountsPerRad = 16384 / (2 * kPi);
constexpr double kRotorCountsPerRad = 60000.0 * 60 / 950 / (2 * kPi);

TEST(LabPlant, NonlinearPlantsFollowTheirEquationsUnderOpenLoopSteps) {
  struct Case {
    const char* plant;
    Accel accel;
    std::vector<int> motors;              // the encoders, in body order
    std::vector<double> counts_per_unit;  // per body
    double u1, u2, seconds;
  };
  const Case cases[] = {
      {"pendulum", PendulumAccel, {1}, {kRotaryCountsPerRad}, 1, 0, 4},
      {"emulator", EmulatorAccel, {1, 2}, {kRotaryCountsPerRad, kRotaryCountsPerRad}, 1, 0, 2},
      {"emulator", EmulatorAccel, {1, 2}, {kRotaryCountsPerRad, kRotaryCountsPerRad}, 0, -1, 2},
      // The rotor spins up open loop while axis 2 is driven: the gimbals couple.
      {"cmg", GyroscopeAccel, {1, 2, 3, 4},
       {kRotorCountsPerRad, kRotaryCountsPerRad, kRotaryCountsPerRad, kRotaryCountsPerRad}, 0.2, 5, 1.5},
  };
  for (const Case& c : cases) {
    Card card(LabCard(c.plant));
    size_t n = c.motors.size();
    Midpoint ref{c.accel, std::vector<double>(n), std::vector<double>(n)};
    SetDac1(card, c.u1);
    SetDac2(card, c.u2);
    std::vector<double> furthest(n);
    for (int k = 0; k < Cycles(c.seconds); ++k) {
      card.AdvanceServo(1);
      ref.Advance(kCycleS, c.u1, c.u2);
      for (size_t b = 0; b < n; ++b) {
        double expected = ref.x[b] * c.counts_per_unit[b];
        furthest[b] = std::max(furthest[b], std::fabs(expected));
        ASSERT_LE(std::fabs(card.MotorPosition(c.motors[b]) - expected), 1)
            << c.plant << " encoder " << c.motors[b] << " at cycle " << k;
      }
    }
    for (size_t b = 0; b < n; ++b) EXPECT_GT(furthest[b], 50) << c.plant << " body " << b;
  }
  // The gyroscope's rotor is also motor 6's encoder.
  Card card(LabCard("cmg"));
  SetDac2(card, 5);
  card.AdvanceServo(Cycles(1));
  EXPECT_GT(card.MotorPosition(1), 1000);
  EXPECT_EQ(card.MotorPosition(6), card.MotorPosition(1));
}

TEST(LabPlant, PendulumSwingsAtItsSmallAnglePeriod) {
  Card card(LabCard("pendulum", 0));
  SetDac1(card, 1);  // a 30 ms push, a swing of about 80 counts
  Record(card, 1, 0.03);
  SetDac1(card, 0);
  auto s = Record(card, 1, 30);
  // sqrt(m g l / J) = sqrt(0.981 / 0.01) rad/s: 1.5764 Hz, a period of 0.6344 s.
  EXPECT_NEAR(PeakNear(s[0], 1.5764), 1.5764, 1.5764 * 0.001);
}

TEST(LabPlant, UndampedNonlinearPlantsKeepTheirEnergy) {
  struct Case {
    const char* plant;
    std::function<void(Card&)> excite;
    std::function<double(const std::vector<double>&, const std::vector<double>&)> energy;
  };
  const Case cases[] = {
      {"pendulum",
       [](Card& card) {
         SetDac1(card, 5);  // a swing of some 40 degrees: well outside the small-angle line
         card.AdvanceServo(Cycles(0.15));
         SetDac1(card, 0);
       },
       [](const std::vector<double>& x, const std::vector<double>& v) {
         return 0.5 * 0.01 * v[0] * v[0] + 0.1 * 9.81 * (1 - std::cos(x[0]));
       }},
      {"emulator",
       [](Card& card) {
         SetDac1(card, 1);  // through the backlash and into the belt
         card.AdvanceServo(Cycles(0.1));
         SetDac1(card, 0);
       },
       [](const std::vector<double>& x, const std::vector<double>& v) {
         double stretch = Backlash(x[0] - x[1]);
         return 0.5 * 0.002 * v[0] * v[0] + 0.5 * 0.01 * v[1] * v[1] + 0.5 * 2 * stretch * stretch;
       }},
      // The rotor spins steadily; the gimbals' own energy stays, the
      // gyroscopic coupling only trades it between them.
      {"cmg",
       [](Card& card) {
         SetDac2(card, 5);
         card.AdvanceServo(Cycles(1));
         SetDac2(card, 0);
         SetDac1(card, 0.5);
         card.AdvanceServo(Cycles(0.05));
         SetDac1(card, 0);
       },
       [](const std::vector<double>&, const std::vector<double>& v) {
         return 0.5 * 0.01 * v[1] * v[1] + 0.5 * 0.02 * v[2] * v[2] + 0.5 * 0.05 * v[3] * v[3];
       }},
  };
  for (const Case& c : cases) {
    Card card(LabCard(c.plant, 0));
    c.excite(card);
    const LabPlant& plant = *card.lab_plant();
    double e0 = c.energy(plant.positions(), plant.velocities());
    ASSERT_GT(e0, 1e-4) << c.plant;
    double least = e0, most = e0;
    for (int k = 0; k < Cycles(10); ++k) {
      card.AdvanceServo(1);
      double e = c.energy(plant.positions(), plant.velocities());
      least = std::min(least, e), most = std::max(most, e);
    }
    EXPECT_NEAR(least, e0, e0 * 0.001) << c.plant;
    EXPECT_NEAR(most, e0, e0 * 0.001) << c.plant;
  }
}

TEST(LabPlant, GyroscopeRotorLoopRunsAtTheSpeedAskedAndBrakesHoldTheirAxes) {
  Card card(LabCard("cmg"));
  // What the rotor dialog sends for 200 RPM.
  card.Execute("I622=200*60/950*1.058");
  card.Execute("M136=1");
  card.AdvanceServo(Cycles(10));
  EXPECT_NEAR(card.MVar(199), 200, 0.05);
  // Off: the loop lets go of DAC 2 and the rotor runs down.
  card.Execute("M136=0");
  card.AdvanceServo(1);
  EXPECT_EQ(card.Execute("RY$C002").lines.at(0), "0");
  card.AdvanceServo(Cycles(2));
  EXPECT_LT(card.MVar(199), 199);

  // With the rotor spinning, driving axis 2 swings axis 3 through the
  // coupling; braked, axes 2 and 3 stay where they are.
  for (bool braked : {false, true}) {
    Card gyro(LabCard("cmg"));
    gyro.Execute("I622=200*60/950*1.058");
    gyro.Execute("M136=1");
    gyro.AdvanceServo(Cycles(5));
    if (braked) gyro.Execute("M131=1 M129=1");
    double axis2 = gyro.MotorPosition(2), axis3 = gyro.MotorPosition(3);
    SetDac1(gyro, 1);
    gyro.AdvanceServo(Cycles(0.5));
    if (braked) {
      EXPECT_EQ(gyro.MotorPosition(2), axis2);
      EXPECT_EQ(gyro.MotorPosition(3), axis3);
    } else {
      EXPECT_GT(std::fabs(gyro.MotorPosition(2) - axis2), 100);
      EXPECT_GT(std::fabs(gyro.MotorPosition(3) - axis3), 20);
    }
  }
}

// The sensors' documented law: 1000 + 10 / (gap + 0.02)^2 counts, the gap in
// metres from the sensor's stop; the calibration coefficients of the README.
double RawSensor(double gap) { return 1000 + 10 / ((gap + 0.02) * (gap + 0.02)); }
const char* kCalibration =
    "P750=10760400 P751=130370.2 P752=-935.04 P753=-0.0114009 "
    "P754=-10760400 P755=-130370.2 P756=4935.04 P757=0.0114009";

TEST(LabPlant, MagnetsRestOnTheirStopsAndTheCalibratedSensorsReadTheirHeight) {
  Card card(LabCard("maglev"));
  card.AdvanceServo(Cycles(2));
  // Lower magnet on its stop at 0 mm, upper on its stop at 50 mm.
  EXPECT_EQ(card.lab_plant()->positions(), (std::vector<double>{0, 0.05}));
  EXPECT_EQ(card.MotorPosition(5), 26000);  // raw: 1000 + 10 / 0.02^2
  EXPECT_EQ(card.MotorPosition(6), 3778);   // raw: 1000 + 10 / 0.06^2, 40 mm from sensor 2

  // Raw, then calibrated, while each coil in turn sweeps its magnet over
  // the whole stroke.
  for (int calibrated : {0, 1}) {
    for (int coil : {1, 2}) {
      Card lev(LabCard("maglev"));
      lev.Execute(kCalibration);
      lev.Execute("M906=" + std::to_string(calibrated));
      lev.Execute("M777=1");  // the coils' warming is taken out (its own test below)
      double lowest = 1, highest = -1;
      const int motor = coil == 1 ? 5 : 6;
      for (int k = 0; k < Cycles(8); ++k) {
        double volts = 10.0 * k / Cycles(8);
        (coil == 1 ? SetDac1 : SetDac2)(lev, volts);
        lev.AdvanceServo(1);
        double y = lev.lab_plant()->positions()[coil - 1];
        double height = coil == 1 ? y : y - 0.05;  // above its lower stop
        lowest = std::min(lowest, height), highest = std::max(highest, height);
        double reading = lev.MotorPosition(motor);
        if (calibrated) {
          // 100000 counts per metre, within 1 % of the 40 mm stroke.
          ASSERT_NEAR(reading, height * 100000, 40) << "coil " << coil << " cycle " << k;
        } else {
          double gap = coil == 1 ? height : 0.04 - height;
          ASSERT_NEAR(reading, RawSensor(gap), 0.5 + 1e-9) << "coil " << coil << " cycle " << k;
        }
      }
      EXPECT_LT(lowest, 0.001) << coil;
      EXPECT_GT(highest, 0.039) << coil;
    }
  }
}

TEST(LabPlant, ThermalCompensationTakesTheCoilsDriftOutOfTheSensors) {
  for (int compensated : {0, 1}) {
    Card card(LabCard("maglev"));
    card.Execute("M777=" + std::to_string(compensated));
    SetDac1(card, -10);  // holds the lower magnet on its stop and heats coil 1
    card.AdvanceServo(Cycles(30));
    EXPECT_EQ(card.lab_plant()->positions()[0], 0);
    // 0.5 K/V^2 steady, 30 s time constant: after 30 s at 10 V, 50 (1 - 1/e) K;
    // the sensor reads 0.2 % low per kelvin.
    double rise = 50 * (1 - std::exp(-1.0));
    double expected = compensated ? 26000 : 26000 * (1 - 0.002 * rise);
    EXPECT_NEAR(card.MotorPosition(5), expected, 1.5) << compensated;
  }
}

TEST(LabPlant, DrivenFullyIntoTheirStopsThePlantsStayFiniteWithinTheirStrokes) {
  struct Case {
    const char* plant;
    std::vector<int> motors;
    double limit;  // counts, |encoder| at most this (0: turns freely)
  };
  const Case cases[] = {
      {"torsion3", {1, 2, 3}, 0},
      {"torsion2", {1, 2}, 0},
      {"linear", {1, 2, 3}, 4000},  // +-40 mm
      {"pendulum", {1}, 4096},      // +-90 degrees
      {"emulator", {1, 2}, 0},
      {"cmg", {3}, 2048},           // axis 3 within +-45 degrees
      {"maglev", {}, 0},
  };
  for (const Case& c : cases) {
    for (double volts : {10.0, -10.0}) {
      Card card(LabCard(c.plant));
      SetDac1(card, volts);
      SetDac2(card, volts);
      for (int k = 0; k < Cycles(10); ++k) {
        card.AdvanceServo(1);
        for (int m : c.motors) {
          double p = card.MotorPosition(m);
          ASSERT_TRUE(std::isfinite(p)) << c.plant << " motor " << m;
          if (c.limit > 0) {
            ASSERT_LE(std::fabs(p), c.limit) << c.plant << " motor " << m;
          }
        }
      }
      for (double x : card.lab_plant()->positions()) EXPECT_TRUE(std::isfinite(x)) << c.plant;
      for (double v : card.lab_plant()->velocities()) EXPECT_TRUE(std::isfinite(v)) << c.plant;
      if (c.limit > 0) {
        // Pushed into the stop and held there.
        EXPECT_NEAR(std::fabs(card.MotorPosition(c.motors[0])), c.limit, 1) << c.plant << " " << volts;
      }
    }
  }
  // +10 V lifts both magnets onto their upper stops, -10 V holds them down.
  Card up(LabCard("maglev"));
  SetDac1(up, 10);
  SetDac2(up, 10);
  up.AdvanceServo(Cycles(3));
  EXPECT_EQ(up.lab_plant()->positions(), (std::vector<double>{0.04, 0.09}));
}

TEST(LabPlant, ThePlantCardRunsAtTheLabServoTimeUnlessAnotherIsChosen) {
  CardModel lab = CardModel::Older();
  lab.plant = "pendulum";
  EXPECT_EQ(Card(lab).IVar(10), 7427414);
  EXPECT_EQ(Card(CardModel::Older()).IVar(10), 3713707);
  lab.i10 = 2000000;
  EXPECT_EQ(Card(lab).IVar(10), 2000000);

  // I10 changed at run time: a value beyond its 24 bits is refused and the
  // plant runs on at the card's cycle, the same counts as a card never told,
  // never a blown-up state.
  for (const char* plant : {"torsion3", "linear"}) {
    Card wild(LabCard(plant)), untouched(LabCard(plant));
    EXPECT_EQ(wild.Execute("I10=100000000000000000000").error, card_error::kBadCommand) << plant;
    EXPECT_EQ(wild.IVar(10), 7427414) << plant;
    SetDac1(wild, 1);
    SetDac1(untouched, 1);
    for (int k = 0; k < 500; ++k) {
      wild.AdvanceServo(1);
      untouched.AdvanceServo(1);
      ASSERT_EQ(wild.lab_plant()->positions(), untouched.lab_plant()->positions()) << plant << " cycle " << k;
    }
    EXPECT_EQ(wild.MotorPosition(1), untouched.MotorPosition(1)) << plant;
    EXPECT_NE(untouched.MotorPosition(1), 0) << plant;
  }
}

}  // namespace
}  // namespace card_lab_plant_test
}  // namespace zimo::cardsim
