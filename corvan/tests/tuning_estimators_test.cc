// The slope and magnitude estimators: the networks' fixed values, their
// output ranges, and the estimate sent to the card from a data file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "corvan/tuning_api.h"
#include "temp_home.h"
#include "tuning/tuning.h"
#include "tuning_scripted_path.h"

#if __has_include("cardsim/attach_pty.h")
// Defined only when the card simulator's header is present, so the tests at the end of this file
// that talk to a simulated serial card compile only then.
#define TUNING_TEST_WITH_CARD 1
#include "corvan/device_api.h"
#include "tuning_serial_card.h"
#endif

namespace zimo::corvan {
namespace tuning_estimators_test {
namespace {

using testing::TuningPath;

TEST(EstimationNetworks, MagnitudeAtTheMiddleOfEveryRange) {
  // Each input at the middle of its range scales to about 0, so every hidden
  // unit gives tanh of its bias and the estimate follows from the biases and
  // the output layer alone.
  const double a[10] = {0.0003636364, 0.000425007,  0.0003636364, 0.0004326888, 0.0003636364,
                        0.000370838,  0.0003636364, 0.0003612782, 0.0003636364, 0.0003652101};
  const double b[10] = {-1.181818, -1.030301, -1.363636, -1.163963, -1.545455,
                        -1.287477, -1.727273, -1.558247, -1.909091, -1.697551};
  const double c[17] = {1.1459502,   0.9907517,    0.9788131,    -1.6001732, -2.3021865,
                        -1.379142,   -0.076939724, -0.079121985, -1.677771,  -0.04103292,
                        -0.10066035, -18.10241,    0.0029739507, -40.595787, -0.19164427,
                        -1.3138859,  1.1117611};
  const double v[17] = {0.42960608,  -0.90004736, -0.16481361, 0.1674583,  1.5096511,
                        -0.85790616, 0.03985035,  -0.09680965, 0.10466544, 0.1206276,
                        -0.13900888, -0.69151336, 0.061130997, -10.511927, -0.024122287,
                        -0.8653116,  1.5907416};
  float x[10];
  // Each input is set to -b/a so that a*x+b is about 0. For input 1 that gives
  // 1.181818/0.0003636364 ≈ 3250.
  for (int i = 0; i < 10; ++i) x[i] = static_cast<float>(-b[i] / a[i]);
  // The expected value is built here from the test's own arrays: this constant plus
  // v[j]*tanh(c[j]) summed over all 17 hidden units.
  double sum = -10.363854;
  for (int j = 0; j < 17; ++j) sum += v[j] * std::tanh(c[j]);
  // The output is 5250 ± 2187.5*tanh, so it must lie strictly between 3062.5 and 7437.5, which the
  // two checks below confirm.
  const double expected = 2187.5 * std::tanh(sum) + 5250.0;

  float estimate = 0.0f;
  EXPECT_EQ(tuning::MagnitudeNetwork(nullptr, x, &estimate), 0);
  // The 0.05 tolerance absorbs the rounding of x to float and the float result.
  EXPECT_NEAR(estimate, expected, 0.05);
  EXPECT_GT(estimate, 3062.5f);
  EXPECT_LT(estimate, 7437.5f);
}

TEST(EstimationNetworks, SaturatedInputsStayInsideTheOutputRange) {
  // ±1e9 drives every tanh to ±1, and 0 and 4e6 land in between. The bounds are inclusive because
  // full saturation can reach the range's ends.
  for (const float value : {1e9f, -1e9f, 0.0f, 4e6f}) {
    SCOPED_TRACE(value);
    // 90 values cover the slope network's inputs; the magnitude network reads only the first 10.
    std::vector<float> x(90, value);
    float estimate = 0.0f;
    EXPECT_EQ(tuning::MagnitudeNetwork(nullptr, x.data(), &estimate), 0);
    EXPECT_GE(estimate, 3062.5f);
    EXPECT_LE(estimate, 7437.5f);
    EXPECT_EQ(tuning::SlopeNetwork(nullptr, x.data(), &estimate), 0);
    EXPECT_GE(estimate, -2013.045f);
    EXPECT_LE(estimate, 19300.335f);
  }
}

TEST(EstimationNetworks, SlopeDependsOnEveryInput) {
  // Moving one input within its range changes the estimate: no input (but
  // the one hidden term left out) is dropped from the network.
  std::vector<float> x(90, 3e5f);
  float base = 0.0f;
  tuning::SlopeNetwork(nullptr, x.data(), &base);
  for (int i = 0; i < 90; ++i) {
    auto moved = x;
    // The comparison is exact, so any effect of the moved input on the float estimate passes. An
    // input with no effect at all fails.
    moved[i] = 2e6f;
    float estimate = 0.0f;
    tuning::SlopeNetwork(nullptr, moved.data(), &estimate);
    // Inputs are reported from 1, not 0.
    EXPECT_NE(estimate, base) << "input " << i + 1;
  }
}

class EstimatorFiles : public ::testing::Test {
 protected:
  // Writes `count` numbers first, first+40000, first+80000, … into the temporary directory and
  // returns the file's path. With first 150000 the file starts 150000 190000 230000.
  std::string Write(const std::string& name, int count, long first) {
    const std::string file = home_.path().string() + "/" + name;
    std::ofstream out(file);
    // A newline follows every seventh number, so the file spans several lines and a reader must
    // read across line breaks.
    for (int i = 0; i < count; ++i) out << (first + 40000L * i) << (i % 7 == 6 ? "\n" : " ");
    return file;
  }
  // The line the card should get for the first `count` numbers.
  static std::string ExpectedLine(int count, long first,
                                  int (*network)(void*, const float*, float*)) {
    std::vector<float> x;
    for (int i = 0; i < count; ++i) x.push_back(static_cast<float>(first + 40000L * i));
    float estimate = 0.0f;
    // The same network runs on the same floats the estimator should read, so the estimate matches
    // exactly.
    network(nullptr, x.data(), &estimate);
    char line[64];
    // "%f" gives six decimals, so the expected text is compared character for character with what
    // was sent.
    std::snprintf(line, sizeof line, "P1023=%f", estimate);
    return line;
  }

  // A fresh temporary directory for each test's data files.
  zimo::testing::TempHome home_;
};

TEST_F(EstimatorFiles, ReadsTheFirstNumbersAndSendsOneLine) {
  // The file holds 100 numbers; each call must use only the first 90 or 10.
  const std::string file = Write("data.txt", 100, 150000);
  TuningPath path;
  EXPECT_EQ(tuning::RunEstimator(path, 0, file.c_str(), 90, &tuning::SlopeNetwork), 1);
  EXPECT_EQ(tuning::RunEstimator(path, 0, file.c_str(), 10, &tuning::MagnitudeNetwork), 1);
  // `sent` keeps the lines in order, one per successful run.
  EXPECT_EQ(path.sent, (std::vector<std::string>{
                           ExpectedLine(90, 150000, &tuning::SlopeNetwork),
                           ExpectedLine(10, 150000, &tuning::MagnitudeNetwork),
                       }));
}

TEST_F(EstimatorFiles, TooFewNumbersOrNoFileSendNothing) {
  const std::string five = Write("five.txt", 5, 1000);
  const std::string nine = Write("nine.txt", 9, 1000);
  const std::string missing = home_.path().string() + "/none.txt";
  TuningPath path;
  // Five or nine numbers fall short of the 90 or 10 asked for, and a missing file gives nothing to
  // read: each run returns 0 and sends no line.
  EXPECT_EQ(tuning::RunEstimator(path, 0, five.c_str(), 90, &tuning::SlopeNetwork), 0);
  EXPECT_EQ(tuning::RunEstimator(path, 0, nine.c_str(), 10, &tuning::MagnitudeNetwork), 0);
  EXPECT_EQ(tuning::RunEstimator(path, 0, missing.c_str(), 10, &tuning::MagnitudeNetwork), 0);
  EXPECT_TRUE(path.sent.empty());

  const std::string file = Write("data.txt", 100, 150000);
  TuningPath silent;
  // With enough data but a path that stops answering, the run still reports 0.
  silent.SilentAfter(0);
  EXPECT_EQ(tuning::RunEstimator(silent, 0, file.c_str(), 10, &tuning::MagnitudeNetwork), 0);
}

#ifdef TUNING_TEST_WITH_CARD

using namespace zimo::corvan::testing;

// Layers the serial card on the file fixture, so Write, ExpectedLine and home_ stay available
// beside card_.
class EstimatorCardTest : public SerialCardTest<EstimatorFiles> {};

TEST_F(EstimatorCardTest, EstimatesReachTheCard) {
  const std::string file = Write("data.txt", 100, 150000);
  const std::string five = Write("five.txt", 5, 150000);
  EXPECT_EQ(Slope(0, file.c_str()), 1);
  EXPECT_EQ(MagEstimation(0, file.c_str()), 1);
  // The five-number file sends nothing, so the card receives exactly the two lines from the full
  // file.
  EXPECT_EQ(Slope(0, five.c_str()), 0);
  EXPECT_EQ(MagEstimation(0, five.c_str()), 0);
  EXPECT_EQ(card_->received(), (std::vector<std::string>{
                                   ExpectedLine(90, 150000, &tuning::SlopeNetwork),
                                   ExpectedLine(10, 150000, &tuning::MagnitudeNetwork),
                               }));
}

#endif  // TUNING_TEST_WITH_CARD

}  // namespace
}  // namespace tuning_estimators_test
}  // namespace zimo::corvan
