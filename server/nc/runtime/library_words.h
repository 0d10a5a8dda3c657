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

  // NcWordCard. A thread that watches the card (NcCardWatch) reaches it no
  // more once it left an exchange unanswered; the access the library could
  // not make is noted to the watch.
  uint32_t ReadBits(uint32_t offset, unsigned first, unsigned count) override;
  void WriteBits(uint32_t offset, unsigned first, unsigned count, uint32_t value) override;
  // WriteBits with its result: false when the write was left out (a watched
  // card fell silent) or the library could not make it.
  bool PutBits(uint32_t offset, unsigned first, unsigned count, uint32_t value);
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
  bool Watched() const;
  bool LeftOut() const;
  // An access the library could not make, to the thread's watch if any.
  void Note(const std::string& what) const;
  void PutWatched(uint32_t offset, const void* source, uint32_t length);

  uint32_t device_;
  NcCardSide* side_;
};

}  // namespace zimo::nc
