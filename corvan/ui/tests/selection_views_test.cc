// The selection side on screen (offscreen): "Available ZIMO Devices" with
// its refresh timer, "Select a ZIMO Comm Type", and "ZIMO Devices" with its
// buttons, also running the real nested selection dialog.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <chrono>
#include <string>
#include <vector>

#include "link/device_registry.h"
#include "logic/available_devices.h"
#include "logic/comm_type.h"
#include "logic/device_list.h"
#include "platform/process.h"
#include "platform/serial_port.h"
#include "view/available_devices_dialog.h"
#include "view/comm_type_dialog.h"
#include "view/controls.h"
#include "view/device_list_dialog.h"
#include "view/qt_config_ui.h"
#include "view_fixture.h"

namespace zimo::corvan::dialogs {
namespace selection_views_test {
namespace {

using ui::testing::Control;
using ui::testing::WhenShown;
using view::IdName;

// Collects the row texts top to bottom, so a whole list can be checked against one vector in a
// single expectation; an empty list gives an empty vector.
std::vector<std::string> Lines(QListWidget* list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text().toStdString());
  return lines;
}

// Adds nothing of its own; probe_, ui_, recorder_ and CheckPicture all come from ViewTest.
class SelectionViewsTest : public testing::ViewTest {};

TEST_F(SelectionViewsTest, AvailableDevicesListsTheMachinesInterfacesAndReturnsTheChoice) {
  // Two present device paths; the expected lines show them first, as "Zimo USB0" then "Zimo PCI1",
  // in the order the probe reports them.
  probe_.present = {"\\\\.\\ZIMOUSB0", "\\\\.\\ZIMOPCI1"};
  // The probe finds an ISA card at enumeration 1, and the ISA1 line is built from these resources:
  // port 0x300, interrupt 5, DPRAM 0xD0000.
  probe_.isa[1] = IsaProbe{true, IsaResources{0x300, 5, 0xD0000}};
  // COM2 is mapped to a pseudo-terminal path so that it is listed as "COM2"; ASSERT stops the test
  // here if the mapping fails.
  ASSERT_TRUE(platform::RegisterComPort(2, "/dev/pts/102").ok());
  // Gives Ethernet enumeration 0 an IPAddress value, which the ETH0 line shows after "IP"; the
  // helper returns 1 on success.
  ASSERT_EQ(SetLocationRegDword(kLocationEthernet, 0, "IPAddress", 0xC0A80064), 1);
  AvailableDevices model(probe_, ui_);
  // The list is filled when the dialog is built, since it is read below without show() or
  // Refresh().
  view::AvailableDevicesDialog dialog(model);
  auto* list = Control<QListWidget>(&dialog, "5089");
  ASSERT_NE(list, nullptr);
  // The order of the list is USB, PCI, ISA, COM and then ETH, each group in probe or registry
  // order.
  const std::vector<std::string> expected = {"Zimo USB0", "Zimo PCI1",
                                             "Zimo ISA1, Port:0x300, Intr:5, DPRAM:0xD0000",
                                             "COM2", "Zimo ETH0, IP 192.168.0.100"};
  EXPECT_EQ(Lines(list), expected);
  // The first row is selected on opening, so OK works without the user clicking a row.
  EXPECT_EQ(list->currentRow(), 0);
  EXPECT_FALSE(Control<QPushButton>(&dialog, "5091")->isVisibleTo(&dialog));
  // The picture has to show the header, both buttons and every list line.
  std::vector<std::string> texts = {"ZIMO devices not registered:", "OK", "Cancel"};
  texts.insert(texts.end(), expected.begin(), expected.end());
  CheckPicture(&dialog, "available_devices", "Available ZIMO Devices", texts);

  // Row 3 is "COM2".
  list->setCurrentRow(3);
  Control<QPushButton>(&dialog, "1")->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(model.location(), kLocationSerial);
  // The enumeration is the COM number 2 and not the row index 3.
  EXPECT_EQ(model.enumeration(), 2u);
}

TEST_F(SelectionViewsTest, TheRefreshTimerRunsWhileShownAndEachTickSeesNewCards) {
  AvailableDevices model(probe_, ui_);
  view::AvailableDevicesDialog dialog(model);
  auto* list = Control<QListWidget>(&dialog, "5089");
  // The default period is 2000 ms; the timer only runs while the dialog is visible, and this line
  // and the next check it before show().
  EXPECT_EQ(dialog.refresh_interval_ms(), 2000);
  EXPECT_FALSE(dialog.refresh_timer_active());
  dialog.show();
  EXPECT_TRUE(dialog.refresh_timer_active());

  // One tick, driven directly.
  probe_.present = {"\\\\.\\ZIMOPCI0"};
  // Calls Refresh directly instead of waiting for the timer; it rebuilds the list from the probe's
  // current answer.
  dialog.Refresh();
  EXPECT_EQ(Lines(list), std::vector<std::string>{"Zimo PCI0"});

  // The timer itself, at a short period: a plugged-in card shows up, the
  // selection stays where it was.
  probe_.present = {"\\\\.\\ZIMOPCI0", "\\\\.\\ZIMOPCI1"};
  dialog.Refresh();
  list->setCurrentRow(1);
  // USB3 now comes before the two PCI cards, so PCI1 moves down to row 2.
  probe_.present = {"\\\\.\\ZIMOUSB3", "\\\\.\\ZIMOPCI0", "\\\\.\\ZIMOPCI1"};
  // A 5 ms period lets the real timer fire soon inside the loop below.
  dialog.set_refresh_interval_ms(5);
  // The 60 s deadline bounds the wait, so a timer that never fires fails the expectations instead
  // of hanging the run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (list->count() != 3 && std::chrono::steady_clock::now() < deadline) {
    // Processing events is what lets the timer tick; the loop ends as soon as the list has three
    // lines.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"Zimo USB3", "Zimo PCI0", "Zimo PCI1"}));
  // The row number is what is kept: row 1 stays current, and after the insertion it holds "Zimo
  // PCI0".
  EXPECT_EQ(list->currentRow(), 1);

  dialog.hide();
  // Hiding the dialog stops the timer again.
  EXPECT_FALSE(dialog.refresh_timer_active());
}

TEST_F(SelectionViewsTest, AnUnusablePortIsRefusedAndTheDialogStaysOpen) {
  // The only entry is COM12, mapped to a pseudo-terminal path; OK on it is refused.
  ASSERT_TRUE(platform::RegisterComPort(12, "/dev/pts/112").ok());
  AvailableDevices model(probe_, ui_);
  view::AvailableDevicesDialog dialog(model);
  // Shown first, so isVisible() below can tell that OK did not close the dialog.
  dialog.show();
  Control<QPushButton>(&dialog, "1")->click();
  EXPECT_TRUE(dialog.isVisible());
  // The refusal is one recorded message box.
  EXPECT_EQ(recorder_.count(), 1u);
  dialog.hide();
}

TEST_F(SelectionViewsTest, CommTypeStartsOnSerialAndReturnsTheCheckedEntry) {
  CommType model;
  view::CommTypeDialog dialog(model);
  // "5019" is checked on opening, matching the serial default of the model.
  EXPECT_TRUE(Control<QRadioButton>(&dialog, "5019")->isChecked());
  CheckPicture(&dialog, "comm_type", "Select a ZIMO Comm Type",
               {"Serial Port (COM)", "Ethernet (ETH)", "OK", "Cancel"});
  // Clicking the radio button updates the model at once; OK is not needed.
  Control<QRadioButton>(&dialog, "5022")->click();
  EXPECT_EQ(model.index(), CommType::kEthernet);
  // LocationOf maps the comm-type index to the registry location value.
  EXPECT_EQ(CommType::LocationOf(model.index()), kLocationEthernet);
}

class DeviceListViewTest : public testing::ViewTest {
 protected:
  // Declared before model_ because members are built in declaration order and model_ takes tester_
  // and started_.
  DeviceTest tester_{ui_};
  std::vector<std::string> started_;
  // The launcher only records the command line and reports success, so no process is ever started.
  DeviceList model_{ui_, probe_, tester_, [this](std::string_view line) {
                      started_.emplace_back(line);
                      return platform::kWinExecStarted;
                    }};
};

TEST_F(DeviceListViewTest, ShowsTheDevicesAndEnablesTheButtonsOfTheSelection) {
  // Device 1 is PCI at enumeration 0, and device 2 is serial at enumeration 1.
  ASSERT_EQ(RegisterDevice(1, kLocationPci, 0, nullptr), 1);
  ASSERT_EQ(RegisterDevice(2, kLocationSerial, 1, nullptr), 1);
  // The UserApp1 name becomes the caption of button "5065", and its path starts the launched
  // command line.
  ASSERT_EQ(SetRootRegString("UserApp1Name", "Scope"), 1);
  ASSERT_EQ(SetRootRegString("UserApp1Path", "/opt/scope"), 1);
  view::DeviceListDialog dialog(model_);
  auto* list = Control<QListWidget>(&dialog, "5087");
  // Every device number gets a row, configured or not, and row n shows device n.
  ASSERT_EQ(list->count(), 8);
  EXPECT_EQ(list->item(1)->text().toStdString(), "ZIMO 01 - PCI0 - Plug and play");
  EXPECT_EQ(list->currentRow(), 0);
  auto enabled = [&](const char* id) { return Control<QPushButton>(&dialog, id)->isEnabled(); };
  EXPECT_TRUE(enabled("5086"));
  // Row 0 ("ZIMO 00 - NA") is unconfigured, so only "5086" is enabled and every button that needs
  // a device is off.
  EXPECT_FALSE(enabled("5088") || enabled("1") || enabled("5094") || enabled("5092"));
  EXPECT_EQ(Control<QPushButton>(&dialog, "5065")->text(), "Scope");
  // Button "5097" is hidden in this setup.
  EXPECT_FALSE(Control<QPushButton>(&dialog, "5097")->isVisibleTo(&dialog));

  // Row 2 holds the serial device, so the enabled states flip.
  list->setCurrentRow(2);
  EXPECT_FALSE(enabled("5086"));
  EXPECT_TRUE(enabled("5088") && enabled("1") && enabled("5094") && enabled("5092"));
  CheckPicture(&dialog, "device_list", "ZIMO Devices",
               {"ZIMO 00 - NA", "ZIMO 01 - PCI0 - Plug and play",
                "ZIMO 02 - SER1 - COM1, Baudrate:38400, Parity:None", "OK", "Insert...",
                "Remove", "Test", "Properties...", "Scope", "Cancel"});

  Control<QPushButton>(&dialog, "5092")->click();
  // "5092" asks the UI to configure the serial settings of device 2, the selected one.
  EXPECT_EQ(ui_.serial_devices, std::vector<int>{2});
  Control<QPushButton>(&dialog, "5065")->click();
  // The launched line is the app path followed by " /zimo " and the selected device number.
  EXPECT_EQ(started_, std::vector<std::string>{"/opt/scope /zimo 2"});
  Control<QPushButton>(&dialog, "1")->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // OK returns the device of the selected row.
  EXPECT_EQ(dialog.current_device(), 2);
}

TEST_F(DeviceListViewTest, InsertAndRemoveChangeTheRegistryAndTheList) {
  view::DeviceListDialog dialog(model_);
  auto* list = Control<QListWidget>(&dialog, "5087");
  // Row 4 is unconfigured, so Insert is enabled there.
  list->setCurrentRow(4);
  // The fake UI returns this choice in place of a nested dialog.
  ui_.selection_answer = DeviceChoice{kLocationUsb, 1};
  Control<QPushButton>(&dialog, "5086")->click();
  EXPECT_EQ(list->item(4)->text().toStdString(), "ZIMO 04 - USB1 - Plug and play");
  // After inserting, the selection stays on row 4 and "5088" becomes enabled.
  EXPECT_EQ(list->currentRow(), 4);
  EXPECT_TRUE(Control<QPushButton>(&dialog, "5088")->isEnabled());

  // Queues an OK answer for the confirmation that "5088" shows; without it the removal would not
  // go through.
  recorder_.QueueAnswers({platform::kIdOk});
  Control<QPushButton>(&dialog, "5088")->click();
  EXPECT_EQ(list->item(4)->text().toStdString(), "ZIMO 04 - NA");
  std::uint32_t location = 9;
  // 9 is both the start value and the fallback returned when the value cannot be read.
  GetDeviceRegDword(4, kLocationValue, &location, 9);
  EXPECT_EQ(location, kLocationUnknown);
}

TEST_F(DeviceListViewTest, ADoubleClickOnAnUnconfiguredLineCancels) {
  view::DeviceListDialog dialog(model_);
  auto* list = Control<QListWidget>(&dialog, "5087");
  list->setCurrentRow(3);
  // Emitting the signal directly stands in for a real double-click on the offscreen list.
  Q_EMIT list->itemDoubleClicked(list->item(3));
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(DeviceListViewTest, InsertRunsTheRealSelectionDialog) {
  probe_.present = {"\\\\.\\ZIMOPCI0", "\\\\.\\ZIMOPCI1"};
  // A real Qt screen over the same probe, so Insert opens the actual "Available ZIMO Devices"
  // dialog.
  view::QtConfigUi screen(probe_);
  // Passing nullptr means this model has no launcher.
  DeviceList model(screen, probe_, screen.tester(), nullptr);
  view::DeviceListDialog dialog(model);
  Control<QListWidget>(&dialog, "5087")->setCurrentRow(6);
  // The hook must be in place before the click that opens the nested dialog; it chooses row 1,
  // which is PCI1 in this probe's order, and clicks OK.
  WhenShown<QDialog>(IdName(view::kAvailableDevicesTemplate), [](QDialog* selection) {
    Control<QListWidget>(selection, "5089")->setCurrentRow(1);
    Control<QPushButton>(selection, "1")->click();
  });
  Control<QPushButton>(&dialog, "5086")->click();
  std::uint32_t location = 0;
  std::uint32_t enumeration = 9;
  // The zero and 9 fallbacks differ from the expected values, so unwritten values fail the
  // expectations.
  GetDeviceRegDword(6, kLocationValue, &location, 0);
  GetDeviceRegDword(6, kEnumerationValue, &enumeration, 9);
  EXPECT_EQ(location, kLocationPci);
  EXPECT_EQ(enumeration, 1u);
  EXPECT_EQ(Control<QListWidget>(&dialog, "5087")->item(6)->text().toStdString(),
            "ZIMO 06 - PCI1 - Plug and play");
}

}  // namespace
}  // namespace selection_views_test
}  // namespace zimo::corvan::dialogs
