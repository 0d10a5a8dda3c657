// The algorithm editor: the file the set-up window's label names, in an
// editable code view under a File and an Edit menu, the caret's place in
// the status bar. Every load or save writes its file name back through the
// set-up window's label, which reloads that window's view. A load or save
// the editor cannot do says why in a box and changes nothing: the editor
// stays open with its text, caption and label as they were.
#pragma once

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <string>

#include "code_view.h"
#include "labprog/setup_algorithm.h"
#include "setup_usr_form.h"

namespace zimo::labprog {

class EditorForm : public QDialog {
 public:
  EditorForm(SetupAlgorithm& setup, const AlgorithmWindowServices& services,
             QWidget* parent = nullptr);

  CodeView* view() const { return view_; }
  QAction* Item(const char* name) const;

 private:
  QAction* AddItem(QMenu* menu, const char* name, const char* caption,
                   const QKeySequence& shortcut = QKeySequence());
  void New();
  void Load();
  // Saves under a name from the save dialog; false when cancelled or the
  // file could not be written.
  bool SaveAs();
  void SaveAndQuit();
  bool Save(const std::string& file);
  // The label through "(no file selected)" to `file`, so that the set-up
  // window reloads it even when it already showed that name.
  void Announce(const std::string& file);

  SetupAlgorithm& setup_;
  AlgorithmWindowServices services_;
  CodeView* view_;
  QLabel* panel_;
};

}  // namespace zimo::labprog
