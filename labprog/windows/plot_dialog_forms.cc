// The plots' dialogs.
#include "plot_dialog_forms.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace zimo::labprog {
namespace {

// Turns off auto-default, so a button does not become the dialog's default just by taking focus
// and Enter does not press it.
QPushButton* Button(QWidget* parent, const char* name, const char* text) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

// Number fields use a fixed-width font.
QLineEdit* Field(QWidget* parent, const char* name) {
  auto* f = new QLineEdit(parent);
  f->setObjectName(name);
  f->setFont(QFont("Courier New", 9));
  return f;
}

// Clearing the list also drops its current row, so after each redraw the list reports row -1 until
// the user picks again.
void FillList(QListWidget* list, const std::vector<std::string>& names) {
  list->clear();
  for (const auto& n : names) list->addItem(QString::fromStdString(n));
}

}  // namespace

// The ZoomDialog rules hold the six range texts and three attribute flags. Show copies them into
// the widgets and Take copies them back, and every button runs through one or both.
ZoomForm::ZoomForm(LabProgram& program, PlotWindow& window, QWidget* parent)
    : QDialog(parent), rules_(program, window) {
  setObjectName("ZoomForm");
  setWindowTitle("Axis Scaling");
  auto* layout = new QVBoxLayout(this);
  const char* names[] = {"HFromText", "HToText", "LFromText", "LToText", "RFromText", "RToText"};
  const char* frames[] = {"Horizontal Axis", "Left Axis Range", "Right Axis Range"};
  const char* frame_names[] = {"zFrame2", "zSSFrame", "zFrame1"};
  for (int g = 0; g < 3; ++g) {
    auto* box = new QGroupBox(frames[g], this);
    box->setObjectName(frame_names[g]);
    auto* grid = new QGridLayout(box);
    for (int k = 0; k < 2; ++k) {
      grid->addWidget(new QLabel(k == 0 ? "From:" : "To:", box), k, 0);
      // Fields are indexed group by group, from then to: the to field of group 1 (g 1, k 1) lands
      // at index 3, "LToText".
      fields_[2 * g + k] = Field(box, names[2 * g + k]);
      grid->addWidget(fields_[2 * g + k], k, 1);
    }
    layout->addWidget(box);
    // Only the horizontal box is kept, so that it can be hidden below.
    if (g == 0) horizontal_ = box;
  }
  auto* attributes = new QGroupBox("Plot Attributes", this);
  auto* column = new QVBoxLayout(attributes);
  const char* boxes[] = {"Show &Plot Points", "Show &Horizontal Grid", "Show &Vertical Grid"};
  for (int i = 0; i < 3; ++i) {
    attributes_[i] = new QCheckBox(boxes[i], attributes);
    attributes_[i]->setObjectName(QString("PlotCButton%1").arg(i));
    column->addWidget(attributes_[i]);
  }
  layout->addWidget(attributes);
  auto* row = new QHBoxLayout;
  auto* zoom_out = Button(this, "ZoomOutButton", "Zoom &Out");
  auto* ok = Button(this, "OKButton", "OK");
  auto* cancel = Button(this, "CancelButton", "Cancel");
  row->addWidget(zoom_out);
  row->addWidget(ok);
  row->addWidget(cancel);
  layout->addLayout(row);
  // The horizontal group follows the rules' flag once, at construction.
  horizontal_->setVisible(rules_.HorizontalShown());
  // Zoom Out does not call Take, so any edits in the fields are replaced by the texts the rules
  // produce.
  connect(zoom_out, &QPushButton::clicked, this, [this] {
    rules_.ZoomOut();
    Show();
  });
  // Take runs first so the rules check what is on screen; when Ok refuses, the dialog stays open
  // with the edits in place.
  connect(ok, &QPushButton::clicked, this, [this] {
    Take();
    if (rules_.Ok()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  Show();
}

void ZoomForm::Show() {
  // The loop assumes ZoomDialog::kFields equals the six fields built in the constructor.
  for (int i = 0; i < ZoomDialog::kFields; ++i)
    fields_[i]->setText(QString::fromStdString(rules_.text[i]));
  attributes_[0]->setChecked(rules_.points);
  attributes_[1]->setChecked(rules_.x_grid);
  attributes_[2]->setChecked(rules_.y_grid);
}

void ZoomForm::Take() {
  for (int i = 0; i < ZoomDialog::kFields; ++i) rules_.text[i] = fields_[i]->text().toStdString();
  rules_.points = attributes_[0]->isChecked();
  rules_.x_grid = attributes_[1]->isChecked();
  rules_.y_grid = attributes_[2]->isChecked();
}

// Unlike the real-time form, here each action first runs Take, so the rules hold the title, scale,
// bias and horizontal kind before they change the lists.
SetPlotForm::SetPlotForm(LabProgram& program, PlotShared& shared, QWidget* parent)
    : QDialog(parent), rules_(program, shared) {
  setObjectName("SetPlotForm");
  setWindowTitle("Setup Plot");
  auto* grid = new QGridLayout(this);
  choices_ = new QListWidget(this);
  choices_->setObjectName("ChoiceListBox");
  left_ = new QListWidget(this);
  left_->setObjectName("LeftListBox");
  right_ = new QListWidget(this);
  right_->setObjectName("RightListBox");
  right_label_ = new QLabel("Right Axis:", this);
  grid->addWidget(new QLabel("Left Axis:", this), 0, 0);
  grid->addWidget(left_, 1, 0);
  grid->addWidget(right_label_, 2, 0);
  grid->addWidget(right_, 3, 0);
  auto* buttons = new QVBoxLayout;
  add_left_ = Button(this, "AddLeftButton", "<< Add to &Left Axis");
  remove_left_ = Button(this, "REmoveLeftButton", "Remove &Item >>");
  add_right_ = Button(this, "AddRightButton", "<< Add to &Right Axis");
  remove_right_ = Button(this, "RemoveRightButton", "&Remove Item >>");
  for (auto* b : {add_left_, remove_left_, add_right_, remove_right_}) buttons->addWidget(b);
  grid->addLayout(buttons, 1, 1, 3, 1);
  grid->addWidget(new QLabel("Possible Choices:", this), 0, 2);
  grid->addWidget(choices_, 1, 2, 3, 1);
  title_ = new QLineEdit(this);
  title_->setObjectName("PlotTitleText");
  grid->addWidget(new QLabel("Plot Title:", this), 4, 0);
  grid->addWidget(title_, 4, 1, 1, 2);
  h_frame_ = new QGroupBox("Horizontal Axis", this);
  h_frame_->setObjectName("HFrame");
  auto* h = new QVBoxLayout(h_frame_);
  const char* h_texts[] = {"Linear &Time", "Linear &Frequency", "&Logarithmic Freq"};
  for (int i = 0; i < 3; ++i) {
    h_buttons_[i] = new QRadioButton(h_texts[i], h_frame_);
    h_buttons_[i]->setObjectName(QString("HRButton%1").arg(i));
    h->addWidget(h_buttons_[i]);
    // Switching radio buttons fires toggled for both the old and the new button. Only the one
    // turning on acts: it takes the form, changes the kind and redraws.
    connect(h_buttons_[i], &QRadioButton::toggled, this, [this, i](bool on) {
      if (!on) return;
      Take();
      rules_.SelectXKind(static_cast<int16_t>(i));
      Show();
    });
  }
  v_frame_ = new QGroupBox("Vertical Axis", this);
  v_frame_->setObjectName("VFrame");
  auto* v = new QVBoxLayout(v_frame_);
  const char* v_texts[] = {"L&inear", "&Db"};
  for (int i = 0; i < 2; ++i) {
    v_buttons_[i] = new QRadioButton(v_texts[i], v_frame_);
    v_buttons_[i]->setObjectName(QString("VRButton%1").arg(i));
    v->addWidget(v_buttons_[i]);
  }
  bias_ = new QCheckBox("&Remove DC Bias", this);
  bias_->setObjectName("BiasCButton");
  grid->addWidget(h_frame_, 5, 0);
  grid->addWidget(v_frame_, 5, 1);
  grid->addWidget(bias_, 5, 2);
  auto* row = new QHBoxLayout;
  plot_ = Button(this, "PlotButton", "&Plot");
  auto* ok = Button(this, "OKButton", "OK");
  auto* cancel = Button(this, "CancelButton", "Cancel");
  row->addWidget(plot_);
  row->addWidget(ok);
  row->addWidget(cancel);
  grid->addLayout(row, 6, 0, 1, 3);

  // currentRow is -1 when nothing is current, and the rules receive that value unchanged.
  auto selected = [](QListWidget* list) { return list->currentRow(); };
  connect(add_left_, &QPushButton::clicked, this, [=, this] {
    Take();
    rules_.AddLeft(selected(choices_));
    Show();
  });
  connect(add_right_, &QPushButton::clicked, this, [=, this] {
    Take();
    rules_.AddRight(selected(choices_));
    Show();
  });
  connect(remove_left_, &QPushButton::clicked, this, [=, this] {
    Take();
    rules_.RemoveLeft(selected(left_));
    Show();
  });
  connect(remove_right_, &QPushButton::clicked, this, [=, this] {
    Take();
    rules_.RemoveRight(selected(right_));
    Show();
  });
  // OK closes the dialog whatever Ok yields.
  connect(ok, &QPushButton::clicked, this, [this] {
    Take();
    rules_.Ok();
    accept();
  });
  // Plot hands the same state to the rules' Plot and closes.
  connect(plot_, &QPushButton::clicked, this, [this] {
    Take();
    rules_.Plot();
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // These three are set before the radio button below, because checking it fires the toggled
  // handler, whose Take would otherwise copy empty widgets into the rules.
  title_->setText(QString::fromStdString(rules_.title));
  v_buttons_[rules_.decibels ? 1 : 0]->setChecked(true);
  bias_->setChecked(rules_.remove_bias);
  // A kind outside 0 to 2 starts on button 0. For example, x_kind 5 checks Linear Time and,
  // through the handler, calls SelectXKind(0).
  h_buttons_[rules_.x_kind >= 0 && rules_.x_kind <= 2 ? rules_.x_kind : 0]->setChecked(true);
  Show();
}

// Refills the lists from the rules, then shows or hides the right axis, Plot and the sweep
// controls by their flags.
void SetPlotForm::Show() {
  FillList(choices_, rules_.choices);
  FillList(left_, rules_.left);
  FillList(right_, rules_.right);
  add_left_->setEnabled(rules_.add_left_enabled);
  add_right_->setEnabled(rules_.add_right_enabled);
  // The right-axis label, its list and both of its buttons share one flag.
  for (QWidget* w : std::initializer_list<QWidget*>{right_label_, right_, add_right_, remove_right_})
    w->setVisible(rules_.right_shown);
  plot_->setVisible(rules_.plot_shown);
  h_frame_->setVisible(rules_.sweep_shown);
  v_frame_->setVisible(rules_.sweep_shown);
  bias_->setVisible(rules_.sweep_shown);
}

void SetPlotForm::Take() {
  rules_.title = title_->text().toStdString();
  rules_.decibels = v_buttons_[1]->isChecked();
  rules_.remove_bias = bias_->isChecked();
  // When no horizontal button is checked, x_kind keeps its value.
  for (int i = 0; i < 3; ++i)
    if (h_buttons_[i]->isChecked()) rules_.x_kind = static_cast<int16_t>(i);
}

// With no title, scale or bias controls there is nothing to take, so each button calls the rules
// directly and then redraws.
SetRTPlotForm::SetRTPlotForm(LabProgram& program, PlotShared& shared, QWidget* parent)
    : QDialog(parent), rules_(program, shared) {
  setObjectName("SetRTPlotForm");
  setWindowTitle("Setup Real Time Plot");
  auto* grid = new QGridLayout(this);
  choices_ = new QListWidget(this);
  choices_->setObjectName("ChoiceListBox");
  left_ = new QListWidget(this);
  left_->setObjectName("LeftListBox");
  right_ = new QListWidget(this);
  right_->setObjectName("RightListBox");
  grid->addWidget(new QLabel("Left Axis:", this), 0, 0);
  grid->addWidget(left_, 1, 0);
  grid->addWidget(new QLabel("Right Axis:", this), 2, 0);
  grid->addWidget(right_, 3, 0);
  auto* buttons = new QVBoxLayout;
  add_left_ = Button(this, "AddLeftButton", "<< Add to &Left Axis");
  auto* remove_left = Button(this, "REmoveLeftButton", "Remove &Item >>");
  add_right_ = Button(this, "AddRightButton", "<< Add to &Right Axis");
  auto* remove_right = Button(this, "RemoveRightButton", "&Remove Item >>");
  for (auto* b : {add_left_, remove_left, add_right_, remove_right}) buttons->addWidget(b);
  grid->addLayout(buttons, 1, 1, 3, 1);
  grid->addWidget(new QLabel("Possible Choices:", this), 0, 2);
  grid->addWidget(choices_, 1, 2, 3, 1);
  auto* row = new QHBoxLayout;
  plot_ = Button(this, "PlotButton", "&Plot");
  auto* cancel = Button(this, "CancelButton", "Cancel");
  row->addWidget(plot_);
  row->addWidget(cancel);
  grid->addLayout(row, 4, 0, 1, 3);
  // Rows are read as they stand, -1 included, with no selected-item test.
  connect(add_left_, &QPushButton::clicked, this, [this] {
    rules_.AddLeft(choices_->currentRow());
    Show();
  });
  connect(add_right_, &QPushButton::clicked, this, [this] {
    rules_.AddRight(choices_->currentRow());
    Show();
  });
  connect(remove_left, &QPushButton::clicked, this, [this] {
    rules_.RemoveLeft(left_->currentRow());
    Show();
  });
  connect(remove_right, &QPushButton::clicked, this, [this] {
    rules_.RemoveRight(right_->currentRow());
    Show();
  });
  // Plot always closes the dialog; this form has no OK button.
  connect(plot_, &QPushButton::clicked, this, [this] {
    rules_.Plot();
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  Show();
}

// Same redraw as the plot set-up, without the right-axis and sweep visibility.
void SetRTPlotForm::Show() {
  FillList(choices_, rules_.choices);
  FillList(left_, rules_.left);
  FillList(right_, rules_.right);
  add_left_->setEnabled(rules_.add_left_enabled);
  add_right_->setEnabled(rules_.add_right_enabled);
  plot_->setVisible(rules_.plot_shown);
}

// The three texts kept in the rules are put in the fields once, with no Show, and read back only
// on OK.
RTZoomForm::RTZoomForm(LabProgram& program, RealTimePlot& plot, QWidget* parent)
    : QDialog(parent), rules_(program, plot) {
  setObjectName("RTZoomForm");
  setWindowTitle("Axis Scaling");
  // The rules class's tag is stored as the dialog's "Tag" property.
  setProperty("Tag", RealTimePlot::kTag);
  auto* layout = new QVBoxLayout(this);
  auto* horizontal = new QGroupBox("Horizontal Axis range", this);
  auto* h = new QGridLayout(horizontal);
  time_ = Field(horizontal, "TimeText");
  h->addWidget(new QLabel("Seconds shown:", horizontal), 0, 0);
  h->addWidget(time_, 0, 1);
  auto* left = new QGroupBox("Left Axis Range", this);
  auto* l = new QGridLayout(left);
  from_ = Field(left, "LFromText");
  to_ = Field(left, "LToText");
  l->addWidget(new QLabel("From:", left), 0, 0);
  l->addWidget(from_, 0, 1);
  l->addWidget(new QLabel("To:", left), 1, 0);
  l->addWidget(to_, 1, 1);
  layout->addWidget(horizontal);
  layout->addWidget(left);
  auto* row = new QHBoxLayout;
  auto* ok = Button(this, "OKButton", "OK");
  auto* cancel = Button(this, "CancelButton", "Cancel");
  row->addWidget(ok);
  row->addWidget(cancel);
  layout->addLayout(row);
  time_->setText(QString::fromStdString(rules_.time_text));
  from_->setText(QString::fromStdString(rules_.from_text));
  to_->setText(QString::fromStdString(rules_.to_text));
  // Ok checks the copied texts; a refusal keeps the dialog open and puts the cursor in the time
  // field.
  connect(ok, &QPushButton::clicked, this, [this] {
    rules_.time_text = time_->text().toStdString();
    rules_.from_text = from_->text().toStdString();
    rules_.to_text = to_->text().toStdString();
    if (rules_.Ok()) {
      accept();
    } else {
      time_->setFocus();
    }
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace zimo::labprog
