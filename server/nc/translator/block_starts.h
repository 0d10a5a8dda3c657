// Where the blocks of the main program start, in the card's coordinates, as
// far as the translator can follow the card from the text it writes: the
// rest of an arc an abort cut short needs the point its block started from
// when the block's own words do not give it (absolute mode).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zimo::nc {

// A point in the card's coordinates, axis slot by axis slot (A to W), each
// in the axis's units; an axis whose place is not known has its flag clear.
struct NcCardPoint {
  bool known[9] = {};
  double at[9] = {};
};

class NcBlockStarts {
 public:
  // The lines translated last, the furthest the card can be behind the
  // translator and still be found; a line further back is not known.
  static constexpr std::size_t kWindow = 4096;

  // The card's run starts over (a rewind, a search, a resume): what went
  // before is discarded, nothing of the card's place is known.
  void Restart();
  // The block of line `line` of main program `program` starts at `start`;
  // a block of another main program (the MDI's) starts the lines over, from
  // a place not known.
  void Record(uint32_t program, uint32_t line, const NcCardPoint& start);
  // Where the line started, when the window holds one translation of it and
  // it was the first since the restart (a line run again, by a jump back or
  // a loop, could be either run on the card); else null.
  const NcCardPoint* StartOf(uint32_t program, uint32_t line) const;

  // Where the card stands after the blocks translated so far.
  NcCardPoint current;

 private:
  struct Entry {
    uint32_t line = 0;
    bool first = false;
    NcCardPoint start;
  };
  std::vector<Entry> ring_;
  std::size_t next_ = 0;
  std::size_t count_ = 0;
  uint32_t highest_ = 0;  // the furthest line translated since the restart
  uint32_t program_ = 0;  // whose lines the window holds
};

}  // namespace zimo::nc
