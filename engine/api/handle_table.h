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
// exchange on the slot), only making and ending one does (the table's
// free list).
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

  // With no handle live, the table gives the room of its list of free
  // slots back to the heap (what the library's unload does; a test, at any
  // moment); the slots keep their generations. True when it did.
  static bool ReleaseIdle() noexcept;

 private:
  friend class CallUse;
  friend class HeldUse;

  HandleTable() = default;

  HandleSlot* Find(uintptr_t handle, HandleKind kind) const noexcept;
  // One more use of a live slot, if the handle still names it.
  bool Admit(HandleSlot& slot, uintptr_t handle) noexcept;
  void Leave(HandleSlot& slot) noexcept;
  // The last use has left a retired slot: its object ends, the slot is free.
  void Free(HandleSlot& slot) noexcept;
};

}  // namespace engine::api
