/*
 * Writes one-off motion lines into the spare card program and runs them in a coordinate system.
 * NcOneOffPrograms serializes this under the shared sequence lock and records, per system, that it
 * was left pointing away so PointBack can restore it once.
 */
#include "nc/runtime/card_program.h"

#include "nc/language/nc_types.h"

namespace zimo::nc {

void RunOnceOnCard(NcCardSide& card, unsigned cs, bool rotary_open, bool older_card,
                   const std::vector<std::string>& lines) {
  const std::string program = std::to_string(kRunOnceProgram);
  if (rotary_open) card.SendCommand("CLOSE");
  card.SendCommand("OPEN PROG " + program + " CLEAR");
  for (const std::string& line : lines) card.SendCommand(line);
  card.SendCommand("CLOSE");
  // Systems are numbered from 1 on the card, so cs 0 sends "&1 B999 R".
  card.SendCommand("&" + std::to_string(cs + 1) + " B" + program + " R");
  if (rotary_open) card.SendCommand(older_card ? "OPEN ROT" : "OPEN BIN ROT");
}

void NcOneOffPrograms::Run(NcCardSide& card, unsigned cs, bool rotary_open, bool older_card,
                           const std::vector<std::string>& lines) {
  // Only two systems are tracked; cs 3 becomes 1.
  cs &= 1u;
  std::lock_guard<std::recursive_mutex> hold(sequence_);
  RunOnceOnCard(card, cs, rotary_open, older_card, lines);
  away_[cs] = true;
}

void NcOneOffPrograms::PointBack(NcCardSide& card, unsigned cs) {
  cs &= 1u;
  std::lock_guard<std::recursive_mutex> hold(sequence_);
  // exchange clears the flag as it reads it, so a second call sends no "B0".
  if (!away_[cs].exchange(false)) return;
  card.SendCommand("&" + std::to_string(cs + 1) + " B0");
}

}  // namespace zimo::nc
