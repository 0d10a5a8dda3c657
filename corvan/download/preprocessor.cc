/*
 * Turns one download source into the text sent on, line by line. Run resets the shared state (the
 * stack of open files in levels_, the dictionary_ of definitions, the #IFDEF stack in depth_ and
 * active_, and the comment flag). It defines the card's symbols, then loops ReadSourceLine and
 * PreprocessLine until every file level has been popped or the run is aborted. PreprocessText
 * strips comments, handles directives, copies hex literals and expands names and @ calls, calling
 * itself for values and arguments. Each non-empty result is written with its own line number, and
 * the output ends with CLOSE.
 */
#include "download/preprocessor.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "corvan/internal/shared_table.h"
#include "download/download_files.h"
#include "download/download_state.h"
#include "link/library_app.h"
#include "platform/codepage.h"
#include "platform/process.h"
#include "platform/win_path.h"

namespace zimo::corvan {

namespace {

// Longest name #DEFINE accepts; a longer one is refused whole.
constexpr std::size_t kWordMax = 32;
// Most value characters #DEFINE takes; any more are left on the line.
constexpr std::size_t kValueMax = 128;
// Most characters collected from an @ call's parameter list.
constexpr std::size_t kArgumentsMax = 255;
// Each argument is cut to this many characters before it is processed.
constexpr std::size_t kArgumentMax = 127;
// At most this many arguments are split off; further commas are ignored.
constexpr std::size_t kArgumentCount = 5;
// Reported at most once per source line, since overflow_ is reset only in PreprocessLine.
constexpr char kOverflowText[] = "String write past end of parse buffer.";

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Bytes outside 32..126, tab included, are dropped outside quotes.
bool IsPrintable(char c) { return c >= 32 && c <= 126; }

// Case-insensitive: does `text` start with `word`?
bool StartsWithNoCase(const char* text, const char* word) {
  // Only `text` is upper-cased, so `word` must be written in upper case. A short `text` fails at
  // its NUL, because no letter equals an upper-cased '\0'.
  for (; *word != '\0'; ++text, ++word) {
    if (std::toupper(static_cast<unsigned char>(*text)) != *word) return false;
  }
  return true;
}

// Only spaces and tabs count as blanks here.
std::size_t SkipBlanks(const char* input, std::size_t pos) {
  while (IsBlank(input[pos])) ++pos;
  return pos;
}

// The whole word, however long: a word longer than a name may be is never a
// defined name, and taking it in pieces would let its tail be replaced as a
// name of its own.
std::string TakeWord(const char* input, std::size_t* pos) {
  std::string word;
  while (IsWordChar(input[*pos])) word.push_back(input[(*pos)++]);
  return word;
}

// `arguments` is the least number of non-empty processed arguments the call needs before it is
// expanded.
struct Builtin {
  const char* name;
  std::size_t arguments;
};
// Matched in this order as prefixes of the text after '@'.
constexpr Builtin kBuiltins[] = {
    {"TESTBIT", 2},       {"ON", 2},     {"OFF", 2},     {"START_TIMER", 2}, {"TIMER_RUNNING", 1},
    {"TIMER_STOPPED", 1}, {"SET_ON", 2}, {"SET_OFF", 2},
};

// `which` is the index into kBuiltins, and cases 0 and 1 share one form: @ON(A, B) gives "A & B =
// B". The default case serves SET_OFF. `y` is empty for one-argument calls, and snprintf cuts the
// result to fit the buffer.
std::string FormatBuiltin(std::size_t which, const std::vector<std::string>& a) {
  char text[3 * kParseBufferSize];
  const char* x = a[0].c_str();
  const char* y = a.size() > 1 ? a[1].c_str() : "";
  switch (which) {
    case 0:
    case 1:
      std::snprintf(text, sizeof text, "%s & %s = %s", x, y, y);
      break;
    case 2:
      std::snprintf(text, sizeof text, "%s & %s != %s", x, y, y);
      break;
    case 3:
      std::snprintf(text, sizeof text, "%s = %s * 8388608/I10", x, y);
      break;
    case 4:
      std::snprintf(text, sizeof text, "%s > 0", x);
      break;
    case 5:
      std::snprintf(text, sizeof text, "%s !> 0", x);
      break;
    case 6:
      std::snprintf(text, sizeof text, "%s = %s | %s", x, x, y);
      break;
    default:
      std::snprintf(text, sizeof text, "%s = %s & (%s ^ %s)", x, x, x, y);
      break;
  }
  return text;
}

// Host path turned into the CP1252 form used in reports and output markers.
std::string ToReportPath(const std::filesystem::path& host) {
  return platform::Utf8ToCp1252(platform::FromHostPath(host));
}

}  // namespace

// One preprocessor for the whole program, built on first use.
MacroPreprocessor& DownloadPreprocessor() {
  static MacroPreprocessor preprocessor;
  return preprocessor;
}

// Closes whatever include files are still open.
MacroPreprocessor::~MacroPreprocessor() {
  while (!levels_.empty()) PopIncludeFile();
}

// Line number within the innermost open file; 0 when none is open.
std::uint32_t MacroPreprocessor::CurrentLine() const {
  return levels_.empty() ? 0 : levels_.back().line;
}

void MacroPreprocessor::Error(const char* text) {
  DownloadState::Instance().ReportDownloadError(text, CurrentLine());
}

// A new name records total_lines() at its definition. Redefining with the same value is silent; a
// different value replaces the old one and warns. For example, #DEFINE X 1 and then #DEFINE X 2
// leaves X as "2" with one warning.
void MacroPreprocessor::DefineMacro(const std::string& name, const std::string& value) {
  DownloadState& state = DownloadState::Instance();
  auto [it, added] = dictionary_.entries.try_emplace(name);
  if (added) {
    it->second.number = state.total_lines();
    it->second.value = value;
    return;
  }
  if (it->second.value == value) return;
  it->second.value = value;
  char text[kReportTextSize];
  std::snprintf(text, sizeof text, "Definition: %s, defined with different value.", name.c_str());
  state.ReportDownloadWarning(text, CurrentLine());
}

// Null when the name was never defined.
const DefineDictionary::Entry* MacroPreprocessor::FindDefinition(const std::string& name) const {
  const auto it = dictionary_.entries.find(name);
  return it == dictionary_.entries.end() ? nullptr : &it->second;
}

// Reads the card type from the shared device block, 0 when there is none. Types 1..9 index kTable,
// e.g. type 5 defines _ZIMO1_ and _SPRAN_. Type 4, 0 or any value above 9 defines nothing and only
// reports it. This must follow ClearDictionary, which Run does.
void MacroPreprocessor::DefineCardSymbols(int device) {
  CommLibraryApp& app = CommLibraryApp::Instance();
  app.MapTable();
  const SharedDeviceBlock* block = app.Block(device);
  const std::int32_t type = block != nullptr ? block->CardType : 0;
  struct CardSymbols {
    std::vector<const char*> symbols;
    const char* report;
  };
  static const CardSymbols kTable[] = {
      {{"_ZIMO1_"}, "ZIMO1 found"},
      {{"_ZIMO2_"}, "ZIMO2 found"},
      {{"_ZIMOAE_"}, "ZIMO AERIVO found"},
      {{}, nullptr},
      {{"_ZIMO1_", "_SPRAN_"}, "ZIMO1 SPRAN found"},
      {{"_ZIMO2_", "_SPRAN_"}, "ZIMO2 SPRAN found"},
      {{"_ZIMO2_", "_SPRAN_", "_ZIMOAS_"}, "ZIMO AERIVO SPRAN found"},
      {{"_KORB_", "_ZIMO2_", "_SPRAN_"}, "KORB SPRAN found"},
      {{"_TESV_", "_ZIMO2_", "_SPRAN_"}, "TESV SPRAN found"},
  };
  DownloadState& state = DownloadState::Instance();
  if (type < 1 || type > 9 || kTable[type - 1].report == nullptr) {
    char text[kReportTextSize];
    std::snprintf(text, sizeof text, "No card symbols for card type %d", static_cast<int>(type));
    state.ReportDownloadMessage(text);
    return;
  }
  // Written into dictionary_ directly rather than through DefineMacro, so repeated symbols raise
  // no warning.
  for (const char* symbol : kTable[type - 1].symbols) dictionary_.entries[symbol] = {0, ""};
  state.ReportDownloadMessage(kTable[type - 1].report);
}

// Returns false only when the main source or the output cannot be opened. Line errors are reported
// and the run goes on.
bool MacroPreprocessor::Run(int device, const std::string& source, const std::string& output) {
  DownloadState& state = DownloadState::Instance();
  while (!levels_.empty()) PopIncludeFile();
  ClearDictionary();
  DefineCardSymbols(device);
  in_comment_ = false;
  depth_ = 0;
  for (bool& flag : active_) flag = false;
  // With a line source set, the main level is read through the callback and has no file, so its
  // length stays unset and gives no progress.
  from_callback_ = state.callbacks().line_source != nullptr;
  main_source_ = source;

  char text[kReportTextSize];
  Level main;
  main.path = source;
  if (!from_callback_) {
    main.file = OpenHostFile(source.c_str(), "rb");
    if (main.file == nullptr) {
      std::snprintf(text, sizeof text, "Unable to open main input file: %s", source.c_str());
      state.ReportDownloadError(text, 0);
      return false;
    }
    // The file length is kept only as the base for progress percentages.
    std::fseek(main.file, 0, SEEK_END);
    main.length = std::ftell(main.file);
    std::fseek(main.file, 0, SEEK_SET);
  }
  std::FILE* out = OpenHostFile(output.c_str(), "wb");
  if (out == nullptr) {
    std::snprintf(text, sizeof text, "Unable to open output file: %s", output.c_str());
    state.ReportDownloadError(text, 0);
    if (main.file != nullptr) std::fclose(main.file);
    return false;
  }
  // Lines end in CR LF throughout the output.
  std::fprintf(out, "; Created by ZIMO Win32 Driver from:%s\r\n;\r\n", source.c_str());
  levels_.push_back(main);

  // Starts at a value no level index reaches, so the main file is marked first. A path marker is
  // written again whenever the innermost level changes, e.g. on entering an include and on
  // returning from it.
  std::size_t last_marked = static_cast<std::size_t>(-1);
  std::string line;
  std::string processed;
  while (!state.aborted() && !levels_.empty()) {
    const std::size_t level = levels_.size() - 1;
    if (level != last_marked) {
      std::fprintf(out, ";%s\r\n", levels_.back().path.c_str());
      last_marked = level;
    }
    // False on end of a file (its level is popped) or on a refused or empty line; the loop simply
    // goes on with whatever level remains.
    if (!ReadSourceLine(&line)) continue;
    // Taken before processing, because an #INCLUDE in this line pushes a new level and would
    // change levels_.back().
    const std::uint32_t number = levels_.back().line;
    if (PreprocessLine(line.c_str(), &processed, kParseBufferSize)) {
      std::fprintf(out, "%s;%ld\r\n", processed.c_str(), static_cast<long>(number));
    }
  }
  // One error for each #IFDEF left open. A line number is attached only after an abort, since
  // otherwise every level is closed and CurrentLine is 0.
  const bool aborted = state.aborted();
  for (; depth_ > 0; --depth_) {
    state.ReportDownloadError("Missing #endif..", aborted ? CurrentLine() : 0);
  }
  // CLOSE is written even after an abort.
  std::fprintf(out, "CLOSE\r\n");
  std::fclose(out);
  std::snprintf(text, sizeof text, "Total Lines: %lu",
                static_cast<unsigned long>(state.total_lines()));
  state.ReportDownloadMessage(text);
  while (!levels_.empty()) PopIncludeFile();
  return true;
}

// One whole source line (up to the card's 255 characters before its line
// end); a longer one is refused with its file and line and never split, so
// every later line keeps its number.
bool MacroPreprocessor::ReadSourceLine(std::string* line) {
  // File levels read through ReadWholeLine; the callback serves only the main level. Either way
  // total_lines and the level's line count rise before any refusal below, so later lines keep
  // their numbers.
  DownloadState& state = DownloadState::Instance();
  line->clear();
  Level& level = levels_.back();
  if (levels_.size() > 1 || !from_callback_) {
    if (!ReadWholeLine(level.file, line)) {
      PopIncludeFile();
      return false;
    }
    ++level.line;
    // Every fifth line, the percentage read so far: at byte 2500 of 10000 it reports 25.
    if (level.line % 5 == 0 && level.length > 0) {
      const DownloadCallbacks callbacks = state.callbacks();
      if (callbacks.has_progress()) {
        callbacks.ReportProgress(
            static_cast<std::int32_t>(std::ftell(level.file) * 100 / level.length));
      }
    }
    state.add_total_lines(1);
  } else {
    // Room for a whole line, its CR LF and the terminator; a count that
    // reaches the room is a longer line.
    constexpr std::int32_t kRoom = static_cast<std::int32_t>(kCardLineMax) + 3;
    // One byte more than offered and zeroed, so the text always ends in a NUL.
    char buffer[kRoom + 1] = {};
    // The callback is asked by the zero-based index, e.g. 0 for the first line, since the count
    // rises only afterwards.
    const std::int32_t count =
        state.callbacks().line_source(static_cast<std::int32_t>(level.line), buffer, kRoom);
    if (count <= 0) {
      PopIncludeFile();
      return false;
    }
    // Text past the first NUL is dropped here, so callback lines never reach the NUL check below.
    line->assign(buffer, static_cast<std::size_t>(count < kRoom ? count : kRoom));
    const std::size_t nul = line->find('\0');
    if (nul != std::string::npos) line->resize(nul);
    // Padding to kCardLineMax + 1 makes the length check below refuse the line.
    if (count >= kRoom) line->resize(kCardLineMax + 1, ' ');  // refused below
    ++level.line;
    state.add_total_lines(1);
  }
  if (LineTextLength(*line) > kCardLineMax) {
    char text[kReportTextSize];
    std::snprintf(text, sizeof text, "Line longer than %u characters in %s",
                  static_cast<unsigned>(kCardLineMax), level.path.c_str());
    Error(text);
    line->clear();
    return false;
  }
  // A NUL byte would end the line for the steps that follow, the rest lost
  // without a word: the line is refused like an overlong one.
  if (line->find('\0') != std::string::npos) {
    char text[kReportTextSize];
    std::snprintf(text, sizeof text, "Line holds a NUL byte in %s", level.path.c_str());
    Error(text);
    line->clear();
    return false;
  }
  // An empty line is not an error; the caller just skips it.
  return !line->empty();
}

// The main level has index 0, and only the levels above it were counted in DownloadState, matching
// PushIncludeFile.
void MacroPreprocessor::PopIncludeFile() {
  if (levels_.empty()) return;
  if (levels_.back().file != nullptr) std::fclose(levels_.back().file);
  if (levels_.size() > 1) DownloadState::Instance().PopIncludeLevel();
  levels_.pop_back();
}

// kIncludeLevels counts the main source as one level.
bool MacroPreprocessor::PushIncludeFile(const std::string& name) {
  DownloadState& state = DownloadState::Instance();
  char text[kReportTextSize];
  if (levels_.size() >= static_cast<std::size_t>(kIncludeLevels)) {
    std::snprintf(text, sizeof text, "Include file nested too deep: %s", name.c_str());
    Error(text);
    return false;
  }
  // Where to look: as written when the name has a folder; else beside the
  // main source, in its parent, the current folder, the program's folder,
  // then the folders of PATH.
  std::string found_report;
  std::string found_host;
  // A name with a separator is used only as written; no other folder is tried.
  if (name.find_first_of("\\/") != std::string::npos) {
    if (HostFileExists(name.c_str())) {
      found_report = name;
      found_host = HostFilePath(name.c_str());
    }
  } else if (!name.empty()) {
    std::string dir = main_source_;
    // The first pass cuts at the last separator, the second one level higher. For
    // "C:\prog\src\a.pls" and "x.inc" it tries C:\prog\src\x.inc, then C:\prog\x.inc, keeping the
    // separator found in the path.
    for (int up = 0; up < 2 && found_host.empty(); ++up) {
      const std::size_t cut = dir.find_last_of("\\/");
      if (cut == std::string::npos) break;
      const char separator = dir[cut];
      dir.resize(cut);
      const std::string candidate = dir + separator + name;
      if (HostFileExists(candidate.c_str())) {
        found_report = candidate;
        found_host = HostFilePath(candidate.c_str());
      }
    }
    if (found_host.empty()) {
      std::error_code ec;
      std::string folders = std::filesystem::current_path(ec).string();
      folders += ";" + platform::ExecutableDir().string();
      // Folders are joined with ';', so PATH's ':' separators are turned into ';' as well.
      if (const char* path = std::getenv("PATH"); path != nullptr) {
        for (const char* p = path; *p != '\0'; ++p) folders.push_back(*p == ':' ? ';' : *p);
      }
      // The name is searched for in UTF-8 on the host, and the path found is turned back to CP1252
      // for reports.
      if (auto hit = platform::SearchFile(folders, platform::Cp1252ToUtf8(name)); hit) {
        found_host = hit->string();
        found_report = ToReportPath(*hit);
      }
    }
  }
  if (found_host.empty()) {
    std::snprintf(text, sizeof text, "File not found: %s", name.c_str());
    Error(text);
    state.ReportDownloadMessage("  (Be sure to specify full path for #include statements)");
    return false;
  }
  Level level;
  level.file = std::fopen(found_host.c_str(), "rb");
  if (level.file == nullptr) {
    std::snprintf(text, sizeof text, "Unable to open file: %s", name.c_str());
    Error(text);
    return false;
  }
  std::fseek(level.file, 0, SEEK_END);
  level.length = std::ftell(level.file);
  std::fseek(level.file, 0, SEEK_SET);
  // Kept to at most kDownloadPathMax - 1 characters for markers and reports.
  level.path = found_report.substr(0, kDownloadPathMax - 1);
  levels_.push_back(level);
  // Paired with PopIncludeLevel in PopIncludeFile.
  state.PushIncludeLevel();
  std::snprintf(text, sizeof text, "Including file: %s", level.path.c_str());
  state.ReportDownloadMessage(text);
  return true;
}

// One call per source line. Resetting overflow_ here makes every nested expansion of the line
// share one overflow report.
bool MacroPreprocessor::PreprocessLine(const char* input, std::string* output, std::size_t size) {
  overflow_ = false;
  return PreprocessText(input, output, size, 0);
}

// `expansion` counts the nesting of value and argument passes, and the in-comment and #IFDEF state
// is shared with them. `size` of 0 leaves no room, so any text overflows.
bool MacroPreprocessor::PreprocessText(const char* input, std::string* output, std::size_t size,
                                       int expansion) {
  output->clear();
  const std::size_t cap = size > 0 ? size - 1 : 0;
  // Any line holding "SEND" or "send", not other spellings, keeps its ';' instead of ending there.
  const bool keep_semicolon =
      std::strstr(input, "SEND") != nullptr || std::strstr(input, "send") != nullptr;
  // Appends what fits; the first text that does not fit ends the line.
  auto append = [&](const std::string& text) {
    if (output->size() + text.size() > cap) {
      output->append(text, 0, cap - output->size());
      if (!overflow_) Error(kOverflowText);
      overflow_ = true;
      return false;
    }
    output->append(text);
    return true;
  };
  bool quoted = false;
  std::size_t i = 0;
  const std::size_t n = std::strlen(input);
  while (i < n && !overflow_) {
    const char c = input[i];
    // Quotes protect only non-printable characters. Comment markers and ';' still act inside them.
    if (c == '"') quoted = !quoted;
    if (!quoted && !IsPrintable(c)) {
      ++i;
      continue;
    }
    if (in_comment_) {
      if (c == '*' && input[i + 1] == '/') {
        in_comment_ = false;
        i += 2;
      } else {
        ++i;
      }
      continue;
    }
    if (c == '/' && input[i + 1] == '/') break;
    if (c == '/' && input[i + 1] == '*') {
      in_comment_ = true;
      i += 2;
      continue;
    }
    if (c == ';' && !keep_semicolon) break;
    // In a skipped region only '#' is examined, to keep nesting right; all other text is dropped.
    if (!Active()) {
      if (c != '#' || !DirectiveInSkippedRegion(input, &i)) ++i;
      continue;
    }
    // A hex literal is copied whole, so digits such as FF in $FF are never replaced as a defined
    // name. A bare '$' is kept as it is.
    if (c == '$') {
      std::string hex(1, '$');
      for (++i; std::isxdigit(static_cast<unsigned char>(input[i])); ++i) hex.push_back(input[i]);
      append(hex);
      continue;
    }
    if (c == '@') {
      std::size_t pos = i + 1;
      std::string expanded;
      // When no builtin name matches, pos stays just after '@' and the rest is read normally. When
      // a name matched but the call failed, the text read so far is dropped and only '@' remains.
      if (ExpandBuiltinMacro(input, &pos, &expanded, expansion)) {
        append(expanded);
      } else if (!overflow_) {
        append("@");
      }
      i = pos;
      continue;
    }
    // An unknown directive keeps its '#', and the word after it is read as ordinary text.
    if (c == '#') {
      std::size_t pos = i + 1;
      if (Directive(input, &pos)) {
        i = pos;
      } else {
        append("#");
        ++i;
      }
      continue;
    }
    // A defined name becomes its value, processed again so names in it expand too. With A defined
    // as "B+1" and B as "2", A gives "2+1".
    if (IsWordChar(c)) {
      const std::string word = TakeWord(input, &i);
      const DefineDictionary::Entry* entry = FindDefinition(word);
      if (entry == nullptr) {
        append(word);
        continue;
      }
      // A name that keeps expanding into names (A defined as A) stops here.
      if (expansion >= kMaxExpansionDepth) {
        if (!overflow_) Error(kOverflowText);
        overflow_ = true;
        break;
      }
      // Copied first, since the nested pass may run a #DEFINE that changes this same entry.
      const std::string value = entry->value;
      std::string replaced;
      PreprocessText(value.c_str(), &replaced, kParseBufferSize, expansion + 1);
      append(replaced);
      continue;
    }
    append(std::string(1, c));
    ++i;
  }
  // A line of only comment, skipped text or blanks gives false and is not written.
  return !output->empty();
}

// The first ')' ends the list, so parentheses cannot nest inside an argument. Arguments are split
// at commas, and each is processed on its own.
bool MacroPreprocessor::ExpandBuiltinMacro(const char* input, std::size_t* pos,
                                           std::string* expansion, int expansion_depth) {
  std::size_t which = 0;
  for (; which < std::size(kBuiltins); ++which) {
    if (StartsWithNoCase(input + *pos, kBuiltins[which].name)) break;
  }
  if (which == std::size(kBuiltins)) return false;
  *pos += std::strlen(kBuiltins[which].name);
  *pos = SkipBlanks(input, *pos);
  if (input[*pos] != '(') {
    Error("Parameter list opening '(' missing.");
    return false;
  }
  ++*pos;
  std::string list;
  while (input[*pos] != '\0' && input[*pos] != ')' && list.size() < kArgumentsMax &&
         (IsPrintable(input[*pos]) || std::isspace(static_cast<unsigned char>(input[*pos])))) {
    list.push_back(input[(*pos)++]);
  }
  if (input[*pos] != ')') {
    Error("Parameter list closing ')' missing.");
    return false;
  }
  ++*pos;
  std::vector<std::string> arguments;
  std::size_t start = 0;
  // For "A,B" the first pass takes "A" and moves start to 2. The second takes "B" and moves start
  // past the end, which stops the loop.
  for (std::size_t k = 0; k < kArgumentCount && start <= list.size(); ++k) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string raw = list.substr(start, std::min(comma - start, kArgumentMax));
    std::string processed;
    // An argument that processes to nothing is not kept, so later ones move up. @SET_ON(,B) thus
    // has one argument and is not expanded.
    if (PreprocessText(raw.c_str(), &processed, kParseBufferSize, expansion_depth + 1)) {
      arguments.push_back(processed);
    }
    // An overflow in any argument abandons the whole call.
    if (overflow_) return false;
    start = comma + 1;
  }
  // Too few arguments fail without a report of their own. The call text up to ')' is dropped and
  // '@' is written.
  if (arguments.size() < kBuiltins[which].arguments) return false;
  *expansion = FormatBuiltin(which, arguments);
  return true;
}

// `pos` starts just after '#'. Names match as prefixes, so in "#ENDIFX" the X is left as text.
// True when the directive was consumed.
bool MacroPreprocessor::Directive(const char* input, std::size_t* pos) {
  const char* word = input + *pos;
  char text[kReportTextSize];
  if (StartsWithNoCase(word, "ENDIF")) {
    *pos += 5;
    if (depth_ == 0) {
      Error("Misplaced #ENDIF macro.");
    } else {
      active_[depth_] = false;
      --depth_;
    }
    return true;
  }
  if (StartsWithNoCase(word, "ELSE")) {
    *pos += 4;
    if (depth_ == 0) {
      Error("Misplaced #ELSE macro.");
    } else {
      // Reached only while active, when every enclosing level is active too, so flipping the
      // innermost level is enough.
      active_[depth_] = !active_[depth_];
    }
    return true;
  }
  // The value stops at ';', a comment start, a non-printable byte or kValueMax characters, and
  // trailing blanks are trimmed. "#DEFINE LIMIT 10 ; max" defines LIMIT as "10".
  if (StartsWithNoCase(word, "DEFINE")) {
    std::size_t p = SkipBlanks(input, *pos + 6);
    const std::string name = TakeWord(input, &p);
    p = SkipBlanks(input, p);
    std::string value;
    while (IsPrintable(input[p]) && value.size() < kValueMax && input[p] != ';' &&
           !(input[p] == '/' && (input[p + 1] == '/' || input[p + 1] == '*'))) {
      value.push_back(input[p++]);
    }
    while (!value.empty() && IsBlank(value.back())) value.pop_back();
    // A name given without a value is still defined, with "?" as its value.
    if (value.empty()) value = "?";
    if (name.empty()) {
      Error("Definition name missing.");
    } else if (name.size() > kWordMax) {
      // Cut to its first characters, the name's tail would join the value
      // and every use would expand wrongly: refused, nothing is defined.
      std::snprintf(text, sizeof text, "Definition name longer than %u characters: %s",
                    static_cast<unsigned>(kWordMax), name.c_str());
      Error(text);
    } else {
      DefineMacro(name, value);
    }
    *pos = p;
    return true;
  }
  if (StartsWithNoCase(word, "INCLUDE")) {
    std::size_t p = SkipBlanks(input, *pos + 7);
    std::string file;
    // The name must be in "" or <>; without them it stays empty and is reported as not found.
    if (input[p] == '"' || input[p] == '<') {
      const char close = input[p] == '"' ? '"' : '>';
      for (++p; IsPrintable(input[p]) && input[p] != close && file.size() < kDownloadPathMax; ++p) {
        file.push_back(input[p]);
      }
      // Once the include is open, pos jumps to the line's end so nothing after the directive is
      // kept and reading goes on in the new file. On failure, scanning resumes after the name.
      if (input[p] == close) ++p;
    }
    *pos = PushIncludeFile(file) ? std::strlen(input) : p;
    return true;
  }
  // A missing name makes both #IFDEF and #IFNDEF false.
  const bool ifdef = StartsWithNoCase(word, "IFDEF");
  if (ifdef || StartsWithNoCase(word, "IFNDEF")) {
    *pos += ifdef ? 5 : 6;
    // At the limit no level is opened, so the region stays as it was.
    if (depth_ >= kConditionalDepths - 1) {
      std::snprintf(text, sizeof text, "Maximum nested #IF level exceeded.");
      Error(text);
      return true;
    }
    std::size_t p = SkipBlanks(input, *pos);
    const std::string name = TakeWord(input, &p);
    const bool defined = !name.empty() && FindDefinition(name) != nullptr;
    ++depth_;
    active_[depth_] = ifdef ? defined : (!name.empty() && !defined);
    *pos = p;
    return true;
  }
  return false;
}

// `pos` points at '#' here, so the skips count it. An #IFDEF or #IFNDEF inside a skipped region
// opens an inactive level, so its #ENDIF does not end the outer region. #DEFINE and #INCLUDE are
// ignored here.
bool MacroPreprocessor::DirectiveInSkippedRegion(const char* input, std::size_t* pos) {
  const char* word = input + *pos + 1;
  if (StartsWithNoCase(word, "IFDEF") || StartsWithNoCase(word, "IFNDEF")) {
    *pos += StartsWithNoCase(word, "IFDEF") ? 6 : 7;
    if (depth_ >= kConditionalDepths - 1) {
      Error("Maximum nested #IF level exceeded.");
    } else {
      ++depth_;
      active_[depth_] = false;
    }
    return true;
  }
  if (StartsWithNoCase(word, "ENDIF")) {
    *pos += 6;
    // The outer level's own flag then decides whether text is kept again.
    active_[depth_] = false;
    if (depth_ > 0) --depth_;
    return true;
  }
  if (StartsWithNoCase(word, "ELSE")) {
    *pos += 5;
    // Turns the level on only when all enclosing levels are active. At depth 2 with level 1
    // inactive, the #ELSE stays skipped.
    bool enclosing_active = true;
    for (int d = 1; d < depth_; ++d) enclosing_active = enclosing_active && active_[d];
    if (enclosing_active) active_[depth_] = true;
    return true;
  }
  return false;
}

}  // namespace zimo::corvan
