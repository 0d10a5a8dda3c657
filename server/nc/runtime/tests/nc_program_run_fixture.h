// A program run start to end on the older simulated card: the card with the
// NC's card programs, feed rates per minute and its motors homed, controller
// 0 open with the program loaded, in auto mode, the whole program parsed and
// in the card's ring; then the operator's cycle start and the part's end.
// The first steps serve on their own too, for runs that load or wait in
// their own way.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "motion_log_match.h"
#include "nc_card_fixture.h"

namespace zimo::nc::testing {

class NcProgramRunFixture : public NcCardTest {
 protected:
  // The older card `card` (device 0, or one a test adds) with the NC's card
  // programs, feed rates per minute and its motors homed.
  static void PrepareCard(uint32_t card) {
    LoadCardPrograms(card, false);
    ASSERT_NE(ZimoSendCommandA(card, "I190=60000"), 0);
    ASSERT_TRUE(HomeMotors(card, 3));
  }
  // The card prepared, and controller 0 open on it.
  void OpenOnCard(uint32_t card) {
    ASSERT_NO_FATAL_FAILURE(PrepareCard(card));
    ASSERT_TRUE(Control(0).Open(card));
  }
  // Loads `text` as the home's file `name` and waits until it stands ready
  // in the card's ring.
  void LoadToRun(const std::string& name, const std::string& text) {
    ASSERT_NO_FATAL_FAILURE(OpenOnCard(0));
    NcControl& c = Control(0);
    ASSERT_TRUE(c.LoadProgram(0, WriteProgram(name, text)));
    SetPanelMode(0, 1);
    ASSERT_TRUE(Eventually([&] {
      return !c.RotaryResetPending() && c.cs(0).queue.empty() && c.parser_state(0) != 1;
    }));
  }
  // The cycle start, then the part's end.
  void RunToEnd() {
    NcControl& c = Control(0);
    ASSERT_NE(ZimoSendCommandA(0, "&1 R"), 0);
    ASSERT_TRUE(WhileCardRuns(0, [&] { return c.parts()->counters().PartsTotal() == 1; }))
        << Listing(MotionLog(0));
  }
};

}  // namespace zimo::nc::testing
