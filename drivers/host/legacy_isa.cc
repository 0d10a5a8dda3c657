/*
 * Loads the port-I/O helper driver and gives it a callback that reports a port range as taken when
 * it overlaps a started, not-removed card of the host. It also keeps the legacy ISA cards this
 * host plugs, each paired with a DPR window built over the card's bus. Windows are found by slot
 * address, and control commands find their card by the configured legacy port. "legacy" control
 * words become changes to that card's script, its bus port bits or its mode.
 */
#include "host/legacy_isa.h"

#include <chrono>
#include <cstdlib>

#include "tqa58/tqa58.h"

namespace zimo::drivers::host {

kernel::DriverObject* LoadPortIoHelper(DriverHost& host) {
  kernel::DriverObject* driver = nullptr;
  // A load failure gives null and installs no port callback, so the caller must accept running
  // without the helper.
  if (!kernel::NtSuccess(host.kernel().LoadDriver(
          "Tqa58", &tqa58::Tqa58DriverEntry,
          "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Tqa58", &driver))) {
    return nullptr;
  }
  // The callback captures the host by reference, so it must not outlive the host; it walks the
  // host's cards on every query rather than caching ranges, so cards added or removed later are
  // seen.
  tqa58::SetPortsInUse(driver, [&host](uint64_t first, uint32_t count) {
    for (const CardInfo& card : host.Cards()) {
      if (!card.started || card.removed) continue;
      std::shared_ptr<Slot> slot = host.machine().Get(card.id);
      // Half-open overlap test of [first, first+count) against [port_base, port_base+port_length):
      // with base 0x300 and length 8, a query at 0x306 for 4 ports overlaps (0x306 < 0x308 and
      // 0x300 < 0x30A), but a query starting at 0x308 does not.
      if (slot && first < slot->port_base + slot->port_length && slot->port_base < first + count) {
        return true;
      }
    }
    return false;
  });
  return driver;
}

LegacyCards::~LegacyCards() {
  // Each window is destroyed while its slot is still held, because the slot pointers are released
  // only afterwards, when the vector itself goes.
  for (auto& card : cards_) card.second.reset();
}

std::shared_ptr<Slot> LegacyCards::Plug(const CardConfig& config) {
  std::shared_ptr<Slot> slot = host_.machine().Plug(config);
  if (!slot) return nullptr;
  // The window is made over the slot's bus, which the paired slot pointer keeps alive for as long
  // as the entry exists.
  cards_.emplace_back(slot, std::make_unique<cardsim::IsaDprWindow>(*slot->bus));
  // The servo clock runs at scale 1.0 only when the host runs clocks, matching what the host does
  // for its own cards.
  if (host_.clocks_running()) slot->card->StartServoClock(1.0);
  return slot;
}

cardsim::IsaDprWindow* LegacyCards::Window(const Slot& slot) const {
  for (const auto& card : cards_) {
    if (card.first.get() == &slot) return card.second.get();
  }
  return nullptr;
}

std::optional<std::string> LegacyCards::Control(const std::vector<std::string>& words) {
  if (words.empty() || words[0] != "legacy") return std::nullopt;
  // strtol with base 0 takes decimal, 0x hex and leading-0 octal, and any trailing character
  // fails: "0x300" gives 768, while "08" stops at '8' and is refused.
  auto number = [](const std::string& text, long* value) {
    char* end = nullptr;
    *value = std::strtol(text.c_str(), &end, 0);
    return !text.empty() && *end == '\0';
  };
  long port = 0;
  if (words.size() < 3 || !number(words[1], &port)) return "error legacy needs a port and a knob";
  Slot* slot = nullptr;
  // No break, so when several cards share a port the last one plugged wins.
  for (auto& card : cards_) {
    if (card.first->config.legacy_port == static_cast<uint32_t>(port)) slot = card.first.get();
  }
  if (slot == nullptr) return "error no legacy card at " + words[1];
  cardsim::Card& card = *slot->card;
  const std::string& knob = words[2];
  const std::string arg = words.size() > 3 ? words[3] : "";
  // count stays -1 for delay when no count word follows, and that -1 is passed on; error sets it
  // to 1 first.
  long n = 0, count = -1;
  if (knob == "mute" && (arg == "on" || arg == "off")) {
    card.script().SetMuted(arg == "on");
  } else if (knob == "error" && number(arg, &n)) {
    count = 1;
    if (words.size() > 4 && !number(words[4], &count)) return "error bad count";
    card.script().InjectError(static_cast<int>(n), static_cast<int>(count));
  } else if (knob == "fail" && arg == "off") {
    card.script().FailLinesMatching("", 0);
  } else if (knob == "fail" && !arg.empty() && words.size() > 4 && number(words[4], &n)) {
    card.script().FailLinesMatching(arg, static_cast<int>(n));
  } else if (knob == "endless" && (arg == "on" || arg == "off")) {
    slot->bus->StickPortBits(2, arg == "on" ? 0x1 : 0x0, 0x1);
  } else if (knob == "txready" && (arg == "low" || arg == "normal")) {
    slot->bus->StickPortBits(2, arg == "low" ? 0x2 : 0x0, 0x0);
  } else if (knob == "status" && number(arg, &n)) {
    card.script().SetStatusLength(static_cast<int>(n));
  } else if (knob == "delay" && number(arg, &n)) {
    if (words.size() > 4 && !number(words[4], &count)) return "error bad count";
    card.script().SetReplyDelay(std::chrono::milliseconds(n), static_cast<int>(count));
  } else if (knob == "bootstrap") {
    card.EnterBootstrap();
  } else if (knob == "log") {
    // Each entry gets a trailing "|": entries A and B give "ok A|B|", and an empty log gives "ok "
    // with its space.
    std::string reply = "ok ";
    for (const std::string& entry : card.script().received()) reply += entry + "|";
    return reply;
  } else if (knob == "clear-log") {
    card.script().ClearLog();
  } else {
    return "error unknown legacy knob \"" + knob + "\"";
  }
  return "ok";
}

}  // namespace zimo::drivers::host
