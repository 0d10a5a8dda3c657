#include "nc/runtime/card_side.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "corvan/command_api.h"
#include "corvan/dpr_api.h"
#include "corvan/dpr_channel_api.h"
#include "corvan/identify_api.h"
#include "corvan/rings_api.h"
#include "corvan/status_api.h"
#include "corvan/variables_api.h"
#include "corvan/internal/shared_table.h"
#include "link/library_app.h"

namespace zimo::nc {
namespace {

// The library's senders take NUL-terminated text.
std::string Text(std::string_view line) { return std::string(line); }

// Where a motor's status word (24 bits) sits in the library's host copies
// of the card's DPR data: in the SPRAN card's real-time records and in the
// older card's background records, at byte 16 of the motor's record.
constexpr std::size_t kSpranRealTimeRecords = 12, kSpranRealTimeRecord = 48;
constexpr std::size_t kOlderBackgroundRecords = 36, kOlderBackgroundRecord = 124;
constexpr std::size_t kMotorStatusAt = 16;

uint32_t CopiedDword(const uint8_t* copy, std::size_t size, std::size_t at) {
  uint32_t value = 0;
  if (at + 4 <= size) std::memcpy(&value, copy + at, 4);
  return value;
}

// The calling thread's watch (NcCardWatch): the card it watches, how many
// watches of it are open, and the first exchange the card left unanswered.
struct CardWatchState {
  const NcCardSide* card = nullptr;
  int depth = 0;
  bool silent = false;
  bool handedOut = false;
  std::string unanswered;
};
thread_local CardWatchState t_watch;

// A control character as an operator types it: "^A".
std::string ControlName(char character) {
  const unsigned code = static_cast<unsigned char>(character);
  if (code >= 32) return std::string(1, character);
  return std::string("^") + static_cast<char>('@' + code);
}

std::string DprAccess(const char* kind, uint32_t offset, uint32_t length) {
  return std::string("the ") + kind + " of " + std::to_string(length) + " bytes at DPR " +
         std::to_string(offset);
}

}  // namespace

NcCardWatch::NcCardWatch(const NcCardSide* card) {
  if (card == nullptr) return;
  if (t_watch.card == nullptr) {
    t_watch = CardWatchState{};
    t_watch.card = card;
    t_watch.depth = 1;
    outermost_ = true;
    joined_ = true;
  } else if (t_watch.card == card) {
    ++t_watch.depth;
    joined_ = true;
  }
}
NcCardWatch::~NcCardWatch() {
  if (!joined_) return;
  if (outermost_) {
    t_watch = CardWatchState{};
    return;
  }
  --t_watch.depth;
}
std::string NcCardWatch::TakeUnanswered() {
  if (t_watch.card == nullptr || !t_watch.silent || t_watch.handedOut) return {};
  t_watch.handedOut = true;
  return t_watch.unanswered;
}
void NcCardWatch::RecordUnanswered(NcCardSide& card, const std::string& ended) {
  const std::string missed = TakeUnanswered();
  if (missed.empty()) return;
  NcErrorReport report;
  report.id = 0x40110007;
  report.mode = NcErrorMode::kStop;
  report.type = NcErrorType::kCommon;
  report.axis = kNoAxis;
  report.text.assign(missed).append(" in time: ").append(ended);
  report.each_time = true;
  card.RecordError(0, report);
}
bool NcCardWatch::Silent(const NcCardSide* card) { return Covers(card) && t_watch.silent; }
bool NcCardWatch::Covers(const NcCardSide* card) {
  return card != nullptr && t_watch.card == card;
}
void NcCardWatch::NoteUnanswered(const NcCardSide* card, uint32_t device,
                                 const std::string& what) {
  if (!Covers(card) || t_watch.silent) return;
  // The first one is what the work met: nothing of it is sent after.
  t_watch.silent = true;
  t_watch.unanswered = "The card (device ";
  t_watch.unanswered.append(std::to_string(device)).append(") did not answer ").append(what);
}

void NcLibraryCard::RecordError(unsigned cs, const NcErrorReport& report) {
  owner_->RecordError(cs, report);
}
void NcLibraryCard::QueueCardLine(unsigned cs, std::string_view text) {
  owner_->QueueCardLine(cs, text);
}
void NcLibraryCard::SendCommand(std::string_view line) {
  if (!Noting()) {
    (void)ZimoSendCommandA(device_, Text(line).c_str());
    return;
  }
  if (SkipSilent()) return;
  // The status word tells a time-out from a card's error reply.
  char scratch[256] = {};
  NoteAnswer(ZimoGetResponseExA(device_, scratch, sizeof scratch - 1, Text(line).c_str()), line);
}
NcCommandReply NcLibraryCard::SendCommandReadingReply(std::string_view line) {
  if (SkipSilent()) return NcCommandReply::kUnanswered;
  char scratch[256] = {};
  const uint32_t word =
      ZimoGetResponseExA(device_, scratch, sizeof scratch - 1, Text(line).c_str());
  if (Noting()) NoteAnswer(word, line);
  const uint32_t status = word & corvan::kStatusMask;
  if (status == corvan::kStatusTimeout || status == corvan::kStatusFailure) {
    return NcCommandReply::kUnanswered;
  }
  return status == corvan::kStatusCardError ? NcCommandReply::kRefused : NcCommandReply::kTaken;
}
void NcLibraryCard::StoreChange(std::string_view line) {
  (void)ChangeStore(device_, Text(line).c_str());
}
void NcLibraryCard::Pause(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
int16_t NcLibraryCard::GetIVariable(unsigned number, int16_t default_value) {
  if (SkipSilent()) return default_value;
  return ZimoGetIVariable(device_, number, default_value);
}
uint32_t NcLibraryCard::GetDprBits(uint32_t offset, unsigned first, unsigned count) {
  uint32_t value = 0;
  if (first >= 32 || count == 0) return 0;
  if (first + count > 32) count = 32 - first;
  // A watched thread whose card fell silent reads nothing more.
  if (Watching() && SkipSilent()) return 0;
  if (ZimoDPRGetMemBits(device_, offset, static_cast<uint16_t>(first),
                        static_cast<uint16_t>(count), &value) == 0) {
    if (Watching()) NoteUnanswered(DprAccess("read", offset, 4));
    return 0;
  }
  return value;
}
bool NcLibraryCard::GetDprBit(uint32_t offset, unsigned bit) {
  uint32_t value = 0;
  if (bit >= 32 || (Watching() && SkipSilent())) return false;
  if (ZimoDPRGetMemBit(device_, offset, bit, &value) == 0) {
    if (Watching()) NoteUnanswered(DprAccess("read", offset, 4));
    return false;
  }
  return value != 0;
}
void NcLibraryCard::SetDprBit(uint32_t offset, unsigned bit, bool value) {
  if (bit >= 32 || SkipSilent()) return;
  if (ZimoDPRSetMemBit(device_, offset, bit, value ? 1u : 0u) != 0 || !Noting()) return;
  // A write the card did not take: the preparation (or the watched work)
  // sends nothing more.
  NoteUnanswered("the write of bit " + std::to_string(bit) + " of DPR " + std::to_string(offset));
}
void NcLibraryCard::WriteDprDword(uint32_t offset, uint32_t value) {
  if (!Watching()) {
    ZimoDPRSetDWord(device_, offset, value);
    return;
  }
  (void)WatchedWrite(offset, &value, sizeof value);
}
bool NcLibraryCard::WatchedWrite(uint32_t offset, const void* source, uint32_t length) {
  if (SkipSilent()) return false;
  if (ZimoDPRSetMem(device_, offset, length, source) != nullptr) return true;
  if (Noting()) NoteUnanswered(DprAccess("write", offset, length));
  return false;
}
double NcLibraryCard::BiasPosition(unsigned motor, double scale) {
  return ZimoDPRGetBiasPos(device_, static_cast<int32_t>(motor), scale);
}
double NcLibraryCard::MasterPosition(unsigned motor, double scale) {
  double value = 0.0;
  ZimoDPRGetMasterPos(device_, static_cast<int32_t>(motor), scale, &value);
  return value;
}
double NcLibraryCard::NetActualPosition(unsigned motor, double scale) {
  const int32_t m = static_cast<int32_t>(motor);
  if (Spran()) return ZimoDPRNetActualPosition(device_, m, scale);
  // The older card keeps no net position in its DPR (the library's reader
  // answers 0 there): it is made of the parts the card does keep, as the
  // library's own net position is made on such a card.
  double compensation = 0.0, master = 0.0;
  ZimoDPRGetCompensationPos(device_, m, scale, &compensation);
  ZimoDPRGetMasterPos(device_, m, scale, &master);
  return ZimoDPRPosition(device_, m, scale) + ZimoDPRGetBiasPos(device_, m, scale) +
         compensation - master;
}
double NcLibraryCard::MotorCommandedPosition(unsigned motor, double scale) {
  return ZimoDPRGetCommandedPos(device_, static_cast<int32_t>(motor), scale);
}
double NcLibraryCard::FollowingError(unsigned motor, double scale) {
  return ZimoDPRFollowError(device_, static_cast<int32_t>(motor), scale);
}
uint32_t NcLibraryCard::MotorMotion(unsigned motor) {
  return static_cast<uint32_t>(ZimoDPRGetMotorMotion(device_, static_cast<int32_t>(motor)));
}
bool NcLibraryCard::HomeComplete(unsigned motor) {
  return ZimoDPRHomeComplete(device_, static_cast<int32_t>(motor)) != 0;
}
void NcLibraryCard::MotorStatusWords(unsigned motor, uint32_t* servo, uint32_t* status,
                                     bool* older_card) {
  const bool older = CardType() < 4;
  *older_card = older;
  *servo = older ? ZimoDPRMotorServoStatus(device_, static_cast<int32_t>(motor))
                 : ZimoDPRMotorServoStatusSpran(device_, static_cast<int32_t>(motor));
  *status = 0;
  // The motor status word holds home complete, the following errors, the
  // amplifier's state: the library reads it only bit by bit, so it is taken
  // whole from the copies here, under their lock as the library does.
  const corvan::SharedDeviceBlock* block = corvan::App().Block(static_cast<int>(device_));
  if (block == nullptr || motor >= (block->SpranFlag != 0 ? 32u : 8u)) return;
  (void)LockZimoDPR(device_);
  if (block->SpranFlag != 0) {
    *status = CopiedDword(block->SpranRealTimeCopy, sizeof block->SpranRealTimeCopy,
                          kSpranRealTimeRecords + kSpranRealTimeRecord * motor + kMotorStatusAt);
  } else {
    *status = CopiedDword(block->BackgroundCopy, sizeof block->BackgroundCopy,
                          kOlderBackgroundRecords + kOlderBackgroundRecord * motor + kMotorStatusAt);
  }
  (void)ReleaseZimoDPR(device_);
  *status &= 0xFFFFFFu;
}
double NcLibraryCard::CommandedPosition(unsigned cs, char letter) {
  return owner_->AxisCommandedPosition(cs, letter);
}
uint32_t NcLibraryCard::ProgramMode(unsigned cs) {
  return static_cast<uint32_t>(ZimoDPRGetProgramMode(device_, static_cast<int32_t>(cs)));
}
void NcLibraryCard::NotifyMessage(uint32_t id, std::string_view text) {
  owner_->NotifyMessage(id, text);
}
long NcLibraryCard::AskClient(uint32_t id, std::string_view text) {
  return owner_->AskClient(id, text);
}
void NcLibraryCard::SetParserState(unsigned cs, int state) {
  owner_->RequestParserState(cs, state);
}
uint16_t NcLibraryCard::ReadSharedWord(uint32_t offset) { return owner_->SharedWordCopy(offset); }
void NcLibraryCard::WriteSharedWord(uint32_t offset, uint16_t value) {
  // (The library's word write, one access where the driver can, gives no
  // result: a watched thread leaves it out once the card fell silent, and
  // its next exchange notes a card that fell silent here.)
  if (!SkipSilent()) ZimoDPRSetWord(device_, offset, value);
  owner_->SetSharedWordCopy(offset, value);
}
void NcLibraryCard::SetSharedWordCopy(uint32_t offset, uint16_t value) {
  owner_->SetSharedWordCopy(offset, value);
}

void NcLibraryCard::SendControl(char character) {
  if (SkipSilent()) return;
  const char text[2] = {character, '\0'};
  if (!Watching()) {
    (void)ZimoSendCommandA(device_, text);
    return;
  }
  // The status word tells a time-out from a card's error reply.
  char scratch[256] = {};
  NoteAnswer(ZimoGetResponseExA(device_, scratch, sizeof scratch - 1, text), ControlName(character));
}
void NcLibraryCard::SendChar(char character) {
  if (SkipSilent()) return;
  const uint32_t word = ZimoSendCharA(device_, character);
  if (Watching()) NoteAnswer(word, ControlName(character));
}
void NcLibraryCard::SendLine(std::string_view line) {
  if (Watching() && SkipSilent()) return;
  const uint32_t word = ZimoSendLineA(device_, Text(line).c_str());
  if (Watching()) NoteAnswer(word, line);
}
uint32_t NcLibraryCard::Ask(std::string_view command, std::string* reply, uint32_t limit) {
  std::string buffer(limit + 1, '\0');
  if (SkipSilent()) {
    if (reply != nullptr) reply->clear();
    return 0;
  }
  uint32_t word = ZimoGetResponseExA(device_, buffer.data(), limit, Text(command).c_str());
  if (Noting()) NoteAnswer(word, command);
  word &= corvan::kCountMask;
  if (reply != nullptr) {
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    *reply = std::move(buffer);
  }
  return word;
}
void NcLibraryCard::ReadMemory(uint32_t offset, void* destination, uint32_t length) {
  if (SkipSilent()) return;
  if (ZimoDPRGetMem(device_, offset, length, destination) == nullptr && Watching()) {
    NoteUnanswered(DprAccess("read", offset, length));
  }
}
void NcLibraryCard::WriteMemory(uint32_t offset, const void* source, uint32_t length) {
  if (!Watching()) {
    ZimoDPRSetMem(device_, offset, length, source);
    return;
  }
  (void)WatchedWrite(offset, source, length);
}
uint32_t NcLibraryCard::ReadDword(uint32_t offset) {
  if (!Watching()) return ZimoDPRGetDWord(device_, offset);
  uint32_t value = 0;
  if (SkipSilent()) return 0;
  if (ZimoDPRGetMem(device_, offset, sizeof value, &value) == nullptr) {
    NoteUnanswered(DprAccess("read", offset, sizeof value));
    return 0;
  }
  return value;
}
bool NcLibraryCard::RotaryBufferOpen() {
  char reply[32] = {};
  const uint32_t word = ZimoGetControlResponseA(device_, reply, sizeof reply - 1, 7);
  // Two words of six hex digits; bit 18 of the second: a rotary buffer is open.
  unsigned long second = 0;
  bool parsed = (word >> 28) != 0xC && (word >> 28) != 0xE;
  std::size_t digits = 0;
  for (const char* p = reply; parsed && *p != '\0' && *p != '\r' && *p != '\n'; ++p) {
    const char ch = *p;
    int v = -1;
    if (ch >= '0' && ch <= '9') v = ch - '0';
    if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
    if (v < 0) break;
    if (digits >= 6) second = (second << 4) | static_cast<unsigned long>(v);
    ++digits;
  }
  if (!parsed || digits < 12) return ZimoDPRRotBufOpen(device_) != 0;
  return ((second >> 18) & 1u) != 0;
}

uint32_t NcLibraryCard::CardType() {
  const corvan::SharedDeviceBlock* block = corvan::App().Block(static_cast<int>(device_));
  return block == nullptr ? 0 : static_cast<uint32_t>(block->CardType);
}
bool NcLibraryCard::Spran() { return bZIMOIsSpran(device_) != 0; }

std::optional<double> NcLibraryCard::AskCommandedPosition(unsigned motor, double scale) {
  const corvan::SharedDeviceBlock* block = corvan::App().Block(static_cast<int>(device_));
  const bool spran = block != nullptr && block->SpranFlag != 0;
  if (block == nullptr || scale == 0.0 || motor >= (spran ? 32u : 8u)) return std::nullopt;
  // The motor's commanded-position word, read by its card address.
  const unsigned long address = spran ? 0x88ul + 0x80ul * motor : 0x28ul + 0x3Cul * motor;
  char command[24];
  std::snprintf(command, sizeof command, "RL$%lx", address);
  std::string reply;
  if (Ask(command, &reply) == 0) return std::nullopt;
  char* end = nullptr;
  const double raw = std::strtod(reply.c_str(), &end);
  if (end == reply.c_str()) return std::nullopt;
  return raw * block->MotorPositionFactor[motor] / scale;
}

void NcLibraryCard::BeginPreparation() {
  {
    std::lock_guard<std::mutex> hold(unansweredMutex_);
    unanswered_.clear();
  }
  silent_ = false;
  preparer_ = std::this_thread::get_id();
  SetOwnWorkClock(this);
}
void NcLibraryCard::EndPreparation() {
  // The thread's clock ends with its preparation even when another thread
  // has since begun one (a reset's): the thread may live on.
  if (OwnWorkClock() == this) SetOwnWorkClock(nullptr);
  if (!Preparing()) return;
  preparer_ = std::thread::id{};
}
void NcLibraryCard::OwnWorkBegins() { ++ownWork_; }
void NcLibraryCard::OwnWorkEnds() {
  ownWorkEnded_ = std::chrono::steady_clock::now().time_since_epoch().count();
  --ownWork_;
}
std::chrono::steady_clock::time_point NcLibraryCard::SilentSince() const {
  // A card that left one of the preparation's exchanges unanswered is
  // silent: what the preparation does after that (its card access left
  // out) is no wait for the card.
  if (silent_.load()) return LastAnswer();
  const auto now = std::chrono::steady_clock::now();
  if (ownWork_.load() > 0) return now;
  const auto ended = std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(ownWorkEnded_.load()));
  return std::max(LastAnswer(), ended);
}
std::string NcLibraryCard::UnansweredCommand() const {
  std::lock_guard<std::mutex> hold(unansweredMutex_);
  return unanswered_;
}
bool NcLibraryCard::Preparing() const { return preparer_.load() == std::this_thread::get_id(); }
bool NcLibraryCard::Watching() const { return !Preparing() && NcCardWatch::Covers(this); }
bool NcLibraryCard::SkipSilent() const {
  if (Preparing()) return silent_.load();
  return NcCardWatch::Silent(this);
}
void NcLibraryCard::NoteAnswer(uint32_t word, std::string_view command) {
  const uint32_t status = word & corvan::kStatusMask;
  if (status != corvan::kStatusTimeout && status != corvan::kStatusFailure) {
    NoteCardReached();
    return;
  }
  NoteUnanswered("\"" + std::string(command) + "\"");
}
void NcLibraryCard::NoteUnanswered(const std::string& what) {
  if (Watching()) {
    NcCardWatch::NoteUnanswered(this, device_, what);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(unansweredMutex_);
    unanswered_ = what;
  }
  silent_ = true;
}

}  // namespace zimo::nc
