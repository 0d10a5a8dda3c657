// What the lab program's window benchmarks share: a simulated card on a
// serial line behind the hosted VoctoKS control and Corvan32, the lab
// program connected to it through the control, and the library instance the
// control bound, for the bare calls the windows are measured against.
// A benchmark makes the rig, sets up its card, then connects.
#ifndef ZIMO_LABPROG_WINDOWS_BENCH_LAB_BENCH_RIG_H_
#define ZIMO_LABPROG_WINDOWS_BENCH_LAB_BENCH_RIG_H_

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "automation/inproc.h"
#include "controls/control.h"
#include "labprog/controller_link.h"
#include "labprog/lab_program.h"
#include "labprog/status_window.h"
#include "labprog/vocto_class.h"
#include "platform/message.h"
#include "platform/module.h"
#include "recording_fakes.h"
#include "temp_home.h"
#include "tests/serial_card_fixture.h"

namespace zimo::labprog::testing {

// A set-up step that failed ends the benchmark program with its name.
[[noreturn]] inline void Fail(const char* program, const std::string& what) {
  std::fprintf(stderr, "%s: %s failed\n", program, what.c_str());
  std::exit(1);
}

class LabBenchRig {
 public:
  // The application (offscreen) and the card on serial line 1 as device 0;
  // `program` names the benchmark in its failures.
  explicit LabBenchRig(const char* program) : program_name_(program) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(program), nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    platform::SetMessageService(&boxes_);
    corvan::RegisterDevice(0, corvan::kLocationSerial, 1, nullptr);
    corvan::SetLocationRegDword(corvan::kLocationSerial, 1, "SerCharTimeout", 500);
    card_ = std::make_unique<corvan::testing::SerialCard>(1);
    server_ = std::make_unique<corvan::testing::StandInServer>();
  }

  // The control registered and created in a fresh working folder whose
  // VoctoKS.INI names device 0, the lab program built on it, and the
  // controller connected.
  void Connect() {
    const std::filesystem::path dir = home_.path() / "work";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "VoctoKS.INI", std::ios::binary)
        << "[Communication]\r\nDeviceNumber=0\r\nSimulateCommunication=0\r\nEnabled=1\r\n";
    std::filesystem::current_path(dir);
    voctoks_ = Load("libvoctoks.so");
    auto reg = voctoks_->Function<int32_t()>("DllRegisterServer");
    if (!reg.ok() || (*reg)() != 0) Fail("DllRegisterServer");
    if (automation::CreateInprocInstance("VOCTOKS.VoctoKSCtrl.1", &object_) != automation::S_OK) {
      Fail("creating VoctoKS");
    }
    auto* control = static_cast<controls::Control*>(object_.get());
    control->UseMessageService(&boxes_);
    control->SetClientSite(&site_);
    control->InitNew();
    vocto_ = std::make_unique<VoctoClass>(object_);
    link_ = std::make_unique<ControllerLink>(*vocto_, window_);
    program_ = std::make_unique<LabProgram>(*link_, shell_);
    link_->set_program(program_.get());
    if (!link_->ConnectController()) Fail("ConnectController");
  }

  // An export of the Corvan32 instance the control bound (loaded on first
  // use).
  template <typename F>
  F* Export(const char* name) {
    if (corvan_ == nullptr) corvan_ = Load("libcorvan32.so");
    auto function = corvan_->Function<F>(name);
    if (!function.ok()) Fail(name);
    return *function;
  }

  [[noreturn]] void Fail(const std::string& what) const { testing::Fail(program_name_, what); }

  cardsim::Card& card() { return card_->card(); }
  LabProgram& program() { return *program_; }
  ControllerLink& link() { return *link_; }
  StatusWindow& window() { return window_; }
  platform::MessageRecorder& boxes() { return boxes_; }

 private:
  class Site : public controls::ControlSite {
   public:
    bool UserMode() const override { return true; }
    std::string DisplayName() const override { return "VoctoKS"; }
    uint32_t BackColor() const override { return 0; }
    bool UIDead() const override { return false; }
    void OnChanged(automation::DispId) override {}
    void OnModified(bool) override {}
  };

  std::unique_ptr<platform::Module> Load(const std::string& library) const {
    auto module = platform::Module::Load((zimo::testing::BinDir() / library).string());
    if (!module.ok()) Fail("loading " + library);
    return std::make_unique<platform::Module>(std::move(module.value()));
  }

  const char* program_name_;
  zimo::testing::TempHome home_;
  std::unique_ptr<QApplication> app_;
  platform::MessageRecorder boxes_;
  std::unique_ptr<corvan::testing::SerialCard> card_;
  std::unique_ptr<corvan::testing::StandInServer> server_;
  std::unique_ptr<platform::Module> voctoks_;
  std::unique_ptr<platform::Module> corvan_;
  std::shared_ptr<automation::Dispatch> object_;
  Site site_;
  std::unique_ptr<VoctoClass> vocto_;
  StatusWindow window_;
  std::unique_ptr<ControllerLink> link_;
  testing::RecordingShellWindows shell_;
  std::unique_ptr<LabProgram> program_;
};

}  // namespace zimo::labprog::testing

#endif  // ZIMO_LABPROG_WINDOWS_BENCH_LAB_BENCH_RIG_H_
