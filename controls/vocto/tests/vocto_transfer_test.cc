// DownloadFile and UploadData through the control, against the bus card
// and on a simulated control.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "card_fixture.h"
#include "file_checks.h"
#include "platform/text_file.h"

namespace zimo::vocto::testing {
namespace vocto_transfer_test {
namespace {

namespace fs = std::filesystem;

class VoctoTransferTest : public VoctoCardTest {
 protected:
  void Source(const std::string& text) {
    std::ofstream(work_ / "main.pmc", std::ios::binary) << text;
  }
  std::string File(const std::string& name) {
    auto bytes = platform::ReadFileBytes(work_ / name);
    return bytes.ok() ? *bytes : "<missing " + name + ">";
  }
  // What the card received, without the control characters of the link.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const std::string& l : Log()) {
      if (!l.empty() && l[0] != '^') lines.push_back(l);
    }
    return lines;
  }
  bool Download(int32_t options) { return control().DownloadFile(Bstr(u"main.pmc"), options); }
};

TEST_F(VoctoTransferTest, TheCardGetsClsThenEachRecordsTextBeforeItsComment) {
  MakeBus();
  Source("#define V 7\nP1=V\n\nP2=2 ; two\n");
  card().script().ClearLog();
  EXPECT_TRUE(Download(0));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"cls", "P1=7  ", "P2=2   "}));
  EXPECT_EQ(card().PVar(2), 2);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(VoctoTransferTest, ACardErrorWithAbortStopsAfterItsLine) {
  MakeBus();
  Source("P1=1\nP2=2\nP3=3\nP4=4\n");
  card().script().FailLinesMatching("P3", 3);
  card().script().ClearLog();
  EXPECT_FALSE(Download(0x10));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"cls", "P1=1  ", "P2=2  ", "P3=3  "}));
  ASSERT_EQ(boxes_.count(), 1u);
  EXPECT_EQ(boxes_.last()->text, "Download aborted.");
  EXPECT_EQ(boxes_.last()->caption, "Notice");
  EXPECT_EQ(boxes_.last()->flags, platform::kMbOk | platform::kMbIconInformation);
  EXPECT_EQ(errors_, (std::vector<ErrorEvent>{{5003, "Download Failed"}}));
}

TEST_F(VoctoTransferTest, ACardErrorWithoutAbortSendsEverythingLogsItAndFails) {
  MakeBus();
  Source("P1=1\nP2=2\nP3=3\nP4=4\n");
  card().script().FailLinesMatching("P3", 3);
  card().script().ClearLog();
  EXPECT_FALSE(Download(0));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"cls", "P1=1  ", "P2=2  ", "P3=3  ", "P4=4  "}));
  EXPECT_EQ(File("errors.txt"),
            platform::ToCrLf("Preprocessing file \"main.pmc\"...\n"
                             "\n\nNow downloading \"main.out\" to ZIMO...\n"
                             "Error in file \"main.pmc\", line 3: P3=3\n"
                             " This line was downloaded as: P3=3  \n"
                             " Error description: Syntax error, unrecognized command, or bad "
                             "program structure (i.e. missing ENDIF or ENDWHILE)\n\n"
                             "\n\n;  *** End of File ***\n"));
  EXPECT_EQ(errors_, (std::vector<ErrorEvent>{{5003, "Download Failed"}}));
  EXPECT_EQ(boxes_.count(), 0u);
}

// A card that stops answering in the middle of a download: every line it
// leaves unanswered is an error of the run, the download fails, and the
// first such line's cause comes before the download's own failure (a card's
// error reply, above, is the line's own and brings no cause of its own).
TEST_F(VoctoTransferTest, ADownloadTheCardStopsAnsweringSaysWhy) {
  MakeBus();
  Source("P1=1\nP2=2\nP3=3\nP4=4\n");
  card().script().SilenceAt("P3=");
  card().script().ClearLog();
  EXPECT_FALSE(Download(0));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"cls", "P1=1  ", "P2=2  ", "P3=3  ", "P4=4  "}));
  EXPECT_EQ(card().PVar(2), 2);
  EXPECT_EQ(errors_,
            (std::vector<ErrorEvent>{{2002, "Bus Receive Timeout (try increasing timeout)."},
                                     {5003, "Download Failed"}}));
  EXPECT_EQ(control().card_record()->last_error, 5003);
}

// A control whose card did not open (silent at the enable) has no card to
// send through: the download fails and says so after the open's own cause,
// and nothing reaches the card.
TEST_F(VoctoTransferTest, ADownloadOnAControlWhoseCardDidNotOpenFails) {
  card().script().SetMuted(true);
  MakeBus();
  ASSERT_EQ(control().card_record(), nullptr);
  ASSERT_EQ(errors_.size(), 1u);
  const ErrorEvent opened = errors_.front();
  card().script().SetMuted(false);
  Source("P1=1\nP2=2\n");
  card().script().ClearLog();
  EXPECT_FALSE(Download(0));
  EXPECT_EQ(Lines(), std::vector<std::string>{});
  EXPECT_EQ(card().PVar(1), 0);
  EXPECT_EQ(errors_, (std::vector<ErrorEvent>{
                         opened,
                         {opened.code,
                          "The control has no connection to the card (its open failed): nothing "
                          "was downloaded."},
                         {5003, "Download Failed"}}));
}

// A control the user disabled does nothing and says yes, as every method
// of a disabled control does; nothing reaches the card.
TEST_F(VoctoTransferTest, ADownloadOnAControlTheUserDisabledSendsNothingAndSaysYes) {
  CVoctoCtrl& c = MakeBus();
  ASSERT_NE(c.card_record(), nullptr);
  c.put_Enabled(false);
  ASSERT_EQ(c.card_record(), nullptr);
  Source("P1=1\n");
  card().script().ClearLog();
  EXPECT_TRUE(Download(0));
  EXPECT_EQ(Lines(), std::vector<std::string>{});
  EXPECT_TRUE(errors_.empty());
}

// A preprocessed program the disk cannot hold whole (the process may write
// no file beyond 256 bytes, which fails the writes as a full disk does)
// would send the card the program's start only, as if it were all of it:
// the download sends nothing, a box names the file and the cause, and the
// download fails.
TEST_F(VoctoTransferTest, AnOutputTheDiskCannotHoldIsNotDownloaded) {
  MakeBus();
  std::string program;
  for (int i = 1; i <= 40; ++i) program += "P" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  Source(program);
  card().script().ClearLog();
  bool downloaded = false;
  {
    const zimo::testing::FileSizeCap cap(256);
    downloaded = Download(0);
  }
  EXPECT_FALSE(downloaded);
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(card().PVar(1), 0);
  ASSERT_EQ(boxes_.count(), 1u);
  EXPECT_EQ(boxes_.last()->text,
            "Unable to write output file \"main.out\"!\r\nFile too large.\r\nDownload will be "
            "aborted.");
  EXPECT_EQ(boxes_.last()->caption, "File Creation Error");
  EXPECT_EQ(errors_, (std::vector<ErrorEvent>{{5003, "Download Failed"}}));
}

TEST_F(VoctoTransferTest, ALongRecordReachesTheCardWhole) {
  MakeBus();
  std::string expression = "P1=1";
  while (expression.size() < 150) expression += "+1";
  Source(expression + "\n");
  card().script().ClearLog();
  EXPECT_TRUE(Download(0));
  // The record is over 300 characters with its reference.
  auto out = platform::ReadLines(work_ / "main.out");
  ASSERT_TRUE(out.ok());
  ASSERT_GT((*out)[1].size(), 300u);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"cls", expression + "  "}));
}

TEST_F(VoctoTransferTest, OptionsPreprocessOnlyDeleteCleanAndOfferErrors) {
  MakeBus();
  Source("#define V 7\nP1=V\n");
  card().script().ClearLog();
  EXPECT_TRUE(Download(0x01));
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(fs::exists(work_ / "main.out"));
  EXPECT_TRUE(fs::exists(work_ / "main.map"));

  EXPECT_TRUE(Download(0x08));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"cls", "P1=7  "}));
  EXPECT_FALSE(fs::exists(work_ / "main.out"));
  EXPECT_FALSE(fs::exists(work_ / "main.map"));
  EXPECT_FALSE(fs::exists(work_ / "errors.txt"));

  // With 0x04 as well a clean run keeps its output and MAP files.
  card().script().ClearLog();
  EXPECT_TRUE(Download(0x04 | 0x08));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"cls", "P1=7  "}));
  EXPECT_TRUE(fs::exists(work_ / "main.out"));
  EXPECT_TRUE(fs::exists(work_ / "main.map"));
  EXPECT_EQ(boxes_.count(), 0u);

  std::vector<std::string> viewed;
  Services().start_viewer = [&](const std::string& path) { viewed.push_back(path); };
  Source("#foo\nP1=1\n");
  boxes_.QueueAnswer(platform::kIdYes);
  EXPECT_FALSE(Download(0x04 | 0x08));
  ASSERT_EQ(boxes_.count(), 1u);
  EXPECT_EQ(boxes_.last()->text, "There are error(s) in the download.  View them now?");
  EXPECT_EQ(boxes_.last()->caption, "Download Error(s)");
  EXPECT_EQ(boxes_.last()->flags, platform::kMbYesNo | platform::kMbIconQuestion);
  EXPECT_EQ(viewed, (std::vector<std::string>{"errors.txt"}));
  EXPECT_TRUE(fs::exists(work_ / "errors.txt"));  // kept: the run was not clean
}

TEST_F(VoctoTransferTest, AnEmptyFileNameRaises5003) {
  MakeBus();
  EXPECT_FALSE(control().DownloadFile(Bstr(), 0));
  EXPECT_EQ(errors_, (std::vector<ErrorEvent>{{5003, "Download Failed"}}));
  EXPECT_EQ(control().card_record()->last_error, 5003);
}

// --- upload -------------------------------------------------------------------

TEST_F(VoctoTransferTest, UploadWritesTheResponseLinesBetweenHeaderAndTrailer) {
  MakeBus();
  card().SetIVar(10, 3713707);
  card().SetIVar(11, 8);
  EXPECT_TRUE(control().UploadData(Bstr(u"up.txt"), Bstr(u"I10 I11"), 0, 0));
  EXPECT_EQ(File("up.txt"),
            platform::ToCrLf(";This file was generated by the UploadData function.\n"
                             ";The command sent to ZIMO was \"I10 I11\".\n"
                             ";Here are ZIMO's responses:\n\n"
                             "3713707\n8\n"
                             "\n"  // the bus channel reads the ACK as one more, empty line
                             "; *** End of Upload ***\n"));
  // Only the lines, appended.
  EXPECT_TRUE(control().UploadData(Bstr(u"up.txt"), Bstr(u"I11"), 0x01 | 0x04, 0));
  EXPECT_TRUE(File("up.txt").ends_with(platform::ToCrLf("; *** End of Upload ***\n8\n\n")));
  EXPECT_TRUE(control().UploadData(Bstr(u"only.txt"), Bstr(u"I11"), 0x01, 0));
  EXPECT_EQ(File("only.txt"), platform::ToCrLf("8\n\n"));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(VoctoTransferTest, UploadOnASimulatedControlWritesTheNote) {
  Make();
  ASSERT_NE(control().card_record(), nullptr);
  EXPECT_TRUE(control().UploadData(Bstr(u"sim.txt"), Bstr(u"LIST GATHER"), 0, 10));
  EXPECT_EQ(File("sim.txt"),
            platform::ToCrLf(";This file was generated by the UploadData function.\n"
                             ";The command sent to ZIMO was \"LIST GATHER\".\n"
                             ";Here are ZIMO's responses:\n\n"
                             ";NOTE- This upload was performed with SIMULATED communications.\n\n"
                             "; *** End of Upload ***\n"));
}

TEST_F(VoctoTransferTest, UploadFailuresRaise5002) {
  Make();
  EXPECT_FALSE(control().UploadData(Bstr(u"no/such/dir/x.txt"), Bstr(u"I10"), 0, 0));
  ASSERT_EQ(boxes_.count(), 1u);
  EXPECT_EQ(boxes_.last()->text,
            "Unable to create output file \"no/such/dir/x.txt\"!\r\nNo such file or directory.");
  EXPECT_EQ(errors_, (std::vector<ErrorEvent>{{5002, "Upload Failed"}}));
  // Without a card record.
  Put("Enabled", Variant(false));
  ASSERT_EQ(control().card_record(), nullptr);
  errors_.clear();
  EXPECT_FALSE(control().UploadData(Bstr(u"y.txt"), Bstr(u"I10"), 0, 0));
  EXPECT_EQ(errors_, (std::vector<ErrorEvent>{{5002, "Upload Failed"}}));
  EXPECT_EQ(PGetLastGlobalError(), 5002);
  EXPECT_FALSE(fs::exists(work_ / "y.txt"));
}

// A card that sends nothing back in the read's time, late or never: the
// upload fails with the read's time-out, then 5002, and the file that was
// there keeps what it held, whether the upload would have replaced or
// appended to it.
TEST_F(VoctoTransferTest, AnUploadThatGetsNoReplyFailsAndKeepsTheOldFile) {
  MakeBus();
  fs::create_directories(work_ / "uploads");
  const fs::path kept = work_ / "uploads" / "kept.txt";
  const std::string old_text = platform::ToCrLf("earlier upload\n");
  auto names = [&] {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(kept.parent_path())) {
      found.push_back(e.path().filename().string());
    }
    return found;
  };
  // A card that answers replaces the file whole.
  card().SetIVar(11, 8);
  std::ofstream(kept, std::ios::binary) << old_text;
  EXPECT_TRUE(control().UploadData(Bstr(u"uploads/kept.txt"), Bstr(u"I11"), 0x01, 0));
  EXPECT_EQ(File("uploads/kept.txt"), platform::ToCrLf("8\n\n"));
  EXPECT_TRUE(errors_.empty());
  struct Case {
    const char* what;
    bool late;  // else the card never answers
    int32_t options;
  };
  // The late cases come last: a reply held back holds up every later one.
  for (const Case& k : {Case{"never", false, 0}, Case{"never, appending", false, 0x04},
                        Case{"late", true, 0}, Case{"late, appending", true, 0x04 | 0x01}}) {
    SCOPED_TRACE(k.what);
    std::ofstream(kept, std::ios::binary) << old_text;
    card().script().SetMuted(!k.late);
    // Far later than any read waits, even on a loaded machine.
    if (k.late) card().script().SetReplyDelay(std::chrono::seconds(60), 1);
    errors_.clear();
    EXPECT_FALSE(control().UploadData(Bstr(u"uploads/kept.txt"), Bstr(u"I11"), k.options, 0));
    EXPECT_EQ(errors_,
              (std::vector<ErrorEvent>{{2002, "Bus Receive Timeout (try increasing timeout)."},
                                       {5002, "Upload Failed"}}));
    EXPECT_EQ(File("uploads/kept.txt"), old_text);
    EXPECT_EQ(names(), std::vector<std::string>{"kept.txt"});  // nothing left beside it
  }
}

// A listing of 40 I-variables, each holding its own number less 100, and
// the file a whole upload of it writes (option 0x01: the lines only).
class VoctoListingTest : public VoctoTransferTest {
 protected:
  static constexpr char16_t kListing[] = u"I100..139";
  void SetUp() override {
    VoctoTransferTest::SetUp();
    fs::create_directories(work_ / "uploads");
  }
  void Fill() {
    for (int i = 0; i < 40; ++i) card().SetIVar(100 + i, i);
  }
  static std::string Lines(bool acknowledge_line) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += std::to_string(i) + "\n";
    if (acknowledge_line) text += "\n";
    return platform::ToCrLf(text);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(work_ / "uploads")) {
      found.push_back(e.path().filename().string());
    }
    return found;
  }
  // An upload of the listing into a file that holds an earlier one: it
  // fails, the earlier file stays whole and alone, and the events say why
  // before the upload's own failure.
  void ExpectCutUpload(const ErrorEvent& cause) {
    const std::string old_text = platform::ToCrLf("earlier upload\n");
    std::ofstream(work_ / "uploads" / "kept.txt", std::ios::binary) << old_text;
    errors_.clear();
    EXPECT_FALSE(control().UploadData(Bstr(u"uploads/kept.txt"), Bstr(kListing), 0x01, 40));
    EXPECT_EQ(errors_, (std::vector<ErrorEvent>{cause, {5002, "Upload Failed"}}));
    EXPECT_EQ(control().card_record()->last_error, 5002);
    EXPECT_EQ(File("uploads/kept.txt"), old_text);
    EXPECT_EQ(Names(), std::vector<std::string>{"kept.txt"});
  }
};

// The bus channel: the answer is whole at the card's acknowledge only. An
// answer that breaks off after some lines (the card forgets its
// acknowledge, or the driver host serving the card's ports goes away in
// the middle) reads as a time-out like the one after a whole answer, but
// the upload fails and says so.
TEST_F(VoctoListingTest, ABusUploadCutBeforeTheCardsAcknowledgeFailsAndSaysWhy) {
  MakeBus();
  Fill();
  EXPECT_TRUE(control().UploadData(Bstr(u"uploads/kept.txt"), Bstr(kListing), 0x01, 40));
  EXPECT_EQ(File("uploads/kept.txt"), Lines(true));
  EXPECT_TRUE(errors_.empty());

  const ErrorEvent timeout{2002, "Bus Receive Timeout (try increasing timeout)."};
  {
    SCOPED_TRACE("the card forgets its acknowledge");
    card().script().SetAckOmitted(true);
    ExpectCutUpload(timeout);
    card().script().SetAckOmitted(false);
  }
  {
    SCOPED_TRACE("the driver host goes away after 3 lines");
    int lines = 0;
    Services().process_messages = [this, &lines] {
      if (++lines == 3) devices_.reset();
    };
    ExpectCutUpload(timeout);
    EXPECT_EQ(lines, 3);
  }
}

// A whole answer that the disk cannot hold (the process may write no file
// beyond 64 bytes, which fails the writes as a full disk does): the upload
// fails, the earlier file stays, and a box names the file and the cause.
TEST_F(VoctoListingTest, AnUploadTheDiskCannotHoldNamesTheFileAndWhy) {
  MakeBus();
  Fill();
  const std::string old_text = platform::ToCrLf("earlier upload\n");
  std::ofstream(work_ / "uploads" / "kept.txt", std::ios::binary) << old_text;
  bool uploaded = false;
  {
    const zimo::testing::FileSizeCap cap(64);
    uploaded = control().UploadData(Bstr(u"uploads/kept.txt"), Bstr(kListing), 0x01, 40);
  }
  EXPECT_FALSE(uploaded);
  ASSERT_EQ(boxes_.count(), 1u);
  EXPECT_EQ(boxes_.last()->text,
            "Unable to write output file \"uploads/kept.txt\"!\r\nFile too large. The upload "
            "was not kept.");
  EXPECT_EQ(errors_, (std::vector<ErrorEvent>{{5002, "Upload Failed"}}));
  EXPECT_EQ(File("uploads/kept.txt"), old_text);
  EXPECT_EQ(Names(), std::vector<std::string>{"kept.txt"});
}

// The DPR channel takes the acknowledge as a mailbox entry of its own,
// which brings no line; an answer that ends without it is cut.
TEST_F(VoctoListingTest, ADprUploadEndsAtTheCardsAcknowledgeOnly) {
  CVoctoCtrl& c = Make(nullptr, false);
  site_.user_mode = false;
  c.InitNew();
  c.put_CommMethod(1);
  c.put_DPRBaseAddress(Bstr(u"$D4000"));
  site_.user_mode = true;
  c.put_Enabled(true);
  ASSERT_NE(c.card_record(), nullptr);
  ASSERT_EQ(c.card_record()->method, 1);
  Fill();
  EXPECT_TRUE(c.UploadData(Bstr(u"uploads/kept.txt"), Bstr(kListing), 0x01, 40));
  EXPECT_EQ(File("uploads/kept.txt"), Lines(false));
  EXPECT_TRUE(errors_.empty());

  card().script().SetAckOmitted(true);
  ExpectCutUpload({4004, "DPR Receive Timeout (try increasing timeout)."});
}

}  // namespace
}  // namespace vocto_transfer_test
}  // namespace zimo::vocto::testing
