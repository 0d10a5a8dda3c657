// The tokens of an algorithm line as the code views colour them. A line is
// lexed on its own (every comment ends with its line). The token numbers
// are the views' style slots; docs/architecture.md lists their colours.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zimo::labprog {

enum AlgorithmTokenKind : int {
  kTokenNumber = 3,        // 12, 0.5, $1F
  kTokenComment = 6,       // from a comment marker to the line's end
  kTokenString = 7,        // between string markers (or to the line's end)
  kTokenOperator = 9,      // = + - * / < > ! ( ) , & | ^ % ~
  kTokenReservedWord = 10, // a word of the reserved-word list
  kTokenIVariable = 11,    // I0 .. I1023
  kTokenPVariable = 12,    // P0 ..
  kTokenQVariable = 13,    // Q0 ..
  kTokenMVariable = 14,    // M0 .., and the PLC's L-variables
  kTokenDirective = 15,    // #define (or another # word) at a line's start
};

struct AlgorithmToken {
  int start = 0;
  int length = 0;
  AlgorithmTokenKind kind = kTokenNumber;
  bool operator==(const AlgorithmToken&) const = default;
};

// The lexer's settings: comment markers, the string marker and the
// reserved words (upper case; words match whatever their case).
struct AlgorithmLexParams {
  std::vector<std::string> comment_starts;
  char string_marker = '"';
  std::set<std::string> reserved_words;
};

// The tokens of one line; plain names (a student's own macros) and blanks
// are not tokens.
std::vector<AlgorithmToken> LexAlgorithmLine(std::string_view line,
                                             const AlgorithmLexParams& params);

// Adds the words of a reserved-word file: one or more words a line, blanks
// between, ";" starts a comment. False when the file cannot be read.
bool LoadReservedWords(const std::string& path, std::set<std::string>& words);

}  // namespace zimo::labprog
