// Implementing the student's algorithm, the download part: the compiled
// example PID ("plc0.56k") sent to a simulated card on a serial line by the
// download window, through the command path and the hosted VoctoKS control.
// The window's run has two parts, timed apart in the same run:
// - the download (clearing, "i3=2", every line, "cls"; from the transfer's
//   start, once the window is up), beside the same "i3=2", lines and "cls"
//   sent with ZimoGetResponseExA from the same library instance;
// - the reconnection the window ends with (the control's settings reloaded,
//   the device opened anew, the connection check), beside a bare close and
//   open of the same device with the library's exports and the check's own
//   exchanges: the same open handshake, its pause for the card included.
// The three go in turns, five times; the last lines printed give each
// part's medians, their ratio and the target, then the window's opening.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QProgressBar>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "automation/inproc.h"
#include "controls/control.h"
#include "download_form.h"
#include "labhelper/qeldll32.h"
#include "labprog/card_actions.h"
#include "labprog/controller_link.h"
#include "labprog/lab_program.h"
#include "labprog/status_window.h"
#include "labprog/user_algorithm.h"
#include "labprog/vocto_class.h"
#include "paired_times.h"
#include "platform/message.h"
#include "platform/module.h"
#include "recording_fakes.h"
#include "temp_home.h"
#include "tests/serial_card_fixture.h"

namespace {

using namespace zimo;
namespace fs = std::filesystem;

constexpr double kTarget = 1.2;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "algorithm_download_bench: %s failed\n", what.c_str());
  std::exit(1);
}

class Site : public controls::ControlSite {
 public:
  bool UserMode() const override { return true; }
  std::string DisplayName() const override { return "VoctoKS"; }
  uint32_t BackColor() const override { return 0; }
  bool UIDead() const override { return false; }
  void OnChanged(automation::DispId) override {}
  void OnModified(bool) override {}
};

using GetResponse = uint32_t(uint32_t, char*, uint32_t, const char*);

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Bench {
 public:
  static Bench& Get() {
    static Bench* const bench = new Bench();
    return *bench;
  }

  using Clock = bench::PairedTimes::Clock;

  // The download window with the compiled algorithm: when it was created,
  // when its transfer began (the bar set back to 0 once the window is up),
  // when the reconnection began (the connection check's busy signal) and
  // when it had closed. False unless the card answered throughout (the
  // reconnection found it again).
  struct WindowTimes {
    Clock::time_point start, transfer, reconnect, end;
  };
  bool Window(WindowTimes* t) {
    bool transferring = false, checking = false;
    link_->on_busy = [&](bool busy) {
      if (busy && !checking) t->reconnect = Clock::now();
      checking = checking || busy;
    };
    t->start = Clock::now();
    {
      labprog::DownloadForm form(*program_, window_, labprog::kCompiledAlgorithmFile);
      form.label()->setText(QStringLiteral("Downloading control algorithm..."));
      auto* bar = form.findChild<QProgressBar*>(QStringLiteral("DownloadPanel"));
      if (bar != nullptr) {
        QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
          if (value == 0 && !transferring) t->transfer = Clock::now();
          transferring = transferring || value == 0;
        });
        form.exec();
      }
    }
    t->end = Clock::now();
    link_->on_busy = nullptr;
    return transferring && checking && link_->OnlineFlag == -1;
  }

  // The same lines as bare exchanges.
  bool Bare() {
    char reply[17000];
    if (get_response_(0, reply, sizeof reply, "i3=2") & 0x40000000u) return false;
    for (const std::string& line : lines_) {
      if ((get_response_(0, reply, sizeof reply, line.c_str()) >> 28) >= 0xC) return false;
    }
    return (get_response_(0, reply, sizeof reply, "cls") >> 28) < 0xC;
  }

  // The reconnection's floor: the device closed and opened again (the
  // control's one reference, so the open runs the whole handshake), then
  // the connection check's exchanges, control-X and the three variables.
  bool BareReopen() {
    if (close_(0) != 1 || open_(0) != 1) return false;
    if (send_char_(0, '\x18') == 0) return false;
    char reply[17000];
    for (const char* command : {"i3=2", "i9=0"}) {
      if ((get_response_(0, reply, sizeof reply, command) >> 28) >= 0xC) return false;
    }
    (void)flush_(0);
    for (const char* command : {"?", "P1000", "P666", "P1021"}) {
      if ((get_response_(0, reply, sizeof reply, command) >> 28) >= 0xC) return false;
    }
    return std::strlen(reply) > 0;
  }

  size_t lines() const { return lines_.size(); }

 private:
  Bench() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "algorithm_download_bench";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    platform::SetMessageService(&boxes_);

    corvan::RegisterDevice(0, corvan::kLocationSerial, 1, nullptr);
    corvan::SetLocationRegDword(corvan::kLocationSerial, 1, "SerCharTimeout", 500);
    card_ = std::make_unique<corvan::testing::SerialCard>(1);
    server_ = std::make_unique<corvan::testing::StandInServer>();

    const fs::path dir = home_.path() / "work";
    fs::create_directories(dir);
    std::ofstream(dir / "VoctoKS.INI", std::ios::binary)
        << "[Communication]\r\nDeviceNumber=0\r\nSimulateCommunication=0\r\nEnabled=1\r\n";
    fs::current_path(dir);
    auto voctoks = platform::Module::Load((zimo::testing::BinDir() / "libvoctoks.so").string());
    if (!voctoks.ok()) Fail("loading libvoctoks.so");
    voctoks_ = std::make_unique<platform::Module>(std::move(voctoks.value()));
    auto reg = voctoks_->Function<int32_t()>("DllRegisterServer");
    if (!reg.ok() || (*reg)() != 0) Fail("DllRegisterServer");
    if (automation::CreateInprocInstance("VOCTOKS.VoctoKSCtrl.1", &object_) != automation::S_OK) {
      Fail("creating VoctoKS");
    }
    auto* control = static_cast<controls::Control*>(object_.get());
    control->UseMessageService(&boxes_);
    control->SetClientSite(&site_);
    control->InitNew();
    vocto_ = std::make_unique<labprog::VoctoClass>(object_);
    link_ = std::make_unique<labprog::ControllerLink>(*vocto_, window_);
    program_ = std::make_unique<labprog::LabProgram>(*link_, shell_);
    link_->set_program(program_.get());
    if (!link_->ConnectController()) Fail("ConnectController");
    program_->Config.Ts = 0.001768;
    // One whole implement makes "plc0.56k" from the card's own link list.
    const std::string text = ReadFile(fs::path(LABPROG_EXAMPLES) / "linear_pid.alg");
    if (!labprog::DownloadUserAlgorithm(*program_, text, [this] {
          WindowTimes times;
          (void)Window(&times);
        })) {
      Fail("implementing the example PID");
    }
    // The lines as the download sends them: comment and control
    // characters dropped, empty lines left out.
    std::istringstream in(ReadFile(labprog::kCompiledAlgorithmFile));
    for (std::string line; std::getline(in, line);) {
      std::vector<char> buffer(line.begin(), line.end());
      buffer.push_back('\0');
      (void)strip_off_extra(buffer.data());
      if (buffer[0] != '\0') lines_.emplace_back(buffer.data());
    }
    if (lines_.empty()) Fail("reading plc0.56k");
    auto corvan = platform::Module::Load((zimo::testing::BinDir() / "libcorvan32.so").string());
    if (!corvan.ok()) Fail("loading libcorvan32.so");
    corvan_ = std::make_unique<platform::Module>(std::move(corvan.value()));
    auto get_response = corvan_->Function<GetResponse>("ZimoGetResponseExA");
    if (!get_response.ok()) Fail("ZimoGetResponseExA");
    get_response_ = *get_response;
    auto open = corvan_->Function<int32_t(uint32_t)>("OpenZimoDevice");
    auto close = corvan_->Function<int32_t(uint32_t)>("CloseZimoDevice");
    auto send_char = corvan_->Function<uint32_t(uint32_t, char)>("ZimoSendCharA");
    auto flush = corvan_->Function<int32_t(uint32_t)>("ZimoFlush");
    if (!open.ok() || !close.ok() || !send_char.ok() || !flush.ok()) Fail("the open exports");
    open_ = *open;
    close_ = *close;
    send_char_ = *send_char;
    flush_ = *flush;
    if (!Bare()) Fail("a first bare download");
    if (!BareReopen()) Fail("a first bare reopening");
  }

  zimo::testing::TempHome home_;
  std::unique_ptr<QApplication> app_;
  platform::MessageRecorder boxes_;
  std::unique_ptr<corvan::testing::SerialCard> card_;
  std::unique_ptr<corvan::testing::StandInServer> server_;
  std::unique_ptr<platform::Module> voctoks_;
  std::unique_ptr<platform::Module> corvan_;
  std::shared_ptr<automation::Dispatch> object_;
  Site site_;
  std::unique_ptr<labprog::VoctoClass> vocto_;
  labprog::StatusWindow window_;
  std::unique_ptr<labprog::ControllerLink> link_;
  labprog::testing::RecordingShellWindows shell_;
  std::unique_ptr<labprog::LabProgram> program_;
  std::vector<std::string> lines_;
  GetResponse* get_response_ = nullptr;
  int32_t (*open_)(uint32_t) = nullptr;
  int32_t (*close_)(uint32_t) = nullptr;
  uint32_t (*send_char_)(uint32_t, char) = nullptr;
  int32_t (*flush_)(uint32_t) = nullptr;
};

// Each part's times (microseconds), the window's beside its floor; the
// window's opening (from its creation to the transfer's start) has none.
struct Part {
  std::vector<double> window, floor;
};
Part download, reconnection;
std::vector<double> opening;

double Micros(bench::PairedTimes::Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_AlgorithmDownloadWindowVersusBareExchanges(benchmark::State& state) {
  Bench& bench = Bench::Get();
  bench::PairedTimes lines;
  for (auto _ : state) {
    Bench::WindowTimes w;
    if (!bench.Window(&w)) {
      state.SkipWithError("the window's download failed");
      break;
    }
    const auto t0 = Bench::Clock::now();
    if (!bench.Bare()) {
      state.SkipWithError("the bare exchanges failed");
      break;
    }
    const auto t1 = Bench::Clock::now();
    if (!bench.BareReopen()) {
      state.SkipWithError("the bare reopening failed");
      break;
    }
    const auto t2 = Bench::Clock::now();
    opening.push_back(Micros(w.transfer - w.start));
    download.window.push_back(Micros(w.reconnect - w.transfer));
    download.floor.push_back(Micros(t1 - t0));
    reconnection.window.push_back(Micros(w.end - w.reconnect));
    reconnection.floor.push_back(Micros(t2 - t1));
    lines.AddLibrary(w.reconnect - w.transfer);
    lines.AddDirect(t1 - t0);
  }
  lines.Report(state, kTarget);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bench.lines()));
}
BENCHMARK(BM_AlgorithmDownloadWindowVersusBareExchanges)->Unit(benchmark::kMillisecond)->Iterations(5);

void PrintPart(const char* what, const Part& part) {
  const double window = Median(part.window), floor = Median(part.floor);
  if (floor <= 0) return;
  std::printf("%s: window %.1f ms, floor %.1f ms, ratio %.2f (target %.1fx)%s\n", what,
              window / 1000, floor / 1000, window / floor, kTarget,
              window / floor <= kTarget ? "" : " OVER");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  char what[96];
  std::snprintf(what, sizeof what, "download of plc0.56k (%zu lines)", Bench::Get().lines());
  PrintPart(what, download);
  PrintPart("reconnection (open handshake and check)", reconnection);
  std::printf("the window's opening before its transfer: %.1f ms\n", Median(opening) / 1000);
  return 0;
}
