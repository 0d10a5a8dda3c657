/*
 * Builds the algorithm editor dialog: a menu bar, a CodeView, and a status label that follows the
 * view's caret. The constructor connects the menu actions to New, Load, SaveAs, SaveAndQuit and
 * the view's own edit slots, sets up highlighting, and opens the file named by the set-up's file
 * label. Loads and saves go through ReadAlgorithmFile and WriteAlgorithmFile. A failure is
 * reported through Refuse, and the label, view and caption change only after success. A successful
 * save goes through Announce, which steps the label through kNoFileSelected so the set-up side
 * always sees a change.
 */
#include "editor_form.h"

#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QVBoxLayout>

#include "labprog/startup.h"
#include "platform/message.h"

namespace zimo::labprog {

namespace {

QString Latin1(const std::string& text) { return QString::fromLatin1(text.c_str()); }

// A modal warning box with just OK; its answer is ignored.
void Refuse(const std::string& text, const char* caption) {
  (void)platform::ShowMessageBox(text, caption, platform::kMbOk | platform::kMbIconExclamation);
}

}  // namespace

EditorForm::EditorForm(SetupAlgorithm& setup, const AlgorithmWindowServices& services,
                       QWidget* parent)
    : QDialog(parent), setup_(setup), services_(services) {
  setObjectName(QStringLiteral("EditorForm"));
  // 7365 x 5820 twips at 15 twips a pixel.
  resize(491, 388);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QMenuBar(this);
  layout->setMenuBar(bar);
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("mnuFile"));
  QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
  edit->setObjectName(QStringLiteral("mnuEdit"));

  view_ = new CodeView(this);
  // Stretch 1 gives the view all the height the menu and status bar leave.
  layout->addWidget(view_, 1);
  auto* status = new QStatusBar(this);
  status->setObjectName(QStringLiteral("StatusBar"));
  status->setSizeGripEnabled(false);
  panel_ = new QLabel(status);
  panel_->setObjectName(QStringLiteral("StatusBarPanel"));
  status->addWidget(panel_, 1);
  layout->addWidget(status);

  connect(AddItem(file, "mnuFileNew", "&New"), &QAction::triggered, this, [this] { New(); });
  connect(AddItem(file, "mnuFileLoad", "&Load..."), &QAction::triggered, this, [this] { Load(); });
  file->addSeparator();
  connect(AddItem(file, "mnuFileSave", "&Save as..."), &QAction::triggered, this,
          [this] { (void)SaveAs(); });
  file->addSeparator();
  connect(AddItem(file, "mnuFileQuit", "Save changes and &quit"), &QAction::triggered, this,
          [this] { SaveAndQuit(); });
  // Closes without writing anything; the label keeps whatever the last load or save set.
  connect(AddItem(file, "mnuFileCancel", "&Cancel"), &QAction::triggered, this, &QDialog::reject);
  connect(AddItem(edit, "mnuEditUndo", "&Undo", QKeySequence(Qt::CTRL | Qt::Key_Z)),
          &QAction::triggered, view_, &QPlainTextEdit::undo);
  edit->addSeparator();
  connect(AddItem(edit, "mnuEditCut", "Cu&t", QKeySequence(Qt::SHIFT | Qt::Key_Delete)),
          &QAction::triggered, view_, &QPlainTextEdit::cut);
  connect(AddItem(edit, "mnuEditCopy", "&Copy", QKeySequence(Qt::CTRL | Qt::Key_Insert)),
          &QAction::triggered, view_, &QPlainTextEdit::copy);
  connect(AddItem(edit, "mnuEditPaste", "&Paste", QKeySequence(Qt::SHIFT | Qt::Key_Insert)),
          &QAction::triggered, view_, &QPlainTextEdit::paste);
  connect(AddItem(edit, "mnuEditDelete", "&Delete", QKeySequence(Qt::Key_Delete)),
          &QAction::triggered, this, [this] {
            QTextCursor cursor = view_->textCursor();
            cursor.removeSelectedText();
            view_->setTextCursor(cursor);
          });

  UpdateSyntaxHighlighting(view_, services_.program_folder);
  connect(view_, &QPlainTextEdit::cursorPositionChanged, this,
          [this] { panel_->setText(Latin1(view_->PositionText())); });
  // The panel is filled by hand because cursorPositionChanged only fires once the caret moves.
  panel_->setText(Latin1(CaretPositionText(0, 0)));

  // Opening: the label's file, or an empty text.
  const std::string name = setup_.file_label();
  if (name != kNoFileSelected) {
    std::string why;
    std::string text;
    if (ReadAlgorithmFile(name, text, &why)) {
      view_->SetText(text);
    } else {
      Refuse("The algorithm file " + name + " cannot be read: " + why + ".",
             "Load User Written Algorithm");
    }
  }
  // The caption becomes the label's name even when the read above failed or the label says no file
  // is selected.
  setWindowTitle(Latin1(name));
}

QAction* EditorForm::AddItem(QMenu* menu, const char* name, const char* caption,
                             const QKeySequence& shortcut) {
  QAction* action = menu->addAction(QString::fromLatin1(caption));
  action->setObjectName(QString::fromLatin1(name));
  if (!shortcut.isEmpty()) {
    action->setShortcut(shortcut);
    // WindowShortcut lets the key work anywhere in this dialog, not only while a menu is open.
    action->setShortcutContext(Qt::WindowShortcut);
  }
  addAction(action);
  return action;
}

QAction* EditorForm::Item(const char* name) const {
  // findChild searches recursively, so it finds actions owned by the menus. It returns null when
  // no action has that name.
  return findChild<QAction*>(QString::fromLatin1(name));
}

void EditorForm::New() {
  // Any answer other than Yes leaves the text, label and caption untouched.
  if (platform::ShowMessageBox("Are you sure?", kProgramTitle,
                               platform::kMbYesNo | platform::kMbIconQuestion) != platform::kIdYes)
    return;
  view_->clear();
  // With no file on the label, a later Save changes and quit goes through the save dialog.
  setup_.SetFileLabel(kNoFileSelected);
  setWindowTitle(QString());
}

void EditorForm::Load() {
  const std::string file = services_.choose_file(LoadAlgorithmDialog());
  // An empty path means the dialog was cancelled.
  if (file.empty()) return;
  std::string text;
  std::string why;
  if (!ReadAlgorithmFile(file, text, &why)) {
    Refuse("The algorithm file " + file + " cannot be read: " + why + ".",
           "Load User Written Algorithm");
    return;
  }
  setup_.SetFileLabel(file);
  view_->SetText(text);
  setWindowTitle(Latin1(file));
}

bool EditorForm::Save(const std::string& file) {
  std::string why;
  if (WriteAlgorithmFile(file, view_->Text(), &why)) return true;
  Refuse("The algorithm cannot be saved as " + file + ": " + why + ".",
         "Save User Written Algorithm");
  return false;
}

void EditorForm::Announce(const std::string& file) {
  // For example, saving again as a.alg while the label already reads a.alg would otherwise set the
  // same value. Stepping through kNoFileSelected makes two real changes.
  setup_.SetFileLabel(kNoFileSelected);
  setup_.SetFileLabel(file);
}

bool EditorForm::SaveAs() {
  const std::string file = services_.choose_file(SaveAlgorithmDialog());
  // If the dialog is cancelled, no write is attempted.
  if (file.empty() || !Save(file)) return false;
  Announce(file);
  setWindowTitle(Latin1(file));
  return true;
}

void EditorForm::SaveAndQuit() {
  const std::string name = setup_.file_label();
  // An empty label or kNoFileSelected falls back to the save dialog. Cancelling that dialog keeps
  // the editor open.
  if (!name.empty() && name != kNoFileSelected) {
    const std::string copy = name;
    // If the write fails, the editor stays open and the label is unchanged.
    if (!Save(copy)) return;
    Announce(copy);
    accept();
    return;
  }
  if (SaveAs()) accept();
}

}  // namespace zimo::labprog
