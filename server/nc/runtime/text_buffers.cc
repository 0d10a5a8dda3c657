// Text buffers: client text put into the MDI buffer or the current program.
// The text is kept in memory of the buffer's own, never in a program file.
#include <string>

#include "nc/runtime/controller.h"

namespace zimo::nc {

size_t NcControl::SetTextBuffer(unsigned cs, bool mdi, std::string_view text, uint32_t repeat) {
  NcHold buffer(locks_.buffer(cs));
  std::string reply;
  card_.Ask(std::string(1, '\x01'), &reply, 10);
  NcCoordSysState& s = cs_[cs & 1u];
  NcProgramBuffer* program = mdi ? s.mdiProgram.get() : s.currentProgram;
  if (program == nullptr) return 0;
  program->text.assign(text);
  if (text.size() > 1 && !(text.size() >= 2 && text.substr(text.size() - 2) == "\r\n")) {
    program->text += "\r\n";
  }
  program->repeat_total = repeat == 0 ? 1 : repeat;
  // New text is a new program: no roughing cycle's contour collection of
  // the text before goes on in it.
  program->block.capture_flag = 0;
  BuildLineIndex(*program);
  return text.size();
}

size_t NcControl::LoadTextBuffer(unsigned cs, std::string_view text, uint32_t repeat) {
  NcHold buffer(locks_.buffer(cs));
  const size_t n = SetTextBuffer(cs, true, text, repeat);
  RewindProgram(cs, true);
  return n;
}

std::string NcControl::ShowTextBuffer(unsigned cs, bool mdi) {
  NcHold buffer(locks_.buffer(cs));
  NcCoordSysState& s = cs_[cs & 1u];
  const NcProgramBuffer* program = mdi ? s.mdiProgram.get() : s.currentProgram;
  return program == nullptr ? std::string() : program->text;
}

void NcControl::ClearTextBuffer(unsigned cs) {
  NcHold buffer(locks_.buffer(cs));
  NcCoordSysState& s = cs_[cs & 1u];
  if (s.currentProgram == nullptr) return;
  s.currentProgram->parse_line = 0;
  s.currentProgram->line_count = 0;
  s.currentProgram->line_start.clear();
  s.currentProgram->line_length.clear();
  s.currentProgram->search_text.clear();
}

}  // namespace zimo::nc
