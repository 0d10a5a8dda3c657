// The short roads between decimal text and double give exactly what the
// library's general conversions give, or decline.
#include "platform/decimal_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace zimo::platform {
namespace decimal_text_test {
namespace {

// What std::from_chars reads from the whole text (fixed form).
double Library(const std::string& text) {
  double v = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v,
                                         std::chars_format::fixed);
  EXPECT_EQ(ec, std::errc()) << text;
  EXPECT_EQ(end, text.data() + text.size()) << text;
  return v;
}

std::string LibraryFixed(double value, int decimals) {
  char text[400];
  const auto [end, ec] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  EXPECT_EQ(ec, std::errc());
  return std::string(text, end);
}

TEST(ShortDecimalToDoubleTest, ReadsWhatTheLibraryReads) {
  // Halfway and near-halfway cases of the last bit, leading and trailing
  // zeros, the bounds of the short road.
  const char* cases[] = {"0",        "7",         "0.1",       "2.444646",  ".5",
                         "5.",       "000123.450", "0.000001",  "62.094",    "999999999999999",
                         "0.3",      "1.7976931348623", "123456789012345", "0.0000000000000000000001",
                         "9007199254740.99", "45035996273.0496", "100000000000000000000.0"};
  for (const char* text : cases) {
    const std::string t = text;
    double v = -1;
    if (ShortDecimalToDouble(t.data(), t.data() + t.size(), &v)) {
      EXPECT_EQ(v, Library(t)) << t;
    } else {
      // Only numbers beyond the short road are declined.
      EXPECT_TRUE(t == "100000000000000000000.0") << t;
    }
  }
  std::mt19937_64 random(66);
  for (int i = 0; i < 200000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 15);
    std::string t;
    for (int d = 0; d < digits; ++d) t += static_cast<char>('0' + random() % 10);
    t.insert(random() % (t.size() + 1), ".");
    double v = -1;
    ASSERT_TRUE(ShortDecimalToDouble(t.data(), t.data() + t.size(), &v)) << t;
    ASSERT_EQ(v, Library(t)) << t;
  }
}

TEST(ShortDecimalToDoubleTest, DeclinesWhatItCannotReadExactly) {
  const char* cases[] = {"", ".", "1.2.3", "1e5", "-1", "+1", "1234567890123456",
                         "0.12345678901234567", "0.00000000000000000000001", "12a"};
  for (const char* text : cases) {
    double v = -1;
    EXPECT_FALSE(ShortDecimalToDouble(text, text + std::strlen(text), &v)) << text;
    EXPECT_EQ(v, -1) << text;
  }
}

TEST(ReadDecimalRunTest, EndsWhereTheRunEndsAndReadsItAsTheShortRoad) {
  struct Case {
    const char* text;
    std::size_t length;  // of the run
    bool point;
    bool digits;
  };
  const Case cases[] = {
      {"2.444646X", 8, true, true},   {"1.2.3", 3, true, true},  {".5 Y", 2, true, true},
      {"5.", 2, true, true},          {".", 1, true, false},     {"X", 0, false, false},
      {"000123.450)", 10, true, true}, {"1E5", 1, false, true},  {"0.000000001862", 14, true, true},
      {"1234567890123456.5", 18, true, true},  // 16 significant digits: no short road
      {"0.00000000000000000000001", 25, true, true},  // 23 fraction digits: none either
  };
  for (const Case& c : cases) {
    const DecimalRun run = ReadDecimalRun(c.text);
    EXPECT_EQ(run.end - c.text, static_cast<std::ptrdiff_t>(c.length)) << c.text;
    EXPECT_EQ(run.point, c.point) << c.text;
    EXPECT_EQ(run.digits, c.digits) << c.text;
    double v = -1;
    const bool read = ShortDecimalToDouble(c.text, run.end, &v);
    EXPECT_EQ(run.exact, read) << c.text;
    if (read) {
      EXPECT_EQ(run.value, v) << c.text;
    }
  }
  // Random runs followed by a letter read as the bounded reader reads them.
  std::mt19937_64 random(67);
  for (int i = 0; i < 100000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 18);
    std::string t;
    for (int d = 0; d < digits; ++d) t += static_cast<char>('0' + random() % 10);
    t.insert(random() % (t.size() + 1), ".");
    const std::size_t length = t.size();
    t += 'Y';
    const DecimalRun run = ReadDecimalRun(t.c_str());
    ASSERT_EQ(run.end, t.c_str() + length) << t;
    double v = -1;
    ASSERT_EQ(run.exact, ShortDecimalToDouble(t.data(), t.data() + length, &v)) << t;
    if (run.exact) {
      ASSERT_EQ(run.value, v) << t;
    }
  }
}

TEST(FixedDecimalTextTest, WritesWhatTheLibraryWrites) {
  struct Case {
    double value;
    int decimals;
  };
  // Exact halves round to even; values just beside a half round away from
  // it; zero, tiny and subnormal values; the largest value taken.
  const Case cases[] = {{0.0, 0},       {0.0, 6},       {0.5, 0},        {1.5, 0},
                        {2.5, 0},       {0.125, 2},     {0.375, 2},      {2.675, 2},
                        {1.0000005, 6}, {0.0000005, 6}, {0.00000049, 6}, {2.4446456692913384, 6},
                        {19.68503937007874, 6}, {5e-324, 12}, {1e-300, 6}, {123456.5, 0},
                        {999999999999999.9, 0}, {0.1, 12},  {3.0, 1},       {7.0, 3}};
  for (const Case& c : cases) {
    char text[48];
    const std::size_t n = FixedDecimalText(c.value, c.decimals, text);
    if (n == 0) continue;  // declined: the caller takes the library's road
    EXPECT_EQ(std::string(text, n), LibraryFixed(c.value, c.decimals))
        << c.value << " with " << c.decimals;
  }
  std::mt19937_64 random(6666);
  for (int i = 0; i < 200000; ++i) {
    const int decimals = static_cast<int>(random() % 13);
    // Values across many magnitudes, and values on and beside halves.
    const double scale = std::ldexp(1.0, static_cast<int>(random() % 80) - 40);
    double value = static_cast<double>(random() >> 11) / 9007199254740992.0 * scale;
    if (i % 4 == 0) value = (static_cast<double>(random() % 100000) + 0.5) / 1000.0;
    char text[48];
    const std::size_t n = FixedDecimalText(value, decimals, text);
    // Taken whenever the rounded digits fit in 64 bits and the value is not tiny.
    if (value >= 1e-6 && value * std::pow(10.0, decimals) < 1e18) {
      ASSERT_NE(n, 0u) << value << " " << decimals;
    }
    if (n == 0) continue;
    ASSERT_EQ(std::string(text, n), LibraryFixed(value, decimals)) << value << " " << decimals;
  }
}

TEST(FixedDecimalTextTest, DeclinesWhatItCannotWrite) {
  char text[48];
  EXPECT_EQ(FixedDecimalText(-1.0, 3, text), 0u);
  EXPECT_EQ(FixedDecimalText(-0.0, 3, text), 0u);  // its text keeps the sign
  EXPECT_EQ(FixedDecimalText(1e15, 3, text), 0u);
  EXPECT_EQ(FixedDecimalText(1.0, 13, text), 0u);
  EXPECT_EQ(FixedDecimalText(std::numeric_limits<double>::quiet_NaN(), 3, text), 0u);
  EXPECT_EQ(FixedDecimalText(std::numeric_limits<double>::infinity(), 3, text), 0u);
}

}  // namespace
}  // namespace decimal_text_test
}  // namespace zimo::platform
