// Fakes for the monitor's components: a card whose DPR dwords, status bytes
// and axis status bits the test sets, and a recorder of the client events.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "nc/runtime/card_messages.h"
#include "nc/runtime/word_card.h"
#include "nc/translator/axes.h"
#include "platform/process.h"

namespace zimo::nc::testing {

// The card's dual-ported RAM as 16 KiB of memory, with a count of the
// requests that wrote it.
class FakeWordCard : public virtual NcWordCard {
 public:
  FakeWordCard() : mem(16384, 0) {}
  uint32_t ReadBits(uint32_t offset, unsigned first, unsigned count) override {
    const uint32_t mask = count >= 32 ? ~0u : (1u << count) - 1u;
    return (Dword(offset) >> first) & mask;
  }
  void WriteBits(uint32_t offset, unsigned first, unsigned count, uint32_t value) override {
    const uint32_t mask = (count >= 32 ? ~0u : (1u << count) - 1u) << first;
    Put(offset, (Dword(offset) & ~mask) | ((value << first) & mask));
    ++writes;
  }
  uint32_t ReadDword(uint32_t offset) override { return Dword(offset); }
  void WriteDword(uint32_t offset, uint32_t value) override {
    Put(offset, value);
    ++writes;
  }
  void WriteWord(uint32_t offset, uint16_t value) override {
    std::memcpy(&mem.at(offset + 1) - 1, &value, 2);
    ++writes;
  }
  float ReadFloat(uint32_t offset) override {
    float f;
    std::memcpy(&f, &mem.at(offset + 3) - 3, 4);
    return f;
  }
  void WriteFloat(uint32_t offset, float value) override {
    std::memcpy(&mem.at(offset + 3) - 3, &value, 4);
    ++writes;
  }
  bool ReadMemory(uint32_t offset, void* destination, uint32_t length) override {
    std::memcpy(destination, &mem.at(offset + length - 1) - (length - 1), length);
    return true;
  }

  uint32_t Dword(uint32_t offset) const {
    uint32_t v;
    std::memcpy(&v, &mem.at(offset + 3) - 3, 4);
    return v;
  }
  uint16_t Word(uint32_t offset) const {
    uint16_t v;
    std::memcpy(&v, &mem.at(offset + 1) - 1, 2);
    return v;
  }
  // Sets a dword as the card's programs would (not counted as a write).
  void Put(uint32_t offset, uint32_t value) { std::memcpy(&mem.at(offset + 3) - 3, &value, 4); }

  std::vector<uint8_t> mem;
  int writes = 0;
};

class FakeMessageCard : public FakeWordCard, public NcMessageCard {
 public:
  bool NewerCard() override { return newer; }
  void GlobalStatus(std::array<uint8_t, 8>* bytes) override { *bytes = global; }
  uint8_t CoordStatusByte(unsigned cs) override { return cs_status[cs & 1]; }
  uint32_t AxisStatusBits(const NcAxis& axis) override {
    const auto it = axis_bits.find(axis.letter);
    return it == axis_bits.end() ? 0 : it->second;
  }
  uint16_t UnsolicitedCode() override { return unsolicited_code; }
  std::string ReadUnsolicited(std::size_t max_chars) override {
    unsolicited_code = 0;
    return unsolicited.substr(0, max_chars);
  }

  bool newer = true;
  std::array<uint8_t, 8> global{};
  uint8_t cs_status[2] = {0, 0};
  std::map<char, uint32_t> axis_bits;
  uint16_t unsolicited_code = 0;
  std::string unsolicited;
};

class EventRecorder : public NcClientEvents {
 public:
  struct ErrorEvent {
    unsigned control;
    NcErrorMode mode;
    NcErrorType type;
    uint32_t id;
    uint32_t line;
    char axis;
    std::string text;
  };
  struct MessageEvent {
    unsigned control;
    std::string text;
  };
  void Error(unsigned control, NcErrorMode mode, NcErrorType type, uint32_t id, uint32_t line,
             char axis, std::string_view text) override {
    errors.push_back({control, mode, type, id, line, axis, std::string(text)});
  }
  void Message(unsigned control, std::string_view text) override {
    messages.push_back({control, std::string(text)});
  }
  std::vector<ErrorEvent> errors;
  std::vector<MessageEvent> messages;
};

// Three axes X, Y, Z of coordinate system 0 on motors 0 to 2.
inline NcAxisTable ThreeAxes() {
  NcAxisTable t;
  const char letters[] = "XYZ";
  for (int i = 0; i < 3; ++i) {
    NcAxis& a = t.axes[i];
    a.letter = letters[i];
    a.addressCode = AxisAddressCode(letters[i]);
    a.motorIndex = static_cast<uint32_t>(i);
    a.motorNumber = static_cast<uint32_t>(i + 1);
    t.slot[0][a.addressCode] = i;
  }
  t.count = 3;
  return t;
}

// The data folder beside this file; a relative source name is relative to
// the build folder, the parent of the programs' folder.
inline std::filesystem::path RuntimeTestData() {
  std::filesystem::path source(__FILE__);
  if (source.is_relative()) source = platform::ExecutableDir().parent_path() / source;
  return source.parent_path() / "data";
}

}  // namespace zimo::nc::testing
