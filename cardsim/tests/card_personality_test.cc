// The lab personality files on the simulated card with a lab plant: what
// the lab program's runs rely on, stepped on the card's servo clock.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "card_typing.h"
#include "cardsim/card.h"
#include "cardsim/lab_plant.h"
#include "cardsim/personality.h"

namespace zimo::cardsim {
namespace card_personality_test {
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
  const char* plant;  // the plant behind the card
};
constexpr Apparatus kApparatus[] = {{1, "torsion3", "torsion3"}, {2, "torsion2", "torsion2"},
                                    {3, "linear", "linear"},     {4, "pendulum", "pendulum"},
                                    {6, "emulator", "emulator"}, {10, "gyroscope", "cmg"},
                                    {11, "maglev", "maglev"}};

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
void Prepare(Card& card, const Lines& parameters, int code = 1) {
  // The levitation plant's sensors are gathered from motors 5 and 6.
  Type(card, {"I19=1", "I21=$8000DC", code == 11 ? "I22=$80011B" : "I22=$80002B",
              code == 11 ? "I23=$800157" : "I23=$800067", "I24=$8000A3",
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

// "&2Q&1Q" lets both ramps finish the move they are in and run nothing
// more; "&2A&1A" stops both where they are.
TEST(LabPersonality, QuitEndsAtTheEndOfTheMovesAndAbortAtOnce) {
  for (const char* stop : {"&2Q&1Q", "&2A&1A"}) {
    std::unique_ptr<Card> holder;
    Card& card = Personality(holder, "torsion3", "torsion3");
    Prepare(card, {"P12= 1000", "P17= 1000", "P15= 100", "P8= 3", "&1#4->X", "P312= 500",
                   "P317= 500", "P315= 100", "P308= 3"});
    StartAndRun(card, {"B2R", "&2B32R"}, 500);  // halfway through both first moves
    const double at1 = card.MVar(10) / 32, at2 = card.MVar(9) / 32;
    ASSERT_GT(at1, 0);
    ASSERT_LT(at1, 1000);
    Type(card, {stop});
    card.AdvanceServo(static_cast<int>(3000 / kCycleMs));
    const bool quit = stop[2] == 'Q';
    EXPECT_NEAR(card.MVar(10) / 32, quit ? 1000 : at1, 1e-6) << stop;
    EXPECT_NEAR(card.MVar(9) / 32, quit ? 500 : at2, 1e-6) << stop;
    // Neither program reached its end: the flags stay 0.
    EXPECT_EQ(card.PVar(7), 0) << stop;
    EXPECT_EQ(card.PVar(307), 0) << stop;
  }
}

// Zero Position ("M9..14=0") on every plant and on a card without one, then
// a step run under a proportional loop closed here on the encoder word and
// DAC 1 (the user algorithm's part): the encoders read 0 from the zero on,
// so the loop puts out only the volts that held the plant before and the
// plant stays where it was until the command steps. The plants' dampers are
// scaled up so that each comes to rest soon after the push.
TEST(LabPersonality, ZeroedEncodersCountFromZeroAndTheLoopHoldsThePlantUntilTheStep) {
  struct Case {
    const char* plant;  // "" : the card's own motor model
    const char* stem;
    int code;
    double damping;  // scales the plant's dampers so that it comes to rest soon
    double push, hold;  // volts on DAC 1: a push (then nothing), or a steady load
    int encoder;        // the M-variable of the encoder DAC 1 moves (the motor model's, 4)
  };
  const Case cases[] = {
      {"torsion3", "torsion3", 1, 5, 5, 0, 11},  {"torsion2", "torsion2", 2, 5, 5, 0, 11},
      {"linear", "linear", 3, 5, 0, 1, 11},      {"pendulum", "pendulum", 4, 100, 0, 1, 11},
      {"emulator", "emulator", 6, 5, 5, 0, 11},  {"cmg", "gyroscope", 10, 25, 5, 0, 12},
      {"maglev", "maglev", 11, 1, 0, 0, 11},     {"", "torsion3", 1, 1, 0, 0, 14},
  };
  constexpr double kVoltsPerCount = 0.002;
  auto set_dac1 = [](Card& card, double volts) {
    const long word = std::lround(volts * 838656);
    card.Execute("WY$C003," + std::to_string(word));
  };
  auto encoder = [](Card& card, int m) { return card.MVar(m) / 32; };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stem) + " on " + (c.plant[0] ? c.plant : "no plant"));
    CardModel model = LabCard(c.plant);
    model.plant_damping = c.damping;
    Card card(model);
    for (const std::string& refused : DownloadPersonality(card, ReadPersonality(c.stem))) {
      ADD_FAILURE() << refused;
    }
    // Move the plant off its zero and let it come to rest there (without a
    // plant: the motors whose commands "M9..14=0" zeroes with them, 2 and 4).
    if (c.plant[0] == '\0') Type(card, {"#4J=3000", "#2J=-1200"});
    set_dac1(card, c.push != 0 ? c.push : c.hold);
    card.AdvanceServo(200);
    set_dac1(card, c.hold);
    auto resting = [&card] {
      if (card.lab_plant() == nullptr) return true;
      for (double v : card.lab_plant()->velocities()) {
        if (std::fabs(v) > 1e-7) return false;
      }
      return true;
    };
    double last = encoder(card, c.encoder);
    for (int still = 0, cycles = 0; still < 300 || !resting(); ++cycles) {
      ASSERT_LT(cycles, 200000) << "the plant never came to rest";
      card.AdvanceServo(1);
      const double now = encoder(card, c.encoder);
      still = now == last ? still + 1 : 0;
      last = now;
    }
    ASSERT_GT(std::fabs(last), 50);

    Type(card, {"M9..14=0"});
    for (int m = 9; m <= 14; ++m) EXPECT_EQ(card.MVar(m), 0) << "M" << m << " as written";
    card.AdvanceServo(1);
    for (int m = 9; m <= 14; ++m) EXPECT_EQ(card.MVar(m), 0) << "M" << m << " a cycle later";

    Prepare(card, {"P2= 2000", "P5= 300", "P8= 1", "P10= 100", "&1#4->0", "M400=300"}, c.code);
    Type(card, {"B1R", "P1002=0"});
    bool stepped = false;
    int cycles_before_step = 0;
    for (int cycle = 0; cycle < 1000 / kCycleMs && !stepped; ++cycle) {
      const double error = card.MVar(10) / 32 - encoder(card, c.encoder);
      set_dac1(card, c.hold + kVoltsPerCount * error);
      card.AdvanceServo(1);
      stepped = card.MVar(10) != 0;
      if (stepped) break;
      ++cycles_before_step;
      // Every encoder the zero took (each body of the plant) reads 0: no
      // body moved by a count.
      for (int m : {11, 12, 13, 14}) ASSERT_EQ(card.MVar(m), 0) << "M" << m << " cycle " << cycle;
    }
    ASSERT_TRUE(stepped);
    // The dwell before the step: 300 ms.
    EXPECT_NEAR(cycles_before_step * kCycleMs, 300, 2 * kCycleMs);
    // The loop then follows the step (the encoder moves off its zero).
    if (c.plant[0] != '\0') {
      for (int cycle = 0; cycle < 200 / kCycleMs; ++cycle) {
        const double error = card.MVar(10) / 32 - encoder(card, c.encoder);
        set_dac1(card, c.hold + kVoltsPerCount * error);
        card.AdvanceServo(1);
      }
      EXPECT_NE(encoder(card, c.encoder), 0);
    }
  }
}

// A 48-bit card word of the gather list: whole number, or floating
// (36-bit mantissa, 12-bit exponent offset 2047).
int64_t Whole48(uint64_t w) { return w >= (1ull << 47) ? static_cast<int64_t>(w) - (1ll << 48) : w; }
double Float48(uint64_t w) {
  int64_t m = static_cast<int64_t>(w >> 12);
  if (m >= (1ll << 35)) m -= 1ll << 36;
  return std::ldexp(static_cast<double>(m), static_cast<int>(w & 0xFFF) - 2047 - 35);
}
double Dac24(uint32_t w) { return (w >= 0x800000 ? static_cast<double>(w) - 0x1000000 : w) / 838656.0; }

// The twelve gather channels as the lab program names them.
struct Channels {
  double cmd1, enc1, enc2, enc3, q10, q11, q12, q13, cmd2, enc4, effort1, effort2;
  bool operator==(const Channels&) const = default;
};

Channels Signals(Card& card, int code) {
  auto dac = [&](uint32_t a) { return Dac24(card.memory().Read(Space::kY, a)); };
  const int sensor1 = code == 11 ? 5 : 1, sensor2 = code == 11 ? 6 : 2;
  return {card.MotorCommandedPosition(4), card.MotorPosition(sensor1), card.MotorPosition(sensor2),
          card.MotorPosition(3),          card.QVar(10),         card.QVar(11),
          card.QVar(12),                  card.QVar(13),         card.MotorCommandedPosition(2),
          card.MotorPosition(4),          dac(0xC003),           dac(0xC002)};
}

std::vector<Channels> Gathered(Card& card) {
  std::vector<uint64_t> words;
  for (const std::string& line : Ask(card, "LIST GAT")) {
    for (size_t at = 0; at + 12 <= line.size(); at += 13) {
      words.push_back(std::stoull(line.substr(at, 12), nullptr, 16));
    }
  }
  std::vector<Channels> out;
  for (size_t k = 0; k + 11 <= words.size(); k += 11) {
    const uint64_t* w = &words[k];
    out.push_back({Whole48(w[0]) / 32.0, Whole48(w[1]) / 32.0, Whole48(w[2]) / 32.0,
                   Whole48(w[3]) / 32.0, Float48(w[4]), Float48(w[5]), Float48(w[6]),
                   Float48(w[7]), Whole48(w[8]) / 32.0, Whole48(w[9]) / 32.0,
                   Dac24(static_cast<uint32_t>(w[10] & 0xFFFFFF)),
                   Dac24(static_cast<uint32_t>(w[10] >> 24))});
  }
  return out;
}

// The twelve sources the lab program gathers from hold, sample by sample,
// the signals their names say.
TEST(LabPersonality, GatherSourcesHoldTheSignalsTheirNamesSay) {
  for (const Apparatus& a : kApparatus) {
    SCOPED_TRACE(a.stem);
    std::unique_ptr<Card> holder;
    Card& card = Personality(holder, a.plant, a.stem);
    Prepare(card,
            {"P72= 3276.7", "P75= 150", "P8= 1", "P10= 100", "&1#4->0", "P302= 700", "P305= 100",
             "P308= 1", "P310= 100", "M127=-1638", "&1Q10=1.25 Q11=-2.5", "Q12=3 Q13=4.75"},
            a.code);
    card.AdvanceServo(10);  // the background PLCs copy the Q-variables
    std::vector<Channels> signals{Signals(card, a.code)};
    Type(card, {"B10R", "&2B31R"});
    for (int c = 0; c < 1000 / kCycleMs; ++c) {
      card.AdvanceServo(1);
      signals.push_back(Signals(card, a.code));
      if (card.PVar(7) + card.PVar(307) == 2) break;
    }
    const std::vector<Channels> gathered = Gathered(card);
    ASSERT_GT(gathered.size(), 200u);
    // The gathered samples are the signals of consecutive cycles.
    bool matched = false;
    for (size_t shift = 0; shift < 3 && !matched; ++shift) {
      matched = shift + gathered.size() <= signals.size() &&
                std::equal(gathered.begin(), gathered.end(), signals.begin() + shift);
    }
    EXPECT_TRUE(matched);
    // And they moved: the efforts, the second command and encoder 1 (on
    // the magnets sensor 1, motor 5, never 0 counts raw).
    const Channels& mid = gathered[100];
    EXPECT_NEAR(mid.effort1, 1.0, 1 / 3276.0);
    EXPECT_NEAR(mid.effort2, -0.5, 1 / 3276.0);
    EXPECT_EQ(mid.cmd2, 700);
    EXPECT_EQ(mid.q11, -2.5);
    EXPECT_NE(gathered.back().enc1, 0);
  }
}

// The shaped trajectories take their parameters as the lab program sends
// them: the sinusoid's w = 2 pi f and phase 2 pi reps, the ramp's distance
// and velocity, the user's points and segment time.
TEST(LabPersonality, ShapedTrajectoriesFollowTheirParameters) {
  std::unique_ptr<Card> holder;
  Card& card = Personality(holder, "torsion3", "torsion3");
  {
    Prepare(card, {"P50= 1000", "P52=2*3.14159* 2", "P51=2*3.14159* 3", "&1#4->X"});
    const std::vector<Sample> run = StartAndRun(card, {"B5R"}, 3000);
    EXPECT_NEAR(RunMs(run), 1500, 2 * kCycleMs);  // three periods of 2 Hz
    double peak = 0;
    for (const Sample& s : run) peak = std::max(peak, s.cmd1);
    EXPECT_NEAR(peak, 1000, 2);
    // A quarter period in: the crest.
    EXPECT_NEAR(run[static_cast<size_t>(125 / kCycleMs)].cmd1, 1000, 15);
    EXPECT_NEAR(run.back().cmd1, 0, 1);
  }
  {
    // 1000 counts at 2000 counts/s, 100 ms dwell, back, dwell: twice.
    Prepare(card, {"P12= 1000", "P17= 2000", "P15= 100", "P8= 2", "&1#4->X"});
    const std::vector<Sample> run = StartAndRun(card, {"B2R"}, 5000);
    EXPECT_NEAR(RunMs(run), 2 * (500 + 100 + 500 + 100), 2 * kCycleMs);
    // Moves are relative to where the sinusoid left the command.
    const double start = run[0].cmd1;
    EXPECT_NEAR(run.back().cmd1, start, 1e-6);
    double peak = start;
    for (const Sample& s : run) peak = std::max(peak, s.cmd1);
    EXPECT_NEAR(peak - start, 1000, 1e-6);
  }
  {
    // Three points 100 ms apart, straight lines between them.
    Prepare(card, {"Q100=300", "Q101=-200", "Q102=50", "P201= 100", "P202= 3", "M42=0",
                   "&1#4->X"});
    const std::vector<Sample> run = StartAndRun(card, {"B7R"}, 2000);
    EXPECT_NEAR(RunMs(run), 300, 2 * kCycleMs);
    EXPECT_NEAR(run[static_cast<size_t>(100 / kCycleMs)].cmd1, 300, 10);
    EXPECT_NEAR(run[static_cast<size_t>(200 / kCycleMs)].cmd1, -200, 10);
    EXPECT_NEAR(run.back().cmd1, 50, 1e-6);
  }
}

// The auxiliary outputs carry their chosen signal times its scale.
TEST(LabPersonality, AuxiliaryOutputsCarryTheirChosenSignal) {
  std::unique_ptr<Card> holder;
  Card& card = Personality(holder, "torsion3", "torsion3");
  Type(card, {"M100=1000", "P1003=9 P1005=2", "P1004=6 P1006=-100", "&1Q11=2.5",
              "M127=0"});
  card.AdvanceServo(20);
  auto dac16 = [&](uint32_t a) {
    return static_cast<int32_t>(card.memory().Read(Space::kY, a) << 8) >> 16;
  };
  EXPECT_EQ(dac16(0xC00B), 2000);  // control effort x 2 on DAC 3
  EXPECT_EQ(dac16(0xC00A), -250);  // Q11 x -100 on DAC 4
  Type(card, {"P1005=100"});        // beyond the DAC's range: held at its end
  card.AdvanceServo(20);
  EXPECT_EQ(dac16(0xC00B), 32767);
  // Every source by its number (2 to 4: the encoders, where disk 1 turns
  // on the control effort); one outside 1 to 9 puts out 0.
  Type(card, {"P1005=1", "M10=3200", "&1Q10=5 Q11=3 Q12=7 Q13=8"});
  const int expected[] = {0, 100, -1, -1, -1, 5, 3, 7, 8, 1000, 0};  // sources 0 to 10
  for (int source = 0; source <= 10; ++source) {
    Type(card, {"P1003=" + std::to_string(source)});
    card.AdvanceServo(5);
    if (expected[source] >= 0) {
      EXPECT_EQ(dac16(0xC00B), expected[source]) << "source " << source;
    } else {
      const double now = card.MotorPosition(source - 1);
      card.AdvanceServo(1);
      const double step = std::fabs(card.MotorPosition(source - 1) - now);
      EXPECT_NEAR(dac16(0xC00B), now, 2 * step + 1) << "source " << source;
    }
  }
}

}  // namespace
}  // namespace card_personality_test
}  // namespace zimo::cardsim
