/*
 * Turns what the card reports into error-list records and client messages on each monitor pass.
 * ScanCardMessages runs the scans in a fixed order, and each one compares what it reads with the
 * last value kept in NcCardMessageState, so the list only changes when the card's value does. The
 * axis and global words rebuild every record of their type, while each PLC dword adds or removes
 * one record per bit. The list's highest mode then goes back into the card's error-level bits.
 * ResetErrors zeroes the kept values, the card's PLC dwords and the list together.
 */
#include "nc/runtime/card_messages.h"

#include <cstdio>
#include <string>

#include "nc/runtime/plc_messages.h"
#include "nc/translator/axes.h"

namespace zimo::nc {

namespace {

// One reportable bit of a status word: its position, the error id it is listed under, its text and
// its mode.
struct BitRecord {
  unsigned bit;
  uint32_t id;
  const char* text;
  NcErrorMode mode;
};

using M = NcErrorMode;

// Indexed by the bit of an axis's 16-bit error word; a word of 0x0011 lists "Motor not enabled"
// and "Motor on limit", both as stops.
constexpr BitRecord kAxisBits[] = {
    {0, 0xC010000A, "Motor not enabled", M::kStop},
    {1, 0xC010000B, "Motor warning following error", M::kWarning},
    {2, 0xC010000C, "Motor fatal following error", M::kFatal},
    {3, 0xC010000D, "Motor not home referenced", M::kWarning},
    {4, 0xC010000E, "Motor on limit", M::kStop},
    {5, 0xC010000F, "Motor on negative end of travel limit", M::kStop},
    {6, 0xC0100010, "Motor on positive end of travel limit", M::kStop},
    {7, 0xC0100011, "Motor open loop", M::kStop},
    {8, 0xC0100012, "Motor amplifier fault", M::kFatal},
    {9, 0xC0100013, "Motor amplifier not enabled", M::kStop},
    {10, 0xC0100014, "Motor data block error", M::kWarning},
    {11, 0xC0100015, "Motor not phased", M::kFatal},
    {12, 0xC0100016, "I2T Error", M::kFatal},
    {13, 0xC0100017, "Motor integrated following error", M::kFatal},
};

// Bit 3 (re-entry) is computed but not reported.
constexpr BitRecord kGlobalBits[] = {
    {0, 0xC0100001, "Fatal following error", M::kFatal},
    {1, 0xC0100002, "Warning following error", M::kWarning},
    {2, 0xC0100003, "Servo error", M::kFatal},
    {4, 0xC0100005, "ZIMO memory checksum is incorrect or not initialized", M::kMessage},
    {5, 0xC0100006, "ZIMO prom checksum is incorrect or not initialized", M::kMessage},
    {6, 0xC0100007, "ZIMO runtime error", M::kStop},
    {7, 0xC0100008, "Circle radius error", M::kWarning},
    {8, 0xC0100009, "Amplifier fault error", M::kFatal},
    {9, 0xC0100018, "VARLO auxiliary communication error", M::kWarning},
    {10, 0xC0100019, "VARLO ring check error", M::kWarning},
};

// The PLC dwords in the order of their DPR offsets, and the mode of each.
struct PlcWord {
  uint32_t offset;
  NcErrorMode mode;
  // The PLC message number of bit 0; bit b of the dword is number first_number + b.
  uint32_t first_number;
};
// The second dword of each pair starts at 33, so bit 5 of kDprPlcFatal + 4 is fatal message 38.
constexpr PlcWord kPlcWords[8] = {
    {kDprPlcFatal, M::kFatal, 1},       {kDprPlcFatal + 4, M::kFatal, 33},
    {kDprPlcStop, M::kStop, 1},         {kDprPlcStop + 4, M::kStop, 33},
    {kDprPlcWarning, M::kWarning, 1},   {kDprPlcWarning + 4, M::kWarning, 33},
    {kDprPlcMessage, M::kMessage, 1},   {kDprPlcMessage + 4, M::kMessage, 33},
};

// The most characters taken from one unsolicited response.
constexpr uint32_t kUnsolicitedTextLimit = 160;
// String-table ids used both as text prefixes and as the error ids of these two responses.
constexpr uint32_t kCmdResponseString = 24;
constexpr uint32_t kSendResponseString = 23;

// Gives 0 or 1, so the result can be shifted straight into a position of another word.
inline uint16_t Bit(uint32_t value, unsigned n) { return static_cast<uint16_t>((value >> n) & 1u); }

bool ScanAxes(NcMessageCard& card, const NcAxisTable& axes, NcErrorList& list,
              NcCardMessageState& state) {
  // The state keeps 9 words, so any axes beyond that are not scanned.
  const int count = std::min(axes.count, static_cast<int>(state.axisErrorWord.size()));
  bool changed = false;
  for (int i = 0; i < count; ++i) {
    state.axisErrorWord[i] = static_cast<uint16_t>(card.AxisStatusBits(axes.axes[i]) & 0xFFFFu);
    if (state.axisErrorWord[i] != state.lastAxisErrorWord[i]) changed = true;
  }
  // The motor records are only rebuilt when at least one word changed; an unchanged pass leaves
  // the list alone.
  if (!changed) return false;
  // Every motor record is dropped and all axes are re-added from their words, so a cleared bit
  // disappears without being tracked individually.
  list.RemoveErrorsOfType(NcErrorType::kMotor);
  for (int i = 0; i < count; ++i) {
    const uint16_t word = state.axisErrorWord[i];
    state.lastAxisErrorWord[i] = word;
    const NcAxis& axis = axes.axes[i];
    // The axis lettered 'S' is reported only while bit 12 of its word is set; otherwise all of its
    // bits are ignored.
    if (axis.letter == 'S' && Bit(word, 12) == 0) continue;
    for (const BitRecord& b : kAxisBits) {
      if (Bit(word, b.bit) != 0) {
        list.AddError(b.id, b.mode, NcErrorType::kMotor, 0, axis.letter, b.text);
      }
    }
  }
  return true;
}

bool ScanGlobal(NcMessageCard& card, NcErrorList& list, NcCardMessageState& state) {
  // The whole word is compared, so a change in any bit, including the unreported bit 3, rebuilds
  // the system records.
  state.globalErrorWord = BuildGlobalErrorWord(card);
  if (state.globalErrorWord == state.lastGlobalErrorWord) return false;
  state.lastGlobalErrorWord = state.globalErrorWord;
  list.RemoveErrorsOfType(NcErrorType::kSystem);
  for (const BitRecord& b : kGlobalBits) {
    if (Bit(state.globalErrorWord, b.bit) != 0) {
      list.AddError(b.id, b.mode, NcErrorType::kSystem, 0, kNoAxis, b.text);
    }
  }
  return true;
}

bool ScanPlcWords(NcMessageCard& card, NcErrorList& list, NcCardMessageState& state) {
  bool changed = false;
  for (std::size_t w = 0; w < 8; ++w) {
    const uint32_t value = card.ReadDword(kPlcWords[w].offset);
    const uint32_t last = state.lastPlcWords[w];
    // Only dwords whose value changed are walked; for those, each of the 32 bits is either added
    // or removed, so the list matches the dword.
    if (value == last) continue;
    changed = true;
    state.lastPlcWords[w] = value;
    for (unsigned bit = 0; bit < 32; ++bit) {
      const uint32_t number = kPlcWords[w].first_number + bit;
      if (Bit(value, bit) != 0) {
        list.AddError(number, kPlcWords[w].mode, NcErrorType::kPlc, 0, kNoAxis);
      } else {
        list.RemoveError(number, kPlcWords[w].mode, NcErrorType::kPlc, 0, kNoAxis);
      }
    }
  }
  return changed;
}

bool ScanMessageBox(NcMessageCard& card, NcCardMessageState& state, const NcScanSetup& setup) {
  const uint32_t value = card.ReadDword(kDprMessageBox);
  // A zero value returns false, since there is nothing new to report.
  if (value == 0) {
    // Answered (or never asked): the same box asked for again is a new
    // request, not the old one seen twice.
    state.lastMessageBox = 0;
    return false;
  }
  // A nonzero value the same as the last one is a request already reported.
  if (value == state.lastMessageBox) return false;
  state.lastMessageBox = value;
  if (setup.events != nullptr) {
    std::string text = StringTableText(value);
    // An id with no string-table text falls back to the text of id 9101.
    if (text.empty()) text = StringTableText(9101);
    setup.events->Message(setup.control, text);
  }
  // True even when no events sink is set, because the request was still consumed.
  return true;
}

bool ScanUnsolicited(NcMessageCard& card, NcErrorList& list) {
  const uint16_t code = card.UnsolicitedCode();
  // Only codes whose top four bits are 8 carry a response; any other code leaves the list
  // untouched.
  if ((code >> 12) != 0x8) return false;
  const std::string response = card.ReadUnsolicited(kUnsolicitedTextLimit);
  const uint32_t c = code & 0xFFFu;
  char text[kErrorMessageSize + 64];
  // Code 0x810D gives c 0x10D and is listed under id 24 with that string's text, then the response
  // minus its last character.
  if (c == 0x10D || c == 0x20D) {
    const uint32_t id = c == 0x10D ? kCmdResponseString : kSendResponseString;
    const std::string body = response.empty() ? response : response.substr(0, response.size() - 1);
    std::snprintf(text, sizeof text, "%s %s", StringTableText(id).c_str(), body.c_str());
    list.AddError(id, M::kMessage, NcErrorType::kCommon, 0, kNoAxis, text);
  } else {
    // Otherwise the first character is dropped and the code is printed in decimal with three
    // digits, so c 0x00A shows as "010", followed by the code's table text; it is listed as a
    // stop.
    const std::string body = response.empty() ? response : response.substr(1);
    std::snprintf(text, sizeof text, "%s%03u %s", body.c_str(), static_cast<unsigned>(c),
                  StringTableText(c).c_str());
    list.AddError(c, M::kStop, NcErrorType::kCommon, 0, kNoAxis, text);
  }
  return true;
}

}  // namespace

uint16_t BuildGlobalErrorWord(NcMessageCard& card) {
  std::array<uint8_t, 8> g{};
  card.GlobalStatus(&g);
  const uint8_t cs = card.CoordStatusByte(0);
  uint16_t word = 0;
  // Bits 2 to 5 and 9 to 10 come from the global status bytes, and bits 0 to 1 and 6 to 8 from
  // coordinate system 0's status byte.
  word |= Bit(g[6], 4) << 2;  // servo error
  word |= Bit(g[6], 6) << 3;  // re-entry
  word |= Bit(g[5], 5) << 4;  // memory checksum
  if (card.NewerCard()) {
    // The ring bits 9 and 10 are only taken when bit 7 of byte 2 is set; newer cards never set bit
    // 5.
    if (Bit(g[2], 7) != 0) {
      word |= Bit(g[4], 4) << 9;
      word |= Bit(g[4], 5) << 10;
    }
  } else {
    word |= Bit(g[5], 4) << 5;  // PROM checksum
  }
  word |= Bit(cs, 3) << 0;  // fatal following error
  word |= Bit(cs, 2) << 1;  // warning following error
  word |= Bit(cs, 6) << 6;  // run-time error
  word |= Bit(cs, 5) << 7;  // circle radius error
  word |= Bit(cs, 4) << 8;  // amplifier fault
  return word;
}

bool ScanCardMessages(NcMessageCard& card, const NcAxisTable& axes, NcErrorList& list,
                      NcCardMessageState& state, const NcScanSetup& setup) {
  // All scans run before the level is taken, so the written level reflects the records added or
  // removed in this pass.
  bool changed = ScanAxes(card, axes, list, state);
  changed |= ScanGlobal(card, list, state);
  changed |= ScanPlcWords(card, list, state);
  changed |= ScanMessageBox(card, state, setup);
  if (setup.trapUnsolicited) changed |= ScanUnsolicited(card, list);
  const NcErrorMode level = list.HighestListedMode();
  list.ResetLevel(level);
  // The level is written on every pass, but a change is reported only when it differs from the
  // last one.
  card.WriteBits(kDprErrorLevelWord, kErrorLevelFirstBit, kErrorLevelBits,
                 static_cast<uint32_t>(level));
  if (static_cast<uint32_t>(level) != state.lastLevel) {
    state.lastLevel = static_cast<uint32_t>(level);
    changed = true;
  }
  return changed;
}

void ResetErrors(NcMessageCard& card, NcErrorList& list, NcCardMessageState& state) {
  state.globalErrorWord = state.lastGlobalErrorWord = 0;
  state.axisErrorWord.fill(0);
  state.lastAxisErrorWord.fill(0);
  // The card's level bits and lastLevel go to 0, while the list's own level is reset to kMessage.
  card.WriteBits(kDprErrorLevelWord, kErrorLevelFirstBit, kErrorLevelBits, 0);
  for (std::size_t w = 0; w < 8; ++w) {
    // The card's PLC dwords are zeroed together with their kept values, so the next scan reads 0,
    // matches, and lists nothing from them.
    card.WriteDword(kPlcWords[w].offset, 0);
    state.lastPlcWords[w] = 0;
  }
  list.ClearErrors();
  list.ResetLevel(NcErrorMode::kMessage);
  state.lastLevel = 0;
}

}  // namespace zimo::nc
