// What the runtime's word accessors (panel, host and NC data words, the error
// scan, the counters and the PLC mailbox) need of the card: DPR reads and
// writes by byte offset. Each bit or bit-field write is one request to the
// driver naming the word, the bits and the value; nothing here reads a word
// to write it back. The controller's card side implements it over the
// library; tests fake it.
#pragma once

#include <cstdint>

namespace zimo::nc {

class NcWordCard {
 public:
  virtual ~NcWordCard() = default;
  // `count` bits from `first` of the dword at offset.
  virtual uint32_t ReadBits(uint32_t offset, unsigned first, unsigned count) = 0;
  virtual void WriteBits(uint32_t offset, unsigned first, unsigned count, uint32_t value) = 0;
  virtual uint32_t ReadDword(uint32_t offset) = 0;
  virtual void WriteDword(uint32_t offset, uint32_t value) = 0;
  virtual void WriteWord(uint32_t offset, uint16_t value) = 0;
  // IEEE single precision at offset.
  virtual float ReadFloat(uint32_t offset) = 0;
  virtual void WriteFloat(uint32_t offset, float value) = 0;
  // A block read; false when the card gave nothing.
  virtual bool ReadMemory(uint32_t offset, void* destination, uint32_t length) = 0;
};

}  // namespace zimo::nc
