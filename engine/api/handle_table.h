// The handles that the library hands to hosts and components for its own
// objects (contexts, settings, sinks, host objects, the engine's side of a
// component, the notifier of an operation): one table for every kind, so
// that a handle is looked up before anything of it is used. A handle
// carries its kind, the index of a slot and the slot's generation when it
// was handed out; the slot's generation moves on once the object behind it
// has ended, so a handle destroyed already, one made up, one of another
// kind or null names no object, and nothing of it is touched.
//
// Each call that uses an object holds a use of it (a CallUse, for the
// length of the call; a HeldUse, for as long as another object relies on
// it: a context on its settings and its host object). Ending a handle
// (Retire, End) refuses every later use at once; the object itself ends -
// its end function runs - when the last use has left, on that use's
// thread. So a destroy that races a call on another thread either comes
// first (the call is refused) or waits for it, or leaves the end to it;
// never is an object freed while a call still uses it.
//
// No lock is held while an object's end function runs, and none while the
// caller uses an object: looking a handle up takes no lock (one atomic
// exchange on the slot), and neither do making and ending one (the free
// slots are a list that takes none); only a table that grows, and a
// destroy that waits for the uses of other threads, take one.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace engine::api {

// The kinds, as carried in a handle's top four bits. 0 is no kind: no
// handle is null, and none equals an address of this process (whose top
// bits are clear).
enum class HandleKind : unsigned {
  kContext = 1,
  kSettings = 2,
  kSink = 3,
  kHostObject = 4,
  kComponent = 5,
  kNotifier = 6,
  // A text handed to a component for one call (EngineTextAssign).
  kText = 7,
};

class HandleTable;
struct HandleSlot;

// A use of the object behind a handle: while one lasts, the object does
// not end. Empty (false) when the handle named no live object.
class HandleUse {
 public:
  explicit operator bool() const { return object != nullptr; }
  template <typename T>
  T* As() const {
    return static_cast<T*>(object);
  }

 protected:
  friend class HandleTable;
  HandleUse(HandleSlot* slot, void* object) : slot(slot), object(object) {}

  HandleSlot* slot = nullptr;
  void* object = nullptr;
};

// A use for the length of one call, on the calling thread: counted among
// the uses this thread holds (so that ending the handle from inside the
// call, on the same thread, does not wait for itself). Ends in the reverse
// order of its making, on the same thread.
class CallUse : public HandleUse {
 public:
  ~CallUse();
  CallUse(const CallUse&) = delete;
  CallUse& operator=(const CallUse&) = delete;

 private:
  friend class HandleTable;
  CallUse(HandleSlot* slot, void* object);
};

// A use that another object keeps: not tied to a thread.
class HeldUse : public HandleUse {
 public:
  HeldUse() : HandleUse(nullptr, nullptr) {}
  HeldUse(HeldUse&& other) noexcept
      : HandleUse(std::exchange(other.slot, nullptr), std::exchange(other.object, nullptr)) {}
  HeldUse& operator=(HeldUse&& other) noexcept;
  ~HeldUse();
  HeldUse(const HeldUse&) = delete;
  HeldUse& operator=(const HeldUse&) = delete;

 private:
  friend class HandleTable;
  HeldUse(HandleSlot* slot, void* object) : HandleUse(slot, object) {}
};

class HandleTable {
 public:
  using EndFunction = void (*)(void* object);

  // The one table of the process. Never destroyed: a thread of a component
  // may still hand a handle in while the process ends.
  static HandleTable& Of();

  // A new handle for the object, which the table owns from now on: `end`
  // ends it once the handle is retired and its last use has left. Throws
  // std::bad_alloc (the object is then still the caller's) when no slot
  // can be had.
  [[nodiscard]] uintptr_t Add(HandleKind kind, void* object, EndFunction end);
  // Add in two steps, for an object that must hold its own handle before
  // anyone can reach it: a handle that names nothing yet - every use, End
  // and Retire refuse it, also one a host guessed - until Open makes it
  // name the object (owned by the table from then on). Unreserve gives a
  // handle that was never opened back. Reserve throws std::bad_alloc when
  // no slot can be had.
  [[nodiscard]] uintptr_t Reserve(HandleKind kind);
  void Open(uintptr_t handle, HandleKind kind, void* object, EndFunction end) noexcept;
  void Unreserve(uintptr_t handle, HandleKind kind) noexcept;

  // A use of the object behind a live handle of that kind; an empty one
  // for any other value.
  CallUse Enter(uintptr_t handle, HandleKind kind) noexcept;
  HeldUse Hold(uintptr_t handle, HandleKind kind) noexcept;

  // Ends the handle: every later use of it is refused. The object ends
  // once its last use has left (at once, here, when it has none). False,
  // with nothing changed, for a value that is no live handle of that kind
  // (destroyed already, also by another thread at the same moment).
  bool Retire(uintptr_t handle, HandleKind kind) noexcept;

  // Retire, then `closing` on the object (which tells the calls that use
  // it to leave), and then, unless this thread itself holds a use of the
  // handle (it is inside a call on that object), waits until the uses of
  // other threads have left and ends the object here. Inside such a call
  // it returns at once and the object ends as that call's use leaves.
  bool End(uintptr_t handle, HandleKind kind, EndFunction closing = nullptr) noexcept;
  // End, by a caller that holds no use of the handle (it made the handle
  // for the length of one of its own calls): it always waits until every
  // use has left, however deep the uses this thread holds are nested.
  bool EndUnheld(uintptr_t handle, HandleKind kind) noexcept;

  // Whether no handle is live (what the library's unload asks; a test, at
  // any moment). The table's free slots are a list through the slots
  // themselves, so there is no room of its own to give back: an idle table
  // holds nothing on the heap but the chunks of slots past the first, which
  // stay for the process. The slots keep their generations.
  static bool ReleaseIdle() noexcept;

  // The generations a slot counts through, 0 to this; a slot that has
  // reached it is not handed out again.
  static constexpr uint32_t kLastGeneration = (uint32_t{1} << 28) - 1;
  // For a test of the generations' end, which would take 2^28 handles of
  // one slot: sets the generation of the free slot that the next Add takes
  // (false, nothing changed, when no slot is free).
  static bool SetNextGenerationForTest(uint32_t generation) noexcept;
  // For a test of what its maker does once a handle names its object:
  // called with the handle on the thread of Add or Open, as soon as it does
  // (null: nothing is called).
  static void SetOpenedHookForTest(void (*hook)(uintptr_t handle)) noexcept;

 private:
  friend class CallUse;
  friend class HeldUse;

  HandleTable() = default;

  bool EndAndWait(uintptr_t handle, HandleKind kind, EndFunction closing, bool mayBeHeldHere) noexcept;
  HandleSlot* Find(uintptr_t handle, HandleKind kind) const noexcept;
  // One more use of a live slot, if the handle still names it.
  bool Admit(HandleSlot& slot, uintptr_t handle) noexcept;
  void Leave(HandleSlot& slot) noexcept;
  // The last use has left a retired slot: its object ends, the slot is free.
  void Free(HandleSlot& slot) noexcept;
};

}  // namespace engine::api
