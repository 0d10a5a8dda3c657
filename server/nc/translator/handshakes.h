// The handshake texts of a card line: the sequence-number and program-line
// handshakes every translated block ends with, the handshake block between
// blocks that tells the card which program, line and sequence it has reached,
// and the choice, after each block, of the parser's next state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zimo::nc {

class NcLineWriter;
struct NcBlockRecord;
struct NcGroupTable;

// Room for the longest line handshake and its blank:
// "M20=4294967295M22=4294967295DWE1000 ".
inline constexpr std::size_t kLineHandshakeWidth = 36;

// The handshake state of one coordinate system.
struct NcHandshakeState {
  uint32_t immediate_count = 0;  // consecutive handshakes without motion
  bool last_immediate = false;
  uint32_t next_sequence = 1;
  uint32_t sequence_sent = 0;
};

struct NcHandshakeSettings {
  uint32_t blocks_between_dwells = 10;  // System\ContNMBlocks
  uint32_t dwell_ms = 10;               // System\ContNMB_ms_Delay, at most 1000
};

// "M78=15" (coordinate system 0; M79 for 1), "==" once the block has moved;
// nothing for a number of 4294967295 or more. False when the line is full.
bool WriteSequenceHandshake(NcLineWriter& out, unsigned cs, double number, bool motion_emitted);

// The line handshake with its blank into text (at least kLineHandshakeWidth +
// 1 characters); returns its length. `waits` is set when the block moved or
// is a dwell: the card then assigns in step with the motion ("=="); else the
// assignment is immediate and every blocks_between_dwells-th one dwells.
std::size_t LineHandshakeText(char* text, unsigned cs, NcHandshakeState& state,
                              const NcHandshakeSettings& settings, uint32_t program_id,
                              uint32_t line, bool waits);

// Parser states chosen at the end of a block.
enum NcParserState : int {
  kParserRun = 0,
  kParserCalledEnd = 5,   // return from a called program
  kParserCall = 6,        // a call or a modal call
  kParserStopCall = 8,    // M70 to M73
  kParserProgramEnd = 9,  // M02, M30 or the end of the main program
};

// The handshake block for state (5 or more; nothing below):
// "BSTARTM20==<id>M22==<line>M24==<sequence>DWE10BSTOP", with STOP before
// BSTOP for states 8 and 9; M21, M23, M25 for coordinate system 1. Takes the
// next sequence number. Returns the length written, 0 when none.
std::size_t MakeHandshakeBlock(NcLineWriter& out, unsigned cs, int state,
                               NcHandshakeState& handshake, uint32_t program_id, uint32_t line);

// What the program around the block tells the end-of-block choice.
struct NcBlockEndInput {
  bool has_program = true;
  bool program_at_end = false;    // no more lines to parse
  bool called_program = false;    // called by another program
  bool modal_call_a = false;      // a modal call that runs after each move is on
};

enum class NcBlockEndAction {
  kNone,
  kQueueModalCall,   // queue the saved modal call text
  kKeepModalCall,    // keep this block's text as the modal call text
  kCancelModalCall,  // clear the calling program's modal call
};

struct NcBlockEnd {
  int state = kParserRun;
  bool handshake = false;  // a handshake block for state follows the block
  NcBlockEndAction action = NcBlockEndAction::kNone;
};

NcBlockEnd ChooseBlockEnd(const NcBlockRecord& block, const NcGroupTable& table,
                          const NcBlockEndInput& input);

}  // namespace zimo::nc
