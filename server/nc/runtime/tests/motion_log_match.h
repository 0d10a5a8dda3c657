// Comparing a card's motion log with the expected one, for the NC runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace zimo::nc::testing {

// A log whole, one entry a line (gtest's printer cuts long lists).
inline std::string Listing(const std::vector<std::string>& log) {
  std::string out = "\n";
  for (const std::string& entry : log) out += "  " + entry + "\n";
  return out;
}

// The card's motion for a run against the expected one. The last handshake
// block assigns its words, dwells 10 ms of the card's time and stops the
// card; the host, once it read the block's sequence, rewinds and aborts the
// card's program. Which of the two comes first depends on how soon the host
// reads the sequence, so the card's own STOP may or may not be reached:
// that one entry may follow the expected motion, and nothing else may.
// A mismatch prints both listings whole.
inline ::testing::AssertionResult RanAsExpected(const std::vector<std::string>& motion,
                                                const std::vector<std::string>& expected) {
  std::vector<std::string> stopped = expected;
  stopped.push_back("&1 STOP");
  if (motion == expected || motion == stopped) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << "the card's motion (" << motion.size() << " entries) differs from the expected ("
          << expected.size() << ", then maybe \"&1 STOP\"):\n";
  const std::size_t rows = std::max(motion.size(), expected.size());
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string ran = i < motion.size() ? motion[i] : "-";
    const std::string want = i < expected.size() ? expected[i] : "-";
    failure << (ran == want ? "  " : "! ") << i + 1 << ": " << ran;
    if (ran != want) failure << "   (expected " << want << ")";
    failure << "\n";
  }
  return failure;
}

}  // namespace zimo::nc::testing
