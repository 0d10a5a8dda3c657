/*
 * Builds two Qt dialogs over model objects: TrajConForm offers one radio button per shape from
 * ShapeSelection, and its Setup opens a TrajectoryParameterForm for the chosen shape and
 * trajectory. The parameter form lays out a label and a line edit for each ParameterDialog field
 * and runs that field's range check on every text change or when the box loses focus. A failed
 * check puts the focus back in the box. Shape 6 adds a linear or logarithmic sweep choice and
 * shape 7 a splined check box. OK hands all texts, edit flags and choices to ParameterDialog::Ok
 * and closes only when that accepts them.
 */
#include "trajectory_forms.h"

#include <QAction>
#include <QEvent>
#include <QFileDialog>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "lab_windows.h"

namespace zimo::labprog {
namespace {

// Passing c_str means the text is read only up to its first NUL.
QString Latin1(const std::string& text) { return QString::fromLatin1(text.c_str()); }

// Object names matter: the constructor finds widgets by name when it builds the focus order.
QPushButton* Button(QWidget* parent, const char* text, const char* name) {
  auto* button = new QPushButton(QString::fromLatin1(text), parent);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

}  // namespace

TrajectoryParameterForm::TrajectoryParameterForm(LabProgram& program, int shape, int trajectory,
                                                 MainMdiForm* frame, QWidget* parent)
    : QDialog(parent), dialog_(program, shape, trajectory), frame_(frame) {
  // Boxes are named after field.box for the same reason, so the model's focus_order names can
  // reach them through findChild.
  setObjectName(Latin1(dialog_.name()));
  setWindowTitle(Latin1(dialog_.caption()));
  // A cancelled file dialog returns an empty QString, which becomes "" and is ignored by the
  // Browse handler.
  choose_file = [this] {
    return QFileDialog::getOpenFileName(this, QStringLiteral("Load Defined Trajectory"), QString(),
                                        QStringLiteral("Trajectory Files (*.trj);;All files (*.*)"))
        .toLatin1()
        .toStdString();
  };

  auto* fields = new QGridLayout();
  const QFont courier(QStringLiteral("Courier New"));
  for (size_t i = 0; i < dialog_.fields().size(); ++i) {
    const ParameterDialog::Field& field = dialog_.fields()[i];
    auto* label = new QLabel(Latin1(field.label), this);
    label->setObjectName(QStringLiteral("zLabel%1").arg(i));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // shown() is indexed in step with fields(), so the model must supply one shown text per field.
    auto* box = new QLineEdit(Latin1(dialog_.shown()[i]), this);
    box->setObjectName(Latin1(field.box));
    box->setFont(courier);
    label->setBuddy(box);
    fields->addWidget(label, static_cast<int>(i), 0);
    fields->addWidget(box, static_cast<int>(i), 1);
    boxes_.push_back(box);
    // Three cases: checked on every text change, checked on focus loss through eventFilter when
    // check_kind >= 0, or left to dialog_.Ok alone.
    if (field.check_on_change) {
      const int index = static_cast<int>(i);
      // The index is captured by value; boxes_[index] exists because the box was pushed just
      // above.
      connect(box, &QLineEdit::textChanged, this, [this, index](const QString& text) {
        if (!dialog_.Check(index, text.toLatin1().toStdString())) boxes_[index]->setFocus();
      });
      // The text it opens with is a change too: a stored value out of range
      // says so while the dialog opens.
      if (!dialog_.Check(index, box->text().toLatin1().toStdString())) box->setFocus();
    } else if (field.check_kind >= 0) {
      box->installEventFilter(this);
    }
    if (field.kind == ParameterDialog::Kind::kFile) {
      QPushButton* browse = Button(this, "&Browse...", "BrowseButton");
      fields->addWidget(browse, static_cast<int>(i), 2);
      connect(browse, &QPushButton::clicked, this, [this, box] {
        const std::string chosen = choose_file();
        if (!chosen.empty()) {
          box->setText(Latin1(chosen));
          // setText clears the modified flag, and Ok passes isModified as "edited", so a browsed
          // file must be marked by hand.
          box->setModified(true);
        }
      });
    }
  }
  // Extra rows go below the fields: with 4 fields, the sweep group takes row 4 and the spline box
  // the next free row.
  int next_row = static_cast<int>(dialog_.fields().size());
  if (dialog_.shape() == 6) {
    auto* frame_box = new QGroupBox(this);
    frame_box->setObjectName(QStringLiteral("zFrame"));
    auto* column = new QVBoxLayout(frame_box);
    const char* captions[2] = {"L&inear sweep", "Lo&garithmic sweep"};
    for (int k = 0; k < 2; ++k) {
      sweep_[k] = new QRadioButton(QString::fromLatin1(captions[k]), frame_box);
      sweep_[k]->setObjectName(QStringLiteral("SweepRButton%1").arg(k));
      column->addWidget(sweep_[k]);
    }
    sweep_[dialog_.logarithmic() ? 1 : 0]->setChecked(true);
    fields->addWidget(frame_box, next_row++, 0, 1, 2);
  }
  if (dialog_.shape() == 7) {
    spline_ = new QCheckBox(QStringLiteral("Treat data as &splined"), this);
    spline_->setObjectName(QStringLiteral("SplineCButton"));
    spline_->setChecked(dialog_.splined());
    fields->addWidget(spline_, next_row++, 1);
  }

  QPushButton* ok = Button(this, "OK", "OKButton");
  QPushButton* cancel = Button(this, "Cancel", "CancelButton");
  // Without autoDefault, a focused button does not become the default that Enter would press.
  ok->setAutoDefault(false);
  cancel->setAutoDefault(false);
  connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The ramp dialog has its buttons side by side under the fields, the
  // others one above the other at the right.
  if (dialog_.shape() == 2) {
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    auto* row = new QHBoxLayout();
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    row->addStretch();
    layout->addLayout(row);
  } else {
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(fields);
    auto* column = new QVBoxLayout();
    column->addWidget(ok);
    column->addWidget(cancel);
    column->addStretch();
    layout->addLayout(column);
  }

  // The focus order of the dialog; its first widget holds the focus.
  std::vector<QWidget*> order;
  for (const std::string& name : dialog_.focus_order()) {
    // Names with no matching child are skipped, so the order holds only the widgets found.
    if (auto* widget = findChild<QWidget*>(Latin1(name))) order.push_back(widget);
  }
  // Consecutive pairs are chained: [A, B, C] gives A to B, then B to C.
  for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
  if (!order.empty()) order.front()->setFocus();
}

bool TrajectoryParameterForm::eventFilter(QObject* watched, QEvent* event) {
  // A focus change to another window (the check's own message box) is not
  // leaving the box.
  if (event->type() == QEvent::FocusOut && isActiveWindow()) {
    // Only the box being watched matches, and its position in boxes_ is the field index the check
    // expects.
    for (size_t i = 0; i < boxes_.size(); ++i) {
      if (boxes_[i] != watched) continue;
      if (!dialog_.Check(static_cast<int>(i), boxes_[i]->text().toLatin1().toStdString())) {
        boxes_[i]->setFocus();
      }
    }
  }
  // The event is never consumed; the check only moves the focus.
  return QDialog::eventFilter(watched, event);
}

void TrajectoryParameterForm::Ok() {
  std::vector<std::string> texts;
  std::vector<bool> edited;
  for (QLineEdit* box : boxes_) {
    texts.push_back(box->text().toLatin1().toStdString());
    edited.push_back(box->isModified());
  }
  // sweep_ and spline_ stay null except for shapes 6 and 7, so the other shapes pass false for
  // both.
  const bool logarithmic = sweep_[1] != nullptr && sweep_[1]->isChecked();
  const bool splined = spline_ != nullptr && spline_->isChecked();
  // When the model refuses the values, the dialog stays open with the texts as typed.
  if (!dialog_.Ok(texts, logarithmic, splined, edited)) return;
  if (dialog_.shape() == 6 && frame_ != nullptr) frame_->Item("mnuPlotPlot")->setEnabled(false);
  accept();
}

TrajConForm::TrajConForm(LabProgram& program, int trajectory, MainMdiForm* frame, QWidget* parent)
    : QDialog(parent), program_(program), selection_(program, trajectory), frame_(frame) {
  setObjectName(QStringLiteral("TrajConForm"));
  setWindowTitle(Latin1(selection_.caption()));
  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout();
  auto* group = new QGroupBox(QStringLiteral("Selections"), this);
  auto* options = new QVBoxLayout(group);
  // Each shape gets a radio button, and clicking one updates the selection through Select.
  for (int shape = 0; shape < kShapeCount; ++shape) {
    options_[shape] = new QRadioButton(QString::fromLatin1(ShapeCaption(shape)), group);
    options_[shape]->setObjectName(QStringLiteral("SelectRButton%1").arg(shape));
    options->addWidget(options_[shape]);
    connect(options_[shape], &QRadioButton::clicked, this, [this, shape] { Select(shape); });
  }
  left->addWidget(group);
  direct_ = new QCheckBox(QStringLiteral("&Unidirectional moves"), this);
  direct_->setObjectName(QStringLiteral("DirectCButton"));
  left->addWidget(direct_);
  layout->addLayout(left);

  auto* column = new QVBoxLayout();
  QPushButton* ok = Button(this, "OK", "OKButton");
  QPushButton* cancel = Button(this, "Cancel", "CancelButton");
  QPushButton* setup = Button(this, "Setup", "SetupButton");
  ok->setAutoDefault(false);
  cancel->setAutoDefault(false);
  // Setup is the default button, so Enter opens the parameter dialog of the selected shape.
  setup->setDefault(true);
  column->addWidget(ok);
  column->addWidget(cancel);
  column->addStretch();
  column->addWidget(setup);
  layout->addLayout(column);
  // OK stores only the unidirectional tick; it opens no parameter dialog.
  connect(ok, &QPushButton::clicked, this, [this] {
    selection_.Ok(direct_->isChecked());
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(setup, &QPushButton::clicked, this, [this] { Setup(); });

  const int shape = selection_.shape();
  // A shape outside the range leaves every button unchecked, and Setup then beeps.
  if (shape >= 0 && shape < kShapeCount) {
    options_[shape]->setChecked(true);
    options_[shape]->setFocus();
  }
  direct_->setVisible(selection_.unidirectional_shown());
  direct_->setChecked(selection_.unidirectional_ticked());
}

void TrajConForm::Select(int shape) {
  selection_.Select(shape);
  // The unidirectional box shows or hides with the shape just chosen; its tick is left as it was.
  direct_->setVisible(selection_.unidirectional_shown());
}

void TrajConForm::Setup() {
  const int shape = selection_.shape();
  if (shape < 0 || shape >= kShapeCount) {
    program_.Windows.Beep();
    return;
  }
  // The form is parented to this window; when show_dialog is set, that callback owns the form and
  // must dispose of it.
  auto* form = new TrajectoryParameterForm(program_, shape, selection_.trajectory(), frame_, this);
  if (on_parameter_form) on_parameter_form(*form);
  if (show_dialog) {
    show_dialog(form);
    return;
  }
  // exec runs a modal loop until the form closes; the form is deleted at once rather than kept
  // until this window goes.
  form->exec();
  delete form;
}

}  // namespace zimo::labprog
