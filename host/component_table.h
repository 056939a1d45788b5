// Offers a C++ component of this build - an engine::Component, the interface
// SimulatedComponent implements - to the engine library through its C
// component table, so that no C++ object crosses the library boundary. What
// the engine hands over as C (the notifier, the request options, texts to
// fill) becomes this build's own C++ objects here, and what the component
// throws becomes the failure code of its kind.
//
// The table's handles are this build's: an operation is a record made here
// (the component's PendingOperation and the notifier it was given), an
// entry container and an entry are the component's own objects.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/context/component.h"
#include "engine_api.h"
#include "host/engine_entry_points.h"

namespace host {

class SinkForwarder;

class ComponentTable {
 public:
  // The engine's side of `component` (not owned), made through `engine`.
  // Get() answers null when the library refused the table.
  ComponentTable(engine::Component& component, const EngineEntryPoints& engine);
  // The engine's side goes: destroy after every context that used it.
  ~ComponentTable();

  ComponentTable(const ComponentTable&) = delete;
  ComponentTable& operator=(const ComponentTable&) = delete;

  EngineApiComponent* Get() const { return handle; }
  engine::Component& GetComponent() const { return component; }
  const EngineEntryPoints& GetEngine() const { return engine; }

  // How the table's setEventSink reaches the component: `attach` hands the
  // component the event handler that forwards to the sink given (a
  // SinkForwarder, or none). Without it the component is not told, and the
  // table only keeps the sink it was given.
  void SetEventAttach(std::function<void(engine::EventHandler*)> attach);
  // The sink setEventSink gave last (none at first).
  EngineApiSink* GetEventSink() const;

  // Breaking the contract on purpose: each released operation's notifier
  // is completed once more at the start of the next operation, after its
  // releaseOperation has returned.
  void SetCompletesAfterRelease(bool late);

  // A handle for an operation of the component's own that the host hands
  // to the engine itself (an item's pending transfer). The engine's
  // releaseOperation gives it back; when the engine does not take it, the
  // host gives it back with Withdraw (which does not release `operation`).
  static void* Offer(engine::PendingOperation* operation);
  static void Withdraw(void* offered);

  // The table that every ComponentTable hands the engine.
  static const EngineApiComponentTable& Functions();

  // The table's functions reach these.
  int32_t ExchangeEventSink(EngineApiSink* sink, EngineApiSink** previous);
  void Released(EngineApiNotifier* notifier);
  void Starting();

 private:
  engine::Component& component;
  const EngineEntryPoints engine;
  EngineApiComponent* handle = nullptr;

  mutable std::mutex eventMutex;
  std::function<void(engine::EventHandler*)> attach;
  EngineApiSink* eventSink = nullptr;
  // Every forwarder handed out, kept until the table goes: a raise on its
  // way may still be inside one that was replaced.
  std::vector<std::unique_ptr<SinkForwarder>> forwarders;

  std::mutex lateMutex;
  bool completesAfterRelease = false;
  EngineApiNotifier* lateNotifier = nullptr;
};

// The event handler to register with the component: every event goes to an
// engine sink (EngineSinkHandleEvent), with the table's component as its
// source when that component raised it.
class SinkForwarder final : public engine::EventHandler {
 public:
  SinkForwarder(const ComponentTable& table, EngineApiSink* sink) : table(table), sink(sink) {}

  // Returns once no event is on its way through this forwarder on another
  // thread (one on this thread, further up its stack, is not waited for).
  void WaitForEventsOnTheirWay();
  bool Forwards(const EngineApiSink* given) const { return given && sink == given; }

  void HandleFirstSignal(uint32_t value, engine::EventStatus* status, engine::Component* source,
                         engine::Event* event) override;
  void HandleSecondSignal(uint32_t value, engine::EventStatus* status, engine::Component* source,
                          engine::Event* event) override;
  void HandleNotification(uint32_t value, engine::EventStatus* status, engine::Component* source,
                          engine::Event* event) override;
  void HandleProgress(uint32_t value, engine::EventStatus* status, engine::Component* source,
                      engine::Event* event) override;
  void HandleStateChange(uint32_t value, engine::EventStatus* status, engine::Component* source,
                         engine::Event* event) override;

 private:
  void Forward(int32_t handler, uint32_t value, engine::EventStatus* status, engine::Component* source,
               engine::Event* event);

  const ComponentTable& table;
  EngineApiSink* const sink;
  std::mutex mutex;
  std::condition_variable left;
  int onTheirWay = 0;
};

}  // namespace host
