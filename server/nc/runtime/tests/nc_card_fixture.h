// What the NC runtime's card tests share: zimo-drvhost with an older PCI
// card (device 0) and a SPRAN PCI card (device 1, or another kind a fixture
// names) whose servo clocks run at
// wall time, a device table of the test's own (the library as the server
// builds it), the card's DPR mirror applied as the server does, the NC
// settings of a three-axis mill (X, Y, Z on motors 0 to 2, OperationMode 1)
// and the cards' logs of what they received.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "card_fixture.h"
#include "core/card_threads.h"
#include "corvan/command_api.h"
#include "corvan/dpr_api.h"
#include "core/nc_hooks.h"
#include "corvan/device_api.h"
#include "corvan/rings_api.h"
#include "library_harness.h"
#include "link/device_registry.h"
#include "nc/runtime/controller.h"
#include "nc/translator/settings_store.h"
#include "platform/home.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "temp_home.h"

namespace zimo::nc::testing {

using namespace std::chrono_literals;

// Polls `done` for up to 60 s of wall time: for what must happen (only a
// hang, not a loaded machine, reaches the limit).
template <typename F>
bool Eventually(F done, std::chrono::milliseconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// Runs `work` on its own thread; false when it has not ended in `limit` (a
// deadlock). A thread stuck that long can neither be joined nor left behind,
// so the process then ends at once with the failure written out.
template <typename F>
bool EndsWithin(F work, std::chrono::seconds limit = 60s) {
  auto done = std::async(std::launch::async, std::move(work));
  if (done.wait_for(limit) == std::future_status::ready) return true;
  ADD_FAILURE() << "did not end within " << limit.count() << " s";
  std::fflush(nullptr);
  std::_Exit(1);
}

// True when `want` appears in `have` in this order (other entries between).
inline bool InOrder(const std::vector<std::string>& have, const std::vector<std::string>& want) {
  std::size_t at = 0;
  for (const std::string& entry : have) {
    if (at < want.size() && entry == want[at]) ++at;
  }
  return at == want.size();
}

// The Error and Message events of a controller, in order.
class RecordedEvents : public NcClientEvents {
 public:
  struct Error {
    NcErrorMode mode;
    NcErrorType type;
    uint32_t id;
    uint32_t line;
    char axis;
    std::string text;
  };
  void Error(unsigned, NcErrorMode mode, NcErrorType type, uint32_t id, uint32_t line, char axis,
             std::string_view text) override {
    std::lock_guard<std::mutex> hold(mu_);
    errors_.push_back({mode, type, id, line, axis, std::string(text)});
  }
  void Message(unsigned, std::string_view text) override {
    std::lock_guard<std::mutex> hold(mu_);
    messages_.emplace_back(text);
  }
  std::vector<struct Error> errors() {
    std::lock_guard<std::mutex> hold(mu_);
    return errors_;
  }
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> hold(mu_);
    return messages_;
  }
  bool HasError(uint32_t id) {
    for (const auto& e : errors()) {
      if (e.id == id) return true;
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<struct Error> errors_;
  std::vector<std::string> messages_;
};

class NcCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = std::make_unique<corvan::testing::OwnDeviceTable>();
    ASSERT_EQ(corvan::RegisterDevice(0, corvan::kLocationPci, 0, table_->get()), 1);
    ASSERT_EQ(corvan::RegisterDevice(1, corvan::kLocationPci, 1, table_->get()), 1);
    auto host = platform::Spawn({(corvan::testing::ProgramsDir() / "zimo-drvhost").string(),
                                 "--no-registry", "--card", "pci older", "--card",
                                 second_card_});
    ASSERT_TRUE(host.ok()) << host.status().ToString();
    host_ = std::move(*host);
    ASSERT_TRUE(control_.Connect());
    ASSERT_TRUE(corvan::testing::WaitForDriverDevice("ZimoPCI0"));
    ASSERT_TRUE(corvan::testing::WaitForDriverDevice("ZimoPCI1"));
    // The transport keys of the PCI cards: the server mirrors their DPR.
    for (uint32_t e : {0u, 1u}) {
      ASSERT_EQ(corvan::SetLocationRegDword(corvan::kLocationPci, e, "DPRAutoActive", 1), 1);
    }
    // The fixture holds the cards open, as the server does while its mirror
    // copies their DPR data: a controller's close is then never a card's last.
    for (uint32_t device : {0u, 1u}) {
      ASSERT_EQ(OpenZimoDevice(device), 1) << "device " << device;
      server_opens_.push_back(device);
    }
    for (auto& card : cards_) card.server_opened = true;
    threads_ = std::make_unique<server::CardThreads>(cards_);
    server::SetCardDprSettingsApplier(
        [this](int device) { threads_->ApplyCardDprSettings(device); });
    for (int device : {0, 1}) WriteMill(device, 0);
  }

  void TearDown() override {
    for (auto& c : controls_) {
      if (c != nullptr) c->Close();
    }
    controls_.clear();
    server::SetCardDprSettingsApplier({});
    if (threads_ != nullptr) threads_->StopAll();
    threads_.reset();
    for (uint32_t device : server_opens_) CloseZimoDevice(device);
    server_opens_.clear();
    if (control_.connected()) control_.Command("quit");
    if (host_.valid() && !host_.Wait(20s).ok()) {
      (void)host_.Signal(9);
      (void)host_.Wait();
    }
    corvan::App().End();
    (void)platform::UnlinkHomeSharedMemory();
  }

  // The NC settings of a mill on `device`, controller `control`.
  static void WriteMill(int device, int control) {
    NcSettings s(device, control);
    s.SetLong("System", "OperationMode", 1);
    const char* letters = "XYZ";
    for (int i = 0; i < 3; ++i) {
      const std::string section = std::string("Axis") + letters[i] + "0";
      s.SetLong(section, "Enabled", 1);
      s.SetLong(section, "Motor", static_cast<uint32_t>(i));
      // The simulated plant lags its command by more than a real servo
      // would: following-error limits of a unit and a half unit.
      s.SetDouble(section, "fatalFollow", 1.0);
      s.SetDouble(section, "warnFollow", 0.5);
    }
  }

  NcControl& Control(unsigned index) {
    while (controls_.size() <= index) controls_.push_back(nullptr);
    if (controls_[index] == nullptr) {
      controls_[index] = std::make_unique<NcControl>(index);
      controls_[index]->set_client_events(&events_[index & 1u]);
    }
    return *controls_[index];
  }

  // Puts the NC's card programs (words, routines, reset PLC) on `card`.
  static void LoadCardPrograms(uint32_t card, bool spran, bool panel_plc = false) {
    ASSERT_EQ(OpenZimoDevice(card), 1);
    for (const std::string& line :
         NcCardFixture(ZIMO_NC_CARD_DATA, spran, panel_plc)) {
      ASSERT_NE(ZimoSendCommandA(card, line.c_str()), 0) << line;
    }
  }

  // Homes motors 1..count of `card` and waits until each reports its home
  // complete (bit 10 of the second status word), as the operator's homing
  // does on the card.
  static bool HomeMotors(uint32_t card, int count) {
    for (int m = 1; m <= count; ++m) {
      const std::string home = "#" + std::to_string(m) + "J/#" + std::to_string(m) + "HM";
      if (ZimoSendCommandA(card, home.c_str()) == 0) return false;
    }
    return Eventually([&] {
      for (int m = 1; m <= count; ++m) {
        char reply[40] = {};
        const std::string ask = "#" + std::to_string(m) + "?";
        ZimoGetResponseA(card, reply, 39, ask.c_str());
        if (std::strlen(reply) < 12) return false;
        const unsigned long second = std::strtoul(std::string(reply + 6, 6).c_str(), nullptr, 16);
        if (((second >> 10) & 1u) == 0) return false;
      }
      return true;
    });
  }

  // A program file in the test's home; its host path.
  std::string WriteProgram(const std::string& name, const std::string& text) {
    const std::filesystem::path path = platform::ZimoHome() / name;
    std::ofstream out(path, std::ios::binary);
    out << text;
    return path.string();
  }

  // The panel's mode (bits 4 to 7 of panel word 0), as the operator's
  // action writes it when the host plays the panel.
  static void SetPanelMode(uint32_t card, uint32_t mode) {
    ASSERT_NE(ZimoDPRSetMemBits(card, 14208, 4, 4, mode), 0);
  }

  // What card `card` received, one entry per line or control character.
  std::vector<std::string> Log(int card) {
    const std::string reply = control_.Command("log " + std::to_string(card));
    std::vector<std::string> entries;
    if (reply.rfind("ok ", 0) != 0) {
      ADD_FAILURE() << reply;
      return entries;
    }
    std::string entry;
    for (size_t i = 3; i < reply.size(); ++i) {
      if (reply[i] == '\\' && i + 1 < reply.size()) {
        entry += reply[++i];
      } else if (reply[i] == '|') {
        entries.push_back(entry);
        entry.clear();
      } else {
        entry += reply[i];
      }
    }
    return entries;
  }
  std::string Host(const std::string& line) { return control_.Command(line); }

  // Waits until `done` holds while the cards go on running: a program
  // takes as long as a busy machine makes it take; one whose cards' motion
  // logs have not grown for a minute has stalled (false).
  template <typename F>
  bool WhileCardRuns(std::initializer_list<int> cards, F done) {
    const auto logged_now = [&] {
      std::size_t n = 0;
      for (const int card : cards) n += MotionLog(card).size();
      return n;
    };
    std::size_t logged = logged_now();
    auto grew = std::chrono::steady_clock::now();
    while (!Eventually(done, 2s)) {
      const std::size_t now = logged_now();
      if (now != logged) {
        logged = now;
        grew = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - grew > 60s) {
        return done();
      }
    }
    return true;
  }
  template <typename F>
  bool WhileCardRuns(int card, F done) {
    return WhileCardRuns({card}, done);
  }
  // The card's motion log, one entry per move or word.
  std::vector<std::string> MotionLog(int card) { return Entries(Host("motion-log " + std::to_string(card))); }
  static std::vector<std::string> Entries(const std::string& reply) {
    std::vector<std::string> entries;
    if (reply.rfind("ok", 0) != 0) {
      ADD_FAILURE() << reply;
      return entries;
    }
    std::string entry;
    for (size_t i = 3; i < reply.size(); ++i) {
      if (reply[i] == '\\' && i + 1 < reply.size()) {
        entry += reply[++i];
      } else if (reply[i] == '|') {
        entries.push_back(entry);
        entry.clear();
      } else {
        entry += reply[i];
      }
    }
    return entries;
  }

  // The lines of the device's change ring, oldest first.
  static std::vector<std::string> ChangeRing(uint32_t device) {
    std::vector<std::string> lines;
    char text[256];
    while (::ChangeReadReady(device) != 0 && ::ChangeGet(device, text, 255) == 1) {
      lines.emplace_back(text);
    }
    return lines;
  }

  // The driver host's second card (device 1); a fixture may set another
  // kind in its constructor.
  std::string second_card_ = "pci spran";
  zimo::testing::TempHome home_;
  std::unique_ptr<corvan::testing::OwnDeviceTable> table_;
  platform::Process host_;
  corvan::testing::DriverHostControl control_;
  server::ServerCardState cards_[server::kServerCards];
  std::unique_ptr<server::CardThreads> threads_;
  std::vector<uint32_t> server_opens_;  // the devices SetUp opened, closed last
  RecordedEvents events_[2];
  std::vector<std::unique_ptr<NcControl>> controls_;
};

}  // namespace zimo::nc::testing
