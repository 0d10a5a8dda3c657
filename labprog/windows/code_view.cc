/*
 * Lets a plain text edit colour algorithm text by token kind. The highlighter holds the lexer
 * settings and a map from token kind to character format. For each line, highlightBlock runs
 * LexAlgorithmLine and applies the mapped format to every token whose kind has one. CodeView
 * passes text in and out as Latin-1 and creates its highlighter on its own document, which becomes
 * the highlighter's parent. UpdateSyntaxHighlighting sets the markers, reserved words and colours,
 * then calls rehighlight, since none of these settings reach the screen before that.
 */
#include "code_view.h"

#include <QCoreApplication>
#include <QFont>
#include <QTextBlock>

#include "labprog/setup_algorithm.h"

namespace zimo::labprog {

AlgorithmHighlighter::AlgorithmHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document) {
  setObjectName(QStringLiteral("AlgorithmHighlighter"));
}

bool AlgorithmHighlighter::LoadReservedWords(const QString& path) {
  const bool loaded = labprog::LoadReservedWords(path.toStdString(), params_.reserved_words);
  return loaded;
}

void AlgorithmHighlighter::SetForegroundColor(int token, const QColor& colour) {
  // operator[] adds a default format for a kind not yet seen, so a colour and a later style for
  // the same kind build up in one format.
  formats_[token].setForeground(colour);
}

void AlgorithmHighlighter::SetFontStyle(int token, int style) {
  QTextCharFormat& format = formats_[token];
  // Each call sets both weight and italic. For example, 1 gives bold, upright text; 2 gives
  // normal-weight italic; any other value gives normal, upright text.
  format.setFontWeight(style == 1 ? QFont::Bold : QFont::Normal);
  format.setFontItalic(style == 2);
}

QTextCharFormat AlgorithmHighlighter::FormatOf(int token) const {
  const auto it = formats_.find(token);
  // find is used rather than operator[], so asking about an unknown kind returns a default format
  // and does not add an entry.
  return it != formats_.end() ? it->second : QTextCharFormat();
}

void AlgorithmHighlighter::highlightBlock(const QString& text) {
  // Latin-1 has one byte per character, so the token starts and lengths the lexer counts in bytes
  // are also valid positions in `text`.
  const QByteArray line = text.toLatin1();
  for (const AlgorithmToken& token :
       LexAlgorithmLine(std::string_view(line.constData(), static_cast<size_t>(line.size())), params_)) {
    const auto it = formats_.find(token.kind);
    // Tokens of a kind with no format keep the editor's default look.
    if (it != formats_.end()) setFormat(token.start, token.length, it->second);
  }
}

CodeView::CodeView(QWidget* parent)
    : QPlainTextEdit(parent), highlighter_(new AlgorithmHighlighter(document())) {
  setObjectName(QStringLiteral("PrgView"));
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::Monospace);
  font.setPointSizeF(8.25);
  setFont(font);
  setLineWrapMode(QPlainTextEdit::NoWrap);
}

bool CodeView::LoadFile(const std::string& path) {
  std::string text;
  if (!ReadAlgorithmFile(path, text)) return false;
  SetText(text);
  return true;
}

void CodeView::SetText(const std::string& text) {
  // The explicit length keeps the bytes that follow a NUL, which a C-string conversion would drop.
  setPlainText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

// The document's raw text: the plain-text form would turn no-break spaces
// into blanks, and a save would then change bytes the student never
// touched.
std::string CodeView::Text() const {
  QString text = document()->toRawText();
  // toRawText separates blocks with U+2029, which is turned into a line feed here.
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  const QByteArray bytes = text.toLatin1();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::string CodeView::PositionText() const {
  const QTextCursor cursor = textCursor();
  return CaretPositionText(cursor.blockNumber(), cursor.positionInBlock());
}

void UpdateSyntaxHighlighting(CodeView* view, const QString& program_folder) {
  AlgorithmHighlighter* h = view->highlighter();
  AlgorithmLexParams& lex = h->lex_params();
  lex.comment_starts = {";", "//"};
  lex.string_marker = '"';
  // The list is emptied first, so words from an earlier call do not stay when neither file can be
  // read.
  h->ClearReservedWords();
  // Beside the program (a build tree), else where an installed program's
  // data lives: <prefix>/share/zimo beside <prefix>/bin.
  const QString file = QLatin1String(kReservedWordFile);
  // For example, a program folder of /opt/x/bin tries /opt/x/bin/qel.rw first and then
  // /opt/x/bin/../share/zimo/qel.rw.
  if (!h->LoadReservedWords(program_folder + QLatin1Char('/') + file)) {
    (void)h->LoadReservedWords(program_folder + QLatin1String("/../share/zimo/") + file);
  }
  h->SetForegroundColor(kTokenComment, QColor(128, 128, 128));
  h->SetForegroundColor(kTokenString, QColor(192, 0, 0));
  h->SetForegroundColor(kTokenReservedWord, QColor(0, 0, 128));
  h->SetForegroundColor(kTokenNumber, QColor(0, 80, 80));
  h->SetForegroundColor(kTokenOperator, QColor(128, 0, 128));
  for (int token : {kTokenIVariable, kTokenPVariable, kTokenQVariable, kTokenMVariable})
    h->SetForegroundColor(token, QColor(0, 128, 0));
  h->SetForegroundColor(kTokenDirective, QColor(128, 0, 128));
  h->SetFontStyle(kTokenComment, 2);
  h->SetFontStyle(kTokenReservedWord, 1);
  // Highlights every block again now, so text that is already loaded takes the new colours.
  h->rehighlight();
  view->setCursorWidth(2);
}

QString ProgramFolder() { return QCoreApplication::applicationDirPath(); }

}  // namespace zimo::labprog
