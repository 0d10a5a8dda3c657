/*
 * Keeps a controller's error list, bounded and newest first, of numbered errors whose heading and
 * text come from the string tables, the PLC message file or the caller. AddError builds the record
 * first. Then, under the optional error lock, it either drops a duplicate or, for an error told
 * each time, replaces the earlier telling and counts it. After the hold it raises the highest
 * level, appends to the events log and signals the events sink. The readers take the same lock and
 * can return a change counter that every insertion and removal raises, so a client can tell
 * whether the list changed since its last read.
 */
#include "nc/runtime/error_list.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <utility>

#include "nc/runtime/events_log.h"
#include "nc/runtime/optional_hold.h"
#include "nc/runtime/plc_messages.h"
#include "platform/named_mutex.h"

namespace zimo::nc {

namespace {

// Keeps at most size-1 characters, the room a C buffer of that size leaves for its terminator:
// size 4 turns "hello" into "hel", and size 0 gives an empty string.
std::string Cut(std::string text, std::size_t size) {
  if (size == 0) return {};
  if (text.size() > size - 1) text.resize(size - 1);
  return text;
}

int64_t SystemNow() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

const char* ErrorModeName(NcErrorMode mode) {
  // kMessage and kWarning share "Message", kStop reads "Warning" and kFatal "Alarm(Inhibit)"; a
  // value outside the enum also gets "Message".
  switch (mode) {
    case NcErrorMode::kMessage:
    case NcErrorMode::kWarning:
      return "Message";
    case NcErrorMode::kStop:
      return "Warning";
    case NcErrorMode::kFatal:
      return "Alarm(Inhibit)";
  }
  return "Message";
}

std::string StringTableText(uint32_t id) {
  std::string text;
  // A text that starts with "!" goes on with the next id's text; a chain is
  // bounded so that a table of "!" texts cannot loop.
  for (int links = 0; links < 16; ++links, ++id) {
    const char* part = NcStringText(id);
    if (part == nullptr) {
      // Only the first id falls back to the message table. A missing text later in a chain keeps
      // what was gathered, e.g. "!ab" at id and "cd" at id+1 give "abcd".
      if (links == 0 && (part = NcMessageText(id)) != nullptr) text = part;
      break;
    }
    if (part[0] != '!') {
      text += part;
      break;
    }
    text += part + 1;
  }
  return text;
}

// Lays the time out as asctime does, without its newline: 24 characters for a four-digit year, the
// day of month right-aligned in three columns and the time fields zero-padded.
std::string RecordTimeText(int64_t time) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  // A time that localtime_r cannot convert gives 24 question marks, the width of a formatted time.
  if (localtime_r(&t, &tm) == nullptr) return std::string(24, '?');
  char text[64];
  // The modulo keeps both table indexes in range whatever tm holds.
  std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[tm.tm_wday % 7],
                kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                tm.tm_year + 1900);
  return text;
}

NcErrorList::NcErrorList(Setup setup) { Configure(std::move(setup)); }

void NcErrorList::Configure(Setup setup) {
  setup_ = std::move(setup);
  // An empty clock falls back to time(nullptr), so MakeRecord can stamp records.
  if (!setup_.now) setup_.now = SystemNow;
}

NcErrorRecord NcErrorList::MakeRecord(uint32_t id, NcErrorMode mode, NcErrorType type,
                                      uint32_t line, char axis, std::string_view text) const {
  NcErrorRecord r;
  r.id = id;
  r.mode = mode;
  r.type = type;
  r.line = line;
  r.axis = axis;
  r.time = setup_.now ? setup_.now() : SystemNow();
  const std::string when = RecordTimeText(r.time);
  const char* name = ErrorModeName(mode);
  const unsigned long l = line;
  char heading[512];
  // System and operator headings show "Ref" and the line only when line is not 0. Code errors
  // always show "Line", and motor errors show the axis letter instead of a line.
  switch (type) {
    case NcErrorType::kSystem:
      if (line != 0) {
        std::snprintf(heading, sizeof heading, "System %s: 0x%X Ref %lu @ %s", name, id, l,
                      when.c_str());
      } else {
        std::snprintf(heading, sizeof heading, "System %s: 0x%X @ %s", name, id, when.c_str());
      }
      r.message = StringTableText(id);
      break;
    case NcErrorType::kMotor:
      std::snprintf(heading, sizeof heading, "Axis %s(%c): 0x%X @ %s", name, axis, id,
                    when.c_str());
      r.message = StringTableText(id);
      break;
    case NcErrorType::kCode:
      std::snprintf(heading, sizeof heading, "Syntax %s: 0x%X Line %lu @ %s", name, id, l,
                    when.c_str());
      r.message = StringTableText(id);
      break;
    case NcErrorType::kCommon:
      std::snprintf(heading, sizeof heading, "Communication %s: 0x%X @ %s", name, id,
                    when.c_str());
      r.message = StringTableText(id);
      break;
    case NcErrorType::kPlc:
      std::snprintf(heading, sizeof heading, "PLC %s: 0x%X @ %s", name, id, when.c_str());
      // PLC texts are looked up in the configured message file by mode and id, not in the string
      // table.
      r.message = PlcMessageDescription(setup_.msg_text_file, mode, id);
      break;
    case NcErrorType::kOperatorMessage:
      if (line != 0) {
        std::snprintf(heading, sizeof heading, "Operator %s: 0x%X Ref %lu @ %s", name, id, l,
                      when.c_str());
      } else {
        std::snprintf(heading, sizeof heading, "Operator %s: 0x%X @ %s", name, id,
                      when.c_str());
      }
      r.message = StringTableText(id);
      break;
    default:
      // An unknown type leaves the message empty unless the caller passed a text.
      std::snprintf(heading, sizeof heading, "Unknown Error: 0x%X @ %s", id, when.c_str());
      break;
  }
  // A non-empty caller text replaces the table text for every type.
  if (!text.empty()) r.message.assign(text);
  r.heading = Cut(heading, kErrorHeadingSize);
  r.message = Cut(std::move(r.message), kErrorMessageSize);
  return r;
}

bool NcErrorList::ListedLocked(uint32_t id, NcErrorMode mode, NcErrorType type, uint32_t line,
                               char axis) const {
  // Matches on id, mode, type, line and axis only; the message text is not compared. The caller
  // holds the error lock.
  return std::any_of(records_.begin(), records_.end(), [&](const NcErrorRecord& r) {
    return r.id == id && r.mode == mode && r.type == type && r.line == line && r.axis == axis;
  });
}

bool NcErrorList::AddError(uint32_t id, NcErrorMode mode, NcErrorType type, uint32_t line,
                           char axis, std::string_view text, bool each_time) {
  // A code error that stops the program idles both coordinate systems at
  // once. Its callers hold a buffer lock (the parser thread of one
  // coordinate system, the fill thread, a client's search), so the state is
  // written without taking either: waiting for the other one's lock here
  // lets two such threads block each other for good.
  if (type == NcErrorType::kCode && (mode == NcErrorMode::kStop || mode == NcErrorMode::kFatal)) {
    // A restart still to come is kept, ending idle: it resets the card's
    // ring, which otherwise keeps the blocks sent before it for the next
    // cycle start to run.
    for (std::atomic<uint32_t>* state : setup_.parser_state) {
      if (state == nullptr) continue;
      uint32_t now = state->load();
      for (;;) {
        const uint32_t next = now == kParserRestart || now == kParserRestartThenIdle
                                  ? kParserRestartThenIdle
                                  : kParserIdle;
        // A failed exchange reloads now, so next is worked out again from the current state until
        // the store succeeds: a restart or restart-then-idle becomes restart-then-idle, and any
        // other state becomes idle.
        if (state->compare_exchange_weak(now, next)) break;
      }
    }
  }
  NcErrorRecord record = MakeRecord(id, mode, type, line, axis, text);
  // Only records added with each_time carry this text, so plain records never take part in the
  // counting below.
  if (each_time) record.each_time_text = record.message;
  {
    NcOptionalHold hold(setup_.error_lock);
    // The check and the insertion under one hold: two threads reporting the
    // same error at once still leave one record.
    if (each_time) {
      // The earlier telling gives way; the new one counts the times.
      std::erase_if(records_, [&](const NcErrorRecord& r) {
        // The text must match too, so the same key with a different text keeps both records.
        const bool same = r.id == id && r.mode == mode && r.type == type && r.line == line &&
                          r.axis == axis && !r.each_time_text.empty() &&
                          r.each_time_text == record.each_time_text;
        if (same) {
          // If the listed telling counted 2 times, the new record counts 3 and the old one is
          // removed.
          record.times = std::max(record.times, r.times + 1);
          ++changes_;
        }
        return same;
      });
      if (record.times > 1) {
        const std::string count = " (" + std::to_string(record.times) + " times)";
        // The text is cut to leave room for the count. With a message size of 256 and " (3 times)"
        // of 10 characters, the text keeps at most 245 characters, so the whole stays within 255.
        record.message = Cut(record.each_time_text, kErrorMessageSize - count.size()) + count;
      }
    } else if (ListedLocked(id, mode, type, line, axis)) {
      // A duplicate is neither logged nor signalled, and the level is not raised.
      return false;
    }
    // The oldest records sit at the back, so after the push the list holds at most
    // kMaxErrorRecords, and index 0 is always the newest.
    while (records_.size() >= kMaxErrorRecords) {
      records_.pop_back();
      ++changes_;
    }
    records_.push_front(record);
    ++changes_;
  }
  uint32_t level = level_.load();
  const uint32_t m = static_cast<uint32_t>(mode);
  // Raises the level only upward. A failed exchange reloads level, and the loop stops once level
  // is at least m.
  while (m > level && !level_.compare_exchange_weak(level, m)) {
  }
  if (setup_.log_flag != nullptr && setup_.log_flag->load() != 0) {
    AppendEventsLog(setup_.events_log, record.heading, record.message);
  }
  if (setup_.events != nullptr) {
    // The sink gets the caller's text as passed, or the counted message once an each-time error
    // has repeated.
    setup_.events->Error(setup_.control, mode, type, id, line, axis,
                         record.times > 1 ? std::string_view(record.message) : text);
  }
  return true;
}

bool NcErrorList::ReportMessage(uint32_t id, NcErrorMode mode, NcErrorType type, uint32_t line,
                                char axis, const NcInserts& inserts) {
  // The inserts are formatted into the text for this id, then added as a caller text.
  return AddError(id, mode, type, line, axis, FormatNcMessage(id, inserts));
}

bool NcErrorList::FindError(uint32_t id, NcErrorMode mode, NcErrorType type, uint32_t line,
                            char axis) const {
  NcOptionalHold hold(setup_.error_lock);
  return ListedLocked(id, mode, type, line, axis);
}

std::size_t NcErrorList::RemoveError(uint32_t id, NcErrorMode mode, NcErrorType type,
                                     uint32_t line, char axis) {
  NcOptionalHold hold(setup_.error_lock);
  const std::size_t before = records_.size();
  std::erase_if(records_, [&](const NcErrorRecord& r) {
    return r.id == id && r.mode == mode && r.type == type && r.line == line && r.axis == axis;
  });
  const std::size_t removed = before - records_.size();
  // Each removed record counts as one change, so a removal of several still changes the counter.
  changes_ += static_cast<uint32_t>(removed);
  return removed;
}

std::size_t NcErrorList::RemoveErrorsOfType(NcErrorType type) {
  NcOptionalHold hold(setup_.error_lock);
  const std::size_t before = records_.size();
  std::erase_if(records_, [&](const NcErrorRecord& r) { return r.type == type; });
  const std::size_t removed = before - records_.size();
  changes_ += static_cast<uint32_t>(removed);
  return removed;
}

void NcErrorList::ClearErrors() {
  NcOptionalHold hold(setup_.error_lock);
  // Every cleared record counts as a change; clearing an empty list leaves the counter unchanged.
  changes_ += static_cast<uint32_t>(records_.size());
  records_.clear();
}

std::size_t NcErrorList::ErrorCount() const {
  NcOptionalHold hold(setup_.error_lock);
  return records_.size();
}

std::size_t NcErrorList::ErrorCountAndChanges(uint32_t* changes) const {
  NcOptionalHold hold(setup_.error_lock);
  // The count and the counter are read under one hold, so they belong to the same state of the
  // list.
  if (changes != nullptr) *changes = changes_;
  return records_.size();
}

bool NcErrorList::ErrorHeading(std::size_t index, std::string* text, std::size_t size) const {
  NcOptionalHold hold(setup_.error_lock);
  if (index >= records_.size()) {
    text->clear();
    return false;
  }
  *text = Cut(records_[index].heading, size);
  return true;
}

bool NcErrorList::ErrorMessage(std::size_t index, std::string* text, std::size_t size) const {
  NcOptionalHold hold(setup_.error_lock);
  if (index >= records_.size()) {
    text->clear();
    return false;
  }
  *text = Cut(records_[index].message, size);
  return true;
}

std::size_t NcErrorList::GetErrorTexts(std::vector<std::string>* headings,
                                       std::vector<std::string>* messages,
                                       uint32_t* changes) const {
  NcOptionalHold hold(setup_.error_lock);
  headings->clear();
  messages->clear();
  for (const NcErrorRecord& r : records_) {
    // Stops at kMaxErrorRecords entries; headings are cut to the message size.
    if (headings->size() >= kMaxErrorRecords) break;
    headings->push_back(Cut(r.heading, kErrorMessageSize));
    messages->push_back(Cut(r.message, kErrorMessageSize));
  }
  if (changes != nullptr) *changes = changes_;
  return headings->size();
}

std::vector<NcErrorRecord> NcErrorList::Records() const {
  NcOptionalHold hold(setup_.error_lock);
  return {records_.begin(), records_.end()};
}

NcErrorMode NcErrorList::HighestListedMode() const {
  NcOptionalHold hold(setup_.error_lock);
  uint32_t highest = 0;
  // Returns the largest mode value listed; an empty list gives the mode of value 0.
  for (const NcErrorRecord& r : records_) highest = std::max(highest, static_cast<uint32_t>(r.mode));
  return static_cast<NcErrorMode>(highest);
}

}  // namespace zimo::nc
