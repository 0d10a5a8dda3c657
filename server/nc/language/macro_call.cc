#include "nc/language/macro_call.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "nc/language/block_record.h"
#include "nc/language/code_error.h"
#include "nc/language/error_ids.h"

namespace zimo::nc {

namespace {

constexpr uint32_t kErrAliasOpen = 0xC011002B;
constexpr uint32_t kErrG65Open = 0xC011002C;
constexpr uint32_t kErrM98Open = 0xC011002D;
constexpr uint32_t kErrG65NoName = 0xC011002E;
constexpr uint32_t kErrM98NoName = 0xC011002F;

}  // namespace

NcModalCallState SaveModalCall(const NcBlockRecord& b, const NcLocalVariables& locals) {
  NcModalCallState s;
  s.active = b.call_modal_a != 0 || b.call_modal_b != 0;
  if (!s.active) return s;
  s.call_modal_a = b.call_modal_a;
  s.call_modal_b = b.call_modal_b;
  s.program_number_given = b.program_number_given;
  s.program_number = b.program_number;
  s.repeat_count_given = b.repeat_count_given;
  s.repeat_count = b.repeat_count;
  s.call_file_name = b.call_file_name;
  s.modal_call_text = b.modal_call_text;
  // G66's arguments serve each of its calls up to G67; G66.1 takes each
  // block's own words, which end with the call.
  if (b.call_modal_a == 0) return s;
  for (int i = 0; i < 100; ++i) {
    if (locals.set[i] != 0) {
      s.arguments.value[i] = locals.value[i];
      s.arguments.set[i] = locals.set[i];
    }
  }
  return s;
}

void RestoreModalCall(const NcModalCallState& s, NcBlockRecord& b, NcLocalVariables& locals) {
  if (!s.active) return;
  b.call_modal_a = s.call_modal_a;
  b.call_modal_b = s.call_modal_b;
  b.program_number_given = s.program_number_given;
  b.program_number = s.program_number;
  b.repeat_count_given = s.repeat_count_given;
  b.repeat_count = s.repeat_count;
  const auto copy = [](char* to, std::size_t size, const std::string& from) {
    const std::size_t n = std::min(from.size(), size - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
  };
  copy(b.call_file_name, sizeof b.call_file_name, s.call_file_name);
  copy(b.modal_call_text, sizeof b.modal_call_text, s.modal_call_text);
  for (int i = 0; i < 100; ++i) {
    locals.set[i] = s.arguments.set[i];
    if (s.arguments.set[i] != 0) locals.value[i] = s.arguments.value[i];
  }
}

bool StartMacroCall(NcMacroContext& ctx, NcCallPort& port) {
  NcBlockRecord& b = *ctx.block;
  // An M98 calls its own program as a subprogram, a modal call being on or
  // not; a G65 or alias of the block calls as a macro.
  const bool m98 = b.m_count > 0 && b.m_flags[98] != 0;
  const bool macro =
      b.call_simple != 0 || (!m98 && (b.call_modal_a != 0 || b.call_modal_b != 0));
  b.call_simple = 0;  // a single call is tried once; the modal ones stay
  uint32_t repeat = 1;
  bool p_given = b.addr_count[kSlotP] != 0;
  if (macro) {
    if (b.repeat_count_given != 0) repeat = b.repeat_count;
    if (b.program_number_given != 0) {
      b.addr_value[kSlotP] = b.program_number;
      ++b.addr_count[kSlotP];
      p_given = true;
    } else {
      SetComment(b, b.call_file_name);
    }
  } else if (b.addr_count[kSlotL] != 0) {
    const double l = b.addr_value[kSlotL];
    if (!PassCountFits(l)) {
      CodeError(*ctx.card, ctx.cs, ctx.line_number, kErrLetterCodeInvalid, {"L"});
      return false;
    }
    repeat = l > 0 ? static_cast<uint32_t>(l) : 0;
  }
  if (repeat == 0) repeat = 1;
  // A call that names its program by a file name (G66 (SUB.NC)) calls that
  // program: a P word of the line it follows (a work system's, a cycle's) is
  // no program number of the call.
  const NcBlockRecord* named = &b;
  NcBlockRecord by_name;
  if (macro && b.program_number_given == 0 && b.addr_count[kSlotP] != 0) {
    by_name = b;
    by_name.addr_count[kSlotP] = 0;
    named = &by_name;
    p_given = false;
  }
  const int alias = ctx.aliases != nullptr ? ctx.aliases->pending : -1;
  std::string path;
  if (!port.SubprogramPath(*named, &path) || path.empty()) {
    CodeError(*ctx.card, ctx.cs, ctx.line_number, macro ? kErrG65NoName : kErrM98NoName);
    if (alias >= 0) EndMacroCall(ctx, alias);
    return false;
  }
  const uint32_t program = p_given ? static_cast<uint32_t>(b.addr_value[kSlotP]) : 0;
  NcMacroLevel* called = port.CallProgram(path, repeat, p_given, program);
  if (called == nullptr) {
    if (!port.RefusalRecorded()) {
      const uint32_t id = alias >= 0 ? kErrAliasOpen : macro ? kErrG65Open : kErrM98Open;
      CodeError(*ctx.card, ctx.cs, ctx.line_number, id, {path});
    }
    if (alias >= 0) EndMacroCall(ctx, alias);
    return false;
  }
  called->macro_call = macro;
  if (macro) {
    const NcLocalVariables& from = ctx.level->Macro().locals;
    for (int i = 0; i < 100; ++i) {
      if (from.set[i] != 0) called->locals.value[i] = from.value[i];
    }
    if (alias >= 0 && alias < NcAliasTable::kEntries) {
      called->alias_index = alias;
      ctx.aliases->pending = -1;
    }
  }
  return true;
}

void EndMacroCall(NcMacroContext& ctx, int alias_index) {
  if (ctx.level != nullptr) {
    std::memset(ctx.level->Macro().locals.set, 0, sizeof ctx.level->Macro().locals.set);
  }
  if (ctx.aliases != nullptr) FreeAlias(*ctx.aliases, alias_index);
}

}  // namespace zimo::nc
