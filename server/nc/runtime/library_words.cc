/*
 * Carries the card accesses of one device over the library's DPR calls, shaped by the calling
 * thread's card watch. Once a watched card has left an exchange unanswered, each access on that
 * thread returns zero or false without calling the library. Any access that fails on a watched
 * thread is noted to the watch as a text naming the bits or bytes. Unwatched threads reach the
 * dword and float calls directly, while watched ones go through the block memory calls so that a
 * failure can be seen. The status readers build the error scan's bytes from the library's flag
 * calls for each system.
 */
#include "nc/runtime/library_words.h"

#include <string>
#include <vector>

#include "corvan/command_api.h"
#include "corvan/dpr_api.h"
#include "corvan/identify_api.h"
#include "corvan/internal/shared_table.h"
#include "corvan/status_api.h"
#include "link/library_app.h"
#include "nc/runtime/card_side.h"
#include "nc/translator/axes.h"

namespace zimo::nc {

namespace {

// The unsolicited-response code word of each card generation.
constexpr uint32_t kUnsolicitedWordOlder = 1744;
constexpr uint32_t kUnsolicitedWordSpran = 3904;

// The text a failed bit access notes: Bits("read", 100, 3, 2) gives "the read of bits 3..4 of DPR
// 100", and with a count of 1 it gives "the read of bit 3 of DPR 100".
std::string Bits(const char* kind, uint32_t offset, unsigned first, unsigned count) {
  std::string text("the ");
  text.append(kind).append(" of bit").append(count == 1 ? " " : "s ").append(std::to_string(first));
  if (count != 1) text.append("..").append(std::to_string(first + count - 1));
  return text.append(" of DPR ").append(std::to_string(offset));
}

// Bytes("write", 200, 4) gives "the write of 4 bytes at DPR 200".
std::string Bytes(const char* kind, uint32_t offset, uint32_t length) {
  return std::string("the ") + kind + " of " + std::to_string(length) + " bytes at DPR " +
         std::to_string(offset);
}

}  // namespace

// A thread that watches the card (NcCardWatch: a rewind, a load) reaches it
// no more once an exchange went unanswered, and notes the access the
// library could not make; any other thread reads and writes as ever.
bool NcLibraryWords::Watched() const { return NcCardWatch::Covers(side_); }
bool NcLibraryWords::LeftOut() const { return NcCardWatch::Silent(side_); }
void NcLibraryWords::Note(const std::string& what) const {
  NcCardWatch::NoteUnanswered(side_, device_, what);
}

uint32_t NcLibraryWords::ReadBits(uint32_t offset, unsigned first, unsigned count) {
  uint32_t value = 0;
  // A card that went silent is not called again, so the read gives 0, which looks the same as a
  // word whose bits are zero.
  if (LeftOut()) return 0;
  if (ZimoDPRGetMemBits(device_, offset, static_cast<uint16_t>(first),
                        static_cast<uint16_t>(count), &value) == 0) {
    if (Watched()) Note(Bits("read", offset, first, count));
    return 0;
  }
  return value;
}

void NcLibraryWords::WriteBits(uint32_t offset, unsigned first, unsigned count, uint32_t value) {
  (void)PutBits(offset, first, count, value);
}

// The library's nonzero result counts as made; a failure is noted only on a watched thread.
bool NcLibraryWords::PutBits(uint32_t offset, unsigned first, unsigned count, uint32_t value) {
  if (LeftOut()) return false;
  const bool made = ZimoDPRSetMemBits(device_, offset, static_cast<uint16_t>(first),
                                      static_cast<uint16_t>(count), value) != 0;
  if (!made && Watched()) Note(Bits("write", offset, first, count));
  return made;
}

// Unwatched, the library's dword read is used as it stands, with no failure seen; watched, a
// failed block read is noted and gives 0.
uint32_t NcLibraryWords::ReadDword(uint32_t offset) {
  if (!Watched()) return ZimoDPRGetDWord(device_, offset);
  uint32_t value = 0;
  if (!ReadMemory(offset, &value, sizeof value)) return 0;
  return value;
}

void NcLibraryWords::WriteDword(uint32_t offset, uint32_t value) {
  if (!Watched()) {
    ZimoDPRSetDWord(device_, offset, value);
    return;
  }
  PutWatched(offset, &value, sizeof value);
}

void NcLibraryWords::WriteWord(uint32_t offset, uint16_t value) {
  // The library's word write (one access where the driver can) gives no
  // result: a watched card's silence is noted by the next exchange.
  if (!LeftOut()) ZimoDPRSetWord(device_, offset, value);
}

float NcLibraryWords::ReadFloat(uint32_t offset) {
  if (!Watched()) return static_cast<float>(ZimoDPRGetFloat(device_, offset));
  float value = 0.0f;
  if (!ReadMemory(offset, &value, sizeof value)) return 0.0f;
  return value;
}

void NcLibraryWords::WriteFloat(uint32_t offset, float value) {
  if (!Watched()) {
    ZimoDPRSetFloat(device_, offset, value);
    return;
  }
  PutWatched(offset, &value, sizeof value);
}

// Called only from watched paths, so a null result from the block write is always noted.
void NcLibraryWords::PutWatched(uint32_t offset, const void* source, uint32_t length) {
  if (LeftOut()) return;
  if (ZimoDPRSetMem(device_, offset, length, source) == nullptr) {
    Note(Bytes("write", offset, length));
  }
}

// On an unwatched thread a failed read returns false without a note.
bool NcLibraryWords::ReadMemory(uint32_t offset, void* destination, uint32_t length) {
  if (LeftOut()) return false;
  const bool made = ZimoDPRGetMem(device_, offset, length, destination) != nullptr;
  if (!made && Watched()) Note(Bytes("read", offset, length));
  return made;
}

// A card counts as newer when its shared block exists and its type is 4 or more; a device with no
// block counts as older.
bool NcLibraryWords::NewerCard() {
  const corvan::SharedDeviceBlock* block = corvan::App().Block(static_cast<int>(device_));
  return block != nullptr && block->CardType >= 4;
}

void NcLibraryWords::GlobalStatus(std::array<uint8_t, 8>* bytes) {
  // Zeroed first, so bytes the library leaves unwritten read as 0.
  bytes->fill(0);
  ZimoDPRGetGlobalStatus(device_, bytes->data());
}

// The five flags fill bits 2 to 6 and bits 0, 1 and 7 stay clear; a warning and a run-time error
// together give 4 + 64 = 68.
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

// Neither the watch nor a silent card is checked here, and the word is read at the address of the
// card's generation.
uint16_t NcLibraryWords::UnsolicitedCode() {
  return ZimoDPRGetWord(device_,
                        bZIMOIsSpran(device_) != 0 ? kUnsolicitedWordSpran : kUnsolicitedWordOlder);
}

std::string NcLibraryWords::ReadUnsolicited(std::size_t max_chars) {
  // One byte longer than max_chars, with the last forced to NUL, so the text holds at most
  // max_chars characters and stops at the first NUL.
  std::vector<char> buffer(max_chars + 1, '\0');
  (void)ZimoGetBufferA(device_, buffer.data(), static_cast<uint32_t>(buffer.size()));
  buffer.back() = '\0';
  return std::string(buffer.data());
}

bool NcLibraryWords::FeedRateMode(unsigned cs) {
  // The mode stays 0 when the call sets nothing, which reads as false.
  uint32_t mode = 0;
  (void)ZimoDPRGetFeedRateMode(device_, static_cast<int32_t>(cs), &mode);
  return mode != 0;
}

double NcLibraryWords::VectorVelocity(unsigned count, const uint32_t* motors,
                                      const double* scales) {
  return ZimoDPRVectorVelocity(device_, count, motors, scales);
}

}  // namespace zimo::nc
