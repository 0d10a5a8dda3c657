// What a process or thread of this machine is doing, read from /proc: for
// tests that must wait until another process or thread has stopped, sleeps,
// or waits in a given system call.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zimo::testing {

// The state letter of a stat file ("/proc/<pid>/stat",
// "/proc/self/task/<tid>/stat"): 'R', 'S', 'T', ...; '?' when unreadable.
inline char StateOf(const std::string& stat_path) {
  FILE* f = std::fopen(stat_path.c_str(), "r");
  if (f == nullptr) return '?';
  char buf[512] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  const char* p = std::strrchr(buf, ')');
  return p != nullptr && p[1] == ' ' ? p[2] : '?';
}

// The number of the system call thread `tid` of this process is in, or -1
// while it runs (or when it cannot be read).
inline long SystemCallOf(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return -1;
  long number = -1;
  const int read = std::fscanf(f, "%ld", &number);
  std::fclose(f);
  return read == 1 ? number : -1;
}

}  // namespace zimo::testing
