// The reset handshake with the card's reset program and the card's start-up
// commands.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "nc/dryrun/macros.h"
#include "nc/language/error_ids.h"
#include "nc/language/g_functions.h"
#include "nc/runtime/controller.h"
#include "platform/clock.h"

namespace zimo::nc {
namespace {

constexpr auto kResetWait = std::chrono::milliseconds(1000);
constexpr uint32_t kResetLate = 0x40110007;
constexpr char kResetLateText[] =
    "Reset function did not occur in time or failed. Check reset program (reset.zko) as "
    "functional. ";

}  // namespace

void NcControl::SyncWithCard() {
  // No lock is held while the card is waited for: a card that stopped
  // answering keeps none of the controller's other clients waiting. What
  // the reset changes on the host is done at the end, at once, under the
  // buffer locks and then the control lock.
  card_.BeginPreparation();
  card_.SetDprBit(kDprResetWord, kResetBit, true);
  {
    NcHold control(locks_.control());
    dpr_.CommandWord(kDprResetWord) |= 1u << kResetBit;
  }
  platform::Clock& clock = platform::CurrentClock();
  const platform::Micros start = clock.Now();
  bool cleared = false;
  for (;;) {
    // A card that did not take the request is not asked whether it ran it.
    if (card_.PreparationSilent()) break;
    if (!card_.GetDprBit(kDprResetWord, kResetBit)) {
      cleared = true;
      break;
    }
    if (clock.Now() - start >= kResetWait) break;
    clock.Sleep(std::chrono::milliseconds(1));
  }
  if (!cleared) {
    AddError(kResetLate, NcErrorMode::kMessage, NcErrorType::kOperatorMessage, 0, kNoAxis,
             kResetLateText);
  }
  uint32_t host_block[16] = {};
  if (SendSetupCommands(host_block)) {
    {
      NcHold buffer0(locks_.buffer(0));
      NcHold buffer1(locks_.buffer(1));
      NcHold control(locks_.control());
      for (unsigned n = 0; n < settings_.numCoordSys; ++n) KeepLastBlock(n);
      // The alias file is read again: it may have changed since the open.
      if (macros_ != nullptr) ReadAliasFile(macros_->aliases(), settings_.mCodeAliasPath);
      ApplyPreparation(host_block);
    }
    // The preparation's end resets the errors; the reset's own report of a
    // reset program that did not answer stays listed for the clients.
    if (!cleared) {
      AddError(kResetLate, NcErrorMode::kMessage, NcErrorType::kOperatorMessage, 0, kNoAxis,
               kResetLateText);
    }
    // A command of the preparation's end (I5, the rewinds) the card left
    // unanswered ended it there, as one of the set-up commands does: it is
    // recorded after the end's reset of the errors, so the clients see it.
    (void)PreparationEnded();
  }
  card_.EndPreparation();
  for (std::atomic<bool>& done : resetDone_) done = true;
}

void NcControl::RequestReset() {
  std::lock_guard<std::mutex> hold(resetMutex_);
  if (resetRunning_.load() || closed_.load()) return;
  if (resetThread_.joinable()) resetThread_.join();  // an earlier one, ended
  resetRunning_ = true;
  resetThread_ = std::thread([this] {
    SyncWithCard();
    resetRunning_ = false;
  });
}

void NcControl::WaitForReset() {
  std::lock_guard<std::mutex> hold(resetMutex_);
  if (resetThread_.joinable()) resetThread_.join();
}

bool NcControl::PreparationEnded() {
  if (!card_.PreparationSilent()) return false;
  const std::string command = card_.UnansweredCommand();
  // Built by appending to one string: GCC 12 cannot follow a temporary
  // through operator+ and reports an overrun that cannot happen.
  std::string text(kResetLateText);
  text.append("The card did not answer ").append(command).append(
      " in time: its preparation was ended there.");
  AddError(kResetLate, NcErrorMode::kStop, NcErrorType::kCommon, 0, kNoAxis, text);
  return true;
}

void NcControl::PrepareCard() {
  uint32_t host_block[16] = {};
  if (!SendSetupCommands(host_block)) return;
  NcHold buffer0(locks_.buffer(0));
  NcHold buffer1(locks_.buffer(1));
  NcHold control(locks_.control());
  ApplyPreparation(host_block);
}

bool NcControl::SendSetupCommands(uint32_t* host_block) {
  // The card's set-up commands, with no lock held; the first one the card
  // leaves unanswered ends the preparation (each would wait the link's
  // whole time-out in vain).
  card_.SendChar(1);
  card_.SendCommand("CLOSE");
  if (PreparationEnded()) return false;
  const uint32_t type = card_.CardType();
  if (settings_.startUpIVars) {
    card_.SendCommand("i2=1");
    card_.SendCommand("i3=2 I63=1 I64=1");
    card_.SendCommand("I6=1");
    if (PreparationEnded()) return false;
    card_.StoreChange("I2=1 I3=2 I63=1 I64=1 I6=1");
    if (type < 4) {
      for (const char* c : {"i4=0", "i14=1", "i50=1", "i53=0", "i57=1"}) card_.SendCommand(c);
      if (PreparationEnded()) return false;
      // What was sent, so other processes see the card's real state.
      card_.StoreChange("I4=0 I14=1 I50=1 I53=0 I57=1");
      if (card_.GetIVariable(13, 0) == 0) {
        card_.SendCommand("i13=10");
        if (PreparationEnded()) return false;
        card_.StoreChange("I13=10");
      }
    } else {
      for (unsigned n = 1; n <= settings_.numCoordSys; ++n) {
        if (card_.GetIVariable(5013 + 100 * n, 0) == 0) {
          char text[48];
          std::snprintf(text, sizeof text, "i5%u13=%d", n, 10);
          card_.SendCommand(text);
          std::snprintf(text, sizeof text, "i5%u90=%d", n, 60000);
          card_.SendCommand(text);
        }
      }
    }
  }
  uint32_t highest = 0;
  for (int i = 0; i < axes_.count; ++i) {
    const NcAxis& a = axes_.axes[static_cast<std::size_t>(i)];
    SetupAxisMotor(card_, a);
    highest = std::max(highest, a.motorNumber);
  }
  if (type < 4) {
    card_.SendCommand("i59=" + std::to_string(highest));
  } else {
    card_.SendCommand("i59=0");
  }
  card_.SendCommand("&2 Q228=0 Q231=0 Q234=0 Q237=0 Q240=0 Q243=0 Q246=0 Q249=0 Q252=0");
  card_.SendCommand("&1 Q201=0 Q204=0 Q207=0 Q210=0 Q213=0 Q216=0 Q219=0 Q222=0 Q225=0");
  card_.ReadMemory(kDprHostStart, host_block, kDprBlockBytes);
  return !PreparationEnded();
}

void NcControl::ApplyPreparation(const uint32_t* host_block) {
  if (parts_ != nullptr) parts_->counters().ClearPart();
  std::memcpy(dpr_.status, host_block, kDprBlockBytes);
  uint32_t& word5 = dpr_.status[5];
  word5 &= ~((1u << 19) | (1u << 21) | (1u << 26));
  if (codes_.group_default[22] == codes_.code[kDiameterXAxis]) word5 |= 1u << 26;
  if (codes_.group_default[6] != codes_.code[kInchInput]) word5 |= 1u << 19;
  if (parts_ != nullptr) parts_->panel().SetMachineType(settings_.machineType);
  if (hooks_.panel_defaults) hooks_.panel_defaults(*this);

  if (settings_.startUpIVars) {
    card_.Ask("I5=2", nullptr, 50);
    card_.StoreChange("I5=2");
  }
  for (unsigned n = 0; n < settings_.numCoordSys; ++n) {
    RewindProgram(n, true);
    if (hooks_.clear_origins) hooks_.clear_origins(*this, n);
  }
  if (parts_ != nullptr) parts_->ResetAll();
}

}  // namespace zimo::nc
