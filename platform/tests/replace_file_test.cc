#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "file_checks.h"
#include "platform/text_file.h"
#include "temp_home.h"

namespace zimo::platform {
namespace replace_file_test {
namespace {

using zimo::testing::FileBytes;
using zimo::testing::FileSizeCap;
using zimo::testing::FolderNames;

void Spill(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

unsigned ModeOf(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The two ways of naming the new file: a short one of its own, or the
// caller's.
FileReplacement Named(bool own_name, const std::filesystem::path& file) {
  FileReplacement how;
  how.tag = "tst";
  if (!own_name) how.temporary = file.string() + ".new";
  return how;
}

class ReplaceFileTest : public ::testing::TestWithParam<bool> {
 protected:
  testing::TempHome home_;
  std::filesystem::path file_ = home_.path() / "data.txt";
};

TEST_P(ReplaceFileTest, ReplacesTheTextKeepsThePermissionsAndLeavesNothingBeside) {
  Spill(file_, "old text, longer than the new one\n");
  ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
  const FileReplaced r = ReplaceFile(file_, "new\n", Named(GetParam(), file_));
  EXPECT_EQ(r.error, 0);
  EXPECT_TRUE(r.made);
  EXPECT_EQ(FileBytes(file_), "new\n");
  EXPECT_EQ(ModeOf(file_), 0640u);
  EXPECT_EQ(FolderNames(home_.path()), std::vector<std::string>{"data.txt"});

  // A file that is not there yet is made with the mode asked for (under the
  // umask), and an empty text makes an empty file.
  const std::filesystem::path fresh = home_.path() / "fresh.txt";
  const mode_t umask_was = ::umask(022);
  FileReplacement how = Named(GetParam(), fresh);
  how.new_file_mode = 0666;
  const FileReplaced made = ReplaceFile(fresh, "", how);
  ::umask(umask_was);
  EXPECT_EQ(made.error, 0);
  EXPECT_TRUE(std::filesystem::exists(fresh));
  EXPECT_EQ(FileBytes(fresh), "");
  EXPECT_EQ(ModeOf(fresh), 0644u);
  EXPECT_EQ(FolderNames(home_.path()), (std::vector<std::string>{"data.txt", "fresh.txt"}));
}

// A write cut short (here the file size the process may write runs out)
// leaves the old file whole and takes the new one away.
TEST_P(ReplaceFileTest, AWriteCutShortKeepsTheOldFileWhole) {
  const std::string old_text(200, 'o');
  Spill(file_, old_text);
  FileReplaced r;
  {
    FileSizeCap cap(64);
    r = ReplaceFile(file_, std::string(4096, 'n'), Named(GetParam(), file_));
  }
  EXPECT_EQ(r.error, EFBIG);
  EXPECT_TRUE(r.made);
  EXPECT_EQ(FileBytes(file_), old_text);
  EXPECT_EQ(FolderNames(home_.path()), std::vector<std::string>{"data.txt"});
}

// The step before the close sees the whole text in the new file; an errno it
// returns fails the replacement, and the old file stays.
TEST_P(ReplaceFileTest, TheStepBeforeTheCloseSeesTheWholeTextAndCanFailIt) {
  Spill(file_, "old\n");
  FileReplacement how = Named(GetParam(), file_);
  off_t seen = -1;
  how.before_close = [&](int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return errno;
    seen = st.st_size;
    return EIO;
  };
  const FileReplaced r = ReplaceFile(file_, "twelve bytes", how);
  EXPECT_EQ(seen, 12);
  EXPECT_EQ(r.error, EIO);
  EXPECT_TRUE(r.made);
  EXPECT_EQ(FileBytes(file_), "old\n");
  EXPECT_EQ(FolderNames(home_.path()), std::vector<std::string>{"data.txt"});
}

// A new file that cannot be made says so apart from a later failure; a
// rename that fails takes the new file away.
TEST_P(ReplaceFileTest, FailuresToMakeAndToRenameAreTold) {
  const std::filesystem::path nowhere = home_.path() / "missing" / "data.txt";
  const FileReplaced none = ReplaceFile(nowhere, "text", Named(GetParam(), nowhere));
  EXPECT_EQ(none.error, ENOENT);
  EXPECT_FALSE(none.made);

  const std::filesystem::path folder = home_.path() / "a-folder";
  std::filesystem::create_directory(folder);
  std::filesystem::create_directory(folder / "inside");
  const FileReplaced r = ReplaceFile(folder, "text", Named(GetParam(), folder));
  EXPECT_NE(r.error, 0);
  EXPECT_TRUE(r.made);
  EXPECT_TRUE(std::filesystem::is_directory(folder / "inside"));
  EXPECT_EQ(FolderNames(home_.path()), (std::vector<std::string>{"a-folder"}));
}

INSTANTIATE_TEST_SUITE_P(OwnShortNameOrCallersName, ReplaceFileTest, ::testing::Bool());

// A file whose name is as long as a folder entry takes is still replaced: the
// new file's short name does not grow with it. The caller's own name for the
// new file is made afresh when a dead writer left it behind.
TEST(ReplaceFileNamesTest, ALongNameAndALeftOverNewFile) {
  testing::TempHome home;
  const long longest = ::pathconf(home.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(longest, 8);
  const std::filesystem::path file = home.path() / std::string(static_cast<size_t>(longest), 'L');
  Spill(file, "old");
  FileReplacement own;
  own.tag = "tst";
  EXPECT_EQ(ReplaceFile(file, "new", own).error, 0);
  EXPECT_EQ(FileBytes(file), "new");
  EXPECT_EQ(FolderNames(home.path()), std::vector<std::string>{file.filename().string()});

  const std::filesystem::path short_file = home.path() / "s.txt";
  FileReplacement callers;
  callers.temporary = home.path() / "s.txt.left";
  Spill(callers.temporary, "left over by a killed writer, longer than the text");
  EXPECT_EQ(ReplaceFile(short_file, "fresh", callers).error, 0);
  EXPECT_EQ(FileBytes(short_file), "fresh");
  EXPECT_FALSE(std::filesystem::exists(callers.temporary));
}

}  // namespace
}  // namespace replace_file_test
}  // namespace zimo::platform
