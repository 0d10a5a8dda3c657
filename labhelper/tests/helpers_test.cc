/*
 * Tests the library's small file and text helpers: the line reader with its one shared open
 * stream, file existence and size checks, the current folder query, splitting a command line into
 * words, comment stripping, double-to-int conversion and the hex parsers for the card's short and
 * long words. LineReaderTest closes the shared stream when it is destroyed, so a stream left open
 * by one test does not reach the next. The other tests call each helper directly over a table of
 * cases.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "labhelper/qeldll32.h"
#include "labhelper_test_support.h"

namespace zimo::labhelper::testing {
namespace helpers_test {
namespace {

class LineReaderTest : public LabHelperTest {
 protected:
  // The stream belongs to the library, not to the test, so it is closed here even when a check
  // failed early.
  ~LineReaderTest() override { close_file(); }
  void Write(const std::string& name, const std::string& text) {
    WriteBytes(Path(name), std::vector<uint8_t>(text.begin(), text.end()));
  }
};

TEST_F(LineReaderTest, ReadsCleanedLinesUntilTheEnd) {
  Write("p.txt", "P1=5 ; set\r\n\tP1=5\n" + std::string(300, 'x') + "\nlast");
  ASSERT_EQ(open_file(Path("p.txt").c_str()), 1);
  char line[256];
  int16_t raw = -1;
  EXPECT_EQ(read_a_line_from_file(line, &raw), 0);
  // raw counts the bytes as read, CR LF included: "P1=5 ; set\r\n" is 12. The returned line is cut
  // at the semicolon.
  EXPECT_EQ(raw, 12);
  EXPECT_STREQ(line, "P1=5 ");
  EXPECT_EQ(read_a_line_from_file(line, &raw), 0);
  EXPECT_EQ(raw, 6);
  EXPECT_STREQ(line, "P1=5");
  // A line longer than 255 characters comes in pieces.
  EXPECT_EQ(read_a_line_from_file(line, &raw), 0);
  EXPECT_EQ(raw, 255);
  EXPECT_EQ(std::string(line), std::string(255, 'x'));
  EXPECT_EQ(read_a_line_from_file(line, &raw), 0);
  // 300 characters split as 255 plus 45. The line feed makes the second piece 46.
  EXPECT_EQ(raw, 46);
  // The read that meets the end says so with 16; the next finds nothing and
  // leaves the buffer and the length alone.
  EXPECT_EQ(read_a_line_from_file(line, &raw), 16);
  // "last" has no line feed, so the read that returns it is the one that reports the end with 16.
  EXPECT_EQ(raw, 4);
  EXPECT_STREQ(line, "last");
  std::strcpy(line, "kept");
  raw = 99;
  EXPECT_EQ(read_a_line_from_file(line, &raw), 1);
  EXPECT_STREQ(line, "kept");
  EXPECT_EQ(raw, 99);
  // One stream is open here and close_file returns 1. OneSharedStream gets 2 after two opens and 0
  // when nothing is left.
  EXPECT_EQ(close_file(), 1);
}

TEST_F(LineReaderTest, FileEndingInLineFeedEndsWithAnEmptyRead) {
  Write("p.txt", "I10\n");
  ASSERT_EQ(open_file(Path("p.txt").c_str()), 1);
  char line[256];
  int16_t raw;
  EXPECT_EQ(read_a_line_from_file(line, &raw), 0);
  // Because the file ends in a line feed, the end is met only by the next read, which returns 1
  // rather than 16.
  EXPECT_EQ(read_a_line_from_file(line, &raw), 1);
}

TEST_F(LineReaderTest, OneSharedStream) {
  Write("a.txt", "a\n");
  Write("b.txt", "b\n");
  char line[256];
  int16_t raw;
  EXPECT_EQ(read_a_line_from_file(line, &raw), 1);  // nothing open
  ASSERT_EQ(open_file(Path("a.txt").c_str()), 1);
  ASSERT_EQ(open_file(Path("b.txt").c_str()), 1);  // forgets a.txt, keeps it open
  EXPECT_EQ(read_a_line_from_file(line, &raw), 0);
  EXPECT_STREQ(line, "b");
  EXPECT_EQ(open_file(Path("missing.txt").c_str()), 0);
  // After a failed open, reads find no stream even though earlier files are still open.
  EXPECT_EQ(read_a_line_from_file(line, &raw), 1);  // the last open failed
  // a.txt and b.txt were both still open, and a second close finds nothing.
  EXPECT_EQ(close_file(), 2);
  EXPECT_EQ(close_file(), 0);
  EXPECT_EQ(open_file(dir_.c_str()), 0);  // a folder is not a file
}

TEST_F(LabHelperTest, FileTests) {
  WriteBytes(Path("f.bin"), std::vector<uint8_t>(1234, 7));
  EXPECT_EQ(file_exists(Path("f.bin").c_str()), 1);
  EXPECT_EQ(get_file_size(Path("f.bin").c_str()), 1234);
  // An empty name, a missing name and a folder each give 0 from file_exists and -1 from
  // get_file_size.
  for (const std::string& path : {std::string(), Path("missing"), dir_.string()}) {
    EXPECT_EQ(file_exists(path.c_str()), 0) << path;
    EXPECT_EQ(get_file_size(path.c_str()), -1) << path;
  }

  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  char buffer[PATH_MAX + 1];
  // The length argument is an int16_t, so the buffer size is clamped to 32767. The result is the
  // length of the path written.
  EXPECT_EQ(get_current_directory(buffer, sizeof buffer > 32767 ? 32767 : sizeof buffer),
            static_cast<int16_t>(std::strlen(cwd)));
  EXPECT_STREQ(buffer, cwd);
  // Too small a buffer keeps what it held.
  std::strcpy(buffer, "x");
  // A length equal to the path's length leaves no room for the terminator. The call returns 1 and
  // leaves the buffer as it was.
  EXPECT_EQ(get_current_directory(buffer, static_cast<int16_t>(std::strlen(cwd))), 1);
  EXPECT_STREQ(buffer, "x");
}

// A named pipe where a file is expected (a personality or a settings file
// chosen by mistake) is no file, and finding that out does not wait for a
// writer. Names are used as they stand: letter case and backslashes count.
TEST_F(LabHelperTest, PipesAreNoFilesAndNamesAreTakenAsTheyStand) {
  const std::string pipe = Path("personality.zko");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // The helpers run on another thread because opening a FIFO for reading blocks until a writer
  // opens it. A wrong implementation then hangs only that thread.
  auto answers = std::async(std::launch::async, [&pipe] {
    const int exists = file_exists(pipe.c_str());
    const int opened = open_file(pipe.c_str());
    const int size = get_file_size(pipe.c_str());
    close_file();
    return std::vector<int>{exists, opened, size};
  });
  // Only a hang reaches this limit; a writer then comes and goes until the
  // waiting opens have returned, so that the test ends.
  if (answers.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the helpers wait on the pipe";
    // Each non-blocking open of the write end lets a blocked reader's open return. The loop
    // repeats until every helper has finished.
    while (answers.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  // A FIFO counts as no file for all three helpers: exists 0, open 0 and size -1.
  EXPECT_EQ(answers.get(), (std::vector<int>{0, 0, -1}));

  WriteBytes(Path("exp.cfg"), std::vector<uint8_t>(10, 1));
  // On POSIX a backslash is an ordinary character of a file name, not a separator.
  WriteBytes(Path("x\\y.cfg"), std::vector<uint8_t>(20, 1));
  // Names differing only in case are not found, so no case folding happens.
  EXPECT_EQ(file_exists(Path("Exp.cfg").c_str()), 0);
  EXPECT_EQ(get_file_size(Path("EXP.CFG").c_str()), -1);
  EXPECT_EQ(get_file_size(Path("exp.cfg").c_str()), 10);
  EXPECT_EQ(get_file_size(Path("x\\y.cfg").c_str()), 20);
}

TEST(TextHelpersTest, WordsOfACommandLine) {
  struct Case {
    const char* text;
    int32_t n;
    int16_t length;
    const char* word;
  };
  // Words are counted from 1, and tabs separate words like blanks. Word 0, a negative number, a
  // number past the last word and a trailing blank all give length 0.
  const Case cases[] = {
      {"exp.cfg out.txt", 2, 7, "out.txt"}, {"exp.cfg out.txt", 1, 7, "exp.cfg"},
      {"exp.cfg out.txt", 3, 0, nullptr},   {"exp.cfg   ", 2, 0, nullptr},
      {"  \t exp.cfg\t\tb ", 2, 1, "b"},    {"", 1, 0, nullptr},
      {"exp.cfg", 0, 0, nullptr},           {"exp.cfg", -1, 0, nullptr},
  };
  for (const Case& c : cases) {
    char word[260] = "untouched";
    EXPECT_EQ(get_parameter(c.text, word, c.n), c.length) << c.text << " n " << c.n;
    if (c.word != nullptr) {
      EXPECT_STREQ(word, c.word);
    }
  }
  // A word longer than the buffer's 259 characters is cut.
  const std::string long_word(400, 'w');
  std::vector<char> word(400, '#');
  // 259 characters and the terminator fill 260 bytes. word[260] still holding '#' shows nothing
  // was written past them.
  EXPECT_EQ(get_parameter(long_word.c_str(), word.data(), 1), 259);
  EXPECT_EQ(std::string(word.data()), std::string(259, 'w'));
  EXPECT_EQ(word[260], '#');
}

TEST(TextHelpersTest, StripOffExtra) {
  struct Case {
    const char* text;
    const char* cleaned;
    int16_t end;
  };
  // The return value is ';' when a comment was cut off and 0 otherwise. A leading tab, CR LF and
  // control characters such as 0x7f and 0x01 are removed.
  const Case cases[] = {
      {"P1=5 ; set\r\n", "P1=5 ", ';'},
      {"\tP1=5\r\n", "P1=5", 0},
      {"a\x7f"
       "b\x01"
       "c",
       "abc", 0},
      {";all comment", "", ';'},
  };
  for (const Case& c : cases) {
    char text[64];
    std::strcpy(text, c.text);
    EXPECT_EQ(strip_off_extra(text), c.end);
    EXPECT_STREQ(text, c.cleaned);
  }
}

TEST(TextHelpersTest, CastToLong) {
  // Values are cut toward zero and clamped to the int32_t range. 1e12 becomes INT32_MAX, and NaN
  // becomes 0.
  const std::pair<double, int32_t> cases[] = {
      {-2.7, -2},
      {2.7, 2},
      {0.0, 0},
      {-0.5, 0},
      {2147483647.9, 2147483647},
      {1e12, INT32_MAX},
      {-1e12, INT32_MIN},
      {std::nan(""), 0},
  };
  for (const auto& [x, want] : cases) EXPECT_EQ(cast_to_long(x), want) << x;
}

TEST(CardWordTest, ShortWords) {
  // hex_long reads up to six hex digits as the high digits of a 24-bit word. "A" alone is 0xA00000
  // = 10485760, "12345678" keeps "123456", lowercase "0000a0" gives 0, and both "" and nullptr
  // give 0.
  const std::pair<const char*, int32_t> cases[] = {
      {"FFFFFF", 16777215}, {"00000A", 10},         {"0000a0", 0}, {"A", 10485760}, {"", 0},
      {"123456", 0x123456}, {"12345678", 0x123456},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(hex_long(text), want) << text;
  EXPECT_EQ(hex_long(nullptr), 0);
  // The short word is read as 24-bit two's complement: FFFFFF is -1 and 800000 is -8388608. "F" is
  // padded to F00000 = 15728640, and subtracting 16777216 gives the negative value.
  EXPECT_EQ(convert_short_word_to_long("FFFFFF"), -1.0);
  EXPECT_EQ(convert_short_word_to_long("800000"), -8388608.0);
  EXPECT_EQ(convert_short_word_to_long("7FFFFF"), 8388607.0);
  EXPECT_EQ(convert_short_word_to_long("F"), 15 * 1048576.0 - 16777216.0);
}

TEST(CardWordTest, LongWords) {
  // The high six digits are a signed 24-bit value times 16777216, plus the low six digits
  // unsigned. FFFFFF000001 gives -16777216 + 1 = -16777215.
  const std::pair<const char*, double> integers[] = {
      {"FFFFFF000001", -16777215.0},
      {"000001000000", 16777216.0},
      {"000000FFFFFF", 16777215.0},
      {"000001", 16777216.0},  // the low half is missing: zeros
  };
  for (const auto& [text, want] : integers) EXPECT_EQ(convert_word_to_long(text), want) << text;

  // The leading digits form a signed fraction in which 4 followed by zeros is 0.5 and 8 followed
  // by zeros is -1. The last three digits are an exponent with 0x7FF as one: 400000000800 is 0.5 x
  // 2 = 1.0, and 600000000801 is 0.75 x 4 = 3.0.
  const std::pair<const char*, double> floats[] = {
      {"400000000800", 1.0},  {"C00000000800", -1.0},
      {"400000000801", 2.0},  {"600000000801", 3.0},
      {"4000000007FF", 0.5},  {"000000000800", 0.0},
      {"800000000800", -2.0}, {"4", 0.5 * std::ldexp(1.0, -2047)},  // exponent digits missing: 0
  };
  for (const auto& [text, want] : floats) EXPECT_EQ(convert_word_to_double(text), want) << text;
}

}  // namespace
}  // namespace helpers_test
}  // namespace zimo::labhelper::testing
