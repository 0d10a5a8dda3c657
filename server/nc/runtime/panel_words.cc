/*
 * Reads and writes bit fields of the panel and host words, keeping the card's words and the
 * controller's copies in step: panel fields go to `copies_.status`, host fields to
 * `copies_.command`. Each field is a word index, a first bit and a bit count; the local helpers
 * turn it into a mask and shift. Most accessors take the control lock through NcOptionalHold,
 * which does nothing when the lock is null. The request methods read the card's gating bit and set
 * the request under one hold.
 */
#include "nc/runtime/panel_words.h"

#include <utility>

#include "nc/runtime/optional_hold.h"

namespace zimo::nc {

namespace {

// `count` bits starting at bit `first`: {0,4,4} gives 0xF0, {2,27,1} gives 1 << 27. A count of 32
// or more gives all ones, because shifting 1u by 32 is undefined.
uint32_t Mask(NcWordField f) {
  return (f.count >= 32 ? ~0u : (1u << f.count) - 1u) << f.first;
}
// With `word` 0xA50 and {0,4,4}: (0xA50 & 0xF0) >> 4 = 5.
uint32_t Field(uint32_t word, NcWordField f) { return (word & Mask(f)) >> f.first; }
void SetField(uint32_t& word, NcWordField f, uint32_t value) {
  // The shifted value is masked as well, so bits beyond the field are dropped: 0x1F written into
  // {0,4,4} stores only 0xF.
  word = (word & ~Mask(f)) | ((value << f.first) & Mask(f));
}

}  // namespace

// `card_` and `copies_` are references, so both must outlive this object.
NcPanelWords::NcPanelWords(NcWordCard& card, NcDprCopies& copies,
                           platform::NamedMutex* control_lock, std::function<void()> beep)
    : card_(card), copies_(copies), lock_(control_lock), beep_(std::move(beep)) {}

uint32_t NcPanelWords::Panel(NcWordField f) const {
  NcOptionalHold hold(lock_);
  // Masking with 15 keeps the index inside the 16 copy words, whatever `f.word` holds.
  return Field(copies_.status[f.word & 15u], f);
}

uint32_t NcPanelWords::Host(NcWordField f) const {
  NcOptionalHold hold(lock_);
  return Field(copies_.command[f.word & 15u], f);
}

// A false `lock` passes null, so the hold takes nothing.
uint32_t NcPanelWords::PanelFromCard(NcWordField f, bool lock) {
  NcOptionalHold hold(lock ? lock_ : nullptr);
  return card_.ReadBits(PanelWordOffset(f.word), f.first, f.count);
}

void NcPanelWords::SetPanel(NcWordField f, uint32_t value) {
  NcOptionalHold hold(lock_);
  card_.WriteBits(PanelWordOffset(f.word), f.first, f.count, value);
  // Card and copy change under one hold, so another holder of the lock never sees one written
  // without the other.
  SetField(copies_.status[f.word & 15u], f, value);
}

void NcPanelWords::SetHost(NcWordField f, uint32_t value) {
  NcOptionalHold hold(lock_);
  card_.WriteBits(HostWordOffset(f.word), f.first, f.count, value);
  SetField(copies_.command[f.word & 15u], f, value);
}

void NcPanelWords::SetPanelCardOnly(NcWordField f, uint32_t value, bool lock) {
  NcOptionalHold hold(lock ? lock_ : nullptr);
  card_.WriteBits(PanelWordOffset(f.word), f.first, f.count, value);
}

void NcPanelWords::SetHostCardOnly(NcWordField f, uint32_t value, bool lock) {
  NcOptionalHold hold(lock ? lock_ : nullptr);
  card_.WriteBits(HostWordOffset(f.word), f.first, f.count, value);
}

// Takes no lock and does not mask the word index.
void NcPanelWords::SetSpindleDetect(bool on) {
  card_.WriteBits(PanelWordOffset(panel::kSpindleDetect.word), panel::kSpindleDetect.first, 1,
                  on ? 1 : 0);
  SetField(copies_.status[panel::kSpindleDetect.word], panel::kSpindleDetect, on ? 1 : 0);
}

bool NcPanelWords::CssMode() const {
  return Field(copies_.status[panel::kCssMode.word], panel::kCssMode) != 0;
}

// Only the panel word is written on the card, but both the status copy and the command copy of
// word 4 take the mode.
void NcPanelWords::SetTimebaseMode(uint32_t mode) {
  const NcWordField f = panel::kTimebaseMode;
  card_.WriteBits(PanelWordOffset(f.word), f.first, f.count, mode);
  SetField(copies_.status[f.word], f, mode);
  SetField(copies_.command[f.word], f, mode);
}

void NcPanelWords::SetMetricInput(bool metric) {
  const NcWordField f = panel::kMetricInput;
  card_.WriteBits(PanelWordOffset(f.word), f.first, f.count, metric ? 1 : 0);
  SetField(copies_.status[f.word], f, metric ? 1 : 0);
  SetField(copies_.command[f.word], f, metric ? 1 : 0);
}

// An empty `beep` only skips the sound; both bits are still cleared. The callback runs while the
// lock is held.
void NcPanelWords::AcknowledgePlcBeep() {
  NcOptionalHold hold(lock_);
  if (beep_) beep_();
  card_.WriteBits(HostWordOffset(host::kBeepRequest.word), host::kBeepRequest.first, 1, 0);
  card_.WriteBits(PanelWordOffset(panel::kBeepEcho.word), panel::kBeepEcho.first, 1, 0);
}

// Any bit other than 8, 12, 13 or 14 is ignored without effect.
void NcPanelWords::SetHostWord13Bit(unsigned bit, bool value) {
  if (bit != 8 && bit != 12 && bit != 13 && bit != 14) return;
  NcOptionalHold hold(lock_);
  card_.WriteBits(HostWordOffset(13), bit, 1, value ? 1 : 0);
}

bool NcPanelWords::PanelDisabled() const {
  NcOptionalHold hold(lock_);
  return ((copies_.status[2] >> 1) & 1u) != 0;
}

// Accepts bits 16 to 27, the single block "on" bit through the dry run "off" bit. A request the
// card's panel PLC has not yet cleared refuses a new one; reading and setting under the same hold
// keeps a second caller from raising it in between.
bool NcPanelWords::RaiseSwitchRequest(unsigned request_bit) {
  if (request_bit < host::kSingleBlockOn || request_bit > host::kDryRunOn + 1) return false;
  NcOptionalHold hold(lock_);
  if (card_.ReadBits(HostWordOffset(4), request_bit, 1) != 0) return false;
  card_.WriteBits(HostWordOffset(4), request_bit, 1, 1);
  copies_.command[4] |= 1u << request_bit;
  return true;
}

// Bits above 31 are refused because `1u << bit` would be undefined. The gate is the panel state
// bit on the card, not the request bit itself.
bool NcPanelWords::RaiseRequest(unsigned host_word2_bit, unsigned panel_word2_bit) {
  if (host_word2_bit > 31 || panel_word2_bit > 31) return false;
  NcOptionalHold hold(lock_);
  if (card_.ReadBits(PanelWordOffset(2), panel_word2_bit, 1) != 0) return false;
  card_.WriteBits(HostWordOffset(2), host_word2_bit, 1, 1);
  copies_.command[2] |= 1u << host_word2_bit;
  return true;
}

// The range check comes before the lock, so a bad `n` returns 0 without taking it.
uint32_t NcPanelWords::GetStatusLong(int n) const {
  if (n < 0 || n >= 16) return 0;
  NcOptionalHold hold(lock_);
  return copies_.status[n];
}

uint32_t NcPanelWords::GetCommandLong(int n) const {
  if (n < 0 || n >= 16) return 0;
  NcOptionalHold hold(lock_);
  return copies_.command[n];
}

}  // namespace zimo::nc
