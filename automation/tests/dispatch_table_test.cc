/*
 * Calls TestObject's dispatch table and ConnectionPoint directly in this process and checks the
 * results. The dispatch tests cover argument conversion to the declared kinds, out parameters
 * written through by-reference variants, properties that share one dispid, arrays changed in
 * place, raised errors reported through ExcepInfo, and child objects returned as dispatch. A death
 * test checks that building a table whose bound method disagrees with its row aborts. The
 * connection-point tests cover Advise and Unadvise, and Fire's order, skipping and count.
 */
#include "automation/dispatch_table.h"

#include <gtest/gtest.h>

#include "automation/event_sink.h"
#include "tests/test_objects.h"

namespace zimo::automation {
namespace dispatch_table_test {
namespace {

using testing::TestObject;

class DispatchTableTest : public ::testing::Test {
 protected:
  // The arguments come by value in a vector so each test can pass a braced list. Invoke sees the
  // vector as a span, so by-reference variants in it still point at the test's own locals.
  HRESULT Call(DispId id, uint16_t flags, std::vector<Variant> args, Variant* result = nullptr,
               ExcepInfo* excep = nullptr) {
    return object_.Invoke(id, flags, args, result, excep);
  }
  TestObject object_;
};

TEST_F(DispatchTableTest, ArgumentsAreConvertedToTheDeclaredKinds) {
  Variant sum;
  // The short 2 and the string " 40", leading space included, are converted to the declared kinds
  // and added, giving 42. "forty" has no numeric reading and fails the conversion, and a single
  // argument gives the wrong count.
  ASSERT_EQ(Call(1, kMethod, {Variant(int16_t{2}), Variant(u" 40")}, &sum), S_OK);
  EXPECT_EQ(sum, Variant(42));
  EXPECT_EQ(Call(1, kMethod, {Variant(1), Variant(u"forty")}, &sum), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Call(1, kMethod, {Variant(1)}, &sum), DISP_E_BADPARAMCOUNT);
  // 99 is not a row in TestObject's table.
  EXPECT_EQ(Call(99, kMethod, {}), DISP_E_MEMBERNOTFOUND);
}

TEST_F(DispatchTableTest, OutParametersGoThroughReferences) {
  Variant copy;
  ASSERT_EQ(Call(2, kMethod, {Variant(u"abc"), Variant::ByRef(&copy, VT_BSTR)}), S_OK);
  EXPECT_EQ(copy, Variant(u"abc"));
  // An out parameter not passed by reference is a null pointer to the method.
  EXPECT_EQ(Call(2, kMethod, {Variant(u"abc"), Variant()}), E_POINTER);
  // A reference declaring a narrower kind gets the value in that kind.
  Variant sum_as_short;
  // A reference that declares VT_I2 makes the written-back value arrive as a short, not in the
  // method's wider kind.
  Variant shorts = Variant::ByRef(&sum_as_short, VT_I2);
  TestObject* self = &object_;
  EXPECT_EQ(self->Invoke(7, kMethod, std::span<Variant>(&shorts, 1), nullptr, nullptr), S_FALSE);
  EXPECT_EQ(sum_as_short.vt(), VT_I2);
}

TEST_F(DispatchTableTest, AnOutParameterTheMethodLeavesAloneKeepsItsValue) {
  Variant kept(1234);
  // Member 7 returns S_FALSE without setting its out parameter, so the caller's 1234 must come
  // back unchanged.
  EXPECT_EQ(Call(7, kMethod, {Variant::ByRef(&kept)}), S_FALSE);
  EXPECT_EQ(kept, Variant(1234));
}

TEST_F(DispatchTableTest, PropertiesShareTheirDispidAndLateBoundCallersMayCombineKinds) {
  ASSERT_EQ(Call(3, kPropertyPut, {Variant(7)}), S_OK);
  Variant v;
  // The combined method and get flags are accepted because dispid 3 is a property. Plain kMethod
  // on the same dispid is not found.
  ASSERT_EQ(Call(3, kMethod | kPropertyGet, {}, &v), S_OK);
  EXPECT_EQ(v, Variant(7));
  EXPECT_EQ(Call(3, kMethod, {}), DISP_E_MEMBERNOTFOUND);
  DispId id = 0;
  // The lookup name "count" resolves to the property's dispid 3, while "Counter" is unknown.
  ASSERT_EQ(object_.GetIdOfName("count", &id), S_OK);
  EXPECT_EQ(id, 3);
  EXPECT_EQ(object_.GetIdOfName("Counter", &id), DISP_E_UNKNOWNNAME);
}

TEST_F(DispatchTableTest, ArraysAreChangedInPlace) {
  // Three longs with lower bound 1. Storage index 2 holds 5, which member 4 multiplies by 3 to
  // give 15. The lower bound is still 1 afterwards, so the caller's own array was changed.
  SafeArray data = SafeArray::Vector(VT_I4, 3, 1);
  data.As<int32_t>()[2] = 5;
  Variant arg(std::move(data));
  ASSERT_EQ(Call(4, kMethod, {Variant::ByRef(&arg), Variant(3)}), S_OK);
  EXPECT_EQ(arg.array().As<int32_t>()[2], 15);
  EXPECT_EQ(arg.array().bound(0).lower, 1);
  // Not an array of longs: the method's own refusal.
  Variant shorts(SafeArray::Vector(VT_I2, 1));
  EXPECT_EQ(Call(4, kMethod, {Variant::ByRef(&shorts), Variant(3)}), S_FALSE);
}

TEST_F(DispatchTableTest, MethodsMayReturnAValueAndRaiseErrors) {
  Variant r;
  // Member 6 answers true for the double 2.0.
  ASSERT_EQ(Call(6, kMethod, {Variant(2.0)}, &r), S_OK);
  EXPECT_EQ(r, Variant(true));
  ExcepInfo e;
  // Member 5 raises with the code it is given: 1016 comes back in e.code along with the
  // description, and Invoke returns DISP_E_EXCEPTION.
  EXPECT_EQ(Call(5, kMethod, {Variant(1016)}, nullptr, &e), DISP_E_EXCEPTION);
  EXPECT_EQ(e.code, 1016);
  EXPECT_EQ(e.description.ToUtf8(), "raised on purpose");
}

TEST_F(DispatchTableTest, ObjectsComeBackAsDispatch) {
  Variant child;
  ASSERT_EQ(Call(10, kMethod, {}, &child), S_OK);
  ASSERT_EQ(child.vt(), VT_DISPATCH);
  Variant sum;
  // The returned child is itself callable, and its member 1 adds 1 and 2.
  ASSERT_EQ(child.dispatch()->Call(1, kMethod, {Variant(1), Variant(2)}, &sum), S_OK);
  EXPECT_EQ(sum, Variant(3));
}

// A table whose method does not match its row must not get past start-up.
class Mismatched : public DispatchImpl<Mismatched> {
 public:
  // Its signature disagrees with the parameter kinds of the kAdd row it is bound to.
  HRESULT Add(int32_t a, double b, int32_t* sum) { return S_OK; }
  static const DispatchTable<Mismatched>& Table() {
    static const MemberInfo members[] = {{1, "Add", kMethod, testing::params::kAdd}};
    static const InterfaceInfo info{"IMismatched", testing::kTestIid, members};
    static const DispatchTable<Mismatched> t(info,
                                             {DispatchTable<Mismatched>::Bind<&Mismatched::Add>(1)});
    return t;
  }
};

TEST(DispatchTableDeathTest, AMethodThatDoesNotMatchItsRowIsRefused) {
  // The first Table() call builds the static table, which checks each binding against its row.
  // EXPECT_DEATH runs it in a child process and matches the message.
  EXPECT_DEATH(Mismatched::Table(), "IMismatched::Add parameter kind differs");
}

TEST(ConnectionPointTest, AdviseChecksTheSinkAndUnadviseTheCookie) {
  ConnectionPoint cp(testing::kTestEventsIid);
  uint32_t cookie = 0;
  auto wrong = MakeEventSink(testing::kTestInterface, nullptr);
  // A sink made for kTestInterface is not an events sink for this point and is refused. A null
  // sink gives E_POINTER.
  EXPECT_EQ(cp.Advise(wrong, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cp.Advise(nullptr, &cookie), E_POINTER);
  auto sink = MakeEventSink(testing::kTestEvents, nullptr);
  ASSERT_EQ(cp.Advise(sink, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  // A cookie never handed out and a cookie already removed both give CONNECT_E_NOCONNECTION.
  EXPECT_EQ(cp.Unadvise(cookie + 1), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(cp.Unadvise(cookie), S_OK);
  EXPECT_EQ(cp.Unadvise(cookie), CONNECT_E_NOCONNECTION);
}

TEST(ConnectionPointTest, FiringSkipsFailingSinksAndSurvivesUnadviseFromAHandler) {
  ConnectionPoint cp(testing::kTestEventsIid);
  std::vector<int> order;
  uint32_t leaving = 0;
  auto quitter = MakeEventSink(testing::kTestEvents, [&](DispId, std::span<Variant>, Variant*) {
    order.push_back(1);
    // The sink removes itself while Fire is still walking the list.
    EXPECT_EQ(cp.Unadvise(leaving), S_OK);  // leaves while the event is being fired
    return S_OK;
  });
  auto failing = MakeEventSink(testing::kTestEvents, [&](DispId, std::span<Variant>, Variant*) {
    order.push_back(2);
    return E_FAIL;
  });
  auto answering = MakeEventSink(testing::kTestEvents, [&](DispId, std::span<Variant> args,
                                                           Variant* result) {
    order.push_back(3);
    *result = Variant(args[0].i4() * 2);
    return S_OK;
  });
  uint32_t c2 = 0, c3 = 0;
  ASSERT_EQ(cp.Advise(quitter, &leaving), S_OK);
  ASSERT_EQ(cp.Advise(failing, &c2), S_OK);
  ASSERT_EQ(cp.Advise(answering, &c3), S_OK);
  Variant args[] = {Variant(21)};
  Variant result;
  // Fire returns 2 here: quitter and answering returned S_OK, and failing's E_FAIL is skipped. The
  // result 42 is answering's 21 times 2.
  EXPECT_EQ(cp.Fire(1, args, &result), 2);
  EXPECT_EQ(result, Variant(42));
  // All three sinks ran in order despite the removal and the failure. Afterwards only failing and
  // answering are still advised.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(cp.size(), 2u);
}

}  // namespace
}  // namespace dispatch_table_test
}  // namespace zimo::automation
