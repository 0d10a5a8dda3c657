#include "download/file_sender.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "corvan/command_api.h"
#include "corvan/eth_api.h"
#include "corvan/internal/shared_table.h"
#include "download/download_files.h"
#include "download/download_state.h"
#include "download/source_name.h"
#include "link/bus_channel.h"
#include "link/device_lock.h"
#include "link/eth_transport.h"
#include "link/library_app.h"
#include "link/procedure_run.h"
#include "link/serial_checksum.h"

namespace zimo::corvan {

namespace {

constexpr std::uint32_t kReplySize = 255;
constexpr std::uint32_t kTimeoutError = 1021;

// The pause that ends every block download, in milliseconds.
std::atomic<std::int64_t> g_block_pause_ms{50};

bool IsControl(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

bool HasSend(const char* text) {
  return std::strstr(text, "send") != nullptr || std::strstr(text, "SEND") != nullptr;
}

// Whether the device has a transport open in this process.
bool OpenHere(int device) {
  DeviceUserHandle* user = App().User(device);
  return user != nullptr && user->OpenCount > 0 && App().Block(device) != nullptr;
}

void ReportText(const char* format, const char* argument) {
  char text[kReportTextSize];
  std::snprintf(text, sizeof text, format, argument);
  DownloadState::Instance().ReportDownloadMessage(text);
}

long FileLength(std::FILE* f) {
  std::fseek(f, 0, SEEK_END);
  const long length = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  return length;
}

// Whether the run reports the file position every fifth line: only to a
// progress callback (or a request's sink), and only for a file that has a
// length. Without one there is no report, and no gap in the sender's hold
// for it: the lock stays with the sender for the whole file.
bool ReportsPosition(long length) {
  return length > 0 && DownloadState::Instance().callbacks().has_progress();
}

// The share of the file up to `position` (a line sender's read position,
// or the end of what a block sender's card has taken).
void ReportPosition(long position, long length) {
  if (length <= 0) return;
  const DownloadCallbacks callbacks = DownloadState::Instance().callbacks();
  if (callbacks.has_progress()) {
    callbacks.ReportProgress(static_cast<std::int32_t>(position * 100 / length));
  }
}

// Reports of a sender that holds the card's lock go out between two
// exchanges, never between a line and its reply, and with the lock let go
// for their time: a handler of the event may use the same card, from its
// own call on another thread (the server's, while a worker downloads)
// without waiting for the download's end. The buffer the file opened is
// still open on the card meanwhile, so no exchange of this process goes to
// the card in the gap: the command path refuses each one at once
// (ProcessReportGapOpen), and a program writer does not send either
// (tuning.h ProgramWriter). Other processes wait the gaps out.
// `buffer_open`: the file's lines sent so far may have left a buffer of the
// card open (BufferOpenAfter); a gap with none open refuses nothing.
class ReportGap {
 public:
  ReportGap(std::uint32_t device, bool buffer_open) : device_(device), marked_(buffer_open) {
    if (marked_) BeginReportGap(IndexFromDeviceNumber(device_));
    ReleaseZimo(device_);
  }
  ~ReportGap() {
    LockZimo(device_);
    if (marked_) EndReportGap(IndexFromDeviceNumber(device_));
  }
  ReportGap(const ReportGap&) = delete;
  ReportGap& operator=(const ReportGap&) = delete;

 private:
  std::uint32_t device_;
  bool marked_;
};

// Whether a buffer of the card is open after `line`, given whether one was
// before it, as the card reads the line. It reads a word's letters across
// blanks ("O PEN"), in any case, and its short forms (OPN, CLOS, CLS); a
// SEND's quoted text and a comment hold no command. With a buffer open, a
// line that begins with CLOSE closes it (the rest runs as commands, and may
// open another), one that begins with OPEN is refused, and any other line is
// stored, closing the buffer behind it only when it ends with " CLOSE" or
// " CLS". With none open, an OPEN opens one, and the same ending closes it.
// Where unsure the buffer counts as open: a handler's exchange is then
// refused rather than stored in it.
bool BufferOpenAfter(const std::string& line, bool open) {
  // The line as the card reads it: upper case, no comment, quoted text
  // blanked out (kept as one separator).
  std::string text;
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
      if (quoted) text.push_back('"');
      continue;
    }
    if (quoted) continue;
    if (c == ';') break;
    text.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  // The text with blanks taken out: the card finds a word's letters across
  // them.
  std::string letters;
  for (const char c : text) {
    if (c != ' ' && c != '\t') letters.push_back(c);
  }
  const auto begins = [&letters](const char* word) { return letters.rfind(word, 0) == 0; };
  const auto ends_closing = [&text] {
    for (const char* end : {" CLOSE", " CLS"}) {
      const std::size_t n = std::strlen(end);
      if (text.size() >= n && text.compare(text.size() - n, n, end) == 0) return true;
    }
    return false;
  };
  std::size_t from = 0;
  if (open) {
    if (begins("CLOSE")) {
      from = 5;
    } else if (begins("CLOS")) {
      from = 4;
    } else if (begins("CLS")) {
      from = 3;
    } else {
      return begins("OPEN") || begins("OPN") || !ends_closing();
    }
    open = false;
  }
  // The line's commands (after a leading CLOSE): an OPEN opens a buffer and
  // what follows it goes there. Letters that merely hold OPEN or OPN count
  // too (the safe side).
  if (letters.find("OPEN", from) != std::string::npos ||
      letters.find("OPN", from) != std::string::npos) {
    return !ends_closing();
  }
  return open;
}

// The end of a sender's hold on the card: a run that stopped part-way (an
// abort, a block the card did not take) never sent the file's own CLOSE,
// so the buffer the file opened is closed here, before the lock goes, so
// that no other client's line lands in it. The card's mark goes only when
// the buffer is known closed (`closed`, or that CLOSE answered); otherwise
// it says the buffer is left open, for the next holder of a lock of the
// card to close, and the download fails. `marked`: the sender's mark was
// set (MarkWriterBufferOpen).
void EndSenderHold(int device, bool marked, bool stopped, bool closed) {
  if (stopped) closed = SendBufferClose(device);
  if (marked) EndWriterBufferMark(device, closed);
  ReleaseZimo(static_cast<std::uint32_t>(device));
  if (!closed) {
    DownloadState::Instance().ReportDownloadError(
        "The card did not answer the close of its program buffer: the buffer may be left open.",
        0);
  }
}

// The card's error number in a reply such as "ERR003": its first digits.
std::int32_t ErrorNumberIn(const char* reply) {
  const char* p = reply;
  while (*p != '\0' && !(*p >= '0' && *p <= '9')) ++p;
  return *p != '\0' ? static_cast<std::int32_t>(std::strtol(p, nullptr, 10)) : 0;
}

// The command a file line gives the card: its text without control
// characters, up to a ';' unless the line sends text.
std::string CommandOf(const std::string& line) {
  const bool keep_semicolon = HasSend(line.c_str());
  std::string command;
  for (const char c : line) {
    if (c == ';' && !keep_semicolon) break;
    if (!IsControl(c)) command.push_back(c);
  }
  return command;
}

// Whether no line of the file is longer than the card's line, its line end
// not counted (a line's command is never longer than the line): one read of
// the file in large pieces. False also when the file cannot be read.
bool NoLineLongerThanTheCards(std::FILE* f) {
  char chunk[1 << 14];
  std::size_t run = 0;  // the current line's characters so far, CR and LF not counted
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
    for (std::size_t i = 0; i < got; ++i) {
      if (chunk[i] == '\n') {
        run = 0;
      } else if (chunk[i] != '\r' && ++run > kCardLineMax) {
        return false;
      }
    }
  }
  return std::ferror(f) == 0;
}

// Every command of the file fits the card's line; the first that does not
// is reported with its file and line (from the file's naming comments and
// line tags, as the senders name them) and nothing is sent.
bool CommandsFitTheCard(const char* path) {
  std::FILE* f = OpenHostFile(path, "rb");
  if (f == nullptr) return true;  // the sender reports it
  // Mostly every line is short: then no command needs a closer look.
  if (NoLineLongerThanTheCards(f)) {
    std::fclose(f);
    return true;
  }
  std::rewind(f);
  char file_name[kSourceNameSize];
  std::snprintf(file_name, sizeof file_name, "%s", path != nullptr ? path : "");
  std::string line;
  std::uint32_t lines_read = 0;
  bool fits = true;
  while (ReadWholeLine(f, &line)) {
    ++lines_read;
    std::uint32_t number = lines_read;
    const std::size_t semicolon = line.find(';');
    if (semicolon != std::string::npos) {
      const char* p = line.c_str() + semicolon;
      if (p[1] >= '0' && p[1] <= '9') number = static_cast<std::uint32_t>(CommentLineNumber(p));
      CommentSourceName(p, file_name, sizeof file_name);
    }
    if (CommandOf(line).size() > kCardLineMax) {
      char text[kReportTextSize];
      std::snprintf(text, sizeof text, "Line longer than %u characters in %s",
                    static_cast<unsigned>(kCardLineMax), file_name);
      DownloadState::Instance().ReportDownloadError(text, number);
      fits = false;
      break;
    }
  }
  std::fclose(f);
  return fits;
}

// Bus, dual-ported RAM and serial cards: one line at a time, its reply read
// before the next goes out.
void SendLines(int device, const char* path) {
  DownloadState& state = DownloadState::Instance();
  const std::uint32_t d = static_cast<std::uint32_t>(device);
  if (!OpenHere(device)) {
    state.ReportDownloadError("ZIMO Device not open.", 0);
    return;
  }
  LockZimo(d);
  SharedDeviceBlock* block = App().Block(device);
  if (block->Location == kLocationSerial && ChecksumsOn(device)) {
    state.ReportDownloadMessage("+++ Doing checksummed communications +++");
  }
  const bool marked = MarkWriterBufferOpen(device);  // the downloading process
  // A line the card gave no answer to: the file's own CLOSE may be among
  // what it missed even when later lines were answered.
  bool unanswered = false;
  std::FILE* f = OpenHostFile(path, "rb");
  if (f == nullptr) {
    state.ReportDownloadError("Could not open file.", 0);
  } else {
    const long length = FileLength(f);
    const bool reports_position = ReportsPosition(length);
    // The sender's own close of whatever buffer the card has open. A card
    // that did not answer it may still have a buffer open, storing the
    // file's lines instead of taking them: the run fails then, and its end
    // closes the buffer again, as after a line the card missed.
    char opening[kReplySize] = {};
    const bool close_missed = !CardAnswered(ZimoGetResponseExA(d, opening, kReplySize, "close"));
    const std::uint32_t errors_before = state.errors();
    ReportText("Downloading file: %s", path);
    char file_name[kSourceNameSize];
    std::snprintf(file_name, sizeof file_name, "%s", path);
    std::string whole;
    std::string sent;
    std::uint32_t line_number = 0;
    std::uint32_t lines_read = 0;
    bool waiting = false;
    bool progress_due = false;  // reported once the line's reply is in
    bool buffer_open = false;   // after the lines sent so far
    bool open_before = false;   // before the line whose reply is awaited
    char reply[kReplySize];
    while (!state.aborted()) {
      if (waiting) {
        for (;;) {
          const std::uint32_t word = ZimoGetLineExA(d, reply, kReplySize);
          const std::uint32_t status = word & kStatusMask;
          // Plain lines and unsolicited lines (kept in the ring) are not
          // the end of the reply.
          if (status == kStatusLine || status == kStatusUnsolicited) continue;
          if ((status & kErrorBits) != 0) {
            const std::int32_t number = status == kStatusTimeout
                                            ? static_cast<std::int32_t>(kTimeoutError)
                                            : ErrorNumberIn(reply);
            if (!CardAnswered(word)) unanswered = true;
            // A line the card refused may have left the buffer as it was.
            buffer_open = buffer_open || open_before;
            ReportGap gap(d, buffer_open);
            state.ReportCardError(file_name, number, line_number, sent.c_str());
          }
          break;
        }
        waiting = false;
        if (progress_due) {
          ReportGap gap(d, buffer_open);
          ReportPosition(std::ftell(f), length);
          progress_due = false;
        }
        continue;
      }
      if (!ReadWholeLine(f, &whole)) break;
      ++lines_read;
      if (whole.find("->") != std::string::npos) {
        std::string packed;
        for (const char c : whole) {
          if (!IsControl(c) && c != ' ' && c != '\t') packed.push_back(c);
        }
        whole = packed;
      }
      const char* line = whole.c_str();
      const bool keep_semicolon = HasSend(line);
      sent.clear();
      const char* p = line;
      for (; *p != '\0'; ++p) {
        if (*p == ';' && !keep_semicolon) break;
        if (!IsControl(*p)) sent.push_back(*p);
      }
      line_number = lines_read;
      if (*p == ';') {
        if (p[1] >= '0' && p[1] <= '9') line_number = CommentLineNumber(p);
        CommentSourceName(p, file_name, sizeof file_name);
      }
      if (!sent.empty()) {
        open_before = buffer_open;
        buffer_open = BufferOpenAfter(sent, buffer_open);
        ZimoSendLineA(d, sent.c_str());
        waiting = true;
      }
      if (reports_position && lines_read % 5 == 0) {
        if (waiting) {
          progress_due = true;
        } else {
          ReportGap gap(d, buffer_open);
          ReportPosition(std::ftell(f), length);
        }
      }
    }
    std::fclose(f);
    if (close_missed) {
      unanswered = true;
      // Counted once, unless the file's own lines already failed.
      if (state.errors() == errors_before) {
        state.ReportDownloadError(
            "The card did not answer the close before the download: its lines may have been "
            "stored in a buffer left open.",
            0);
      }
    }
  }
  // A run that missed an answer closes the buffer itself, as a stopped one
  // does (the file's own CLOSE may be among what the card missed).
  EndSenderHold(device, marked, state.aborted() || unanswered, true);
}

bool UsbSend(int device, const char* data, std::uint32_t size, std::uint32_t* status) {
  return UsbWriteBlock(device, data, size) && UsbReadBlockStatus(device, status);
}

bool EthSend(int device, const char* data, std::uint32_t size, std::uint32_t* status) {
  return EthSendDownloadBlock(device, data, size, status);
}

struct BlockSender {
  BlockSend send;
  std::uint32_t capacity;
  std::uint32_t threshold;
  const char* missing_text;
  const char* opening;
};

// USB and Ethernet cards: blocks of NUL-ended lines; a failing line is
// answered with its position and only what follows it goes out again.
void SendBlocks(int device, const char* path, const BlockSender& how) {
  DownloadState& state = DownloadState::Instance();
  const std::uint32_t d = static_cast<std::uint32_t>(device);
  if (!OpenHere(device)) {
    state.ReportDownloadError(how.missing_text, 0);
    return;
  }
  LockZimo(d);
  char reply[kReplySize];
  ZimoFlush(d);
  ZimoSendLineA(d, how.opening);
  ZimoGetLineA(d, reply, kReplySize);
  ZimoFlush(d);
  // Opened read-only: the sender never writes the file.
  std::FILE* f = OpenHostFile(path, "rb");
  if (f == nullptr) {
    state.ReportDownloadError("Could not open file.", 0);
    ReleaseZimo(d);
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  const long length = FileLength(f);
  const bool reports_position = ReportsPosition(length);
  ReportText("Downloading file: %s", path);
  const bool marked = MarkWriterBufferOpen(device);  // the downloading process

  // The files named so far, and for each line in the buffer the index of
  // its file there.
  std::vector<std::string> files{path};
  std::size_t current_file = 0;
  std::string buffer;
  buffer.reserve(how.capacity);
  std::vector<std::size_t> names;
  names.reserve(how.capacity / 2);
  std::vector<std::uint32_t> numbers;  // each line's number in its file
  numbers.reserve(how.capacity / 2);
  std::size_t offset = 0;        // where the next send starts
  std::size_t first_unsent = 0;  // index of the first line at `offset`
  std::uint32_t lines_read = 0;
  std::string whole;
  bool more = true;
  bool failed = false;
  // After the lines taken into blocks so far (sent, or about to be), and
  // after the lines the card has taken: a report's gap is the card's.
  bool buffer_open = false;
  bool card_open = false;
  // Whether a buffer is open after each line of the block being built.
  std::vector<bool> open_after;
  bool unanswered = false;  // a block the card gave no status for
  long taken = 0;           // the file's position after the last block the card took
  while (more && !state.aborted() && !failed) {
    more = ReadWholeLine(f, &whole);
    if (more) {
      const char* line = whole.c_str();
      ++lines_read;
      char name[kSourceNameSize];
      if (CommentSourceName(line, name, sizeof name) && files[current_file] != name) {
        files.emplace_back(name);
        current_file = files.size() - 1;
      }
      const std::size_t start = buffer.size();
      for (const char* p = line; *p != '\0'; ++p) {
        if (!IsControl(*p)) buffer.push_back(*p);
      }
      // The card takes a line of the block up to its 255 characters: where
      // the line's comment would pass that, only its command goes, and its
      // number stays here for the report.
      if (buffer.size() - start > kCardLineMax) {
        buffer.resize(start);
        buffer += CommandOf(whole);
      }
      if (buffer.size() != start) {
        buffer_open = BufferOpenAfter(buffer.substr(start), buffer_open);
        open_after.push_back(buffer_open);
        buffer.push_back('\0');
        names.push_back(current_file);
        std::uint32_t number = lines_read;
        if (const char* semicolon = std::strchr(line, ';');
            semicolon != nullptr && semicolon[1] >= '0' && semicolon[1] <= '9') {
          number = static_cast<std::uint32_t>(CommentLineNumber(semicolon));
        }
        numbers.push_back(number);
      }
      if (reports_position && lines_read % 5 == 0) {
        // What the card has taken: the lines read into the block being
        // built are not sent yet (a block that fails never reached 100).
        ReportGap gap(d, card_open);
        ReportPosition(taken, length);
      }
      if (buffer.size() < how.threshold) continue;
    }
    // The file up to here is in this block.
    const long block_end = std::ftell(f);
    while (offset < buffer.size() && !state.aborted()) {
      std::uint32_t status = 0;
      if (!how.send(device, buffer.data() + offset,
                    static_cast<std::uint32_t>(buffer.size() - offset), &status)) {
        // The block path is not the command path: the run of the caller
        // (a server method keeping why it failed) is told here.
        NoteRunExchange(device, kStatusTimeout, 0);
        state.ReportDownloadError(
            "Download block was not taken by the card: no answer to it came in time, or an "
            "answer no card gives.",
            0);
        failed = true;
        unanswered = true;
        break;
      }
      if ((status & kBlockLineFailed) == 0) {
        taken = block_end;
        break;
      }
      const std::size_t part_lines = names.size() - first_unsent;
      const std::size_t position = status & 0xFFFF;
      if (position == 0 || position > part_lines) {
        char text[kReportTextSize];
        std::snprintf(text, sizeof text,
                      "Download protocol error: the card's answer to the block, status %08X, "
                      "names no line of it.",
                      static_cast<unsigned>(status));
        state.ReportDownloadError(text, 0);
        failed = true;
        break;
      }
      // The failing line, and past it for the next send.
      std::size_t at = offset;
      for (std::size_t k = 1; k < position; ++k) at += std::strlen(buffer.data() + at) + 1;
      const char* failing = buffer.data() + at;
      const std::size_t index = first_unsent + position - 1;
      std::int32_t number = static_cast<std::int32_t>((status >> 16) & 0xFF);
      if (number == 0) number = 3;
      {
        // The card took the block up to the failing line: whether that
        // left a buffer open lies between the two.
        ReportGap gap(d, card_open || buffer_open);
        state.ReportCardError(files[names[index]].c_str(), number, numbers[index], failing);
      }
      // The line the card refused may have left the buffer as it was: the
      // lines after it are read again from the safe side.
      bool open = open_after[index] || (index == 0 ? card_open : open_after[index - 1]);
      std::size_t next = at + std::strlen(failing) + 1;
      for (std::size_t k = index; k < open_after.size(); ++k) {
        if (k > index) {
          open = BufferOpenAfter(buffer.data() + next, open);
          next += std::strlen(buffer.data() + next) + 1;
        }
        open_after[k] = open;
      }
      buffer_open = open;
      offset = at + std::strlen(failing) + 1;
      first_unsent = index + 1;
    }
    if (!failed && !state.aborted()) card_open = buffer_open;
    buffer.clear();
    open_after.clear();
    names.clear();
    numbers.clear();
    offset = 0;
    first_unsent = 0;
  }
  std::fclose(f);
  ZimoFlush(d);
  state.ReportDownloadMessage("Download Complete!!");
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  char text[kReportTextSize];
  std::snprintf(text, sizeof text, "Downloaded %d lines in %d msecs", static_cast<int>(lines_read),
                static_cast<int>(elapsed));
  state.ReportDownloadMessage(text);
  // Every block answered, the last one with the file's CLOSE: the buffer
  // is closed. A run that failed or was aborted part-way closes it now.
  EndSenderHold(device, marked, state.aborted() || failed, !unanswered);
}

}  // namespace

std::chrono::milliseconds SetBlockDownloadPauseForTesting(std::chrono::milliseconds pause) {
  return std::chrono::milliseconds(g_block_pause_ms.exchange(pause.count()));
}

}  // namespace zimo::corvan

using namespace zimo::corvan;

extern "C" void ZimoDownloadFile(std::uint32_t device, const char* path) {
  const int d = IndexFromDeviceNumber(device);
  CommLibraryApp& app = App();
  app.MapTable();
  const SharedDeviceBlock* block = app.Block(d);
  const std::uint32_t location = block != nullptr ? block->Location : kLocationUnknown;
  bool block_sender = false;
  // A line the card cannot take whole is never split into two commands.
  if (!CommandsFitTheCard(path)) return;
  if (location == kLocationUsb) {
    SendBlocks(d, path,
               {UsbSend, kUsbDownloadBlock, kUsbDownloadThreshold, "ZIMO USB Device not found.",
                "CLOSEI3=2"});
    block_sender = true;
  } else if (location == kLocationEthernet) {
    SendBlocks(
        d, path,
        {EthSend, kEthDownloadBlock, kEthDownloadThreshold, "ZIMO Ethernet Device not found.",
         app.server_build() ? "CLOSE I3=2" : "CLOSEI3=2"});
    block_sender = true;
  } else {
    SendLines(d, path);
  }
  // An aborted run's senders closed the buffer under their own hold.
  if (block_sender) {
    const std::int64_t pause = g_block_pause_ms.load(std::memory_order_relaxed);
    if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
}
