// What the engine requires of the embedded component and of the objects that
// travel between the two. The component itself, its pending operations,
// entries and event objects are the component's; the notifier and the request
// options are created by the engine for every request, so they are concrete
// here.
//
// Texts are UTF-8 std::string values; a fragment is a byte string in the same
// type (it may hold any bytes, zero bytes included).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/context/scoped_lock.h"
#include "engine/context/thread_annotations.h"

namespace engine {

class Component;

// The kind code of an entry whose value is a fragment.
inline constexpr int32_t kFragmentEntryKind = 15;

// The handle of one started component operation. The component owns it; the
// engine gives it back with Release and never touches it afterwards.
class PendingOperation {
 public:
  // Asks the component to end the operation early; returns at once. The
  // completion still arrives through the operation's notifier.
  virtual void Cancel() = 0;
  // After this the component no longer touches the operation's notifier.
  virtual void Release() = 0;

 protected:
  virtual ~PendingOperation() = default;
};

// Reports the completion of one operation (or one channel transfer) to a
// callback. The component calls Complete from any of its threads; Close stops
// further callbacks, and once Close has returned no callback is running, so
// the callback's user data may go away. Close waits for a callback that is
// already running; the mutex is recursive so that a callback may close or
// re-arm its own notifier.
class CompletionNotifier {
 public:
  using Callback = void (*)(uint32_t value1, uint32_t value2, void* userData);

  CompletionNotifier() = default;
  virtual ~CompletionNotifier() = default;

  CompletionNotifier(const CompletionNotifier&) = delete;
  CompletionNotifier& operator=(const CompletionNotifier&) = delete;

  virtual void SetCallback(Callback callback, void* userData) EXCLUDES(mutex);
  // Prepares the notifier for the next completion: open again.
  virtual void Reset(uint32_t value) EXCLUDES(mutex);
  virtual void Close(uint32_t value) EXCLUDES(mutex);

  // Called by the completing side. False, and no callback, once closed (or
  // when no callback is set).
  virtual bool Complete(uint32_t value1, uint32_t value2) EXCLUDES(mutex);
  bool IsClosed() const EXCLUDES(mutex);

 private:
  mutable RecursiveMutex mutex;
  Callback callback GUARDED_BY(mutex) = nullptr;
  void* userData GUARDED_BY(mutex) = nullptr;
  bool closed GUARDED_BY(mutex) = false;
};

// One named property of a request's options.
class OptionProperty {
 public:
  explicit OptionProperty(std::string name) : name(std::move(name)) {}

  void SetNumberA(uint32_t value);
  void SetNumberB(uint32_t value);

  // The component's side.
  const std::string& GetName() const { return name; }
  bool HasNumberA() const { return hasNumberA; }
  bool HasNumberB() const { return hasNumberB; }
  uint32_t GetNumberA() const { return numberA; }
  uint32_t GetNumberB() const { return numberB; }

 private:
  std::string name;
  uint32_t numberA = 0;
  uint32_t numberB = 0;
  bool hasNumberA = false;
  bool hasNumberB = false;
};

// The property set that travels with every request, created empty for it.
class RequestOptions {
 public:
  RequestOptions() = default;
  virtual ~RequestOptions() = default;

  RequestOptions(const RequestOptions&) = delete;
  RequestOptions& operator=(const RequestOptions&) = delete;

  // Finds the property of that name, or creates it (never none).
  OptionProperty* FindProperty(const std::string& name);

  // The component's side: the properties in order of creation.
  const std::vector<std::unique_ptr<OptionProperty>>& GetProperties() const { return properties; }

 private:
  std::vector<std::unique_ptr<OptionProperty>> properties;
};

class Entry {
 public:
  virtual int32_t GetKind() = 0;
  // The value as text; empty when there is none.
  virtual std::string GetText() = 0;
  virtual std::string GetPlainText() = 0;
  // The value as a fragment (bytes).
  virtual std::string GetFragment() = 0;
  virtual void SetNumber(int32_t number) = 0;

 protected:
  virtual ~Entry() = default;
};

class EntryContainer {
 public:
  // The entry of that name, or none; with create set, always an entry.
  virtual Entry* FindEntry(const std::string& name, bool create) = 0;

 protected:
  virtual ~EntryContainer() = default;
};

// The engine uses a container or an entry that it looked up only until the
// innermost lookup scope open on that thread closes; every engine function
// that looks entries up opens one around the lookup and its use. An adapter
// that makes an object of its own for each handle a component hands back
// (TableComponent) keeps those objects in that scope and frees them with it,
// so what it keeps is bounded by what one engine function reads, whatever
// handles the component hands out. Scopes nest; an object made outside any
// scope stays until its component goes.
class EntryLookupScope {
 public:
  // What a scope keeps until it closes.
  class Kept {
   public:
    virtual ~Kept() = default;
  };

  EntryLookupScope();
  ~EntryLookupScope();

  EntryLookupScope(const EntryLookupScope&) = delete;
  EntryLookupScope& operator=(const EntryLookupScope&) = delete;

  // The innermost scope open on this thread, or none.
  static EntryLookupScope* Current();
  // Keeps the object until the scope closes; answers it.
  template <typename Object>
  Object* Keep(std::unique_ptr<Object> object) {
    Object* kept = object.get();
    objects.push_back(std::move(object));
    return kept;
  }
  size_t KeptCount() const { return objects.size(); }

 private:
  EntryLookupScope* outer;
  std::vector<std::unique_ptr<Kept>> objects;
};

class EventStatus {
 public:
  // True means the notification is to be ignored.
  virtual bool IsSuppressed() = 0;

 protected:
  virtual ~EventStatus() = default;
};

class Event {
 public:
  virtual std::string GetPlainText() = 0;

 protected:
  virtual ~Event() = default;
};

// The component's event-handler interface. Every handler takes the same four
// arguments; the base bodies do nothing, so a handler overrides only what it
// wants.
class EventHandler {
 public:
  virtual ~EventHandler() = default;

  virtual void HandleFirstSignal(uint32_t value, EventStatus* status, Component* source, Event* event) {}
  virtual void HandleSecondSignal(uint32_t value, EventStatus* status, Component* source, Event* event) {}
  virtual void HandleNotification(uint32_t value, EventStatus* status, Component* source, Event* event) {}
  virtual void HandleProgress(uint32_t value, EventStatus* status, Component* source, Event* event) {}
  virtual void HandleStateChange(uint32_t value, EventStatus* status, Component* source, Event* event) {}
};

// The embedded component. Not owned by the engine.
class Component {
 public:
  // Starts an operation and returns its handle at once; the completion, also
  // after a cancel, is reported through the notifier. The four further
  // numbers are always 0. May throw the engine's exception kinds (thrown as
  // pointers, see engine_errors.h) or anything else.
  virtual PendingOperation* StartOperation(const std::string& requestName, const std::string& argument,
                                           CompletionNotifier* notifier, uint32_t reserved1, uint32_t reserved2,
                                           RequestOptions* options, uint32_t reserved3, uint32_t reserved4) = 0;
  // The entry container, or none.
  virtual EntryContainer* GetEntryContainer() = 0;
  // The state code (0, 1 and 2 are told apart); stores the state's name when
  // given a text.
  virtual int32_t GetState(std::string* stateName) = 0;
  // Records the outcome (1 or 2) for the named state.
  virtual void SetStateByName(const std::string& stateName, int32_t outcome) = 0;
  virtual std::string GetTextA() = 0;
  virtual std::string GetTextB() = 0;
  // Called after a notification has been forwarded.
  virtual void Acknowledge(uint32_t value) = 0;

  virtual ~Component() = default;
};

}  // namespace engine
