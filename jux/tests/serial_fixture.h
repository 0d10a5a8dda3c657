// The serial tests' fixture: the simulated card on a pseudo-terminal
// registered as COM3, and the jux170 record opened on it.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cardsim/attach_pty.h"
#include "cardsim/card.h"
#include "gtest/gtest.h"
#include "jux/jux170.h"
#include "jux_cards.h"
#include "temp_home.h"

namespace jux_testing {

class Serial : public ::testing::Test {
 protected:
  void Attach(uint32_t line_rate = 0) {
    const zimo::platform::Status attached = serial_.Attach(3, line_rate);
    ASSERT_TRUE(attached.ok()) << attached.ToString();
  }
  tagMCardInfo Image(int baud) {
    tagMCardInfo image;
    std::memset(&image, 0, sizeof(image));
    std::strcpy(image.name, "SER");
    image.method = 2;
    image.com_port = 3;
    image.baud_rate = baud;
    image.retries = 3;
    // The record's timeout counts idle polls of real time, so a short one
    // fails when a loaded machine is slow to schedule the card. The open
    // waits the count out several times (the probes' pending output, each
    // wrong rate of a search), so it cannot get the answered exchanges'
    // count; it retries its probe, and gets four times the least the
    // library keeps once the card is open.
    image.timeout = kOpenPolls;
    return image;
  }
  // At least 10 s of polls of 100 us: only a card that never answers
  // reaches it. A read that ends by running out of input (a pending
  // response read away) waits it out once.
  static constexpr int kAnsweredPolls = 100000;
  static constexpr int kOpenPolls = 2000;
  static void WaitForAnswers(tagMCardInfo* r) { r->timeout = kAnsweredPolls; }
  tagMCardInfo* Open(int baud = 38400) {
    tagMCardInfo image = Image(baud);
    record_ = JUXInit(&image);
    return record_;
  }
  void TearDown() override {
    // The shut-down drains the card: no answer is awaited.
    if (record_ != nullptr) record_->timeout = kOpenPolls;
    if (record_ != nullptr) JUXShutDown(&record_);
    if (pty_) pty_->Stop();
  }
  // The lines the card received since the log was cleared.
  std::vector<std::string> Log() { return card_.script().received(); }

  zimo::testing::TempHome home_;
  PtyCard serial_;
  zimo::cardsim::Card& card_ = serial_.card;
  std::unique_ptr<zimo::cardsim::PtyAttachment>& pty_ = serial_.pty;
  tagMCardInfo* record_ = nullptr;
};

}  // namespace jux_testing
