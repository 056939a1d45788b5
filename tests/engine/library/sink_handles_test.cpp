// Sink handles as the library checks them, through the library as a host
// loads it: an event raised on a sink that is gone touches nothing, a
// sink is freed only once the events on their way through it have been
// handled, and the component table's setEventSink (host/component_table)
// returns only once no event reaches the sink it replaced. Where the
// verdict depends on the order of two threads, the test makes the order: a
// callback held at a gate until the other thread has begun what must wait
// for it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "engine_api.h"
#include "engine_test_support.h"
#include "host/component_table.h"
#include "host/simulated_component.h"
#include "library/the_api.h"

namespace {

using engine::testing_support::kWaitLimit;
using engine_library::Api;

using engine_library::TheApi;

// A callback that holds the thread that runs it until the gate opens, and
// the order in which things ended.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool open = false;
  int calls = 0;
  int sequence = 0;
  int callbackEnded = 0;
  int otherEnded = 0;

  void Enter() {
    std::unique_lock lock(mutex);
    ++calls;
    inside = true;
    changed.notify_all();
    changed.wait_for(lock, kWaitLimit, [this] { return open; });
    callbackEnded = ++sequence;
  }
  bool WaitInside() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kWaitLimit, [this] { return inside; });
  }
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  void OtherEnded() {
    std::lock_guard lock(mutex);
    otherEnded = ++sequence;
  }
};

void HeldCallback(EngineApiComponent*, int32_t, uintptr_t userData) { reinterpret_cast<Gate*>(userData)->Enter(); }

EngineApiSink* GatedSink(Gate& gate) {
  const Api& api = TheApi();
  EngineApiSink* sink = api.EngineSinkCreate();
  api.EngineSinkSetCallback(sink, &HeldCallback);
  api.EngineSinkSetUserData(sink, reinterpret_cast<uintptr_t>(&gate));
  api.EngineSinkSetEnabled(sink, 1);
  return sink;
}

TEST(SinkHandles, AnEventOnASinkThatIsGoneTouchesNothing) {
  const Api& api = TheApi();
  Gate gate;
  gate.open = true;
  EngineApiSink* sink = GatedSink(gate);
  api.EngineSinkHandleEvent(sink, ENGINE_HANDLER_FIRST_SIGNAL, 0, nullptr, 0, nullptr);
  EXPECT_EQ(gate.calls, 1);
  api.EngineSinkDestroy(sink);
  // The handle's value is all that is left; it names no sink.
  api.EngineSinkHandleEvent(sink, ENGINE_HANDLER_FIRST_SIGNAL, 0, nullptr, 0, nullptr);
  api.EngineSinkHandleEvent(sink, ENGINE_HANDLER_SECOND_SIGNAL, 0, nullptr, 0, nullptr);
  int notASink = 0;
  api.EngineSinkHandleEvent(reinterpret_cast<EngineApiSink*>(&notASink), ENGINE_HANDLER_FIRST_SIGNAL, 0, nullptr, 0,
                            nullptr);
  EXPECT_EQ(gate.calls, 1);
  EXPECT_EQ(notASink, 0);
}

TEST(SinkHandles, DestroyReturnsOnceAnEventOnItsWayHasBeenHandled) {
  const Api& api = TheApi();
  engine::SimulatedComponent component;
  host::ComponentTable table(component, host::EntryPointsOf(api));
  Gate gate;
  EngineApiSink* sink = GatedSink(gate);
  // A notification: after its callback the sink acknowledges it and goes
  // on with its queue, so it is inside the sink until then.
  std::thread raising([&] {
    api.EngineSinkHandleEvent(sink, ENGINE_HANDLER_NOTIFICATION, 0, table.Get(), 0, ENGINE_EVENT_TEXT_RENDER);
  });
  ASSERT_TRUE(gate.WaitInside());
  std::atomic<bool> destroying{false};
  std::thread destroyer([&] {
    destroying = true;
    api.EngineSinkDestroy(sink);
    gate.OtherEnded();
  });
  ASSERT_TRUE(engine::testing_support::WaitUntil([&] { return destroying.load(); }));
  gate.Open();
  raising.join();
  destroyer.join();
  EXPECT_LT(gate.callbackEnded, gate.otherEnded) << "the sink went while its callback ran";
  EXPECT_EQ(component.GetAcknowledgements().size(), 1u);
}

TEST(SinkHandles, SetEventSinkReturnsOnceNoEventReachesTheSinkBefore) {
  const Api& api = TheApi();
  engine::SimulatedComponent component;
  host::ComponentTable table(component, host::EntryPointsOf(api));
  table.SetEventAttach([&](engine::EventHandler* handler) { component.SetEventHandler(handler); });
  Gate gate;
  EngineApiSink* first = GatedSink(gate);
  Gate later;
  later.open = true;
  EngineApiSink* second = GatedSink(later);
  const EngineApiComponentTable& functions = host::ComponentTable::Functions();
  EngineApiSink* previous = second;
  ASSERT_EQ(functions.setEventSink(&table, first, &previous), ENGINE_COMPONENT_OK);
  EXPECT_EQ(previous, nullptr);

  std::thread raising([&] { component.RaiseFirstSignal(); });
  ASSERT_TRUE(gate.WaitInside());
  std::atomic<bool> exchanging{false};
  std::thread exchanger([&] {
    exchanging = true;
    functions.setEventSink(&table, second, &previous);
    gate.OtherEnded();
  });
  ASSERT_TRUE(engine::testing_support::WaitUntil([&] { return exchanging.load(); }));
  gate.Open();
  raising.join();
  exchanger.join();
  EXPECT_LT(gate.callbackEnded, gate.otherEnded) << "setEventSink returned while an event still reached the sink";
  EXPECT_EQ(previous, first);
  component.RaiseFirstSignal();
  EXPECT_EQ(later.calls, 1);
  EXPECT_EQ(gate.calls, 1);
  component.SetEventHandler(nullptr);
  api.EngineSinkDestroy(first);
  api.EngineSinkDestroy(second);
}

}  // namespace
