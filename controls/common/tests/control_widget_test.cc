// The control's window, offscreen.
#include "controls/ui/control_widget.h"

#include <gtest/gtest.h>

#include <QImage>

#include "automation/interface_info.h"
#include "ui_test_support.h"

namespace zimo::controls {
namespace control_widget_test {
namespace {

// An events interface with no members, for a control that fires no events.
constexpr automation::InterfaceInfo kNoEvents{"_DNone", automation::MakeGuid(0x99, 1, 1, {}), {}};

class Plain : public Control {
 public:
  Plain() : Control(kNoEvents, 0x00010000) {}
  automation::HRESULT Invoke(automation::DispId, uint16_t, std::span<Variant>, Variant*,
                             automation::ExcepInfo*) override {
    // Plain answers every call with DISP_E_MEMBERNOTFOUND. The widget test needs only its site and
    // its extent.
    return automation::DISP_E_MEMBERNOTFOUND;
  }
};

class GreySite : public ControlSite {
 public:
  bool UserMode() const override { return false; }
  std::string DisplayName() const override { return "Plain1"; }
  uint32_t BackColor() const override { return 0x00112233; }  // blue 11, green 22, red 33
  bool UIDead() const override { return false; }
  void OnChanged(automation::DispId) override {}
  void OnModified(bool) override {}
};

TEST(ControlWidgetTest, FillsWithTheAmbientColourAndKeepsItsSize) {
  zimo::ui::testing::TestApplication();
  Plain control;
  GreySite site;
  control.SetClientSite(&site);
  controls::ui::ControlWidget widget(control);
  widget.resize(200, 90);
  // The widget keeps the control's fixed 32 by 32 pixel extent, whatever size it is asked to take.
  EXPECT_EQ(widget.size(), QSize(32, 32));
  QImage picture = widget.grab().toImage();
  // Red is the colour's low byte, so the bottom-right pixel of the filled picture reads red 0x33,
  // green 0x22, blue 0x11.
  EXPECT_EQ(picture.pixelColor(31, 31), QColor(0x33, 0x22, 0x11));
}

}  // namespace
}  // namespace control_widget_test
}  // namespace zimo::controls
