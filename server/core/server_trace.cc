#include "core/server_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace zimo::server {
namespace {
std::atomic<void (*)(const char*)> g_sink{nullptr};
}  // namespace

void SetServerTraceSinkForTesting(void (*sink)(const char* line)) { g_sink = sink; }

void ServerTrace(const char* format, ...) {
  char line[kServerTraceMax + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // Lines from several threads stay whole; each is flushed, as the reader
  // may be another process following the output.
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  // ZIMO_SERVER_TRACE names a file that also gets each line, headed by the
  // wall-clock time (a server started by a client has no output of its
  // own: this is how a test run keeps what the server did).
  if (const char* file = std::getenv("ZIMO_SERVER_TRACE"); file != nullptr && *file != '\0') {
    if (std::FILE* out = std::fopen(file, "a")) {
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      tm parts{};
      ::localtime_r(&now.tv_sec, &parts);
      std::fprintf(out, "%02d:%02d:%02d.%03ld %s\n", parts.tm_hour, parts.tm_min, parts.tm_sec,
                   now.tv_nsec / 1000000L, line);
      std::fclose(out);
    }
  }
  if (auto sink = g_sink.load()) sink(line);
}

}  // namespace zimo::server
