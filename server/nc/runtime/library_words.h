// The card's words as the runtime's word components reach them, over the
// server's build of the library for one device: the DPR accessors, the
// status the error scan reads and the velocity reader. The motor status
// bits come through the controller's card side (NcCardSide).
#pragma once

#include <cstdint>
#include <string>

#include "nc/language/nc_types.h"
#include "nc/runtime/axis_status.h"
#include "nc/runtime/card_messages.h"

namespace zimo::nc {

class NcLibraryWords : public NcMessageCard, public NcVelocityCard {
 public:
  NcLibraryWords(uint32_t device, NcCardSide& card_side) : device_(device), side_(&card_side) {}
  void set_device(uint32_t device) { device_ = device; }

  // NcWordCard
  uint32_t ReadBits(uint32_t offset, unsigned first, unsigned count) override;
  void WriteBits(uint32_t offset, unsigned first, unsigned count, uint32_t value) override;
  uint32_t ReadDword(uint32_t offset) override;
  void WriteDword(uint32_t offset, uint32_t value) override;
  void WriteWord(uint32_t offset, uint16_t value) override;
  float ReadFloat(uint32_t offset) override;
  void WriteFloat(uint32_t offset, float value) override;
  bool ReadMemory(uint32_t offset, void* destination, uint32_t length) override;
  // NcMessageCard
  bool NewerCard() override;
  void GlobalStatus(std::array<uint8_t, 8>* bytes) override;
  uint8_t CoordStatusByte(unsigned cs) override;
  uint32_t AxisStatusBits(const NcAxis& axis) override;
  uint16_t UnsolicitedCode() override;
  std::string ReadUnsolicited(std::size_t max_chars) override;
  // NcVelocityCard
  bool FeedRateMode(unsigned cs) override;
  double VectorVelocity(unsigned count, const uint32_t* motors, const double* scales) override;

 private:
  uint32_t device_;
  NcCardSide* side_;
};

}  // namespace zimo::nc
