// The lab program's upload of gathered samples: 10,000 samples of three
// 48-bit words (30,000 reply lines) from a simulated card on a serial line,
// through the upload window, the command path and the hosted VoctoKS control
// into the gathered-data arrays; beside it, in the same run and in turns,
// the same listing read line by line with ZimoGetLineExA from the same
// library instance. Target: the window within 1.5 times the bare reads.
// Its parts apart, each in turns with the road below it:
// - the bare reads each followed by the error check (ZimoGetError) the
//   control makes after every line it reads, beside the bare reads, and
//   the window beside those checked reads;
// - the listing read line by line through the command path (every card
//   command of the lab program goes through the hosted control) beside
//   the bare reads;
// - the upload without its window (no drawing, no events run between
//   samples) beside the command path's reads;
// - the window's upload beside the upload without it: what the window
//   adds (its drawing and the events it lets run between samples).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdint>
#include <string>

#include "bench/paired_times.h"
#include "lab_bench_rig.h"
#include "labprog/upload.h"
#include "upload_form.h"

namespace {

using namespace zimo;

constexpr int kSamples = 10000;
constexpr int kWords = 3;

using GetLine = uint32_t(uint32_t, char*, uint32_t);
using SendLine = uint32_t(uint32_t, const char*);
using GetError = int32_t(uint32_t);

class Bench {
 public:
  static Bench& Get() {
    static Bench* const bench = new Bench();
    return *bench;
  }

  // The window's upload; true when every sample came.
  bool Window() {
    rig_.program().Data.SampleCount = 0;
    labprog::UploadForm form(rig_.program(), rig_.window(), nullptr);
    form.show();
    while (form.result_of_upload() == labprog::Upload::Result::kOffline && form.isVisible()) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return form.result_of_upload() == labprog::Upload::Result::kDone &&
           rig_.program().Data.SampleCount == kSamples;
  }

  // The upload alone: no window, no events run, no bar.
  bool UploadAlone() {
    rig_.program().Data.SampleCount = 0;
    labprog::Upload upload(rig_.program(), rig_.window());
    return upload.Run() == labprog::Upload::Result::kDone &&
           rig_.program().Data.SampleCount == kSamples;
  }

  // The same listing read line by line through the command path.
  bool CommandPath() {
    labprog::ControllerLink& link = rig_.link();
    link.ClearControllerBuffer();
    link.SendControllerLine("list gat 0," + std::to_string(kSamples * kWords) + ",1");
    std::string line;
    for (int i = 0; i < kSamples * kWords; ++i) {
      line.clear();
      if (link.ReadControllerLine(line) == 0 || line.empty()) return false;
    }
    return true;
  }

  // The same listing read line by line from the library, each line
  // followed by the error check the control makes after every line it
  // reads (ZimoGetError): the library calls the command path cannot do
  // without.
  bool CheckedLines() {
    rig_.link().ClearControllerBuffer();
    if (send_line_(0, ("list gat 0," + std::to_string(kSamples * kWords) + ",1").c_str()) == 0) {
      return false;
    }
    char line[256];
    for (int i = 0; i < kSamples * kWords; ++i) {
      if (get_line_(0, line, sizeof line) == 0 || line[0] == '\0') return false;
      if (get_error_(0) > 0) return false;
    }
    return true;
  }

  // The same listing read line by line from the library.
  bool Bare() {
    rig_.link().ClearControllerBuffer();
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
    // Three channels (0x1, 0x2, 0x400), one L word each a sample: a buffer
    // of 30,000 L words holds exactly 10,000 samples and then stops.
    cardsim::Card& card = rig_.card();
    for (const char* command : {"I19=1", "I45=0", "I21=$8000DC", "I22=$80002B", "I31=$00C002",
                                "I20=$403", "DEF GAT 60000", "GAT"}) {
      if (card.Execute(command).error != 0) rig_.Fail(command);
    }
    card.AdvanceServo(kSamples + 10);
    card.Execute("ENDGAT");
    rig_.Connect();
    rig_.program().Config.WhatToGather = 0x403;
    get_line_ = rig_.Export<GetLine>("ZimoGetLineExA");
    send_line_ = rig_.Export<SendLine>("ZimoSendLineA");
    get_error_ = rig_.Export<GetError>("ZimoGetError");
    // The serial link can take the echo of the control-X that clears the
    // queue for the first reply (see corvan/NOTES.md): a first upload may meet
    // it and is tried again.
    bool first = false;
    for (int attempt = 0; attempt < 5 && !first; ++attempt) first = Window();
    if (!first) {
      const platform::MessageRecorder& boxes = rig_.boxes();
      rig_.Fail("a first upload through the window (samples " +
                std::to_string(rig_.program().Data.SampleCount) + ", boxes " +
                std::to_string(boxes.count()) + (boxes.count() ? ": " + boxes.last()->text : "") +
                ")");
    }
    if (!Bare()) rig_.Fail("a first bare listing");
    if (!CheckedLines()) rig_.Fail("a first listing with the error checks");
    if (!CommandPath()) rig_.Fail("a first listing through the command path");
    if (!UploadAlone()) rig_.Fail("a first upload without the window");
  }

  labprog::testing::LabBenchRig rig_{"upload_bench"};
  GetLine* get_line_ = nullptr;
  SendLine* send_line_ = nullptr;
  GetError* get_error_ = nullptr;
};

// The window's upload beside the bare reads; the ratio is held to 1.5.
constexpr double kTarget = 1.5;

// `over` and `under` in turns, each iteration once each; `target` as for
// PairedTimes::Report.
template <typename Over, typename Under>
void InTurns(benchmark::State& state, Over over, Under under, double target = 0) {
  bench::PairedTimes times;
  for (auto _ : state) {
    auto t0 = bench::PairedTimes::Clock::now();
    if (!over()) {
      state.SkipWithError("the upload or listing above failed");
      break;
    }
    auto t1 = bench::PairedTimes::Clock::now();
    if (!under()) {
      state.SkipWithError("the road below failed");
      break;
    }
    auto t2 = bench::PairedTimes::Clock::now();
    times.AddLibrary(t1 - t0);
    times.AddDirect(t2 - t1);
  }
  times.Report(state, target);
  state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_UploadWindowVersusBareLines(benchmark::State& state) {
  Bench& bench = Bench::Get();
  InTurns(state, [&] { return bench.Window(); }, [&] { return bench.Bare(); }, kTarget);
}
BENCHMARK(BM_UploadWindowVersusBareLines)->Unit(benchmark::kMillisecond)->Iterations(5);

// The error check the control makes after every line it reads, beside the
// bare reads: what the control must add in library calls.
void BM_CheckedLinesVersusBareLines(benchmark::State& state) {
  Bench& bench = Bench::Get();
  InTurns(state, [&] { return bench.CheckedLines(); }, [&] { return bench.Bare(); });
}
BENCHMARK(BM_CheckedLinesVersusBareLines)->Unit(benchmark::kMillisecond)->Iterations(5);

// The window's upload beside the reads with the control's error checks.
void BM_UploadWindowVersusCheckedLines(benchmark::State& state) {
  Bench& bench = Bench::Get();
  InTurns(state, [&] { return bench.Window(); }, [&] { return bench.CheckedLines(); });
}
BENCHMARK(BM_UploadWindowVersusCheckedLines)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CommandPathVersusBareLines(benchmark::State& state) {
  Bench& bench = Bench::Get();
  InTurns(state, [&] { return bench.CommandPath(); }, [&] { return bench.Bare(); });
}
BENCHMARK(BM_CommandPathVersusBareLines)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_UploadVersusCommandPath(benchmark::State& state) {
  Bench& bench = Bench::Get();
  InTurns(state, [&] { return bench.UploadAlone(); }, [&] { return bench.CommandPath(); });
}
BENCHMARK(BM_UploadVersusCommandPath)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_UploadWindowVersusUpload(benchmark::State& state) {
  Bench& bench = Bench::Get();
  InTurns(state, [&] { return bench.Window(); }, [&] { return bench.UploadAlone(); });
}
BENCHMARK(BM_UploadWindowVersusUpload)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return zimo::bench::PairedMain(argc, argv); }
