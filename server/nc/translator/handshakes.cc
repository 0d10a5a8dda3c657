/*
 * Builds the handshake texts that end card lines, and chooses the parser state after each block.
 * The sequence and line handshakes write M assignments; their "==" form waits for motion.
 * LineHandshakeText counts consecutive immediate handshakes in the coordinate system's
 * NcHandshakeState so it can insert a dwell now and then. ChooseBlockEnd decides from the block's
 * M words and group-0 code whether a handshake block follows, and MakeHandshakeBlock writes that
 * block, taking the next sequence number from the same state.
 */
#include "nc/translator/handshakes.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "nc/language/block_record.h"
#include "nc/language/group_table.h"
#include "nc/translator/line_writer.h"

namespace zimo::nc {

bool WriteSequenceHandshake(NcLineWriter& out, unsigned cs, double number, bool motion_emitted) {
  // Numbers at or above this bound write nothing and still report success.
  if (number >= 4294967295.0) return true;
  const int m = cs == 0 ? 78 : 79;
  // A whole number (not -0) needs no rounding.
  if (!std::signbit(number) && number == std::floor(number)) {
    NcShortText text;
    text.Add("M").Add(static_cast<uint64_t>(m)).Add(motion_emitted ? "==" : "=");
    text.Add(static_cast<uint64_t>(number));
    return out.Put(text.view());
  }
  return motion_emitted ? out.Printf("M%d==%.0f", m, number) : out.Printf("M%d=%.0f", m, number);
}

std::size_t LineHandshakeText(char* text, unsigned cs, NcHandshakeState& state,
                              const NcHandshakeSettings& settings, uint32_t program_id,
                              uint32_t line, bool waits) {
  const int program_m = cs == 0 ? 20 : 21;
  const int line_m = cs == 0 ? 22 : 23;
  // "M20==<id>M22==<line> " when the block waits, else "M20=<id>M22=<line> "
  // with "DWE<ms>" before the blank on every so many blocks.
  const char* equals = waits ? "==" : "=";
  NcShortText shown;
  shown.Add("M").Add(static_cast<uint64_t>(program_m)).Add(equals).Add(program_id);
  shown.Add("M").Add(static_cast<uint64_t>(line_m)).Add(equals).Add(line);
  if (waits) {
    // A waiting handshake after a run of immediate ones restarts the count. With
    // blocks_between_dwells at 10, the 10th and 20th consecutive immediate handshakes each get the
    // dwell.
    if (state.last_immediate) state.immediate_count = 0;
    state.last_immediate = false;
  } else {
    ++state.immediate_count;
    state.last_immediate = true;
    const uint32_t every = settings.blocks_between_dwells;
    // A setting of 0 turns the dwells off, and the check also keeps the modulo from dividing by
    // zero.
    const bool dwell = every != 0 && state.immediate_count % every == 0;
    // The dwell is capped: a setting of 2500 still writes "DWE1000".
    const unsigned ms = settings.dwell_ms > 1000 ? 1000 : settings.dwell_ms;
    if (dwell) shown.Add("DWE").Add(ms);
  }
  shown.Add(" ");
  // As a bounded print: at most the field's width kept, the whole length
  // returned.
  const std::size_t n = shown.view().size();
  // Text past kLineHandshakeWidth is dropped; the caller can compare the returned length with the
  // width to see whether anything was lost.
  const std::size_t kept = n < kLineHandshakeWidth ? n : kLineHandshakeWidth;
  std::memcpy(text, shown.view().data(), kept);
  text[kept] = '\0';
  return n;
}

std::size_t MakeHandshakeBlock(NcLineWriter& out, unsigned cs, int state,
                               NcHandshakeState& handshake, uint32_t program_id, uint32_t line) {
  // The run state gets no handshake block.
  if (state < kParserCalledEnd) return 0;
  const std::size_t start = out.size();
  // The sequence number is used up before writing, so a Printf that fails still advances
  // next_sequence.
  handshake.sequence_sent = handshake.next_sequence++;
  const char* stop = state >= kParserStopCall ? "STOP" : "";
  const unsigned base = cs == 0 ? 20 : 21;
  if (!out.Printf("BSTARTM%u==%luM%u==%luM%u==%luDWE10%sBSTOP", base,
                  static_cast<unsigned long>(program_id), base + 2,
                  static_cast<unsigned long>(line), base + 4,
                  static_cast<unsigned long>(handshake.sequence_sent), stop)) {
    return 0;
  }
  return out.size() - start;
}

NcBlockEnd ChooseBlockEnd(const NcBlockRecord& block, const NcGroupTable& table,
                          const NcBlockEndInput& input) {
  NcBlockEnd end;
  // Without a program the result is the run state with no handshake.
  if (!input.has_program) return end;
  const auto handshake = [&end](int state) {
    end.state = state;
    end.handshake = true;
    return end;
  };
  // The M words are checked in a fixed order: a block holding both M98 and M30 ends the program
  // rather than calling.
  if (block.m_count > 0) {
    if (block.m_flags[2] || block.m_flags[30]) return handshake(kParserProgramEnd);
    if (block.m_flags[99]) return handshake(kParserCalledEnd);
    if (block.m_flags[98]) return handshake(kParserCall);
    if (block.m_flags[70] || block.m_flags[71] || block.m_flags[72] || block.m_flags[73]) {
      return handshake(kParserStopCall);
    }
  }
  // The end of the program's lines outranks any G code of the block.
  if (input.program_at_end) {
    return handshake(input.called_program ? kParserCalledEnd : kParserProgramEnd);
  }
  // The group-0 code counts only when the block actually carries a G word.
  const bool group0 = block.addr_count[kSlotG] > 0 && block.group_present[0] != 0;
  const int32_t code = block.group_code[0];
  if (!group0) {
    // Under an armed modal call, a motion block without a group-0 code queues the saved call and
    // runs it now.
    if (input.modal_call_a && block.motion_block != 0) {
      end.action = NcBlockEndAction::kQueueModalCall;
      return handshake(kParserCall);
    }
    if (block.call_modal_b != 0) return handshake(kParserCall);
    return end;
  }
  // The codes are compared through the configured table, not as fixed numbers.
  if (code == table[kMacroCall] || code == table[kMacroCallB]) return handshake(kParserCall);
  if (code == table[kMacroCallA]) {
    // G66 only arms the call: it runs after each later move, not here.
    end.action = NcBlockEndAction::kKeepModalCall;
    return end;
  }
  // Cancelling keeps the run state and asks for no handshake.
  if (code == table[kMacroCallCancel]) end.action = NcBlockEndAction::kCancelModalCall;
  return end;
}

}  // namespace zimo::nc
