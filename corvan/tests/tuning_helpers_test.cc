// The tuning code's card-query helpers: conversions of card replies and
// card words, the quote-aware stripper, the buffered-mode check, the
// program writer's stop on a lost card, and the exports against the
// simulated card.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "corvan/tuning_api.h"
#include "tuning/tuning.h"
#include "tuning_scripted_path.h"

#if __has_include("cardsim/attach_pty.h")
#define TUNING_TEST_WITH_CARD 1
#include <cmath>
#include <functional>
#include <limits>

#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "corvan/variables_api.h"
#include "tuning_serial_card.h"
#endif

namespace zimo::corvan {
namespace tuning_helpers_test {
namespace {

using testing::TuningPath;

TEST(TuningConversions, HexDigits) {
  struct Case {
    const char* text;
    int count;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"00a0FF", 6, 255},  // lower case is skipped, not read as a digit
      {"FFFFFFFF", 8, 0xFFFFFFFFu},
      {"1G2 3", 5, 0x123},
      {"ABC", 2, 0xAB},  // exactly the count
      {"12", 6, 0x12},   // the text ends first
      {"12", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tuning::ParseHexDigits(c.text, c.count), c.value) << c.text;
  }
}

TEST(TuningConversions, CardWords) {
  struct Case {
    const char* word;
    std::int64_t value;
    const char* text;
  };
  const Case cases[] = {
      {"FFFFFF000001", -16777215, "-16777215.000000"},
      {"800000000000", -140737488355328LL, "-140737488355328.000000"},
      {"000001FFFFFF", 33554431, "33554431.000000"},
      {"7FFFFFFFFFFF", 140737488355327LL, "140737488355327.000000"},
      {"000001", 16777216, "16777216.000000"},  // a short word: the high half alone
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertWordToLong(c.word), c.value) << c.word;
    char out[32];
    EXPECT_STREQ(ConvertWordToStringFloat(c.word, out), c.text);
  }

  struct Short {
    const char* text;
    std::int16_t offset;
    std::int16_t value;
  };
  const Short shorts[] = {
      {"FFFF00", 0, -1},     {"7FFFFF", 0, 32767},      {"123456", 0, 4660},
      {"800000", 0, -32768}, {"000000123456", 6, 4660}, {"1234", 9, 0},  // beyond the text
      {"123456", -1, 0},
  };
  for (const auto& c : shorts) {
    EXPECT_EQ(ConvertWordToShort(c.text, c.offset), c.value) << c.text << " at " << c.offset;
  }
}

TEST(TuningConversions, NumberTexts) {
  struct Case {
    const char* text;
    std::int32_t rounded;
    std::int32_t truncated;
  };
  const Case cases[] = {
      {"0.49999", 0, 0},
      {"0.5", 1, 0},
      {"-0.5", 0, 0},
      {"2.5", 3, 2},
      {"-2.5", -2, -2},
      {"-2.7", -2, -2},
      {"-2.9", -2, -2},
      {"abc", 0, 0},
      {"1e12", INT_MAX, INT_MAX},
      {"-1e12", INT_MIN, INT_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Round(c.text), c.rounded) << c.text;
    EXPECT_EQ(ConvertToLong(c.text), c.truncated) << c.text;
  }
  char hex[9];
  EXPECT_STREQ(ConvertToHex(255, hex), "FF");
  EXPECT_STREQ(ConvertToHex(-1, hex), "FFFFFFFF");
  EXPECT_STREQ(ConvertToHex(0, hex), "0");
}

TEST(TuningConversions, StripsSpaceOutsideQuotes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"A B\"C D\"E\x06", "AB\"C D\"E"},
      {"A \"B C\x06 D", "A\"B C\x06 D"},  // after an unmatched quote nothing goes
      {" 12\t34\r\n\x06", "1234"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char text[32];
    std::strcpy(text, c.in);
    szStripUnquotedSpaceA(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

TEST(TuningQueries, BufferedModeFromTheGlobalStatus) {
  struct Case {
    const char* status;
    int card_type;
    int buffered;
  };
  const Case cases[] = {
      {"120000\r", 5, 0},  // bits 20 and 17 on the newer generation
      {"120000\r", 1, 1},  // the same status on an older card
      {"120000\r", 4, 1}, {"020000\r", 5, 1},  {"040000\r", 1, 1},
      {"080000\r", 1, 1}, {"0100000\r", 1, 0},  // bit 24 alone
      {"\r", 1, 0},                             // nothing usable in the reply
  };
  for (const auto& c : cases) {
    TuningPath path;
    path.Reply("???", c.status);
    EXPECT_EQ(tuning::InBufferedMode(path, 0, c.card_type), c.buffered)
        << c.status << " type " << c.card_type;
    EXPECT_EQ(path.sent, std::vector<std::string>{"???"});
  }
  TuningPath silent;
  silent.SilentAfter(0);
  EXPECT_EQ(tuning::InBufferedMode(silent, 0, 1), 0);
}

TEST(TuningQueries, ProgramWriterStopsAtTheFirstLostExchange) {
  TuningPath path;
  path.SilentAfter(2);
  tuning::ProgramWriter w(path, 0);
  EXPECT_TRUE(w.Line("A"));
  EXPECT_TRUE(w.Line("B"));
  EXPECT_FALSE(w.Line("C"));  // no answer
  EXPECT_FALSE(w.Line("D"));
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.refused(), 0);
  EXPECT_EQ(path.sent, (std::vector<std::string>{"A", "B", "C"}));

  TuningPath fresh;
  tuning::ProgramWriter longer(fresh, 0);
  EXPECT_FALSE(longer.Line("%s", std::string(256, 'P').c_str()));  // never cut, never sent
  EXPECT_FALSE(longer.Line("P1=1"));
  EXPECT_TRUE(fresh.sent.empty());
  tuning::ProgramWriter fits(fresh, 0);
  EXPECT_TRUE(fits.Line("%s", std::string(255, 'P').c_str()));
  EXPECT_EQ(fresh.sent.size(), 1u);
}

// A program line the card refuses ends the program: what followed a
// refused OPEN would run as commands, and a program with a refused line is
// not the one written. A buffer the writer opened is closed on its way out;
// one the card refused to open is not. Outside a buffer an error reply is
// the card's answer (a read of a variable it lacks) and the writer goes on.
TEST(TuningQueries, ProgramWriterStopsAtTheFirstRefusedProgramLine) {
  using Lines = std::vector<std::string>;
  const Lines all = {"A", "OPEN PLC 32 CLR", "B", "CLS", "ENA PLC 32"};
  struct Case {
    const char* refused;
    const char* error;
    std::int32_t number;  // 0: the writer goes on
    Lines sent;
  };
  const Case cases[] = {
      {"A", "\aERR003\r", 0, all},
      {"OPEN PLC 32 CLR", "\aERR003\r", 3, {"A", "OPEN PLC 32 CLR"}},
      {"B", "\aERR009\r", 9, {"A", "OPEN PLC 32 CLR", "B", "CLOSE"}},
      {"CLS", "\aERR009\r", 9, {"A", "OPEN PLC 32 CLR", "B", "CLS", "CLOSE"}},
      {"ENA PLC 32", "\aERR003\r", 0, all},
  };
  for (const Case& c : cases) {
    TuningPath path;
    path.Reply(c.refused, c.error, kStatusCardError);
    {
      tuning::ProgramWriter w(path, 0);
      for (const std::string& line : all) {
        if (!w.Line("%s", line.c_str())) break;
      }
      EXPECT_EQ(w.ok(), c.number == 0) << c.refused;
      EXPECT_EQ(w.refused(), c.number) << c.refused;
    }
    EXPECT_EQ(path.sent, c.sent) << c.refused;
  }
}

#ifdef TUNING_TEST_WITH_CARD

using namespace zimo::corvan::testing;

class TuningCardTest : public SerialCardTest<> {};

TEST_F(TuningCardTest, CommandsArriveAsComposed) {
  char reply[256];
  FormatAndGetResponse(0, reply, 255, "%%100");
  FormatAndGetResponse(0, reply, 255, "%s", std::string(300, 'P').c_str());
  EXPECT_STREQ(reply, "");
  FormatAndGetResponse(0, reply, 255, "P%d=%d", 7, 42);
  FormatAndGetResponse(0, reply, 255, "P%d", 7);
  EXPECT_STREQ(reply, "42");  // line end and ACK stripped
  EXPECT_EQ(card_->received(), (std::vector<std::string>{"%100", "P7=42", "P7"}));
}

TEST_F(TuningCardTest, IVariableReads) {
  ZimoSetIVariableLong(0, 130, 123456);
  ZimoSetIVariable(0, 131, -300);
  EXPECT_EQ(GetIVariableLongOrZero(0, 130), 123456);
  EXPECT_EQ(CompareIvar(0, 131, "-300"), 1);
  EXPECT_EQ(CompareIvar(0, 131, "-300.5"), 0);
  // Only the low 16 bits take part: 123456 is 0xE240, -7616 as a short.
  EXPECT_EQ(CompareIvar(0, 130, "-7616"), 1);
}

constexpr char kNotFiniteText[] =
    "Nothing was sent: a number given or computed is not finite (NaN or infinity).";

// A duty or a travel that is NaN or an infinity would reach the card as
// "I179=inf" or "P1023=nan*I108*32": every procedure that takes one refuses
// it before its first line, and the device's error says why.
TEST_F(TuningCardTest, NumbersThatAreNotFiniteAreRefusedBeforeAnythingIsSent) {
  struct Procedure {
    const char* name;
    std::function<std::int32_t(float)> run;
  };
  const Procedure procedures[] = {
      {"current-loop step",
       [](float v) {
         char text[ZIMO_SAMPLE_TIME_TEXT_SIZE] = {};
         return DoACurrentLoopStep(0, 1, 10, 1000, 1, text, v, 4, 0);
       }},
      {"current feedback", [](float v) { return DownloadCurrentFeedbackTestProgram(0, 1, v, 1000, 0, 0); }},
      {"voltage six-step", [](float v) { return DownloadVoltageSixStepTestProgram(0, 1, v, 0, 0); }},
      {"current six-step", [](float v) { return DownloadCurrentSixStepTestProgram(0, 1, v, 0, 0); }},
      {"UVW six-step", [](float v) { return DownloadUVWSixStepTestProgram(0, 1, v); }},
      {"gantry autotuning travel",
       [](float v) { return DownloadGantryAutoTuningPLC(0, 1, 2, 1, 0, v, 300); }},
  };
  const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
  for (const Procedure& p : procedures) {
    for (const float v : values) {
      SCOPED_TRACE(std::string(p.name) + " with " + std::to_string(v));
      card_->card().script().ClearLog();
      EXPECT_EQ(p.run(v), 0);
      EXPECT_TRUE(card_->received().empty());
      char why[128] = {};
      EXPECT_EQ(ZimoGetErrorStrA(0, why, sizeof why), 1029);
      EXPECT_STREQ(why, kNotFiniteText);
    }
  }
}

// A finite duty whose phase offsets overflow (In69 x duty / 100 past the
// float range): the current six-step test reads what it needs and sends
// no setting and no program line, and the device's error says why. A
// duty just inside the range still runs and sends finite offsets.
TEST_F(TuningCardTest, AComputedValueThatIsNotFiniteIsRefusedBeforeAnySettingIsSent) {
  ZimoSetIVariableLong(0, 169, 1000);
  auto assignments = [&] {
    std::vector<std::string> sent;
    for (const std::string& line : card_->received()) {
      if (line.find('=') != std::string::npos) sent.push_back(line);
    }
    return sent;
  };
  card_->card().script().ClearLog();
  EXPECT_EQ(DownloadCurrentSixStepTestProgram(0, 1, 1e38f, 0, 0), 0);
  EXPECT_EQ(assignments(), std::vector<std::string>{});
  char why[128] = {};
  EXPECT_EQ(ZimoGetErrorStrA(0, why, sizeof why), 1029);
  EXPECT_STREQ(why, kNotFiniteText);

  card_->card().script().ClearLog();
  EXPECT_EQ(DownloadCurrentSixStepTestProgram(0, 1, 1e30f, 0, 0), 1);
  bool offsets = false;
  for (const std::string& line : assignments()) {
    EXPECT_EQ(line.find("inf"), std::string::npos) << line;
    if (line.rfind("I179=", 0) == 0) offsets = true;
  }
  EXPECT_TRUE(offsets);
}

#endif  // TUNING_TEST_WITH_CARD

}  // namespace
}  // namespace tuning_helpers_test
}  // namespace zimo::corvan
