#include "nc/language/macro_call.h"

#include <cstring>
#include <string>

#include "nc/language/block_record.h"
#include "nc/language/code_error.h"

namespace zimo::nc {

namespace {

constexpr uint32_t kErrAliasOpen = 0xC011002B;
constexpr uint32_t kErrG65Open = 0xC011002C;
constexpr uint32_t kErrM98Open = 0xC011002D;
constexpr uint32_t kErrG65NoName = 0xC011002E;
constexpr uint32_t kErrM98NoName = 0xC011002F;

}  // namespace

bool StartMacroCall(NcMacroContext& ctx, NcCallPort& port) {
  NcBlockRecord& b = *ctx.block;
  const bool macro = b.call_simple != 0 || b.call_modal_a != 0 || b.call_modal_b != 0;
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
    repeat = l > 0 ? static_cast<uint32_t>(l) : 0;
  }
  if (repeat == 0) repeat = 1;
  const int alias = ctx.aliases != nullptr ? ctx.aliases->pending : -1;
  std::string path;
  if (!port.SubprogramPath(b, &path) || path.empty()) {
    CodeError(*ctx.card, ctx.cs, ctx.line_number, macro ? kErrG65NoName : kErrM98NoName);
    if (alias >= 0) EndMacroCall(ctx, alias);
    return false;
  }
  const uint32_t program = p_given ? static_cast<uint32_t>(b.addr_value[kSlotP]) : 0;
  NcMacroLevel* called = port.CallProgram(path, repeat, p_given, program);
  if (called == nullptr) {
    const uint32_t id = alias >= 0 ? kErrAliasOpen : macro ? kErrG65Open : kErrM98Open;
    CodeError(*ctx.card, ctx.cs, ctx.line_number, id, {path});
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
  if (ctx.aliases != nullptr) {
    if (alias_index >= 0 && alias_index < NcAliasTable::kEntries) {
      ctx.aliases->entry[alias_index].active = 0;
    }
    if (ctx.aliases->pending == alias_index) ctx.aliases->pending = -1;
  }
}

}  // namespace zimo::nc
