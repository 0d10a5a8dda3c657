/*
 * Loads a part-program file into an NcProgramBuffer, indexes its lines and serves them to the
 * parser, one called program below another. CreateProgramBuffer reads the file through LoadFile
 * and then builds the line_start and line_length arrays on which Line, CopyLine and the label
 * searches depend. ReadNextLine advances parse_line, which CallProgramFile and MissingCycleLabel
 * read as the 1-based number of the line just read. Each called program is owned by the called
 * pointer of the one above, and ReturnToCaller frees the deepest after handing its block record
 * up.
 */
#include "nc/translator/program_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "nc/language/code_error.h"
#include "nc/language/error_ids.h"
#include "nc/language/scanner.h"
#include "nc/language/tokens.h"
#include "nc/translator/axes.h"
#include "nc/translator/own_work.h"
#include "platform/win_error.h"

namespace zimo::nc {

namespace {

// Two operator messages in turn: the open failure naming the path, then the system error, its
// number converted from errno and its text from strerror.
void ReportOpenFailure(NcCardSide& card, unsigned cs, std::string_view path, int err) {
  NcErrorReport report;
  report.id = kMsgUnableToOpen;
  report.mode = NcErrorMode::kMessage;
  report.type = NcErrorType::kOperatorMessage;
  report.text = FormatNcMessage(kMsgUnableToOpen, {path});
  card.RecordError(cs, report);
  NcErrorReport system;
  system.id = platform::Win32ErrorFromErrno(err);
  system.mode = NcErrorMode::kMessage;
  system.type = NcErrorType::kOperatorMessage;
  system.text = std::strerror(err);
  card.RecordError(cs, system);
}

// Reads the whole file (creating it when asked); CR LF into an empty one.
int LoadFile(const std::filesystem::path& host, bool create, std::string* text) {
  // While the file is read, this thread's card-silence clock, if it has one, does not count.
  const NcOwnWork own;
  int fd = ::open(host.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
  // A program the server may only read (a read-only file or medium) still
  // loads: its text is read into memory and never written back.
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
    // Retried read-only only for permission and read-only-medium errors; any other failure returns
    // errno.
    fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // st was zeroed, so after a failed fstat S_ISDIR is false and errno is returned; EINVAL is
    // returned when errno is 0.
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return err != 0 ? err : EINVAL;
  }
  // The line index counts positions in 32 bits: a file of 4 GiB or more is
  // refused before anything is read (it would never finish indexing).
  if (static_cast<uint64_t>(st.st_size) >= kLargestProgramFile) {
    ::close(fd);
    return EFBIG;
  }
  text->clear();
  if (st.st_size == 0) {
    // An empty file gets CR LF; a read-only one keeps them in memory only.
    const int mode = ::fcntl(fd, F_GETFL);
    // CR LF is written only when the descriptor is writable; a failed or short write closes the
    // file and returns errno.
    if ((mode & O_ACCMODE) != O_RDONLY && ::write(fd, "\r\n", 2) != 2) {
      const int err = errno;
      ::close(fd);
      return err;
    }
    text->assign("\r\n");
    ::close(fd);
    return 0;
  }
  // Sized from fstat, then filled by pread retried on EINTR; end of file or a read error ends the
  // loop and the text is cut to the bytes read.
  text->resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < text->size()) {
    const ssize_t n = ::pread(fd, text->data() + got, text->size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text->resize(got);
  ::close(fd);
  return 0;
}

// A visible character: a tail of blanks or control characters is no line.
bool Printable(char c) { return c > 0x20 && c <= 0x7E; }

}  // namespace

void BuildLineIndex(NcProgramBuffer& b) {
  b.line_start.clear();
  b.line_length.clear();
  const std::string& t = b.text;
  // The line ends are found with memchr, which looks at many bytes at once.
  const char* const data = t.data();
  const char* const last = data + t.size();
  auto next_end = [last](const char* from) {
    return static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(last - from)));
  };
  // One more than the LF count, room for a last line without LF.
  std::size_t ends = 1;
  for (const char* p = next_end(data); p != nullptr; p = next_end(p + 1)) ++ends;
  b.line_start.reserve(ends);
  b.line_length.reserve(ends);
  uint32_t start = 0;
  for (const char* p = next_end(data); p != nullptr; p = next_end(p + 1)) {
    const auto i = static_cast<uint32_t>(p - data);
    uint32_t length = i - start;
    if (length > 0 && t[i - 1] == '\r') --length;
    b.line_start.push_back(start);
    b.line_length.push_back(length);
    start = i + 1;
  }
  bool tail = false;
  for (uint32_t i = start; i < t.size() && !tail; ++i) tail = Printable(t[i]);
  if (tail) {
    uint32_t length = static_cast<uint32_t>(t.size()) - start;
    if (t.back() == '\r') --length;
    b.line_start.push_back(start);
    b.line_length.push_back(length);
  }
  b.line_count = static_cast<uint32_t>(b.line_start.size());
  // total_lines adds the caller's total, so it counts the lines of the whole chain above.
  b.total_lines = b.line_count + (b.caller != nullptr ? b.caller->total_lines : 0);
}

std::unique_ptr<NcProgramBuffer> CreateProgramBuffer(NcCardSide& card, std::string_view path,
                                                     const NcProgramOptions& o,
                                                     const NcBlockRecord& previous,
                                                     NcProgramBuffer* caller) {
  auto b = std::make_unique<NcProgramBuffer>();
  b->path.assign(path);
  b->parts = platform::SplitWinPath(path);
  b->program_id = o.program_id;
  b->cs = o.cs;
  b->repeat_total = o.repeat;
  b->call_arg = o.call_arg;
  b->caller = caller;
  const std::filesystem::path host = platform::ToHostPath(path);
  // An empty path gives ENOENT without touching the disk and is reported like a failed open.
  const int err = path.empty() ? ENOENT : LoadFile(host, o.create_when_missing, &b->text);
  if (err != 0) {
    ReportOpenFailure(card, o.cs, path, err);
    return nullptr;
  }
  std::string ext = b->parts.ext;
  for (char& ch : ext) ch = Upper(ch);
  // The extension is compared uppercased, so ".mdi" also marks an MDI buffer.
  b->is_mdi = ext == ".MDI";
  char name[64];
  if (b->is_mdi) {
    std::snprintf(name, sizeof name, "NC%d%d.MDI", o.device, o.control);
  } else {
    // Depth counts the caller set above, so device 1, control 2, called once below the main
    // program, gives "NC1.2.1".
    std::snprintf(name, sizeof name, "NC%d.%d.%u", o.device, o.control, b->Depth());
  }
  b->mapping_name = name;
  // The new program starts from the previous block's modal state.
  b->block = previous;
  BuildLineIndex(*b);
  return b;
}

bool ReadLineAt(NcCardSide& card, const NcProgramBuffer& b, uint32_t index, char* text,
                std::size_t size) {
  if (index >= b.line_count) return false;
  // A line needs size above its length, for the terminating NUL.
  if (CopyLine(b, index, text, size)) return true;
  CodeError(card, b.cs, index + 1, kErrLineTooLong);  // lines count from 1
  return false;
}

bool ReadNextLine(NcCardSide& card, NcProgramBuffer& b, char* text, std::size_t size) {
  if (!ReadLineAt(card, b, b.parse_line, text, size)) return false;
  // On refusal parse_line is not advanced, so every later read stops at the same line again.
  if (HasTextAfterNul(b.Line(b.parse_line))) {
    CodeError(card, b.cs, b.parse_line + 1, kErrAddressValue);
    return false;
  }
  ++b.parse_line;
  return true;
}

bool HasTextAfterNul(std::string_view line) {
  const std::size_t nul = line.find('\0');
  return nul != std::string_view::npos &&
         line.find_first_not_of(std::string_view(" \t\r\n\0", 5), nul) != std::string_view::npos;
}

bool CopyLine(const NcProgramBuffer& b, uint32_t index, char* text, std::size_t size) {
  if (index >= b.line_count) return false;
  const std::string_view line = b.Line(index);
  if (line.size() >= size) return false;
  std::memcpy(text, line.data(), line.size());
  text[line.size()] = '\0';
  return true;
}

bool AtProgramEnd(const NcProgramBuffer& b) { return b.parse_line >= b.line_count; }

NcProgramBuffer* DeepestProgram(NcProgramBuffer* top) {
  while (top != nullptr && top->called != nullptr) top = top->called.get();
  return top;
}

NcProgramBuffer* CallProgramFile(NcCardSide& card, NcProgramBuffer* top, std::string_view path,
                                 NcProgramOptions options, bool* too_deep) {
  if (too_deep != nullptr) *too_deep = false;
  NcProgramBuffer* deepest = DeepestProgram(top);
  if (deepest == nullptr) return nullptr;
  // A missing file is the caller's to report, with its own message.
  std::error_code ec;
  // Checked before the depth limit, so a missing file records nothing here at any depth; ec keeps
  // the check from throwing.
  if (path.empty() || !std::filesystem::is_regular_file(platform::ToHostPath(path), ec)) {
    return nullptr;
  }
  // Depth counts callers, the main program being 0: a call from depth 64 is refused, so at most 64
  // levels sit below the main one.
  if (deepest->Depth() >= kMaxCallDepth) {
    // The one record of the refused call: a code error of the calling line
    // (read last), which stops the program as a call that cannot open does.
    NcErrorReport report;
    report.id = platform::Win32ErrorFromErrno(ENOBUFS);
    report.mode = NcErrorMode::kFatal;
    report.type = NcErrorType::kCode;
    // parse_line has already moved past the calling line, so it equals that line's 1-based number.
    report.line = deepest->parse_line;
    report.text = "Program calls nested more than " + std::to_string(kMaxCallDepth) +
                  " levels deep: " + std::string(path);
    card.RecordError(deepest->cs, report);
    if (too_deep != nullptr) *too_deep = true;
    return nullptr;
  }
  // A called program takes its caller's coordinate system and is never created when missing.
  options.cs = deepest->cs;
  options.create_when_missing = false;
  auto buffer = CreateProgramBuffer(card, path, options, deepest->block, deepest);
  if (buffer == nullptr) return nullptr;
  deepest->called = std::move(buffer);
  return deepest->called.get();
}

NcProgramBuffer* ReturnToCaller(NcProgramBuffer* top) {
  NcProgramBuffer* deepest = DeepestProgram(top);
  if (deepest == nullptr || deepest->caller == nullptr) return nullptr;
  NcProgramBuffer* caller = deepest->caller;
  // The block is copied back before reset, which frees the deepest buffer and anything below it;
  // the deepest pointer is stale afterwards.
  caller->block = deepest->block;
  caller->called.reset();
  return caller;
}

namespace {

// The first address letter of a line outside comments, and the text after it.
const char* FirstLetter(std::string_view line, char* letter) {
  // Comment depth nests; a ')' with no open '(' is ignored, and the letter returned is uppercased.
  int depth = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (depth == 0 && ClassOf(c) == kClassLetter) {
      *letter = Upper(c);
      return line.data() + i + 1;
    }
  }
  return nullptr;
}

bool NumberEquals(std::string_view line, const char* after, double value) {
  char copy[64];
  const std::size_t offset = static_cast<std::size_t>(after - line.data());
  // At most 63 bytes are copied into a NUL-terminated buffer for ConvertNumber; "100 G1" after N
  // reads as 100.
  const std::size_t n = std::min(line.size() - offset, sizeof copy - 1);
  std::memcpy(copy, after, n);
  copy[n] = '\0';
  const char* end = nullptr;
  const double v = ConvertNumber(copy, &end);
  // No digits parsed means no match, and the value must compare exactly equal.
  return end != copy && v == value;
}

bool LabelAt(const NcProgramBuffer& b, uint32_t index, char letter, double value) {
  const std::string_view line = b.Line(index);
  char first = 0;
  const char* after = FirstLetter(line, &first);
  return after != nullptr && first == Upper(letter) && NumberEquals(line, after, value);
}

bool EndAt(const NcProgramBuffer& b, uint32_t index, double value) {
  const std::string_view line = b.Line(index);
  // END is matched anywhere in the line, comments included and in any case, so "end1" matches
  // value 1.
  for (std::size_t i = 0; i + 3 <= line.size(); ++i) {
    if (Upper(line[i]) == 'E' && Upper(line[i + 1]) == 'N' && Upper(line[i + 2]) == 'D' &&
        NumberEquals(line, line.data() + i + 3, value)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool FindLabel(const NcProgramBuffer& b, uint32_t* line, char letter, double value,
               bool backward) {
  const uint32_t start = *line;
  // A *line of 0 or beyond the last line finds nothing.
  if (start == 0 || start > b.line_count) return false;
  if (letter == '>') {
    // The END search goes forward from *line to the last line, with no wrap.
    for (uint32_t i = start - 1; i < b.line_count; ++i) {
      if (EndAt(b, i, value)) {
        *line = i + 1;
        return true;
      }
    }
    return false;
  }
  uint32_t i = start - 1;
  do {
    if (LabelAt(b, i, letter, value)) {
      *line = i + 1;
      return true;
    }
    i = backward ? (i == 0 ? b.line_count - 1 : i - 1) : (i + 1 == b.line_count ? 0 : i + 1);
  } while (i != start - 1);
  return false;
}

std::string MissingCycleLabel(const NcProgramBuffer& program, const NcGroupTable& g,
                              uint32_t* id) {
  if (id != nullptr) *id = kErrLabelMissing;
  const NcBlockRecord& b = program.block;
  // Only a lathe block with group 19 present and capture_flag 0 is checked; anything else gives
  // empty text.
  if (g.machine != kMachineLathe || b.capture_flag != 0 || b.group_present[19] == 0) return {};
  const int32_t code = b.group_code[19];
  const char* name = code == g[kMultiRemovalTurn]   ? "G71"
                     : code == g[kMultiRemovalFace] ? "G72"
                     : code == g[kMultiPattern]     ? "G73"
                                                    : nullptr;
  if (name == nullptr || b.addr_count[kSlotP] == 0) return {};
  if (b.addr_count[kSlotQ] == 0) {
    if (id != nullptr) *id = kErrCycleMissingWord;
    char text[128];
    std::snprintf(text, sizeof text,
                  "No Q on the %s cycle's line: where its contour ends is not known; the cycle "
                  "was not run",
                  name);
    return text;
  }
  // The search wraps round: a label before the cycle's line is no end.
  uint32_t found = program.parse_line;
  if (program.parse_line < program.line_count &&
      FindLabel(program, &found, 'N', b.addr_value[kSlotQ], false) &&
      found > program.parse_line) {
    return {};
  }
  char label[64];
  // %.0f rounds, so Q200.4 is named N200.
  std::snprintf(label, sizeof label, "N%.0f", b.addr_value[kSlotQ]);
  return std::string("Label ") + label + " (Q of the " + name +
         " cycle) not found after the cycle's line: the cycle was not run";
}

}  // namespace zimo::nc
