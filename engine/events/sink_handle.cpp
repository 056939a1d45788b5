#include "engine/events/sink_handle.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/context/component_table.h"
#include "engine/context/engine_errors.h"

namespace engine {

namespace {

// The sinks that exist, by handle, each with the number of events on their
// way through it. The mutex guards only the map; no event is handled under
// it.
class LiveSinks {
 public:
  void Add(const EngineApiSink* sink) {
    std::lock_guard lock(mutex);
    raising.emplace(sink, 0);
  }

  // True, counted, when the handle names a sink.
  bool Enter(const EngineApiSink* sink) {
    std::lock_guard lock(mutex);
    auto found = raising.find(sink);
    if (found == raising.end()) return false;
    ++found->second;
    return true;
  }

  bool Exists(const EngineApiSink* sink) {
    std::lock_guard lock(mutex);
    return raising.count(sink) != 0;
  }

  void Leave(const EngineApiSink* sink) {
    std::lock_guard lock(mutex);
    auto found = raising.find(sink);
    if (found == raising.end()) return;
    --found->second;
    left.notify_all();
  }

  // Unknown from now on, once the events of other threads have left; those
  // of this thread (own) cannot leave before this returns.
  void Remove(const EngineApiSink* sink, int own) {
    std::unique_lock lock(mutex);
    auto found = raising.find(sink);
    if (found == raising.end()) return;
    left.wait(lock, [&] { return found->second <= own; });
    raising.erase(found);
  }

 private:
  std::mutex mutex;
  std::condition_variable left;
  std::unordered_map<const EngineApiSink*, int> raising;
};

// Never destroyed: a component's thread may raise an event while the
// process ends.
LiveSinks& Sinks() {
  static LiveSinks* const live = new LiveSinks();
  return *live;
}

// The sinks whose events this thread is inside, innermost last.
thread_local std::vector<const EngineApiSink*> raisingHere;

void ForwardSinkEvent(Component* source, int32_t code, uintptr_t sinkData) {
  auto* sink = reinterpret_cast<EngineApiSink*>(sinkData);
  if (EngineApiEventCallback callback = sink->callback.load())
    callback(TableComponent::HandleOf(source), code, sink->userData.load());
}

}  // namespace

EngineApiSink* CreateSinkHandle(std::shared_ptr<ComponentWatch> watch) noexcept {
  try {
    auto sink = std::make_unique<EngineApiSink>();
    sink->watch = std::move(watch);
    sink->sink.SetUserData(reinterpret_cast<uintptr_t>(sink.get()));
    Sinks().Add(sink.get());
    return sink.release();
  } catch (...) {
    TranslateCurrentException();
    return nullptr;
  }
}

void DestroySinkHandle(EngineApiSink* sink) noexcept {
  if (!sink) return;
  const int own = static_cast<int>(std::count(raisingHere.begin(), raisingHere.end(), sink));
  Sinks().Remove(sink, own);
  delete sink;
}

bool IsLiveSinkHandle(const EngineApiSink* sink) noexcept {
  try {
    return sink && Sinks().Exists(sink);
  } catch (...) {
    return false;
  }
}

void SetSinkHandleCallback(EngineApiSink* sink, EngineApiEventCallback callback) noexcept {
  if (!sink || !callback) return;
  EngineApiEventCallback none = nullptr;
  // Only the first callback is stored, as by the sink itself.
  if (sink->callback.compare_exchange_strong(none, callback)) sink->sink.SetCallback(&ForwardSinkEvent);
}

void RaiseOnSinkHandle(EngineApiSink* sink, int32_t handler, uint32_t value, EngineApiComponent* source,
                       int32_t suppressed, const char* eventText) noexcept {
  if (!sink) return;
  if (!Sinks().Enter(sink)) {
    NoteContractBreach(ContractBreach::kStaleSink, nullptr);
    return;
  }
  try {
    raisingHere.push_back(sink);
  } catch (...) {
    // Without room to note it, the event is dropped.
    Sinks().Leave(sink);
    return;
  }
  DeliverEvent(sink->sink, handler, value, TableComponent::Live(source), suppressed, eventText, sink->watch.get());
  raisingHere.pop_back();
  Sinks().Leave(sink);
}

}  // namespace engine
