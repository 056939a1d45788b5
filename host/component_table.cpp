#include "host/component_table.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/context/engine_errors.h"

namespace host {

namespace {

// What the component threw, as the failure code of its kind (the codes
// follow the kinds' order); anything else as a code that is none of them.
int32_t CodeOfCurrentException() noexcept {
  const std::optional<engine::EngineErrorKind> kind = engine::KindOfCurrentException();
  return kind ? ENGINE_COMPONENT_RESOURCE_EXHAUSTED + static_cast<int32_t>(*kind) : -1;
}

template <typename Fn>
int32_t Answer(Fn&& fn) noexcept {
  try {
    fn();
    return ENGINE_COMPONENT_OK;
  } catch (...) {
    return CodeOfCurrentException();
  }
}

ComponentTable& Of(void* self) { return *static_cast<ComponentTable*>(self); }

// A text the component answers, handed to the engine's text object; the
// failure of either is the answer.
template <typename Read>
int32_t AnswerText(void* self, EngineApiText* text, Read&& read) noexcept {
  int32_t assigned = ENGINE_COMPONENT_OK;
  const int32_t result = Answer([&] {
    const std::string value = read();
    if (!text) return;
    assigned = value.size() > UINT32_MAX
                   ? ENGINE_COMPONENT_RESOURCE_EXHAUSTED
                   : Of(self).GetEngine().textAssign(text, value.data(), static_cast<uint32_t>(value.size()));
  });
  return result != ENGINE_COMPONENT_OK ? result : assigned;
}

// The notifier the component completes: the engine's, reached through its
// exported function.
class EngineNotifier final : public engine::CompletionNotifier {
 public:
  EngineNotifier(const EngineEntryPoints& engine, EngineApiNotifier* notifier)
      : complete(engine.notifierComplete), notifier(notifier) {}
  bool Complete(uint32_t value1, uint32_t value2) override {
    return complete && complete(notifier, value1, value2) != 0;
  }
  EngineApiNotifier* Handle() const { return notifier; }

 private:
  const decltype(&EngineNotifierComplete) complete;
  EngineApiNotifier* const notifier;
};

// One operation handle of the table: the component's operation and, when
// the engine started it, the notifier it completes, which lives until the
// engine releases the operation.
struct OperationRecord {
  OperationRecord(const EngineEntryPoints& engine, EngineApiNotifier* notifier) : notifier(engine, notifier) {}
  engine::PendingOperation* operation = nullptr;
  EngineNotifier notifier;
};

OperationRecord& RecordOf(void* operation) { return *static_cast<OperationRecord*>(operation); }

int32_t StartOperation(void* self, const char* requestName, const char* argument, EngineApiNotifier* notifier,
                       const EngineApiOption* options, uint32_t optionCount, void** operation) {
  Of(self).Starting();
  return Answer([&] {
    engine::RequestOptions requestOptions;
    for (uint32_t i = 0; i < optionCount; ++i) {
      engine::OptionProperty* property = requestOptions.FindProperty(options[i].name);
      if (options[i].hasNumberA) property->SetNumberA(options[i].numberA);
      if (options[i].hasNumberB) property->SetNumberB(options[i].numberB);
    }
    auto record = std::make_unique<OperationRecord>(Of(self).GetEngine(), notifier);
    record->operation = Of(self).GetComponent().StartOperation(requestName, argument, &record->notifier, 0, 0,
                                                                &requestOptions, 0, 0);
    if (record->operation) *operation = record.release();
  });
}

int32_t CancelOperation(void*, void* operation) {
  return Answer([&] { RecordOf(operation).operation->Cancel(); });
}

int32_t ReleaseOperation(void* self, void* operation) {
  // After Release the component no longer touches the notifier, so the
  // record goes with it, whatever Release answered.
  OperationRecord* record = &RecordOf(operation);
  const int32_t result = Answer([&] { record->operation->Release(); });
  Of(self).Released(record->notifier.Handle());
  delete record;
  return result;
}

int32_t GetEntryContainer(void* self, void** container) {
  return Answer([&] { *container = Of(self).GetComponent().GetEntryContainer(); });
}

int32_t FindEntry(void*, void* container, const char* name, int32_t create, void** entry) {
  return Answer([&] { *entry = static_cast<engine::EntryContainer*>(container)->FindEntry(name, create != 0); });
}

engine::Entry& EntryOf(void* entry) { return *static_cast<engine::Entry*>(entry); }

int32_t GetEntryKind(void*, void* entry, int32_t* kind) {
  return Answer([&] { *kind = EntryOf(entry).GetKind(); });
}

int32_t GetEntryText(void* self, void* entry, EngineApiText* text) {
  return AnswerText(self, text, [&] { return EntryOf(entry).GetText(); });
}

int32_t GetEntryPlainText(void* self, void* entry, EngineApiText* text) {
  return AnswerText(self, text, [&] { return EntryOf(entry).GetPlainText(); });
}

int32_t GetEntryFragment(void* self, void* entry, EngineApiText* fragment) {
  return AnswerText(self, fragment, [&] { return EntryOf(entry).GetFragment(); });
}

int32_t SetEntryNumber(void*, void* entry, int32_t number) {
  return Answer([&] { EntryOf(entry).SetNumber(number); });
}

int32_t GetState(void* self, int32_t* code, EngineApiText* name) {
  // Without a name to fill, the component is not asked for one.
  return AnswerText(self, name, [&] {
    std::string stateName;
    *code = Of(self).GetComponent().GetState(name ? &stateName : nullptr);
    return stateName;
  });
}

int32_t SetStateByName(void* self, const char* stateName, int32_t outcome) {
  return Answer([&] { Of(self).GetComponent().SetStateByName(stateName, outcome); });
}

int32_t GetTextA(void* self, EngineApiText* text) {
  return AnswerText(self, text, [&] { return Of(self).GetComponent().GetTextA(); });
}

int32_t GetTextB(void* self, EngineApiText* text) {
  return AnswerText(self, text, [&] { return Of(self).GetComponent().GetTextB(); });
}

int32_t Acknowledge(void* self, uint32_t value) {
  return Answer([&] { Of(self).GetComponent().Acknowledge(value); });
}

int32_t SetEventSink(void* self, EngineApiSink* sink, EngineApiSink** previous) {
  return Of(self).ExchangeEventSink(sink, previous);
}

const EngineApiComponentTable kFunctions = {
    sizeof(EngineApiComponentTable),
    &StartOperation,
    &CancelOperation,
    &ReleaseOperation,
    &GetEntryContainer,
    &FindEntry,
    &GetEntryKind,
    &GetEntryText,
    &GetEntryPlainText,
    &GetEntryFragment,
    &SetEntryNumber,
    &GetState,
    &SetStateByName,
    &GetTextA,
    &GetTextB,
    &Acknowledge,
    &SetEventSink,
};

}  // namespace

ComponentTable::ComponentTable(engine::Component& component, const EngineEntryPoints& engine)
    : component(component), engine(engine) {
  if (engine.IsComplete()) handle = engine.componentCreate(&kFunctions, this);
}

ComponentTable::~ComponentTable() {
  if (handle) engine.componentDestroy(handle);
}

const EngineApiComponentTable& ComponentTable::Functions() { return kFunctions; }

void ComponentTable::SetEventAttach(std::function<void(engine::EventHandler*)> newAttach) {
  std::lock_guard lock(eventMutex);
  attach = std::move(newAttach);
}

EngineApiSink* ComponentTable::GetEventSink() const {
  std::lock_guard lock(eventMutex);
  return eventSink;
}

int32_t ComponentTable::ExchangeEventSink(EngineApiSink* sink, EngineApiSink** previous) {
  return Answer([&] {
    SinkForwarder* replaced = nullptr;
    {
      std::lock_guard lock(eventMutex);
      if (previous) *previous = eventSink;
      SinkForwarder* forwarder = nullptr;
      if (sink) {
        forwarders.push_back(std::make_unique<SinkForwarder>(*this, sink));
        forwarder = forwarders.back().get();
      }
      // The forwarder of the sink before, found before the new one is in.
      for (const auto& kept : forwarders) {
        if (kept.get() != forwarder && kept->Forwards(eventSink)) replaced = kept.get();
      }
      eventSink = sink;
      if (attach) attach(forwarder);
    }
    // Once this returns nothing reaches the sink before.
    if (replaced) replaced->WaitForEventsOnTheirWay();
  });
}

void ComponentTable::SetCompletesAfterRelease(bool late) {
  std::lock_guard lock(lateMutex);
  completesAfterRelease = late;
  lateNotifier = nullptr;
}

void ComponentTable::Released(EngineApiNotifier* notifier) {
  std::lock_guard lock(lateMutex);
  if (completesAfterRelease && notifier) lateNotifier = notifier;
}

void ComponentTable::Starting() {
  EngineApiNotifier* late = nullptr;
  {
    std::lock_guard lock(lateMutex);
    late = std::exchange(lateNotifier, nullptr);
  }
  if (late && engine.notifierComplete) engine.notifierComplete(late, 0, 0);
}

void* ComponentTable::Offer(engine::PendingOperation* operation) {
  // Its notifier is never completed: nobody started the operation here.
  auto* record = new OperationRecord(EngineEntryPoints(), nullptr);
  record->operation = operation;
  return record;
}

void ComponentTable::Withdraw(void* offered) { delete static_cast<OperationRecord*>(offered); }

namespace {
// The forwarders whose events this thread is inside.
thread_local std::vector<const SinkForwarder*> forwardingHere;
}  // namespace

void SinkForwarder::WaitForEventsOnTheirWay() {
  const int own = static_cast<int>(std::count(forwardingHere.begin(), forwardingHere.end(), this));
  std::unique_lock lock(mutex);
  left.wait(lock, [&] { return onTheirWay <= own; });
}

void SinkForwarder::Forward(int32_t handler, uint32_t value, engine::EventStatus* status, engine::Component* source,
                            engine::Event* event) {
  {
    std::lock_guard lock(mutex);
    ++onTheirWay;
  }
  forwardingHere.push_back(this);
  // The component's objects are asked here, once, and what they throw stays
  // on this side.
  try {
    const int32_t suppressed = status && status->IsSuppressed() ? 1 : 0;
    std::string text;
    if (event) text = event->GetPlainText();
    EngineApiComponent* raisedBy = source == &table.GetComponent() ? table.Get() : nullptr;
    table.GetEngine().sinkHandleEvent(sink, handler, value, raisedBy, suppressed, event ? text.c_str() : nullptr);
  } catch (...) {
    CodeOfCurrentException();
  }
  forwardingHere.pop_back();
  std::lock_guard lock(mutex);
  --onTheirWay;
  left.notify_all();
}

void SinkForwarder::HandleFirstSignal(uint32_t value, engine::EventStatus* status, engine::Component* source,
                                      engine::Event* event) {
  Forward(ENGINE_HANDLER_FIRST_SIGNAL, value, status, source, event);
}
void SinkForwarder::HandleSecondSignal(uint32_t value, engine::EventStatus* status, engine::Component* source,
                                       engine::Event* event) {
  Forward(ENGINE_HANDLER_SECOND_SIGNAL, value, status, source, event);
}
void SinkForwarder::HandleNotification(uint32_t value, engine::EventStatus* status, engine::Component* source,
                                       engine::Event* event) {
  Forward(ENGINE_HANDLER_NOTIFICATION, value, status, source, event);
}
void SinkForwarder::HandleProgress(uint32_t value, engine::EventStatus* status, engine::Component* source,
                                   engine::Event* event) {
  Forward(ENGINE_HANDLER_PROGRESS, value, status, source, event);
}
void SinkForwarder::HandleStateChange(uint32_t value, engine::EventStatus* status, engine::Component* source,
                                      engine::Event* event) {
  Forward(ENGINE_HANDLER_STATE_CHANGE, value, status, source, event);
}

}  // namespace host
