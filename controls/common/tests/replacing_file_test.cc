// The output file written whole or not at all: two writers of one file, what
// a killed writer left behind, and a link that points at nothing yet. The
// writer ends its lines with CR LF.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controls/replacing_file.h"
#include "temp_home.h"

namespace zimo::controls {
namespace replacing_file_test {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Put(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// True when a lock request of this process on `folder` waits in the kernel.
bool LockRequestWaits(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  const std::string pid = " " + std::to_string(::getpid()) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos &&
        line.find(pid) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(ReplacingTextFile, TwoAppendsToOneFileAtOnceBothLand) {
  zimo::testing::TempHome home;
  const fs::path target = home.path() / "upload.txt";
  Put(target, "old\n");
  ReplacingTextFile first;
  ASSERT_TRUE(first.Open(target, true));
  ASSERT_TRUE(first.writer().Write("first\n").ok());
  std::atomic<bool> second_opened{false};
  bool second_ok = false;
  std::thread second([&] {
    ReplacingTextFile file;
    if (!file.Open(target, true)) return;
    second_opened = true;
    second_ok = file.writer().Write("second\n").ok() && file.Finish(true);
  });
  // The second writer either waits for the first (its lock request shows in
  // the kernel) or has gone ahead; the bound is only a guard against a hang.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!second_opened && !LockRequestWaits(home.path()) &&
         std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(second_opened) << "the second writer did not wait for the first";
  EXPECT_TRUE(first.Finish(true));
  second.join();
  EXPECT_TRUE(second_ok);
  EXPECT_EQ(Read(target), "old\nfirst\r\nsecond\r\n");
}

// An upload's event handler that starts another upload into the same folder
// on the same thread (a container's handler may): the second writer must not
// wait for the lock its own thread holds. Both files land. The scenario runs
// on a thread of its own so that a writer waiting for itself fails the test
// instead of hanging it (the bound only a hang reaches).
TEST(ReplacingTextFile, AWriterOpenedWhileItsThreadHoldsTheFolderDoesNotWaitForItself) {
  zimo::testing::TempHome home;
  const fs::path outer_path = home.path() / "first.txt";
  const fs::path inner_path = home.path() / "second.txt";
  Put(outer_path, "old\n");
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto outer_ok = std::make_shared<std::atomic<bool>>(false);
  auto inner_ok = std::make_shared<std::atomic<bool>>(false);
  std::thread scenario([=] {
    ReplacingTextFile outer;
    if (outer.Open(outer_path, false) && outer.writer().Write("outer\n").ok()) {
      ReplacingTextFile inner;  // the handler's upload
      *inner_ok = inner.Open(inner_path, false) && inner.writer().Write("inner\n").ok() &&
                  inner.Finish(true);
      *outer_ok = outer.Finish(true);
    }
    *done = true;
  });
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!*done && std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!*done) {
    scenario.detach();  // it waits for itself; the process's end takes it
    FAIL() << "the second writer of the thread waited for the folder its own thread holds";
  }
  scenario.join();
  EXPECT_TRUE(*inner_ok);
  EXPECT_TRUE(*outer_ok);
  EXPECT_EQ(Read(inner_path), "inner\r\n");
  EXPECT_EQ(Read(outer_path), "outer\r\n");
}

// A process id that has run and is gone.
pid_t GonePid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(ReplacingTextFile, OpenRemovesWhatDeadWritersLeftAndNothingElse) {
  zimo::testing::TempHome home;
  const pid_t gone = GonePid();
  ASSERT_GT(gone, 0);
  struct Case {
    std::string name;
    bool stays;
  };
  const std::vector<Case> cases = {
      {".~upload" + std::to_string(gone) + "-0.tmp", false},
      {".~upload" + std::to_string(gone) + "-17.tmp", false},
      {".~upload" + std::to_string(::getppid()) + "-0.tmp", true},  // its writer runs
      {".~upload" + std::to_string(gone) + ".tmp", true},           // not one of ours
      {".~uploadx" + std::to_string(gone) + "-0.tmp", true},
      {".~upload" + std::to_string(gone) + "-0.txt", true},
      {"notes.tmp", true},
  };
  for (const Case& c : cases) Put(home.path() / c.name, "left\n");
  const fs::path target = home.path() / "upload.txt";
  Put(target, "old\n");
  ReplacingTextFile file;
  ASSERT_TRUE(file.Open(target, false));
  ASSERT_TRUE(file.writer().Write("new\n").ok());
  ASSERT_TRUE(file.Finish(true));
  EXPECT_EQ(Read(target), "new\r\n");
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(home.path() / c.name), c.stays) << c.name;
  }
}

TEST(ReplacingTextFile, ALinkIsWrittenThroughEvenWhenItPointsAtNothingYet) {
  zimo::testing::TempHome home;
  fs::create_directories(home.path() / "real");
  struct Case {
    const char* link;
    fs::path points_to;  // as stored in the link
    fs::path written;    // the file that must hold the text
    bool append;
    const char* before;  // the written file's text before, or null: none
    const char* after;
  };
  const std::vector<Case> cases = {
      {"dangling.txt", "missing.txt", home.path() / "missing.txt", false, nullptr, "new\r\n"},
      {"dangling_abs.txt", home.path() / "real" / "absent.txt", home.path() / "real" / "absent.txt",
       true, nullptr, "new\r\n"},
      {"into_folder.txt", "real/none.txt", home.path() / "real" / "none.txt", false, nullptr,
       "new\r\n"},
      {"existing.txt", "real/there.txt", home.path() / "real" / "there.txt", true, "old\n",
       "old\nnew\r\n"},
  };
  for (const Case& c : cases) {
    if (c.before != nullptr) Put(c.written, c.before);
    const fs::path link = home.path() / c.link;
    fs::create_symlink(c.points_to, link);
    ReplacingTextFile file;
    ASSERT_TRUE(file.Open(link, c.append)) << c.link;
    ASSERT_TRUE(file.writer().Write("new\n").ok()) << c.link;
    ASSERT_TRUE(file.Finish(true)) << c.link;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << c.link << " is no longer a link";
    EXPECT_EQ(fs::read_symlink(link), c.points_to) << c.link;
    EXPECT_EQ(Read(c.written), c.after) << c.link;
  }
}

}  // namespace
}  // namespace replacing_file_test
}  // namespace zimo::controls
