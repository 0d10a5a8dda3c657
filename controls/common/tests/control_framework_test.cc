// The control base, the property bag and bound property pages, with a small
// control of their own.
#include <gtest/gtest.h>

#include <fstream>

#include "automation/dispatch_table.h"
#include "automation/event_sink.h"
#include "controls/control.h"
#include "controls/property_bag.h"
#include "controls/property_page.h"
#include "platform/message.h"
#include "temp_home.h"

namespace zimo::controls {
namespace control_framework_test {
namespace {

using automation::Bstr;
using automation::DispatchTable;
using automation::InterfaceInfo;
using automation::kMethod;
using automation::kPropertyGet;
using automation::kPropertyPut;
using automation::MemberInfo;
using automation::ParamDir;
using automation::ParamInfo;
using automation::VT_BOOL;
using automation::VT_I4;

// The control's dispatch interface and its events interface get distinct GUIDs. Advise accepts
// only the events one, and the test that refuses kIid depends on the two differing.
constexpr automation::Guid kIid = automation::MakeGuid(0x11, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8});
constexpr automation::Guid kEventsIid = automation::MakeGuid(0x12, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8});
// These are the accessors' parameter lists: a getter's only parameter is its retval out value, and
// a setter takes the value in. Limit uses the long lists, Loud and Quiet the bool ones.
constexpr ParamInfo kLongGet[] = {{"pVal", VT_I4, ParamDir::kRetval}};
constexpr ParamInfo kLongPut[] = {{"v", VT_I4}};
constexpr ParamInfo kBoolGet[] = {{"pVal", VT_BOOL, ParamDir::kRetval}};
constexpr ParamInfo kBoolPut[] = {{"v", VT_BOOL}};
// Each property is listed twice under one dispatch id, once as get and once as put, and Ring is a
// method without parameters. These ids must agree with the ones bound in Table() and with the
// tests, which expect OnChanged(1) for Limit and call id 4 for Ring.
constexpr MemberInfo kMembers[] = {
    {1, "Limit", kPropertyGet, kLongGet},
    {1, "Limit", kPropertyPut, kLongPut},
    {2, "Loud", kPropertyGet, kBoolGet},
    {2, "Loud", kPropertyPut, kBoolPut},
    {3, "Quiet", kPropertyGet, kBoolGet},
    {3, "Quiet", kPropertyPut, kBoolPut},
    {4, "Ring", kMethod, {}},
};
// The control reports this through TypeInfo(). The first test expects CallByName("limit") to
// resolve against the member named Limit.
constexpr InterfaceInfo kInterface{"_DSample", kIid, kMembers};
constexpr ParamInfo kRang[] = {{"Count", VT_I4}};
// The one event, Rang with id 1, carries a long. The sink in the first test records id*100 plus
// that long, so two rings give 101 and 102.
constexpr MemberInfo kEventMembers[] = {{1, "Rang", kMethod, kRang}};
constexpr InterfaceInfo kEvents{"_DSampleEvents", kEventsIid, kEventMembers};

// Setting Loud clears Quiet through Quiet's own setter.
class SampleControl : public Control {
 public:
  // The version 0x00020003 is saved as _Version, and the persistence test reads it back in decimal
  // as 131075. With persist_stock_enabled_ set, the saved bag holds an Enabled entry.
  SampleControl() : Control(kEvents, 0x00020003) { persist_stock_enabled_ = true; }
  // The table is built once, on first use, as a function-local static. Each Bind pairs a member
  // function with a dispatch id and invoke kind, and these must agree with kMembers.
  static const DispatchTable<SampleControl>& Table() {
    using T = DispatchTable<SampleControl>;
    static const T t(kInterface, {T::Bind<&SampleControl::get_Limit>(1, kPropertyGet),
                                  T::Bind<&SampleControl::put_Limit>(1, kPropertyPut),
                                  T::Bind<&SampleControl::get_Loud>(2, kPropertyGet),
                                  T::Bind<&SampleControl::put_Loud>(2, kPropertyPut),
                                  T::Bind<&SampleControl::get_Quiet>(3, kPropertyGet),
                                  T::Bind<&SampleControl::put_Quiet>(3, kPropertyPut),
                                  T::Bind<&SampleControl::Ring>(4)});
    return t;
  }
  automation::HRESULT Invoke(automation::DispId id, uint16_t flags, std::span<Variant> args,
                             Variant* result, automation::ExcepInfo* excep) override {
    // Calls by id, such as CallByName and Call in the tests, are dispatched through the table to
    // the typed accessors below.
    return Table().Invoke(*this, id, flags, args, result, excep);
  }
  const InterfaceInfo* TypeInfo() const override { return &kInterface; }

  // It writes through the out pointer and yields S_OK by the comma operator, so v must point at
  // storage.
  automation::HRESULT get_Limit(int32_t* v) { return *v = limit, automation::S_OK; }
  // This is the only setter that marks the control modified and raises a bound-property notice for
  // id 1. After a put of 9, the first test expects exactly one OnChanged(1) and one
  // OnModified(true).
  automation::HRESULT put_Limit(int32_t v) {
    limit = v;
    puts.push_back("Limit");
    SetModifiedFlag();
    BoundPropertyChanged(1);
    return automation::S_OK;
  }
  automation::HRESULT get_Loud(bool* v) { return *v = loud, automation::S_OK; }
  // Setting Loud to true calls put_Quiet(false) directly, so puts records Loud and then Quiet. The
  // page test relies on Apply not writing Quiet again afterwards.
  automation::HRESULT put_Loud(bool v) {
    loud = v;
    puts.push_back("Loud");
    if (v) put_Quiet(false);
    return automation::S_OK;
  }
  automation::HRESULT get_Quiet(bool* v) { return *v = quiet, automation::S_OK; }
  automation::HRESULT put_Quiet(bool v) {
    quiet = v;
    puts.push_back("Quiet");
    return automation::S_OK;
  }
  // rings is pre-incremented, so the first event carries 1 and the second 2. FireEvent(1, ...)
  // reaches the sink advised in the first test.
  void Ring() {
    Variant args[] = {Variant(++rings)};
    FireEvent(1, args);
  }

  // The fields are public so the tests can read and set state directly. The initial 5 equals the
  // default that DoPropExchange uses.
  int32_t limit = 5;
  bool loud = false;
  bool quiet = true;
  int32_t rings = 0;
  // These count calls to the two hooks. The tests expect one count per actual change.
  int enabled_changes = 0;
  int user_mode_changes = 0;
  std::vector<std::string> puts;

 protected:
  // Save, Load and InitNew all pass through this exchange. Its default of 5 is what InitNew writes
  // back, so a limit of 99 becomes 5.
  void DoPropExchange(PropExchange& px) override {
    ExchangeVersion(px);
    ExchangeStockProps(px);
    px.Long("Limit", &limit, 5);
  }
  void OnEnabledChanged() override { ++enabled_changes; }
  void OnAmbientUserModeChanged() override { ++user_mode_changes; }
};

// The site records what the control tells it: bound-property ids, modified flags and timer
// requests. A killed timer is logged with an interval of 0.
class Site : public ControlSite {
 public:
  // user_mode starts false, so the control first sees design mode. The test flips it before
  // announcing the change.
  bool UserMode() const override { return user_mode; }
  std::string DisplayName() const override { return "Sample1"; }
  uint32_t BackColor() const override { return 0x00112233; }
  bool UIDead() const override { return true; }
  void OnChanged(automation::DispId id) override { changed.push_back(id); }
  void OnModified(bool m) override { modified.push_back(m); }
  // It accepts every request. The control's SetTimer returns false while it has no site and true
  // with this one.
  bool SetTimer(Control* c, int id, int ms) override {
    timers.push_back({id, ms});
    return true;
  }
  void KillTimer(Control*, int id) override { timers.push_back({id, 0}); }
  bool user_mode = false;
  std::vector<std::pair<int, int>> timers;
  std::vector<automation::DispId> changed;
  std::vector<bool> modified;
};

TEST(ControlTest, SiteAmbientsNotificationsAndEvents) {
  SampleControl c;
  // With no site the control falls back to defaults: user mode true and back colour white,
  // 0x00FFFFFF.
  EXPECT_TRUE(c.AmbientUserMode());  // no site yet
  EXPECT_EQ(c.AmbientBackColor(), 0x00FFFFFFu);
  Site site;
  c.SetClientSite(&site);
  EXPECT_FALSE(c.AmbientUserMode());
  EXPECT_EQ(c.AmbientDisplayName(), "Sample1");
  EXPECT_EQ(c.AmbientBackColor(), 0x00112233u);
  EXPECT_TRUE(c.AmbientUIDead());
  site.user_mode = true;
  // Only the user-mode notice reaches OnAmbientUserModeChanged. The back-colour notice leaves the
  // counter at 1.
  c.OnAmbientPropertyChange(kDispidAmbientUserMode);
  c.OnAmbientPropertyChange(kDispidAmbientBackColor);
  EXPECT_EQ(c.user_mode_changes, 1);

  // A put by name goes through Invoke to put_Limit, which in turn calls the site's OnChanged and
  // OnModified.
  ASSERT_EQ(c.CallByName("limit", kPropertyPut, {Variant(9)}), automation::S_OK);
  EXPECT_EQ(site.changed, std::vector<automation::DispId>{1});
  EXPECT_EQ(site.modified, std::vector<bool>{true});
  EXPECT_TRUE(c.IsModified());

  std::vector<int32_t> rang;
  auto sink = automation::MakeEventSink(kEvents,
                                        [&](automation::DispId id, std::span<Variant> a, Variant*) {
                                          rang.push_back(id * 100 + a[0].i4());
                                          return automation::S_OK;
                                        });
  uint32_t cookie = 0;
  // Advise accepts the events IID but refuses the control's own dispatch IID with
  // CONNECT_E_NOCONNECTION.
  ASSERT_EQ(c.Advise(kEventsIid, sink, &cookie), automation::S_OK);
  EXPECT_EQ(c.Advise(kIid, sink, &cookie), automation::CONNECT_E_NOCONNECTION);
  c.Call(4, kMethod, {});
  c.Call(4, kMethod, {});
  EXPECT_EQ(rang, (std::vector<int32_t>{101, 102}));
}

TEST(ControlTest, WindowTimersGoThroughTheSite) {
  SampleControl c;
  EXPECT_FALSE(c.SetTimer(1, 100));  // no site, no timer
  Site site;
  c.SetClientSite(&site);
  EXPECT_TRUE(c.SetTimer(1, 100));
  c.KillTimer(1);
  EXPECT_EQ(site.timers, (std::vector<std::pair<int, int>>{{1, 100}, {1, 0}}));
}

TEST(ControlTest, TheExtentIsFixedAt32PixelsAndEnabledHasItsHook) {
  SampleControl c;
  // 32/96 of an inch is 846.67 hundredths of a millimetre, which rounds to 847.
  const Extent fixed{847, 847};  // 32 pixels at 96 per inch in 0.01 mm
  EXPECT_EQ(c.GetExtent(), fixed);
  // SetExtent ignores the requested size and returns the fixed extent.
  EXPECT_EQ(c.SetExtent({5000, 100}), fixed);
  EXPECT_EQ(c.GetExtent(), fixed);
  c.SetStockEnabled(true);  // already enabled: no change
  c.SetStockEnabled(false);
  EXPECT_EQ(c.enabled_changes, 1);
  EXPECT_FALSE(c.GetStockEnabled());
}

TEST(ControlTest, TheExchangeStoresVersionStockPropertiesAndDefaults) {
  zimo::testing::TempHome home;
  SampleControl c;
  c.limit = 12;
  c.SetStockEnabled(false);
  PropertyBag bag;
  c.Save(bag);
  // The version is written in decimal: 0x00020003 is 131075.
  EXPECT_EQ(bag.Read("_Version"), "131075");
  EXPECT_EQ(bag.Read("Enabled"), "0");
  // The value is read back as LIMIT though it was written as Limit, so the bag's keys match
  // without regard to case.
  EXPECT_EQ(bag.Read("LIMIT"), "12");
  const auto file = home.path() / "sample.bag";
  ASSERT_TRUE(bag.SaveFile(file).ok());
  auto loaded = PropertyBag::LoadFile(file);
  ASSERT_TRUE(loaded.ok());
  SampleControl d;
  d.Load(*loaded);
  EXPECT_EQ(d.limit, 12);
  EXPECT_FALSE(d.GetStockEnabled());
  SampleControl fresh;
  fresh.limit = 99;
  // InitNew runs the exchange with defaults only, which returns limit to 5.
  fresh.InitNew();
  EXPECT_EQ(fresh.limit, 5);
  PropertyBag odd;
  odd.Write("Limit", "many");
  // A value that is not a number leaves limit as it was, and the load does not fail.
  fresh.Load(odd);
  EXPECT_EQ(fresh.limit, 5);

  // A line with no equals sign makes LoadFile fail, and the error message names the line as :2:.
  std::ofstream(home.path() / "broken.bag") << "Limit=3\nno equals sign\n";
  auto broken = PropertyBag::LoadFile(home.path() / "broken.bag");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.status().message().find(":2:"), std::string::npos);
}

constexpr std::string_view kTexts[] = {"Sample options"};
// Field 10 is a number bound to Limit, with checking on and bounds 1 to 50. Fields 11 and 12 are
// check boxes for Loud and Quiet. These ids are what Text, Checked, SetText and SetChecked take.
constexpr PageField kFields[] = {
    {10, "Limit", FieldKind::kNumber, "Limit", true, 1, 50},
    {11, "Loud", FieldKind::kCheck, "Loud"},
    {12, "Quiet", FieldKind::kCheck, "Quiet"},
};
// The page is tied to kIid, the interface whose member names the fields bind to.
constexpr PageDescription kPage{kIid, 300, "Sample", kTexts, kFields};

TEST(PropertyPageTest, ApplyWritesOnlyChangedFieldsThroughTheSetters) {
  auto c = std::make_shared<SampleControl>();
  PropertyFrame frame;
  frame.AddPage(std::make_unique<PropertyPage>(kPage, c));
  PropertyPage& page = frame.page(0);
  // LoadFromObject fills the fields through the getters, so Limit shows 5 and Quiet is checked.
  page.LoadFromObject();
  EXPECT_EQ(page.Text(10), "5");
  EXPECT_TRUE(page.Checked(12));
  // No field differs from its loaded value yet, so there is nothing to apply.
  EXPECT_FALSE(frame.CanApply());
  page.SetChecked(11, true);
  EXPECT_TRUE(frame.CanApply());
  // Only the Loud field changed, so Apply calls only put_Loud. That setter then clears Quiet
  // itself.
  ASSERT_TRUE(frame.Apply());
  // Quiet was not touched on the page, so Loud's setter clearing it stands.
  EXPECT_EQ(c->puts, (std::vector<std::string>{"Loud", "Quiet"}));
  EXPECT_FALSE(c->quiet);
  // The applied values become the new baseline, so CanApply turns false again.
  EXPECT_FALSE(frame.CanApply());
}

TEST(PropertyPageTest, RangeChecksRefuseBeforeAnythingIsWritten) {
  platform::MessageRecorder boxes;
  platform::ScopedMessageService scoped(boxes);
  auto c = std::make_shared<SampleControl>();
  PropertyFrame frame;
  frame.AddPage(std::make_unique<PropertyPage>(kPage, c));
  PropertyPage& page = frame.page(0);
  page.LoadFromObject();
  page.SetChecked(11, true);
  struct Case {
    const char* text;
    const char* message;
  };
  // 51 and 0 fall outside 1..50 and get the range message, while x7 is not an integer at all. In
  // each case Ok fails, the frame stays open and no setter runs, though Loud was also changed.
  for (const Case& k : {Case{"51", "Please enter an integer between 1 and 50."},
                        Case{"0", "Please enter an integer between 1 and 50."},
                        Case{"x7", "Please enter an integer."}}) {
    page.SetText(10, k.text);
    EXPECT_FALSE(frame.Ok()) << k.text;
    EXPECT_EQ(boxes.last()->text, k.message);
    EXPECT_TRUE(c->puts.empty());
    EXPECT_FALSE(frame.closed());
  }
  // Surrounding spaces are accepted and 50 lies inside the range, so Ok applies the values and
  // closes the frame.
  page.SetText(10, " 50 ");
  EXPECT_TRUE(frame.Ok());
  EXPECT_TRUE(frame.closed());
  EXPECT_EQ(c->limit, 50);
}

}  // namespace
}  // namespace control_framework_test
}  // namespace zimo::controls
