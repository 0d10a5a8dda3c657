// The rotary fill thread: moves the queued blocks (or a lathe cycle's output
// file) of each coordinate system into the card's binary rotary buffer.
#include <chrono>
#include <thread>

#include "corvan/internal/shared_table.h"
#include "corvan/rotary_api.h"
#include "corvan/status_api.h"
#include "dpr/rotary_staging.h"
#include "link/library_app.h"
#include "nc/runtime/controller.h"

namespace zimo::nc {
namespace {

using namespace std::chrono_literals;

constexpr int kPutAccepted = 0;
constexpr int kPutEnd = 2;

}  // namespace

// The fill thread's state and steps; a friend of NcControl.
struct NcFiller {
  std::unique_ptr<BinaryRotaryCommand> current[2];

  void Record(NcControl& c, int result, uint32_t line) {
    c.AddError(static_cast<uint32_t>(result < 0 ? -result : result), NcErrorMode::kStop,
               NcErrorType::kCommon, line, kNoAxis);
  }

  // The next block, unless a reset of the ring waits: the reset is asked
  // for under the buffer lock, so a block taken here was queued before it.
  // Blocks queued after it (a restart parses on at once) wait in the queue
  // for the reset instead of being dropped with it.
  bool Next(NcControl& c, unsigned cs) {
    NcHold buffer(c.locks_.buffer(cs));
    if (c.cs_[cs].fill.mode() == kFillResetBuffer) {
      current[cs].reset();
      return false;
    }
    current[cs] = c.cs_[cs].queue.Pop();
    return current[cs] != nullptr;
  }

  void Blocks(NcControl& c, unsigned cs) {
    const uint32_t device = c.deviceNumber_;
    if (!c.RotaryOpen()) return;
    NcCoordSysState& s = c.cs_[cs];
    if (current[cs] == nullptr && !Next(c, cs)) {
      if (s.fill.mode() != kFillParsedToBinary) return;
      char empty[1] = {'\0'};
      (void)ZimoDPRAsciiStrToRotEx(device, empty, cs, 1);
      return;
    }
    while (s.fill.mode() == kFillParsedToBinary && current[cs] != nullptr) {
      const BinaryRotaryCommand& cmd = *current[cs];
      if (cmd.stream_cycle_file) {
        // The cycle file goes now; the blocks after the mark wait for it.
        s.fill.SetBufferMode(kFillFileToBinary);
        Next(c, cs);
        break;
      }
      int result = cmd.word_count;
      if (cmd.word_count > 0) {
        result = ZimoDPRrotputEx(device, cmd.word_count, cmd.Words(), cs, 0, nullptr);
      } else if (cmd.word_count == 0) {
        result = kPutAccepted;  // nothing to send
      }
      const NcPutOutcome outcome = ClassifyPut(result);
      if (outcome == NcPutOutcome::kSent) {
        Next(c, cs);
        std::this_thread::yield();
        continue;
      }
      // The block stays and goes again on the next pass.
      if (outcome == NcPutOutcome::kRecordAndRetry) Record(c, result, cmd.line);
      break;
    }
  }

  void File(NcControl& c, unsigned cs) {
    NcCoordSysState& s = c.cs_[cs];
    std::FILE* file = s.cycleFiles.cycle_file();
    if (file == nullptr) {
      s.fill.SetBufferMode(kFillParsedToBinary);
      s.streamPending = false;
      return;
    }
    // A refused line stays in the file and goes again on the next pass.
    const NcFilePass pass = StreamFilePass(
        [&] { return static_cast<int>(ZimoDPRAsciiFileToRot(c.deviceNumber_, file, cs)); },
        [&] { return s.fill.mode() == kFillFileToBinary; });
    if (pass.result == kPutEnd) {
      s.cycleFiles.CloseCycleOutputFile();
      s.fill.SetBufferMode(kFillParsedToBinary);
      s.streamPending = false;
    } else if (pass.record) {
      Record(c, pass.result, 0);
    }
  }

  void Reset(NcControl& c, unsigned cs) {
    c.ResetRotary(cs, false);
    // Drops what waits in the link's staging block, unsent.
    corvan::RotaryStagingClear(static_cast<int>(c.deviceNumber_));
    current[cs].reset();
    c.cs_[cs].fill.SetBufferMode(kFillParsedToBinary);
    std::this_thread::sleep_for(1ms);
  }

  void Run(NcControl& c) {
    while (c.fillRunning_.load()) {
      for (unsigned cs = 0; cs < c.numCoordSys(); ++cs) {
        switch (c.cs_[cs].fill.mode()) {
          case kFillParsedToBinary: Blocks(c, cs); break;
          case kFillFileToBinary: File(c, cs); break;
          case kFillResetBuffer: Reset(c, cs); break;
          default: break;
        }
      }
      std::this_thread::sleep_for(2ms);
    }
  }
};

bool NcControl::RotaryOpen() {
  return rotaryOpen_.load() || ZimoDPRRotBufOpen(deviceNumber_) != 0;
}

bool NcControl::StartFillThread() {
  if (fillRunning_.load() || fillThread_.joinable()) return fillThread_.joinable();
  fillRunning_ = true;
  fillThread_ = std::thread([this] {
    NcFiller filler;
    filler.Run(*this);
  });
  return true;
}

void NcControl::StopFillThread() {
  fillRunning_ = false;
  if (fillThread_.joinable()) fillThread_.join();
}

}  // namespace zimo::nc
