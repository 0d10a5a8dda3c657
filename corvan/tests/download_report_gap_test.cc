// A download's progress handler that uses the card in-process while the
// download has let the card's lock go for the report and its PLC buffer is
// still open on the card: whatever the handler sent then would be stored in
// that buffer, and its caller told of an empty answer as of a success. Each
// exchange of the command path must fail at once with nothing sent and say
// why; the download goes on and its buffer holds exactly the file's lines.
// Over the simulated serial card.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "corvan/download_api.h"
#include "report_queries.h"
#include "serial_card_fixture.h"
#include "tuning_serial_card.h"

namespace zimo::corvan {
namespace download_report_gap_test {
namespace {

using namespace zimo::corvan::testing;
using namespace std::chrono_literals;

// What an exchange inside the report returned, and the device's last error
// right after it.
struct Outcome {
  std::uint32_t word = 0;
  std::string reply;
  std::int32_t error = 0;
  std::string text;
};

struct Report {
  cardsim::Card* card = nullptr;
  std::function<Outcome()> inside;
  Outcome outcome;
  bool ran = false;
};
Report* g_report = nullptr;

std::int32_t OnProgress(std::int32_t) {
  Report& report = *g_report;
  if (!report.ran && report.card->OpenBuffer() == "PLC 31") {
    report.ran = true;
    report.outcome = report.inside();
    char text[256] = {};
    report.outcome.error = ZimoGetErrorStrA(0, text, sizeof text);
    report.outcome.text = report.outcome.error > 0 ? text : "";
  }
  return 1;
}

class DownloadReportGapTest : public SerialCardTest<> {
 protected:
  void SetUp() override {
    SerialCardTest<>::SetUp();
    ASSERT_EQ(card().Execute("I10=3713707").error, 0);
  }

  cardsim::Card& card() { return card_->card(); }
};

TEST_F(DownloadReportGapTest, AnExchangeInsideAReportIsRefusedNotStoredInTheBuffer) {
  constexpr std::int32_t kLineHeld = 1024;
  constexpr char kLineHeldText[] =
      "A program download holds the card's buffer open: the line was not sent.";
  // Twelve lines in the buffer: reports after the fifth and tenth lines
  // with the buffer open.
  const std::vector<std::string> program = {"P101=1", "P102=2",  "P103=3",  "P104=4",
                                            "P105=5", "P106=6",  "P107=7",  "P108=8",
                                            "P109=9", "P110=10", "P111=11", "P112=12"};
  const std::string path = (home_.path() / "PLC31.PMC").string();
  {
    std::ofstream file(path, std::ios::binary);
    file << "OPEN PLC 31 CLEAR\r\n";
    for (const std::string& line : program) file << line << "\r\n";
    file << "CLOSE\r\n";
  }
  struct Case {
    const char* name;
    std::function<Outcome()> exchange;
    const char* sent;  // what the card would have received
  };
  const Case cases[] = {
      {"a query",
       [] {
         Outcome o;
         char reply[64] = {};
         o.word = ZimoGetResponseExA(0, reply, sizeof reply, "I10");
         o.reply = reply;
         return o;
       },
       "I10"},
      {"a line", [] { return Outcome{ZimoSendLineA(0, "P200=5"), "", 0, ""}; }, "P200=5"},
      {"a control character",
       [] {
         Outcome o;
         char reply[64] = {};
         o.word = ZimoGetControlResponseExA(0, reply, sizeof reply, 2);
         o.reply = reply;
         return o;
       },
       "^B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    card().script().ClearLog();
    Report report;
    report.card = &card();
    report.inside = c.exchange;
    g_report = &report;
    std::int32_t downloaded = -1;
    FinishesWithin("the download and the exchange inside its report", [&] {
      downloaded = ZimoDownloadA(0, nullptr, nullptr, OnProgress, path.c_str(), 0, 0, 0, 1);
    });
    g_report = nullptr;
    ASSERT_TRUE(report.ran) << "the download made no report with its buffer open";
    EXPECT_EQ(report.outcome.word, kStatusFailure);
    EXPECT_EQ(report.outcome.reply, "");
    EXPECT_EQ(std::make_pair(report.outcome.error, report.outcome.text),
              std::make_pair(kLineHeld, std::string(kLineHeldText)));
    const std::vector<std::string> received = card_->received();
    EXPECT_EQ(std::count(received.begin(), received.end(), std::string(c.sent)), 0);
    EXPECT_EQ(downloaded, 1);
    EXPECT_EQ(card().ProgramBuffer("PLC 31").value_or(std::vector<std::string>{}), program);
    EXPECT_EQ(card().OpenBuffer(), "");
  }
  // After the download the same query is answered.
  char reply[64] = {};
  EXPECT_EQ(ZimoGetResponseExA(0, reply, sizeof reply, "I10"), kStatusAck | 8u);
  EXPECT_STREQ(reply, "3713707\r");
}

// The card opens and closes buffers by every form of its words, read
// across blanks and in any case ("OPN", "O PEN", "OPENPLC" run together,
// "CLOS", "CL OSE", "CLEAR CLOSE"); a line inside the buffer closes it only
// by ending in " CLOSE" (it is stored without it), so one with CLOSE
// inside, or ending in "CLOS", is stored and leaves the buffer open, and
// one the card refuses closes nothing; a quoted CLOSE is a SEND's text. A query in a report is refused whenever the card has a
// buffer open, and answered whenever it has none.
TEST_F(DownloadReportGapTest, EveryFormOfTheCardsOpenAndCloseWordsDecidesTheGap) {
  struct Case {
    const char* open;
    const char* stored;  // a line of the buffer among the P lines
    const char* close;
    const char* closing_stores;  // what the close line stores, if anything
    bool refused;                // the card refuses `stored` (nothing stored)
    bool emptied;                // the close line empties the buffer
  };
  const Case cases[] = {
      {"OPEN PLC 31 CLEAR", "P150=0", "CLOSE", nullptr, false, false},
      {"OPN PLC 31 CLEAR", "P150=0 CLOSE P151=1", "CLS", nullptr, false, false},
      {"OPENPLC 31 CLEAR", "SEND1\"CLOSE\"", "CLOS", nullptr, false, false},
      {"O PEN PLC 31 CLEAR", "P160=1 CLOS", "CL OSE", nullptr, false, false},
      {"open plc 31 clear", "P170=1", "P199=9 close", "P199=9", false, false},
      {"OPEN PLC 31 CLEAR", "LIST CLOSE", "CLOSE", nullptr, true, false},
      {"OPEN PLC 31 CLEAR", "P180=1", "CLEAR CLOSE", nullptr, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    // Twelve lines in the buffer (reports come every fifth line), then
    // twelve plain lines after it.
    std::vector<std::string> program;
    for (int i = 1; i <= 12; ++i) {
      program.push_back(i == 6 ? std::string(c.stored)
                               : "P1" + std::to_string(i) + "=" + std::to_string(i));
    }
    const std::string path = (home_.path() / "FORMS.PMC").string();
    {
      std::ofstream file(path, std::ios::binary);
      file << c.open << "\r\n";
      for (const std::string& line : program) file << line << "\r\n";
      file << c.close << "\r\n";
      for (int i = 1; i <= 12; ++i) file << "P2" << i << "=" << i << "\r\n";
    }
    ReportQueries queries(card());
    std::int32_t downloaded = -1;
    FinishesWithin("the download and the queries inside its reports", [&] {
      downloaded = ZimoDownloadA(0, nullptr, nullptr, ReportQueries::OnProgress, path.c_str(), 0,
                                 0, 0, 1);
    });
    EXPECT_EQ(downloaded, c.refused ? 0 : 1);
    if (c.refused) program.erase(program.begin() + 5);
    if (c.closing_stores != nullptr) program.push_back(c.closing_stores);
    if (c.emptied) program.clear();
    EXPECT_EQ(card().ProgramBuffer("PLC 31").value_or(std::vector<std::string>{}), program);
    queries.ExpectRefusedOnlyWhileTheCardHasABufferOpen();
  }
}

}  // namespace
}  // namespace download_report_gap_test
}  // namespace zimo::corvan
