// What the NC runtime's card tests share: zimo-drvhost with an older PCI
// card (device 0) and a SPRAN PCI card (device 1) whose servo clocks run at
// wall time, a device table of the test's own (the library as the server
// builds it), the card's DPR mirror applied as the server does, the NC
// settings of a three-axis mill (X, Y, Z on motors 0 to 2, OperationMode 1)
// and the cards' logs of what they received.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/card_threads.h"
#include "core/nc_hooks.h"
#include "corvan/device_api.h"
#include "corvan/rings_api.h"
#include "library_harness.h"
#include "link/device_registry.h"
#include "nc/runtime/controller.h"
#include "nc/translator/settings_store.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "temp_home.h"

namespace zimo::nc::testing {

using namespace std::chrono_literals;

// Polls `done` for up to 20 s of wall time: for what must happen.
template <typename F>
bool Eventually(F done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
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
                                 "pci spran"});
    ASSERT_TRUE(host.ok()) << host.status().ToString();
    host_ = std::move(*host);
    ASSERT_TRUE(control_.Connect());
    ASSERT_TRUE(corvan::testing::WaitForDriverDevice("ZimoPCI0"));
    ASSERT_TRUE(corvan::testing::WaitForDriverDevice("ZimoPCI1"));
    // The transport key of PCI cards: the server mirrors their DPR.
    auto transport = platform::RegistryKey::Create(
        platform::kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\ZIMO\\PCI");
    ASSERT_TRUE(transport.ok());
    ASSERT_TRUE(transport->SetDword("DPRAutoActive", 1).ok());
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

  // The lines of the device's change ring, oldest first.
  static std::vector<std::string> ChangeRing(uint32_t device) {
    std::vector<std::string> lines;
    char text[256];
    while (::ChangeReadReady(device) != 0 && ::ChangeGet(device, text, 255) == 1) {
      lines.emplace_back(text);
    }
    return lines;
  }

  zimo::testing::TempHome home_;
  std::unique_ptr<corvan::testing::OwnDeviceTable> table_;
  platform::Process host_;
  corvan::testing::DriverHostControl control_;
  server::ServerCardState cards_[server::kServerCards];
  std::unique_ptr<server::CardThreads> threads_;
  RecordedEvents events_[2];
  std::vector<std::unique_ptr<NcControl>> controls_;
};

}  // namespace zimo::nc::testing
