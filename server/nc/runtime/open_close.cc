// Opening a controller on a card and closing it again.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "core/card_registry.h"
#include "core/nc_hooks.h"
#include "core/server_trace.h"
#include "corvan/device_api.h"
#include "corvan/dpr_api.h"
#include "corvan/internal/shared_table.h"
#include "corvan/rotary_api.h"
#include "corvan/status_api.h"
#include "link/library_app.h"
#include "nc/dryrun/macros.h"
#include "nc/language/g_functions.h"
#include "nc/runtime/controller.h"
#include "nc/runtime/plc_table_hooks.h"
#include "nc/translator/group_loader.h"
#include "platform/home.h"

namespace zimo::nc {
namespace {

// Where the room for rotary buffers starts on the card.
constexpr int64_t kSpranRotaryFloor = 0x60600;
constexpr int64_t kOlderRotaryFloor = 0xD3B0;
constexpr char kAxisLetters[] = "ABCUVWXYZS";
constexpr double kTwoPi = 6.283185307179586;

std::string Format(const char* format, unsigned a) {
  char text[64];
  std::snprintf(text, sizeof text, format, a);
  return text;
}

// The sizes of the two rotary buffers in the card's record (set up by the
// open): a size of 0 takes the configured default; together they fit the
// room the card has, and with one coordinate system the first is doubled.
void SizeRotaryBuffers(uint32_t device, uint32_t num_cs) {
  corvan::CommLibraryApp& app = corvan::App();
  corvan::SharedDeviceBlock* block = app.Block(static_cast<int>(device));
  if (block == nullptr) return;
  const bool spran = block->SpranFlag != 0;
  const int64_t available =
      int64_t{block->VbgNextFree} - (spran ? kSpranRotaryFloor : kOlderRotaryFloor);
  int64_t size[2];
  for (unsigned n = 0; n < 2; ++n) {
    size[n] = block->RotBufSize[n];
    if (size[n] == 0 && app.table() != nullptr && device < corvan::kRealDevices) {
      size[n] = app.table()->DeviceConfigs[device].DualPortRamRot[n];
    }
  }
  // A card that reports no room leaves the sizes as they are.
  if (available <= 0) return;
  if (size[0] + size[1] > available) size[0] = size[1] = available / 2;
  if (num_cs == 1) size[0] = std::min<int64_t>(size[0] * 2, available);
  for (unsigned n = 0; n < 2; ++n) {
    block->RotBufSize[n] = static_cast<uint16_t>(std::min<int64_t>(size[n], 0xFFFF));
  }
}

// What the card part of each controller's close is doing, for the trace of
// an open that finds it still running and of a close that outlasted its
// caller's wait: the step under way, when it began and when the close did.
struct CloseProgress {
  std::atomic<const char*> step{""};
  std::atomic<int64_t> began_ms{0};
  std::atomic<int64_t> step_ms{0};
};
CloseProgress g_close_progress[2];
// The same for each controller's open.
CloseProgress g_open_progress[2];

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void EnterCloseStep(unsigned control, const char* step) {
  CloseProgress& p = g_close_progress[control & 1u];
  p.step = step;
  p.step_ms = NowMs();
}
void EnterOpenStep(unsigned control, const char* step) {
  CloseProgress& p = g_open_progress[control & 1u];
  p.step = step;
  p.step_ms = NowMs();
}

}  // namespace

// The steps of Open that read the axes: false when two axes share
// a motor or more than nine axes are enabled.
struct NcOpenSteps {
  static bool ReadAxes(NcControl& c, uint32_t* highest_motor);
  static void DisplayOrder(NcControl& c);
  static void DefineRotaryBuffers(NcControl& c, const uint16_t sizes[2]);
};

bool NcOpenSteps::ReadAxes(NcControl& c, uint32_t* highest_motor) {
  for (int pass = 0; pass < 2; ++pass) {
    c.axes_ = NcAxisTable{};
    c.axes_.machineType = static_cast<int>(c.settings_.machineType);
    c.axes_.numCoordSys = c.settings_.numCoordSys;
    c.axes_.operationMode = c.settings_.operationMode;
    c.axes_.metricInputCode = static_cast<uint32_t>(c.codes_.code[kMetricInput]);
    *highest_motor = 0;
    bool used[8] = {};
    int count = 0;
    for (unsigned cs = 0; cs < c.settings_.numCoordSys; ++cs) {
      for (const char* p = kAxisLetters; *p != '\0'; ++p) {
        NcAxis axis;
        if (!InitAxis(c.card_, *c.store_, &axis, cs, *p)) continue;
        if (axis.motorIndex < 8 && used[axis.motorIndex]) {
          server::ServerTrace("NC: axis %c of coordinate system %u repeats motor %u", axis.letter, cs,
                      axis.motorNumber);
          return false;
        }
        if (count >= kMaxAxes) {
          server::ServerTrace("NC: more than %d axes are enabled", kMaxAxes);
          return false;
        }
        used[axis.motorIndex] = true;
        *highest_motor = std::max(*highest_motor, axis.motorNumber);
        const int index = count++;
        c.axes_.axes[static_cast<std::size_t>(index)] = axis;
        NcAxis& a = c.axes_.axes[static_cast<std::size_t>(index)];
        RecordAxisLetter(c.offsets_[cs], a);
        if (a.letter == 'S') {
          c.axes_.spindleAxis = index;
          // The spindle's motor is no axis of the offset tables.
          if (a.motorIndex < kOffsetRows) c.offsets_[cs].axisLetters[a.motorIndex] = '0';
        } else if (a.addressCode < 9) {
          c.axes_.slot[cs][a.addressCode] = index;
        }
        if (a.letter == 'S' || (a.Rotary() && a.isSpindle != 0)) {
          c.SetSharedDword(15260, a.spindleMaxLimit);
          c.SetSharedDword(15264, a.spindleMaxRpm);
          double scale = a.pulsePerUnit;
          if (a.Rotary()) scale *= a.metricUnits ? kTwoPi : 360.0;
          c.SetSharedFloat(15276, static_cast<float>(scale));
          c.SetSharedFloat(15288, static_cast<float>(a.spindleRatio));
        } else if (a.letter == 'X') {
          c.SetSharedFloat(15284, static_cast<float>(a.pulsePerUnit));
        }
      }
    }
    c.axes_.count = count;
    for (unsigned cs = 0; cs < c.settings_.numCoordSys; ++cs) {
      ReadCoordSysSettings(*c.store_, c.offsets_[cs], cs);
      UpdateOffsetTotals(c.offsets_[cs]);
    }
    if (count > 0) return true;
    // No axis at all: X of coordinate system 0 on motor 0, and once more.
    c.store_->SetLong("AxisX0", "Enabled", 1);
    c.store_->SetLong("AxisX0", "Motor", 0);
  }
  return c.axes_.count > 0;
}

void NcOpenSteps::DisplayOrder(NcControl& c) {
  c.selectedAxis_ = -1;
  c.displayedAxesTotal_ = 0;
  c.hasCombinedAxis_ = 0;
  for (const char letter : c.settings_.axisDisplayMap) {
    for (unsigned cs = 0; cs < c.settings_.numCoordSys; ++cs) {
      NcCoordSysState& s = c.cs_[cs];
      for (int i = 0; i < c.axes_.count; ++i) {
        const NcAxis& a = c.axes_.axes[static_cast<std::size_t>(i)];
        if (a.coordSys != cs || a.letter != letter || s.displayedAxes >= 9) continue;
        s.displayOrder[s.displayedAxes++] = i;
        ++c.displayedAxesTotal_;
        if (a.displayCombined) {
          ++c.displayedAxesTotal_;
          c.hasCombinedAxis_ = 1;
        }
      }
    }
  }
  if (c.axes_.spindleAxis < 0) {
    for (int i = 0; i < c.axes_.count; ++i) {
      if (c.axes_.axes[static_cast<std::size_t>(i)].isSpindle != 0) {
        c.axes_.spindleAxis = i;
        break;
      }
    }
  }
}

void NcOpenSteps::DefineRotaryBuffers(NcControl& c, const uint16_t sizes[2]) {
  for (int cs = static_cast<int>(c.settings_.numCoordSys) - 1; cs >= 0; --cs) {
    uint32_t size = c.settings_.rotBufSize[static_cast<std::size_t>(cs)];
    if (size == 0) size = sizes[cs] / 2u;
    std::string reply;
    c.card_.Ask("Del look", &reply, 50);
    if (reply.find("ERR") != std::string::npos) {
      c.card_.Ask("Del rot", &reply, 50);
      c.card_.Ask("Del look", &reply, 50);
    } else {
      c.card_.Ask("Del rot", &reply, 50);
    }
    char text[64];
    std::snprintf(text, sizeof text, "&%d DEF ROT %u B0", cs + 1, size);
    c.card_.Ask(text, &reply, 50);
  }
}

bool NcControl::Open(uint32_t device, bool clients_present,
                     std::chrono::milliseconds close_wait) {
  if (controlIndex_ > 1) return false;
  // A controller that runs keeps its card: the same card is one more client,
  // another one is refused and changes nothing.
  if (clients_present && open_) return device == deviceNumber_;
  g_open_progress[controlIndex_ & 1u].began_ms = NowMs();
  EnterOpenStep(controlIndex_, "waiting for the last close's card part");
  // The card part of the last close still waits for its card: the state it
  // still uses is not taken over.
  if (!WaitForClose(close_wait)) {
    const CloseProgress& p = g_close_progress[controlIndex_ & 1u];
    const int64_t now = NowMs();
    const bool errand = ErrandUnderWay();
    server::ServerTrace(
        "NC: controller %u cannot be opened yet: its close still waits for %s on device %u "
        "(its card part has run %lld ms, the last %lld ms %s)",
        controlIndex_, errand ? "a client's load, rewind or start" : "the card to answer",
        deviceNumber_, static_cast<long long>(now - p.began_ms.load()),
        static_cast<long long>(now - p.step_ms.load()), p.step.load());
    return false;
  }
  EnterOpenStep(controlIndex_, "opening the device");
  if (OpenZimoDevice(device) == 0) return false;
  EnterOpenStep(controlIndex_, "reading the settings");
  card_.NoteCardReached();
  closed_ = false;
  deviceNumber_ = device;
  card_.set_device(device);
  if (!locks_.exists() && !locks_.Create(controlIndex_)) {
    CloseZimoDevice(device);
    return false;
  }
  NcHold control(locks_.control());
  // The open's own commands note whether the card answered them: a card
  // that leaves one unanswered is not taken as opened (what follows would
  // each wait the link's time-out in vain, and the card would be left half
  // set up with the controller reported running).
  card_.BeginPreparation();

  // Settings and the tables the translator works on.
  store_ = std::make_unique<NcSettings>(static_cast<int>(device), static_cast<int>(controlIndex_),
                                        modulePath_);
  settings_ = NcSystemSettings{};
  ReadSystemSettings(*store_, &settings_);
  // The monitor's words, error list and counters, over this card.
  words_ = std::make_unique<NcLibraryWords>(device, card_);
  NcMonitorPartsSetup parts;
  parts.control = controlIndex_;
  parts.card = words_.get();
  parts.side = &card_;
  parts.buffer_lock[0] = &locks_.buffer(0);
  parts.buffer_lock[1] = &locks_.buffer(1);
  parts.control_lock = &locks_.control();
  parts.error_lock = &locks_.error();
  parts.copies = &dpr_;
  parts.settings = &settings_;
  parts.store = store_.get();
  parts.axes = &axes_;
  parts.tables = &tables_;
  parts.parser_state[0] = &cs_[0].parserState;
  parts.parser_state[1] = &cs_[1].parserState;
  parts.log_flag = &logFlags_[0];
  parts.events = clientEvents_;
  parts.beep = [] { server::ServerTrace("NC: beep"); };
  parts.plc_hooks = MakePlcTableHooks(*this);
  parts_ = std::make_unique<NcMonitorParts>(parts);
  parts_->counters().Start();
  {
    // Records made before the list existed join it.
    std::lock_guard<std::mutex> hold(earlyErrorsMutex_);
    for (const NcErrorReport& r : errors_) parts_->errors().AddError(r);
    errors_.clear();
  }
  codes_ = LoadGroupTable(*store_, settings_.machineType);
  LoadMCodeAttributes(*store_, codes_);
  const uint32_t num_cs = settings_.numCoordSys;

  SizeRotaryBuffers(device, num_cs);
  uint16_t sizes[2] = {0, 0};
  if (const corvan::SharedDeviceBlock* block = corvan::App().Block(static_cast<int>(device))) {
    sizes[0] = block->RotBufSize[0];
    sizes[1] = block->RotBufSize[1];
  }
  EnterOpenStep(controlIndex_, "setting up the card");
  card_.SendCommand("CLS DEL GAT");
  for (unsigned n = 1; n <= num_cs; ++n) card_.SendCommand(Format("&%u DEL ROT", n));

  // The card's DPR settings in the registry: the server's own writes.
  const auto write_card_setting = [device](const char* name, uint32_t value) {
    const NcOwnWork own;
    server::WriteCardDword(static_cast<int>(device), name, value);
  };
  write_card_setting("DPRAutoActive", 1);
  write_card_setting("DPRRealtUpdate", 20);
  write_card_setting("DPRNumMotors", 15);
  write_card_setting("DPRNumCoordSys", num_cs);
  write_card_setting("DPRBackgUpdate", 20);
  server::ApplyCardDprSettingsFromNc(static_cast<int>(device));

  for (unsigned n = 0; n < num_cs; ++n) {
    SetParserState(n, kStateIdle);
    cs_[n].cycleFiles.CloseCycleOutputFile();
    cs_[n].cycleFiles.CloseSpareFile();
    if (ZimoDPRRotBufChange(device, n, sizes[n]) != 0) {
      server::ServerTrace("NC: the rotary buffer of coordinate system %u could not be set up", n + 1);
      control.Release();
      if (card_.PreparationSilent()) return OpenFailedSilent(card_.UnansweredCommand());
      Close();
      return false;
    }
  }
  card_.ReadMemory(kDprIoStart, dpr_.ioInputs, 32);
  card_.ReadMemory(kDprIoStart + 32, dpr_.ioOutputs, 32);
  card_.ReadMemory(kDprIo2Start, dpr_.ioBlock2, 64);

  for (unsigned n = 0; n < 2; ++n) {
    ResetOffsetTables(offsets_[n]);
    cs_[n].displayedAxes = 0;
    cs_[n].displayOrder.fill(-1);
  }
  uint32_t highest_motor = 0;
  if (!NcOpenSteps::ReadAxes(*this, &highest_motor)) {
    control.Release();
    Close();
    return false;
  }
  ZimoDPRSetMotors(device, highest_motor);
  NcOpenSteps::DisplayOrder(*this);

  card_.SendCommand("UNDEFINE ALL");
  card_.Pause(30);
  std::string frax = "FRAX(";
  bool first = true;
  for (int i = 0; i < axes_.count; ++i) {
    const NcAxis& a = axes_.axes[static_cast<std::size_t>(i)];
    if (a.letter == 'S') continue;
    DefineAxis(card_, a);
    if (a.feedRateAxis || a.letter == 'X' || a.letter == 'Y' || a.letter == 'Z') {
      if (!first) frax += ",";
      frax += a.letter;
      first = false;
    }
  }
  card_.SendCommand(frax + ")");
  card_.Pause(30);
  NcOpenSteps::DefineRotaryBuffers(*this, sizes);

  const uint32_t type = card_.CardType();
  if (card_.Spran() || type == 3) {
    for (unsigned n = 0; n < num_cs; ++n) {
      if (settings_.lookAheadSegments[n] != 0 && settings_.lookAheadOutputs[n] != 0) {
        char text[80];
        std::snprintf(text, sizeof text, "&%u DEFINE LOOKAHEAD %u,%u", n + 1,
                      settings_.lookAheadSegments[n], settings_.lookAheadOutputs[n]);
        card_.SendCommand(text);
      }
    }
  }
  uint32_t motor_mask = 0;
  for (int i = 0; i < axes_.count; ++i) {
    motor_mask |= 1u << axes_.axes[static_cast<std::size_t>(i)].motorIndex;
  }
  write_card_setting("DPRNumMotors", motor_mask);

  tools_ = NcToolTable{};
  tools_.numOfTools = settings_.numTools;
  tools_.fiveAxisMode = settings_.fiveAxisMode;
  tools_.gageBlock = settings_.gageBlock;
  LoadToolTable(*store_, tools_, controlIndex_);

  tables_.card = &card_;
  tables_.axes = &axes_;
  tables_.offsets = &offsets_;
  tables_.tools = &tools_;
  tables_.codes = &codes_;
  tables_.settings = store_.get();
  translator_ = NcTranslator{};
  translator_.tables = &tables_;
  translator_.num_coord_sys = num_cs;
  translator_.non_axis_precision = static_cast<int>(settings_.nonAxisPrecision);
  translator_.spran_card = card_.Spran();
  translator_.handshake_settings.blocks_between_dwells = settings_.contNMBlocks;
  translator_.handshake_settings.dwell_ms = settings_.contNMBDelayMs;
  for (unsigned n = 0; n < 2; ++n) {
    translator_.cs[n].fill_mode = &cs_[n].parserFill;
    translator_.cs[n].cycle_files = &cs_[n].cycleFiles;
    // Both controllers write their cycles in the server's folder: the names
    // carry the controller and the coordinate system.
    cs_[n].cycleFiles.set_name_tag("nc" + std::to_string(controlIndex_) + "cs" +
                                   std::to_string(n));
  }

  programCounter_ = 0;
  hostFlags_ = 0;
  for (unsigned n = 0; n < 2; ++n) {
    cs_[n].fill.SetBufferMode(kFillParsedToBinary);
    cs_[n].programMode = 0;
    SetCardProgramLine(n, 0);
    SetCardBlockSequence(n, 0);
    SetSharedWord(15324 + 2 * n, 0);
    SetSharedFloat(15344 + 4 * n, 0.05f);
    SetSharedDword(15720 + 4 * n, 0);
  }

  // The macro side: variables (with the hour meter's start), aliases.
  macros_ = std::make_unique<NcDryRunMacros>(card_, tables_, *store_, static_cast<int>(device),
                                             static_cast<int>(controlIndex_));
  macros_->SetProgramIdSource([this] { return programCounter_++; });
  for (unsigned n = 0; n < num_cs; ++n) {
    NcCoordSysState& s = cs_[n];
    InitBlockRecord(s.lastBlock, codes_);
    InitBlockRecord(s.previousBlock, codes_);
    s.savedSearchValid = false;
    s.mainProgram.reset();
    if (!settings_.loadedFile[n].empty()) {
      s.mainProgram = CreateProgram(n, settings_.loadedFile[n], 1, nullptr);
    }
    s.currentProgram = s.mainProgram.get();
    // The MDI file stands in the server's own folder (never in whatever
    // folder the process was started from).
    s.mdiProgram = CreateProgram(n, (platform::ZimoHome() / "MDI.NC").string(), 1, nullptr,
                                 /*create_when_missing=*/true);
    translator_.cs[n].previous = &s.previousBlock;
  }
  for (unsigned n = 0; n < num_cs; ++n) {
    for (int g = 0; g < kGroupCount; ++g) {
      SetSharedWord(15576 + 54 * n + 2 * static_cast<uint32_t>(g),
                    static_cast<uint16_t>(codes_.group_default[g]));
    }
  }
  // Units per coordinate system, then probing (both kept by the monitor's parts).
  const bool metric = codes_.group_default[6] != codes_.code[kInchInput];
  for (unsigned n = 0; n < num_cs; ++n) parts_->panel().SetMetricInput(metric);
  // The units of the macro variables, of a rounded axis word and of the PLC
  // mailbox start from the same switch, until a program's reading sets its
  // own (G20, G21; see NcTablesMacroMachine).
  for (uint32_t& units : axes_.unitsCode) {
    units = static_cast<uint32_t>(metric ? codes_.code[kMetricInput] : codes_.code[kInchInput]);
  }
  // The server's own folder, where it stands in the home.
  parts_->PrepareAtOpen(platform::ZimoHome().string(), hooks_.set_jog_select);

  // What the open reported so far (a variables file that did not read, a
  // program that did not load) outlives the resets below, which clear the
  // error list: the first client finds it there.
  const std::vector<NcErrorReport> opening = ErrorRecords();
  if (card_.PreparationSilent()) {
    control.Release();
    return OpenFailedSilent(card_.UnansweredCommand());
  }
  SyncWithCard();
  if (card_.LastPreparationSilent()) {
    control.Release();
    return OpenFailedSilent(card_.UnansweredCommand());
  }
  for (std::atomic<bool>& searching : searching_) searching = false;
  translator_.dwe0_needed = false;
  card_.SendLine("enable plc 1");
  if (!StartMonitorThread()) {
    server::ServerTrace("Start of NC monitor thread failed.");
    control.Release();
    Close();
    return false;
  }
  if (!StartFillThread()) {
    server::ServerTrace("Start of NC buffer fill thread failed.");
    control.Release();
    Close();
    return false;
  }
  SyncWithCard();
  if (card_.LastPreparationSilent()) {
    control.Release();
    return OpenFailedSilent(card_.UnansweredCommand());
  }
  open_ = true;
  for (auto r = opening.rbegin(); r != opening.rend(); ++r) RecordError(0, *r);
  return true;
}

std::chrono::steady_clock::time_point NcControl::OpenBound(
    std::chrono::steady_clock::time_point deadline) const {
  const auto cap = deadline - kOpenAfterCloseWait + kOpenLongestWait;
  return std::min(cap, std::max(deadline, card_.SilentSince() + kOpenAfterCloseWait));
}

std::string NcControl::OpenStep() const {
  const CloseProgress& p = g_open_progress[controlIndex_ & 1u];
  const int64_t now = NowMs();
  const auto last = card_.LastAnswer();
  const std::string answered =
      last.time_since_epoch().count() == 0
          ? std::string("no answer of the card yet")
          : "the card's last answer " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - last)
                                   .count()) +
                " ms ago";
  // Since when the open has waited for the card as its bound counts it
  // (its own reads of settings and files left out).
  const std::string waited =
      ", waiting for it " +
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - card_.SilentSince())
                         .count()) +
      " ms";
  return std::string(p.step.load()) + " for " + std::to_string(now - p.step_ms.load()) +
         " ms of " + std::to_string(now - p.began_ms.load()) + " ms, " + answered +
         (last.time_since_epoch().count() == 0 ? std::string() : waited);
}

bool NcControl::OpenFailedSilent(const std::string& command) {
  card_.EndPreparation();
  // Built by appending to one string (GCC 12 reports overruns that cannot
  // happen through operator+ on temporaries).
  std::string text("The card (device ");
  text.append(std::to_string(deviceNumber_)).append(") did not answer ");
  text.append(command.empty() ? std::string("a command") : command)
      .append(" in time: controller ")
      .append(std::to_string(controlIndex_))
      .append(" was not opened.");
  server::ServerTrace("NC: %s", text.c_str());
  AddError(0x40110007, NcErrorMode::kStop, NcErrorType::kCommon, 0, kNoAxis, text);
  Close();
  return false;
}

bool NcControl::Close() {
  // An open that failed part-way ends its preparation of the card here.
  card_.EndPreparation();
  // From here on no answer of a client changes the controller, and no
  // parser thread starts again; the workers stop after their pass.
  closed_ = true;
  ++closes_;
  open_ = false;
  parserRunning_ = false;
  fillRunning_ = false;
  monitorRunning_ = false;
  // An earlier close whose card part has ended is finished first; one that
  // still runs covers this one.
  if (!WaitForClose(std::chrono::milliseconds(0))) {
    (void)WaitForClose(kCloseWait);
    return true;
  }
  {
    std::lock_guard<std::mutex> hold(closeMutex_);
    const bool held = locks_.exists();
    closeRunning_ = true;
    hostCloseDue_ = true;
    closeUnanswered_.clear();
    g_close_progress[controlIndex_ & 1u].began_ms = NowMs();
    EnterCloseStep(controlIndex_, "starting");
    closeThread_ = std::thread([this, held] {
      CloseOnCard(held);
      const bool silent = card_.PreparationSilent();
      const std::string unanswered = silent ? card_.UnansweredCommand() : std::string();
      card_.EndPreparation();
      // A card part that outlasted the caller's wait says how long it took,
      // so that a trace shows what kept a later open out.
      const int64_t took = NowMs() - g_close_progress[controlIndex_ & 1u].began_ms.load();
      if (took > kCloseWait.count()) {
        server::ServerTrace("NC: controller %u: the card part of its close on device %u ended "
                            "after %lld ms%s%s",
                            controlIndex_, deviceNumber_, static_cast<long long>(took),
                            silent ? "; unanswered: " : "", unanswered.c_str());
      }
      EnterCloseStep(controlIndex_, "ended");
      std::vector<std::function<void()>> wakes;
      {
        std::lock_guard<std::mutex> ended(closeMutex_);
        closeUnanswered_ = unanswered;
        closeRunning_ = false;
        wakes.swap(closeWakes_);
      }
      closeEnded_.notify_all();
      for (const auto& wake : wakes) wake();
    });
  }
  std::string text("The card (device ");
  text.append(std::to_string(deviceNumber_)).append(") ");
  if (!WaitForClose(kCloseWait)) {
    // A client's load, rewind or start still under way holds the card part (it
    // waits for the errand): the card may well be answering.
    const bool errand = ErrandUnderWay();
    server::ServerTrace(
        "NC: controller %u is closed; device %u has not %s within %lld ms, they end apart",
        controlIndex_, deviceNumber_,
        errand ? "ended a client's load, rewind or start" : "answered its last exchanges",
        static_cast<long long>(kCloseWait.count()));
    text.append(errand ? "has not ended a client's load, rewind or start of the controller within "
                       : "has not answered the close's last exchanges within ")
        .append(std::to_string(kCloseWait.count()))
        .append(" ms: controller ")
        .append(std::to_string(controlIndex_))
        .append(errand ? " is closed, the close's card work ends after it."
                       : " is closed, they end apart.");
  } else {
    std::string unanswered;
    {
      std::lock_guard<std::mutex> hold(closeMutex_);
      unanswered = closeUnanswered_;
    }
    if (unanswered.empty()) return true;
    text.append("did not answer ")
        .append(unanswered)
        .append(" in time: controller ")
        .append(std::to_string(controlIndex_))
        .append(" is closed.");
  }
  AddError(0x40110007, NcErrorMode::kStop, NcErrorType::kCommon, 0, kNoAxis, text);
  return false;
}

bool NcControl::BeginErrand(uint64_t* turn) {
  std::lock_guard<std::mutex> hold(errandMutex_);
  // A close sets closed_ before its card part waits here: an errand counted
  // in is waited for, one that comes after it is refused.
  if (closed_.load()) return false;
  *turn = errandsAsked_++;
  return true;
}

namespace {
// The controller whose errand the calling thread works on (from its turn to
// its end); null on every other thread.
thread_local const NcControl* t_errand_of = nullptr;
}  // namespace

void NcControl::WaitForErrandTurn(uint64_t turn) {
  std::unique_lock<std::mutex> hold(errandMutex_);
  errandsEnded_.wait(hold, [this, turn] { return errandsDone_ == turn; });
  t_errand_of = this;
}

bool NcControl::ErrandUnderWay() {
  std::lock_guard<std::mutex> hold(errandMutex_);
  // An errand's own work has its turn: the others asked wait for theirs and
  // hold nothing.
  if (t_errand_of == this) return false;
  return errandsDone_ != errandsAsked_;
}

void NcControl::EndErrand() {
  if (t_errand_of == this) t_errand_of = nullptr;
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard<std::mutex> hold(errandMutex_);
    ++errandsDone_;
    if (errandsDone_ == errandsAsked_) wakes.swap(errandWakes_);
  }
  errandsEnded_.notify_all();
  for (const auto& wake : wakes) wake();
}

void NcControl::WakeWhenErrandsEnd(std::function<void()> wake) {
  {
    std::lock_guard<std::mutex> hold(errandMutex_);
    if (errandsDone_ != errandsAsked_) {
      errandWakes_.push_back(std::move(wake));
      return;
    }
  }
  wake();
}

void NcControl::WaitForErrands() {
  std::unique_lock<std::mutex> hold(errandMutex_);
  errandsEnded_.wait(hold, [this] { return errandsDone_ == errandsAsked_; });
}

void NcControl::BeginOpenApart() {
  std::lock_guard<std::mutex> hold(openApartMutex_);
  ++opensApart_;
}

void NcControl::EndOpenApart() {
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard<std::mutex> hold(openApartMutex_);
    if (--opensApart_ == 0) wakes.swap(openApartWakes_);
  }
  opensApartEnded_.notify_all();
  for (const auto& wake : wakes) wake();
}

void NcControl::WakeWhenOpenApartEnds(std::function<void()> wake) {
  {
    std::lock_guard<std::mutex> hold(openApartMutex_);
    if (opensApart_.load() != 0) {
      openApartWakes_.push_back(std::move(wake));
      return;
    }
  }
  wake();
}

bool NcControl::WaitForClose(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(closeMutex_);
  if (!closeEnded_.wait_for(hold, limit, [this] { return !closeRunning_.load(); })) return false;
  if (closeThread_.joinable()) closeThread_.join();
  if (hostCloseDue_) {
    hostCloseDue_ = false;
    CloseOnHost();
  }
  return true;
}

void NcControl::WakeWhenCloseEnds(std::function<void()> wake) {
  {
    std::lock_guard<std::mutex> hold(closeMutex_);
    if (closeRunning_.load()) {
      closeWakes_.push_back(std::move(wake));
      return;
    }
  }
  wake();
}

void NcControl::CloseOnCard(bool held) {
  // Saved first as they stand when the close begins: on a card that no
  // longer answers the threads end only after their link's time-outs, and a
  // process that ends meanwhile would otherwise keep nothing of them.
  EnterCloseStep(controlIndex_, "saving the variables and counters before the threads stop");
  SaveBeforeStop();
  EnterCloseStep(controlIndex_, "stopping the controller's threads");
  StopWorkers();
  // And again with what the threads changed until they stopped.
  EnterCloseStep(controlIndex_, "saving the variables and counters");
  if (store_ != nullptr) {
    // The commons are saved when the settings ask for it (PpSaveVarsExit).
    if (macros_ != nullptr) macros_->Save();
    store_->SetDouble("System", "HourTimer", settings_.hourMeter);
    if (parts_ != nullptr) {
      parts_->counters().SaveCounters(*store_);
    } else {
      SaveSystemCounters(*store_, settings_);
    }
  }
  if (!held) return;
  // The close's own command notes whether the card answered it (the
  // workers, and a reset, have ended: this thread alone prepares the card).
  card_.BeginPreparation();
  EnterCloseStep(controlIndex_, "sending the card its close");
  // A ring reset whose offers of "I57=1" ended unanswered (a close stops
  // the fill thread, and its offers with it) left the card with I57 off:
  // put back here, or the close reports the line unanswered.
  if (ringLineLeft_.exchange(false)) {
    card_.SendCommand("I57=1");
    if (!card_.PreparationSilent()) card_.StoreChange("I57=1");
  }
  card_.SendCommand("close");
  EnterCloseStep(controlIndex_, "removing the rotary buffers and closing the device");
  for (unsigned n = 0; n < 2; ++n) (void)ZimoDPRRotBufRemove(deviceNumber_, n);
  (void)CloseZimoDevice(deviceNumber_);
}

void NcControl::SaveBeforeStop() {
  // Without the locks (a controller closed already) no thread runs: the
  // save after the stop is the only one needed.
  if (store_ == nullptr || !locks_.exists()) return;
  // The commons are copied under their own guard, which no thread holds
  // while it waits on the card.
  if (macros_ != nullptr) macros_->Save();
  // The hour meter and the counters are the control lock's, which a thread
  // serving the panel or the PLC's mailbox can hold across an exchange with
  // the card: taken only if it comes free within a short wait, else they are
  // left to the save after the threads' stop.
  platform::NamedMutex& control = locks_.control();
  const platform::Status taken = control.Lock(kEarlySaveLockWait);
  if (!taken.ok() && taken.code() != platform::Code::kAbandoned) {
    server::ServerTrace("NC: controller %u: its counters are saved only after its threads have "
                        "stopped: the control lock stayed held (%s)",
                        controlIndex_, taken.ToString().c_str());
    return;
  }
  NcSystemSettings counted;
  {
    struct Release {
      platform::NamedMutex& lock;
      ~Release() { (void)lock.Unlock(); }
    } release{control};
    if (parts_ != nullptr) (void)parts_->counters().GetOperatingTime();
    counted.hourMeter = settings_.hourMeter;
    counted.operatingTotal = settings_.operatingTotal;
    counted.runningTotal = settings_.runningTotal;
    counted.cuttingTotal = settings_.cuttingTotal;
    counted.partsTotal = settings_.partsTotal;
    counted.partsRequired = settings_.partsRequired;
    counted.partsCount = settings_.partsCount;
    counted.fiveAxisMode = settings_.fiveAxisMode;
    counted.gageBlock = settings_.gageBlock;
  }
  store_->SetDouble("System", "HourTimer", counted.hourMeter);
  SaveSystemCounters(*store_, counted);
}

void NcControl::CloseOnHost() {
  // The threads have ended: nothing but the caller uses the buffers now.
  if (locks_.exists()) {
    for (unsigned n = 0; n < 2; ++n) {
      NcHold buffer(locks_.buffer(n));
      NcCoordSysState& s = cs_[n];
      s.cycleFiles.CloseCycleOutputFile();
      s.cycleFiles.CloseSpareFile();
      s.currentProgram = nullptr;
      s.mainProgram.reset();
      s.mdiProgram.reset();
      s.queue.Clear();
      translator_.profiles.ClearProfileStore();
    }
  }
  macros_.reset();
  locks_.Close();
}

}  // namespace zimo::nc
