// Implementing the student's algorithm, the download part: the compiled
// example PID ("plc0.56k") sent to a simulated card on a serial line by the
// download window, through the command path and the hosted VoctoKS control
// (clearing, "i3=2", every line, "cls", the reconnection); beside it, in the
// same run and in turns, "i3=2", the same lines and "cls" sent with
// ZimoGetResponseExA from the same library instance. Target: the window
// within 1.2 times the bare exchanges; the last line printed says the ratio
// of the medians and the target.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

  // The download window with the compiled algorithm; true when the card
  // answered throughout (the reconnection found it again).
  bool Window() {
    labprog::DownloadForm form(*program_, window_, labprog::kCompiledAlgorithmFile);
    form.label()->setText(QStringLiteral("Downloading control algorithm..."));
    form.exec();
    return link_->OnlineFlag == -1;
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
    if (!labprog::DownloadUserAlgorithm(*program_, text, [this] { (void)Window(); })) {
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
    if (!Bare()) Fail("a first bare download");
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
};

std::vector<double> window_us, bare_us;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_AlgorithmDownloadWindowVersusBareExchanges(benchmark::State& state) {
  Bench& bench = Bench::Get();
  bench::PairedTimes times;
  for (auto _ : state) {
    auto t0 = bench::PairedTimes::Clock::now();
    if (!bench.Window()) {
      state.SkipWithError("the window's download failed");
      break;
    }
    auto t1 = bench::PairedTimes::Clock::now();
    if (!bench.Bare()) {
      state.SkipWithError("the bare exchanges failed");
      break;
    }
    auto t2 = bench::PairedTimes::Clock::now();
    times.AddLibrary(t1 - t0);
    times.AddDirect(t2 - t1);
    window_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    bare_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  times.Report(state);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bench.lines()));
}
BENCHMARK(BM_AlgorithmDownloadWindowVersusBareExchanges)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double window = Median(window_us), bare = Median(bare_us);
  if (bare > 0) {
    std::printf("plc0.56k (%zu lines): window %.1f ms, bare %.1f ms, ratio %.2f (target %.1fx)\n",
                Bench::Get().lines(), window / 1000, bare / 1000, window / bare, kTarget);
  }
  return 0;
}
