/*
 * Runs the gathering set-up dialog over a GatherSelection built from the program; the selection
 * owns the lists and the period text, and the widgets only mirror them. Each Add or Delete click,
 * including a double click routed to those buttons, passes the current row or -1 to the selection,
 * and Fill then rebuilds both lists from it. OK passes the edited period to the selection. Only
 * when that succeeds does it disable the frame's upload and export items and close the dialog.
 */
#include "gather_form.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "lab_windows.h"

namespace zimo::labprog {

What2GatForm::What2GatForm(LabProgram& program, MainMdiForm* frame, QWidget* parent)
    : QDialog(parent), selection_(program), frame_(frame) {
  setObjectName(QStringLiteral("What2GatForm"));
  setWindowTitle(QStringLiteral("Setup Data Aquisition"));
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout();
  auto* selected_label = new QLabel(QStringLiteral("&Selected Items:"), this);
  auto* choices_label = new QLabel(QStringLiteral("&Possible Choices:"), this);
  selected_ = new QListWidget(this);
  selected_->setObjectName(QStringLiteral("SelectedListBox"));
  choices_ = new QListWidget(this);
  choices_->setObjectName(QStringLiteral("ChoiceListBox"));
  selected_label->setBuddy(selected_);
  choices_label->setBuddy(choices_);
  auto* add = new QPushButton(QStringLiteral("<< &Add Item"), this);
  add->setObjectName(QStringLiteral("AddButton"));
  auto* remove = new QPushButton(QStringLiteral("&Delete Item >>"), this);
  remove->setObjectName(QStringLiteral("DeleteButton"));
  auto* buttons = new QVBoxLayout();
  buttons->addStretch();
  buttons->addWidget(add);
  buttons->addWidget(remove);
  buttons->addStretch();
  grid->addWidget(selected_label, 0, 0);
  grid->addWidget(choices_label, 0, 2);
  grid->addWidget(selected_, 1, 0);
  grid->addLayout(buttons, 1, 1);
  grid->addWidget(choices_, 1, 2);
  layout->addLayout(grid);

  auto* row = new QHBoxLayout();
  row->addWidget(new QLabel(QStringLiteral("Sample Period (servo cycles):"), this));
  // The period field starts from the selection's own text, converted as Latin-1.
  period_ = new QLineEdit(QString::fromLatin1(selection_.period_text().c_str()), this);
  period_->setObjectName(QStringLiteral("I19Text"));
  period_->setFont(QFont(QStringLiteral("Courier New")));
  row->addWidget(period_);
  row->addStretch();
  layout->addLayout(row);

  auto* box = new QDialogButtonBox(this);
  QPushButton* ok = box->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("OKButton"));
  QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("CancelButton"));
  layout->addWidget(box);

  // A row counts only when the current item is also selected. After Fill the current row is -1, so
  // a click with nothing picked passes -1 and the selection decides what that means.
  connect(add, &QPushButton::clicked, this, [this] {
    selection_.Add(choices_->currentItem() != nullptr && choices_->currentItem()->isSelected()
                       ? choices_->currentRow()
                       : -1);
    Fill();
  });
  connect(remove, &QPushButton::clicked, this, [this] {
    selection_.Delete(
        selected_->currentItem() != nullptr && selected_->currentItem()->isSelected()
            ? selected_->currentRow()
            : -1);
    Fill();
  });
  // Double clicks press the buttons, so they take the same path, including the selected-row test.
  connect(choices_, &QListWidget::itemDoubleClicked, add, &QPushButton::click);
  connect(selected_, &QListWidget::itemDoubleClicked, remove, &QPushButton::click);
  connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  Fill();
}

void What2GatForm::Fill() {
  selected_->clear();
  choices_->clear();
  for (const GatherSelection::Item& item : selection_.selected()) {
    auto* entry = new QListWidgetItem(QString::fromLatin1(item.name.c_str()), selected_);
    // Only selected entries carry their bit in the user-role data; choice entries carry just the
    // name.
    entry->setData(Qt::UserRole, item.bit);
  }
  for (const GatherSelection::Item& item : selection_.choices()) {
    new QListWidgetItem(QString::fromLatin1(item.name.c_str()), choices_);
  }
  // Clearing the current row means every Add or Delete needs a fresh pick.
  selected_->setCurrentRow(-1);
  choices_->setCurrentRow(-1);
}

void What2GatForm::Ok() {
  // When the selection rejects the period, the dialog stays open and the menu items are left as
  // they were.
  if (!selection_.Ok(period_->text().toLatin1().toStdString())) return;
  if (frame_ != nullptr) {
    frame_->Item("mnuDataUpload")->setEnabled(false);
    frame_->Item("mnuDataExport")->setEnabled(false);
  }
  accept();
}

}  // namespace zimo::labprog
