// The error list of one NC controller: everything that went wrong or must be
// told to the operator becomes a record (newest first, at most 100), with a
// heading and a message made when it is added, a change counter that grows
// with every record added or removed, and the highest mode recorded since the
// last reset. A new record is fired to the clients and, while the first log
// flag is on, appended to the events log.
//
// The list takes the controller's error lock only around its own data; it
// never takes a buffer lock, so any thread (parser, fill, monitor, client)
// may add records while it holds one.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "nc/language/messages.h"
#include "nc/language/nc_types.h"

namespace zimo::platform {
class NamedMutex;
}

namespace zimo::nc {

inline constexpr std::size_t kMaxErrorRecords = 100;
inline constexpr std::size_t kErrorHeadingSize = 128;
inline constexpr std::size_t kErrorMessageSize = 260;
// The parser state of a coordinate system with nothing to do.
inline constexpr uint32_t kParserIdle = 2;
// A restart still to come (the card's program aborted, its ring reset, the
// program read again to the card's line), and the same restart ending idle:
// an error that idles the parsers keeps a pending restart's ring reset.
inline constexpr uint32_t kParserRestart = 1;
inline constexpr uint32_t kParserRestartThenIdle = 10;

struct NcErrorRecord {
  std::string heading;
  std::string message;
  NcErrorMode mode = NcErrorMode::kMessage;
  NcErrorType type = NcErrorType::kSystem;
  uint32_t id = 0;
  int64_t time = 0;  // seconds since 1970
  uint32_t line = 0;
  char axis = kNoAxis;
  // A record told each time it happens (NcErrorReport::each_time): its text
  // as given, without the count of times the message ends with; empty for
  // a record that merges.
  std::string each_time_text;
  uint32_t times = 1;
};

// What the controller tells its clients (the event interface of the NC
// object); the controller installs its own.
class NcClientEvents {
 public:
  virtual ~NcClientEvents() = default;
  virtual void Error(unsigned control, NcErrorMode mode, NcErrorType type, uint32_t id,
                     uint32_t line, char axis, std::string_view text) = 0;
  virtual void Message(unsigned control, std::string_view text) = 0;
};

// The name of a mode as headings show it.
const char* ErrorModeName(NcErrorMode mode);

// The string table's text of id, a text that starts with "!" joined with the
// next id's; the message table's when the string table has none; "" else.
std::string StringTableText(uint32_t id);

// A record's time as local time text, 24 characters ("Fri Dec 11 23:18:01 2026").
std::string RecordTimeText(int64_t time);

class NcErrorList {
 public:
  struct Setup {
    unsigned control = 0;
    // The controller's error lock ("ZimoNCError%d"); null: no lock (tests of
    // a single thread).
    platform::NamedMutex* error_lock = nullptr;
    // The parser state words of both coordinate systems; a code error of
    // mode stop or fatal writes idle into them (null ones are skipped).
    std::atomic<uint32_t>* parser_state[2] = {nullptr, nullptr};
    // The first log flag (null: off) and the events log file.
    const std::atomic<uint32_t>* log_flag = nullptr;
    std::string events_log;
    // The message text file (PLC texts); Windows or host form.
    std::string msg_text_file;
    NcClientEvents* events = nullptr;
    // Calendar seconds; default time(nullptr).
    std::function<int64_t()> now;
  };

  NcErrorList() = default;
  explicit NcErrorList(Setup setup);
  NcErrorList(const NcErrorList&) = delete;
  NcErrorList& operator=(const NcErrorList&) = delete;

  void Configure(Setup setup);
  const Setup& setup() const { return setup_; }

  // Adds a record unless one with the same id, mode, type, line and axis is
  // listed; a non-empty text replaces the record's message and is what the
  // clients get. True when a record was added. With each_time the record is
  // one occurrence and always added: an equal one listed before (the same
  // text too) is taken out, and from the second time on the message ends
  // with " (N times)", which the clients get too.
  bool AddError(uint32_t id, NcErrorMode mode, NcErrorType type, uint32_t line, char axis,
                std::string_view text = {}, bool each_time = false);
  bool AddError(const NcErrorReport& report) {
    return AddError(report.id, report.mode, report.type, report.line, report.axis, report.text,
                    report.each_time);
  }
  // The message `id` formatted with the inserts, then AddError with it.
  bool ReportMessage(uint32_t id, NcErrorMode mode, NcErrorType type, uint32_t line, char axis,
                     const NcInserts& inserts = {});

  bool FindError(uint32_t id, NcErrorMode mode, NcErrorType type, uint32_t line,
                 char axis) const;
  // Every matching record; the count removed.
  std::size_t RemoveError(uint32_t id, NcErrorMode mode, NcErrorType type, uint32_t line,
                          char axis);
  std::size_t RemoveErrorsOfType(NcErrorType type);
  void ClearErrors();

  std::size_t ErrorCount() const;
  std::size_t ErrorCountAndChanges(uint32_t* changes) const;
  // Text of the index-th record counted from the newest, fitted to a buffer
  // of `size`; false (and "") past the end.
  bool ErrorHeading(std::size_t index, std::string* text, std::size_t size) const;
  bool ErrorMessage(std::size_t index, std::string* text, std::size_t size) const;
  // Headings and messages of every record, each cut to 259 characters; the
  // count, and the change counter in *changes.
  std::size_t GetErrorTexts(std::vector<std::string>* headings,
                            std::vector<std::string>* messages, uint32_t* changes) const;
  // A copy of the records, newest first.
  std::vector<NcErrorRecord> Records() const;

  // The highest mode of the listed records (kMessage when empty).
  NcErrorMode HighestListedMode() const;
  // The highest mode recorded since the last reset, and the reset.
  NcErrorMode errorLevel() const { return static_cast<NcErrorMode>(level_.load()); }
  void ResetLevel(NcErrorMode mode) { level_.store(static_cast<uint32_t>(mode)); }

 private:
  NcErrorRecord MakeRecord(uint32_t id, NcErrorMode mode, NcErrorType type, uint32_t line,
                           char axis, std::string_view text) const;
  bool ListedLocked(uint32_t id, NcErrorMode mode, NcErrorType type, uint32_t line,
                    char axis) const;

  Setup setup_;
  std::deque<NcErrorRecord> records_;  // newest first
  uint32_t changes_ = 0;
  std::atomic<uint32_t> level_{0};
};

}  // namespace zimo::nc
