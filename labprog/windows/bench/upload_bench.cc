// The lab program's upload of gathered samples: 10,000 samples of three
// 48-bit words (30,000 reply lines) from a simulated card on a serial line,
// through the upload window, the command path and the hosted VoctoKS control
// into the gathered-data arrays; beside it, in the same run and in turns,
// the same listing read line by line with ZimoGetLineExA from the same
// library instance. Target: the window within 1.3 times the bare reads.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "automation/inproc.h"
#include "controls/control.h"
#include "labprog/controller_link.h"
#include "labprog/lab_program.h"
#include "labprog/status_window.h"
#include "labprog/vocto_class.h"
#include "paired_times.h"
#include "platform/message.h"
#include "platform/module.h"
#include "recording_fakes.h"
#include "temp_home.h"
#include "tests/serial_card_fixture.h"
#include "upload_form.h"

namespace {

using namespace zimo;
namespace fs = std::filesystem;

constexpr int kSamples = 10000;
constexpr int kWords = 3;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "upload_bench: %s failed\n", what.c_str());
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

using GetLine = uint32_t(uint32_t, char*, uint32_t);
using SendLine = uint32_t(uint32_t, const char*);

class Bench {
 public:
  static Bench& Get() {
    static Bench* const bench = new Bench();
    return *bench;
  }

  // The window's upload; true when every sample came.
  bool Window() {
    program_->Data.SampleCount = 0;
    labprog::UploadForm form(*program_, window_, nullptr);
    form.show();
    while (form.result_of_upload() == labprog::Upload::Result::kOffline && form.isVisible()) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return form.result_of_upload() == labprog::Upload::Result::kDone &&
           program_->Data.SampleCount == kSamples;
  }

  // The same listing read line by line from the library.
  bool Bare() {
    link_->ClearControllerBuffer();
    if (send_line_(0, ("list gat 0," + std::to_string(kSamples * kWords) + ",1").c_str()) == 0) {
      return false;
    }
    char line[256];
    for (int i = 0; i < kSamples * kWords; ++i) {
      if (get_line_(0, line, sizeof line) == 0 || line[0] == '\0') return false;
    }
    return true;
  }

 private:
  Bench() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "upload_bench";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    platform::SetMessageService(&boxes_);

    corvan::RegisterDevice(0, corvan::kLocationSerial, 1, nullptr);
    corvan::SetLocationRegDword(corvan::kLocationSerial, 1, "SerCharTimeout", 500);
    card_ = std::make_unique<corvan::testing::SerialCard>(1);
    server_ = std::make_unique<corvan::testing::StandInServer>();
    // Three channels (0x1, 0x2, 0x400), one L word each a sample: a buffer
    // of 30,000 L words holds exactly 10,000 samples and then stops.
    cardsim::Card& card = card_->card();
    for (const char* command : {"I19=1", "I45=0", "I21=$8000DC", "I22=$80002B", "I31=$00C002",
                                "I20=$403", "DEF GAT 60000", "GAT"}) {
      if (card.Execute(command).error != 0) Fail(command);
    }
    card.AdvanceServo(kSamples + 10);
    card.Execute("ENDGAT");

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
    program_->Config.WhatToGather = 0x403;
    // The library instance the control bound.
    auto corvan = platform::Module::Load((zimo::testing::BinDir() / "libcorvan32.so").string());
    if (!corvan.ok()) Fail("loading libcorvan32.so");
    corvan_ = std::make_unique<platform::Module>(std::move(corvan.value()));
    auto get_line = corvan_->Function<GetLine>("ZimoGetLineExA");
    auto send_line = corvan_->Function<SendLine>("ZimoSendLineA");
    if (!get_line.ok() || !send_line.ok()) Fail("the library's line functions");
    get_line_ = *get_line;
    send_line_ = *send_line;
    // The serial link can take the echo of the control-X that clears the
    // queue for the first reply (see docs/notes.md): a first upload may meet
    // it and is tried again.
    bool first = false;
    for (int attempt = 0; attempt < 5 && !first; ++attempt) first = Window();
    if (!first) {
      Fail("a first upload through the window (samples " +
           std::to_string(program_->Data.SampleCount) + ", boxes " +
           std::to_string(boxes_.count()) + (boxes_.count() ? ": " + boxes_.last()->text : "") + ")");
    }
    if (!Bare()) Fail("a first bare listing");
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
  GetLine* get_line_ = nullptr;
  SendLine* send_line_ = nullptr;
};

void BM_UploadWindowVersusBareLines(benchmark::State& state) {
  Bench& bench = Bench::Get();
  bench::PairedTimes times;
  for (auto _ : state) {
    auto t0 = bench::PairedTimes::Clock::now();
    if (!bench.Window()) {
      state.SkipWithError("the window's upload failed");
      break;
    }
    auto t1 = bench::PairedTimes::Clock::now();
    if (!bench.Bare()) {
      state.SkipWithError("the bare reads failed");
      break;
    }
    auto t2 = bench::PairedTimes::Clock::now();
    times.AddLibrary(t1 - t0);
    times.AddDirect(t2 - t1);
  }
  times.Report(state);
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_UploadWindowVersusBareLines)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
