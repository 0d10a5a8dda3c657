// The parser thread of a controller: one state machine per coordinate
// system. State 0 reads, parses and translates lines ahead of the card and
// queues them with their handshakes; states 5 to 9 wait until the card
// reports the handshake block's sequence, then end or call a program, run a
// held statement line, toggle the log flags or end the main program.
#pragma once

namespace zimo::nc {

class NcControl;

struct NcParser {
  // The thread's body: runs while the controller's parser run flag is set.
  static void Run(NcControl& c);
  // One pass over coordinate system cs.
  static void Pass(NcControl& c, unsigned cs);
};

}  // namespace zimo::nc
