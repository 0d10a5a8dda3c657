/*
 * Starts real children, mostly /bin/sh one-liners whose exit status carries each check's outcome
 * back, and checks the process layer against them. Spawn and SpawnCommandLine build a Process; its
 * Wait, IsRunning, Signal and exit_code are checked against normal exits, signal deaths (reported
 * as 128 plus the signal number) and timeouts. Once Wait has reaped a child, a later Signal is
 * expected to report kClosed. Other tests cover Windows-style command-line splitting, WinExec
 * result codes, the liveness check against zombies and thread groups whose leader has exited, and
 * taking a descriptor out of another process. Eventually polls a condition so that checks on a
 * child's side effects tolerate scheduling delays.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "process_state.h"
#include "temp_home.h"

namespace zimo::platform {
namespace process_test {
namespace {

using std::chrono::milliseconds;
// Only a hang reaches it: a loaded machine can take seconds for an exit.
constexpr milliseconds kLongWait(120000);
namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the content is flushed before the
// mode is set; the given perms replace the whole mode.
void WriteFile(const fs::path& path, const std::string& content, fs::perms perms) {
  std::ofstream(path) << content;
  fs::permissions(path, perms);
}

// A file that does not exist yet reads as an empty string rather than an error, which lets
// Eventually poll for it.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls `done` for up to ten seconds.
template <typename Pred>
bool Eventually(Pred done) {
  // The deadline is fixed once, so a slow done() cannot extend it; the 2 ms sleep keeps the loop
  // from spinning, and false lets the caller's ASSERT fail instead of hanging.
  auto until = std::chrono::steady_clock::now() + kLongWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

TEST(SplitCommandLineTest, FollowsWindowsQuotingRules) {
  struct Case {
    const char* line;
    std::vector<std::string> argv;
  };
  // These are C++ literals, so each doubled backslash in the source is one backslash in the line:
  // the row written "p a\\\\\\\\\"b c\"" hands the splitter a, four backslashes, a quote, b c and
  // a closing quote. An empty or all-blank line gives no arguments at all.
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"prog", {"prog"}},
      {"  prog  a   b ", {"prog", "a", "b"}},
      {"prog\ta\t\"b c\"", {"prog", "a", "b c"}},
      {"\"C:\\Program Files\\app.exe\" /zimo 3", {"C:\\Program Files\\app.exe", "/zimo", "3"}},
      // The program name keeps its backslashes, even before a quote.
      {"C:\\dir\\p.exe x", {"C:\\dir\\p.exe", "x"}},
      {"p a\\\\b", {"p", "a\\\\b"}},              // backslashes not before a quote: literal
      {"p \"a\\\"b\"", {"p", "a\"b"}},            // 2n+1 before a quote: literal quote
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},       // 2n before a quote: n, quote closes
      {"p a\\\\\\\\\"b c\"", {"p", "a\\\\b c"}},  // 4 then quote opens: 2 kept
      {"p \"\"", {"p", ""}},                      // an empty quoted argument counts
      {"p \"a\"\"b\"", {"p", "a\"b"}},            // "" inside quotes: a literal quote
      {"p a\"b c\"d", {"p", "ab cd"}},            // quotes in mid-argument group
      {"p \"unterminated arg", {"p", "unterminated arg"}},
  };
  for (const Case& c : cases) {
    // The line is streamed on failure so that a mismatch names its row.
    EXPECT_EQ(SplitCommandLine(c.line), c.argv) << "line: " << c.line;
  }
}

// A shell that kills itself with kill -9 $$ dies by signal, so the expected code is 128 + SIGKILL
// rather than an exit status.
TEST(ProcessTest, ReportsExitCodesAndSignals) {
  struct Case {
    std::vector<std::string> argv;
    int code;
  };
  const Case cases[] = {
      {{"/bin/sh", "-c", "exit 0"}, 0},
      {{"sh", "-c", "exit 7"}, 7},  // found through PATH
      {{"/bin/sh", "-c", "kill -9 $$"}, 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    Result<Process> p = Spawn(c.argv);
    ASSERT_TRUE(p.ok()) << p.status().ToString();
    // Wait also stores the code, so exit_code() and IsRunning() are read afterwards to check that
    // the stored state agrees with the returned value.
    Result<int> code = p->Wait(kLongWait);
    ASSERT_TRUE(code.ok()) << code.status().ToString();
    EXPECT_EQ(*code, c.code) << c.argv.back();
    EXPECT_EQ(p->exit_code(), c.code);
    EXPECT_FALSE(p->IsRunning());
  }
}

TEST(ProcessTest, CommandLineReachesTheProgramSplit) {
  // The quoted script must reach sh as one argument with its escaped inner quotes kept, and "a b"
  // must arrive as one argument that sh sees as $0; the script exits 0 only when both are whole.
  Result<Process> p = SpawnCommandLine(R"(/bin/sh -c "test \"$0\" = 'a b'" "a b")");
  ASSERT_TRUE(p.ok()) << p.status().ToString();
  EXPECT_EQ(*p->Wait(kLongWait), 0);
}

// The variable is set in this process first, so each child can show whether the parent's
// environment was passed on, overridden or dropped.
TEST(ProcessTest, EnvironmentIsAddedReplacedOrIsolated) {
  ::setenv("ZIMO_PROCESS_TEST_INHERITED", "parent", 1);
  SpawnOptions add;
  // Entries are NAME=value strings added on top of what is inherited; the child exits with the
  // added value, so a code of 5 proves it arrived.
  add.environment = {"ZIMO_PROCESS_TEST_ADDED=5"};
  Result<Process> p =
      Spawn({"/bin/sh", "-c",
             "test \"$ZIMO_PROCESS_TEST_INHERITED\" = parent && exit $ZIMO_PROCESS_TEST_ADDED"},
            add);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p->Wait(kLongWait), 5);

  SpawnOptions replace;
  replace.environment = {"ZIMO_PROCESS_TEST_INHERITED=child"};
  // Naming an inherited variable must replace it, not add a second entry; grep -c counts the lines
  // that mention the name and must find one.
  p = Spawn({"/bin/sh", "-c",
             "test \"$ZIMO_PROCESS_TEST_INHERITED\" = child && "
             "test $(env | grep -c ZIMO_PROCESS_TEST_INHERITED) = 1"},
            replace);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p->Wait(kLongWait), 0);

  SpawnOptions isolated;
  // With inheritance off, only the listed entries reach the child, so the parent's variable must
  // be empty there.
  isolated.inherit_environment = false;
  isolated.environment = {"ONLY=1"};
  p = Spawn({"/bin/sh", "-c", "test -z \"$ZIMO_PROCESS_TEST_INHERITED\" && test \"$ONLY\" = 1"},
            isolated);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p->Wait(kLongWait), 0);
  ::unsetenv("ZIMO_PROCESS_TEST_INHERITED");
}

TEST(ProcessTest, WorkingDirectoryDetachedSessionAndQuietOutput) {
  testing::TempHome home;
  // The comparison with pwd's output is textual, so the scratch path is resolved first.
  const fs::path dir = fs::canonical(home.path());
  SpawnOptions options;
  options.working_directory = dir;
  options.detached = true;
  options.quiet = true;
  // sleep 30 keeps the child alive while its session and working directory are checked; it is
  // killed below rather than waited out.
  Result<Process> p = Spawn({"/bin/sh", "-c", "pwd > where; echo noise; sleep 30"}, options);
  ASSERT_TRUE(p.ok()) << p.status().ToString();
  EXPECT_EQ(::getsid(p->pid()), p->pid());  // leads a session of its own
  EXPECT_NE(::getsid(p->pid()), ::getsid(0));
  // The child writes "where" relative to its working directory, so finding it here with this
  // content proves the directory was applied.
  ASSERT_TRUE(Eventually([&] { return ReadFile(dir / "where") == dir.string() + "\n"; }));

  ASSERT_TRUE(p->Signal(SIGKILL).ok());
  EXPECT_EQ(*p->Wait(kLongWait), 128 + SIGKILL);
  // After Wait has reaped the child, Signal is expected to refuse with kClosed.
  EXPECT_EQ(p->Signal(SIGKILL).code(), Code::kClosed);
}

TEST(ProcessTest, WaitTimesOutWhileTheChildRuns) {
  Result<Process> p = Spawn({"/bin/sleep", "30"});
  ASSERT_TRUE(p.ok());
  // 20 ms is far shorter than the 30 s sleep, so Wait must give kTimeout and leave the child
  // running and unreaped.
  Result<int> early = p->Wait(milliseconds(20));
  EXPECT_EQ(early.status().code(), Code::kTimeout);
  EXPECT_TRUE(p->IsRunning());
  EXPECT_TRUE(IsProcessAlive(p->pid()));
  ASSERT_TRUE(p->Signal(SIGTERM).ok());
  // sleep does not catch SIGTERM, so it dies by that signal and the code is 128 + SIGTERM.
  EXPECT_EQ(*p->Wait(kLongWait), 128 + SIGTERM);
}

TEST(ProcessTest, AliveCheckCountsAZombieAsEnded) {
  EXPECT_TRUE(IsProcessAlive(CurrentProcessId()));
  EXPECT_TRUE(IsProcessAlive(1));  // not ours, still alive
  // kill with pid 0 or -1 addresses a process group or every process and would succeed, yet these
  // values must still read as not alive.
  EXPECT_FALSE(IsProcessAlive(0));
  EXPECT_FALSE(IsProcessAlive(-1));

  Result<Process> p = Spawn({"/bin/sh", "-c", "exit 3"});
  ASSERT_TRUE(p.ok());
  const pid_t pid = p->pid();
  // Nobody has reaped it: it is a zombie, which kill(pid, 0) alone calls alive.
  ASSERT_TRUE(Eventually([&] { return !IsProcessAlive(pid); }));
  // The /proc entry still exists, which proves the check saw an unreaped zombie and not a process
  // already gone.
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(pid)));
  EXPECT_EQ(*p->Wait(kLongWait), 3);  // and its exit code was kept for us
}

// A process whose main thread left (as by pthread_exit) while another thread
// goes on shows its main thread as a zombie: it is alive all the same, and
// ended once killed (not reaped yet).
TEST(ProcessTest, AliveCheckCountsAProcessWithALiveThreadAsAlive) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only this thread outlives the main one; its long sleep outlasts the checks, and the parent's
    // SIGKILL ends it.
    pthread_t other;
    (void)pthread_create(
        &other, nullptr,
        [](void*) -> void* {
          ::sleep(120);
          ::_exit(0);
        },
        nullptr);
    // The main thread alone ends (the thread's own exit, not the process's).
    ::syscall(SYS_exit, 0);
  }
  // This stat file describes the main thread, so state 'Z' there means the leader has exited while
  // the process goes on.
  const std::string leader = "/proc/" + std::to_string(pid) + "/stat";
  ASSERT_TRUE(Eventually([&] { return zimo::testing::StateOf(leader) == 'Z'; }));
  EXPECT_TRUE(IsProcessAlive(pid));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // SIGKILL ends the remaining thread as well; the process must read as ended before waitpid reaps
  // it.
  EXPECT_TRUE(Eventually([&] { return !IsProcessAlive(pid); }));
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

TEST(ProcessTest, DroppedChildIsReapedNotLeftAZombie) {
  pid_t pid = -1;
  {
    // The Process goes out of scope without Wait; once its /proc entry disappears, something has
    // reaped it, since an unreaped child keeps its entry as a zombie.
    Result<Process> p = Spawn({"/bin/sleep", "0.1"});
    ASSERT_TRUE(p.ok());
    pid = p->pid();
  }
  const std::string proc = "/proc/" + std::to_string(pid);
  EXPECT_TRUE(Eventually([&] { return !fs::exists(proc); }));
}

TEST(ProcessTest, StartFailuresCarryTheErrno) {
  // ENOENT from starting the program maps to kNotFound with the errno kept and the path in the
  // message.
  Result<Process> missing = Spawn({"/nonexistent-dir/prog"});
  EXPECT_EQ(missing.status().code(), Code::kNotFound);
  EXPECT_EQ(missing.status().os_error(), ENOENT);
  EXPECT_NE(missing.status().message().find("/nonexistent-dir/prog"), std::string::npos);
  // An empty argv, an all-blank command line and a default-constructed Process with no child are
  // argument errors, not OS errors.
  EXPECT_EQ(Spawn({}).status().code(), Code::kInvalidArgument);
  EXPECT_EQ(SpawnCommandLine("   ").status().code(), Code::kInvalidArgument);
  Process never;
  EXPECT_EQ(never.Wait(milliseconds(1)).status().code(), Code::kInvalidArgument);
}

class WinExecTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
  // Members initialize in declaration order, so home_ exists before dir_ reads its path.
  fs::path dir_ = home_.path();
};

TEST_F(WinExecTest, FailuresMapToWindowsResultCodes) {
  WriteFile(dir_ / "plain.txt", "not a program\n", fs::perms::owner_read | fs::perms::owner_write);
  WriteFile(dir_ / "garbage", "\x01\x02\x03 not an image", fs::perms::owner_all);
  fs::create_directory(dir_ / "folder");
  struct Case {
    std::string command_line;
    uint32_t code;
  };
  // A path through a regular file (plain.txt/prog) fails like a missing folder, while an existing
  // file that cannot run, unknown bytes or a folder all give the bad-format code.
  const Case cases[] = {
      {(dir_ / "missing").string() + " /zimo 0", kWinExecFileNotFound},
      {"zimo-no-such-program-anywhere /zimo 0", kWinExecFileNotFound},
      {(dir_ / "no-dir" / "prog").string() + " /zimo 0", kWinExecPathNotFound},
      {(dir_ / "plain.txt" / "prog").string(), kWinExecPathNotFound},  // through a file
      {(dir_ / "plain.txt").string(), kWinExecBadFormat},              // not executable
      {(dir_ / "garbage").string(), kWinExecBadFormat},                // no known format
      {(dir_ / "folder").string(), kWinExecBadFormat},
      {"", kWinExecFileNotFound},
  };
  for (const Case& c : cases) {
    // The second argument is 1 in every row; only the returned code is compared.
    EXPECT_EQ(WinExec(c.command_line, 1), c.code) << c.command_line;
  }
}

TEST_F(WinExecTest, StartsAProgramWhosePathHasBlanks) {
  fs::create_directories(dir_ / "my app");
  const fs::path out = dir_ / "args";
  // The script writes to a .tmp name and then renames it, so "args" only appears complete and
  // Eventually never reads a half-written file.
  WriteFile(dir_ / "my app" / "run",
            "#!/bin/sh\necho \"$@\" > '" + out.string() + ".tmp'\nmv '" + out.string() + ".tmp' '" +
                out.string() + "'\n",
            fs::perms::owner_all);
  // The command line is unquoted despite the blank in "my app", so WinExec must find the program
  // across the blank and still split off "/zimo 3" as arguments.
  const uint32_t code = WinExec((dir_ / "my app" / "run").string() + " /zimo 3", 1);
  // As with Windows WinExec, a value above 31 means the program started; lower values are error
  // codes.
  EXPECT_GT(code, 31u);
  EXPECT_TRUE(Eventually([&] { return fs::exists(out); }));
  EXPECT_EQ(ReadFile(out), "/zimo 3\n");
}

TEST(ErrnoToWinExecTest, ResourceShortagesMeanOutOfMemory) {
  // Running out of memory, processes, descriptors or argument space all map to the same
  // out-of-memory code, whatever the path.
  for (int err : {ENOMEM, EAGAIN, EMFILE, E2BIG}) {
    EXPECT_EQ(WinExecCodeFromErrno(err, "/bin/prog"), kWinExecOutOfMemory) << err;
  }
}

// Reads what the peer wrote on `fd` through a descriptor taken out of it.
TEST(DuplicateFdTest, TakesADescriptorOutOfAnotherProcess) {
  // One pipe carries the child's descriptor number up, the other keeps the child waiting until the
  // parent has taken its copy.
  int to_parent[2];
  int to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(to_parent[0]);
    ::close(to_child[1]);
    char name[] = "/tmp/zimo-dup-XXXXXX";
    int fd = ::mkstemp(name);
    ::unlink(name);
    const char payload[] = "held by the child";
    if (fd < 0 || ::write(fd, payload, sizeof payload - 1) < 0) ::_exit(1);
    if (::write(to_parent[1], &fd, sizeof fd) != sizeof fd) ::_exit(1);
    char done;
    (void)!::read(to_child[0], &done, 1);  // until the parent has looked
    ::_exit(0);
  }
  ::close(to_parent[1]);
  ::close(to_child[0]);
  int remote_fd = -1;
  ASSERT_EQ(::read(to_parent[0], &remote_fd, sizeof remote_fd),
            static_cast<ssize_t>(sizeof remote_fd));

  // Both lookups run while the child is blocked on the pipe read; after the pipes close and the
  // child is reaped, the same number must give kNotFound.
  Result<int> copy = DuplicateFdFromProcess(child, remote_fd);
  Result<int> no_such_fd = DuplicateFdFromProcess(child, 1000000);
  ::close(to_child[1]);
  ::close(to_parent[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(DuplicateFdFromProcess(child, remote_fd).status().code(), Code::kNotFound);

  // Some kernels or sandboxes refuse to take descriptors from another process; those refusals skip
  // the test rather than fail it.
  if (!copy.ok() && (copy.status().code() == Code::kUnsupported ||
                     copy.status().os_error() == EPERM || copy.status().os_error() == ENOSYS)) {
    GTEST_SKIP() << "descriptor taking refused here: " << copy.status().ToString();
  }
  ASSERT_TRUE(copy.ok()) << copy.status().ToString();
  char buf[64] = {};
  // Reading at offset 0 does not depend on where the child's write left the file offset.
  ssize_t n = ::pread(*copy, buf, sizeof buf - 1, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "held by the child");
  // The copy must be close-on-exec, so programs started later do not inherit it.
  EXPECT_NE(::fcntl(*copy, F_GETFD) & FD_CLOEXEC, 0);
  ::close(*copy);
  EXPECT_EQ(no_such_fd.status().code(), Code::kNotFound);
}

TEST(ExecutableTest, OwnPathRunsThisProgram) {
  const fs::path self = ExecutablePath();
  ASSERT_TRUE(self.is_absolute());
  EXPECT_EQ(ExecutableDir(), self.parent_path());
  SpawnOptions options;
  options.quiet = true;
  // --gtest_list_tests makes the rerun list the tests and exit 0 without running them, so it does
  // not start itself again.
  Result<Process> again = Spawn({self.string(), "--gtest_list_tests"}, options);
  ASSERT_TRUE(again.ok()) << again.status().ToString();
  EXPECT_EQ(*again->Wait(kLongWait), 0);
}

}  // namespace
}  // namespace process_test
}  // namespace zimo::platform
