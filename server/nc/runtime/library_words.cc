#include "nc/runtime/library_words.h"

#include <vector>

#include "corvan/command_api.h"
#include "corvan/dpr_api.h"
#include "corvan/identify_api.h"
#include "corvan/internal/shared_table.h"
#include "corvan/status_api.h"
#include "link/library_app.h"
#include "nc/translator/axes.h"

namespace zimo::nc {

namespace {

// The unsolicited-response code word of each card generation.
constexpr uint32_t kUnsolicitedWordOlder = 1744;
constexpr uint32_t kUnsolicitedWordSpran = 3904;

}  // namespace

uint32_t NcLibraryWords::ReadBits(uint32_t offset, unsigned first, unsigned count) {
  uint32_t value = 0;
  if (ZimoDPRGetMemBits(device_, offset, static_cast<uint16_t>(first),
                        static_cast<uint16_t>(count), &value) == 0) {
    return 0;
  }
  return value;
}

void NcLibraryWords::WriteBits(uint32_t offset, unsigned first, unsigned count, uint32_t value) {
  (void)ZimoDPRSetMemBits(device_, offset, static_cast<uint16_t>(first),
                          static_cast<uint16_t>(count), value);
}

uint32_t NcLibraryWords::ReadDword(uint32_t offset) { return ZimoDPRGetDWord(device_, offset); }

void NcLibraryWords::WriteDword(uint32_t offset, uint32_t value) {
  ZimoDPRSetDWord(device_, offset, value);
}

void NcLibraryWords::WriteWord(uint32_t offset, uint16_t value) {
  ZimoDPRSetWord(device_, offset, value);
}

float NcLibraryWords::ReadFloat(uint32_t offset) {
  return static_cast<float>(ZimoDPRGetFloat(device_, offset));
}

void NcLibraryWords::WriteFloat(uint32_t offset, float value) {
  ZimoDPRSetFloat(device_, offset, value);
}

bool NcLibraryWords::ReadMemory(uint32_t offset, void* destination, uint32_t length) {
  return ZimoDPRGetMem(device_, offset, length, destination) != nullptr;
}

bool NcLibraryWords::NewerCard() {
  const corvan::SharedDeviceBlock* block = corvan::App().Block(static_cast<int>(device_));
  return block != nullptr && block->CardType >= 4;
}

void NcLibraryWords::GlobalStatus(std::array<uint8_t, 8>* bytes) {
  bytes->fill(0);
  ZimoDPRGetGlobalStatus(device_, bytes->data());
}

uint8_t NcLibraryWords::CoordStatusByte(unsigned cs) {
  const int32_t c = static_cast<int32_t>(cs);
  uint8_t b = 0;
  b |= (ZimoDPRSysWarnFError(device_, c) != 0 ? 1u : 0u) << 2;
  b |= (ZimoDPRSysFatalFError(device_, c) != 0 ? 1u : 0u) << 3;
  b |= (ZimoDPRSysAmpFaultError(device_, c) != 0 ? 1u : 0u) << 4;
  b |= (ZimoDPRSysCircleRadError(device_, c) != 0 ? 1u : 0u) << 5;
  b |= (ZimoDPRSysRunTimeError(device_, c) != 0 ? 1u : 0u) << 6;
  return b;
}

uint32_t NcLibraryWords::AxisStatusBits(const NcAxis& axis) {
  return GetAxisStatusBits(*side_, axis);
}

uint16_t NcLibraryWords::UnsolicitedCode() {
  return ZimoDPRGetWord(device_,
                        bZIMOIsSpran(device_) != 0 ? kUnsolicitedWordSpran : kUnsolicitedWordOlder);
}

std::string NcLibraryWords::ReadUnsolicited(std::size_t max_chars) {
  std::vector<char> buffer(max_chars + 1, '\0');
  (void)ZimoGetBufferA(device_, buffer.data(), static_cast<uint32_t>(buffer.size()));
  buffer.back() = '\0';
  return std::string(buffer.data());
}

bool NcLibraryWords::FeedRateMode(unsigned cs) {
  uint32_t mode = 0;
  (void)ZimoDPRGetFeedRateMode(device_, static_cast<int32_t>(cs), &mode);
  return mode != 0;
}

double NcLibraryWords::VectorVelocity(unsigned count, const uint32_t* motors,
                                      const double* scales) {
  return ZimoDPRVectorVelocity(device_, count, motors, scales);
}

}  // namespace zimo::nc
