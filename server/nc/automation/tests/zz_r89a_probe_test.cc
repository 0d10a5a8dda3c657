// Scratch probes (review): deleted again after the review.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace zimo::server::testing {
namespace zimo_nc_server_test {
namespace {

// Controller 0 closed (its last client left) while a load, held up, still
// runs apart: a listed change asked now.
class R89aClosed : public NcServerClientsTest,
                   public ::testing::WithParamInterface<const char*> {};

// The changer never opens controller 0. Controller 0's last client leaves while a load on it is
// still held. The test checks that a change asked of controller 0 at that point does not stop the
// serving thread from answering a client of controller 1.
TEST_P(R89aClosed, ProbeChangeOnClosedControllerWithErrandUnderWay) {
  const std::filesystem::path trace = platform::ZimoHome() / "server.trace";
  // The server writes its trace lines to this file, and TraceCount reads them back from it.
  ASSERT_EQ(::setenv("ZIMO_SERVER_TRACE", trace.c_str(), 1), 0);
  WriteMill(1, 1);
  std::shared_ptr<Dispatch> closer = NewNc();
  std::shared_ptr<Dispatch> loader = NewNc();
  std::shared_ptr<Dispatch> changer = NewNc();
  std::shared_ptr<Dispatch> other = NewNc();
  ASSERT_TRUE(closer && loader && changer && other);
  int32_t ok = 0;
  // The closer is the only client listed on controller 0, so its Close below empties the list and
  // closes the controller.
  ASSERT_EQ(Open(*closer, 0, 0, &ok), automation::S_OK);
  ASSERT_EQ(Open(*other, 1, 1, &ok), automation::S_OK);
  // Controller 1 gets a program of its own, which gives FirstLine a line to answer with while
  // controller 0 is busy.
  ASSERT_EQ(Call(*other, kOpenFile,
                 {Variant(1), Variant(0), Text(WriteProgram("other.nc", "G1 Z3 F100\r\n").c_str())}),
            automation::S_OK);
  const std::string first = WriteProgram("first.nc", "G1 X1 F100\r\nM30\r\n");
  const std::string which = GetParam();
  std::future<HRESULT> load, change;
  bool held_everyone = false;
  {
    HeldProgramLock lock;
    // While this lock is held, the load below cannot finish and stays running apart from the
    // serving thread.
    ASSERT_TRUE(lock.Take());
    load = std::async(std::launch::async, [&] {
      return Call(*loader, kOpenFile, {Variant(0), Variant(0), Text(first.c_str())});
    });
    // The trace line must appear exactly once before the close is asked, so the close comes while
    // the load runs apart.
    ASSERT_TRUE(Eventually([&] { return TraceCount(trace, "controller 0: a load runs apart") == 1; }));
    // S_FALSE is what ZimoNC::Close returns when emptying the list closes the controller and that
    // close reports a failure.
    ASSERT_EQ(Call(*closer, kClose, {Variant(0)}), automation::S_FALSE);
    // The change runs on its own thread because it may wait behind the held load's errand, and
    // waiting there would block the test.
    change = std::async(std::launch::async, [&]() -> HRESULT {
      DispId id = 0;
      if (which == "SetParametricDouble") {
        return Call(*changer, kSetParametric,
                    {Variant(0), Variant(0), Text("G2"), Variant(0), Variant(7.75)});
      }
      if (which == "ClearTextBuffer") {
        return Call(*changer, kClearTextBuffer, {Variant(0), Variant(0)});
      }
      // For the remaining parameters the dispatch id is looked up by name; a failed lookup gives
      // E_FAIL.
      if (changer->GetIdOfName(which.c_str(), &id) != automation::S_OK) return automation::E_FAIL;
      // ZeroAllToolOffsets takes a control and a coordinate system; the two variables-file calls
      // take only the control.
      if (which == "ZeroAllToolOffsets") return Call(*changer, id, {Variant(0), Variant(0)});
      return Call(*changer, id, {Variant(0)});  // Save/LoadParametricVars
    });
    // The one-second pause gives the change time to reach the server before the read on controller
    // 1 is asked.
    std::this_thread::sleep_for(1s);
    std::future<std::string> served =
        std::async(std::launch::async, [&] { return FirstLine(*other, 1); });
    // If the read is not answered within 20 s, the serving thread counts as held. The lock is then
    // released so the read, change and load can all finish and their get() calls do not hang.
    if (served.wait_for(20s) != std::future_status::ready) {
      held_everyone = true;
      lock.Release();
    }
    EXPECT_EQ(served.get(), "G1 Z3 F100");
  }
  // This is the real verdict of the test: the read must have been served while the lock was still
  // held.
  EXPECT_FALSE(held_everyone) << which
                              << ": the other controller's client waited for the change";
  (void)change.get();
  (void)load.get();
  ::unsetenv("ZIMO_SERVER_TRACE");
}

// Each value becomes one instance of the test, and GetParam() selects which call the changer
// makes.
INSTANTIATE_TEST_SUITE_P(Calls, R89aClosed,
                         ::testing::Values("SetParametricDouble", "ClearTextBuffer",
                                           "SaveParametricVars", "ZeroAllToolOffsets"));

// CloseFile (drops the main program under the program lock) during a held load.
TEST_F(NcServerClientsTest, R89aProbeCloseFileDuringHeldLoad) {
  const std::filesystem::path trace = platform::ZimoHome() / "server.trace";
  ASSERT_EQ(::setenv("ZIMO_SERVER_TRACE", trace.c_str(), 1), 0);
  WriteMill(1, 1);
  std::shared_ptr<Dispatch> loader = NewNc();
  std::shared_ptr<Dispatch> closer = NewNc();
  std::shared_ptr<Dispatch> other = NewNc();
  ASSERT_TRUE(loader && closer && other);
  int32_t ok = 0;
  // The loader and the closer share controller 0, so CloseFile acts on a controller that is open
  // and has the loader's program.
  ASSERT_EQ(Open(*loader, 0, 0, &ok), automation::S_OK);
  ASSERT_EQ(Open(*closer, 0, 0, &ok), automation::S_OK);
  ASSERT_EQ(Open(*other, 1, 1, &ok), automation::S_OK);
  ASSERT_EQ(Call(*other, kOpenFile,
                 {Variant(1), Variant(0), Text(WriteProgram("other.nc", "G1 Z3 F100\r\n").c_str())}),
            automation::S_OK);
  // This first load runs without the lock, so a main program exists for CloseFile to drop.
  ASSERT_EQ(Call(*loader, kOpenFile,
                 {Variant(0), Variant(0), Text(WriteProgram("first.nc", "G1 X1 F100\r\nM30\r\n").c_str())}),
            automation::S_OK);
  const std::string second = WriteProgram("second.nc", "G1 Y2 F100\r\nM30\r\n");
  std::future<HRESULT> load, closefile;
  bool held_everyone = false;
  {
    HeldProgramLock lock;
    ASSERT_TRUE(lock.Take());
    // This second load is the one the held lock keeps running apart.
    load = std::async(std::launch::async, [&] {
      return Call(*loader, kOpenFile, {Variant(0), Variant(0), Text(second.c_str())});
    });
    ASSERT_TRUE(Eventually([&] { return TraceCount(trace, "controller 0: a load runs apart") == 1; }));
    // CloseFile is queued after the controller's errands, so it runs on its own thread and may
    // wait behind the held load.
    closefile = std::async(std::launch::async, [&] {
      DispId id = 0;
      (void)closer->GetIdOfName("CloseFile", &id);
      return Call(*closer, id, {Variant(0), Variant(0)});
    });
    std::this_thread::sleep_for(1s);
    std::future<std::string> served =
        std::async(std::launch::async, [&] { return FirstLine(*other, 1); });
    if (served.wait_for(20s) != std::future_status::ready) {
      held_everyone = true;
      lock.Release();
    }
    EXPECT_EQ(served.get(), "G1 Z3 F100");
  }
  EXPECT_FALSE(held_everyone) << "CloseFile held the serving thread";
  (void)closefile.get();
  (void)load.get();
  ::unsetenv("ZIMO_SERVER_TRACE");
}

}  // namespace
}  // namespace zimo_nc_server_test

namespace nc_server_events_test {
namespace {

// A tool record change made as an errand (a load under way) whose question's
// handler calls back a variables read: the read is queued behind the change,
// which waits for the handler's answer.
TEST_F(NcServerTest, R89aProbeHandlerCallingBackDuringErrandChange) {
  const std::filesystem::path trace = home_.path() / "server.trace";
  ASSERT_EQ(::setenv("ZIMO_SERVER_TRACE", trace.c_str(), 1), 0);
  // Counts the trace lines that contain the given text. It rereads the whole file on every call.
  const auto traced = [&](const std::string& text) {
    std::ifstream in(trace);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
  };
  std::shared_ptr<Dispatch> changer = NewNc();
  std::shared_ptr<Dispatch> loader = NewNc();
  ASSERT_TRUE(changer && loader);
  // Holds what the event handler records, guarded by mu. callback is the HRESULT of the read-back,
  // took is how long the read-back lasted, and asked counts the message queries.
  struct Seen {
    std::mutex mu;
    HRESULT callback = automation::E_FAIL;
    std::chrono::steady_clock::duration took{};
    int asked = 0;
  };
  auto seen = std::make_shared<Seen>();
  // Taken as a weak reference so the sink holds no strong reference to the object it is advised
  // on.
  std::weak_ptr<Dispatch> weak = changer;
  auto sink = automation::MakeEventSink(
      k_IZimoNCEvents, [seen, weak](DispId id, std::span<Variant>, Variant* r) {
        if (r != nullptr) *r = Variant(1);
        // Every event is answered with 1, but only a message query makes the variables read-back.
        if (id != kNcEventMessageQuery) return automation::S_OK;
        const auto began = std::chrono::steady_clock::now();
        HRESULT hr = automation::E_FAIL;
        if (auto object = weak.lock()) {
          Variant value(0.0);
          hr = By(*object, "GetParametricDouble",
                  {Variant(0), Variant(0), Text("G2"), Variant(0),
                   Variant::ByRef(&value, automation::VT_R8)});
        }
        std::lock_guard lock(seen->mu);
        ++seen->asked;
        seen->callback = hr;
        seen->took = std::chrono::steady_clock::now() - began;
        if (r != nullptr) *r = Variant(1);
        return automation::S_OK;
      });
  uint32_t cookie = 0;
  ASSERT_EQ(changer->Advise(kIid_IZimoNCEvents, sink, &cookie), automation::S_OK);
  // Both clients open controller 0, and the changer's sink is advised before its open.
  ASSERT_TRUE(Open(*changer, 0, 0));
  ASSERT_TRUE(Open(*loader, 0, 0));
  const std::filesystem::path first = home_.path() / "first.nc";
  const std::filesystem::path second = home_.path() / "second.nc";
  std::ofstream(first) << "G1 X1 F100\r\nM30\r\n";
  std::ofstream(second) << "G1 Y2 F100\r\nM30\r\n";
  ASSERT_EQ(By(*loader, "OpenFile", {Variant(0), Variant(0), Text(first.string().c_str())}),
            automation::S_OK);
  // Reads the tool offset of tool 2, axis Z, kind 0, with metric set to 1, for controller 0 and
  // coordinate system 0.
  const auto geometry = [&] {
    Variant value(0.0);
    EXPECT_EQ(By(*changer, "GetTypeToolOffset", {Variant(0), Variant(0), Variant(2), Text("Z"),
                                                 Variant(0), Variant(1),
                                                 Variant::ByRef(&value, automation::VT_R8)}),
              automation::S_OK);
    double d = 0.0;
    (void)value.To(&d);
    return d;
  };
  const double before = geometry();
  // First without a load under way: the same handler, the change on the
  // serving thread.
  ASSERT_EQ(By(*changer, "SetTypeToolOffset", {Variant(0), Variant(0), Variant(2), Text("Z"),
                                               Variant(0), Variant(1), Variant(before + 1.0)}),
            automation::S_OK);
  // With no load under way, the change made on the serving thread must take effect at once.
  EXPECT_NEAR(geometry(), before + 1.0, 1e-9);
  {
    std::lock_guard lock(seen->mu);
    std::fprintf(stderr, "no errand: callback hr=%x took %lld ms\n", seen->callback,
                 (long long)std::chrono::duration_cast<std::chrono::milliseconds>(seen->took).count());
  }

  std::future<HRESULT> load, change;
  const auto t0 = std::chrono::steady_clock::now();
  {
    // This is the named buffer lock of controller 0, system 0. Holding it keeps the second load
    // running apart, and a tool-record change must wait for it before applying.
    auto lock = platform::NamedMutex::Create(nc::NcLocks::BufferName(0, 0));
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE(lock->Lock().ok());
    load = std::async(std::launch::async, [&] {
      return By(*loader, "OpenFile", {Variant(0), Variant(0), Text(second.string().c_str())});
    });
    ASSERT_TRUE(Eventually([&] { return traced("controller 0: a load runs apart") == 1; }));
    change = std::async(std::launch::async, [&] {
      return By(*changer, "SetTypeToolOffset", {Variant(0), Variant(0), Variant(2), Text("Z"),
                                                Variant(0), Variant(1), Variant(before + 12.5)});
    });
    // The lock is released only after the change is traced as running apart, so the change is made
    // while an errand holds the lock.
    ASSERT_TRUE(Eventually(
        [&] { return traced("controller 0: a change of the tool records runs apart") == 1; }));
    (void)lock->Unlock();
  }
  // The load ends first, then the change, which measures its time from t0.
  EXPECT_EQ(load.get(), automation::S_OK);
  const HRESULT changed = change.get();
  const auto took = std::chrono::steady_clock::now() - t0;
  std::fprintf(stderr, "errand: change hr=%x after %lld ms\n", changed,
               (long long)std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  {
    std::lock_guard lock(seen->mu);
    std::fprintf(stderr, "errand: callback hr=%x took %lld ms asked=%d\n", seen->callback,
                 (long long)std::chrono::duration_cast<std::chrono::milliseconds>(seen->took).count(),
                 seen->asked);
  }
  // The queued change must still succeed and store the new value, even though its handler's
  // read-back was queued behind it.
  EXPECT_EQ(changed, automation::S_OK);
  EXPECT_NEAR(geometry(), before + 12.5, 1e-9);
  // The sink is removed before the test ends, and Unadvise must answer S_OK for its cookie.
  EXPECT_EQ(changer->Unadvise(kIid_IZimoNCEvents, cookie), automation::S_OK);
  ::unsetenv("ZIMO_SERVER_TRACE");
}

}  // namespace
}  // namespace nc_server_events_test
}  // namespace zimo::server::testing
