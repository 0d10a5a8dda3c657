// The control's binding, gates, reply clean-up and errors, against the
// stand-in library.
#include "voctoks_fixture.h"

namespace zimo::voctoks::testing {
namespace voctoks_methods_test {
namespace {

using automation::Bstr;
using automation::kMethod;
using automation::kPropertyGet;
using automation::kPropertyPut;

TEST_F(VoctoKSTest, ADisabledControlRefusesCommandsAndLeavesTheOutStringAlone) {
  CVoctoKSCtrl& c = Make();
  ASSERT_FALSE(c.AmbientUserMode() && c.device_open());
  Variant response(Bstr(u"kept"));
  EXPECT_EQ(CallById(17, {Variant::ByRef(&response, automation::VT_BSTR), Variant(Bstr(u"I10"))}),
            Variant(false));
  EXPECT_EQ(response, Variant(Bstr(u"kept")));
  EXPECT_EQ(CallById(49, {Variant(Bstr(u"I10"))}), Variant(false));
  EXPECT_TRUE(fake_->calls.empty());
}

TEST_F(VoctoKSTest, ASimulatedEnabledControlAnswersWithoutTheLibrary) {
  CVoctoKSCtrl& c = Make();
  // In simulation, 17 and 49 answer true and 50 answers false. 25 gives 0 and 28 succeeds. None of
  // them raises 4003 or any other event, and none of them reaches the library.
  c.put_Enabled(true);  // simulated by default: nothing is opened
  Variant response(Bstr(u"kept"));
  EXPECT_EQ(CallById(17, {Variant::ByRef(&response, automation::VT_BSTR), Variant(Bstr(u"I10"))}),
            Variant(true));
  EXPECT_EQ(response, Variant(Bstr(u"kept")));
  EXPECT_EQ(CallById(49, {Variant(Bstr(u"I10"))}), Variant(true));
  EXPECT_EQ(CallById(50, {}), Variant(false));
  EXPECT_EQ(CallById(25, {Variant(7)}), Variant(0));
  EXPECT_EQ(CallById(28, {Variant(7), Variant(-2.5f)}), Variant(true));
  int32_t last_error = -1;
  c.get_LastError(&last_error);
  EXPECT_EQ(last_error, 0);  // no 4003
  EXPECT_TRUE(errors_.empty());
  EXPECT_TRUE(fake_->calls.empty());
}

TEST_F(VoctoKSTest, CtrlTIsNeverSentOnAnOpenDevice) {
  MakeOpen();
  Variant response(Bstr(u"kept"));
  // Character 20 is Ctrl-T in ASCII. Id 18 reports success yet sends nothing and leaves the
  // response as it was.
  EXPECT_EQ(CallById(18, {Variant::ByRef(&response, automation::VT_BSTR), Variant(20)}),
            Variant(true));
  EXPECT_TRUE(fake_->calls.empty());
  EXPECT_EQ(response, Variant(Bstr(u"kept")));
}

TEST_F(VoctoKSTest, RepliesLoseTheirClosingCarriageReturn) {
  MakeOpen();
  struct Case {
    std::string reply;
    int64_t count;
    std::u16string text;
  };
  // The reply is cut at its first CR within the count, so "12\r3" with 4 gives "12". Only the
  // count's low bits are a length: 0x10000003 counts 3, so "99\r" gives "99".
  const Case cases[] = {
      {"1234\r", 5, u"1234"},
      {"\r", 1, u""},
      {"12\r3", 4, u"12"},
      {"", 0, u""},
      // The status bits above the count do not count.
      {"99\r", 0x10000003, u"99"},
  };
  for (const Case& k : cases) {
    fake_->reply = k.reply;
    fake_->reply_count = k.count;
    Variant response;
    EXPECT_EQ(CallById(17, {Variant::ByRef(&response, automation::VT_BSTR), Variant(Bstr(u"I10"))}),
              Variant(true));
    EXPECT_EQ(response, Variant(Bstr(k.text))) << k.count;
  }
  // Each of the five cases made one exchange on device 0 with the same 16999 limit.
  EXPECT_EQ(fake_->Count("ZimoGetResponseExA(0,16999,I10)"), 5);
}

TEST_F(VoctoKSTest, DprWordsAreAddressedInBytesWithTheXHalfAboveTheY) {
  MakeOpen();
  fake_->word = 0x1234;
  // Entry n's Y word is at byte 4n and its X word at 4n+2: entry 5 reads 22 for X and 20 for Y,
  // dword 3 is written at 12, and float 7 at 28.
  EXPECT_EQ(CallById(23, {Variant(int32_t{'X'}), Variant(5)}), Variant(int16_t{0x1234}));
  EXPECT_EQ(CallById(23, {Variant(int32_t{'Y'}), Variant(5)}), Variant(int16_t{0x1234}));
  EXPECT_EQ(CallById(26, {Variant(3), Variant(9)}), Variant(true));
  // A float goes to the library's float writer at four bytes a word.
  EXPECT_EQ(CallById(28, {Variant(7), Variant(-2.5f)}), Variant(true));
  EXPECT_EQ(fake_->calls, (std::vector<std::string>{"ZimoDPRGetWord(0,22)", "ZimoDPRGetWord(0,20)",
                                                    "ZimoDPRSetDWord(0,12,9)",
                                                    "ZimoDPRSetFloat(0,28,-2.5)"}));
}

TEST_F(VoctoKSTest, WithoutDprTheDprMethodsRaise4003AndFail) {
  fake_->dpram_available = 0;
  MakeOpen();
  EXPECT_EQ(CallById(24, {Variant(int32_t{'Y'}), Variant(1), Variant(int16_t{2})}), Variant(false));
  EXPECT_EQ(CallById(42, {Variant(Bstr(u"X10")), Variant(int16_t{0})}), Variant(int16_t{-1}));
  EXPECT_EQ(CallById(28, {Variant(7), Variant(-2.5f)}), Variant(false));
  const ErrorEvent e{4003, "No DPR communications established.  Bus will be used instead."};
  EXPECT_EQ(errors_, (std::vector<ErrorEvent>{e, e, e}));
  EXPECT_TRUE(fake_->calls.empty());
}

TEST_F(VoctoKSTest, ALibraryErrorFiresOnErrorOnceAndTheReplyIsStillHandedBack) {
  CVoctoKSCtrl& c = MakeOpen();
  fake_->reply = "ERR003\r";
  fake_->error_code = 53;
  fake_->error_text = "Illegal command";
  Variant response;
  // The card's error makes the call false, but the reply still comes back without its CR. One
  // OnError carries the library's code and text, and property 3 then reads that same text.
  EXPECT_EQ(CallById(17, {Variant::ByRef(&response, automation::VT_BSTR), Variant(Bstr(u"XYZ"))}),
            Variant(false));
  EXPECT_EQ(response, Variant(Bstr(u"ERR003")));
  EXPECT_EQ(errors_, (std::vector<ErrorEvent>{{53, "Illegal command"}}));
  Variant last;
  EXPECT_EQ(c.Invoke(3, kPropertyGet, {}, &last, nullptr), automation::S_OK);
  EXPECT_EQ(last, Variant(Bstr(u"Illegal command")));
  // The lock is taken before the exchange and given back after the check.
  EXPECT_EQ(fake_->calls, (std::vector<std::string>{
                              "LockZimo(0)", "ZimoGetResponseExA(0,16999,XYZ)", "ZimoGetError(0)",
                              "ZimoGetErrorStrA(0,255)", "ReleaseZimo(0)"}));
  EXPECT_TRUE(c.device_open());
}

TEST_F(VoctoKSTest, AFailedSendLineIsReportedAsAFailure) {
  MakeOpen();
  // 0xFFFFFFFF from the send is a failure whose code and text come from the library. Code 1117
  // with no text gets a composed message naming the device instead. A result of 1 with error 0 is
  // success.
  fake_->send_line_result = 0xFFFFFFFF;
  fake_->error_code = 1010;
  fake_->error_text = "Write failed";
  EXPECT_EQ(CallById(49, {Variant(Bstr(u"P1"))}), Variant(false));
  EXPECT_EQ(errors_, (std::vector<ErrorEvent>{{1010, "Write failed"}}));
  // A system error of the link (1117, an I/O error: the card's line went
  // away) has no library text; the event still names the card.
  errors_.clear();
  fake_->error_code = 1117;
  fake_->error_text = "";
  EXPECT_EQ(CallById(49, {Variant(Bstr(u"P1"))}), Variant(false));
  EXPECT_EQ(errors_, (std::vector<ErrorEvent>{
                         {1117, "The link to the card (device 0) failed with system error 1117."}}));
  fake_->send_line_result = 1;
  fake_->error_code = 0;
  EXPECT_EQ(CallById(49, {Variant(Bstr(u"P1"))}), Variant(true));
}

TEST_F(VoctoKSTest, ASendLineTheCardTookDoesNotReportAnEarlierError) {
  MakeOpen();
  // A reply that was a card error leaves the library's error behind.
  fake_->reply = "ERR003\r";
  fake_->error_code = 53;
  fake_->error_text = "Illegal command";
  Variant response;
  EXPECT_EQ(CallById(17, {Variant::ByRef(&response, automation::VT_BSTR), Variant(Bstr(u"XYZ"))}),
            Variant(false));
  ASSERT_EQ(errors_.size(), 1u);
  // The earlier error is still held, yet the successful send queries no error and fires no second
  // event: the only call made is the send itself.
  fake_->calls.clear();
  fake_->send_line_result = 1;
  EXPECT_EQ(CallById(49, {Variant(Bstr(u"P1"))}), Variant(true));
  EXPECT_EQ(errors_.size(), 1u);
  EXPECT_EQ(fake_->calls, (std::vector<std::string>{"ZimoSendLineA(0,P1)"}));
}

// Leaves the stack below the caller full of non-zero bytes, so that a
// method called next from the same place finds them in its own buffers.
[[gnu::noinline]] void DirtyTheStack() {
  // 256 KiB of 'J' is written through a volatile array, so the writes stay and the space the next
  // call reuses is non-zero.
  constexpr std::size_t kSize = 256 * 1024;
  // Written for the bytes it leaves on the stack, never read.
  [[maybe_unused]] volatile char junk[kSize];
  for (std::size_t i = 0; i < kSize; ++i) junk[i] = 'J';
}

TEST_F(VoctoKSTest, AnUnsolicitedMessageIsTakenIntoAnEmptyBuffer) {
  MakeOpen();
  // A take that ends with the ring's unread text writes no terminator: what
  // follows it must be the empty buffer's zeros, not whatever the stack held.
  fake_->unsolicited = "AB";
  Variant response;
  DirtyTheStack();
  EXPECT_EQ(CallById(51, {Variant::ByRef(&response, automation::VT_BSTR)}), Variant(true));
  EXPECT_TRUE(fake_->unsolicited_buffer_was_empty);
  EXPECT_EQ(response, Variant(Bstr(u"AB")));
}

TEST_F(VoctoKSTest, AnUnsolicitedMessageCutAtTheLimitIsStillOneString) {
  MakeOpen();
  fake_->unsolicited = std::string(16999, 'A');
  Variant response;
  // A message of the full 16999 bytes comes back whole as one string. A message that starts with
  // CR gives an empty string even with text after it.
  EXPECT_EQ(CallById(51, {Variant::ByRef(&response, automation::VT_BSTR)}), Variant(true));
  EXPECT_EQ(response.bstr().size(), 16999u);
  fake_->unsolicited = "\rAB";
  EXPECT_EQ(CallById(51, {Variant::ByRef(&response, automation::VT_BSTR)}), Variant(true));
  EXPECT_EQ(response, Variant(Bstr(u"")));  // only a leading CR is looked at
}

TEST_F(VoctoKSTest, ADeviceNumberBeyondTheDevicesIsRefusedAndLeavesTheControlDisabled) {
  CVoctoKSCtrl& c = MakeOpen();
  site_.changed.clear();
  // The put of 3 still returns S_OK, but it raises 1016, keeps 0, closes device 0 and clears
  // Enabled. Only -514 is notified, which is the standard dispid for Enabled.
  EXPECT_EQ(c.CallByName("DeviceNumber", kPropertyPut, {Variant(3)}), automation::S_OK);
  EXPECT_EQ(errors_, (std::vector<ErrorEvent>{
                         {1016, "Invalid ZIMO Device Number, Go to CARDSETUP.EXE application."}}));
  Variant v;
  c.CallByName("DeviceNumber", kPropertyGet, {}, &v);
  EXPECT_EQ(v, Variant(0));
  c.CallByName("LastError", kPropertyGet, {}, &v);
  EXPECT_EQ(v, Variant(1016));
  c.CallByName("Enabled", kPropertyGet, {}, &v);
  EXPECT_EQ(v, Variant(false));
  EXPECT_EQ(fake_->calls, (std::vector<std::string>{"CloseZimoDevice(0)"}));
  EXPECT_EQ(site_.changed, (std::vector<automation::DispId>{-514}));
  // A number in range is stored and notified; the control stays disabled.
  EXPECT_EQ(c.CallByName("DeviceNumber", kPropertyPut, {Variant(1)}), automation::S_OK);
  c.CallByName("DeviceNumber", kPropertyGet, {}, &v);
  EXPECT_EQ(v, Variant(1));
  EXPECT_EQ(site_.changed.back(), 2);
}

TEST_F(VoctoKSTest, SelectDeviceCancelledSwitchesToSimulationAndChosenOpensTheDevice) {
  CVoctoKSCtrl& c = MakeOpen();
  // A cancelled choice (-1) through 54 fails, turns simulation on and leaves the control disabled.
  // A choice of 1 through 53 asks with the old device 0, opens 1 and queries its DPR.
  fake_->select_result = -1;
  EXPECT_EQ(CallById(54, {}), Variant(false));
  Variant v;
  c.CallByName("SimulateCommunication", kPropertyGet, {}, &v);
  EXPECT_EQ(v, Variant(true));
  c.CallByName("Enabled", kPropertyGet, {}, &v);
  EXPECT_EQ(v, Variant(false));

  fake_->select_result = 1;
  fake_->calls.clear();
  EXPECT_EQ(CallById(53, {}), Variant(true));
  c.CallByName("DeviceNumber", kPropertyGet, {}, &v);
  EXPECT_EQ(v, Variant(1));
  EXPECT_TRUE(c.device_open());
  EXPECT_EQ(fake_->calls, (std::vector<std::string>{"ZimoSelect(0)", "OpenZimoDevice(1)",
                                                    "ZimoGetDpramAvailable(1)"}));
}

TEST_F(VoctoKSTest, EnablingInDesignModeOnlyProbesTheDevice) {
  site_.user_mode = false;
  CVoctoKSCtrl& c = Make();
  // In design mode the device is opened and closed again at once, and only Enabled is notified.
  // When the open fails (result 0), Enabled stays false and one 1009 is raised.
  c.put_SimulateCommunication(false);
  site_.changed.clear();
  c.put_Enabled(true);
  EXPECT_EQ(fake_->calls, (std::vector<std::string>{"OpenZimoDevice(0)", "CloseZimoDevice(0)"}));
  EXPECT_FALSE(c.device_open());
  EXPECT_EQ(site_.changed, (std::vector<automation::DispId>{-514}));
  c.put_Enabled(false);
  fake_->open_result = 0;
  c.put_Enabled(true);
  bool enabled = true;
  c.get_Enabled(&enabled);
  EXPECT_FALSE(enabled);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].code, 1009);
}

TEST_F(VoctoKSTest, ALibraryWithoutZimoSelectIsRefusedWithOneBoxAndFreed) {
  UseLibrary(FAKE_CORVAN_NOSELECT);
  // The fixture's own handle is freed first, so the module can be unloaded once the control gives
  // up the library it refused.
  ASSERT_TRUE(library_.Free().ok());  // only the control holds it now
  CVoctoKSCtrl& c = Make();
  ASSERT_EQ(boxes_.count(), 1u);
  EXPECT_EQ(boxes_.last()->text, "Error in loading library function: ZimoSelect");
  EXPECT_EQ(boxes_.last()->caption, "");
  EXPECT_FALSE(c.bound());
  EXPECT_FALSE(platform::IsModuleLoaded(FAKE_CORVAN_NOSELECT));
}

TEST_F(VoctoKSTest, WithoutTheLibraryTheControlSaysSoAndKeepsItsDefaults) {
  SetCorvanLibraryName((work_ / "missing" / "libcorvan32.so").string());
  // Only the box shows the error icon. Event 1015 fires, and the properties keep their defaults.
  // Id 54 then shows a second box with its own caption.
  CVoctoKSCtrl& c = Make();
  ASSERT_EQ(boxes_.count(), 1u);
  EXPECT_EQ(boxes_.last()->text, "Error in loading ZIMO library.");
  EXPECT_EQ(boxes_.last()->caption, "ZIMO");
  EXPECT_EQ(boxes_.last()->flags & platform::kMbIconMask, platform::kMbIconError);
  EXPECT_EQ(errors_,
            (std::vector<ErrorEvent>{{1015, "Unable to load supporting driver, ZIMO.DLL."}}));
  Variant v;
  c.CallByName("DownloadShowErrors", kPropertyGet, {}, &v);
  EXPECT_EQ(v, Variant(false));
  c.CallByName("UploadHide", kPropertyGet, {}, &v);
  EXPECT_EQ(v, Variant(true));
  c.CallByName("UploadShowProgress", kPropertyGet, {}, &v);
  EXPECT_EQ(v, Variant(true));
  EXPECT_EQ(CallById(54, {}), Variant(false));
  EXPECT_EQ(boxes_.last()->text, "Unable to load Vocto's supporting driver, ZIMO.DLL");
  EXPECT_EQ(boxes_.last()->caption, "Error");
  // Nothing reaches a library that is not there, even when the container
  // stored the control enabled.
  controls::PropertyBag bag;
  bag.Write("Enabled", "1");
  c.Load(bag);
  c.CallByName("Enabled", kPropertyGet, {}, &v);
  ASSERT_EQ(v, Variant(true));
  // Enabled reads true after the load, yet 32 returns 0.0 and 39 fails, and no VOCTO0.INI is
  // written.
  EXPECT_EQ(CallById(32, {Variant(1), Variant(2)}), Variant(0.0));
  EXPECT_EQ(CallById(39, {}), Variant(false));
  EXPECT_FALSE(std::filesystem::exists(work_ / "VOCTO0.INI"));
}

}  // namespace
}  // namespace voctoks_methods_test
}  // namespace zimo::voctoks::testing
