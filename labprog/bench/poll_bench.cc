// Status poll ticks through the lab program's command path (VoctoClass,
// the VoctoKS control hosted in-process, the real Corvan32) beside the same
// exchanges sent with ZimoGetResponseExA from the same loaded library, in
// the same run and taken in turns, so that both meet the same machine load.
// The card is the simulated one on a pseudo-terminal, with the disturbance
// status panel shown (P1021 = 1), so that a tick holds 18 exchanges.
// library_us and direct_us are medians of one tick; ticks_per_s follows
// from library_us; ratio is the path's cost over the bare exchanges.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "automation/inproc.h"
#include "bench/paired_times.h"
#include "controls/control.h"
#include "labprog/controller_link.h"
#include "labprog/lab_program.h"
#include "labprog/status_poll.h"
#include "platform/module.h"
#include "recording_fakes.h"
#include "tests/serial_card_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace card_testing = zimo::corvan::testing;
using namespace zimo::labprog;  // NOLINT

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

class Site : public zimo::controls::ControlSite {
 public:
  bool UserMode() const override { return true; }
  std::string DisplayName() const override { return "VoctoKS"; }
  uint32_t BackColor() const override { return 0; }
  bool UIDead() const override { return false; }
  void OnChanged(zimo::automation::DispId) override {}
  void OnModified(bool) override {}
};

using GetResponseEx = uint32_t (*)(uint32_t, char*, uint32_t, const char*);

// The card on COM1 as device 0 named in VoctoKS.INI, the control created
// from its registration, the program connected, and the commands of one
// tick as the card received them.
struct Rig {
  Rig() {
    card_testing::RegisterSerialDevice(0, 1);
    card = std::make_unique<card_testing::SerialCard>(1);
    server = std::make_unique<card_testing::StandInServer>();
    const fs::path dir = home.path() / "work";
    fs::create_directories(dir);
    std::ofstream(dir / "VoctoKS.INI", std::ios::binary)
        << "[Communication]\r\nDeviceNumber=0\r\nSimulateCommunication=0\r\nEnabled=1\r\n";
    fs::current_path(dir);
    card->card().SetPVar(1000, 3);
    card->card().SetPVar(1021, 1);

    auto voctoks = zimo::platform::Module::Load((zimo::testing::BinDir() / "libvoctoks.so").string());
    if (!voctoks.ok()) Fail(voctoks.status().ToString());
    control_library = std::move(voctoks.value());
    auto reg = control_library.Function<int32_t()>("DllRegisterServer");
    if (!reg.ok() || (*reg)() != 0) Fail("VoctoKS did not register");
    if (zimo::automation::CreateInprocInstance("VOCTOKS.VoctoKSCtrl.1", &object) !=
        zimo::automation::S_OK) {
      Fail("VoctoKS not created");
    }
    auto* control = static_cast<zimo::controls::Control*>(object.get());
    control->SetClientSite(&site);
    control->InitNew();
    vocto = std::make_unique<VoctoClass>(object);
    link = std::make_unique<ControllerLink>(*vocto, window);
    program = std::make_unique<LabProgram>(*link, shell);
    link->set_program(program.get());
    if (!link->ConnectController()) Fail("the card was not found");

    // The same loaded library the control talks through.
    auto corvan = zimo::platform::Module::Load("libcorvan32.so");
    if (!corvan.ok()) Fail(corvan.status().ToString());
    corvan_library = std::move(corvan.value());
    auto function = corvan_library.Function<uint32_t(uint32_t, char*, uint32_t, const char*)>(
        "ZimoGetResponseExA");
    if (!function.ok()) Fail("no ZimoGetResponseExA");
    direct = *function;

    const size_t before = card->received().size();
    PollTick(*program, window);
    const std::vector<std::string> received = card->received();
    tick.assign(received.begin() + static_cast<std::ptrdiff_t>(before), received.end());
    if (tick.size() != 18) Fail("a tick held " + std::to_string(tick.size()) + " exchanges");
  }

  zimo::testing::TempHome home;
  std::unique_ptr<card_testing::SerialCard> card;
  std::unique_ptr<card_testing::StandInServer> server;
  zimo::platform::Module control_library;
  zimo::platform::Module corvan_library;
  std::shared_ptr<zimo::automation::Dispatch> object;
  Site site;
  StatusWindow window;
  zimo::labprog::testing::RecordingShellWindows shell;
  std::unique_ptr<VoctoClass> vocto;
  std::unique_ptr<ControllerLink> link;
  std::unique_ptr<LabProgram> program;
  GetResponseEx direct = nullptr;
  std::vector<std::string> tick;
};

Rig& TheRig() {
  static Rig* const rig = new Rig;
  return *rig;
}

// A tick through the command path within 1.15 of its bare exchanges.
constexpr double kTarget = 1.15;

void BM_PollTickBesideDirectExchanges(benchmark::State& state) {
  Rig& rig = TheRig();
  zimo::bench::PairedTimes times;
  using Clock = zimo::bench::PairedTimes::Clock;
  char buffer[17000];
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    PollTick(*rig.program, rig.window);
    const Clock::time_point t1 = Clock::now();
    for (const std::string& command : rig.tick) {
      const uint32_t word = rig.direct(0, buffer, 16999, command.c_str());
      if ((word & 0xF0000000u) != 0x80000000u) {  // complete with its ACK
        state.SkipWithError(("a direct exchange failed: " + command).c_str());
        return;
      }
    }
    const Clock::time_point t2 = Clock::now();
    if (rig.link->OnlineFlag != -1 || rig.link->LastLinkStatus != -1) {
      state.SkipWithError("a tick's exchange failed");
      return;
    }
    times.AddLibrary(t1 - t0);
    times.AddDirect(t2 - t1);
  }
  times.Report(state, kTarget);
  if (state.counters.count("library_us") != 0) {
    state.counters["ticks_per_s"] = 1e6 / state.counters["library_us"];
    state.counters["exchanges"] = static_cast<double>(rig.tick.size());
  }
}
BENCHMARK(BM_PollTickBesideDirectExchanges)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return zimo::bench::PairedMain(argc, argv); }
