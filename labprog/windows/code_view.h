// The code view of the algorithm windows: a plain text edit in Courier New
// whose document is coloured by the algorithm lexer, and which reports its
// caret as " Line: n,   Column: m". UpdateSyntaxHighlighting gives a view
// the comment and string markers, the reserved words of "qel.rw" and the
// colours and styles by token kind, the same for both windows.
#pragma once

#include <QColor>
#include <QPlainTextEdit>
#include <QString>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <functional>
#include <map>
#include <string>

#include "labprog/algorithm_lexer.h"

namespace zimo::labprog {

inline constexpr const char* kReservedWordFile = "qel.rw";

// The settings take effect with the next rehighlight().
class AlgorithmHighlighter : public QSyntaxHighlighter {
 public:
  explicit AlgorithmHighlighter(QTextDocument* document);

  AlgorithmLexParams& lex_params() { return params_; }
  void ClearReservedWords() { params_.reserved_words.clear(); }
  // False when the file cannot be read (the list stays as it was).
  bool LoadReservedWords(const QString& path);
  void SetForegroundColor(int token, const QColor& colour);
  // Style 1 bold, 2 italic.
  void SetFontStyle(int token, int style);
  // The format tokens of that kind are drawn with.
  QTextCharFormat FormatOf(int token) const;

 protected:
  void highlightBlock(const QString& text) override;

 private:
  AlgorithmLexParams params_;
  std::map<int, QTextCharFormat> formats_;
};

class CodeView : public QPlainTextEdit {
 public:
  explicit CodeView(QWidget* parent = nullptr);
  // The view's highlighter (made with the view).
  AlgorithmHighlighter* highlighter() const { return highlighter_; }
  // Shows the file's text (Latin-1); false when it cannot be read, the
  // view then unchanged.
  bool LoadFile(const std::string& path);
  // Shows `text` (Latin-1, every byte kept, NULs too).
  void SetText(const std::string& text);
  // The text as Latin-1, lines ended by a line feed, every character as it
  // was loaded or typed (no-break spaces stay what they are).
  std::string Text() const;
  // The caret's line and column as the status panels show them.
  std::string PositionText() const;

 private:
  AlgorithmHighlighter* highlighter_;
};

// Sets up the view's lexer and colours; the reserved words come from
// `program_folder`/qel.rw, or from the installed data folder
// `program_folder`/../share/zimo/qel.rw (none when neither can be read).
void UpdateSyntaxHighlighting(CodeView* view, const QString& program_folder);
// The folder of the running program.
QString ProgramFolder();

}  // namespace zimo::labprog
