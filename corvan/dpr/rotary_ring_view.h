// What this process last read of each binary rotary ring, so that a put
// need not read the ring's descriptor again while nothing can have made
// that reading wrong: the ring's place and the host index change only
// through the library's own writes into the descriptors (each of which
// moves the device's shared descriptor stamp on), and the card only moves
// its index forward, which can only make more room than the reading
// shows. The card's error bit is seen at the latest after
// kPutsBetweenReads puts, or at once when the room runs short.
#pragma once

#include <cstdint>

#include "dpr/rotary_reset.h"

namespace zimo::corvan {

// Puts into one ring between two readings of its descriptor at most.
inline constexpr int kPutsBetweenReads = 8;

// The device's descriptor stamp (0 without a shared block).
std::uint32_t RotaryDescriptorStamp(int device);

// Moves the stamp on when the host bytes [offset, offset + length) meet a
// rotary descriptor of the device's card: every library write into DPR
// calls it.
void NoteDprWrite(int device, std::uint32_t offset, std::uint64_t length);

// The reading a put may use instead of reading descriptor n: true, with
// *descriptor, when this process read it since the stamp last moved, no
// more than kPutsBetweenReads - 1 puts ago, and the room it shows takes
// `count` words.
bool TrustedRingReading(int device, int n, int count, RotBufDescriptor* descriptor);

// Keeps `descriptor`, read while the stamp stood at `stamp`, as the
// reading of descriptor n.
void KeepRingReading(int device, int n, const RotBufDescriptor& descriptor, std::uint32_t stamp);

// After a put wrote `host_index` into descriptor n (through the library,
// which moved the stamp on): keeps the reading up to date when no other
// write moved the stamp meanwhile, else forgets it.
void RingPutWritten(int device, int n, std::uint16_t host_index);

// Forgets the reading of descriptor n (the next put reads it).
void ForgetRingReading(int device, int n);

}  // namespace zimo::corvan
