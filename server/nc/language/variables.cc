/*
 * Reads and writes NC macro variables by number, and loads and saves the common variables to a
 * text file. Numbers 1..99 are the locals of cs & 1, and the commons are kept under their mutex.
 * The other numbers read card I/O bits and words, tool, modal, position and offset values. A write
 * the card must carry out becomes words of the current block record: a group 0 code with L, P, R,
 * Q or axis words. A thread_local Evaluating binds the current line cursor, so a Report ends that
 * line. Loading checks the whole file before taking any value, and a file it cannot read is kept
 * from being saved over.
 */
#include "nc/language/variables.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "nc/language/block_record.h"
#include "nc/language/code_error.h"
#include "nc/language/error_ids.h"
#include "nc/language/group_table.h"
#include "nc/language/operators.h"
#include "platform/text_file.h"
#include "platform/win_error.h"

namespace zimo::nc {

namespace {

constexpr uint32_t kErrNotImplemented = 0xC0110038;
constexpr uint32_t kErrIllegalReference = 0xC0110039;
constexpr uint32_t kErrCardQuery = 0xC0110044;

bool InGroup(long n, long first, long last) { return n >= first && n <= last; }
// Group 1 is 100..499 and group 2 is 500..999; every other number is group 0, which no range may
// use.
int GroupOf(long n) { return InGroup(n, 100, 499) ? 1 : InGroup(n, 500, 999) ? 2 : 0; }
bool IsCommon(int number) {
  return number >= NcCommonVariables::kFirst && number <= NcCommonVariables::kLast;
}

// A range must lie inside one group: 450..520 spans both and is refused, which is why a save
// splits the settings' range at 500.
bool ValidRange(long from, long to) {
  return GroupOf(from) != 0 && GroupOf(from) == GroupOf(to) && from <= to;
}

// Records two messages: the unable-to-open message naming the shown path, then the system error
// with its Win32 id and strerror text.
void ReportFileFailure(NcCardSide& card, std::string_view shown, int err) {
  NcErrorReport report;
  report.id = kMsgUnableToOpen;
  report.mode = NcErrorMode::kMessage;
  report.type = NcErrorType::kOperatorMessage;
  report.text = FormatNcMessage(kMsgUnableToOpen, {shown});
  card.RecordError(0, report);
  NcErrorReport system;
  system.id = platform::Win32ErrorFromErrno(err);
  system.mode = NcErrorMode::kMessage;
  system.type = NcErrorType::kOperatorMessage;
  system.text = std::strerror(err);
  card.RecordError(0, system);
}

// A decimal number of a range line; false when none stands there or it is 0
// or at the limits of a long.
bool RangeNumber(const char*& p, long* out) {
  char* end = nullptr;
  // errno is reset so that an ERANGE left by an earlier call is not taken as this number's
  // overflow.
  errno = 0;
  const long v = std::strtol(p, &end, 10);
  // end == p means no digits stood there. strtol clamps an overflow to LONG_MAX or LONG_MIN, so
  // those values are refused as well. A negative number passes here, but its group 0 makes
  // ParseRange refuse it.
  if (end == p || errno == ERANGE || v == 0 || v == LONG_MAX || v == LONG_MIN) return false;
  p = end;
  *out = v;
  return true;
}

// Blanks, and the carriage return of a line written with CR LF.
const char* SkipLineBlanks(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
  return p;
}

const char* SkipSpaces(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// A range line after "R": true with from and to when it names a valid range.
bool ParseRange(const char* p, long* from, long* to) {
  // The accepted form after "R" is ":from..to", for example ":100..199". strtol skips blanks
  // before each number, and SkipSpaces allows them around "..".
  if (*p != ':') return false;
  ++p;
  if (!RangeNumber(p, from) || GroupOf(*from) == 0) return false;
  p = SkipSpaces(p);
  if (p[0] != '.' || p[1] != '.') return false;
  p = SkipSpaces(p + 2);
  // The end must share the start's group and not lie before it: ":500..499" and ":400..600" both
  // fail.
  if (!RangeNumber(p, to) || GroupOf(*to) != GroupOf(*from) || *to < *from) return false;
  return *SkipLineBlanks(p) == '\0';  // nothing but blanks after the range
}

void SetWord(NcBlockRecord& block, int slot, double value) {
  // The count rises on each set, so a slot set twice counts 2.
  block.addr_value[slot] = value;
  ++block.addr_count[slot];
}

void SetGroupZero(NcBlockRecord& block, int32_t code) {
  block.group_code[0] = code;
  block.group_present[0] = 1;
  // The group 0 code is also put in the block as a G word of the same value.
  SetWord(block, kSlotG, static_cast<double>(code));
}

float FloatOfWord(uint32_t word) {
  float f = 0.0f;
  // The 32 bits are copied as they are into a float, not converted as an integer.
  std::memcpy(&f, &word, sizeof f);
  return f;
}

}  // namespace

void NcLocalVariables::Clear() {
  // Also clears the set flags along with making every value vacant.
  for (double& v : value) v = kVacant;
  std::memset(set, 0, sizeof set);
}

void NcCommonVariables::MakeVacant() {
  for (double& v : value) v = kVacant;
}

void StartMacroState(NcCommonVariables& commons, double hour_meter) {
  commons.MakeVacant();
  commons.millisecond_timer = 0;
  commons.hour_meter = hour_meter;
  commons.range_count = 0;
  commons.started = true;
}

bool AddSaveRange(NcCommonVariables& commons, long from, long to) {
  std::lock_guard<std::mutex> hold(commons.guard);
  // A tenth range is refused. The guard is held because SaveVariablesFile reads the list under it.
  if (!ValidRange(from, to) || commons.range_count >= 9) return false;
  commons.ranges[commons.range_count++] = {static_cast<int>(from), static_cast<int>(to)};
  return true;
}

std::string VariableFileValue(double value) {
  // A vacant value is written as "#0", which LoadVariablesFile reads back as vacant. NaN and
  // infinities, which a load would refuse, are written as 0.
  if (value == kVacant) return "#0";
  if (!std::isfinite(value)) return "0";
  char text[400];
  // Fixed notation writes no exponent: 1e20 becomes "100000000000000000000". The buffer is sized
  // for the longest finite double.
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, r.ptr);
}

namespace {
// The line `p` (its leading blanks skipped) is `want`, blanks after it aside.
bool IsFileLine(const char* p, std::string_view want) {
  if (std::strncmp(p, want.data(), want.size()) != 0) return false;
  return *SkipLineBlanks(p + want.size()) == '\0';
}
}  // namespace

bool LoadVariablesFile(NcCardSide& card, NcCommonVariables& commons, const std::string& path,
                       std::string_view shown_path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ReportFileFailure(card, shown_path, errno != 0 ? errno : ENOENT);
    return false;
  }
  bool active = false;
  long next = 0;
  long last = 0;
  uint32_t range_line = 0;
  std::string line;
  uint32_t number = 0;
  uint32_t first_bad = 0;
  uint32_t bad_count = 0;
  std::string what = " does not read as a range or a value";
  // A line that does not read, and everything that would put a value in the
  // wrong variable or leave one out (a blank line inside a range, a range cut
  // short by the next range or the file's end, a value with no range), makes
  // the file one that is kept aside and reported rather than read in part
  // and saved over: its values are taken only once the whole file has read.
  std::vector<std::pair<int, double>> values;
  // Counts the bad line, keeps the first one's number, and closes the open range. Each later value
  // line of that range then fails for want of a range and is counted too.
  const auto bad = [&](uint32_t at) {
    if (bad_count++ == 0) first_bad = at;
    active = false;
  };
  // A file whose first line is the form line ends with its end line: one
  // without it was cut short, even at the end of a range. (A file without
  // the form line, written before there was one, has no such check.)
  bool marked = false;
  bool ended = false;
  bool any_line = false;
  bool any_range = false;
  // getline drops the line feed; a CR left by CR LF is skipped as a blank by SkipLineBlanks.
  while (std::getline(in, line)) {
    ++number;
    // A last line without its line feed was cut short by a write.
    const bool cut = in.eof();
    // A NUL would end c_str early and hide the rest of the line, so such a line is refused.
    if (line.find('\0') != std::string::npos) {
      bad(number);
      continue;
    }
    const char* p = SkipLineBlanks(line.c_str());
    // A blank line is allowed between ranges but not inside one, where it would shift every later
    // value.
    if (*p == '\0') {
      if (active) bad(number);
      continue;
    }
    const bool first = !any_line;
    any_line = true;
    // The form line counts only as the first non-blank line.
    if (!cut && first && IsFileLine(p, kVariablesFormLine)) {
      marked = true;
      continue;
    }
    if (ended) {  // nothing after the end line
      bad(number);
      continue;
    }
    if (!cut && marked && IsFileLine(p, kVariablesEndLine)) {
      if (active) bad(number);  // the range before it not whole
      ended = true;
      continue;
    }
    // "R:100..102" opens a range needing three value lines, for 100, 101 and 102. A range line
    // while one is still open is bad.
    if (*p == 'R' && !cut) {
      long from = 0;
      long to = 0;
      if (active || !ParseRange(p + 1, &from, &to)) {
        bad(number);
        continue;
      }
      active = true;
      any_range = true;
      range_line = number;
      next = from;
      last = to;
      continue;
    }
    double v = kVacant;
    // For "#0" end is preset past those two characters; otherwise ConvertNumber moves end, and end
    // == p means no number was read.
    const char* end = p + 2;
    if (!(p[0] == '#' && p[1] == '0')) v = ConvertNumber(p, &end);
    end = SkipLineBlanks(end);
    // Only a whole, finite number (or "#0") inside a range reads as a value.
    if (cut || !active || end == p || *end != '\0' || !std::isfinite(v)) {
      bad(number);
      continue;
    }
    // A number outside the common bounds still takes a line and advances next, but is not stored.
    if (next >= NcCommonVariables::kFirst && next <= NcCommonVariables::kLast) {
      values.emplace_back(static_cast<int>(next), v);
    }
    // The range closes after its last value, so a fourth value line after "R:100..102" is bad.
    if (++next > last) active = false;
  }
  // Where the report points: a line of the file, or the file as a whole.
  std::string where;
  // These end checks run only when no line was bad, so the report names the first fault. number +
  // 1 points just past the last line.
  if (active && bad_count == 0) {
    bad(number + 1);
    what = " is missing: the file ends inside the range of line " + std::to_string(range_line);
  } else if (marked && !ended && bad_count == 0) {
    bad(number + 1);
    what = std::string(" is missing: the file ends before its end line \"") + kVariablesEndLine +
           "\" (it was cut short)";
  } else if (!any_range && bad_count == 0) {
    // A save always writes a range: an empty file is one cut short (or
    // emptied) before its first line.
    bad(0);
    where = any_line ? " holds no range of values (it was cut short or emptied)"
                     : " is empty (it was cut short or emptied)";
  }
  if (bad_count == 0) {
    // Values are committed under the guard only after the whole file has read. A mark left from an
    // earlier failed load of this path is cleared.
    std::lock_guard<std::mutex> hold(commons.guard);
    for (const auto& [n, v] : values) commons.At(n) = v;
    if (commons.unreadable_file == path) commons.unreadable_file.clear();
    return true;
  }
  // The file is kept aside under a name no earlier kept file has, so that
  // the next save does not overwrite what could not be read.
  in.close();
  // Tries ".bad", then ".bad.1" up to ".bad.9999". symlink_status makes a dangling link count as
  // taken, and the error_code form does not throw.
  std::string suffix = ".bad";
  const auto taken = [&path](const std::string& name) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path + name, error));
  };
  for (int n = 1; taken(suffix) && n < 10000; ++n) suffix = ".bad." + std::to_string(n);
  // Preset so that when every name is taken and rename is never called, the message gives EEXIST;
  // otherwise rename's own errno is kept.
  errno = EEXIST;
  const bool kept =
      !taken(suffix) && std::rename(path.c_str(), (path + suffix).c_str()) == 0;
  const int why = errno;
  // The mark makes SaveVariablesFile refuse this path, so an unreadable file that stays in place
  // is never overwritten.
  if (!kept) {
    std::lock_guard<std::mutex> hold(commons.guard);
    commons.unreadable_file = path;
  }
  NcErrorReport report;
  report.id = platform::Win32ErrorFromErrno(EILSEQ);
  report.mode = NcErrorMode::kMessage;
  report.type = NcErrorType::kOperatorMessage;
  report.line = first_bad;
  if (where.empty()) where = " line " + std::to_string(first_bad) + what;
  report.text = std::string(shown_path) + where +
                (bad_count > 1 ? " (" + std::to_string(bad_count) + " such lines)" : "") +
                (kept ? "; the file is kept as " + std::string(shown_path) + suffix
                      : "; the file could not be kept aside (" + std::string(std::strerror(why)) +
                            "): it stays as it is and is not saved over") +
                "; none of its values was read";
  card.RecordError(0, report);
  return false;
}

bool SaveVariablesFile(NcCardSide& card, NcCommonVariables& commons, const std::string& path,
                       std::string_view shown_path, long save_from, long save_to) {
  // The text is made from the values as they stand at one moment, under the
  // guard; the file is written without it.
  std::string text;
  bool refused = false;
  {
    std::lock_guard<std::mutex> hold(commons.guard);
    // A file marked unreadable at its load is not written; the refusal is reported after the guard
    // is released.
    refused = !commons.unreadable_file.empty() && commons.unreadable_file == path;
    if (!refused) {
      // Without kept ranges the settings' range is saved, split at 500 (the
      // list of kept ranges itself stays empty).
      NcCommonVariables::Range ranges[NcCommonVariables::kMaxRanges];
      int count = 0;
      if (commons.range_count == 0) {
        const auto add = [&](long from, long to) {
          if (ValidRange(from, to)) ranges[count++] = {static_cast<int>(from), static_cast<int>(to)};
        };
        // For example, a settings range of 100..999 is saved as 100..499 and 500..999. A part that
        // is not a valid range is dropped by add.
        if (save_from < 500 && save_to >= 500) {
          add(save_from, 499);
          add(500, save_to);
        } else {
          add(save_from, save_to);
        }
      } else {
        for (int i = 0; i < commons.range_count; ++i) {
          if (ValidRange(commons.ranges[i].from, commons.ranges[i].to)) {
            ranges[count++] = commons.ranges[i];
          }
        }
      }
      for (int i = 0; i < count; ++i) {
        const auto [from, to] = ranges[i];
        // The form line comes before the first range and the end line after the last, the pair
        // LoadVariablesFile checks for.
        if (i == 0) text += std::string(kVariablesFormLine) + "\n";
        text += "R:" + std::to_string(from) + ".." + std::to_string(to) + "\n";
        for (int n = from; n <= to; ++n) text += VariableFileValue(commons.At(n)) + "\n";
        if (i + 1 == count) text += std::string(kVariablesEndLine) + "\n";
      }
    }
  }
  if (refused) {
    NcErrorReport report;
    report.id = platform::Win32ErrorFromErrno(EEXIST);
    report.mode = NcErrorMode::kMessage;
    report.type = NcErrorType::kOperatorMessage;
    report.text = "the variables were not saved to " + std::string(shown_path) +
                  ": that file did not read at its load and could not be kept aside, so it "
                  "is not written over";
    card.RecordError(0, report);
    return false;
  }
  // With no valid range the text stays empty, and nothing is written.
  if (text.empty()) return true;  // no valid range: the file stays as it was
  // Written beside the old file and renamed over it: a save cut short
  // leaves the old file whole.
  platform::FileReplacement how;
  how.new_file_mode = 0666;  // as a file made by fopen, under the process's umask
  how.tag = "ncv";
  const int error = platform::ReplaceFile(path, text, how).error;
  if (error != 0) {
    ReportFileFailure(card, shown_path, error);
    return false;
  }
  return true;
}

double ModalCodeValue(int32_t code) {
  // code holds minor * 1000 + major. For example, 2017 gives 17.2, and 15041 gives 41.15, because
  // a minor of 10 or more counts in hundredths. A negative code, or a result over 999, reads as
  // vacant.
  if (code < 0) return kVacant;
  const int32_t major = code % 1000;
  const int32_t minor = code / 1000;
  const double v = major + minor * (minor < 10 ? 0.1 : 0.01);
  return v > 999.0 ? kVacant : v;
}

NcVariables::Evaluating& NcVariables::Own() {
  thread_local Evaluating evaluating;
  // One Evaluating per thread. It is reset when a different NcVariables uses the thread, so one
  // object's cursor and line never reach another's reports.
  if (evaluating.owner != this) evaluating = Evaluating{this, nullptr, 0};
  return evaluating;
}

NcLineCursor* NcVariables::Cursor() { return Own().cursor; }

uint32_t NcVariables::Line() {
  const Evaluating& e = Own();
  // The bound cursor's line number wins; without a cursor the stored line is used.
  return e.cursor != nullptr ? e.cursor->line_number : e.line;
}

void NcVariables::Report(unsigned cs, uint32_t id) {
  CodeError(card_, cs, Line(), id);
  // Clearing ok ends the current line after the error, as ExecuteMacroLine expects.
  if (NcLineCursor* cursor = Cursor()) cursor->ok = false;
}

double* NcVariables::Slot(unsigned cs, int number) {
  // Locals belong to cs & 1. When that side has no locals bound the result is null, and
  // ReadVariable then reads the number as vacant.
  if (number >= 1 && number <= 99) {
    NcLocalVariables* locals = locals_[cs & 1];
    return locals == nullptr ? nullptr : &locals->value[number - 1];
  }
  if (number >= NcCommonVariables::kFirst && number <= NcCommonVariables::kLast) {
    return &commons_.At(number);
  }
  return nullptr;
}

bool NcVariables::AxisOf(unsigned cs, int number, int base, unsigned* axis) {
  // The axis is the offset within a block of 20: 5043 with base 5041 gives axis 2, which is
  // accepted only when the machine has at least 3 axes.
  const unsigned i = static_cast<unsigned>((number - base) % 20);
  *axis = i;
  return i < machine_.AxisCount(cs);
}

bool NcVariables::ReadSkipPosition(unsigned cs, unsigned axis, double* value) {
  const bool older = !machine_.SpranCard();
  // Unless SpranCard is true, "CLS" is sent before the query and "OPEN ROT" after it.
  if (older) card_.SendCommand("CLS");
  // Axis 0 is queried as "P351". The query is sent up to five times while the reply stays empty.
  const std::string query = "P35" + std::to_string(axis + 1);
  std::string reply;
  for (int i = 0; i < 5 && reply.empty(); ++i) reply = machine_.CardResponse(query);
  if (older) card_.SendCommand("OPEN ROT");
  if (reply.empty()) {
    Report(cs, kErrCardQuery);
    return false;
  }
  const char* end = nullptr;
  const double v = ConvertNumber(reply.c_str(), &end);
  *value = RoundToDecimals(machine_.AxisDigits(cs, axis), v) + machine_.AxisToolOffset(cs, axis);
  return true;
}

bool NcVariables::ReadVariable(unsigned cs, int n, double* value) {
  cs &= 1;
  const unsigned axes = machine_.AxisCount(cs);
  const unsigned tools = machine_.ToolCount();
  auto fail = [&](uint32_t id) {
    Report(cs, id);
    return false;
  };
  auto rounded = [&](unsigned i, double v) {
    return RoundToDecimals(machine_.AxisDigits(cs, i), v);
  };
  if (n == 0) {
    *value = kVacant;
    return true;
  }
  if (double* slot = Slot(cs, n)) {
    std::unique_lock<std::mutex> hold(commons_.guard, std::defer_lock);
    // Only commons take the guard; locals are read without it.
    if (IsCommon(n)) hold.lock();
    *value = *slot;
    return true;
  }
  if (n >= 1 && n <= 99) {  // no program level
    *value = kVacant;
    return true;
  }
  if (n >= 1000 && n <= 1031) {
    *value = card_.GetDprBit(kDprInputWords, static_cast<unsigned>(n - 1000)) ? 1.0 : 0.0;
    return true;
  }
  if (n >= 1032 && n <= 1035) {
    *value = FloatOfWord(card_.GetDprBits(kDprInputWords + 4 * (n - 1032), 0, 32));
    return true;
  }
  if (n >= 1100 && n <= 1131) {
    *value = card_.GetDprBit(kDprOutputWords, static_cast<unsigned>(n - 1100)) ? 1.0 : 0.0;
    return true;
  }
  if (n >= 1132 && n <= 1135) {
    *value = FloatOfWord(card_.GetDprBits(kDprOutputWords + 4 * (n - 1132), 0, 32));
    return true;
  }
  if (n == 2000) {
    *value = 0.0;
    return true;
  }
  if (n > 2000 && n <= 2998) {
    using K = NcMacroMachine::ToolValue;
    // Blocks of 200: 2205 has base 2200 and tool 5 and reads the length wear. 2200 itself falls to
    // base 2000 as tool 200.
    const int base = n <= 2200 ? 2000 : n <= 2400 ? 2200 : n <= 2600 ? 2400 : 2600;
    const unsigned t = static_cast<unsigned>(n - base);
    if (t == 0 || t > tools) return fail(kErrIllegalReference);
    const K kind = base == 2000 ? K::kLength : base == 2200 ? K::kLengthWear
                 : base == 2400 ? K::kRadius : K::kRadiusWear;
    const NcBlockRecord* block = blocks_[cs];
    // The tool-length flag is set only in five-axis mode when group 8 holds the tool tip path
    // following code.
    const bool tool_length = base == 2000 && machine_.FiveAxisMode(cs) && block != nullptr &&
                             block->group_code[8] == codes_[kToolTipPathFollowing];
    *value = machine_.ToolVariable(cs, kind, t, tool_length);
    return true;
  }
  switch (n) {
    case 3001: *value = commons_.millisecond_timer; return true;
    case 3002: *value = commons_.hour_meter; return true;
    case 3003:
      *value = (card_.GetDprBit(kDprModeWord, 9) ? 0.0 : 1.0) +
               (card_.GetDprBit(kDprModeWord, 8) ? 1.0 : 0.0);
      return true;
    case 3004:
      *value = (card_.GetDprBit(kDprModeWord, 13) ? 1.0 : 2.0) +
               (card_.GetDprBit(kDprModeWord, 12) ? 1.0 : 0.0);
      return true;
    default: break;
  }
  if (n >= 4001 && n <= 4026) {
    const NcBlockRecord* block = blocks_[cs];
    *value = block == nullptr ? kVacant : ModalCodeValue(block->group_code[n - 4000]);
    return true;
  }
  if (n >= 4101 && n <= 4126) {
    static constexpr char kLetters[] = "ABCIJKDEFGHLMNOPQRSTUVWXYZ";
    const NcBlockRecord* block = blocks_[cs];
    *value = block == nullptr ? 0.0 : block->addr_value[AddressSlot(kLetters[n - 4101])];
    return true;
  }
  unsigned i = 0;
  if (n >= 5001 && n <= 5200) {
    // Rounds down to the start of a block of 20: 5045 gives base 5041.
    const int base = 5001 + (n - 5001) / 20 * 20;
    if (base == 5001 || base == 5101) {
      // In the 5001 and 5101 blocks an existing axis is reported as not implemented and any other
      // number as an illegal reference.
      if (static_cast<unsigned>(n - base) < axes) return fail(kErrNotImplemented);
      return fail(kErrIllegalReference);
    }
    if (!AxisOf(cs, n, base, &i)) return fail(kErrIllegalReference);
    switch (base) {
      case 5021:
        *value = rounded(i, machine_.MachinePosition(cs, i)) + machine_.AxisToolOffset(cs, i);
        return true;
      case 5041:
        *value = rounded(i, machine_.CommandedPosition(cs, i)) + machine_.AxisToolOffset(cs, i);
        return true;
      case 5061:
        if (i >= 3) return fail(kErrNotImplemented);
        return ReadSkipPosition(cs, i, value);
      case 5081: *value = machine_.AxisToolOffset(cs, i); return true;
      case 5181: break;  // no meaning
      default: break;
    }
    return fail(kErrIllegalReference);
  }
  if (n >= 5201 && n <= 5340) {
    if (!AxisOf(cs, n, 5201, &i)) return fail(kErrIllegalReference);
    // 5201..5220 read table -1, 5221..5240 table 0, and so on; 5201 is a multiple of 20 plus 1, so
    // AxisOf's mod 20 gives the axis within each block.
    const int table = (n - 5201) / 20 - 1;  // -1 common, 0..5 G54..G59
    *value = rounded(i, machine_.WorkOffset(cs, table, i));
    return true;
  }
  if (InGroup(n, 7001, 7940 + static_cast<int>(axes))) {
    if (!AxisOf(cs, n, 7001, &i)) return fail(kErrIllegalReference);
    *value = rounded(i, machine_.WorkOffset(cs, 6 + (n - 7001) / 20, i));
    return true;
  }
  return fail(kErrIllegalReference);
}

bool NcVariables::CanAssign(unsigned cs, int n) {
  cs &= 1;
  const unsigned axes = machine_.AxisCount(cs);
  const int tools = static_cast<int>(machine_.ToolCount());
  auto axis_ok = [&](int base, int last) {
    return n >= base && n <= last && static_cast<unsigned>((n - base) % 20) < axes;
  };
  // These numbers can always be written; the ranges below hold only where the machine allows them.
  if (InGroup(n, 1, 99) || InGroup(n, 100, 999) || InGroup(n, 1000, 1035) ||
      InGroup(n, 1100, 1135)) {
    return true;
  }
  if (InGroup(n, 2000, 2998)) {
    // Tool values are writable only on machine type 1; otherwise the attempt is reported as not
    // implemented.
    if (machine_.MachineType() != 1) {
      Report(cs, kErrNotImplemented);
      return false;
    }
    return InGroup(n, 2000, 2000 + tools) || InGroup(n, 2201, 2200 + tools) ||
           InGroup(n, 2401, 2400 + tools) || InGroup(n, 2601, 2600 + tools);
  }
  if (n == 3000 || n == 3001 || n == 3002 || n == 3004 || n == 3006) return true;
  if (InGroup(n, 4001, 4026) || InGroup(n, 4101, 4126)) return true;
  // In these blocks only the first AxisCount numbers are writable.
  for (int base : {5001, 5021, 5041, 5061, 5081, 5101, 5201}) {
    if (InGroup(n, base, base + static_cast<int>(axes) - 1)) return true;
  }
  return axis_ok(5221, 5320 + static_cast<int>(axes)) ||
         axis_ok(7001, 7940 + static_cast<int>(axes));
}

void NcVariables::CommentToEnd(NcBlockRecord* block) {
  NcLineCursor* cursor = Cursor();
  if (cursor == nullptr) return;
  const char* p = cursor->pos;
  // Looks at most 256 characters ahead for a comment on the rest of the line.
  for (int k = 0; k < 256 && *p != '\0' && *p != '\n' && *p != '('; ++k) ++p;
  if (*p == '(') {
    ++p;
    char text[kCommentCapacity];
    const std::size_t used = CopyComment(p, text, sizeof text, true);
    if (block != nullptr) SetComment(*block, text);
    p += used;
  }
  while (*p != '\0') ++p;  // the line ends
  // The cursor is left at the line's NUL, so nothing after the comment is executed.
  cursor->pos = p;
}

bool NcVariables::WriteVariable(unsigned cs, int n, double v) {
  cs &= 1;
  // A plain stored variable is written in place, with commons under their guard.
  if (double* slot = Slot(cs, n)) {
    std::unique_lock<std::mutex> hold(commons_.guard, std::defer_lock);
    if (IsCommon(n)) hold.lock();
    *slot = v;
    return true;
  }
  NcBlockRecord* block = blocks_[cs];
  if (InGroup(n, 1100, 1135)) {
    if (block == nullptr) return false;
    SetGroupZero(*block, codes_[kSharedMemoryWrite]);
    if (n <= 1131) {
      // 1100..1131 each set one output bit: R 4073, Q 1 for a nonzero non-vacant value and 0
      // otherwise, and P the bit mask, so 1105 gives P 32.
      SetWord(*block, kSlotR, 4073.0);
      SetWord(*block, kSlotQ, (v != 0.0 && v != kVacant) ? 1.0 : 0.0);
      SetWord(*block, kSlotP, static_cast<double>(1u << (n - 1100)));
    } else {
      // 1132..1135 each write a whole word: R 4073..4076 with Q the value rounded down, and 0 for
      // vacant.
      SetWord(*block, kSlotR, 4073.0 + (n - 1132));
      SetWord(*block, kSlotQ, v == kVacant ? 0.0 : std::floor(v));
    }
    return true;
  }
  if (InGroup(n, 2000, 2998)) {
    if (machine_.MachineType() != 1) {
      Report(cs, kErrNotImplemented);
      return false;
    }
    if (block == nullptr || n == 2000) return false;
    const int base = n <= 2200 ? 2000 : n <= 2400 ? 2200 : n <= 2600 ? 2400 : 2600;
    // L is 10, 11, 12 or 13 by base, or 432 for a tool length in tool tip path following. P is the
    // tool number. Lengths and length wear go in Z, radius and radius wear in R.
    int l = 10 + (base - 2000) / 200;
    if (base == 2000 && machine_.FiveAxisMode(cs) &&
        block->group_code[8] == codes_[kToolTipPathFollowing]) {
      l = 432;
    }
    SetGroupZero(*block, codes_[kDataInputByProgram]);
    SetWord(*block, kSlotL, l);
    SetWord(*block, kSlotP, n - base);
    SetWord(*block, base <= 2200 ? kSlotZ : kSlotR, v);
    return true;
  }
  switch (n) {
    case 3000: {
      CommentToEnd(block);
      NcErrorReport report;
      // The value, truncated, becomes the id of a fatal error; its text is the line's comment. A
      // stop block is then queued to the card.
      report.id = static_cast<uint32_t>(TruncateToInt32(v));
      report.mode = NcErrorMode::kFatal;
      report.type = NcErrorType::kCode;
      report.line = Line();
      report.text = block != nullptr ? block->comment : "";
      card_.RecordError(cs, report);
      card_.QueueCardLine(cs, kStopBlock);
      return true;
    }
    case 3001: commons_.millisecond_timer = static_cast<uint32_t>(TruncateToInt32(v)); return true;
    case 3002: commons_.hour_meter = v; return true;
    case 3004: {
      const uint32_t bits = static_cast<uint32_t>(TruncateToInt32(v));
      // The low three bits of the value set bits 12..14 of the request word.
      for (unsigned b = 0; b < 3; ++b) card_.SetDprBit(kDprRequestWord, 12 + b, (bits >> b) & 1u);
      return true;
    }
    case 3006:
      // The rest of the line is taken as the block's comment and an M word of 0 is added.
      CommentToEnd(block);
      if (block != nullptr) AddMWord(*block, codes_, 0.0);
      return true;
    default: break;
  }
  const bool g54 = InGroup(n, 5221, 5340);
  if (g54 || InGroup(n, 7001, 7940 + static_cast<int>(machine_.AxisCount(cs)))) {
    const int base = g54 ? 5221 : 7001;
    unsigned i = 0;
    if (!AxisOf(cs, n, base, &i)) {
      Report(cs, kErrIllegalReference);
      return false;
    }
    if (block == nullptr) return false;
    SetGroupZero(*block, codes_[kDataInputByProgram]);
    // 5221..5340 give L 2 and 7001.. give L 20. P is the block of 20 counted from 1, and the value
    // goes in the axis's address word, so 5242 gives L 2, P 2, axis 1.
    SetWord(*block, kSlotL, g54 ? 2.0 : 20.0);
    SetWord(*block, kSlotP, (n - base) / 20 + 1);
    SetWord(*block, AddressSlot(machine_.AxisLetter(cs, i)), v);
    return true;
  }
  // Any other number returns false without a report.
  return false;
}

int NcVariables::AxisFormatDigits(unsigned cs, int slot) {
  const unsigned axes = machine_.AxisCount(cs);
  for (unsigned i = 0; i < axes; ++i) {
    // Gives the digits of the first axis whose letter maps to slot, and 4 when none does.
    if (AddressSlot(machine_.AxisLetter(cs, i)) == slot) return machine_.AxisDigits(cs, i);
  }
  return 4;
}

bool NcVariables::GetByName(unsigned cs, std::string_view name, int index, double* value) {
  *value = 0.0;
  double* slot = nullptr;
  bool known = false;
  // "L" reads the local at value[index] for index 0..99. A vacant, missing or out-of-range value
  // leaves 0.
  if (!name.empty() && name[0] == 'L') {
    known = true;
    NcLocalVariables* locals = locals_[cs & 1];
    if (index >= 0 && index < 100 && locals != nullptr) slot = &locals->value[index];
  } else if (name.size() >= 2 && name[0] == 'G' && (name[1] == '1' || name[1] == '2')) {
    known = true;
    if (index >= 0 && index < 400) {
      std::lock_guard<std::mutex> hold(commons_.guard);
      // "G1" reads common 100 + index and "G2" common 500 + index, for index 0..399. Vacant reads
      // as 0, and the result is true even when the index is out of range.
      const double v = commons_.At((name[1] == '1' ? 100 : 500) + index);
      if (v != kVacant) *value = v;
    }
    return known;
  }
  if (slot != nullptr && *slot != kVacant) *value = *slot;
  return known;
}

bool NcVariables::SetByName(unsigned cs, std::string_view name, int index, double value) {
  if (!name.empty() && name[0] == 'L') {
    NcLocalVariables* locals = locals_[cs & 1];
    // An index out of range, or missing locals, is ignored; the name still counts as known and the
    // call returns true.
    if (index >= 0 && index < 100 && locals != nullptr) locals->value[index] = value;
    return true;
  }
  if (name.size() >= 2 && name[0] == 'G' && (name[1] == '1' || name[1] == '2')) {
    if (index >= 0 && index < 400) {
      std::lock_guard<std::mutex> hold(commons_.guard);
      commons_.At((name[1] == '1' ? 100 : 500) + index) = value;
    }
    return true;
  }
  // Only names beginning "L", "G1" or "G2" are known.
  return false;
}

}  // namespace zimo::nc
