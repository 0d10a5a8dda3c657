// What the server's call benchmarks share: the floor they are measured
// against, bare Unix-socket round trips to another process (this program
// again) that answers every request frame with a reply frame of the same
// sizes as the call's, and the paired timing of the two in turns
// (PairedTimes), so both meet the same machine load.
#ifndef ZIMO_SERVER_BENCH_ECHO_PEER_H_
#define ZIMO_SERVER_BENCH_ECHO_PEER_H_

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/paired_times.h"
#include "platform/home.h"
#include "platform/process.h"
#include "platform/unix_socket.h"

namespace zimo::server {

// Where the server's programs are: ZIMO_BIN_DIR, else bin/ beside the
// benchmarks' folder.
inline std::filesystem::path ProgramDir() {
  if (const char* dir = std::getenv("ZIMO_BIN_DIR")) return dir;
  return platform::ExecutablePath().parent_path().parent_path() / "bin";
}

// The peer finds its frame sizes and socket in this variable: the request
// size, the reply sizes of one turn, then the socket's path.
inline constexpr char kEchoPeerVariable[] = "ZIMO_BENCH_ECHO_PEER";

// The peer's side: each request answered with the next reply size, the
// sizes taken in turn, until the benchmark closes the socket.
inline int RunEchoPeer(const char* spec) {
  std::istringstream words(spec);
  std::vector<std::string> fields;
  for (std::string word; words >> word;) fields.push_back(word);
  if (fields.size() < 3) return 2;
  std::vector<size_t> sizes;
  for (size_t i = 0; i + 1 < fields.size(); ++i) sizes.push_back(std::stoul(fields[i]));
  auto socket = platform::UnixConnection::Connect(fields.back(), std::chrono::seconds(10));
  if (!socket.ok()) return 1;
  std::vector<uint8_t> in(sizes[0]);
  for (size_t turn = 1;; turn = turn + 1 < sizes.size() ? turn + 1 : 1) {
    std::vector<uint8_t> out(sizes[turn], 1);
    if (!socket->RecvExact(in.data(), in.size()).ok() ||
        !socket->SendAll(out.data(), out.size()).ok()) {
      break;
    }
  }
  return 0;
}

// The benchmark's side: one turn sends a request of `request` bytes for
// each of `replies` and reads the reply of that size, as one run of the
// measured calls does.
class EchoPeer {
 public:
  EchoPeer(size_t request, const std::vector<size_t>& replies) : out_(request, 2) {
    const std::filesystem::path path = platform::RunDir() / "bench-echo.sock";
    auto listener = platform::UnixListener::Listen(path);
    if (!listener.ok()) return;
    std::string spec = std::string(kEchoPeerVariable) + "=" + std::to_string(request);
    for (size_t reply : replies) {
      spec += " " + std::to_string(reply);
      in_.emplace_back(reply);
    }
    platform::SpawnOptions options;
    options.environment = {spec + " " + path.string()};
    auto p = platform::Spawn({platform::ExecutablePath().string()}, options);
    if (!p.ok()) return;
    child_ = std::move(*p);
    auto accepted = listener->Accept(std::chrono::seconds(10));
    if (accepted.ok()) socket_ = std::move(*accepted);
  }
  ~EchoPeer() {
    socket_.Shutdown();
    socket_.Close();
    if (child_.valid()) (void)child_.Wait(std::chrono::seconds(10));
  }
  EchoPeer(const EchoPeer&) = delete;
  EchoPeer& operator=(const EchoPeer&) = delete;

  bool ok() const { return socket_.is_open(); }
  bool Turn() {
    for (std::vector<uint8_t>& in : in_) {
      if (!socket_.SendAll(out_.data(), out_.size()).ok() ||
          !socket_.RecvExact(in.data(), in.size()).ok()) {
        return false;
      }
    }
    return true;
  }

 private:
  platform::UnixConnection socket_;
  platform::Process child_;
  std::vector<uint8_t> out_;
  std::vector<std::vector<uint8_t>> in_;
};

// `batch` runs of `run` (false when a call failed), then as many turns of
// the peer, each side's time per run added to `times`; the state skips with
// the failure when either side fails. `target`: the ratio the call is held
// to (0: none).
template <typename Run>
void TimeInTurns(benchmark::State& state, int batch, Run run, EchoPeer& peer,
                 bench::PairedTimes& times, double target = 0) {
  using Clock = bench::PairedTimes::Clock;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < batch; ++i) {
      if (!run()) return state.SkipWithError("the call failed");
    }
    times.AddLibrary((Clock::now() - t0) / batch);
    t0 = Clock::now();
    for (int i = 0; i < batch; ++i) {
      if (!peer.Turn()) return state.SkipWithError("the echo failed");
    }
    times.AddDirect((Clock::now() - t0) / batch);
  }
  times.Report(state, target);
}

// A call benchmark's main: the peer when the variable names one, else the
// benchmarks, each ratio printed after the table.
inline int EchoPeerBenchMain(int argc, char** argv) {
  if (const char* spec = std::getenv(kEchoPeerVariable)) return RunEchoPeer(spec);
  return bench::PairedMain(argc, argv);
}

}  // namespace zimo::server

#endif  // ZIMO_SERVER_BENCH_ECHO_PEER_H_
