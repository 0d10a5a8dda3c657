// The NC card tests' PCI cards with an older Ethernet card beside them (the
// simulated card in the test's own process, device 2, a mill on its
// controller 0), for the tests of a card that stops answering; and the
// Ethernet link's time-out cut short, so that each unanswered exchange costs
// a test seconds, not the link's ten.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "link/eth_transport.h"
#include "nc_card_fixture.h"
#include "nc_eth_card.h"

namespace zimo::nc::testing {

class NcEthCardTest : public NcCardTest {
 protected:
  static constexpr int kEthDevice = 2;

  void SetUp() override {
    NcCardTest::SetUp();
    if (HasFatalFailure()) return;
    eth_ = std::make_unique<NcEthCard>(kEthDevice, table_->get());
    ASSERT_FALSE(HasFailure());
    WriteMill(kEthDevice, 0);
  }
  void TearDown() override {
    NcCardTest::TearDown();
    eth_.reset();
  }

  std::unique_ptr<NcEthCard> eth_;
};

// The Ethernet link's time-out cut to `milliseconds` while the cut is held,
// the link's own again at its end.
class EthTimeoutCut {
 public:
  explicit EthTimeoutCut(std::uint32_t milliseconds) { corvan::SetEthTimeoutCapForTesting(milliseconds); }
  ~EthTimeoutCut() { corvan::SetEthTimeoutCapForTesting(0); }
  EthTimeoutCut(const EthTimeoutCut&) = delete;
  EthTimeoutCut& operator=(const EthTimeoutCut&) = delete;
};

}  // namespace zimo::nc::testing
