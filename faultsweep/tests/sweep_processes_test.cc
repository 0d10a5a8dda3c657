// What the sweep learns of the processes around a run: which processes of
// the operation's group still run, and whether a server call of the
// operation's process met its server gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "automation/dispatch.h"
#include "automation/hresult.h"
#include "server_rig.h"
#include "sweep.h"

namespace zimo::faultsweep {
namespace {

std::vector<pid_t> Sorted(std::vector<pid_t> pids) {
  std::sort(pids.begin(), pids.end());
  return pids;
}

// A group as the operation's process makes one: its leader starts a member
// and both wait. The leader tells through `said` when the member is there
// ('r') and when it has ended without being collected yet ('b'); closing
// `end_member` ends the member, closing `end_leader` the leader.
struct Group {
  pid_t leader = -1;
  pid_t member = -1;
  int said = -1;
  int end_member = -1;
  int end_leader = -1;
};

Group StartGroup() {
  int said[2], member_pipe[2], leader_pipe[2], pid_pipe[2];
  if (::pipe(said) != 0 || ::pipe(member_pipe) != 0 || ::pipe(leader_pipe) != 0 ||
      ::pipe(pid_pipe) != 0) {
    return {};
  }
  const pid_t leader = ::fork();
  if (leader == 0) {
    // (Only calls a child of a threaded program may make.)
    ::setpgid(0, 0);
    const pid_t member = ::fork();
    if (member == 0) {
      char c;
      ::close(member_pipe[1]);
      while (::read(member_pipe[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(member_pipe[0]);
    ::close(member_pipe[1]);
    (void)::write(pid_pipe[1], &member, sizeof member);
    (void)::write(said[1], "r", 1);
    siginfo_t info{};
    // The member ended: left uncollected, it is a zombie of the group.
    (void)::waitid(P_PID, static_cast<id_t>(member), &info, WEXITED | WNOWAIT);
    (void)::write(said[1], "b", 1);
    char c;
    ::close(leader_pipe[1]);
    while (::read(leader_pipe[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(said[1]);
  ::close(member_pipe[0]);
  ::close(leader_pipe[0]);
  ::close(pid_pipe[1]);
  Group g;
  g.leader = leader;
  g.said = said[0];
  g.end_member = member_pipe[1];
  g.end_leader = leader_pipe[1];
  (void)::read(pid_pipe[0], &g.member, sizeof g.member);
  ::close(pid_pipe[0]);
  return g;
}

char Told(int fd) {
  char c = 0;
  return ::read(fd, &c, 1) == 1 ? c : 0;
}

// The members are the group's whether they are the caller's children or
// not; one that has ended counts no more though nobody collected it, and a
// group whose every process has ended has none.
TEST(ProcessesOfGroup, TheGroupsRunningProcessesNotItsZombies) {
  Group g = StartGroup();
  ASSERT_GT(g.leader, 0);
  ASSERT_EQ(Told(g.said), 'r');
  ASSERT_GT(g.member, 0);
  EXPECT_EQ(Sorted(ProcessesOfGroup(g.leader)), Sorted({g.leader, g.member}));
  // Not the group the starter runs in (where this test runs).
  const std::vector<pid_t> own = ProcessesOfGroup(::getpgrp());
  EXPECT_NE(std::find(own.begin(), own.end(), ::getpid()), own.end());
  EXPECT_EQ(std::find(own.begin(), own.end(), g.leader), own.end());

  ::close(g.end_member);
  ASSERT_EQ(Told(g.said), 'b');
  EXPECT_EQ(ProcessesOfGroup(g.leader), std::vector<pid_t>{g.leader});

  ::close(g.end_leader);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(g.leader), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(ProcessesOfGroup(g.leader), std::vector<pid_t>{});
  int status = 0;
  EXPECT_EQ(::waitpid(g.leader, &status, 0), g.leader);
  ::close(g.said);
}

// A server object that answers as scripted, and what it was asked.
class ScriptedObject : public automation::Dispatch {
 public:
  automation::HRESULT answer = automation::S_OK;
  automation::DispId asked = -1;
  automation::HRESULT Invoke(automation::DispId id, std::uint16_t,
                             std::span<automation::Variant> args, automation::Variant* result,
                             automation::ExcepInfo*) override {
    asked = id;
    if (!args.empty()) args[0] = automation::Variant(7);
    if (result != nullptr) *result = automation::Variant(42);
    return answer;
  }
};

// The calls go through unchanged (their arguments and result as the object
// gave them); only a call that met its server gone counts as one, not any
// other failure, and once one did it stays known.
TEST(WatchedServerCalls, OnlyADisconnectedCallMeetsTheLostServer) {
  auto object = std::make_shared<ScriptedObject>();
  std::shared_ptr<automation::Dispatch> watched = rig::Watched(object);
  ASSERT_FALSE(rig::MetLostServer());
  std::vector<automation::Variant> args = {automation::Variant(0)};
  automation::Variant result;
  for (automation::HRESULT answer :
       {automation::S_OK, automation::S_FALSE, automation::RPC_E_TIMEOUT,
        automation::CO_E_SERVER_STOPPING, automation::E_FAIL}) {
    object->answer = answer;
    EXPECT_EQ(watched->Invoke(0x1f, automation::kMethod, args, &result, nullptr), answer);
    EXPECT_FALSE(rig::MetLostServer()) << std::hex << static_cast<unsigned>(answer);
  }
  EXPECT_EQ(object->asked, 0x1f);
  EXPECT_EQ(args[0].i4(), 7);
  EXPECT_EQ(result.i4(), 42);

  object->answer = automation::RPC_E_DISCONNECTED;
  EXPECT_EQ(watched->Invoke(0x17, automation::kMethod, args, nullptr, nullptr),
            automation::RPC_E_DISCONNECTED);
  EXPECT_TRUE(rig::MetLostServer());
  object->answer = automation::S_OK;
  (void)watched->Invoke(0x17, automation::kMethod, args, nullptr, nullptr);
  EXPECT_TRUE(rig::MetLostServer());
}

}  // namespace
}  // namespace zimo::faultsweep
