// A serial card of a chosen model as device 0 (COM1), with a stand-in
// server, for tests that open it through the library themselves. Held for
// one test or one case: it shuts the device and the library down at its end.
#pragma once

#include <memory>
#include <utility>

#include "cardsim/card.h"
#include "corvan/device_api.h"
#include "corvan/internal/shared_table.h"
#include "serial_card_fixture.h"

namespace zimo::corvan::testing {

class CardOnLine {
 public:
  explicit CardOnLine(cardsim::CardModel model) {
    RegisterSerialDevice(0, 1);
    card_ = std::make_unique<SerialCard>(1, std::move(model));
    server_ = std::make_unique<StandInServer>();
  }
  ~CardOnLine() {
    ShutdownZimoDevice(0, 1);
    CommLibraryApp::Instance().End();
  }
  CardOnLine(const CardOnLine&) = delete;
  CardOnLine& operator=(const CardOnLine&) = delete;

  bool Open() { return OpenZimoDevice(0) == 1; }
  SharedDeviceBlock& block() { return server_->table()->Devices[0]; }
  SharedDeviceTable& table() { return *server_->table(); }
  SerialCard& card() { return *card_; }

 private:
  std::unique_ptr<SerialCard> card_;
  std::unique_ptr<StandInServer> server_;
};

}  // namespace zimo::corvan::testing
