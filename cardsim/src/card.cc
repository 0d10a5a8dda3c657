/*
 * Gives the host a whole simulated card behind one lock: text lines and control characters come in
 * through Execute, Control and ExecuteBlock, pass either to the bootstrap handlers or to the
 * interpreter, and leave as a Reply shaped by the script. The card's own clock calls AdvanceServo,
 * which runs each servo cycle's steps in a fixed order over the same memory, variables and motors
 * the host reaches through the accessors. Those accessors take mu_. The change log and watch set
 * sit under the separate changes_mu_, and where both are held mu_ is taken first. Two background
 * loops can drive the cycles: a fixed-period thread or a time-scaled clock, and only one runs at a
 * time.
 */
#include "cardsim/card.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "cardsim/brushless.h"
#include "cardsim/card_thread.h"
#include "cardsim/interpreter.h"
#include "cardsim/lab_plant.h"
#include "cardsim/motors.h"
#include "cardsim/variables.h"

namespace zimo::cardsim {

namespace {
// Card words the host reads to learn about the DPR: older cards flag a
// missing DPR in X:$3 bit 11 and keep its ISA host address in X:$786/$787;
// SPRAN cards give the window's bounds in X:$320F/$3210 and its size in
// Y:$3F (size = value x 4 - $180000).
constexpr uint32_t kOlderDprFlags = 0x3;
// The low part of the host address goes in the next word, X:$787.
constexpr uint32_t kOlderHostAddressHigh = 0x786;
constexpr uint32_t kSpranDprStart = 0x320F;
constexpr uint32_t kSpranDprEnd = 0x3210;
constexpr uint32_t kSpranDprSize = 0x3F;

// Shows a control character in caret form: 0x18 becomes 0x18 + 0x40 = 'X', so the log reads "^X".
// Printable characters pass through unchanged.
std::string ControlName(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u < 0x20) return std::string("^") + static_cast<char>(u + 0x40);
  return std::string(1, c);
}

// The change log's cap; when it is full, each hook drops the oldest entry before adding the new
// one.
constexpr size_t kChangeLimit = 100000;

// Prints the space's enum value as a character, then the address in hex. Snapshots key their words
// by this name, and Compare matches on it.
std::string WordName(Space space, uint32_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "%c:$%X", static_cast<char>(space), address);
  return text;
}

// Strips spaces and tabs only, so a line of only blanks becomes empty.
std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}
}  // namespace

namespace {
// The lab card runs its plants at its own servo time unless another was chosen.
CardModel WithLabDefaults(CardModel model) {
  // An i10 left equal to the CardModel default counts as not chosen, so a default set on purpose
  // is still replaced for a plant card.
  if (!model.plant.empty() && model.i10 == CardModel{}.i10) model.i10 = kLabCardI10;
  return model;
}

// The card's side of a lab plant: its variables and DAC words.
class PlantLink final : public LabPlantCard {
 public:
  PlantLink(Variables& vars, Memory& memory) : vars_(vars), memory_(memory) {}
  double Variable(char letter, int n) const override {
    switch (letter) {
      case 'I': return vars_.I(n);
      case 'P': return vars_.P(n);
      case 'M': return vars_.M(n);
      default: return 0;
    }
  }
  void SetVariable(char letter, int n, double value) override {
    switch (letter) {
      case 'I': vars_.SetI(n, value); break;
      case 'P': vars_.SetP(n, value); break;
      case 'M': vars_.SetM(n, value); break;
      default: break;
    }
  }
  void SetDacVolts(int dac, double volts) override {
    // The word is clamped to the signed 24-bit range and masked to 24 bits, so -1
    // V/kDacWordsPerVolt is stored as 0xFFFFFF. StepLabPlant sign-extends the word back. DAC 1
    // writes Y:$C003 and any other number writes Y:$C002.
    double word = std::clamp(std::round(volts * kDacWordsPerVolt), -8388608.0, 8388607.0);
    memory_.Write(Space::kY, dac == 1 ? 0xC003 : 0xC002,
                  static_cast<uint32_t>(static_cast<int32_t>(word)) & 0xFFFFFFu);
  }

 private:
  Variables& vars_;
  Memory& memory_;
};
}  // namespace

// Each part after memory is built with references to the parts before it, and the interpreter gets
// the rotary buffers attached right after. An unknown plant name throws, so no Card is made.
Card::Card(CardModel model)
    : model_(WithLabDefaults(std::move(model))),
      memory_(std::make_unique<Memory>(model_.dpr_card_base)),
      script_(std::make_unique<Script>(memory_.get())),
      vars_(std::make_unique<Variables>(model_, *memory_)),
      motors_(std::make_unique<Motors>(model_, *vars_, *memory_)),
      brushless_(std::make_unique<Brushless>(model_, *vars_, *memory_, *motors_, *script_)),
      interp_(std::make_unique<Interpreter>(model_, *memory_, *vars_, *motors_, *script_)),
      rotary_(std::make_unique<RotaryBuffers>(model_, *memory_)),
      bootstrap_(model_.bootstrap) {
  interp_->AttachRotary(rotary_.get());
  if (!model_.plant.empty()) {
    lab_plant_ = LabPlant::Make(model_.plant, model_.plant_damping);
    if (!lab_plant_) {
      throw std::invalid_argument("unknown plant \"" + model_.plant + "\" (known: " +
                                  LabPlant::KnownNames() + ")");
    }
  }
  // This runs before the watch hook is installed, so the start-up DPR words never reach the change
  // log.
  InitCardWords();
  vars_->SetIWriteHook([this](int n, double value) { OnIVarWritten(n, value); });
  // Records the old and new values with the simulated time and the interpreter's current writer
  // ("host" while a host line runs, "servo" otherwise). Nothing is recorded while logging is off.
  vars_->SetIChangeHook([this](int n, double old, double now) {
    std::lock_guard<std::mutex> lock(changes_mu_);
    if (!logging_changes_) return;
    if (changes_.size() >= kChangeLimit) changes_.pop_front();
    changes_.push_back({simulated_ms_, interp_->writer(), "I" + std::to_string(n), old, now});
  });
  memory_->SetWatchHook([this](const WordChange& c) {
    std::lock_guard<std::mutex> lock(changes_mu_);
    if (!logging_changes_) return;
    if (changes_.size() >= kChangeLimit) changes_.pop_front();
    changes_.push_back({simulated_ms_, interp_ ? interp_->writer() : "host",
                        WordName(c.space, c.address), static_cast<double>(c.old_value),
                        static_cast<double>(c.new_value)});
  });
}

Card::~Card() { StopServoThread(); }

// Publishes where the DPR lies for the model's card family. For SPRAN cards the size word is
// (0x180000 + kDprSize) / 4, which inverts the size formula above. On older cards, host 0xD4000
// gives a high word of 0xD and a low word of (0x4000 >> 8) + 5 = 0x45. This runs again whenever
// I24 moves the window.
void Card::InitCardWords() {
  uint32_t base = memory_->dpr_card_base();
  if (model_.spran) {
    memory_->Write(Space::kX, kSpranDprStart, base);
    memory_->Write(Space::kX, kSpranDprEnd, base + Memory::kDprWords);
    memory_->Write(Space::kY, kSpranDprSize, (0x180000 + Memory::kDprSize) / 4);
  } else {
    memory_->Write(Space::kX, kOlderDprFlags, 0);  // bit 11 clear: DPR present
    uint32_t host = model_.host_dpr_address;
    memory_->Write(Space::kX, kOlderHostAddressHigh, (host & 0xF0000) >> 16);
    memory_->Write(Space::kX, kOlderHostAddressHigh + 1, ((host & 0xF000) >> 8) + 5);
  }
}

// Only positive I24 values on type-8 SPRAN cards move the window; zero, negative values and other
// models leave it where it is.
void Card::OnIVarWritten(int n, double value) {
  // On type 8 cards I24 places the DPR window.
  if (n == 24 && model_.spran && model_.type == 8 && value > 0) {
    memory_->set_dpr_card_base(static_cast<uint32_t>(value));
    InitCardWords();
  }
}

// A silent reply takes no scripted delay, so that delay stays queued for the next reply that is
// heard.
void Card::Finish(Reply& reply) {
  if (reply.silent) return;
  reply.delay = script_->TakeReplyDelay();
  if (script_->ack_omitted()) reply.ack = false;
}

// The public entry takes mu_; ExecuteBlock already holds it and calls ExecuteLocked directly.
Reply Card::Execute(std::string_view line) {
  std::lock_guard<CardMutex> lock(mu_);
  return ExecuteLocked(line);
}

Reply Card::ExecuteLocked(std::string_view line) {
  // A CR (or CR LF) left on the line ends it; it is no part of the command.
  while (!line.empty() && (line.back() == ctrl::kCr || line.back() == ctrl::kLf)) {
    line.remove_suffix(1);
  }
  script_->Log(std::string(line));
  Reply reply;
  // The line is logged even when the card stays silent. A muted or busy card, or a scripted
  // silence, answers nothing and runs nothing.
  if (script_->muted() || Busy() || script_->TakeSilence(std::string(line))) {
    reply.silent = true;
    return reply;
  }
  if (bootstrap_) {
    reply = BootstrapLine(line);
  } else if (int error = Trim(line).empty() ? 0 : script_->TakeInjectedError(std::string(line));
             error != 0) {
    reply.error = error;
  } else {
    // The writer is "host" only around Run and SyncAssignments, so the change log credits those
    // writes to the host; everything else is "servo".
    interp_->set_writer("host");
    reply = interp_->Run(line);
    interp_->SyncAssignments();
    interp_->set_writer("servo");
    firmware_.ShapeReply(line, reply);
    // The card stays busy for the longer of the two times: a save plus a reset with 500 and 2000
    // ms gives 2000 ms from now.
    const Interpreter::SavedOrReset done = interp_->TakeSavedOrReset();
    const double busy = std::max(done.saved ? model_.busy_after_save_ms : 0.0,
                                 done.reset ? model_.busy_after_reset_ms : 0.0);
    if (busy > 0) busy_until_ms_ = simulated_ms_ + busy;
  }
  Finish(reply);
  return reply;
}

Reply Card::Control(char c) {
  std::lock_guard<CardMutex> lock(mu_);
  return ControlLocked(c);
}

// The reply is cut before Finish, and the Ctrl-X echo delay is applied after it, so that delay
// overrides Finish's delay only when it is longer.
Reply Card::ControlLocked(char c) {
  script_->Log(ControlName(c));
  Reply reply;
  if (script_->muted() || Busy()) {
    reply.silent = true;
    return reply;
  }
  interp_->set_writer("host");
  reply = bootstrap_ ? BootstrapControl(c) : interp_->Control(c);
  interp_->set_writer("servo");
  if (c == ctrl::kCtrlX && reply.flushed && script_->ctrl_x_echo_omitted()) {
    reply.silent = true;  // the output is dropped all the same
  }
  // A scripted length keeps only the first line and shortens it: a cut of 3 turns "1234" into
  // "123".
  if (int cut = script_->control_reply_length(c); cut > 0 && !reply.lines.empty()) {
    reply.lines.resize(1);
    if (reply.lines.front().size() > static_cast<size_t>(cut)) {
      reply.lines.front().resize(static_cast<size_t>(cut));
    }
  }
  Finish(reply);
  if (c == ctrl::kCtrlX && reply.flushed && !reply.silent) {
    reply.delay = std::max(reply.delay, script_->ctrl_x_echo_delay());
  }
  return reply;
}

Reply Card::BootstrapLine(std::string_view line) {
  // The bootstrap firmware knows only the status query. Hosts send it at the
  // end of their handshake line ("I3=2?", "I3=2I6=1I63=1I64=1?"), so any
  // line that ends in '?' gets the bootstrap text; every other line just
  // gets its ACK.
  Reply reply;
  const std::string trimmed = Trim(line);
  if (!trimmed.empty() && trimmed.back() == '?') reply.lines.push_back(model_.bootstrap_text);
  return reply;
}

// Ctrl-X, Ctrl-O and Ctrl-R are answered without an ACK. Ctrl-R leaves bootstrap unless the loaded
// firmware asks to stay, and any other character gets a default reply.
Reply Card::BootstrapControl(char c) {
  Reply reply;
  reply.control = true;
  switch (c) {
    case ctrl::kCtrlX:
      reply.ack = false;
      reply.flushed = true;
      stream_line_.clear();
      break;
    case ctrl::kCtrlO:  // a serial firmware image follows
      image_mode_ = true;
      firmware_.Start();
      reply.ack = false;
      break;
    case ctrl::kCtrlR:  // start the firmware
      bootstrap_ = firmware_.stay_in_bootstrap();
      image_mode_ = false;
      reply.ack = false;
      break;
    default:
      break;
  }
  return reply;
}

// Runs NUL-separated lines in order. It returns 0 when all succeed; otherwise it returns bit 31,
// the error's low byte in bits 16-23 and the line's 1-based position in the low 16 bits, and stops
// there. Error 20 on the third line gives 0x80000000 | 0x140000 | 3 = 0x80140003. A trailing NUL
// adds no empty line, but two NULs in a row run an empty one. A scripted status is returned before
// any line runs.
uint32_t Card::ExecuteBlock(std::string_view block, bool* answered) {
  std::lock_guard<CardMutex> lock(mu_);
  if (answered != nullptr) *answered = true;
  if (auto scripted = script_->TakeBlockStatus()) return *scripted;
  uint32_t position = 0;
  size_t start = 0;
  bool silent = false;
  while (start < block.size()) {
    size_t end = block.find('\0', start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(start, end - start);
    start = end + 1;
    ++position;
    Reply reply = ExecuteLocked(line);
    // A silent card answers nothing for the block, as for a line.
    silent = silent || reply.silent;
    if (reply.error != 0) {
      if (silent && answered != nullptr) *answered = false;
      return 0x80000000u | (static_cast<uint32_t>(reply.error & 0xFF) << 16) | (position & 0xFFFF);
    }
  }
  if (silent && answered != nullptr) *answered = false;
  return 0;
}

// Lines are queued in order and TakeUnsolicited hands them out first in, first out.
void Card::PostUnsolicited(std::string line) {
  std::lock_guard<CardMutex> lock(mu_);
  unsolicited_.push_back(std::move(line));
}

std::optional<std::string> Card::TakeUnsolicited() {
  std::lock_guard<CardMutex> lock(mu_);
  if (unsolicited_.empty()) return std::nullopt;
  std::string line = std::move(unsolicited_.front());
  unsolicited_.pop_front();
  return line;
}

// Values beyond the int32 range saturate at its ends, and fractions are truncated toward zero.
int32_t Card::IVar(int n) const {
  double v = IVarValue(n);
  if (v >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

void Card::SetIVar(int n, int32_t v) { SetIVarValue(n, v); }

double Card::IVarValue(int n) const {
  std::lock_guard<CardMutex> lock(mu_);
  return vars_->I(n);
}

void Card::SetIVarValue(int n, double v) {
  std::lock_guard<CardMutex> lock(mu_);
  vars_->SetI(n, v);
}

double Card::PVar(int n) const {
  std::lock_guard<CardMutex> lock(mu_);
  return vars_->P(n);
}

void Card::SetPVar(int n, double v) {
  std::lock_guard<CardMutex> lock(mu_);
  vars_->SetP(n, v);
}

double Card::QVar(int n, int coord) const {
  std::lock_guard<CardMutex> lock(mu_);
  return vars_->Q(coord, n);
}

void Card::SetQVar(int n, double v, int coord) {
  std::lock_guard<CardMutex> lock(mu_);
  vars_->SetQ(coord, n, v);
}

double Card::MVar(int n) const {
  std::lock_guard<CardMutex> lock(mu_);
  return vars_->M(n);
}

void Card::SetMVar(int n, double v) {
  std::lock_guard<CardMutex> lock(mu_);
  vars_->SetM(n, v);
}

bool Card::InBootstrap() const {
  std::lock_guard<CardMutex> lock(mu_);
  return bootstrap_;
}

void Card::EnterBootstrap() {
  std::lock_guard<CardMutex> lock(mu_);
  bootstrap_ = true;
  image_mode_ = false;
}

void Card::LeaveBootstrap() {
  std::lock_guard<CardMutex> lock(mu_);
  bootstrap_ = false;
  image_mode_ = false;
}

void Card::LoadFirmwareBlock(std::string_view bytes, bool first_block) {
  std::lock_guard<CardMutex> lock(mu_);
  if (!bootstrap_) return;
  firmware_.AddBlock(bytes, first_block);
}

void Card::LoadFirmwareWord(uint32_t word) {
  std::lock_guard<CardMutex> lock(mu_);
  if (bootstrap_) firmware_.AddWord(word);
}

size_t Card::firmware_bytes() const {
  std::lock_guard<CardMutex> lock(mu_);
  return firmware_.bytes();
}

uint32_t Card::MotorServoStatus(int motor) const {
  std::lock_guard<CardMutex> lock(mu_);
  return motors_->ServoStatus(motor);
}

uint32_t Card::MotorStatusWord(int motor) const {
  std::lock_guard<CardMutex> lock(mu_);
  return motors_->MotorStatus(motor);
}

double Card::MotorPosition(int motor) const {
  std::lock_guard<CardMutex> lock(mu_);
  return motors_->Position(motor);
}

double Card::MotorCommandedPosition(int motor) const {
  std::lock_guard<CardMutex> lock(mu_);
  return motors_->CommandedPosition(motor);
}

double Card::MotorFollowingError(int motor) const {
  std::lock_guard<CardMutex> lock(mu_);
  return motors_->FollowingError(motor);
}

void Card::SetMotorPosition(int motor, double counts) {
  std::lock_guard<CardMutex> lock(mu_);
  motors_->SetPosition(motor, counts);
}

void Card::SetLimitSwitch(int motor, bool positive, bool on) {
  std::lock_guard<CardMutex> lock(mu_);
  motors_->SetLimitSwitch(motor, positive, on);
}

void Card::SetMotorStatusBits(int motor, uint32_t servo_bits, uint32_t motor_bits) {
  std::lock_guard<CardMutex> lock(mu_);
  motors_->SetScriptedBits(motor, servo_bits, motor_bits);
}

void Card::SetCoordStatusBits(int coord, uint32_t first, uint32_t second) {
  std::lock_guard<CardMutex> lock(mu_);
  interp_->SetScriptedCoordBits(coord, first, second);
}

void Card::SetGlobalError(GlobalError error, bool on) {
  std::lock_guard<CardMutex> lock(mu_);
  interp_->SetGlobalError(error, on);
}

std::optional<uint32_t> Card::RotaryBufferSize(int coord) const {
  std::lock_guard<CardMutex> lock(mu_);
  return interp_->RotaryDefined(coord);
}

std::optional<std::pair<uint32_t, uint32_t>> Card::LookaheadBuffer(int coord) const {
  std::lock_guard<CardMutex> lock(mu_);
  return interp_->Lookahead(coord);
}

uint32_t Card::FeedRateAxes(int coord) const {
  std::lock_guard<CardMutex> lock(mu_);
  return interp_->FeedRateAxisMask(coord);
}

std::string Card::CoordStatusText(int coord) const {
  std::lock_guard<CardMutex> lock(mu_);
  return interp_->CoordStatusText(coord);
}

void Card::SetPlantFault(int motor, double load, bool stuck) {
  std::lock_guard<CardMutex> lock(mu_);
  motors_->SetPlantFault(motor, load, stuck);
}

uint32_t Card::PlcEnabled() const {
  std::lock_guard<CardMutex> lock(mu_);
  return interp_->plc_enabled();
}

std::optional<std::vector<std::string>> Card::ProgramBuffer(const std::string& name) const {
  std::lock_guard<CardMutex> lock(mu_);
  const auto* lines = interp_->Buffer(name);
  if (lines == nullptr) return std::nullopt;
  return *lines;
}

std::string Card::OpenBuffer() const {
  std::lock_guard<CardMutex> lock(mu_);
  return interp_->open_buffer();
}

void Card::AddRingStation(int node, double station_type) {
  std::lock_guard<CardMutex> lock(mu_);
  interp_->AddRingStation(node, station_type);
}

void Card::RemoveRingStation(int node) {
  std::lock_guard<CardMutex> lock(mu_);
  interp_->RemoveRingStation(node);
}

void Card::SetChangeLogging(bool on) {
  std::lock_guard<std::mutex> lock(changes_mu_);
  logging_changes_ = on;
}

// The set filled here lists the words TakeSnapshot reads.
void Card::WatchWord(Space space, uint32_t address) {
  {
    std::lock_guard<std::mutex> lock(changes_mu_);
    watched_.insert({space, address});
  }
  memory_->Watch(space, address);
}

std::vector<Card::Change> Card::Changes() const {
  std::lock_guard<std::mutex> lock(changes_mu_);
  return {changes_.begin(), changes_.end()};
}

void Card::ClearChanges() {
  std::lock_guard<std::mutex> lock(changes_mu_);
  changes_.clear();
}

// The watch set is copied so changes_mu_ is released before memory is read, with mu_ held
// throughout.
Card::Snapshot Card::TakeSnapshot() const {
  std::lock_guard<CardMutex> lock(mu_);
  Snapshot snap;
  snap.i = vars_->SnapshotI();
  std::set<std::pair<Space, uint32_t>> watched;
  {
    std::lock_guard<std::mutex> guard(changes_mu_);
    watched = watched_;
  }
  for (const auto& [space, address] : watched) {
    snap.words[WordName(space, address)] = memory_->Read(space, address);
  }
  return snap;
}

std::vector<std::string> Card::Compare(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> out;
  for (size_t n = 0; n < std::min(before.i.size(), after.i.size()); ++n) {
    if (before.i[n] != after.i[n]) {
      out.push_back("I" + std::to_string(n) + ": " + Variables::Format(before.i[n]) + " -> " +
                    Variables::Format(after.i[n]));
    }
  }
  for (const auto& [name, value] : after.words) {
    auto it = before.words.find(name);
    if (it == before.words.end() || it->second == value) continue;
    char text[64];
    std::snprintf(text, sizeof text, "%s: $%06X -> $%06X", name.c_str(), it->second, value);
    out.push_back(text);
  }
  return out;
}

Memory& Card::memory() { return *memory_; }
PlccRunner& Card::plcc() { return interp_->plcc(); }
const Memory& Card::memory() const { return *memory_; }
Script& Card::script() { return *script_; }
const CardModel& Card::model() const { return model_; }

const LabPlant* Card::lab_plant() const { return lab_plant_.get(); }

// Per servo cycle, the plant reads the card's variables, steps on the two DAC voltages, and writes
// its results back. Each motor it drives then takes its rounded count as an external position.
void Card::StepLabPlant() {
  if (!lab_plant_) return;
  auto volts = [this](uint32_t address) {
    uint32_t w = memory_->Read(Space::kY, address) & 0xFFFFFFu;
    int32_t s = (w & 0x800000u) ? static_cast<int32_t>(w) - 0x1000000 : static_cast<int32_t>(w);
    return s / kDacWordsPerVolt;
  };
  const double dt = vars_->ServoCycleMs();
  PlantLink link(*vars_, *memory_);
  lab_plant_->Input(link, dt);
  lab_plant_->Step(dt, volts(0xC003), volts(0xC002));
  lab_plant_->Output(link);
  for (int m = 1; m <= motors_->count(); ++m) {
    if (lab_plant_->Drives(m)) motors_->SetExternalPosition(m, std::round(lab_plant_->Counts(m)));
  }
}

// waiting_ counts threads blocked here, and turns_ counts acquisitions made through lock. try_lock
// and LockBehindWaiters change neither.
void Card::CardMutex::lock() {
  waiting_.fetch_add(1);
  mu_.lock();
  waiting_.fetch_sub(1);
  turns_.fetch_add(1);
}

bool Card::CardMutex::try_lock() { return mu_.try_lock(); }

void Card::CardMutex::unlock() { mu_.unlock(); }

// Polls every 50 µs and stops waiting as soon as nobody waits or some waiter has taken its turn.
void Card::CardMutex::LockBehindWaiters() {
  // One thread that waits now gets its turn first; then the clock's batch
  // goes, however many wait (a thread that begins to wait later waits for
  // one batch at most).
  const uint64_t seen = turns_.load();
  while (waiting_.load() > 0 && turns_.load() == seen) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  mu_.lock();
}

void Card::AdvanceServoBehindHost(int cycles) {
  mu_.LockBehindWaiters();
  // adopt_lock takes over the lock LockBehindWaiters already holds, so it is released when the
  // guard ends.
  std::lock_guard<CardMutex> lock(mu_, std::adopt_lock);
  AdvanceServo(cycles);
}

uint64_t Card::ServoCyclesRun() const { return servo_cycles_run_.load(); }

// The stopped check runs before each cycle, so a batch can end partway through. Within a cycle,
// time advances first. The plant is stepped before the motors advance, so its positions feed this
// cycle, and the brushless model sees the motors' new state before the interpreter's servo, DPR
// and gather steps.
void Card::AdvanceServo(int cycles) {
  std::lock_guard<CardMutex> lock(mu_);
  for (int c = 0; c < cycles; ++c) {
    // A stopped processor runs nothing: its DPR keeps what it last wrote.
    if (script_->stopped()) return;
    servo_cycles_run_.fetch_add(1);
    simulated_ms_ += vars_->ServoCycleMs();
    interp_->MotionCycle();
    interp_->set_writer("servo");
    StepLabPlant();
    motors_->Advance(1);
    brushless_->Cycle(vars_->ServoCycleMs());
    interp_->ServoCycle();
    interp_->DprCycle();
    interp_->GatherCycle();
  }
}

// The exchange makes a second start a no-op while a loop runs. Each wake-up runs one cycle, and a
// lag of more than 100 periods restarts the schedule from now.
void Card::StartServoThread(std::chrono::microseconds period) {
  if (servo_run_.exchange(true)) return;
  servo_thread_ = std::thread([this, period] {
    auto next = std::chrono::steady_clock::now();
    while (servo_run_.load()) {
      next += period;
      auto now = std::chrono::steady_clock::now();
      if (now > next + 100 * period) next = now;  // fell far behind: do not race to catch up
      std::this_thread::sleep_until(next);
      AdvanceServoBehindHost(1);
    }
  });
}

namespace {
// How often the servo clock wakes to run the cycles that came due.
constexpr std::chrono::microseconds kServoClockWake{2000};
}  // namespace

void Card::StartServoClock(double time_scale) {
  // The negated test also catches NaN, which becomes 1.0.
  if (!(time_scale > 0)) time_scale = 1.0;
  if (servo_run_.exchange(true)) return;
  servo_thread_ = std::thread([this, time_scale] {
    // A clock at wall time (a card in a machine) runs ahead of the host's
    // work: it takes a few per cent of a core. One that runs faster works
    // whenever it may and stays at the default, beside the host.
    if (time_scale <= 1.0) RunAsCardProcessor();
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    double due_ms = 0;  // simulated time owed
    while (servo_run_.load()) {
      // A few cycles per wake-up: each wake-up costs the host's processor
      // more than the cycles it runs.
      std::this_thread::sleep_for(kServoClockWake);
      auto now = Clock::now();
      // Owed time grows by elapsed wall time times the scale and is capped by ServoClockOwedMs.
      due_ms = ServoClockOwedMs(due_ms, std::chrono::duration<double, std::milli>(now - last).count(),
                                time_scale);
      last = now;
      while (servo_run_.load()) {
        const double cycle_ms = ServoCycleMs();
        // Whole cycles only; the leftover stays owed. At scale 1 with 0.442 ms cycles, 2 ms owed
        // runs 4 cycles and carries 0.232 ms. The cycle time is read again for each batch, so a
        // change to it takes effect at once.
        double cycles = std::floor(due_ms / cycle_ms);
        if (cycles < 1) break;
        // At most 64 cycles per lock hold, so host calls wait no longer than one batch.
        int batch = static_cast<int>(std::min(cycles, 64.0));
        AdvanceServoBehindHost(batch);
        due_ms -= batch * cycle_ms;
      }
    }
  });
}

// With 0 owed, 500 ms elapsed and a scale of 2, this gives min(1000, 200) = 200 ms. The cap grows
// with the scale.
double Card::ServoClockOwedMs(double owed_ms, double elapsed_ms, double time_scale) {
  // Fell far behind (a starved process, a debugger): what it missed beyond
  // this is skipped, not run at once. A clock racing to catch up holds the
  // card's lock batch after batch, and every host access waits a batch.
  constexpr double kMostOwedWallMs = 100.0;
  return std::min(owed_ms + elapsed_ms * time_scale, kMostOwedWallMs * time_scale);
}

void Card::PlaceRotor(int motor, double electrical_deg) {
  std::lock_guard<CardMutex> lock(mu_);
  brushless_->Place(motor, electrical_deg);
}

double Card::RotorAngle(int motor) const {
  std::lock_guard<CardMutex> lock(mu_);
  return brushless_->ElectricalAngle(motor);
}

double Card::RotorCounts(int motor) const {
  std::lock_guard<CardMutex> lock(mu_);
  return brushless_->EncoderCounts(motor);
}

double Card::SimulatedMs() const {
  std::lock_guard<CardMutex> lock(mu_);
  return simulated_ms_;
}

double Card::ServoCycleMs() const {
  std::lock_guard<CardMutex> lock(mu_);
  return vars_->ServoCycleMs();
}

// Only the caller that flips servo_run_ from true joins the thread, so a second stop, or the
// destructor's stop, returns at once.
void Card::StopServoThread() {
  if (!servo_run_.exchange(false)) return;
  if (servo_thread_.joinable()) servo_thread_.join();
}

}  // namespace zimo::cardsim
