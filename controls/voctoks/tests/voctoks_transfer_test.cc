// DownloadFile and UploadData with recording dialogs.
#include <fstream>
#include <set>

#include "file_checks.h"
#include "platform/text_file.h"
#include "voctoks_fixture.h"

namespace zimo::voctoks::testing {
namespace voctoks_transfer_test {
namespace {

using automation::Bstr;

struct DownloadRecord {
  std::vector<std::string> messages;
  std::vector<int> progress;
  int made = 0;
  bool visible = false;
  std::function<void()> on_message;
};

class RecordingDownloadView : public DownloadView {
 public:
  explicit RecordingDownloadView(DownloadRecord& r) : r_(r) {}
  void AddMessage(const std::string& text) override {
    r_.messages.push_back(text);
    if (r_.on_message) r_.on_message();
  }
  void SetProgress(int percent) override { r_.progress.push_back(percent); }

 private:
  DownloadRecord& r_;
};

struct UploadRecord {
  std::string text;
  int32_t range = -1;
  std::vector<int32_t> positions;
  int cancel_after = -1;  // positions seen before Cancel is pressed
};

class RecordingUploadView : public UploadView {
 public:
  explicit RecordingUploadView(UploadRecord& r) : r_(r) {}
  void SetText(const std::string& text) override { r_.text = text; }
  void SetRange(int32_t maximum) override { r_.range = maximum; }
  void SetPosition(int32_t position) override { r_.positions.push_back(position); }
  bool cancelled() const override {
    return r_.cancel_after >= 0 && static_cast<int>(r_.positions.size()) >= r_.cancel_after;
  }

 private:
  UploadRecord& r_;
};

std::string Read(const std::filesystem::path& p) {
  auto bytes = platform::ReadFileBytes(p);
  return bytes.ok() ? *bytes : std::string("<missing>");
}

class VoctoKSTransferTest : public VoctoKSTest {
 protected:
  void SetUp() override {
    VoctoKSTest::SetUp();
    Services().make_download_view = [this](CVoctoKSCtrl&, bool visible) {
      download_.made++;
      download_.visible = visible;
      return std::make_unique<RecordingDownloadView>(download_);
    };
    Services().make_upload_view = [this](CVoctoKSCtrl&, bool) {
      return std::make_unique<RecordingUploadView>(upload_);
    };
    Services().beep = [this] { beeps_++; };
    Services().start_viewer = [this](const std::string& path) { viewer_.push_back(path); };
  }
  bool Download(const std::string& file) { return control_->DownloadFile(Bstr::FromAnsi(file)); }
  bool Upload(const std::string& file, const std::string& command, int32_t lines) {
    return control_->UploadData(Bstr::FromAnsi(file), Bstr::FromAnsi(command), lines);
  }

  DownloadRecord download_;
  UploadRecord upload_;
  int beeps_ = 0;
  std::vector<std::string> viewer_;
};

TEST_F(VoctoKSTransferTest, DownloadHandsTheFileToTheLibraryAndShowsItsReports) {
  CVoctoKSCtrl& c = MakeOpen();
  c.put_DownloadHide(false);
  c.put_DownloadMaxErrors(4);
  fake_->calls.clear();
  fake_->download_messages = {"Compiling", "Done"};
  fake_->download_progress = {3, 5, 5, 7, 10};
  const std::string source = (work_ / "prog.pmc").string();
  EXPECT_TRUE(Download(source));
  EXPECT_EQ(download_.messages, (std::vector<std::string>{"Compiling", "Done"}));
  EXPECT_EQ(download_.progress, (std::vector<int>{5, 10}));
  EXPECT_TRUE(download_.visible);
  EXPECT_EQ(fake_->calls, (std::vector<std::string>{
                              "ZimoSetMaxDownloadErrors(4)",
                              "ZimoDownloadA(0,msg,null,progress," + source + ",1,0,0,1)"}));
}

TEST_F(VoctoKSTransferTest, DownloadGatesAndNames) {
  CVoctoKSCtrl& c = Make();
  EXPECT_FALSE(Download("a.pmc"));  // disabled
  c.put_Enabled(true);              // simulated: nothing to do
  EXPECT_TRUE(Download("a.pmc"));
  EXPECT_EQ(download_.made, 0);
  control_.reset();
  MakeOpen();
  EXPECT_FALSE(Download(""));
  EXPECT_EQ(fake_->Count("ZimoDownloadA"), 0);
  // A hidden download gets no message callback.
  EXPECT_TRUE(Download((work_ / "b.pmc").string()));
  EXPECT_EQ(fake_->Count("ZimoDownloadA(0,null,null,progress,"), 1);
}

TEST_F(VoctoKSTransferTest, AFailedDownloadOffersTheLogOrSaysThereIsNone) {
  CVoctoKSCtrl& c = MakeOpen();
  fake_->download_result = 0;
  c.put_DownloadShowErrors(true);
  c.put_DownloadLog(false);
  EXPECT_FALSE(Download((work_ / "p.pmc").string()));
  ASSERT_EQ(boxes_.count(), 1u);
  EXPECT_EQ(boxes_.last()->text, "Cannot display error log if not created");
  EXPECT_EQ(boxes_.last()->caption, "Download Error(s)");
  EXPECT_EQ(beeps_, 0);
  EXPECT_TRUE(errors_.empty());  // a failed download raises no error

  c.put_DownloadLog(true);
  boxes_.QueueAnswer(platform::kIdYes);
  EXPECT_FALSE(Download((work_ / "p.pmc").string()));
  EXPECT_EQ(beeps_, 1);
  EXPECT_EQ(boxes_.last()->text, "There are error(s) in the download.  View them now?");
  EXPECT_EQ(boxes_.last()->caption, "Download Error(s)");
  EXPECT_EQ(boxes_.last()->flags, platform::kMbYesNo | platform::kMbIconQuestion);
  EXPECT_EQ(viewer_, (std::vector<std::string>{(work_ / "p.LOG").string()}));
  boxes_.QueueAnswer(platform::kIdNo);
  EXPECT_FALSE(Download((work_ / "p.pmc").string()));
  EXPECT_EQ(viewer_.size(), 1u);
}

TEST_F(VoctoKSTransferTest, DownloadRemovesTheOldLogAndTheTemporaryFilesThatExist) {
  CVoctoKSCtrl& c = MakeOpen();
  for (const char* name : {"p.LOG", "p.EXM", "p.56K", "p.pmc", "p.MAP"}) {
    std::ofstream(work_ / name) << "x";
  }
  c.put_DownloadDeleteTemp(true);
  EXPECT_TRUE(Download((work_ / "p.pmc").string()));
  for (const char* gone : {"p.LOG", "p.EXM", "p.56K"})
    EXPECT_FALSE(std::filesystem::exists(work_ / gone));
  for (const char* kept : {"p.pmc", "p.MAP"}) EXPECT_TRUE(std::filesystem::exists(work_ / kept));
}

TEST_F(VoctoKSTransferTest, ADownloadStartedDuringADownloadIsRefused) {
  CVoctoKSCtrl& c = MakeOpen();
  c.put_DownloadHide(false);
  fake_->download_messages = {"one"};
  std::vector<bool> inner;
  download_.on_message = [&] { inner.push_back(Download((work_ / "q.pmc").string())); };
  EXPECT_TRUE(Download((work_ / "p.pmc").string()));
  EXPECT_EQ(inner, std::vector<bool>{false});
  EXPECT_EQ(fake_->Count("ZimoDownloadA"), 1);
  EXPECT_EQ(download_.made, 1);
}

TEST_F(VoctoKSTransferTest, UploadWritesHeaderResponseLinesAndTrailer) {
  CVoctoKSCtrl& c = MakeOpen();
  c.put_UploadHide(false);
  c.put_UploadShowProgress(true);
  fake_->lines = {"1.5", "2.5", "3.5"};
  EXPECT_TRUE(Upload((work_ / "up.txt").string(), "LIST GATHER", 3));
  EXPECT_EQ(Read(work_ / "up.txt"),
            ";This file was generated by the UploadData function.\r\n"
            ";The command sent to ZIMO was \"LIST GATHER\".\r\n"
            ";Here are ZIMO's responses:\r\n\r\n"
            "1.5\r\n2.5\r\n3.5\r\n"
            "; *** End of Upload ***\r\n");
  EXPECT_EQ(upload_.text, "Executing and uploading data from: LIST GATHER");
  EXPECT_EQ(upload_.range, 3);
  EXPECT_EQ(upload_.positions, (std::vector<int32_t>{1, 2, 3}));
  // The answer ends at the card's acknowledge: no error to ask about.
  EXPECT_EQ(fake_->calls,
            (std::vector<std::string>{"LockZimo(0)", "ZimoFlush(0)", "ZimoSendLineA(0,LIST GATHER)",
                                      "ReleaseZimo(0)"}));
}

TEST_F(VoctoKSTransferTest, ASimulatedUploadWritesTheNoteAndNoLines) {
  CVoctoKSCtrl& c = Make();
  c.put_Enabled(true);
  fake_->lines = {"never"};
  EXPECT_TRUE(Upload((work_ / "sim.txt").string(), "LIST", 1));
  EXPECT_EQ(Read(work_ / "sim.txt"),
            ";This file was generated by the UploadData function.\r\n"
            ";The command sent to ZIMO was \"LIST\".\r\n"
            ";Here are ZIMO's responses:\r\n\r\n"
            ";NOTE- This upload was performed with SIMULATED communications.\r\n\r\n"
            "; *** End of Upload ***\r\n");
  EXPECT_TRUE(fake_->calls.empty());
}

TEST_F(VoctoKSTransferTest, AppendingKeepsWhatTheFileHeld) {
  CVoctoKSCtrl& c = MakeOpen();
  c.put_UploadAppend(true);
  c.put_UploadNoComments(true);
  std::ofstream(work_ / "a.txt", std::ios::binary) << "old\r\n";
  fake_->lines = {"new"};
  EXPECT_TRUE(Upload((work_ / "a.txt").string(), "P1", 1));
  EXPECT_EQ(Read(work_ / "a.txt"), "old\r\nnew\r\n");
}

TEST_F(VoctoKSTransferTest, TheFortyThousandthLineEndsTheUploadAsAFailure) {
  MakeOpen();
  fake_->lines.assign(39999, "7");
  EXPECT_TRUE(Upload((work_ / "ok.txt").string(), "LIST", 0));
  EXPECT_TRUE(errors_.empty());
  fake_->lines.assign(40001, "7");
  fake_->next_line = 0;
  EXPECT_FALSE(Upload((work_ / "long.txt").string(), "LIST", 0));
  EXPECT_EQ(errors_, (std::vector<ErrorEvent>{{5002, "Upload Failed"}}));
  EXPECT_EQ(fake_->next_line, 40000u);
}

TEST_F(VoctoKSTransferTest, UploadFailures) {
  CVoctoKSCtrl& c = MakeOpen();
  EXPECT_FALSE(Upload("", "LIST", 1));
  EXPECT_TRUE(errors_.empty());

  const std::string missing = (work_ / "no" / "such" / "dir.txt").string();
  EXPECT_FALSE(Upload(missing, "LIST", 1));
  EXPECT_EQ(boxes_.last()->text,
            "Unable to create output file \"" + missing + "\"!\r\nNo such file or directory.");
  EXPECT_EQ(errors_, (std::vector<ErrorEvent>{{5002, "Upload Failed"}}));

  // Cancel stops before the next line.
  c.put_UploadHide(false);
  c.put_UploadShowProgress(true);
  fake_->lines = {"a", "b", "c"};
  upload_.cancel_after = 1;
  EXPECT_FALSE(Upload((work_ / "cancel.txt").string(), "LIST", 3));
  EXPECT_EQ(fake_->next_line, 1u);

  // A control whose device is closed (and not simulated) stops after the
  // header, and leaves no file holding only that.
  c.put_Enabled(false);
  errors_.clear();
  EXPECT_FALSE(Upload((work_ / "closed.txt").string(), "LIST", 1));
  EXPECT_FALSE(std::filesystem::exists(work_ / "closed.txt"));
  EXPECT_EQ(errors_, (std::vector<ErrorEvent>{{5002, "Upload Failed"}}));

  // A dialog that cannot be made.
  Services().make_upload_view = [](CVoctoKSCtrl&, bool) { return std::unique_ptr<UploadView>(); };
  errors_.clear();
  EXPECT_FALSE(Upload((work_ / "x.txt").string(), "LIST", 1));
  EXPECT_EQ(errors_, (std::vector<ErrorEvent>{{1001, "Ran Out of Memory"}}));
}

// A whole answer that the disk cannot hold (here the process may write no
// file beyond a few bytes, which fails the upload's writes as a full disk
// does): the upload fails, the file that was there stays, and a box names
// the file and the system's cause before the upload's 5002.
TEST_F(VoctoKSTransferTest, AnUploadTheDiskCannotHoldNamesTheFileAndWhy) {
  CVoctoKSCtrl& c = MakeOpen();
  c.put_UploadNoComments(true);
  const auto file = work_ / "kept.txt";
  std::ofstream(file, std::ios::binary) << "earlier\r\n";
  fake_->lines.assign(2000, "0123456789ABCDEF");
  bool uploaded = false;
  {
    boxes_.Clear();
    const zimo::testing::FileSizeCap cap(64);
    uploaded = Upload(file.string(), "LIST", 1);
  }
  EXPECT_FALSE(uploaded);
  ASSERT_EQ(boxes_.count(), 1u);
  EXPECT_EQ(boxes_.last()->text, "Unable to write output file \"" + file.string() +
                                     "\"!\r\nFile too large. The upload was not kept.");
  EXPECT_EQ(errors_, (std::vector<ErrorEvent>{{5002, "Upload Failed"}}));
  EXPECT_EQ(Read(file), "earlier\r\n");
}

// A card that sends nothing back in a read's time, one that falls silent
// after some lines of its answer, or a command that does not go out: the
// upload fails with 5002 and the file that was there keeps
// what it held, whether the upload would have replaced or appended to it.
TEST_F(VoctoKSTransferTest, AnUploadThatGetsNothingFailsAndKeepsTheOldFile) {
  CVoctoKSCtrl& c = MakeOpen();
  // The upload's own folder, so the test sees whatever it leaves there.
  work_ /= "uploads";
  std::filesystem::create_directories(work_);
  auto Names = [&] {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(work_)) {
      names.insert(e.path().filename().string());
    }
    return names;
  };
  // The library's error after the failed exchange (a time-out, a port that
  // is gone) comes first as an event of its own, as after any exchange that
  // failed: the fixed 5002 text names no cause, and stays last.
  struct Case {
    const char* what;
    bool append;
    uint32_t send_result;
    int32_t library_error;
    const char* library_text;
    int lines_before_silence = 0;
  };
  for (const Case& k :
       {Case{"no reply", false, 1, 1008, "Timeout during serial ascii read"},
        Case{"no reply, appending", true, 1, 1008, "Timeout during serial ascii read"},
        Case{"send failed", false, 0x80000000u, 1011,
             "Invalid handle to serial port.  Communication not established."},
        Case{"no reply, no library error", false, 1, 0, ""},
        Case{"silent after two lines", false, 1, 1008, "Timeout during serial ascii read", 2},
        Case{"silent after two lines, appending", true, 1, 1008,
             "Timeout during serial ascii read", 2}}) {
    SCOPED_TRACE(k.what);
    c.put_UploadAppend(k.append);
    const auto file = work_ / "kept.txt";
    std::ofstream(file, std::ios::binary) << "earlier upload\r\n";
    fake_->lines = k.send_result == 1
                       ? std::vector<std::string>(static_cast<std::size_t>(k.lines_before_silence), "x")
                       : std::vector<std::string>{"x"};
    fake_->next_line = 0;
    fake_->end_status = 0xC0000000u;  // the read's time-out, where the acknowledge should be
    fake_->send_line_result = k.send_result;
    fake_->error_code = k.library_error;
    fake_->error_text = k.library_text;
    errors_.clear();
    ASSERT_EQ(Names(), (std::set<std::string>{"kept.txt"}));
    EXPECT_FALSE(Upload(file.string(), "LIST GATHER", 1));
    std::vector<ErrorEvent> events;
    if (k.library_error != 0) events.push_back({k.library_error, k.library_text});
    events.push_back({5002, "Upload Failed"});
    EXPECT_EQ(errors_, events);
    Bstr last;
    ASSERT_EQ(c.get_LastErrorString(&last), automation::S_OK);
    EXPECT_EQ(last.ToAnsi(), "Upload Failed");
    EXPECT_EQ(Read(file), "earlier upload\r\n");
    EXPECT_EQ(fake_->Count("ReleaseZimo"), fake_->Count("LockZimo"));
    EXPECT_EQ(Names(), (std::set<std::string>{"kept.txt"}));  // nothing left beside it
    std::filesystem::remove(file);
  }
  // A card that answers replaces the file whole.
  c.put_UploadAppend(false);
  c.put_UploadNoComments(true);
  std::ofstream(work_ / "kept.txt", std::ios::binary) << "earlier upload\r\n";
  fake_->lines = {"1", "2"};
  fake_->next_line = 0;
  fake_->end_status = 0x80000000u;
  fake_->send_line_result = 1;
  fake_->error_code = 0;
  fake_->error_text.clear();
  errors_.clear();
  EXPECT_TRUE(Upload((work_ / "kept.txt").string(), "LIST GATHER", 1));
  EXPECT_EQ(Read(work_ / "kept.txt"), "1\r\n2\r\n");
  EXPECT_TRUE(errors_.empty());
}

// An empty line the card sends inside its answer is a line of the file, not
// the answer's end: the upload reads on to the card's acknowledge. An
// answer that breaks off after such a line (the read fails where the
// acknowledge should come) fails, with the library's cause first, and the
// earlier file stays. An answer that is only the acknowledge is whole and
// empty.
TEST_F(VoctoKSTransferTest, AnEmptyLineInsideTheAnswerIsNoEndOfIt) {
  CVoctoKSCtrl& c = MakeOpen();
  c.put_UploadNoComments(true);
  const auto file = work_ / "listing.txt";
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    uint32_t end_status;  // the read after the lines
    int32_t library_error;
    const char* library_text;
    bool uploaded;
    const char* file;  // what the file holds after the upload
  };
  const Case cases[] = {
      {"an empty line, then the rest", {"1", "", "3", "", "5"}, 0x80000000u, 0, "", true,
       "1\r\n\r\n3\r\n\r\n5\r\n"},
      {"the acknowledge alone", {}, 0x80000000u, 0, "", true, ""},
      {"cut after an empty line", {"1", ""}, 0xC0000000u, 1008,
       "Timeout during serial ascii read", false, "earlier upload\r\n"},
      {"the link gone after an empty line", {"1", "", "3"}, 0xF0000000u, 1011,
       "Invalid handle to serial port.  Communication not established.", false,
       "earlier upload\r\n"},
      {"a card error after the lines", {"1", "2"}, 0xE0000000u, 53, "Syntax error", false,
       "earlier upload\r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::ofstream(file, std::ios::binary) << "earlier upload\r\n";
    fake_->lines = k.lines;
    fake_->next_line = 0;
    fake_->end_status = k.end_status;
    fake_->error_code = k.library_error;
    fake_->error_text = k.library_text;
    errors_.clear();
    EXPECT_EQ(Upload(file.string(), "LIST GATHER", 0), k.uploaded);
    EXPECT_EQ(Read(file), k.file);
    EXPECT_EQ(fake_->next_line, k.lines.size());  // every line read
    std::vector<ErrorEvent> events;
    if (!k.uploaded) {
      events.push_back({k.library_error, k.library_text});
      events.push_back({5002, "Upload Failed"});
    }
    EXPECT_EQ(errors_, events);
  }
}

}  // namespace
}  // namespace voctoks_transfer_test
}  // namespace zimo::voctoks::testing
