// How often a wait sleeps, counted by the simulated platform: a completion
// that is already there, or an idle activity, costs no sleep at all.
#include <gtest/gtest.h>
#include <simwin/control.h>

#include <string>

#include "engine/context/engine_context.h"
#include "engine/context/idle_wait.h"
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

  SimulatedComponent component;
  EngineContext context{0, nullptr, nullptr, std::string(kModeFirst)};
};

TEST_F(Polling, ACompletionAlreadyThereCostsNoSleep) {
  component.SetDefaultTiming(Timing::AtStart());
  uint32_t budget = 20000;
  context.RunRequest("Probe", "a", &budget);
  EXPECT_EQ(simwin::CallCount("Sleep"), 0);
  EXPECT_EQ(component.GetCancelCount(), 0u);
}

TEST_F(Polling, BudgetZeroGoesOnPollingAfterItsOneCancel) {
  component.SetDefaultTiming(Timing::Stubborn(45));
  uint32_t budget = 0;
  context.RunRequest("Probe", "a", &budget);
  EXPECT_GE(simwin::CallCount("Sleep"), 4);
  EXPECT_EQ(component.GetCancelCount(), 1u);
}

class NeverIdle : public IdleActivity {
 public:
  bool IsIdle() const override { return false; }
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
  WaitIdleThenCancel(holder);
  EXPECT_EQ(simwin::CallCount("Sleep"), 0);

  NeverIdle busy;
  holder.activity = &busy;
  holder.drainLimitMs = 35;
  WaitIdleThenCancel(holder);
  EXPECT_GE(simwin::CallCount("Sleep"), 3);
}

}  // namespace
}  // namespace engine
