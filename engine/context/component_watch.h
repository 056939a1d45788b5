// What a watched C component does through its table, told as it happens,
// and the breaches of the contract it commits. A component check watches
// the component it drives for the length of the check (one watch at a
// time); the engine's adapter (TableComponent), its notifier table and the
// sink handles tell the watch.
//
// Every call comes on the thread where the thing happens - the check's own,
// a thread of the component, one that aborts - without a lock of the
// engine held; Completed comes before the waiting request hears of the
// completion (so that a watch has the completion before the request can go
// on). A watch's own mutex is taken innermost and nothing is called under
// it.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

class Component;

// What the contract forbids and the engine notices: each is refused with
// its documented answer, and the engine goes on. NoteContractBreach
// (engine/api/component_table.h) counts each and tells the watch concerned.
enum class ContractBreach {
  // EngineNotifierComplete for an operation that completed already.
  kSecondCompletion,
  // EngineNotifierComplete with a notifier whose operation was released,
  // whose start failed, or one the engine never handed out.
  kStaleNotifier,
  // A notification raised without the component as its source.
  kNotificationWithoutSource,
  // A component handle that EngineComponentCreate did not make, or one
  // destroyed already.
  kUnknownComponent,
  // A function of the table answered a code that the table of failure
  // codes does not have.
  kUnknownFailureCode,
  // acknowledge answered a failure.
  kAcknowledgeFailed,
  // An event raised on a sink that does not exist (destroyed already, or
  // never made).
  kStaleSink,
  // findEntry with create set answered no entry.
  kCreatedEntryMissing,
};
inline constexpr int kContractBreachKinds = 8;

// Where a breach was noticed, as far as the engine knows.
struct BreachDetail {
  // The watch's number of the operation concerned, 0 for none.
  uint64_t operation = 0;
  // For a stale notifier: the operation had started (it was released) or
  // its start had failed.
  bool started = true;
  // The table's function concerned (a fixed text), or none.
  const char* function = nullptr;
  // The code it answered, for kUnknownFailureCode and kAcknowledgeFailed.
  int32_t code = 0;
  // The entry concerned, for kCreatedEntryMissing: valid during the call
  // that tells the breach.
  const char* entry = nullptr;
};

class ComponentWatch {
 public:
  // An operation starts now (on the requesting thread, before the
  // component's startOperation is called): the watch's number for it, never
  // 0. The watch may abort a context of its own here.
  virtual uint64_t StartEntered(const std::string& requestName, const std::string& argument) = 0;
  // startOperation returned: started when it answered OK with a handle.
  virtual void StartReturned(uint64_t operation, bool started) = 0;
  // The first completion of a live operation reached the engine; inside
  // cancel when it came on a thread inside cancelOperation of that same
  // operation.
  virtual void Completed(uint64_t operation, bool insideCancel) = 0;
  virtual void CancelEntered(uint64_t operation) = 0;
  // answered: cancelOperation answered ENGINE_COMPONENT_OK.
  virtual void CancelReturned(uint64_t operation, bool answered) = 0;
  virtual void ReleaseReturned(uint64_t operation) = 0;
  virtual void Breach(ContractBreach breach, const BreachDetail& detail) = 0;
  // A function of the component is called now, on this thread (function: a
  // fixed text; operation: the watch's number of the operation concerned, 0
  // for none), and the call returned. Every Calling has its Returned, on
  // the same thread; calls nest where the component calls the engine back.
  virtual void Calling(const char* function, uint64_t operation) = 0;
  virtual void Returned() = 0;
  // An event was raised on a sink whose watch this is (sink: that sink's
  // handler, which tells the watch's sinks apart), naming source as the
  // component that raised it: one that exists, else none.
  virtual void Raised(const void* sink, int32_t handler, const Component* source) = 0;

 protected:
  ~ComponentWatch() = default;
};

}  // namespace engine
