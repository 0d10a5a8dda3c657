// The monitor's scan of what the card reports: the card's global and first
// coordinate system's error bits, each axis's motor errors, the PLC message
// dwords, the PLC's message-box request and (when trapped) the card's
// unsolicited responses all become records of the error list or client
// messages; the highest listed mode goes back to the card as the NC error
// level.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "nc/runtime/error_list.h"
#include "nc/runtime/word_card.h"

namespace zimo::nc {

struct NcAxis;
struct NcAxisTable;

// DPR words of the scan (byte offsets).
inline constexpr uint32_t kDprPlcFatal = 15748;    // two dwords: messages 1-32, 33-64
inline constexpr uint32_t kDprPlcStop = 15756;
inline constexpr uint32_t kDprPlcWarning = 15764;
inline constexpr uint32_t kDprPlcMessage = 15772;
inline constexpr uint32_t kDprErrorLevelWord = 14212;  // bits 16-19
inline constexpr unsigned kErrorLevelFirstBit = 16;
inline constexpr unsigned kErrorLevelBits = 4;

// What the scan reads and writes of the card; the controller's card side
// implements it over the library (status copies under the DPR data lock).
class NcMessageCard : public virtual NcWordCard {
 public:
  // Card type code 4 and above (the layouts that also report ring errors).
  virtual bool NewerCard() = 0;
  // The card's two global status words as the host copy keeps them (8 bytes,
  // bytes 0-3 the first dword, 4-7 the second).
  virtual void GlobalStatus(std::array<uint8_t, 8>* bytes) = 0;
  // Bits 16-23 of the second status word of coordinate system cs.
  virtual uint8_t CoordStatusByte(unsigned cs) = 0;
  // The status bit set of an axis's motor (GetAxisStatusBits).
  virtual uint32_t AxisStatusBits(const NcAxis& axis) = 0;
  // The unsolicited-response code word (16 bits at 1744 or 3904 by card
  // generation) and the waiting response text (at most max_chars).
  virtual uint16_t UnsolicitedCode() = 0;
  virtual std::string ReadUnsolicited(std::size_t max_chars) = 0;
};

// What the scan keeps between passes.
struct NcCardMessageState {
  uint16_t globalErrorWord = 0;
  uint16_t lastGlobalErrorWord = 0;
  std::array<uint16_t, 9> axisErrorWord{};
  std::array<uint16_t, 9> lastAxisErrorWord{};
  std::array<uint32_t, 8> lastPlcWords{};
  // The message-box value last seen by this controller.
  uint32_t lastMessageBox = 0;
  uint32_t lastLevel = 0;
};

struct NcScanSetup {
  unsigned control = 0;
  bool trapUnsolicited = false;
  NcClientEvents* events = nullptr;
};

// The global error word of the card's status (bit 0 fatal following error,
// 1 warning following error, 2 servo error, 3 re-entry, 4 memory checksum,
// 5 PROM checksum (older cards), 6 run-time error, 7 circle radius error,
// 8 amplifier fault, 9 and 10 ring errors (newer cards with a ring)).
uint16_t BuildGlobalErrorWord(NcMessageCard& card);

// One scan (each monitor pass); true when anything changed, the level
// included.
bool ScanCardMessages(NcMessageCard& card, const NcAxisTable& axes, NcErrorList& list,
                      NcCardMessageState& state, const NcScanSetup& setup);

// The operator's reset: clears the error words and their last values, writes
// level 0, clears the eight PLC dwords on the card and their last values and
// empties the list.
void ResetErrors(NcMessageCard& card, NcErrorList& list, NcCardMessageState& state);

}  // namespace zimo::nc
