// Card motion text that runs once, outside the part program: the lines are
// written to a spare motion program of the card and run in one coordinate
// system. An open rotary buffer is closed around the write and opened again
// (the card stores lines only in one buffer at a time).
//
// Running that program points the coordinate system at it; the card keeps
// the pointer, so a later "R" (the cycle start) would run the spare program
// again rather than the rotary buffer. Once the spare program has ended the
// system is pointed at its rotary buffer again ("B0").
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace zimo::nc {

class NcCardSide;

// The card program the lines are written to (cleared first).
inline constexpr int kRunOnceProgram = 999;

// Sends "OPEN PROG 999 CLEAR", the lines, "CLOSE" and "&<cs+1> B999 R";
// with `rotary_open` a "CLOSE" before and the rotary buffer's opening after
// ("OPEN ROT" on an older card, "OPEN BIN ROT" on a SPRAN card).
void RunOnceOnCard(NcCardSide& card, unsigned cs, bool rotary_open, bool older_card,
                   const std::vector<std::string>& lines);

// A controller's one-off programs: each sequence goes out whole under the
// controller's rotary-sequence lock (no ring reset, no other one-off program
// in between), and the systems left pointing at the spare program are
// remembered until pointed back.
class NcOneOffPrograms {
 public:
  explicit NcOneOffPrograms(std::recursive_mutex& sequence) : sequence_(sequence) {}

  // RunOnceOnCard under the sequence lock; cs then points away.
  void Run(NcCardSide& card, unsigned cs, bool rotary_open, bool older_card,
           const std::vector<std::string>& lines);
  // Whether cs was left pointing at the spare program.
  bool PointsAway(unsigned cs) const { return away_[cs & 1u].load(); }
  // Sends "&<cs+1> B0" when cs points away; the caller has seen the system
  // run no program (the card refuses "B" while it runs).
  void PointBack(NcCardSide& card, unsigned cs);
  // The lock a caller holds over its check of the card and the sending.
  std::recursive_mutex& sequence() { return sequence_; }

 private:
  std::recursive_mutex& sequence_;
  std::atomic<bool> away_[2] = {false, false};
};

}  // namespace zimo::nc
