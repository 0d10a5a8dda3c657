// The algorithm windows on screen (offscreen): the set-up window's texts,
// its read-only view and spin, the colours of the algorithm's tokens, the
// frame's item that opens the window, and the editor's menus, shortcuts
// and file commands with their effect on the set-up window.
#include <gtest/gtest.h>

#include <QAction>
#include <algorithm>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "card_clock.h"
#include "card_path.h"
#include "cardsim/card.h"
#include "cardsim/personality.h"
#include "editor_form.h"
#include "fake_vocto_control.h"
#include "frame_menus.h"
#include "labprog/controller_link.h"
#include "labprog/configuration_file.h"
#include "labprog/experiment_configuration.h"
#include "labprog/hardware_dialogs.h"
#include "labprog/startup.h"
#include "platform/message.h"
#include "recording_fakes.h"
#include "setup_usr_form.h"
#include "temp_home.h"
#include "ui/qt_message_service.h"
#include "ui_test_support.h"

namespace zimo::labprog {
namespace algorithm_forms_test {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so carriage returns and any NUL or high bytes come back
// exactly as stored on disk. The byte-for-byte checks after a save rely on this, as does reading
// the personality file sent to the simulated card.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Converts the label's text to std::string so EXPECT_EQ can compare it with plain literals and
// print both sides when they differ.
std::string Text(const QLabel* label) { return label->text().toStdString(); }

// gtest builds a new fixture for each test. Each test therefore gets its own temporary folder, its
// own copy of the example algorithm, an empty message recorder and empty logs of dialogs and file
// choices.
class AlgorithmFormsTest : public ::testing::Test {
 protected:
  // The default settings are applied first. The example is then copied into the fresh temporary
  // folder, where the editor tests may overwrite it freely. copy_file throws if the destination
  // already exists, which cannot happen because each test has its own folder.
  AlgorithmFormsTest() {
    SetDefaultConfiguration(program);
    algorithm = (home.path() / "pid.alg").string();
    fs::copy_file(fs::path(LABPROG_EXAMPLES) / "linear_pid.alg", algorithm);
    services.choose_file = [this](const FileDialogSpec& spec) {
      asked.push_back(spec);
      if (chosen.empty()) return std::string();
      std::string file = chosen.front();
      chosen.erase(chosen.begin());
      return file;
    };
    services.show_dialog = [this](QDialog* dialog) {
      shown.push_back(dialog->objectName().toStdString());
      delete dialog;
    };
    // The reserved-word list is looked up from this folder. TokensAreDrawnByKind points it
    // elsewhere to show what happens when no list is found.
    services.program_folder = QStringLiteral(LABPROG_PROGRAM_DIR);
  }

  // The set-up window, opened from the settings.
  std::unique_ptr<SetupUSRForm> OpenSetup() {
    // The form reads program.Config when it is constructed, so a test must set
    // USRAlgorithmFilename before calling this.
    return std::make_unique<SetupUSRForm>(program, state, services);
  }
  template <typename T>
  T* Child(QWidget* window, const char* name) {
    // Looks the widget up by object name. EXPECT_NE (not ASSERT) records a missing name with that
    // name in the message, and the caller then receives nullptr.
    T* child = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  // Sends a press and a release straight to the widget with sendEvent. This is synchronous and
  // does not depend on focus or an active window, so it also works on a window that was never
  // shown. Pass text for keys that would insert characters; keys such as Backspace carry none.
  void Key(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(widget, &release);
  }

  // Members are constructed in declaration order. This comma expression creates the shared
  // QApplication before any member that may need it, and the member itself just holds true.
  bool application_ = (ui::testing::TestApplication(), true);
  zimo::testing::TempHome home;
  platform::MessageRecorder boxes;
  // Routes every message box to boxes for the fixture's lifetime. Being declared before program,
  // it is already in place when the program is built, and it is removed after the program is gone.
  platform::ScopedMessageService scoped_boxes{boxes};
  // Records the commands sent in link.sent and exposes OnlineFlag. Both are read by the Implement
  // checks.
  testing::RecordingCommandPath link;
  testing::RecordingShellWindows windows;
  // Takes references to link and windows, which is why those two are declared, and so constructed,
  // before it.
  LabProgram program{link, windows};
  StatusWindow state;
  AlgorithmWindowServices services;
  // Queue of answers for the next file dialogs, consumed from the front.
  std::vector<std::string> chosen;
  // Every file-dialog request, in order, so tests can check titles, kinds, flags and filters.
  std::vector<FileDialogSpec> asked;
  // Object names of the dialogs that were shown, in order.
  std::vector<std::string> shown;
  // Path of this test's private copy of linear_pid.alg.
  std::string algorithm;
};

// Reads the window title, the file label, the default sample period, the caret panel, an empty
// view and the script timer's 1000 ms interval. It then checks that Implement with no file only
// warns.
TEST_F(AlgorithmFormsTest, SetupWindowOpensWithItsTextsAndRefusesAnEmptyImplement) {
  auto form = OpenSetup();
  EXPECT_EQ(form->windowTitle().toStdString(), "Setup Control Algorithm");
  EXPECT_EQ(Text(Child<QLabel>(form.get(), "USRFilenameLabel")), "(no file selected)");
  EXPECT_EQ(Child<QLineEdit>(form.get(), "TsText")->text().toStdString(), "0.000884");
  EXPECT_EQ(Text(Child<QLabel>(form.get(), "StatusPanel")), " Line: 1,   Column: 1");
  EXPECT_TRUE(form->view()->toPlainText().isEmpty());
  EXPECT_TRUE(form->script_timer()->isActive());
  EXPECT_EQ(form->script_timer()->interval(), 1000);
  for (const char* name : {"LoadButton", "SetupButton", "ImplementButton", "AbortButton",
                           "SensorButton", "OKButton", "CancelButton"}) {
    EXPECT_TRUE(Child<QPushButton>(form.get(), name)->isEnabled()) << name;
  }
  // Marks the link online, so the refusal that follows can only come from the missing file name
  // and not from being offline.
  link.OnlineFlag = -1;
  Child<QPushButton>(form.get(), "ImplementButton")->click();
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last()->text, "No user code filename selected.");
  EXPECT_EQ(boxes.last()->caption, "Warning");
  // Masks with the icon bits so only the icon is compared; the button bits of the flags are
  // ignored.
  EXPECT_EQ(boxes.last()->flags & platform::kMbIconMask, platform::kMbIconError);
  EXPECT_TRUE(link.sent.empty());
}

// The spin step equals the smallest period. Down from 0.000884 stays at 0.000884, up gives
// 0.000884 + 0.000884 = 0.001768, and down again returns to 0.000884. OK with "0" is refused and
// keeps the window open; OK with 0.001768 stores the value and closes the window.
TEST_F(AlgorithmFormsTest, SpinButtonsStepTheBoxAndATooShortPeriodKeepsTheWindowOpen) {
  auto form = OpenSetup();
  auto* box = Child<QLineEdit>(form.get(), "TsText");
  auto* up = Child<QToolButton>(form.get(), "TsSpinUp");
  auto* down = Child<QToolButton>(form.get(), "TsSpinDown");
  down->click();
  EXPECT_EQ(box->text().toStdString(), "0.000884");
  up->click();
  EXPECT_EQ(box->text().toStdString(), "0.001768");
  down->click();
  EXPECT_EQ(box->text().toStdString(), "0.000884");

  // The window must be shown for isVisible to tell whether OK closed it.
  form->show();
  box->setText(QStringLiteral("0"));
  Child<QPushButton>(form.get(), "OKButton")->click();
  EXPECT_TRUE(form->isVisible());
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last()->text, "Sample period must be larger than .000884");
  EXPECT_EQ(boxes.last()->caption, "Bad Value");
  box->setText(QStringLiteral("0.001768"));
  Child<QPushButton>(form.get(), "OKButton")->click();
  EXPECT_FALSE(form->isVisible());
  // Exact double equality holds because the box text "0.001768" parses to the same double as the
  // literal.
  EXPECT_EQ(program.Config.Ts, 0.001768);
  EXPECT_EQ(program.Config.USRAlgorithmFilename, "(no file selected)");
}

// Typing changes nothing; the caret keys move the caret and the panel
// follows.
TEST_F(AlgorithmFormsTest, SetupViewIsReadOnlyButTheCaretMoves) {
  // A short algorithm of its own, so that the whole text fits the view.
  const std::string short_algorithm = (home.path() / "short.alg").string();
  {
    // Written in binary so the CRLF line ends reach the file unchanged. The six short lines fit
    // the view without scrolling.
    std::ofstream out(short_algorithm, std::ios::binary);
    out << "; PID position loop, short\r\n; for the caret\r\n#define KP 0.3\r\n"
           "BEGIN\r\nCONTROL_EFFORT = KP*(CMD_POS - ENC1_POS)\r\nEND\r\n";
  }
  program.Config.USRAlgorithmFilename = short_algorithm;
  auto form = OpenSetup();
  CodeView* view = form->view();
  const QString before = view->toPlainText();
  ASSERT_TRUE(before.startsWith(QStringLiteral("; PID position loop")));
  // A paste would then visibly change the text if the view accepted one.
  QApplication::clipboard()->setText(QStringLiteral("pasted"));
  // One key of each editing kind in turn: a character, Return, Backspace, Delete, Tab, Ctrl+V and
  // Shift+Insert. None of them may change the text.
  Key(view, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  Key(view, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  Key(view, Qt::Key_Backspace);
  Key(view, Qt::Key_Delete);
  Key(view, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
  Key(view, Qt::Key_V, Qt::ControlModifier);
  Key(view, Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(view->toPlainText(), before);

  auto* panel = Child<QLabel>(form.get(), "StatusPanel");
  Key(view, Qt::Key_Down);
  Key(view, Qt::Key_Down);
  Key(view, Qt::Key_Right);
  EXPECT_EQ(Text(panel), " Line: 3,   Column: 2");
  Key(view, Qt::Key_End);
  // "#define KP 0.3" is 14 characters long, so End puts the caret after the last one, at column 14
  // + 1 = 15.
  EXPECT_EQ(Text(panel), " Line: 3,   Column: 15");  // after "#define KP 0.3"
  Key(view, Qt::Key_Home);
  Key(view, Qt::Key_Up);
  EXPECT_EQ(Text(panel), " Line: 2,   Column: 1");
  // The whole text fits the shown view: Page Down goes to its last line.
  form->show();
  // The expected line comes from blockCount, so an empty block after the file's final line break
  // counts as the last line.
  Key(view, Qt::Key_PageDown);
  EXPECT_EQ(Text(panel), " Line: " + std::to_string(view->document()->blockCount()) +
                             ",   Column: 1");
  // After all the caret moves, the text is still exactly what was loaded.
  EXPECT_EQ(view->toPlainText(), before);
}

// Each token kind in its colour; comments italic, reserved words bold.
TEST_F(AlgorithmFormsTest, TokensAreDrawnByKind) {
  const std::string file = (home.path() / "kinds.alg").string();
  // The temporary stream is flushed and closed at the end of this statement, before the form reads
  // the file.
  std::ofstream(file, std::ios::binary)
      << "#define GAIN 0.5 ; half\r\n"
         "BEGIN // start\r\n"
         "IF(P110>1) CMD\"ENDG\"\r\n"
         "CONTROL_EFFORT = GAIN*ENC1_POS + i5 + Q3 + m100\r\n"
         "END\r\n";
  program.Config.USRAlgorithmFilename = file;
  auto form = OpenSetup();
  QTextDocument* document = form->view()->document();
  // line is a 0-based block number. The token is looked up by its first occurrence in that block.
  struct Row {
    int line;
    const char* token;
    QColor colour;
    bool bold, italic;
  };
  // RGB values of the six colours the view is expected to use for the token kinds.
  const QColor grey(128, 128, 128), red(192, 0, 0), navy(0, 0, 128), teal(0, 80, 80),
      purple(128, 0, 128), green(0, 128, 0);
  // "ENDG" stays red as part of a quoted string, even though it contains END. Variable names in
  // upper or lower case (P110, i5, Q3, m100) are green, while ">" is purple like "#define".
  const Row rows[] = {
      {0, "#define", purple, false, false}, {0, "0.5", teal, false, false},
      {0, "; half", grey, false, true},     {1, "BEGIN", navy, true, false},
      {1, "// start", grey, false, true},   {2, "IF", navy, true, false},
      {2, "P110", green, false, false},     {2, ">", purple, false, false},
      {2, "\"ENDG\"", red, false, false},   {3, "CONTROL_EFFORT", navy, true, false},
      {3, "ENC1_POS", navy, true, false},   {3, "i5", green, false, false},
      {3, "Q3", green, false, false},       {3, "m100", green, false, false},
      {4, "END", navy, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.token);
    const QTextBlock block = document->findBlockByNumber(row.line);
    // Every token here occurs first where it is meant. For example, "0.5" in "#define GAIN 0.5 ;
    // half" is found at index 8 + 5 = 13.
    const int at = static_cast<int>(block.text().indexOf(QString::fromLatin1(row.token)));
    ASSERT_GE(at, 0);
    const int length = static_cast<int>(std::strlen(row.token));
    bool covered = false;
    // Checks the format ranges attached to the block's layout. Only ranges that wholly cover the
    // token are checked, and at least one such range must exist.
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
      // Skips a range that starts after the token or ends before its last character. For "0.5" at
      // 13 with length 3, a range must start at or before 13 and end at or after 16.
      if (range.start > at || range.start + range.length < at + length) continue;
      covered = true;
      EXPECT_EQ(range.format.foreground().color(), row.colour);
      EXPECT_EQ(range.format.fontWeight() == QFont::Bold, row.bold);
      EXPECT_EQ(range.format.fontItalic(), row.italic);
    }
    EXPECT_TRUE(covered);
  }
  // A student's own macro name is plain text.
  const QTextBlock macro = document->findBlockByNumber(3);
  // GAIN sits at index 17 in "CONTROL_EFFORT = GAIN*...". No range may include that index, so a
  // user's macro name gets no colour at all.
  const int gain = static_cast<int>(macro.text().indexOf(QStringLiteral("GAIN")));
  for (const QTextLayout::FormatRange& range : macro.layout()->formats())
    EXPECT_FALSE(range.start <= gain && gain < range.start + range.length);
  // The caret is drawn 2 pixels wide.
  EXPECT_EQ(form->view()->cursorWidth(), 2);

  // Without "qel.rw" in the program's folder the words are plain; the
  // rest keeps its colours.
  services.program_folder = QString::fromStdString(home.path().string());
  auto bare = OpenSetup();
  const QTextBlock begin = bare->view()->document()->findBlockByNumber(1);
  ASSERT_EQ(begin.layout()->formats().size(), 1);
  EXPECT_EQ(begin.layout()->formats()[0].format.foreground().color(), grey);

  // An installed program: none beside it in bin/, the words in share/zimo/.
  const fs::path prefix = home.path() / "prefix";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share" / "zimo");
  std::ofstream(prefix / "share" / "zimo" / "qel.rw") << "BEGIN END\n";
  services.program_folder = QString::fromStdString((prefix / "bin").string());
  auto installed = OpenSetup();
  const QTextBlock installed_begin = installed->view()->document()->findBlockByNumber(1);
  ASSERT_FALSE(installed_begin.layout()->formats().isEmpty());
  // The block's first range is taken to be BEGIN's, which opens the line. It must be navy and
  // bold, proving the list under share was read.
  EXPECT_EQ(installed_begin.layout()->formats()[0].format.foreground().color(), navy);
  EXPECT_EQ(installed_begin.layout()->formats()[0].format.fontWeight(), QFont::Bold);
}

// The window's one-shot timer, fired at once here: outside a batch run it
// does nothing; in one (offline) it presses OK and the window closes.
TEST_F(AlgorithmFormsTest, ScriptTimerPressesOkOnlyInABatchRun) {
  program.Config.USRAlgorithmFilename = algorithm;
  auto form = OpenSetup();
  form->show();
  // Emits timeout directly instead of waiting out the 1000 ms interval. Outside a batch run the
  // window stays open.
  ASSERT_TRUE(QMetaObject::invokeMethod(form->script_timer(), "timeout"));
  EXPECT_TRUE(form->isVisible());

  // Batch mode, with no file in the settings. The period and file label are then filled in by hand
  // before the timer fires.
  program.BatchModeFlag = -1;
  program.Config.USRAlgorithmFilename = "";
  auto batch = OpenSetup();
  batch->show();
  Child<QLineEdit>(batch.get(), "TsText")->setText(QStringLiteral("0.001768"));
  // Sets the label through the form's setup object. OK then stores that label as the settings'
  // file name.
  batch->setup().SetFileLabel(algorithm);
  ASSERT_TRUE(QMetaObject::invokeMethod(batch->script_timer(), "timeout"));
  EXPECT_FALSE(batch->isVisible());
  // The timer pressed OK: the dialog closed as accepted and copied the period and file into the
  // settings. Nothing went to the card because the link stays offline.
  EXPECT_EQ(batch->result(), QDialog::Accepted);
  EXPECT_EQ(program.Config.Ts, 0.001768);
  EXPECT_EQ(program.Config.USRAlgorithmFilename, algorithm);
  EXPECT_TRUE(link.sent.empty());
}

TEST_F(AlgorithmFormsTest, FrameItemOpensTheSetupWindow) {
  auto control = std::make_shared<testing::FakeVoctoControl>();
  VoctoClass vocto{control};
  ControllerLink real_link{vocto, state};
  LabProgram frame_program{real_link, windows};
  // The link and the program refer to each other, so the program pointer can only be set once both
  // exist.
  real_link.set_program(&frame_program);
  MainMdiForm frame;
  std::vector<std::string> opened;
  FrameServices frame_services;
  frame_services.choose_file = [](const FileDialogSpec&) { return std::string(); };
  // Records each opened dialog as "objectName title" and deletes it instead of running it.
  frame_services.show_dialog = [&](QDialog* dialog) {
    opened.push_back(dialog->objectName().toStdString() + " " +
                     dialog->windowTitle().toStdString());
    delete dialog;
  };
  // Quitting is made a no-op, so no menu command can end the process during the test.
  frame_services.quit = [] {};
  FrameMenus menus(frame, frame_program, state, vocto, real_link, std::move(frame_services));
  QAction* item = frame.Item("mnuSetupControl");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text().toStdString(), "&Control Algorithm...");
  // Triggering the item must open exactly one dialog, the set-up window with its title.
  item->trigger();
  EXPECT_EQ(opened, std::vector<std::string>{"SetupUSRForm Setup Control Algorithm"});
}

// The editor, opened from the set-up window on its file (or none).
class EditorTest : public AlgorithmFormsTest {
 protected:
  void Open(bool with_file) {
    // The editor is a Qt child of the set-up window. Resetting the set-up window first would let
    // Qt delete the editor, and the editor's unique_ptr would then delete it a second time.
    editor.reset();  // a child of the set-up window
    setup.reset();
    // Set before the set-up window is built, because the window reads the file name while it is
    // constructed.
    program.Config.USRAlgorithmFilename = with_file ? algorithm : "";
    setup = OpenSetup();
    // The editor works on the set-up window's setup object. Its load, save and quit commands
    // therefore reach that window's label and view.
    editor = std::make_unique<EditorForm>(setup->setup(), services, setup.get());
    editor->show();
  }
  std::string EditorText() const { return editor->view()->Text(); }
  std::string SetupText() const { return setup->view()->Text(); }
  // The set-up window's current file label, which can be kNoFileSelected.
  std::string Label() const { return setup->setup().file_label(); }
  // Triggers a menu item by its object name. The ASSERT ends only this helper; the caller goes on.
  void Pick(const char* item) {
    QAction* action = editor->Item(item);
    ASSERT_NE(action, nullptr) << item;
    action->trigger();
  }

  std::unique_ptr<SetupUSRForm> setup;
  std::unique_ptr<EditorForm> editor;
};

TEST_F(EditorTest, MenusHoldTheirItemsAndShortcuts) {
  Open(false);
  struct Row {
    const char* name;
    const char* caption;
    QKeySequence keys;
  };
  // An empty QKeySequence means the item has no shortcut; only the Edit items have one.
  const Row rows[] = {
      {"mnuFileNew", "&New", {}},
      {"mnuFileLoad", "&Load...", {}},
      {"mnuFileSave", "&Save as...", {}},
      {"mnuFileQuit", "Save changes and &quit", {}},
      {"mnuFileCancel", "&Cancel", {}},
      {"mnuEditUndo", "&Undo", QKeySequence(Qt::CTRL | Qt::Key_Z)},
      {"mnuEditCut", "Cu&t", QKeySequence(Qt::SHIFT | Qt::Key_Delete)},
      {"mnuEditCopy", "&Copy", QKeySequence(Qt::CTRL | Qt::Key_Insert)},
      {"mnuEditPaste", "&Paste", QKeySequence(Qt::SHIFT | Qt::Key_Insert)},
      {"mnuEditDelete", "&Delete", QKeySequence(Qt::Key_Delete)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QAction* action = editor->Item(row.name);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text().toStdString(), row.caption);
    EXPECT_EQ(action->shortcut(), row.keys);
  }
}

// The keys do their work: type, undo, select and cut, paste, copy.
TEST_F(EditorTest, ShortcutsUndoCutCopyAndPaste) {
  Open(false);
  // Shortcuts only fire in the active window, so the editor is activated and the view given focus
  // before any keys are sent.
  editor->activateWindow();
  QApplication::setActiveWindow(editor.get());
  CodeView* view = editor->view();
  view->setFocus();
  QTest::keyClicks(view, QStringLiteral("P1=2"));
  EXPECT_EQ(EditorText(), "P1=2");
  // One Ctrl+Z removes all four typed characters at once, leaving the view empty.
  QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(EditorText(), "");
  QTest::keyClicks(view, QStringLiteral("GAIN"));
  // Shift+Home selects "GAIN" back to the start of the line. Ctrl+Insert copies it, and
  // Shift+Delete cuts it.
  QTest::keyClick(view, Qt::Key_Home, Qt::ShiftModifier);
  QTest::keyClick(view, Qt::Key_Insert, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "GAIN");
  EXPECT_EQ(EditorText(), "GAIN");
  QTest::keyClick(view, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(EditorText(), "");
  // Pasting twice gives "GAINGAIN". Shift+Home then selects all eight characters, and Delete
  // without Shift removes the selection without touching the clipboard.
  QTest::keyClick(view, Qt::Key_Insert, Qt::ShiftModifier);
  QTest::keyClick(view, Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(EditorText(), "GAINGAIN");
  QTest::keyClick(view, Qt::Key_Home, Qt::ShiftModifier);
  QTest::keyClick(view, Qt::Key_Delete);
  EXPECT_EQ(EditorText(), "");
  EXPECT_EQ(Text(Child<QLabel>(editor.get(), "StatusBarPanel")), " Line: 1,   Column: 1");
}

TEST_F(EditorTest, EdgeCases) {
  const std::string other = (home.path() / "other.alg").string();
  const std::string saved = (home.path() / "saved.alg").string();
  std::ofstream(other, std::ios::binary) << "BEGIN\r\nP1=1\r\nEND\r\n";
  // Per row: answers queued for Yes/No boxes, files queued for file dialogs, and menu items
  // triggered in order. Then the expected caption, label, visibility and box count.
  struct Row {
    const char* what;
    bool with_file;
    std::vector<int> answers;
    std::vector<std::string> files;
    std::vector<const char*> picks;
    // Afterwards:
    const char* caption;  // "@" the algorithm, "=" the last file chosen
    const char* label;
    bool open;
    size_t boxes;
  };
  // The folder "no" does not exist, so writing there fails.
  const std::string unwritable = (home.path() / "no" / "such.alg").string();
  const Row rows[] = {
      {"opening without a file", false, {}, {}, {}, "(no file selected)", "(no file selected)",
       true, 0},
      {"New answered No", true, {platform::kIdNo}, {}, {"mnuFileNew"}, "@", "@", true, 1},
      {"New answered Yes, then save-and-quit asks and is cancelled", true, {platform::kIdYes},
       {""}, {"mnuFileNew", "mnuFileQuit"}, "", "(no file selected)", true, 1},
      {"save-and-quit with a file saves over it without a dialog", true, {}, {},
       {"mnuFileQuit"}, "@", "@", false, 0},
      {"load another file", true, {}, {other}, {"mnuFileLoad"}, "=", "=", true, 0},
      {"a cancelled load", true, {}, {""}, {"mnuFileLoad"}, "@", "@", true, 0},
      {"a load that cannot be read", true, {}, {home.path().string()}, {"mnuFileLoad"}, "@",
       "@", true, 1},
      {"save as a new file", true, {}, {saved}, {"mnuFileSave"}, "=", "=", true, 0},
      {"a save that cannot be written", true, {}, {unwritable}, {"mnuFileSave"}, "@", "@",
       true, 1},
      {"save-and-quit without a file, saved under a chosen name", false, {}, {saved},
       {"mnuFileQuit"}, "=", "=", false, 0},
      {"Cancel discards the text", true, {}, {}, {"mnuFileCancel"}, "@", "@", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts clean: no saved file, the algorithm reset to two lines, no boxes, no logged
    // dialogs, and fresh windows.
    fs::remove(saved);
    std::ofstream(algorithm, std::ios::binary) << "BEGIN\r\nEND\r\n";
    boxes.Clear();
    asked.clear();
    Open(row.with_file);
    // Appending a line marks the text as edited, so New and Cancel have unsaved changes to deal
    // with.
    editor->view()->appendPlainText(QStringLiteral("; edited"));
    const std::string edited = EditorText();
    for (int answer : row.answers) boxes.QueueAnswer(answer);
    chosen = row.files;
    for (const char* pick : row.picks) Pick(pick);
    // The last file queued for the row, or empty if none. "=" expands to it, and a failed load or
    // save must name it.
    const std::string last = row.files.empty() ? std::string() : row.files.back();
    auto expand = [&](const char* what) {
      // For example, "load another file" expands "=" to other.alg's path for both caption and
      // label, while "a cancelled load" expands "@" to the algorithm's path.
      return std::string(what) == "@" ? algorithm : std::string(what) == "=" ? last : what;
    };
    EXPECT_EQ(editor->windowTitle().toStdString(), expand(row.caption));
    EXPECT_EQ(Label(), expand(row.label));
    EXPECT_EQ(editor->isVisible(), row.open);
    EXPECT_EQ(boxes.count(), row.boxes);
    // rfind with position 0 only matches at the start, so this checks that the editor's panel
    // begins with " Line:".
    EXPECT_EQ(Text(Child<QLabel>(editor.get(), "StatusBarPanel")).rfind(" Line:", 0), 0u);
    // The set-up window shows what its label names.
    const std::string label_file = Label() == kNoFileSelected ? "" : Label();
    std::string on_disk;
    if (!label_file.empty()) (void)ReadAlgorithmFile(label_file, on_disk);
    EXPECT_EQ(SetupText(), on_disk);
    // A row with a queued answer and one box met New's confirmation, which asks Yes/No with the
    // question icon under the program's title.
    if (row.boxes == 1 && !row.answers.empty()) {
      EXPECT_EQ(boxes.last()->text, "Are you sure?");
      EXPECT_EQ(boxes.last()->caption, kProgramTitle);
      EXPECT_EQ(boxes.last()->flags, platform::kMbYesNo | platform::kMbIconQuestion);
    }
    if (row.boxes == 1 && row.answers.empty()) {
      // A failed load or save: the editor's text stays.
      EXPECT_EQ(EditorText(), edited);
      // The failure box must name the file involved. For the unreadable load this is the home
      // folder's own path.
      EXPECT_NE(boxes.last()->text.find(last), std::string::npos) << boxes.last()->text;
    }
  }
}

TEST_F(EditorTest, SavingTheShownFileReloadsTheSetupView) {
  Open(true);
  const std::string before = SetupText();
  editor->view()->setPlainText(QStringLiteral("BEGIN\nP5=5\nEND"));
  // Saving over the file the set-up window shows must reload that window's view.
  chosen = {algorithm};
  Pick("mnuFileSave");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Save User Written Algorithm");
  EXPECT_EQ(asked[0].kind, FileDialogSpec::kSave);
  // The save dialog uses flags 14, and the Load button's dialog uses 12. The filter is written as
  // pipe-separated description and pattern pairs.
  EXPECT_EQ(asked[0].flags, 14);
  EXPECT_EQ(asked[0].default_ext, "*.alg");
  EXPECT_EQ(asked[0].filter, "Algorithm Files (*.alg)|*.alg|All files (*.*)|*.*");
  EXPECT_NE(SetupText(), before);
  EXPECT_EQ(SetupText(), "BEGIN\nP5=5\nEND");
  // The view's line feeds are written as CRLF, and no line break is added after the last line:
  // "BEGIN\nP5=5\nEND" becomes "BEGIN\r\nP5=5\r\nEND".
  EXPECT_EQ(ReadFile(algorithm), "BEGIN\r\nP5=5\r\nEND");
  EXPECT_EQ(Label(), algorithm);

  // The set-up window's Edit button opens the editor on its file.
  Child<QPushButton>(setup.get(), "SetupButton")->click();
  // The Edit button opens the editor through show_dialog, which only records and deletes it.
  EXPECT_EQ(shown, std::vector<std::string>{"EditorForm"});
  chosen = {algorithm};
  Child<QPushButton>(setup.get(), "LoadButton")->click();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].title, "Load User Written Algorithm");
  EXPECT_EQ(asked[1].flags, 12);
}

// Load reaches the set-up window (label and view) before the editor's own
// view and caption change.
TEST_F(EditorTest, LoadUpdatesTheSetupWindowFirst) {
  const std::string other = (home.path() / "other.alg").string();
  std::ofstream(other, std::ios::binary) << "BEGIN\r\nP1=1\r\nEND\r\n";
  Open(true);
  const std::string before = EditorText();
  std::vector<std::string> seen;
  // Each change of the set-up view records the label, the editor's text and the editor's caption
  // at that moment. Using setup as context disconnects the lambda when the window is destroyed.
  QObject::connect(setup->view(), &QPlainTextEdit::textChanged, setup.get(), [&] {
    seen.push_back(Label() + " | " + EditorText() + " | " +
                   editor->windowTitle().toStdString());
  });
  chosen = {other};
  Pick("mnuFileLoad");
  ASSERT_FALSE(seen.empty());
  // At the last change of the set-up view, the label already names the new file while the editor
  // still shows its old text and caption.
  EXPECT_EQ(seen.back(), other + " | " + before + " | " + algorithm);
  EXPECT_EQ(SetupText(), "BEGIN\nP1=1\nEND\n");
  EXPECT_EQ(EditorText(), "BEGIN\nP1=1\nEND\n");
  EXPECT_EQ(editor->windowTitle().toStdString(), other);
}

// Saving writes back every byte the student did not touch: a NUL, a
// no-break space and other control bytes in an algorithm file survive the
// editor's open and save-and-quit, and the set-up view shows them too.
TEST_F(EditorTest, SaveKeepsEveryByteOfTheFile) {
  // The length is given explicitly because of the NUL. The literal is split after \xa0 so that '2'
  // is not read as part of the hex escape. Counting gives 31 bytes.
  const std::string bytes("BEGIN\r\nP1=1\0;x\r\nP2=\xa0" "2\t\f\x1f\r\nEND\r\n", 31);
  std::ofstream(algorithm, std::ios::binary) << bytes;
  Open(true);
  // The same bytes with each CRLF turned into LF: 31 − 4 = 27.
  const std::string text("BEGIN\nP1=1\0;x\nP2=\xa0" "2\t\f\x1f\nEND\n", 27);
  EXPECT_EQ(EditorText(), text);
  EXPECT_EQ(SetupText(), text);
  // Save-and-quit on an open file writes without a dialog or box. The file must then equal the
  // original bytes.
  Pick("mnuFileQuit");
  EXPECT_FALSE(editor->isVisible());
  EXPECT_EQ(boxes.count(), 0u);
  EXPECT_EQ(ReadFile(algorithm), bytes);
}

// The keyboard is not caught in the read-only view: Tab and Shift+Tab go
// on to the window's other controls, and the text stays as it was.
TEST_F(AlgorithmFormsTest, TabLeavesTheSetupView) {
  program.Config.USRAlgorithmFilename = algorithm;
  auto form = OpenSetup();
  form->show();
  // Focus moves with Tab only in the active window, so the window is shown and activated first.
  QApplication::setActiveWindow(form.get());
  const QString before = form->view()->toPlainText();
  // Both directions: Tab and Shift+Tab must each move focus off the view, which is focused again
  // before each key.
  for (const Qt::KeyboardModifier modifier : {Qt::NoModifier, Qt::ShiftModifier}) {
    form->view()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), form->view());
    QTest::keyClick(form->view(), Qt::Key_Tab, modifier);
    EXPECT_NE(QApplication::focusWidget(), form->view()) << modifier;
  }
  EXPECT_EQ(form->view()->toPlainText(), before);
  EXPECT_TRUE(form->isVisible());
}

// The levitation example on its simulated plant, implemented from the set-up
// window as a student does (Load, then Implement): the algorithm closes the
// loop on the two position sensors as soon as it runs, so their calibration
// must be on the card first. The lower magnet then holds 5 mm (500 counts of
// 10 um) above its stop; on raw counts the loop would push it against a rail.
class LevitationImplementTest : public ::testing::Test {
 protected:
  // previous_ is captured in the initializer list, before the body changes into the work folder.
  // The destructor changes back, so relative paths during the test resolve inside the temporary
  // folder.
  LevitationImplementTest() : previous_(fs::current_path()) {
    ui::testing::TestApplication();
    const fs::path dir = home_.path() / "work";
    fs::create_directories(dir);
    fs::current_path(dir);
    // Each line the card refused is reported as a failure, but the fixture goes on so the tests
    // still run.
    for (const std::string& refused : cardsim::DownloadPersonality(
             card_, ReadFile(fs::path(LABPROG_PERSONALITIES) / "maglev.zko"))) {
      ADD_FAILURE() << refused;
    }
    LoadConfiguration(program_, (fs::path(LABPROG_EXAMPLES) / "maglev_step.cfg").string());
    // The apparatus code is set as the card reports it, because the loaded settings may not match.
    program_.Config.ApparatusCode = kMagneticLevitationPlant;  // as the card reports it
    // The configuration names the algorithm relative to the examples folder.
    algorithm_ = (fs::path(LABPROG_EXAMPLES) / program_.Config.USRAlgorithmFilename).string();
    // Every file dialog answers with the example algorithm, so the Load button always picks it.
    services_.choose_file = [this](const FileDialogSpec&) { return algorithm_; };
    services_.show_dialog = [](QDialog* dialog) { delete dialog; };
    services_.program_folder = QStringLiteral(LABPROG_PROGRAM_DIR);
  }
  ~LevitationImplementTest() override { fs::current_path(previous_); }

  // A card of the older model running the maglev plant. By the conversion CardPacedClock uses,
  // IVar(10) / 8388608 ms, i10 = 7427414 gives a servo cycle of about 0.885 ms.
  static cardsim::CardModel LevitationCard() {
    cardsim::CardModel model = cardsim::CardModel::Older();
    model.i10 = 7427414;
    model.plant = "maglev";
    return model;
  }
  // Load, then Implement, in the set-up window; what Implement did.
  ImplementResult LoadAndImplement() {
    // The form lives only for this call. Load picks algorithm_, sent is cleared so that only
    // Implement's commands remain, and the result is read back from the setup object.
    SetupUSRForm form(program_, state_, services_);
    form.show();
    form.findChild<QPushButton*>(QStringLiteral("LoadButton"))->click();
    EXPECT_EQ(form.setup().file_label(), algorithm_);
    link_.sent.clear();
    form.findChild<QPushButton*>(QStringLiteral("ImplementButton"))->click();
    return form.setup().last_implement();
  }

  zimo::testing::TempHome home_;
  fs::path previous_;
  platform::MessageRecorder boxes_;
  platform::ScopedMessageService scoped_boxes_{boxes_};
  // card_ is declared before the clock and the path so that it exists when they bind to it, and it
  // is destroyed after them.
  cardsim::Card card_{LevitationCard()};
  testing::CardClock clock_{card_};
  // Installs the card's clock as the program's clock while the fixture lives.
  platform::ScopedClock scoped_clock_{clock_};
  testing::CardPath link_{card_};
  testing::RecordingShellWindows windows_;
  LabProgram program_{link_, windows_};
  StatusWindow state_;
  AlgorithmWindowServices services_;
  std::string algorithm_;
};

TEST_F(LevitationImplementTest, ImplementSendsTheCalibrationBeforeTheAlgorithmRuns) {
  // The test relies on the example settings holding a calibration, with SensorMode equal to 1.
  ASSERT_EQ(program_.Config.SensorMode, 1);
  ASSERT_EQ(LoadAndImplement(), ImplementResult::kImplemented);
  EXPECT_EQ(boxes_.count(), 0u);
  // The settings' calibration, as the sensor dialog sends it, before
  // anything else Implement sends.
  ASSERT_GE(link_.sent.size(), 10u);
  // The first ten commands are the calibration, from M906=1 to M777=1, before anything else
  // Implement sends.
  EXPECT_EQ(std::vector<std::string>(link_.sent.begin(), link_.sent.begin() + 10),
            (std::vector<std::string>{"M906=1", "P750=10760400", "P751=130370.2",
                                      "P752=-935.04", "P753=-.0114009", "P754=-10760400",
                                      "P755=-130370.2", "P756=4935.04", "P757=.0114009",
                                      "M777=1"}));
  EXPECT_NE(std::find(link_.sent.begin(), link_.sent.end(), "#4J/"), link_.sent.end());
  // The loop, left to itself for 1.5 s, takes the lower magnet to its hold
  // height and keeps it there.
  for (int i = 0; i < 1700; ++i) card_.AdvanceServo(1);
  EXPECT_NEAR(card_.MotorPosition(5), 500, 10);
}

// The card misses the compiled algorithm's first line (it disables the
// compiled programs) and answers again: the download window stops there and
// says so, and Implement enables nothing of a program the card holds only in
// part.
TEST_F(LevitationImplementTest, ALineTheCardMissedStopsTheImplement) {
  // The card leaves this one line unanswered, so the download must end there.
  card_.script().SilenceAtLine("DISABLE PLCC 0..31", 1);
  EXPECT_EQ(LoadAndImplement(), ImplementResult::kNotImplemented);
  // The missed line must be the last command sent.
  const auto missed = std::find(link_.sent.begin(), link_.sent.end(), "DISABLE PLCC 0..31");
  ASSERT_NE(missed, link_.sent.end());
  EXPECT_EQ(missed + 1, link_.sent.end());
  // No clear, setting or enable command, and no jog of motor 4, may follow the missed line.
  for (const char* command : {"cls", "I5=3", "enaplcc0", "enaplc0", "#4J/"}) {
    EXPECT_EQ(std::count(missed, link_.sent.end(), command), 0) << command;
  }
  ASSERT_EQ(boxes_.count(), 1u);
  EXPECT_EQ(boxes_.last()->text,
            "The controller stopped answering during the download (line 1 of plc0.56k). Please "
            "download again before using system.");
  EXPECT_EQ(boxes_.last()->caption, "Notice");
  EXPECT_EQ(program_.Link.LastLinkStatus, 0);
}

TEST_F(LevitationImplementTest, WithoutACalibrationImplementSaysSoAndSendsNothing) {
  // Without a calibration, Implement must refuse before sending anything. It shows one box and
  // beeps once.
  program_.Config.SensorMode = 0;
  EXPECT_EQ(LoadAndImplement(), ImplementResult::kNoSensorCalibration);
  ASSERT_EQ(boxes_.count(), 1u);
  EXPECT_EQ(boxes_.last()->text,
            "The magnetic levitation plant's sensors are not calibrated, so the algorithm would "
            "run on raw sensor counts. Set up the sensor calibration (Setup > Setup Sensor "
            "Calibration...) and implement the algorithm again.");
  EXPECT_EQ(boxes_.last()->caption, program_.ProgramTitle);
  EXPECT_TRUE(link_.sent.empty());
  EXPECT_EQ(windows_.beeps, 1);
  // The box as the program shows it, for the gallery.
  const auto box = ui::MakeMessageBox(boxes_.last()->text, boxes_.last()->caption,
                                      boxes_.last()->flags);
  box->show();
  ui::testing::SavePicture(box.get(), ui::testing::GalleryDir() / "kabrun32-implement-uncalibrated.png");
}

}  // namespace
}  // namespace algorithm_forms_test
}  // namespace zimo::labprog
