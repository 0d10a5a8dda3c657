// Implementing the student's algorithm, the download part: the compiled
// example PID ("plc0.56k") sent to a simulated card on a serial line by the
// download window, through the command path and the hosted VoctoKS control.
// The window's run has two parts, timed apart in the same run:
// - the download (clearing, "i3=2", every line, "cls"; from the transfer's
//   start, once the window is up), beside the same clearing (control-X and
//   a flush, ZimoSendCharA and ZimoFlush), "i3=2", lines and "cls" sent
//   with ZimoGetResponseExA from the same library instance;
// - the reconnection the window ends with (the control's settings reloaded,
//   the device opened anew, the connection check), beside a bare close and
//   open of the same device with the library's exports and the check's own
//   exchanges: the same open handshake, its pause for the card included.
// Apart, the same lines through the command path without the window
// beside the bare exchanges (what the control and the command path add).
// The three go in turns, five times; after the table, the download's ratio
// line, then each part's medians, their ratio and the target, and the
// window's opening.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QProgressBar>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/paired_times.h"
#include "download_form.h"
#include "lab_bench_rig.h"
#include "labhelper/qeldll32.h"
#include "labprog/card_actions.h"
#include "labprog/user_algorithm.h"

namespace {

using namespace zimo;
namespace fs = std::filesystem;

constexpr double kTarget = 1.2;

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
  // when it had closed. False unless the card answered throughout (every
  // line of the file, and the reconnection found it again).
  struct WindowTimes {
    Clock::time_point start, transfer, reconnect, end;
  };
  bool Window(WindowTimes* t) {
    bool transferring = false, checking = false, downloaded = false;
    labprog::ControllerLink& link = rig_.link();
    link.on_busy = [&](bool busy) {
      if (busy && !checking) t->reconnect = Clock::now();
      checking = checking || busy;
    };
    t->start = Clock::now();
    {
      labprog::DownloadForm form(rig_.program(), rig_.window(), labprog::kCompiledAlgorithmFile);
      form.label()->setText(QStringLiteral("Downloading control algorithm..."));
      auto* bar = form.findChild<QProgressBar*>(QStringLiteral("DownloadPanel"));
      if (bar != nullptr) {
        QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
          if (value == 0 && !transferring) t->transfer = Clock::now();
          transferring = transferring || value == 0;
        });
        form.exec();
        downloaded = form.downloaded();
      }
    }
    t->end = Clock::now();
    link.on_busy = nullptr;
    return downloaded && transferring && checking && link.OnlineFlag == -1;
  }

  // The same clearing and lines as bare exchanges.
  bool Bare() {
    if (send_char_(0, '\x18') == 0) return false;
    (void)flush_(0);
    char reply[17000];
    if (get_response_(0, reply, sizeof reply, "i3=2") & 0x40000000u) return false;
    for (const std::string& line : lines_) {
      if ((get_response_(0, reply, sizeof reply, line.c_str()) >> 28) >= 0xC) return false;
    }
    return (get_response_(0, reply, sizeof reply, "cls") >> 28) < 0xC;
  }

  // The same clearing and lines through the lab program's command path
  // (the hosted control, as every card command of the program goes).
  bool CommandPath() {
    labprog::ControllerLink& link = rig_.link();
    link.ClearControllerBuffer();
    std::string reply;
    link.SendControllerCommand(reply, "i3=2");
    for (const std::string& line : lines_) link.SendControllerCommand(reply, line);
    link.SendControllerCommand(reply, "cls");
    return link.OnlineFlag == -1 && link.LastLinkStatus == -1;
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
    rig_.Connect();
    labprog::LabProgram& program = rig_.program();
    program.Config.Ts = 0.001768;
    // One whole implement makes "plc0.56k" from the card's own link list.
    const std::string text = ReadFile(fs::path(LABPROG_EXAMPLES) / "linear_pid.alg");
    if (!labprog::DownloadUserAlgorithm(program, text, [this] {
          WindowTimes times;
          return Window(&times);
        })) {
      rig_.Fail("implementing the example PID");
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
    if (lines_.empty()) rig_.Fail("reading plc0.56k");
    get_response_ = rig_.Export<GetResponse>("ZimoGetResponseExA");
    open_ = rig_.Export<int32_t(uint32_t)>("OpenZimoDevice");
    close_ = rig_.Export<int32_t(uint32_t)>("CloseZimoDevice");
    send_char_ = rig_.Export<uint32_t(uint32_t, char)>("ZimoSendCharA");
    flush_ = rig_.Export<int32_t(uint32_t)>("ZimoFlush");
    if (!Bare()) rig_.Fail("a first bare download");
    if (!BareReopen()) rig_.Fail("a first bare reopening");
  }

  labprog::testing::LabBenchRig rig_{"algorithm_download_bench"};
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
BENCHMARK(BM_AlgorithmDownloadWindowVersusBareExchanges)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The road the window's lines take without the window: the command path,
// beside the bare exchanges, in turns.
void BM_AlgorithmLinesCommandPathVersusBareExchanges(benchmark::State& state) {
  Bench& bench = Bench::Get();
  bench::PairedTimes times;
  for (auto _ : state) {
    const auto t0 = Bench::Clock::now();
    if (!bench.CommandPath()) {
      state.SkipWithError("the lines through the command path failed");
      break;
    }
    const auto t1 = Bench::Clock::now();
    if (!bench.Bare()) {
      state.SkipWithError("the bare exchanges failed");
      break;
    }
    const auto t2 = Bench::Clock::now();
    times.AddLibrary(t1 - t0);
    times.AddDirect(t2 - t1);
  }
  times.Report(state);
}
BENCHMARK(BM_AlgorithmLinesCommandPathVersusBareExchanges)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

void PrintPart(const char* what, const Part& part) {
  const double window = Median(part.window), floor = Median(part.floor);
  if (floor <= 0) return;
  std::printf("%s: window %.1f ms, floor %.1f ms, ratio %.2f (target %.1fx)%s\n", what,
              window / 1000, floor / 1000, window / floor, kTarget,
              window / floor <= kTarget ? "" : " OVER");
}

}  // namespace

int main(int argc, char** argv) {
  const int status = bench::PairedMain(argc, argv);
  if (status != 0 || download.floor.empty()) return status;
  char what[96];
  std::snprintf(what, sizeof what, "download of plc0.56k (%zu lines)", Bench::Get().lines());
  PrintPart(what, download);
  PrintPart("reconnection (open handshake and check)", reconnection);
  std::printf("the window's opening before its transfer: %.1f ms\n", Median(opening) / 1000);
  return 0;
}
