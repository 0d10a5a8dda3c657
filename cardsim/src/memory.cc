/*
 * Simulates a card's word-addressed memory: P program words, X/Y data cell pairs, and a
 * dual-ported RAM (DPR) byte window that replaces X/Y cells over a movable range of card
 * addresses. Words below kPages*kPageWords sit in pages that are created on first write, and
 * higher addresses go to maps, so unwritten words read 0. Every access holds mu_. The DPR write
 * hook and the watch hook are copied under the lock and called after it is dropped, so a hook may
 * call back into Memory. Hold, then the *Held methods, then Release batch several writes under one
 * lock and defer their notifications until Release.
 */
#include "cardsim/memory.h"

#include <cstring>

#include "cardsim/card_word.h"

namespace zimo::cardsim {

namespace {
// Guards the shift because 1u << 32 is undefined; for example, width 5 gives 0x1F.
uint32_t WidthMask(int width) {
  return width >= 32 ? 0xFFFFFFFFu : (width <= 0 ? 0u : (1u << width) - 1u);
}
}  // namespace

Memory::Memory(uint32_t dpr_card_base)
    : dpr_base_(dpr_card_base), cell_pages_(kPages), program_pages_(kPages), dpr_(kDprSize, 0) {}

uint32_t Memory::Read(Space space, uint32_t address) const {
  std::lock_guard<std::mutex> lock(mu_);
  return ReadLocked(space, address);
}

// The old value is read only while watches exist. Notify and ReportChanges lock mu_ themselves, so
// they run after the scope closes.
void Memory::Write(Space space, uint32_t address, uint32_t value) {
  bool in_dpr;
  std::vector<WordChange> changes;
  {
    std::lock_guard<std::mutex> lock(mu_);
    uint32_t old = watching_ ? ReadLocked(space, address) : 0;
    WriteLocked(space, address, value);
    // Relies on unsigned wraparound: an address below dpr_base_ becomes huge and fails the test. P
    // space never maps to DPR.
    in_dpr = space != Space::kP && address - dpr_base_ < kDprWords;
    if (watching_) CollectChange(space, address, old, &changes);
  }
  if (in_dpr) Notify(static_cast<size_t>(address - dpr_base_) * 4, 4);
  ReportChanges(changes);
}

void Memory::Watch(Space space, uint32_t address) {
  std::lock_guard<std::mutex> lock(mu_);
  // Keys are cut to 24 bits, and CollectChange looks them up the same way.
  watched_.insert({space, address & word::kMask24});
  watching_ = true;
}

void Memory::ClearWatches() {
  std::lock_guard<std::mutex> lock(mu_);
  watched_.clear();
  watching_ = false;
}

void Memory::SetWatchHook(std::function<void(const WordChange&)> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  watch_hook_ = std::move(hook);
}

void Memory::CollectChange(Space space, uint32_t address, uint32_t old,
                           std::vector<WordChange>* changes) const {
  // The new value is read back after the write, so a write that masking or stuck bits leave
  // unchanged is not reported.
  if (watched_.count({space, address & word::kMask24}) == 0) return;
  uint32_t now = ReadLocked(space, address);
  if (now != old) changes->push_back({space, address, old, now});
}

void Memory::ReportChanges(const std::vector<WordChange>& changes) {
  if (changes.empty()) return;
  std::function<void(const WordChange&)> hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    hook = watch_hook_;
  }
  if (!hook) return;
  for (const WordChange& c : changes) hook(c);
}

// Caller must hold mu_. The DPR test comes before the cell pages, so the window shadows cells at
// those addresses. Each DPR word takes 4 bytes, Y at bytes 0–1 and X at bytes 2–3, little-endian
// and 16 bits wide. For example, X at dpr_base_+3 reads bytes 14 and 15.
uint32_t Memory::ReadLocked(Space space, uint32_t address) const {
  if (space == Space::kP) {
    if (address < kPages * kPageWords) {
      const ProgramPage* page = program_pages_[address >> kPageBits].get();
      return page == nullptr ? 0 : page->words[address & (kPageWords - 1)];
    }
    auto it = far_program_.find(address);
    return it == far_program_.end() ? 0 : it->second;
  }
  if (address - dpr_base_ < kDprWords) {
    size_t at = static_cast<size_t>(address - dpr_base_) * 4 + (space == Space::kX ? 2 : 0);
    return static_cast<uint32_t>(dpr_[at]) | (static_cast<uint32_t>(dpr_[at + 1]) << 8);
  }
  if (address < kPages * kPageWords) {
    const CellPage* page = cell_pages_[address >> kPageBits].get();
    if (page == nullptr) return 0;
    const Cell& cell = page->words[address & (kPageWords - 1)];
    return space == Space::kX ? cell.x : cell.y;
  }
  auto it = far_cells_.find(address);
  if (it == far_cells_.end()) return 0;
  return space == Space::kX ? it->second.x : it->second.y;
}

// Every space keeps 24 bits, and DPR keeps only the low 16 of them. Each P write bumps
// program_generation_ so that readers can notice program changes. After a DPR write, stuck bits
// are forced again.
void Memory::WriteLocked(Space space, uint32_t address, uint32_t value) {
  value &= word::kMask24;
  if (space == Space::kP) {
    if (address < kPages * kPageWords) {
      std::unique_ptr<ProgramPage>& page = program_pages_[address >> kPageBits];
      if (page == nullptr) page = std::make_unique<ProgramPage>();
      page->words[address & (kPageWords - 1)] = value;
    } else {
      far_program_[address] = value;
    }
    program_generation_.fetch_add(1, std::memory_order_release);
    return;
  }
  if (address - dpr_base_ < kDprWords) {
    size_t at = static_cast<size_t>(address - dpr_base_) * 4 + (space == Space::kX ? 2 : 0);
    dpr_[at] = static_cast<uint8_t>(value);
    dpr_[at + 1] = static_cast<uint8_t>(value >> 8);
    ApplyStuckLocked(at, 2);
    return;
  }
  Cell* cell = nullptr;
  if (address < kPages * kPageWords) {
    std::unique_ptr<CellPage>& page = cell_pages_[address >> kPageBits];
    if (page == nullptr) page = std::make_unique<CellPage>();
    cell = &page->words[address & (kPageWords - 1)];
  } else {
    cell = &far_cells_[address];
  }
  (space == Space::kX ? cell->x : cell->y) = value;
}

// Leaves mu_ locked; each call must be matched by Release, and only *Held methods may run in
// between, because the locking ones would block on mu_.
void Memory::Hold() { mu_.lock(); }

void Memory::WriteHeld(Space space, uint32_t address, uint32_t value) {
  const uint32_t old = watching_ ? ReadLocked(space, address) : 0;
  WriteLocked(space, address, value);
  if (space != Space::kP && address - dpr_base_ < kDprWords) {
    const size_t offset = static_cast<size_t>(address - dpr_base_) * 4;
    // Only the last entry is compared, so the X and Y halves of one pair share a single range.
    if (held_dpr_.empty() || held_dpr_.back().first != offset) held_dpr_.emplace_back(offset, 4);
  }
  if (watching_) CollectChange(space, address, old, &held_changes_);
}

// X holds the high 24 bits and Y the low 24.
int64_t Memory::ReadFixed48Held(uint32_t address) const {
  return word::DecodeFixed48((static_cast<uint64_t>(ReadLocked(Space::kX, address)) << 24) |
                             ReadLocked(Space::kY, address));
}

void Memory::WriteFixed48Held(uint32_t address, double value) {
  const uint64_t pair = word::EncodeFixed48(value);
  WriteHeld(Space::kX, address, static_cast<uint32_t>(pair >> 24));
  WriteHeld(Space::kY, address, static_cast<uint32_t>(pair));
}

// Batched ranges and changes are swapped out before unlocking, so the next Hold starts empty, and
// the hooks run unlocked.
void Memory::Release() {
  if (held_dpr_.empty() && held_changes_.empty()) {
    mu_.unlock();
    return;
  }
  std::vector<std::pair<size_t, size_t>> ranges;
  std::vector<WordChange> changes;
  ranges.swap(held_dpr_);
  changes.swap(held_changes_);
  mu_.unlock();
  for (const auto& [offset, length] : ranges) Notify(offset, length);
  ReportChanges(changes);
}

uint64_t Memory::ReadPair(uint32_t address) const {
  std::lock_guard<std::mutex> lock(mu_);
  return (static_cast<uint64_t>(ReadLocked(Space::kX, address)) << 24) |
         ReadLocked(Space::kY, address);
}

// For example, 0x123456789ABC stores X=0x123456 and Y=0x789ABC; WriteLocked drops the higher bits.
// The in_dpr test skips the kP check because both halves are X/Y.
void Memory::WritePair(uint32_t address, uint64_t value) {
  bool in_dpr;
  std::vector<WordChange> changes;
  {
    std::lock_guard<std::mutex> lock(mu_);
    uint32_t old_x = watching_ ? ReadLocked(Space::kX, address) : 0;
    uint32_t old_y = watching_ ? ReadLocked(Space::kY, address) : 0;
    WriteLocked(Space::kX, address, static_cast<uint32_t>(value >> 24));
    WriteLocked(Space::kY, address, static_cast<uint32_t>(value));
    in_dpr = address - dpr_base_ < kDprWords;
    if (watching_) {
      CollectChange(Space::kX, address, old_x, &changes);
      CollectChange(Space::kY, address, old_y, &changes);
    }
  }
  if (in_dpr) Notify(static_cast<size_t>(address - dpr_base_) * 4, 4);
  ReportChanges(changes);
}

double Memory::ReadFloat48(uint32_t address) const {
  return word::DecodeFloat48(ReadPair(address));
}

void Memory::WriteFloat48(uint32_t address, double value) {
  WritePair(address, word::EncodeFloat48(value));
}

int64_t Memory::ReadFixed48(uint32_t address) const {
  return word::DecodeFixed48(ReadPair(address));
}

void Memory::WriteFixed48(uint32_t address, double value) {
  WritePair(address, word::EncodeFixed48(value));
}

uint32_t Memory::dpr_card_base() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dpr_base_;
}

void Memory::set_dpr_card_base(uint32_t base) {
  std::lock_guard<std::mutex> lock(mu_);
  dpr_base_ = base;
}

bool Memory::InDpr(uint32_t card_address) const {
  std::lock_guard<std::mutex> lock(mu_);
  return card_address - dpr_base_ < kDprWords;
}

// The check is written as length > kDprSize - offset so that offset+length cannot overflow. Out of
// range, out is zeroed and false is returned.
bool Memory::ReadDpr(size_t offset, void* out, size_t length) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (offset > kDprSize || length > kDprSize - offset) {
    std::memset(out, 0, length);
    return false;
  }
  std::memcpy(out, dpr_.data() + offset, length);
  return true;
}

bool Memory::WriteDpr(size_t offset, const void* in, size_t length) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (offset > kDprSize || length > kDprSize - offset) return false;
    std::memcpy(dpr_.data() + offset, in, length);
    ApplyStuckLocked(offset, length);
  }
  Notify(offset, length);
  return true;
}

// Reads in host byte order; an out-of-range offset gives 0.
uint16_t Memory::DprWord(size_t offset) const {
  uint16_t v = 0;
  ReadDpr(offset, &v, sizeof v);
  return v;
}

bool Memory::SetDprWord(size_t offset, uint16_t value) {
  return WriteDpr(offset, &value, sizeof value);
}

uint32_t Memory::DprDword(size_t offset) const {
  uint32_t v = 0;
  ReadDpr(offset, &v, sizeof v);
  return v;
}

bool Memory::SetDprDword(size_t offset, uint32_t value) {
  return WriteDpr(offset, &value, sizeof value);
}

// For example, first 4 and width 3 give mask 0x70 and return bits 4–6. Bits past 31 are shifted
// out of the mask.
uint32_t Memory::DprBits(size_t offset, int first, int width) const {
  if (first < 0 || first > 31) return 0;
  uint32_t mask = WidthMask(width) << first;
  return (DprDword(offset) & mask) >> first;
}

// The offset must leave 4 bytes in the window. For example, with old 0xFF, first 4, width 2 and
// value 1: mask 0x30, so now = 0xCF | 0x10 = 0xDF.
bool Memory::SetDprBits(size_t offset, int first, int width, uint32_t value) {
  if (first < 0 || first > 31) return false;
  uint32_t mask = WidthMask(width) << first;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (offset > kDprSize - 4) return false;
    uint32_t old;
    std::memcpy(&old, dpr_.data() + offset, 4);
    uint32_t now = (old & ~mask) | ((value << first) & mask);
    std::memcpy(dpr_.data() + offset, &now, 4);
    ApplyStuckLocked(offset, 4);
  }
  Notify(offset, 4);
  return true;
}

// The offset is rounded down to its 4-byte word, and a later call on that word replaces the
// earlier one. The bits are forced at once and after each later DPR write.
void Memory::StickDprBits(size_t offset, uint32_t mask, uint32_t value) {
  std::lock_guard<std::mutex> lock(mu_);
  offset &= ~size_t{3};
  if (offset > kDprSize - 4) return;
  stuck_[offset] = {mask, value & mask};
  ++stuck_generation_;
  ApplyStuckLocked(offset, 4);
}

void Memory::ClearStuckBits() {
  std::lock_guard<std::mutex> lock(mu_);
  stuck_.clear();
  ++stuck_generation_;
}

// Checks every aligned word that overlaps the range; for example, 2 bytes at offset 6 check the
// word at 4.
void Memory::ApplyStuckLocked(size_t first_byte, size_t length) {
  if (stuck_.empty() || length == 0) return;
  size_t from = first_byte & ~size_t{3};
  size_t to = first_byte + length;
  for (size_t at = from; at < to && at + 4 <= kDprSize; at += 4) {
    auto it = stuck_.find(at);
    if (it == stuck_.end()) continue;
    uint32_t v;
    std::memcpy(&v, dpr_.data() + at, 4);
    v = (v & ~it->second.first) | it->second.second;
    std::memcpy(dpr_.data() + at, &v, 4);
  }
}

void Memory::SetDprWriteHook(std::function<void(size_t, size_t)> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  write_hook_ = std::move(hook);
}

void Memory::Notify(size_t offset, size_t length) {
  std::function<void(size_t, size_t)> hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    hook = write_hook_;
  }
  if (hook) hook(offset, length);
}

// Stuck bits are reapplied after zeroing, so they survive Clear. Watches and hooks stay set, and
// the whole window is announced.
void Memory::Clear() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& page : cell_pages_) page.reset();
    for (auto& page : program_pages_) page.reset();
    far_cells_.clear();
    far_program_.clear();
    program_generation_.fetch_add(1, std::memory_order_release);
    std::fill(dpr_.begin(), dpr_.end(), 0);
    ApplyStuckLocked(0, kDprSize);
  }
  Notify(0, kDprSize);
}

}  // namespace zimo::cardsim
