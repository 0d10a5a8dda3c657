// The controller's copies of the DPR blocks it shares with the card's PLC
// programs: the panel block (DPR 14208, `status`), the host block (DPR
// 14272, `command`), the NC data block (DPR 15232..15727, `shared`) and the
// two I/O blocks (DPR 16256: inputs then outputs; DPR 16320). The monitor
// refreshes them under the control lock; every reader and writer holds it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace zimo::nc {

inline constexpr uint32_t kDprPanelStart = 14208;   // the panel block, 64 bytes
inline constexpr uint32_t kDprHostStart = 14272;    // the host block, 64 bytes
inline constexpr uint32_t kDprBlockBytes = 64;
inline constexpr uint32_t kDprSharedStart = 15232;  // the NC data block
inline constexpr uint32_t kDprSharedBytes = 496;
inline constexpr uint32_t kDprIoStart = 16256;      // inputs, then outputs
inline constexpr uint32_t kDprIo2Start = 16320;
inline constexpr uint32_t kDprResetWord = 14280;    // host word 2, bit 1: reset request
inline constexpr unsigned kResetBit = 1;
inline constexpr uint32_t kDprHeartbeat = 15744;

// Handshake words of the NC data block, coordinate system 0 (+4 for 1).
inline constexpr uint32_t kDprProgramId = 15232;
inline constexpr uint32_t kDprProgramLine = 15240;
inline constexpr uint32_t kDprBlockSequence = 15248;

struct NcDprCopies {
  uint32_t status[16] = {};                 // panel block (dprStatusCopy)
  uint32_t command[16] = {};                // host block (dprCommandCopy)
  unsigned char shared[kDprSharedBytes] = {};  // NC data block (sharedVars)
  uint32_t ioInputs[8] = {};
  uint32_t ioOutputs[8] = {};
  uint32_t ioBlock2[16] = {};
  std::array<uint32_t, 4> ioInputAddress{0x3F84, 0x3F88, 0x3F8C, 0x3F90};
  std::array<uint32_t, 4> ioOutputAddress{0x3FA4, 0x3FA8, 0x3FAC, 0x3FB0};

  // Fields of the NC data block by DPR offset; outside it reads 0 and
  // writes nothing.
  template <typename T>
  T Shared(uint32_t offset) const {
    T v{};
    if (offset >= kDprSharedStart && offset + sizeof(T) <= kDprSharedStart + kDprSharedBytes) {
      std::memcpy(&v, shared + (offset - kDprSharedStart), sizeof(T));
    }
    return v;
  }
  template <typename T>
  void SetShared(uint32_t offset, T v) {
    if (offset >= kDprSharedStart && offset + sizeof(T) <= kDprSharedStart + kDprSharedBytes) {
      std::memcpy(shared + (offset - kDprSharedStart), &v, sizeof(T));
    }
  }
  // The panel and host words by DPR offset (dword aligned inside the block).
  uint32_t& StatusWord(uint32_t offset) { return status[((offset - kDprPanelStart) / 4) & 15u]; }
  uint32_t& CommandWord(uint32_t offset) { return command[((offset - kDprHostStart) / 4) & 15u]; }
};

}  // namespace zimo::nc
