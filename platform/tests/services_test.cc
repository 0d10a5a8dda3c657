/*
 * Tests the service-manager calls that follow the Windows service API over the registry and real
 * processes. The fixture opens a manager handle in SetUp; TearDown stops and closes every handle
 * in started_, and Started fills it, so no service a test started outlives that test. Tests find a
 * running service through status.process_id and check it with kill, getsid and files the service
 * writes into ZIMO_HOME. Forked children show that another process sees the same records and the
 * same database lock. When ZIMO_LAST_THREAD_FILE is set, the test binary itself becomes a service
 * program through the static initializer below.
 */
#include "platform/services.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/home.h"
#include "platform/registry.h"
#include "temp_home.h"

namespace zimo::platform {
namespace services_test {
namespace {

// This program, started as a service with ZIMO_LAST_THREAD_FILE set, is a
// process whose first thread ends while a second runs on: the second thread
// writes the process's id to the file once the first shows as a zombie, then
// sleeps until the process is stopped. Decided before any test runs.
[[maybe_unused]] const bool kRunsAsLastThreadService = [] {
  // Unset in a normal test run: the initializer does nothing and the tests run.
  const char* file = std::getenv("ZIMO_LAST_THREAD_FILE");
  if (file == nullptr) return false;
  // On Linux the main thread's task id equals the process id, so /proc/<pid>/task/<pid> is the
  // first thread's entry.
  std::thread([path = std::string(file), first = ::getpid()] {
    const std::string stat = "/proc/" + std::to_string(first) + "/task/" +
                             std::to_string(first) + "/stat";
    for (;;) {
      std::ifstream in(stat);
      std::string line;
      std::getline(in, line);
      // The state letter sits two characters after the last ')', because the command name in
      // parentheses may itself hold ')' or blanks.
      const size_t close = line.rfind(')');
      if (close != std::string::npos && line.compare(close + 2, 1, "Z") == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Whole or not at all: the test reads the file as soon as it is there.
    { std::ofstream(path + ".tmp") << first; }
    // A rename in the same folder puts the whole file in place at once, so WaitForFile never reads
    // half the id.
    std::rename((path + ".tmp").c_str(), path.c_str());
    // Keeps the process alive with no first thread until the service stop ends it.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }).detach();
  // The first thread alone ends (the exit system call, not the process's).
  ::syscall(SYS_exit, 0);
  // Reached only if the exit call returns; in the service process the first thread ends above, so
  // no test runs there.
  return true;
}();

// kill with signal 0 only checks that the process exists, and a zombie still exists, so this holds
// only once the process has been reaped.
bool ProcessGone(pid_t pid) {
  // The stop reaps its own children, so a gone process is really gone.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Parent folders are made so scripts can go deep under WindowsDir or home.
void WriteScript(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  // Mode 0755 lets the manager run the script as a program.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

// The file a started service writes, once it is there. The bound only a hang
// reaches: a shell started on a busy machine took over 14 s to write one.
std::string WaitForFile(const std::filesystem::path& path) {
  // Two minutes, far beyond the slowest start seen, so only a hang reaches this bound.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < give_up) {
    std::ifstream in(path);
    // Returns as soon as the file opens; the scripts and the service write to a temporary name and
    // rename, so what is read is whole.
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      return ss.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A text no service writes, so callers can compare against it instead of failing in stol.
  return "(never written)";
}

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every Create and Open in the tests goes through this manager handle.
    ASSERT_EQ(OpenSCManagerA(nullptr, nullptr, kScManagerAllAccess, &scm_), win32::kErrorSuccess);
  }
  void TearDown() override {
    // Nothing a test started may outlive it.
    for (ScHandle s : started_) {
      ServiceStatus st;
      // Results are ignored because the test may already have stopped or deleted the service.
      ControlService(s, kServiceControlStop, &st);
      CloseServiceHandle(s);
    }
    CloseServiceHandle(scm_);
  }

  // Every service made here is a demand-start kernel driver in group Base unless start_type says
  // otherwise; image is the whole command line.
  int32_t Create(const char* name, const char* image, ScHandle* service,
                 uint32_t start_type = kServiceDemandStart) {
    return CreateServiceA(scm_, name, nullptr, kServiceAllAccess, kServiceKernelDriver, start_type,
                          kServiceErrorNormal, image, "Base", nullptr, nullptr, nullptr, nullptr,
                          service);
  }
  // Creates and starts a service whose stop TearDown makes sure of.
  ScHandle Started(const char* name, const char* image) {
    ScHandle s = 0;
    EXPECT_EQ(Create(name, image, &s), win32::kErrorSuccess);
    EXPECT_EQ(StartServiceA(s, 0, nullptr), win32::kErrorSuccess);
    // A second handle opened by name goes into started_, so TearDown can still stop the service
    // after the test closes the one returned.
    ScHandle keep = 0;
    OpenServiceA(scm_, name, kServiceAllAccess, &keep);
    started_.push_back(keep);
    return s;
  }

  testing::TempHome home_;
  ScHandle scm_ = 0;
  std::vector<ScHandle> started_;
};

TEST_F(ServicesTest, RecordsLiveInTheRegistryAsWindowsKeepsThem) {
  ScHandle s = 0;
  ASSERT_EQ(CreateServiceA(scm_, "ZIMO", nullptr, kServiceAllAccess, kServiceKernelDriver,
                           kServiceSystemStart, kServiceErrorNormal,
                           "\\SystemRoot\\System32\\drivers\\ZIMO.SYS", "Base", nullptr, "",
                           nullptr, nullptr, &s),
            win32::kErrorSuccess);
  // Each service is a key under Services named after it in HKLM.
  auto key = RegistryKey::Open(kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\ZIMO");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(*key->GetDword("Type"), kServiceKernelDriver);
  EXPECT_EQ(*key->GetDword("Start"), kServiceSystemStart);
  EXPECT_EQ(*key->GetDword("ErrorControl"), kServiceErrorNormal);
  // ImagePath is stored as an expandable string, since it names \SystemRoot.
  EXPECT_EQ(key->GetValue("ImagePath")->type, kRegExpandSz);
  EXPECT_EQ(*key->GetString("Group"), "Base");
  // The display name passed was null, so no DisplayName value is written.
  EXPECT_EQ(key->GetValue("DisplayName").status().code(), Code::kNotFound);

  ServiceConfig config;
  ASSERT_EQ(QueryServiceConfigA(s, &config), win32::kErrorSuccess);
  EXPECT_EQ(config.binary_path_name, "\\SystemRoot\\System32\\drivers\\ZIMO.SYS");
  EXPECT_EQ(config.start_type, kServiceSystemStart);

  ScHandle other = 0;
  // Service names compare without case: "zimo" collides with "ZIMO".
  EXPECT_EQ(Create("zimo", "/bin/true", &other), win32::kErrorServiceExists);
  EXPECT_EQ(OpenServiceA(scm_, "Missing", kServiceAllAccess, &other),
            win32::kErrorServiceDoesNotExist);
  EXPECT_EQ(Create("", "/bin/true", &other), win32::kErrorInvalidName);
  EXPECT_EQ(Create("a\\b", "/bin/true", &other), win32::kErrorInvalidName);
  EXPECT_EQ(Create("NoImage", "", &other), win32::kErrorInvalidParameter);
  // A null output handle is refused before anything is made.
  EXPECT_EQ(Create("X", "/bin/true", nullptr), win32::kErrorInvalidParameter);
  EXPECT_EQ(CreateServiceA(s, "Y", nullptr, 0, 1, 1, 1, "/bin/true", nullptr, nullptr, nullptr,
                           nullptr, nullptr, &other),
            win32::kErrorInvalidHandle);  // a service handle is no manager

  ServiceStatus status;
  ASSERT_EQ(QueryServiceStatus(s, &status), win32::kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceStopped);
  EXPECT_EQ(status.service_type, kServiceKernelDriver);
  // Stopping a service that never ran gives not-active, not success.
  EXPECT_EQ(ControlService(s, kServiceControlStop, &status), win32::kErrorServiceNotActive);

  // A stopped service goes at once.
  EXPECT_EQ(DeleteService(s), win32::kErrorSuccess);
  EXPECT_FALSE(RegistryKey::Exists(kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\ZIMO"));
  // After the delete, the name is gone while the old handle can still be queried and closed
  // exactly once.
  EXPECT_EQ(OpenServiceA(scm_, "ZIMO", kServiceAllAccess, &other),
            win32::kErrorServiceDoesNotExist);
  EXPECT_EQ(QueryServiceStatus(s, &status), win32::kErrorServiceDoesNotExist);
  EXPECT_EQ(CloseServiceHandle(s), win32::kErrorSuccess);
  EXPECT_EQ(CloseServiceHandle(s), win32::kErrorInvalidHandle);
  // Only a null machine name, the local one, is accepted.
  EXPECT_EQ(OpenSCManagerA("otherhost", nullptr, 0, &other), win32::kErrorInvalidParameter);
}

TEST_F(ServicesTest, StartsStopsAndReportsARealProgram) {
  // The image is split into program and arguments: /bin/sleep with 30.
  ScHandle s = Started("Sleeper", "/bin/sleep 30");
  ServiceStatus status;
  ASSERT_EQ(QueryServiceStatus(s, &status), win32::kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceRunning);
  EXPECT_EQ(status.controls_accepted, kServiceAcceptStop);
  pid_t pid = status.process_id;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0);
  // Detached: a session of its own.
  EXPECT_EQ(::getsid(pid), pid);

  EXPECT_EQ(StartServiceA(s, 0, nullptr), win32::kErrorServiceAlreadyRunning);
  // 99 is no control code the manager knows.
  EXPECT_EQ(ControlService(s, 99, &status), win32::kErrorInvalidServiceControl);
  ASSERT_EQ(ControlService(s, kServiceControlInterrogate, &status), win32::kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceRunning);

  ASSERT_EQ(ControlService(s, kServiceControlStop, &status), win32::kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceStopped);
  // The stop returns only after the process is reaped, so it is gone at once.
  EXPECT_TRUE(ProcessGone(pid));
  ASSERT_EQ(QueryServiceStatus(s, &status), win32::kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceStopped);
  // A stopped service reports process id 0.
  EXPECT_EQ(status.process_id, 0);
  EXPECT_EQ(ControlService(s, kServiceControlStop, &status), win32::kErrorServiceNotActive);
  EXPECT_EQ(ControlService(s, kServiceControlInterrogate, &status), win32::kErrorServiceNotActive);

  // And again: a stopped service starts anew.
  ASSERT_EQ(StartServiceA(s, 0, nullptr), win32::kErrorSuccess);
  ASSERT_EQ(QueryServiceStatus(s, &status), win32::kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceRunning);
  // A restart runs a new process under a new id.
  EXPECT_NE(status.process_id, pid);
  CloseServiceHandle(s);
}

TEST_F(ServicesTest, DriverImagePathRunsTheInstalledLauncherWithItsArguments) {
  // Installed in other case than the image path names it.
  WriteScript(WindowsDir() / "system32" / "DRIVERS" / "zimo.sys",
              "printf '%s|' \"$@\" > \"$ZIMO_HOME/args.tmp\"\n"
              "mv \"$ZIMO_HOME/args.tmp\" \"$ZIMO_HOME/args.txt\"\n"
              "exec sleep 30\n");
  // Passed through StartServiceA and appended after the arguments taken from the image path.
  const char* argv[] = {"extra arg"};
  ScHandle s = 0;
  // \SystemRoot\System32\drivers resolves, ignoring case, to the script written under WindowsDir
  // as system32/DRIVERS/zimo.sys.
  ASSERT_EQ(Create("ZIMO", "\\SystemRoot\\System32\\drivers\\ZIMO.SYS -x \"a b\"", &s),
            win32::kErrorSuccess);
  ASSERT_EQ(StartServiceA(s, 1, argv), win32::kErrorSuccess);
  ScHandle keep = 0;
  OpenServiceA(scm_, "ZIMO", kServiceAllAccess, &keep);
  started_.push_back(keep);
  // The quoted "a b" stays one argument, and the start argument comes last.
  EXPECT_EQ(WaitForFile(home_.path() / "args.txt"), "-x|a b|extra arg|");
  CloseServiceHandle(s);
}

TEST_F(ServicesTest, ImagePathsWithBlanksAndQuotes) {
  std::filesystem::path dir = home_.path() / "Program Files" / "Zimo";
  WriteScript(dir / "host.sh",
              "printf '%s|' \"$@\" > \"$ZIMO_HOME/$1.tmp\"\n"
              "mv \"$ZIMO_HOME/$1.tmp\" \"$ZIMO_HOME/$1.txt\"\n"
              "exec sleep 30\n");
  // No quotes although the path holds a blank; backslash-quote gives a literal quote, so the
  // arguments are one and two"x.
  std::string unquoted = (dir / "host.sh").string() + " one two\\\"x";
  // The quoted path, then two and an empty argument from the pair of quotes; $1 names each
  // script's own output file.
  std::string quoted = "\"" + (dir / "host.sh").string() + "\" two \"\"";
  Started("Unquoted", unquoted.c_str());
  Started("Quoted", quoted.c_str());
  EXPECT_EQ(WaitForFile(home_.path() / "one.txt"), "one|two\"x|");
  EXPECT_EQ(WaitForFile(home_.path() / "two.txt"), "two||");
}

TEST_F(ServicesTest, StartFailuresSayWhy) {
  std::filesystem::path plain = home_.path() / "plain.txt";
  std::ofstream(plain) << "not a program";
  struct Case {
    const char* name;
    std::string image;
    uint32_t start_type;
    int32_t error;
  };
  // A missing file and a bare name not found both give file-not-found; a plain text file gives
  // bad-exe-format; a disabled service refuses to start.
  const Case cases[] = {
      {"NoProgram", (home_.path() / "missing").string(), kServiceDemandStart,
       win32::kErrorFileNotFound},
      {"NoSuchCommand", "no-such-command-here", kServiceDemandStart, win32::kErrorFileNotFound},
      {"NotExecutable", plain.string(), kServiceDemandStart, win32::kErrorBadExeFormat},
      {"Disabled", "/bin/sleep 30", kServiceDisabled, win32::kErrorServiceDisabled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScHandle s = 0;
    ASSERT_EQ(Create(c.name, c.image.c_str(), &s, c.start_type), win32::kErrorSuccess);
    EXPECT_EQ(StartServiceA(s, 0, nullptr), c.error);
    ServiceStatus status;
    ASSERT_EQ(QueryServiceStatus(s, &status), win32::kErrorSuccess);
    // A failed start leaves the service stopped.
    EXPECT_EQ(status.current_state, kServiceStopped);
    CloseServiceHandle(s);
  }
}

TEST_F(ServicesTest, AProgramThatIgnoresTheStopIsKilled) {
  // Ignored signals stay ignored across exec, so neither the shell nor its
  // sleeps end on SIGTERM.
  WriteScript(home_.path() / "stubborn.sh",
              "trap '' TERM\ntouch \"$ZIMO_HOME/ready\"\nwhile :; do sleep 1; done\n");
  ScHandle s = Started("Stubborn", (home_.path() / "stubborn.sh").string().c_str());
  // The ready file is empty; waiting for it makes sure the trap is in place before the stop is
  // sent.
  ASSERT_EQ(WaitForFile(home_.path() / "ready"), "");
  ServiceStatus status;
  ASSERT_EQ(QueryServiceStatus(s, &status), win32::kErrorSuccess);
  pid_t pid = status.process_id;
  // The wait after the polite stop is cut to 100 ms so the kill comes fast, and the default is put
  // back for later tests.
  SetServiceStopWaitMs(100);
  ASSERT_EQ(ControlService(s, kServiceControlStop, &status), win32::kErrorSuccess);
  SetServiceStopWaitMs(kServiceStopWaitMs);
  EXPECT_EQ(status.current_state, kServiceStopped);
  EXPECT_TRUE(ProcessGone(pid));
  CloseServiceHandle(s);
}

// A process runs while any of its threads does (its sockets stay open until
// the last one ends): one whose first thread has ended is still running,
// and the stop ends it for real.
TEST_F(ServicesTest, AProcessWhoseFirstThreadEndedRunsWhileAnotherDoes) {
  char self[4096] = {};
  // readlink writes no terminating NUL; the zeroed buffer and size-1 leave one.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::filesystem::path file = home_.path() / "last-thread";
  // Set only around the start so that this service inherits it and later ones do not.
  ASSERT_EQ(::setenv("ZIMO_LAST_THREAD_FILE", file.c_str(), 1), 0);
  // The service runs this very test binary, which the static initializer turns into a process with
  // no first thread.
  ScHandle s = Started("LastThread", self);
  ::unsetenv("ZIMO_LAST_THREAD_FILE");
  const std::string written = WaitForFile(file);
  ASSERT_NE(written, "(never written)");
  // The id the service's second thread wrote once its first thread showed as a zombie.
  const pid_t pid = static_cast<pid_t>(std::stol(written));
  ServiceStatus status;
  ASSERT_EQ(QueryServiceStatus(s, &status), win32::kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceRunning);
  // The status still names that process after its first thread ended.
  EXPECT_EQ(status.process_id, pid);
  EXPECT_EQ(ControlService(s, kServiceControlStop, &status), win32::kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceStopped);
  EXPECT_TRUE(ProcessGone(pid));
  if (!ProcessGone(pid)) ::kill(pid, SIGKILL);  // a failed stop leaves nothing behind
  CloseServiceHandle(s);
}

TEST_F(ServicesTest, DeletingARunningServiceWaitsForItsStop) {
  ScHandle s = Started("Busy", "/bin/sleep 30");
  // Deleting a running service only marks it; the calls below are then refused with
  // marked-for-delete, even creating the same name again.
  ASSERT_EQ(DeleteService(s), win32::kErrorSuccess);
  EXPECT_EQ(DeleteService(s), win32::kErrorServiceMarkedForDelete);
  EXPECT_EQ(StartServiceA(s, 0, nullptr), win32::kErrorServiceMarkedForDelete);
  ScHandle other = 0;
  EXPECT_EQ(Create("Busy", "/bin/true", &other), win32::kErrorServiceMarkedForDelete);
  ServiceStatus status;
  ASSERT_EQ(QueryServiceStatus(s, &status), win32::kErrorSuccess);
  // The marked service keeps running until stopped.
  EXPECT_EQ(status.current_state, kServiceRunning);

  ASSERT_EQ(ControlService(s, kServiceControlStop, &status), win32::kErrorSuccess);
  // The stop completes the pending delete, so the name is gone.
  EXPECT_EQ(OpenServiceA(scm_, "Busy", kServiceAllAccess, &other),
            win32::kErrorServiceDoesNotExist);
  CloseServiceHandle(s);
}

TEST_F(ServicesTest, AProcessThatDiedCountsAsStopped) {
  ScHandle s = Started("Victim", "/bin/sleep 30");
  ServiceStatus status;
  ASSERT_EQ(QueryServiceStatus(s, &status), win32::kErrorSuccess);
  // The process is killed without the manager being told.
  ASSERT_EQ(::kill(status.process_id, SIGKILL), 0);
  // Until the death is seen (a minute only a hang outlasts).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls until the manager notices the death and reports the service stopped.
  while (status.current_state == kServiceRunning && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(QueryServiceStatus(s, &status), win32::kErrorSuccess);
  }
  EXPECT_EQ(status.current_state, kServiceStopped);
  EXPECT_EQ(ControlService(s, kServiceControlStop, &status), win32::kErrorServiceNotActive);
  // A service whose process died can be started again.
  EXPECT_EQ(StartServiceA(s, 0, nullptr), win32::kErrorSuccess);
  CloseServiceHandle(s);
}

TEST_F(ServicesTest, OtherProcessesSeeAndStopTheService) {
  ScHandle s = Started("Shared", "/bin/sleep 30");
  ServiceStatus status;
  ASSERT_EQ(QueryServiceStatus(s, &status), win32::kErrorSuccess);
  pid_t service_pid = status.process_id;

  pid_t child = ::fork();
  if (child == 0) {
    ScHandle m = 0, h = 0;
    ServiceStatus st;
    if (OpenSCManagerA(nullptr, nullptr, kScManagerAllAccess, &m) != 0) ::_exit(1);
    // The name given in other case still finds "Shared".
    if (OpenServiceA(m, "SHARED", kServiceAllAccess, &h) != 0) ::_exit(2);
    if (QueryServiceStatus(h, &st) != 0 || st.current_state != kServiceRunning) ::_exit(3);
    // Each step that fails exits with its own code, so the parent's check names the step.
    if (st.process_id != service_pid) ::_exit(4);
    // The service is the parent's child: once it ends it is a zombie there,
    // which must count as stopped here.
    if (ControlService(h, kServiceControlStop, &st) != 0) ::_exit(5);
    // The child restarts the service, so the parent then sees it running under a new id.
    if (StartServiceA(h, 0, nullptr) != 0) ::_exit(6);
    ::_exit(0);
  }
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  ASSERT_TRUE(WIFEXITED(wstatus));
  ASSERT_EQ(WEXITSTATUS(wstatus), 0);
  ASSERT_EQ(QueryServiceStatus(s, &status), win32::kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceRunning);
  EXPECT_NE(status.process_id, service_pid);
  // The old process must be reaped, not left as a zombie of this process.
  EXPECT_TRUE(ProcessGone(service_pid));
  CloseServiceHandle(s);
}

TEST_F(ServicesTest, TheDatabaseLockHasOneHolderAcrossProcesses) {
  ScLock lock = 0;
  // One lock is held; a second request from this process is refused.
  ASSERT_EQ(LockServiceDatabase(scm_, &lock), win32::kErrorSuccess);
  ScLock second = 0;
  EXPECT_EQ(LockServiceDatabase(scm_, &second), win32::kErrorServiceDatabaseLocked);
  pid_t child = ::fork();
  if (child == 0) {
    ScHandle m = 0;
    ScLock l = 0;
    OpenSCManagerA(nullptr, nullptr, kScManagerAllAccess, &m);
    ::_exit(LockServiceDatabase(m, &l) == win32::kErrorServiceDatabaseLocked ? 0 : 1);
  }
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  EXPECT_EQ(UnlockServiceDatabase(lock), win32::kErrorSuccess);
  // A lock already released cannot be released again.
  EXPECT_EQ(UnlockServiceDatabase(lock), win32::kErrorInvalidServiceLock);
  // Once released, the lock can be taken again.
  ASSERT_EQ(LockServiceDatabase(scm_, &second), win32::kErrorSuccess);
  EXPECT_EQ(UnlockServiceDatabase(second), win32::kErrorSuccess);
}

}  // namespace
}  // namespace services_test
}  // namespace zimo::platform
