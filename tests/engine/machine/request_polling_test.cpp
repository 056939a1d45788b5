// How often a wait sleeps through the platform's own Sleep, counted by the
// simulated platform: a completion that is already there, or an idle
// activity, costs no sleep at all.
#include <gtest/gtest.h>
#include <simwin/control.h>

#include <string>
#include <thread>

#include "engine/context/engine_context.h"
#include "engine/context/idle_wait.h"
#include "../engine_test_support.h"
#include "host/simulated_component.h"

namespace engine {
namespace {

using Timing = SimulatedComponent::Timing;

class Polling : public ::testing::Test {
 protected:
  void SetUp() override {
    simwin::SetFailures("");
    context.SetComponent(&component);
    ASSERT_TRUE(context.BeginBusyBracket());
  }
  void TearDown() override { context.EndBusyBracket(); }

  // The request, on a thread of its own: one whose wait does not end fails
  // the test, naming it, instead of hanging it.
  void RunRequest(uint32_t* budget) {
    testing_support::WithinLimit("the request", [&] { context.RunRequest("Probe", "a", budget); });
  }

  SimulatedComponent component;
  EngineContext context{0, nullptr, nullptr, std::string(kModeFirst)};
};

TEST_F(Polling, ACompletionAlreadyThereCostsNoSleep) {
  component.SetDefaultTiming(Timing::AtStart());
  uint32_t budget = 20000;
  RunRequest(&budget);
  EXPECT_EQ(simwin::CallCount("Sleep"), 0);
  EXPECT_EQ(component.GetCancelCount(), 0u);
}

TEST_F(Polling, BudgetZeroGoesOnPollingAfterItsOneCancel) {
  // The gate opens only once the request has slept four times after its
  // cancel, so it must have gone on polling.
  component.SetDefaultTiming(Timing::StubbornGated());
  std::thread opener([&] {
    ASSERT_TRUE(testing_support::WaitUntil([] { return simwin::CallCount("Sleep") >= 4; }));
    component.OpenGates();
  });
  uint32_t budget = 0;
  RunRequest(&budget);
  testing_support::JoinWithinLimit("the gate opener", opener);
  EXPECT_GE(simwin::CallCount("Sleep"), 4);
  EXPECT_EQ(component.GetCancelCount(), 1u);
  EXPECT_EQ(component.GetDeliveredCount(), 1u);
}

// Busy for the first asks, idle from then on.
class IdleAfter : public IdleActivity {
 public:
  explicit IdleAfter(int busyAsks) : busyAsks(busyAsks) {}
  bool IsIdle() const override { return asked++ >= busyAsks; }

 private:
  int busyAsks;
  mutable int asked = 0;
};

class AlwaysIdle : public IdleActivity {
 public:
  bool IsIdle() const override { return true; }
};

TEST_F(Polling, AnIdleHolderIsNotDelayed) {
  AlwaysIdle idle;
  IdleCancelHolder holder;
  holder.activity = &idle;
  holder.drainLimitMs = 1000;
  testing_support::WithinLimit("the drain of an idle activity", [&] { WaitIdleThenCancel(holder); });
  EXPECT_EQ(simwin::CallCount("Sleep"), 0);

  IdleAfter busy(3);
  holder.activity = &busy;
  holder.drainLimitMs = 600000;
  testing_support::WithinLimit("the drain of an activity busy for three asks", [&] { WaitIdleThenCancel(holder); });
  EXPECT_EQ(simwin::CallCount("Sleep"), 3) << "one sleep after each busy answer";
}

}  // namespace
}  // namespace engine
