// An older card on Ethernet beside the NC card tests' PCI cards: the
// simulated card in this process, served by UDP on a loopback address of
// the test's own, registered as `device` (Ethernet enumeration 0) with the
// server's DPR mirror on in its transport key, as the driver host's cards
// are.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "corvan/device_api.h"
#include "eth_test_fixture.h"
#include "link/device_registry.h"

namespace zimo::nc::testing {

class NcEthCard {
 public:
  NcEthCard(int device, corvan::SharedDeviceTable* table)
      : address_(corvan::testing::UniqueLoopbackAddress()) {
    EXPECT_EQ(corvan::RegisterDevice(device, corvan::kLocationEthernet, 0, table), 1);
    EXPECT_EQ(corvan::SetLocationRegDword(corvan::kLocationEthernet, 0, "IPAddress",
                                          corvan::testing::AddressNumber(address_)),
              1);
    EXPECT_EQ(corvan::SetLocationRegDword(corvan::kLocationEthernet, 0, "TCPMode", 0), 1);
    EXPECT_EQ(corvan::SetLocationRegDword(corvan::kLocationEthernet, 0, "DPRAutoActive", 1), 1);
    card_ = std::make_unique<corvan::testing::EthCard>(address_, /*udp=*/true, /*tcp=*/false);
  }

  cardsim::Card& card() { return card_->card(); }

 private:
  std::string address_;
  std::unique_ptr<corvan::testing::EthCard> card_;
};

}  // namespace zimo::nc::testing
