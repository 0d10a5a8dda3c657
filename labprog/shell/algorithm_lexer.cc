/*
 * Splits one line of algorithm text into spans of start, length and kind for highlighting, and
 * reads the reserved-word list those spans are checked against. LexAlgorithmLine first takes a
 * directive at the line's start, then scans left to right: a comment marker ends the line, a
 * string runs between two markers, words are upper-cased and kept only when reserved or a card
 * variable, numbers are decimal or "$" hex, and operators are single characters. Any other
 * character, blanks included, is skipped and gets no span. LoadReservedWords stores its words
 * upper-cased, so they match the upper-cased words the scan looks up.
 */
#include "labprog/algorithm_lexer.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace zimo::labprog {

namespace {

bool IsWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A card variable: its letter and digits only ("P110", "m100").
AlgorithmTokenKind VariableKind(const std::string& upper, bool& is_variable) {
  // Only the characters after the first must be digits: "P110" passes, "P" alone (size 1) and
  // "P1A" do not. kTokenNumber is just a placeholder here; the caller ignores the kind when
  // is_variable is false.
  is_variable = upper.size() > 1;
  for (size_t i = 1; i < upper.size() && is_variable; ++i) is_variable = IsDigit(upper[i]);
  if (!is_variable) return kTokenNumber;
  switch (upper[0]) {
    case 'I': return kTokenIVariable;
    case 'P': return kTokenPVariable;
    case 'Q': return kTokenQVariable;
    case 'M':
    // L words get the same kind as M words.
    case 'L': return kTokenMVariable;
    default: is_variable = false; return kTokenNumber;
  }
}

}  // namespace

std::vector<AlgorithmToken> LexAlgorithmLine(std::string_view line,
                                             const AlgorithmLexParams& params) {
  std::vector<AlgorithmToken> tokens;
  const int n = static_cast<int>(line.size());
  auto add = [&](int start, int end, AlgorithmTokenKind kind) {
    tokens.push_back({start, end - start, kind});
  };
  int i = 0;
  // A directive stands first on its line, blanks before it allowed.
  while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
  // Only a '#' followed directly by a letter or '_' opens a directive; "# x" gets none, and its
  // '#' is then skipped below.
  if (i < n && line[i] == '#' && i + 1 < n && IsWordStart(line[i + 1])) {
    const int start = i++;
    while (i < n && IsWordChar(line[i])) ++i;
    add(start, i, kTokenDirective);
  }
  while (i < n) {
    const char c = line[i];
    bool comment = false;
    for (const std::string& marker : params.comment_starts) {
      // Markers are tested only where a token could start, so a marker inside a word or a string
      // is not seen; an empty marker is skipped because it would match at every position.
      if (!marker.empty() && line.substr(static_cast<size_t>(i), marker.size()) == marker) {
        comment = true;
        break;
      }
    }
    if (comment) {
      add(i, n, kTokenComment);
      break;
    }
    if (c == params.string_marker) {
      const int start = i++;
      while (i < n && line[i] != params.string_marker) ++i;
      // A string without its closing marker runs to the end of the line.
      if (i < n) ++i;  // the closing marker
      add(start, i, kTokenString);
    } else if (IsWordStart(c)) {
      const int start = i;
      while (i < n && IsWordChar(line[i])) ++i;
      const std::string word = Upper(line.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      bool is_variable = false;
      const AlgorithmTokenKind kind = VariableKind(word, is_variable);
      // A reserved word wins over the variable test; a word that is neither gets no span at all.
      if (params.reserved_words.count(word) != 0) {
        add(start, i, kTokenReservedWord);
      } else if (is_variable) {
        add(start, i, kind);
      }
    } else if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(line[i + 1]))) {
      const int start = i;
      while (i < n && (IsDigit(line[i]) || line[i] == '.')) ++i;
      add(start, i, kTokenNumber);
    } else if (c == '$' && i + 1 < n && IsHexDigit(line[i + 1])) {
      const int start = i++;
      while (i < n && IsHexDigit(line[i])) ++i;
      add(start, i, kTokenNumber);
    } else if (std::string_view("=+-*/<>!(),&|^%~").find(c) != std::string_view::npos) {
      add(i, i + 1, kTokenOperator);
      ++i;
    } else {
      ++i;
    }
  }
  return tokens;
}

// False only when the file cannot be opened; words are added to what the set already holds. Text
// after ';' is dropped, and blanks (CR included, since >> skips it) separate words.
bool LoadReservedWords(const std::string& path, std::set<std::string>& words) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    const size_t comment = line.find(';');
    if (comment != std::string::npos) line.erase(comment);
    std::istringstream fields(line);
    for (std::string word; fields >> word;) words.insert(Upper(word));
  }
  return true;
}

}  // namespace zimo::labprog
