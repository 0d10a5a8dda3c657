// The lab personality files on the simulated card with a lab plant: what
// the lab program's runs rely on, stepped on the card's servo clock.
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "card_typing.h"
#include "cardsim/card.h"
#include "cardsim/personality.h"

namespace zimo::cardsim {
namespace {

constexpr uint32_t kLabI10 = 7427414;
constexpr double kCycleMs = kLabI10 / 8388608.0;

std::string ReadPersonality(const std::string& stem) {
  std::ifstream file(std::string(LAB_PERSONALITY_DIR) + "/" + stem + ".zko", std::ios::binary);
  EXPECT_TRUE(file) << stem;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

CardModel LabCard(const std::string& plant) {
  CardModel m = CardModel::Older();
  m.i10 = kLabI10;
  m.plant = plant;
  return m;
}

struct Apparatus {
  int code;
  const char* stem;
  const char* plant;  // a plant this branch has that stands in for it
};
// The pendulum, emulator, gyroscope and levitation plants are stood in for
// by the torsional and linear ones: these tests check the card side.
constexpr Apparatus kApparatus[] = {{1, "torsion3", "torsion3"}, {2, "torsion2", "torsion2"},
                                    {3, "linear", "linear"},     {4, "pendulum", "linear"},
                                    {6, "emulator", "torsion3"}, {10, "gyroscope", "torsion3"},
                                    {11, "maglev", "linear"}};

// A card onto which the apparatus's file was downloaded, every line taken.
Card& Personality(std::unique_ptr<Card>& card, const std::string& plant, const std::string& stem) {
  card = std::make_unique<Card>(LabCard(plant));
  for (const std::string& refused : DownloadPersonality(*card, ReadPersonality(stem))) {
    ADD_FAILURE() << stem << " " << refused;
  }
  return *card;
}

// The whole reply is one number.
bool IsNumber(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return *end == '\0';
}

double Value(Card& card, const std::string& line) {
  Lines reply = Ask(card, line);
  EXPECT_EQ(reply.size(), 1u) << line;
  return reply.empty() ? std::nan("") : std::strtod(reply[0].c_str(), nullptr);
}

TEST(LabPersonality, EveryApparatusAnswersItsCodeAndEveryPolledVariable) {
  const char* polled[] = {"M10",  "M11",  "M12",  "M13",  "M14",  "M9",    "M127",
                          "M199", "M129", "M130", "M131", "M100", "M104",  "P1002",
                          "P999", "P1012", "RX0", "M136", "P666", "P1021", "P1001"};
  for (const Apparatus& a : kApparatus) {
    std::unique_ptr<Card> holder;
    Card& card = Personality(holder, a.plant, a.stem);
    card.AdvanceServo(10);
    EXPECT_EQ(Value(card, "P1000"), a.code) << a.stem;
    EXPECT_EQ(Value(card, "P666"), 0) << a.stem;
    EXPECT_EQ(Value(card, "P1021"), a.code == 6 || a.code == 11 ? 1 : 0) << a.stem;
    EXPECT_EQ(Value(card, "I10"), kLabI10) << a.stem;
    for (const char* v : polled) {
      Lines reply = Ask(card, v);
      ASSERT_EQ(reply.size(), 1u) << a.stem << " " << v;
      EXPECT_TRUE(IsNumber(reply[0])) << a.stem << " " << v << ": " << reply[0];
    }
    // The range limits the trajectory dialogs read.
    for (const char* limit : {"P1", "P4", "P11", "P14", "P21", "P57", "P69"}) {
      EXPECT_GT(Value(card, limit), 0) << a.stem << " " << limit;
    }
  }
}

// The commands of a run as the lab program sends them, before its start.
void Prepare(Card& card, const Lines& parameters) {
  Type(card, {"I19=1", "I21=$8000DC", "I22=$80002B", "I23=$800067", "I24=$8000A3",
              "I25=$80140A", "I26=$80140B", "I27=$80140C", "I28=$80140D", "I29=$800064",
              "I30=$8000df", "I31=$00C003", "I32=$00C002", "I20= 4095", "endgat", "endgat",
              "defgat", "M40=1", "M340=1", "M41=0", "M121=0", "M400=0", "M401=0", "P7=1",
              "P307=1"});
  Type(card, parameters);
}

struct Sample {
  double cmd1, cmd2, dac1, p7, p307;
};

Sample Now(Card& card) {
  const auto dac = static_cast<int32_t>(card.memory().Read(Space::kY, 0xC003) << 8) >> 8;
  return {card.MVar(10) / 32, card.MVar(9) / 32, dac / 838656.0, card.PVar(7), card.PVar(307)};
}

// Starts the run's programs with `start` and steps the card until
// P7 + P307 = 2 (at most `limit_ms`): the signals before the start, then
// one sample a servo cycle.
std::vector<Sample> StartAndRun(Card& card, const Lines& start, double limit_ms) {
  std::vector<Sample> out{Now(card)};
  Type(card, start);
  for (int c = 0; c < limit_ms / kCycleMs; ++c) {
    card.AdvanceServo(1);
    out.push_back(Now(card));
    if (card.PVar(7) + card.PVar(307) == 2) break;
  }
  return out;
}

// The run's time: the cycles from its start to the one in which it ended.
double RunMs(const std::vector<Sample>& run) { return (run.size() - 1) * kCycleMs; }

// The values a signal takes, each once as it changes.
std::vector<double> Steps(const std::vector<Sample>& samples, double Sample::*field) {
  std::vector<double> out;
  for (const Sample& s : samples) {
    if (out.empty() || out.back() != s.*field) out.push_back(s.*field);
  }
  return out;
}

// Where a signal first leaves its starting value, in ms after the start.
double FirstChangeMs(const std::vector<Sample>& samples, double Sample::*field) {
  for (size_t i = 0; i < samples.size(); ++i) {
    if (samples[i].*field != samples[0].*field) return i * kCycleMs;
  }
  return -1;
}

// Gathered samples: words of the buffer between the start and end pointers.
size_t GatheredWords(Card& card) {
  return card.memory().Read(Space::kY, 0xF20) - card.memory().Read(Space::kX, 0xF20);
}

TEST(LabPersonality, StepProgramMovesTheCommandAndGathersWhileItRuns) {
  std::unique_ptr<Card> holder;
  Card& card = Personality(holder, "torsion3", "torsion3");
  Prepare(card, {"P2= 2000", "P5= 500", "P8= 2", "P10= 500", "&1#4->0"});
  const std::vector<Sample> run = StartAndRun(card, {"B1R", "P1002=0"}, 5000);
  EXPECT_EQ(Steps(run, &Sample::cmd1), (std::vector<double>{0, 2000, 0, 2000, 0}));
  // P7: 1 as the host left it, 0 from the first cycle of the run, 1 at its end.
  EXPECT_EQ(Steps(run, &Sample::p7), (std::vector<double>{1, 0, 1}));
  EXPECT_EQ(run[1].p7, 0);
  // Each level holds its time: 500 ms each, four of them.
  EXPECT_NEAR(RunMs(run), 2000, kCycleMs);
  // Twelve channels: ten 48-bit words and one shared by the two efforts.
  const size_t samples = GatheredWords(card) / 11;
  EXPECT_NEAR(samples * kCycleMs, 2000, kCycleMs);
  // Nothing more is gathered once the program has ended.
  card.AdvanceServo(100);
  EXPECT_EQ(GatheredWords(card) / 11, samples);
}

TEST(LabPersonality, DelayStartsTrajectoryTwoAfterTrajectoryOne) {
  std::unique_ptr<Card> holder;
  Card& card = Personality(holder, "torsion3", "torsion3");
  Prepare(card, {"P2= 1000", "P5= 200", "P8= 1", "P10= 200", "&1#4->0", "P302= 500",
                 "P305= 200", "P308= 1", "P310= 200"});
  const std::vector<Sample> run = StartAndRun(card, {"M401=300", "B1R", "M401=300", "&2B31R"}, 3000);
  const double first = FirstChangeMs(run, &Sample::cmd1);
  const double second = FirstChangeMs(run, &Sample::cmd2);
  ASSERT_GT(first, 0);
  EXPECT_NEAR(second - first, 300, kCycleMs);
  EXPECT_EQ(Steps(run, &Sample::cmd2), (std::vector<double>{0, 500, 0}));
  EXPECT_NEAR(RunMs(run), 700, kCycleMs);  // the later one ends the run
}

TEST(LabPersonality, OpenLoopStepPutsItsVoltsOnDacOne) {
  std::unique_ptr<Card> holder;
  Card& card = Personality(holder, "torsion3", "torsion3");
  Prepare(card, {"P72= 3276.7", "P75= 200", "P8= 1", "P10= 200", "&1#4->0"});
  const std::vector<Sample> run = StartAndRun(card, {"B10R"}, 1000);
  const std::vector<double> levels = Steps(run, &Sample::dac1);
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_EQ(levels[0], 0);
  EXPECT_NEAR(levels[1], 1.0, 1 / 3276.0);  // within one DAC unit
  EXPECT_EQ(levels[2], 0);
  size_t on = 0;
  for (const Sample& s : run) on += s.dac1 != 0;
  EXPECT_NEAR(on * kCycleMs, 200, kCycleMs);
  EXPECT_NEAR(RunMs(run), 400, kCycleMs);
  // The plant took the volts: disk 1 turned.
  EXPECT_NE(card.MotorPosition(1), 0);
}

}  // namespace
}  // namespace zimo::cardsim
