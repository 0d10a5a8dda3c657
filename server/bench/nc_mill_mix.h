// The generated mixed mill program the NC benchmarks time (the dry run's
// and the controller's parser thread), and the bare read and line split of
// a program file that both use as a yardstick.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zimo::server {

// The mixed mill program of 104,970 lines: metric, F500, centres I and J
// from the arc's start (G91.1), then lines drawn at random from a fixed seed,
// 60 % G1 with N, X, Y and Z words, 20 % G2 by R, 15 % G3 by I and J, 5 % a
// drilling cycle G81 and its cancel G80 on the next line, and M2 at the end.
// Every arc closes: a G2's radius is at least half its chord, and a G3's end
// lies on the circle about its centre (a quarter or a half turn from the
// start, exact in three decimals). Every line is one block. (Without G91.1
// this control reads the centres absolute, and the G3s cut other arcs.)
inline constexpr int kMixLines = 104970;

inline std::string MakeMixedProgram(int total_lines, uint32_t* blocks) {
  std::mt19937 random(20261212u);  // the same program on every run and machine
  // A whole number in [0, n), and a value in [low, high) in steps of 0.001.
  const auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  const auto value = [&pick](double low, double high) {
    return low + pick(static_cast<uint32_t>((high - low) * 1000)) / 1000.0;
  };
  std::string text;
  text.reserve(static_cast<std::size_t>(total_lines) * 32);
  char line[160];
  text += "G21 G90 G91.1 G17 G1 X0 Y0 Z0 F500\n";
  double x = 0.0, y = 0.0;
  int lines = 1;
  while (lines < total_lines - 1) {
    // Weights per draw, a drilling pair being two lines: 120, 40, 30, 5 of
    // 195 draws make the shares of lines above.
    const uint32_t draw = pick(195);
    int n;
    if (draw < 120 || lines + 2 == total_lines) {
      x = value(0, 100);
      y = value(0, 100);
      n = std::snprintf(line, sizeof line, "N%d G1 X%.3f Y%.3f Z%.3f\n", lines % 90000 + 1, x, y,
                        -value(0, 5));
    } else if (draw < 160) {
      const double ex = value(0, 100), ey = value(0, 100);
      const double half_chord = std::hypot(ex - x, ey - y) / 2;
      const double r = std::ceil((half_chord + value(0.5, 5)) * 1000) / 1000;
      x = ex;
      y = ey;
      n = std::snprintf(line, sizeof line, "G2 X%.3f Y%.3f R%.3f\n", x, y, r);
    } else if (draw < 190) {
      double i = value(-10, 10), j = value(-10, 10);
      if (i == 0 && j == 0) i = 1;
      if (pick(2) == 0) {  // a quarter turn: the start's radius turned left
        x += i + j;
        y += j - i;
      } else {  // a half turn
        x += 2 * i;
        y += 2 * j;
      }
      n = std::snprintf(line, sizeof line, "G3 X%.3f Y%.3f I%.3f J%.3f\n", x, y, i, j);
    } else {
      x = value(0, 100);
      y = value(0, 100);
      n = std::snprintf(line, sizeof line, "G81 X%.3f Y%.3f Z-2.0 R1.0\nG80\n", x, y);
      ++lines;
    }
    text.append(line, static_cast<std::size_t>(n));
    ++lines;
  }
  text += "M2\n";
  *blocks = static_cast<uint32_t>(lines + 1);
  return text;
}

// The floor: the whole file read in one piece and split into lines (the
// line ends found with memchr), the least any reader of the program does.
inline std::size_t ReadAndSplit(const std::string& path, std::vector<std::size_t>* starts) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  std::string text;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    if (size > 0) text.resize(static_cast<std::size_t>(size));
    std::rewind(file);
  }
  text.resize(std::fread(text.data(), 1, text.size(), file));
  std::fclose(file);
  starts->clear();
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* at = begin;
  while (at < end) {
    const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    if (found == nullptr) break;
    starts->push_back(static_cast<std::size_t>(at - begin));
    at = static_cast<const char*>(found) + 1;
  }
  benchmark::DoNotOptimize(text.data());
  return starts->size();
}

}  // namespace zimo::server
