#include "engine/api/handle_table.h"

#include <chrono>
#include <condition_variable>
#include <new>

#include "engine/context/lasting.h"
#include "engine/context/scoped_lock.h"
#include "engine/context/thread_annotations.h"

namespace engine::api {

// A handle is as wide as a pointer; the layout below needs 64 bits, which
// every target of the library has.
static_assert(sizeof(uintptr_t) == 8, "handles are 64-bit values");

namespace {

// A handle: kind (4 bits) | generation (28) | slot index + 1 (32).
// A slot's word: kind (4) | generation (28) | uses (30) | state (2), so
// that the top halves of a live slot's word and of its handle are equal.
constexpr unsigned kHalf = 32;
constexpr unsigned kKindShift = 60;
constexpr uint64_t kGenerationMask = HandleTable::kLastGeneration;
constexpr uint64_t kStateMask = 3;
constexpr uint64_t kFree = 0;
constexpr uint64_t kLive = 1;
constexpr uint64_t kRetired = 2;
constexpr uint64_t kOneUse = 4;
constexpr uint64_t kUseMask = (uint64_t{1} << 30) - 1;

constexpr uint64_t StateOf(uint64_t word) { return word & kStateMask; }
constexpr uint64_t UsesOf(uint64_t word) { return (word >> 2) & kUseMask; }
constexpr uint64_t GenerationOf(uint64_t word) { return (word >> kHalf) & kGenerationMask; }
constexpr uint64_t TopOf(unsigned kind, uint64_t generation) {
  return (uint64_t{kind} << kKindShift) | (generation << kHalf);
}

// Slots come in chunks that are never freed or moved, so that a handle is
// looked up without a lock: a slot, once there, stays readable.
constexpr uint32_t kChunkSlots = 1024;
constexpr uint32_t kChunks = 4096;

}  // namespace

// A cache line each: the calls into one object do not slow those into
// its neighbours.
struct alignas(64) HandleSlot {
  std::atomic<uint64_t> word{0};
  // Written while the slot is free, before the word makes it live; read by
  // a use, which keeps the slot from being freed meanwhile.
  void* object = nullptr;
  HandleTable::EndFunction end = nullptr;
  uint32_t index = 0;
  // While the slot is free: index + 1 of the free slot after it (0: none).
  std::atomic<uint32_t> nextFree{0};
};

namespace {

// The free slots are a list through the slots themselves, taken from and
// given back to without a lock (one compare-and-swap each): making and
// ending a handle - which every request does for its notifier - costs no
// lock and no heap. The list's head word is index + 1 of the first free
// slot (0: none) in its low 24 bits and a count of the list's changes in
// the 40 above, so that a slot taken and given back between another
// thread's look at the head and its swap makes that swap fail instead of
// linking a slot that is in use (the count comes round only after 2^40
// changes, which no thread stalls through between its look and its swap).
// A slot given back is the first taken again (last in, first out).
constexpr unsigned kFreeIndexBits = 24;
static_assert((uint64_t{kChunkSlots} * kChunks) >> kFreeIndexBits == 0, "every index + 1 fits the head's low bits");
constexpr uint64_t kFreeIndexMask = (uint64_t{1} << kFreeIndexBits) - 1;
constexpr uint64_t kOneChange = uint64_t{1} << kFreeIndexBits;

// The clocks of the moment and the address the library was loaded at,
// mixed (splitmix64's finaliser), to the generations' width.
uint64_t FirstGenerationOfThisLoad() noexcept {
  static const int here = 0;
  uint64_t mixed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   (static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) << 17) ^
                   reinterpret_cast<uintptr_t>(&here);
  mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9u;
  mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebu;
  return (mixed ^ (mixed >> 31)) & kGenerationMask;
}

// Locks, both the table's own and never held while an object's end
// function runs or a caller uses an object:
//   growMutex  making slots: the chunks and the count of slots made, taken
//              only when no slot is free
//   waitMutex  with usesLeft: End waiting for the uses of other threads
// Neither is taken while the other is held.
//
// The first chunk lies in the state itself, in static storage, so that a
// library unloaded after a host's last object is gone leaves none of the
// table on the heap; a later chunk, made only while more objects live at
// once than it holds, stays on the heap for the process.
struct TableState {
  // The generation that every slot starts at: another for each load of the
  // library. Unloaded and loaded again, the library's table starts over,
  // and a handle that a host kept from before then would otherwise name
  // the object made in its slot now; it names none, but by a chance of one
  // in 2^28.
  const uint64_t firstGeneration = FirstGenerationOfThisLoad();
  std::atomic<HandleSlot*> chunks[kChunks] = {};
  HandleSlot firstChunk[kChunkSlots];
  std::atomic<uint64_t> freeList{0};
  Mutex growMutex;
  uint32_t used GUARDED_BY(growMutex) = 0;
  // The same count, for a reader without the lock (ReleaseIdle).
  std::atomic<uint32_t> made{0};
  Mutex waitMutex;
  std::condition_variable usesLeft;
  std::atomic<void (*)(uintptr_t)> openedHook{nullptr};

  HandleSlot& SlotAt(uint32_t index) {
    return chunks[index / kChunkSlots].load(std::memory_order_acquire)[index % kChunkSlots];
  }

  // A free slot off the list, or none when the list is empty.
  HandleSlot* TakeFree() noexcept {
    uint64_t head = freeList.load(std::memory_order_acquire);
    while ((head & kFreeIndexMask) != 0) {
      // The slot stays readable memory even if another thread takes it
      // meanwhile; the swap then fails on the changed count.
      HandleSlot& slot = SlotAt(static_cast<uint32_t>(head & kFreeIndexMask) - 1);
      const uint64_t rest = slot.nextFree.load(std::memory_order_relaxed);
      const uint64_t taken = ((head & ~kFreeIndexMask) + kOneChange) | rest;
      if (freeList.compare_exchange_weak(head, taken, std::memory_order_acquire, std::memory_order_acquire))
        return &slot;
    }
    return nullptr;
  }

  // Never fails: the slot is its own room on the list.
  void GiveBack(HandleSlot& slot) noexcept {
    uint64_t head = freeList.load(std::memory_order_relaxed);
    for (;;) {
      slot.nextFree.store(static_cast<uint32_t>(head & kFreeIndexMask), std::memory_order_relaxed);
      const uint64_t given = ((head & ~kFreeIndexMask) + kOneChange) | (uint64_t{slot.index} + 1);
      if (freeList.compare_exchange_weak(head, given, std::memory_order_release, std::memory_order_relaxed)) return;
    }
  }

  // A slot never used before; throws std::bad_alloc when none can be made.
  HandleSlot& MakeSlot() {
    ScopedLock lock(growMutex);
    if (!lock.OwnsLock()) throw std::bad_alloc();
    const uint32_t index = used;
    if (index >= kChunkSlots * kChunks) throw std::bad_alloc();
    HandleSlot* chunk = chunks[index / kChunkSlots].load();
    if (!chunk) {
      chunk = index < kChunkSlots ? firstChunk : new HandleSlot[kChunkSlots];
      for (uint32_t i = 0; i < kChunkSlots; ++i) {
        chunk[i].index = index + i;
        chunk[i].word.store(TopOf(0, firstGeneration) | kFree, std::memory_order_relaxed);
      }
      chunks[index / kChunkSlots].store(chunk, std::memory_order_release);
    }
    ++used;
    made.store(used, std::memory_order_release);
    return chunk[index % kChunkSlots];
  }

  // The list of free slots holds nothing on the heap: all there is to tell
  // is whether a handle still lives. The slots keep their generations, so
  // that no old handle names a slot made live again.
  bool ReleaseIdle() noexcept {
    const uint32_t count = made.load(std::memory_order_acquire);
    for (uint32_t index = 0; index < count; ++index) {
      if (StateOf(SlotAt(index).word.load(std::memory_order_acquire)) != kFree) return false;
    }
    return true;
  }
};

TableState& State() { return Lasting<TableState>(); }
const ReleasedAtUnload<TableState> gStateReleased;

// The uses this thread holds (CallUse), innermost last: ending a handle
// from inside a call that uses it must not wait for that call. Deeper
// nesting than the array holds is only counted.
struct UsesHere {
  static constexpr unsigned kKept = 16;
  const HandleSlot* slots[kKept] = {};
  unsigned depth = 0;
};
thread_local UsesHere usesHere;

// How many uses of the slot this thread holds; -1 when the nesting is too
// deep to tell.
int UsesOnThisThread(const HandleSlot& slot) {
  if (usesHere.depth > UsesHere::kKept) return -1;
  int count = 0;
  for (unsigned i = 0; i < usesHere.depth; ++i) count += usesHere.slots[i] == &slot ? 1 : 0;
  return count;
}

}  // namespace

CallUse::CallUse(HandleSlot* slot, void* object) : HandleUse(slot, object) {
  if (!slot) return;
  if (usesHere.depth < UsesHere::kKept) usesHere.slots[usesHere.depth] = slot;
  ++usesHere.depth;
}

CallUse::~CallUse() {
  if (!slot) return;
  --usesHere.depth;
  HandleTable::Of().Leave(*slot);
}

HeldUse& HeldUse::operator=(HeldUse&& other) noexcept {
  if (this != &other) {
    HeldUse going(std::move(*this));
    slot = std::exchange(other.slot, nullptr);
    object = std::exchange(other.object, nullptr);
  }
  return *this;
}

HeldUse::~HeldUse() {
  if (slot) HandleTable::Of().Leave(*slot);
}

bool HandleTable::ReleaseIdle() noexcept { return State().ReleaseIdle(); }

bool HandleTable::SetNextGenerationForTest(uint32_t generation) noexcept {
  TableState& state = State();
  const uint64_t head = state.freeList.load(std::memory_order_acquire);
  if ((head & kFreeIndexMask) == 0) return false;
  HandleSlot& slot = state.SlotAt(static_cast<uint32_t>(head & kFreeIndexMask) - 1);
  slot.word.store(TopOf(0, generation & kGenerationMask) | kFree, std::memory_order_release);
  return true;
}

HandleTable& HandleTable::Of() {
  // No state of its own, and nothing to destroy.
  static HandleTable table;
  return table;
}

uintptr_t HandleTable::Add(HandleKind kind, void* object, EndFunction end) {
  const uintptr_t handle = Reserve(kind);
  Open(handle, kind, object, end);
  return handle;
}

uintptr_t HandleTable::Reserve(HandleKind kind) {
  TableState& state = State();
  HandleSlot* slot = state.TakeFree();
  if (!slot) slot = &state.MakeSlot();
  // The slot's word stays free, of no kind, until Open: nothing admits it.
  const uint64_t top = TopOf(static_cast<unsigned>(kind), GenerationOf(slot->word.load()));
  return static_cast<uintptr_t>(top | (uint64_t{slot->index} + 1));
}

void HandleTable::Open(uintptr_t handle, HandleKind kind, void* object, EndFunction end) noexcept {
  HandleSlot* slot = Find(handle, kind);
  if (!slot) return;
  slot->object = object;
  slot->end = end;
  slot->word.store(((uint64_t{handle} >> kHalf) << kHalf) | kLive, std::memory_order_release);
  if (void (*hook)(uintptr_t) = State().openedHook.load(std::memory_order_acquire)) hook(handle);
}

void HandleTable::Unreserve(uintptr_t handle, HandleKind kind) noexcept {
  if (HandleSlot* slot = Find(handle, kind)) State().GiveBack(*slot);
}

void HandleTable::SetOpenedHookForTest(void (*hook)(uintptr_t handle)) noexcept {
  State().openedHook.store(hook, std::memory_order_release);
}

HandleSlot* HandleTable::Find(uintptr_t handle, HandleKind kind) const noexcept {
  const uint64_t bits = handle;
  if ((bits >> kKindShift) != static_cast<unsigned>(kind)) return nullptr;
  const uint64_t number = bits & ((uint64_t{1} << kHalf) - 1);
  if (number == 0 || number > uint64_t{kChunkSlots} * kChunks) return nullptr;
  const uint64_t index = number - 1;
  HandleSlot* chunk = State().chunks[index / kChunkSlots].load(std::memory_order_acquire);
  return chunk ? &chunk[index % kChunkSlots] : nullptr;
}

bool HandleTable::Admit(HandleSlot& slot, uintptr_t handle) noexcept {
  const uint64_t top = uint64_t{handle} >> kHalf;
  uint64_t word = slot.word.load(std::memory_order_acquire);
  for (;;) {
    if ((word >> kHalf) != top || StateOf(word) != kLive || UsesOf(word) == kUseMask) return false;
    if (slot.word.compare_exchange_weak(word, word + kOneUse, std::memory_order_acq_rel, std::memory_order_acquire))
      return true;
  }
}

CallUse HandleTable::Enter(uintptr_t handle, HandleKind kind) noexcept {
  HandleSlot* slot = Find(handle, kind);
  if (!slot || !Admit(*slot, handle)) return CallUse(nullptr, nullptr);
  return CallUse(slot, slot->object);
}

HeldUse HandleTable::Hold(uintptr_t handle, HandleKind kind) noexcept {
  HandleSlot* slot = Find(handle, kind);
  if (!slot || !Admit(*slot, handle)) return HeldUse();
  return HeldUse(slot, slot->object);
}

void HandleTable::Leave(HandleSlot& slot) noexcept {
  const uint64_t before = slot.word.fetch_sub(kOneUse, std::memory_order_acq_rel);
  if (StateOf(before) != kRetired) return;
  if (UsesOf(before) == 1) {
    Free(slot);
    return;
  }
  // An End on another thread may wait for this use.
  TableState& state = State();
  ScopedLock lock(state.waitMutex);
  state.usesLeft.notify_all();
}

bool HandleTable::Retire(uintptr_t handle, HandleKind kind) noexcept {
  HandleSlot* slot = Find(handle, kind);
  if (!slot) return false;
  const uint64_t top = uint64_t{handle} >> kHalf;
  uint64_t word = slot->word.load(std::memory_order_acquire);
  for (;;) {
    if ((word >> kHalf) != top || StateOf(word) != kLive) return false;
    const uint64_t retired = (word & ~kStateMask) | kRetired;
    if (slot->word.compare_exchange_weak(word, retired, std::memory_order_acq_rel, std::memory_order_acquire)) break;
  }
  if (UsesOf(word) == 0) Free(*slot);
  return true;
}

bool HandleTable::End(uintptr_t handle, HandleKind kind, EndFunction closing) noexcept {
  return EndAndWait(handle, kind, closing, true);
}

bool HandleTable::EndUnheld(uintptr_t handle, HandleKind kind) noexcept {
  return EndAndWait(handle, kind, nullptr, false);
}

bool HandleTable::EndAndWait(uintptr_t handle, HandleKind kind, EndFunction closing, bool mayBeHeldHere) noexcept {
  // Retired and held by this call in one step: the use keeps the object
  // while `closing` runs and this call waits, and it is the one that ends
  // the object here once the others have left. With no use to wait for and
  // nothing to close, it ends here at once, as Retire ends it.
  HandleSlot* slot = Find(handle, kind);
  if (!slot) return false;
  const uint64_t top = uint64_t{handle} >> kHalf;
  uint64_t word = slot->word.load(std::memory_order_acquire);
  bool unused = false;
  for (;;) {
    if ((word >> kHalf) != top || StateOf(word) != kLive || UsesOf(word) == kUseMask) return false;
    unused = !closing && UsesOf(word) == 0;
    const uint64_t retired = ((word & ~kStateMask) | kRetired) + (unused ? 0 : kOneUse);
    if (slot->word.compare_exchange_weak(word, retired, std::memory_order_acq_rel, std::memory_order_acquire)) break;
  }
  if (unused) {
    Free(*slot);
    return true;
  }
  CallUse use(slot, slot->object);
  if (closing) closing(use.object);
  // This call's own use is one of those this thread holds. A retired
  // handle admits no new use: with none but this one there is nothing to
  // wait for.
  if (mayBeHeldHere && UsesOnThisThread(*use.slot) != 1) return true;
  if (UsesOf(use.slot->word.load(std::memory_order_acquire)) <= 1) return true;
  TableState& state = State();
  ScopedLock lock(state.waitMutex);
  // Without the lock it does not wait: the object then ends with its last
  // use, wherever that leaves.
  while (lock.OwnsLock() && UsesOf(use.slot->word.load(std::memory_order_acquire)) > 1) lock.Wait(state.usesLeft);
  return true;
}

void HandleTable::Free(HandleSlot& slot) noexcept {
  void* object = std::exchange(slot.object, nullptr);
  EndFunction end = std::exchange(slot.end, nullptr);
  const uint64_t generation = GenerationOf(slot.word.load(std::memory_order_relaxed));
  // A slot whose generations are spent is never handed out again: its
  // count would start over, and a handle ended long ago would name the
  // object made in it then. It costs one slot per 2^28 handles that it
  // held, and keeps "a handle destroyed already is refused" true for as
  // long as the process runs.
  const bool spent = generation == kGenerationMask;
  slot.word.store(TopOf(0, spent ? generation : generation + 1) | kFree, std::memory_order_release);
  if (!spent) State().GiveBack(slot);
  if (end) end(object);
}

}  // namespace engine::api
