// The basic code-word emitters: routine calls, N4 loads, integer operators,
// pool words, the card's float and the end of scan of a compiled PLC.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "plcc/plcc_compilation.h"
#include "plcc/plcc_emit.h"

namespace zimo::corvan::plcc {
namespace plcc_emit_test {
namespace {

// Copies the buffer word by word through size() and operator[], so each test can compare a whole
// emitted sequence at once.
std::vector<std::uint32_t> Words(const PlccCodeBuffer& code) {
  std::vector<std::uint32_t> words;
  for (std::size_t i = 0; i < code.size(); ++i) words.push_back(code[i]);
  return words;
}

TEST(PlccEmitTest, RoutineCallsAreShortLongOrInline) {
  PlccTarget older = PlccTarget::Older("1.16F");
  older.link_list[7] = 0x0A00;   // absolute value
  older.link_list[31] = 0x0A10;  // negate
  PlccCompilation c(older);
  PlccCodeBuffer code(64);
  PlccEmitter emit(c, code);
  // On the older card $0FFF still comes out as the single word $0D0FFF, while $1000 takes the
  // two-word form $0BF080 with the address in the second word.
  emit.EmitRoutineCall(0x0FFF);
  emit.EmitRoutineCall(0x1000);
  // These two addresses equal link entries 31 and 7, and each comes out as two inline words ending
  // in $01DD15 rather than as a call.
  emit.EmitRoutineCall(0x0A10);
  emit.EmitRoutineCall(0x0A00);
  EXPECT_EQ(Words(code), (std::vector<std::uint32_t>{0x0D0FFF, 0x0BF080, 0x001000, 0x200036,
                                                     0x01DD15, 0x200026, 0x01DD15}));

  // With the extended firmware every routine sits at $FF00 + 2k: a long call,
  // unless it is one of the three done inline.
  PlccCompilation x(PlccTarget::Spran("1.940"));
  PlccCodeBuffer xcode(64);
  PlccEmitter xemit(x, xcode);
  // Entry 33 is a long call to $FF00 + 2 × 33 = $FF42; entry 34 is one of the inline ones and
  // gives three words with no call word.
  xemit.EmitRoutineCall(x.routines.entry[33]);
  xemit.EmitRoutineCall(x.routines.entry[34]);
  EXPECT_EQ(Words(xcode),
            (std::vector<std::uint32_t>{0x0BF080, 0x00FF42, 0x0C1881, 0x00C000, 0x213514}));
}

TEST(PlccEmitTest, RoutineTableFollowsTheFirmware) {
  PlccTarget older = PlccTarget::Older("1.16F");
  // Each entry is $0C00 + $2D × i, so each expected address below names which entry the routine
  // table took: divide popped is entry 39, and the pushed forms sit one word past entries 39 and
  // 40.
  for (std::uint32_t i = 0; i < 68; ++i) older.link_list[i] = 0x0C00 + 0x2D * i;
  PlccCompilation c(older);
  EXPECT_FALSE(c.extended_firmware);
  EXPECT_EQ(c.routines.divide_popped, 0x0C00u + 0x2D * 39);
  EXPECT_EQ(c.routines.divide_pushed, 0x0C00u + 0x2D * 39 + 1);
  EXPECT_EQ(c.routines.modulo_pushed, 0x0C00u + 0x2D * 40 + 1);

  PlccCompilation x(PlccTarget::Spran("1.937"));
  EXPECT_TRUE(x.extended_firmware);
  EXPECT_FALSE(x.servo_firmware);
  // Entry 61 is at $FF00 + 2 × 61 = $FF00 + 122; on the shown Spran versions the extended firmware
  // starts at 1.937 and the servo firmware at 1.938.
  EXPECT_EQ(x.target.link_list[61], 0xFF00u + 122);
  EXPECT_EQ(x.routines.divide_pushed, 0xFF00u + 90);
  EXPECT_EQ(x.routines.modulo_pushed, 0xFF00u + 92);
  EXPECT_EQ(x.routines.entry[43], 0x35C2u);
  EXPECT_TRUE(PlccCompilation(PlccTarget::Spran("1.938")).servo_firmware);
  EXPECT_FALSE(PlccCompilation(PlccTarget::Spran("1.936")).extended_firmware);
}

TEST(PlccEmitTest, FirmwareVersionsCompareByFiveCharacters) {
  struct Case {
    const char* version;
    const char* reference;
    int sign;
  };
  const Case cases[] = {
      {"1.935", "1.935", 0},  {"1.934", "1.935", -1}, {"1.937", "1.936", 1},
      {"1.9371", "1.937", 0},  // only five characters count
      {"1.16F", "1.16F", 0},  {"1.16E", "1.16F", -1}, {"1.940", "1.16F", 1},
      {"N/A", "1.16F", -1},   {"", "1.935", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " against " + c.reference);
    const int r = CompareFirmware5(c.version, c.reference);
    // Only the sign of the comparison is checked, since (r > 0) - (r < 0) maps any result to -1, 0
    // or 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

TEST(PlccEmitTest, LoadN4CarriesThePendingMark) {
  PlccCompilation c(PlccTarget::Older("1.16F"));
  PlccCodeBuffer code(64);
  PlccEmitter emit(c, code);
  // 255 fits one word with the value in the middle byte ($3CFF00); 256 needs $74F400 followed by
  // the value word.
  emit.EmitLoadN4(255);
  // Both fields are set beforehand so the test can see the load put the mark into its first word
  // and then cleared the mark and the R4 cache.
  emit.state().pending_mark = kBlockMark;
  emit.state().r4_cache = 0x400;
  emit.EmitLoadN4(256);
  EXPECT_EQ(Words(code), (std::vector<std::uint32_t>{0x3CFF00, 0x74F400 | kBlockMark, 0x000100}));
  EXPECT_EQ(emit.state().pending_mark, 0u);
  EXPECT_EQ(emit.state().r4_cache, 0u);
}

TEST(PlccEmitTest, IntegerOperatorsByCard) {
  struct Case {
    const char* name;
    bool spran;
    std::uint32_t op;
    bool popped;
    std::vector<std::uint32_t> words;
  };
  const Case cases[] = {
      {"minus popped", false, 129, true, {0x280000, 0x200036, 0x200060}},
      {"minus", true, 129, false, {0x200064}},
      {"times on an older card", false, 130, false, {0x218700, 0x2000F0, 0x200022, 0x210E00}},
      {"times on SPRAN", true, 130, false, {0x218700, 0x2000F0, 0x0C1D2E}},
      {"or", false, 132, false, {0x200062, 0x218E00}},
      {"divide popped, extended", true, 131, true, {0x0BF080, 0xFF00 + 78}},
      {"modulo pushed, extended", true, 135, false, {0x0BF080, 0xFF00 + 92}},
      {"no operator", false, 136, false, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PlccCompilation c(k.spran ? PlccTarget::Spran("1.940") : PlccTarget::Older("1.16F"));
    PlccCodeBuffer code(64);
    PlccEmitter emit(c, code);
    // Opcode 136 is no operator and emits nothing; the extended divide popped calls $FF00 + 78 = 2
    // × 39, and modulo pushed calls $FF00 + 92, the address the routine table gives it.
    emit.EmitIntOperator(k.op, k.popped);
    EXPECT_EQ(Words(code), k.words);
  }
}

TEST(PlccEmitTest, PushPacksAFloatFirst) {
  PlccCompilation c(PlccTarget::Spran("1.940"));
  PlccCodeBuffer code(64);
  PlccEmitter emit(c, code);
  // Outside an integer context the push first calls $FF42 (entry 33) and then emits $487F00; with
  // integer_context set only $487F00 is emitted.
  emit.EmitPushA();
  emit.state().integer_context = true;
  emit.EmitPushA();
  EXPECT_EQ(Words(code), (std::vector<std::uint32_t>{0x0BF080, 0x00FF42, 0x487F00, 0x487F00}));
}

TEST(PlccEmitTest, PoolWordsEndWithTheWordHoldingAZero) {
  PlccCompilation c(PlccTarget::Older("1.16F"));
  const std::uint8_t pool[] = {'A', 'B', 0, 'A', 'B', 'C', 0, 0, 0};
  std::copy(std::begin(pool), std::end(pool), c.pool.begin());
  PlccCodeBuffer code(64);
  PlccEmitter emit(c, code);
  // Bytes pack three to a word, first byte highest, so 'A','B',0 gives $414200, and that zero ends
  // the run after one word.
  emit.EmitPoolWords(0, 0);
  emit.EmitPoolWords(3, 0);
  emit.EmitPoolWords(0, 2);  // at least three words
  EXPECT_EQ(Words(code), (std::vector<std::uint32_t>{0x414200, 0x414243, 0x000000, 0x414200,
                                                     0x414243, 0x000000}));
}

TEST(PlccEmitTest, PackCardFloat) {
  struct Case {
    double value;
    std::uint32_t low;
    std::uint32_t high;
  };
  const Case cases[] = {
      {1.0, 0x000800, 0x400000},
      {-1.0, 0x000800, 0xC00000},
      {0.5, 0x0007FF, 0x400000},
      {3.0, 0x000801, 0x600000},
      {0.0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    // Both outputs start nonzero so the 0.0 case proves they were written.
    std::uint32_t low = 1;
    std::uint32_t high = 1;
    EXPECT_EQ(PackCardFloat(k.value, &low, &high), 0);
    EXPECT_EQ(low, k.low);
    EXPECT_EQ(high, k.high);
  }
  // What the card's float cannot hold is refused, not packed into garbage.
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  // Infinity from the overflowing strtod, NaN and a subnormal all return -33.
  EXPECT_EQ(PackCardFloat(std::strtod("1e400", nullptr), &low, &high), -33);
  EXPECT_EQ(PackCardFloat(std::numeric_limits<double>::quiet_NaN(), &low, &high), -33);
  EXPECT_EQ(PackCardFloat(1e-310, &low, &high), -33);
}

TEST(PlccEmitTest, HighOperatorFollows) {
  const PlccToken tokens[] = {{36, 1}, {130, 0}, {36, 2}, {128, 0}, {40, 1}, {135, 0}};
  // Only the token after the index decides: 130 and 135 count as high operators, 128 does not.
  EXPECT_EQ(IsNotFollowedByHighOperator(tokens, 0), 0);
  EXPECT_EQ(IsNotFollowedByHighOperator(tokens, 2), 1);
  EXPECT_EQ(IsNotFollowedByHighOperator(tokens, 4), 0);
}

TEST(PlccEmitTest, EndOfScan) {
  // Older card: S = $8020, E = $8060, B = $8000.
  PlccCompilation older(PlccTarget::Older("1.16F"));
  PlccCodeBuffer code(64);
  PlccEmitter emit(older, code);
  // PLCC n uses the slot words S + 2n + 1 and S + 2n + 2 ($802B and $802C for n = 5) and the table
  // word B + n ($8005).
  emit.EmitPlccReturnCode(5);
  EXPECT_EQ(Words(code), (std::vector<std::uint32_t>{
                             0x07F084, 0x00802B, 0x56F400, 0x00802C, 0x200044, 0x0AF0AA, 0x00802C,
                             0x07F094, 0x008005, 0x077094, 0x00802B, 0x0AF080, 0x00802C}));
  code.Clear();
  emit.EmitPlccReturnCode(0);
  ASSERT_EQ(code.size(), 12u);
  EXPECT_EQ(code[3], 0x008060u);  // PLCC 0 goes on to the chain end
  EXPECT_EQ(code[11], 0x00000Cu);

  // SPRAN card: S = $50020, B = $50000.
  PlccCompilation spran(PlccTarget::Spran("1.940"));
  PlccCodeBuffer scode(64);
  PlccEmitter semit(spran, scode);
  // For PLCC 1 the slot words are S + 3 and S + 4 ($50023, $50024) and the table word is B + 1, in
  // 15 words against the older card's 13.
  semit.EmitPlccReturnCode(1);
  EXPECT_EQ(Words(scode),
            (std::vector<std::uint32_t>{0x07F084, 0x050023, 0x56F400, 0x050024, 0x200044, 0x0AF0AA,
                                        0x050024, 0x07F08E, 0x050001, 0x0140C6, 0x07FFFF, 0x07708C,
                                        0x050023, 0x0AF080, 0x050024}));
}

TEST(PlccEmitTest, CodeBufferRefusesWordsPastItsEnd) {
  PlccCompilation c(PlccTarget::Older("1.16F"));
  PlccCodeBuffer code(14);
  PlccEmitter emit(c, code);
  // The 13 words of this end of scan leave one word free in the 14-word buffer, so the two-word
  // load of 256 keeps its first word at index 13 and loses the second.
  emit.EmitPlccReturnCode(1);
  EXPECT_FALSE(code.overflowed());
  emit.EmitLoadN4(256);
  EXPECT_TRUE(code.overflowed());
  EXPECT_EQ(code.size(), 14u);
  EXPECT_EQ(code[13], 0x74F400u);
}

}  // namespace
}  // namespace plcc_emit_test
}  // namespace zimo::corvan::plcc
