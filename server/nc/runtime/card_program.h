// Card motion text that runs once, outside the part program: the lines are
// written to a spare motion program of the card and run in one coordinate
// system. An open rotary buffer is closed around the write and opened again
// (the card stores lines only in one buffer at a time).
#pragma once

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

}  // namespace zimo::nc
