// Mutexes: CreateMutexW, ReleaseMutex and the wait for one.
//
// A mutex belongs to a thread, which may take it again (each take wants its
// ReleaseMutex); a thread that ends while it owns one leaves it abandoned,
// and the next taker learns so (WAIT_ABANDONED). A host mutex of the same
// kind stands for it: recursive and robust, and for a named mutex on a
// machine shared between processes, in a small host file of the machine
// folder that every process with a handle of the name maps. So agents
// started together wait for each other as they do on Windows, asleep in the
// host's kernel, and a turn costs no system call while nobody else wants it.
//
// A named mutex is one object for every handle of its name on the machine,
// and goes with the last of them (named_objects.h): who comes to a name
// that nobody has open makes a new mutex, owned by nobody, even if a thread
// that closed its handles still owns the old one. The object carries the
// account that made it and its security, which decide who else may open it
// (ERROR_ACCESS_DENIED). Without a machine folder a named mutex is this
// process's only.
//
// Names are compared exactly (letter case counts), as the platform does.
#include "internal.h"
#include "named_objects.h"
#include "security.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>

#include <simwin/control.h>
#include <simwin/kernel.h>

using namespace simwin::detail;

namespace {

constexpr std::uint32_t kMutexReady = 0x4D555458;  // "MUTX"

// One mutex: the host mutex and who owns it. The owner keeps the owner's
// fields, so that a name made anew can tell whether the mutex of its last
// object is still held by a thread that closed its handles.
struct MutexStorage {
  std::atomic<std::uint32_t> ready;
  pthread_mutex_t mutex;
  std::atomic<pid_t> ownerProcess;
  std::atomic<pid_t> ownerThread;
  std::uint32_t depth;  // the owner's takes
};

// The record of a name (objects/<space>/<name>): the storage file that
// holds the object now under the name (objects/<space>/<name>.<storage>),
// who made that object and with what security, who has it open.
struct MutexRecord {
  std::atomic<std::uint32_t> ready;
  std::uint32_t storage;
  char creator[kRecordAccountBytes];
  std::uint32_t hasDescriptor;
  char16_t descriptor[kRecordDescriptorUnits];
  OpenerSlots openers;
};

bool InitHostMutex(pthread_mutex_t* mutex, bool shared) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  if (shared) pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  const bool made = pthread_mutex_init(mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  return made;
}

// Whether a live thread of this process owns it: its memory must then stay
// where it is, for the host keeps the owner's list of robust mutexes in it.
bool OwnedHere(const MutexStorage& storage) {
  return storage.ownerProcess.load() == ::getpid() && ThreadAlive(::getpid(), storage.ownerThread.load());
}

// A mutex as this process has it: storage in a mapped host file, or of the
// process's own.
struct MutexInstance {
  MutexInstance(MutexStorage* storage, bool mapped) : storage(storage), mapped(mapped) {}
  ~MutexInstance() {
    if (OwnedHere(*storage)) return;  // left where it is
    if (mapped) {
      UnmapShared(storage, sizeof(MutexStorage));
    } else {
      pthread_mutex_destroy(&storage->mutex);
      delete storage;
    }
  }
  MutexInstance(const MutexInstance&) = delete;
  MutexInstance& operator=(const MutexInstance&) = delete;

  MutexStorage* storage;
  bool mapped;
  std::atomic<int> waiters{0};
};

std::shared_ptr<MutexInstance> NewOwnMutex() {
  auto* storage = new MutexStorage{};
  if (!InitHostMutex(&storage->mutex, false)) {
    delete storage;
    return nullptr;
  }
  storage->ready.store(kMutexReady);
  return std::make_shared<MutexInstance>(storage, false);
}

// A name as this process sees it while it has handles of it.
struct NamedMutex {
  std::filesystem::path recordPath;  // empty on the empty machine
  MutexRecord* record = nullptr;     // mapped, or of the process's own
  std::shared_ptr<MutexInstance> instance;
  int openerSlot = -1;
  int handles = 0;
};

// The names this process has handles of, by machine and place; an entry
// goes with the process's last handle of its name.
// Lock order: NamedMutexes::mutex, then a record's host file lock.
struct NamedMutexes {
  std::mutex mutex;
  std::map<std::pair<const Machine*, std::string>, std::shared_ptr<NamedMutex>, std::less<>> byKey;
};
NamedMutexes& TheNamedMutexes() {
  // Never destroyed: handles may still be closed while the process ends.
  static auto* named = new NamedMutexes;
  return *named;
}

std::string KeyOf(const ObjectName& name) { return (name.space / ObjectFileName(name.leaf)).string(); }

struct MutexObject : HandleObject {
  MutexObject(std::shared_ptr<MutexInstance> instance, std::shared_ptr<NamedMutex> named, std::string key)
      : instance(std::move(instance)), named(std::move(named)), key(std::move(key)) {}
  ~MutexObject() override;
  std::shared_ptr<MutexInstance> instance;
  std::shared_ptr<NamedMutex> named;  // null for an unnamed mutex
  std::string key;
  const Machine* machine = &CurrentMachine();
};

void LeaveName(NamedMutex& named) {
  if (named.openerSlot >= 0) named.record->openers[named.openerSlot].store(0);
  named.openerSlot = -1;
  if (named.recordPath.empty()) {
    delete named.record;
  } else {
    UnmapShared(named.record, sizeof(MutexRecord));
  }
  named.record = nullptr;
  named.instance.reset();
}

MutexObject::~MutexObject() {
  if (!named) return;
  NamedMutexes& all = TheNamedMutexes();
  std::lock_guard lock(all.mutex);
  // This process's last handle of the name: the object may go with it.
  if (--named->handles > 0) return;
  LeaveName(*named);
  all.byKey.erase(std::pair{machine, key});
}

std::filesystem::path StoragePath(const std::filesystem::path& recordPath, std::uint32_t storage) {
  return recordPath.string() + "." + std::to_string(storage);
}

// The storage file's mutex, mapped; made when `make` (the file is then new).
std::shared_ptr<MutexInstance> MapStorage(const std::filesystem::path& path, bool make) {
  if (make) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  LockedFile file(path);
  if (!file.IsOpen()) return nullptr;
  auto* storage = static_cast<MutexStorage*>(MapSharedFile(file.Descriptor(), sizeof(MutexStorage)));
  if (!storage) return nullptr;
  if (make) {
    if (!InitHostMutex(&storage->mutex, true)) {
      UnmapShared(storage, sizeof(MutexStorage));
      return nullptr;
    }
    storage->ready.store(kMutexReady);
  } else if (storage->ready.load() != kMutexReady) {
    UnmapShared(storage, sizeof(MutexStorage));
    return nullptr;
  }
  return std::make_shared<MutexInstance>(storage, true);
}

// Makes the storage of the last object under the name a new mutex, owned by
// nobody; false when a thread still owns it, so that it cannot be.
bool MakeAnew(MutexStorage& storage) {
  if (storage.ownerProcess.load() == ::getpid() && storage.ownerThread.load() == CurrentThreadId()) return false;
  int taken = pthread_mutex_trylock(&storage.mutex);
  if (taken == EOWNERDEAD) {
    pthread_mutex_consistent(&storage.mutex);
  } else if (taken != 0) {
    return false;
  }
  storage.ownerProcess.store(0);
  storage.ownerThread.store(0);
  storage.depth = 0;
  pthread_mutex_unlock(&storage.mutex);
  return true;
}

// A new object under a name of the machine that nobody has open, in the
// storage of the last one where it can be reused.
std::shared_ptr<MutexInstance> MakeMachineMutex(NamedMutex& named) {
  MutexRecord& record = *named.record;
  if (record.storage > 0) {
    auto last = MapStorage(StoragePath(named.recordPath, record.storage), false);
    if (last && MakeAnew(*last->storage)) return last;
  }
  std::error_code ignored;
  std::filesystem::remove(StoragePath(named.recordPath, record.storage), ignored);
  ++record.storage;
  return MapStorage(StoragePath(named.recordPath, record.storage), true);
}

ObjectSecurity SecurityOf(const MutexRecord& record) {
  ObjectSecurity security;
  security.creator = std::string(record.creator);
  if (record.hasDescriptor) security.descriptor = std::u16string(record.descriptor);
  return security;
}

void SetSecurity(MutexRecord& record, const std::optional<std::u16string>& descriptor) {
  StoreText(record.creator, ProcessAccount());
  record.hasDescriptor = descriptor ? 1 : 0;
  StoreText(record.descriptor, descriptor.value_or(std::u16string()));
}

// Comes to a name that this process has no handle of: opens the object
// under it, or makes one. Answers the platform's error, or ERROR_SUCCESS
// with `existed` set.
DWORD EnterName(NamedMutex& named, const std::optional<std::u16string>& descriptor, bool& existed) {
  if (named.recordPath.empty()) {
    // The empty machine: nobody else has the name.
    named.record = new MutexRecord{};
    SetSecurity(*named.record, descriptor);
    named.instance = NewOwnMutex();
    existed = false;
    return named.instance ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
  }
  LockedFile lock(named.recordPath);
  if (!lock.IsOpen()) return ERROR_ACCESS_DENIED;
  named.record = static_cast<MutexRecord*>(MapSharedFile(lock.Descriptor(), sizeof(MutexRecord)));
  if (!named.record) return ERROR_NOT_ENOUGH_MEMORY;
  MutexRecord& record = *named.record;
  if (record.ready.load() != kMutexReady) {
    record.storage = 0;
    record.ready.store(kMutexReady);
  }
  named.openerSlot = TakeOpenerSlot(record.openers);
  // No slot left: so many processes have it open that one more surely does.
  existed = named.openerSlot < 0 || OpenedElsewhere(record.openers);
  if (existed) {
    if (!MayOpen(SecurityOf(record), ProcessAccount())) return ERROR_ACCESS_DENIED;
    named.instance = MapStorage(StoragePath(named.recordPath, record.storage), false);
  } else {
    named.instance = MakeMachineMutex(named);
    SetSecurity(record, descriptor);
  }
  return named.instance ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

void NoteTaken(MutexStorage& storage, bool abandoned) {
  const pid_t self = ::getpid(), thread = CurrentThreadId();
  if (!abandoned && storage.ownerProcess.load() == self && storage.ownerThread.load() == thread) {
    ++storage.depth;
    return;
  }
  storage.ownerProcess.store(self);
  storage.ownerThread.store(thread);
  storage.depth = 1;
}

DWORD TakeMutex(MutexInstance& instance, DWORD milliseconds) {
  pthread_mutex_t* mutex = &instance.storage->mutex;
  ++instance.waiters;
  int result;
  if (milliseconds == INFINITE) {
    result = pthread_mutex_lock(mutex);
  } else {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      ++deadline.tv_sec;
      deadline.tv_nsec -= 1000000000L;
    }
    result = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
  }
  --instance.waiters;
  switch (result) {
    case 0:
      NoteTaken(*instance.storage, false);
      return WAIT_OBJECT_0;
    case EOWNERDEAD:
      // Its owner ended without giving it back: the mutex is this
      // thread's, and usable again once marked so.
      pthread_mutex_consistent(mutex);
      NoteTaken(*instance.storage, true);
      return WAIT_ABANDONED;
    case ETIMEDOUT:
      return WAIT_TIMEOUT;
    default:
      return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
  }
}

}  // namespace

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name) {
  DWORD error = ERROR_NOT_ENOUGH_MEMORY;
  if (ShouldFail("CreateMutexW", error)) return Fail(error, static_cast<HANDLE>(nullptr));
  std::u16string_view text = Terminated(name);
  if (text.size() > MAX_PATH) return Fail(ERROR_FILENAME_EXCED_RANGE, static_cast<HANDLE>(nullptr));
  std::optional<std::u16string> descriptor = DescriptorTextOf(attributes);
  if (descriptor && descriptor->size() >= kRecordDescriptorUnits)
    return Fail(ERROR_INVALID_PARAMETER, static_cast<HANDLE>(nullptr));
  if (!MayOwn(descriptor, ProcessAccount())) return Fail(ERROR_INVALID_OWNER, static_cast<HANDLE>(nullptr));

  if (text.empty()) {
    auto instance = NewOwnMutex();
    if (!instance) return Fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<HANDLE>(nullptr));
    if (initialOwner) TakeMutex(*instance, INFINITE);
    HANDLE handle = NewHandle(Resource::MutexHandle, std::make_shared<MutexObject>(instance, nullptr, std::string()));
    SetLastError(ERROR_SUCCESS);
    return handle;
  }

  auto place = ResolveObjectName(text);
  if (!place) return nullptr;
  const std::string key = KeyOf(*place);
  std::shared_ptr<NamedMutex> named;
  bool existed = true;
  {
    NamedMutexes& all = TheNamedMutexes();
    std::lock_guard lock(all.mutex);
    auto& slot = all.byKey[std::pair{&CurrentMachine(), key}];
    if (!slot) {
      slot = std::make_shared<NamedMutex>();
      std::filesystem::path folder = SpaceFolder(place->space);
      if (!folder.empty()) slot->recordPath = folder / ObjectFileName(place->leaf);
    }
    named = slot;
    if (named->handles == 0) {
      error = EnterName(*named, descriptor, existed);
      if (error != ERROR_SUCCESS) {
        if (named->record) LeaveName(*named);
        all.byKey.erase(std::pair{&CurrentMachine(), key});
        return Fail(error, static_cast<HANDLE>(nullptr));
      }
    } else if (!MayOpen(SecurityOf(*named->record), ProcessAccount())) {
      return Fail(ERROR_ACCESS_DENIED, static_cast<HANDLE>(nullptr));
    }
    ++named->handles;
  }
  // The caller owns a mutex it makes, if it asks to; one that existed is
  // only opened.
  if (initialOwner && !existed) TakeMutex(*named->instance, INFINITE);
  HANDLE handle = NewHandle(Resource::MutexHandle, std::make_shared<MutexObject>(named->instance, named, key));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL WINAPI ReleaseMutex(HANDLE mutex) {
  if (ShouldFail("ReleaseMutex")) return Fail(ERROR_INVALID_HANDLE, FALSE);
  auto object = Lookup<MutexObject>(mutex, Resource::MutexHandle);
  if (!object) return Fail(ERROR_INVALID_HANDLE, FALSE);
  MutexStorage& storage = *object->instance->storage;
  if (storage.ownerProcess.load() != ::getpid() || storage.ownerThread.load() != CurrentThreadId() ||
      storage.depth == 0)
    return Fail(ERROR_NOT_OWNER, FALSE);
  if (--storage.depth == 0) {
    storage.ownerThread.store(0);
    storage.ownerProcess.store(0);
  }
  return pthread_mutex_unlock(&storage.mutex) == 0 ? TRUE : Fail(ERROR_NOT_OWNER, FALSE);
}

namespace simwin::detail {

std::optional<ObjectSecurity> NamedObjectSecurity(HANDLE handle) {
  auto object = Lookup<MutexObject>(handle, Resource::MutexHandle);
  if (!object || !object->named) return std::nullopt;
  std::lock_guard lock(TheNamedMutexes().mutex);
  return SecurityOf(*object->named->record);
}

std::optional<DWORD> WaitForMutex(HANDLE handle, DWORD milliseconds) {
  auto object = Lookup<MutexObject>(handle, Resource::MutexHandle);
  if (!object) return std::nullopt;
  return TakeMutex(*object->instance, milliseconds);
}

}  // namespace simwin::detail

namespace simwin {

long MutexWaiters(std::u16string_view name) {
  auto place = ResolveObjectName(name);
  if (!place) return 0;
  NamedMutexes& named = TheNamedMutexes();
  std::lock_guard lock(named.mutex);
  auto found = named.byKey.find(std::pair{&CurrentMachine(), KeyOf(*place)});
  return found == named.byKey.end() || !found->second->instance ? 0 : found->second->instance->waiters.load();
}

}  // namespace simwin
