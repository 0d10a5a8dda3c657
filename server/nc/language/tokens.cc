/*
 * Builds compile-time tables for the macro language: a class for each ASCII character, the text
 * and two precedences of each operator and function token, the keyword spellings, and the address
 * slot of each character. The exported functions are bounds-checked lookups into these tables.
 * Outside a table's range they return kClassOther, "" or 0, and no lookup can index past a table.
 */
#include "nc/language/tokens.h"

#include "nc/language/nc_types.h"

namespace zimo::nc {

namespace {

// Filled at compile time; every character not set below keeps 0, which is kClassOther.
struct ClassTable {
  uint8_t k[128] = {};
  constexpr ClassTable() {
    k[static_cast<int>('\t')] = kClassBlank;
    k[static_cast<int>('\r')] = kClassBlank;
    k[static_cast<int>(' ')] = kClassBlank;
    // NUL ends a line, so a scan that stops at kClassEnd also stops at the string's terminator.
    k[0] = kClassEnd;
    k[static_cast<int>('\n')] = kClassEnd;
    k[0x1A] = kClassEnd;
    k[static_cast<int>('%')] = kClassEnd;
    k[static_cast<int>(';')] = kClassEnd;
    for (int c = '0'; c <= '9'; ++c) k[c] = kClassDigit;
    k[static_cast<int>('.')] = kClassDigit;
    for (const char c : {'#', '(', '=', '[', ']'}) k[static_cast<int>(c)] = kClassSpecial;
    for (const char c : {'*', '+', '-', '/'}) k[static_cast<int>(c)] = kClassArithmetic;
    for (int c = 'A'; c <= 'Z'; ++c) k[c] = kClassLetter;
    for (int c = 'a'; c <= 'z'; ++c) k[c] = kClassLetter;
  }
};
constexpr ClassTable kClasses;

// A row's index is its Token value. Rows 0 and 21 and the last row hold no operator text. Rows 7
// and 8 are the unary plus and minus, at precedence 6. Only '[' has different values: it enters at
// 4 and rests at 0 once stacked.
struct TokenRow {
  const char* text;
  uint8_t incoming;
  uint8_t in_stack;
};
constexpr TokenRow kTokens[kTokenCount] = {
    {"", 0, 0},      {"+", 2, 2},     {"-", 2, 2},     {"*", 3, 3},     {"/", 3, 3},
    {"[", 4, 0},     {"]", 4, 4},     {"+", 6, 6},     {"-", 6, 6},     {"EQ", 1, 1},
    {"NE", 1, 1},    {"GE", 1, 1},    {"GT", 1, 1},    {"LE", 1, 1},    {"LT", 1, 1},
    {"AND", 3, 3},   {"MOD", 3, 3},   {"OR", 2, 2},    {"XOR", 2, 2},   {"PCLOS", 7, 7},
    {"POPEN", 7, 7}, {"", 0, 0},      {"#", 7, 7},     {"ABS", 7, 7},   {"ACOS", 7, 7},
    {"ASIN", 7, 7},  {"ATAN", 7, 7},  {"COS", 7, 7},   {"EXP", 7, 7},   {"FIX", 7, 7},
    {"FUP", 7, 7},   {"LN", 7, 7},    {"ROUND", 7, 7}, {"SIN", 7, 7},   {"SQRT", 7, 7},
    {"TAN", 7, 7},   {"DPRNT", 7, 7}, {"", 7, 7},
};

// The index is the Keyword position; the empty entry 5 makes KeywordText return "" there.
constexpr const char* kKeywords[] = {"", "IF", "THEN", "WH", "WHILE", "", "GOTO", "DO", "END"};

}  // namespace

CharClass ClassOf(char c) {
  // The cast to unsigned first turns bytes above 127 into 128..255, so they take kClassOther
  // instead of reaching a negative index.
  const auto u = static_cast<unsigned char>(c);
  return u < 128 ? static_cast<CharClass>(kClasses.k[u]) : kClassOther;
}

const char* TokenText(int token) {
  return token >= 0 && token < kTokenCount ? kTokens[token].text : "";
}
int IncomingPrecedence(int token) {
  return token >= 0 && token < kTokenCount ? kTokens[token].incoming : 0;
}
int StackPrecedence(int token) {
  return token >= 0 && token < kTokenCount ? kTokens[token].in_stack : 0;
}

const char* KeywordText(int position) {
  return position > 0 && position <= kKeyEnd ? kKeywords[position] : "";
}

namespace {

// The slot of each character, looked up rather than searched for (the first
// of a name written twice).
struct SlotTable {
  // Each slot starts as kSlotNone, so any byte that is not an address name reads as none.
  uint8_t slot[256] = {};
  constexpr SlotTable() {
    for (uint8_t& s : slot) s = kSlotNone;
    // sizeof - 2 is the last character before the array's closing NUL. The walk runs down to index
    // 1 and stores index - 1, so a letter written twice ends with the slot of its first place.
    for (int i = sizeof kAddressNames - 2; i >= 1; --i) {
      slot[static_cast<unsigned char>(kAddressNames[i])] = static_cast<uint8_t>(i - 1);
    }
  }
};
constexpr SlotTable kSlots;

}  // namespace

// The unsigned-char cast lets every byte value index the 256 entries directly.
int AddressSlot(char c) { return kSlots.slot[static_cast<unsigned char>(c)]; }

}  // namespace zimo::nc
