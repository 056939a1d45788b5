// Mutexes: CreateMutexW, ReleaseMutex and the wait for one.
//
// A mutex belongs to a thread, which may take it again (each take wants its
// ReleaseMutex); a thread that ends while it owns one leaves it abandoned,
// and the next taker learns so (WAIT_ABANDONED). A host mutex of the same
// kind stands for it: recursive and robust, and for a named mutex on a
// machine shared between processes, in a small host file of the machine
// folder (objects/<namespace>/<name>) that every process maps. So agents
// started together wait for each other as they do on Windows, asleep in the
// host's kernel, and a turn costs no system call while nobody else wants it.
// Without a machine folder a named mutex is this process's only.
//
// Names are compared exactly (letter case counts), as the platform does.
// "Global\" names are the machine's; "Local\" names and names without a
// prefix are the session's, and simwin keeps one namespace for all its
// sessions' local names. objects/ is the machine's state while its
// processes run; a copy of it is no machine's.
#include "internal.h"

#include <fcntl.h>
#include <signal.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

// What a named mutex's file holds; `ready` is written once the mutex is.
// `openers` holds the process id of each process with a handle of the name
// open, one slot each, so that a process can tell whether another has the
// mutex: a slot of a process that ended without closing is freed by the
// next one to find it.
constexpr int kMutexOpeners = 256;
struct SharedMutexFile {
  std::atomic<std::uint32_t> ready;
  pthread_mutex_t mutex;
  std::atomic<pid_t> openers[kMutexOpeners];
};
constexpr std::uint32_t kMutexFileReady = 0x4D555458;  // "MUTX"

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

struct MutexState {
  MutexState() { InitHostMutex(&local, false); }

  pthread_mutex_t* Host() { return shared ? &shared->mutex : &local; }

  std::u16string name;  // empty for an unnamed mutex
  pthread_mutex_t local;
  SharedMutexFile* shared = nullptr;  // mapped for the life of the process
  int openerSlot = -1;  // this process's slot while it has a handle open
  int handles = 0;      // of this process; guarded by NamedMutexes::mutex
  std::atomic<int> waiters{0};
};

struct MutexObject : HandleObject {
  explicit MutexObject(std::shared_ptr<MutexState> state) : state(std::move(state)) {}
  ~MutexObject() override;
  std::shared_ptr<MutexState> state;
};

// The named mutexes this process has used, by machine and name, kept for
// the life of the process: their files stay mapped, so that a handle of the
// name costs no file open. (A machine that the process has used stays in
// memory, so its address tells it.)
struct NamedMutexes {
  std::mutex mutex;
  std::map<std::pair<const Machine*, std::u16string>, std::shared_ptr<MutexState>, std::less<>> byKey;
};
NamedMutexes& TheNamedMutexes() {
  static NamedMutexes named;
  return named;
}

MutexObject::~MutexObject() {
  if (state->name.empty()) return;
  std::lock_guard lock(TheNamedMutexes().mutex);
  // This process's last handle of the name: another may make it anew.
  if (--state->handles == 0 && state->openerSlot >= 0) {
    state->shared->openers[state->openerSlot].store(0);
    state->openerSlot = -1;
  }
}

// A host file name for any text: letters, digits, '-', '_' and '.' as they
// are, every other byte of its UTF-8 as %XX.
std::string MutexFileName(std::u16string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string result;
  for (unsigned char byte : ToUtf8(name)) {
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
        byte == '-' || byte == '_' || (byte == '.' && !result.empty())) {
      result += static_cast<char>(byte);
    } else {
      result += '%';
      result += kHex[byte >> 4];
      result += kHex[byte & 15];
    }
  }
  return result;
}

// The file of a name on this machine: objects/global/... for "Global\"
// names, objects/local/... for the others; empty without a machine folder.
std::filesystem::path MutexPath(std::u16string_view name) {
  const std::filesystem::path& folder = CurrentMachine().folder;
  if (folder.empty()) return {};
  std::u16string_view space = u"local";
  for (auto [prefix, spaceName] : {std::pair{std::u16string_view(u"Global\\"), std::u16string_view(u"global")},
                                  std::pair{std::u16string_view(u"Local\\"), std::u16string_view(u"local")}}) {
    if (name.starts_with(prefix)) {
      name.remove_prefix(prefix.size());
      space = spaceName;
      break;
    }
  }
  return folder / "objects" / ToUtf8(space) / MutexFileName(name);
}

// Maps the machine-wide mutex of a name, making it when its file is new;
// false when it cannot be had (the mutex is then this process's only).
bool MapMachineMutex(MutexState& state, const std::filesystem::path& path) {
  if (path.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (file < 0) return false;
  // One process makes the mutex; the others wait for it under this lock.
  ::flock(file, LOCK_EX);
  void* mapped = MAP_FAILED;
  struct stat status {};
  if (::fstat(file, &status) == 0 &&
      (status.st_size >= static_cast<off_t>(sizeof(SharedMutexFile)) ||
       ::ftruncate(file, sizeof(SharedMutexFile)) == 0)) {
    mapped = ::mmap(nullptr, sizeof(SharedMutexFile), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  }
  bool ready = false;
  if (mapped != MAP_FAILED) {
    auto* shared = static_cast<SharedMutexFile*>(mapped);
    ready = shared->ready.load() == kMutexFileReady;
    if (!ready && InitHostMutex(&shared->mutex, true)) {
      shared->ready.store(kMutexFileReady);
      ready = true;
    }
    if (ready) {
      state.shared = shared;
    } else {
      ::munmap(mapped, sizeof(SharedMutexFile));
    }
  }
  ::flock(file, LOCK_UN);
  ::close(file);
  return ready;
}

// Whether another process has a handle of the name open, as this process
// opens its first: it takes a slot of the openers first and then looks for
// others, so that of two processes that come at once neither misses the
// other. Costs no system call while nobody else has the name.
bool OpenElsewhere(MutexState& state) {
  if (!state.shared) return false;
  const pid_t self = ::getpid();
  for (int slot = 0; slot < kMutexOpeners && state.openerSlot < 0; ++slot) {
    pid_t none = 0;
    if (state.shared->openers[slot].compare_exchange_strong(none, self)) state.openerSlot = slot;
  }
  // No slot left: so many processes have it open that one more surely does.
  if (state.openerSlot < 0) return true;
  bool elsewhere = false;
  for (auto& opener : state.shared->openers) {
    pid_t pid = opener.load();
    if (pid == 0 || pid == self) continue;
    if (::kill(pid, 0) == 0 || errno == EPERM) {
      elsewhere = true;
    } else {
      opener.compare_exchange_strong(pid, 0);  // it ended without closing
    }
  }
  return elsewhere;
}

DWORD TakeMutex(MutexState& state, DWORD milliseconds) {
  pthread_mutex_t* mutex = state.Host();
  ++state.waiters;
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
  --state.waiters;
  switch (result) {
    case 0:
      return WAIT_OBJECT_0;
    case EOWNERDEAD:
      // Its owner ended without giving it back: the mutex is this
      // thread's, and usable again once marked so.
      pthread_mutex_consistent(mutex);
      return WAIT_ABANDONED;
    case ETIMEDOUT:
      return WAIT_TIMEOUT;
    default:
      return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
  }
}

}  // namespace

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  DWORD error = ERROR_NOT_ENOUGH_MEMORY;
  if (ShouldFail("CreateMutexW", error)) return Fail(error, static_cast<HANDLE>(nullptr));
  std::u16string_view text = Terminated(name);
  if (text.size() > MAX_PATH) return Fail(ERROR_FILENAME_EXCED_RANGE, static_cast<HANDLE>(nullptr));

  std::shared_ptr<MutexState> state;
  bool existed = false;
  if (text.empty()) {
    state = std::make_shared<MutexState>();
  } else {
    NamedMutexes& named = TheNamedMutexes();
    std::lock_guard lock(named.mutex);
    auto& slot = named.byKey[{&CurrentMachine(), std::u16string(text)}];
    if (!slot) {
      slot = std::make_shared<MutexState>();
      slot->name = text;
      MapMachineMutex(*slot, MutexPath(text));
    }
    state = slot;
    existed = state->handles > 0 || OpenElsewhere(*state);
    ++state->handles;
  }
  // The caller owns a mutex it makes, if it asks to; one that existed is
  // only opened.
  if (initialOwner && !existed) TakeMutex(*state, INFINITE);
  HANDLE handle = NewHandle(Resource::MutexHandle, std::make_shared<MutexObject>(state));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL WINAPI ReleaseMutex(HANDLE mutex) {
  if (ShouldFail("ReleaseMutex")) return Fail(ERROR_INVALID_HANDLE, FALSE);
  auto object = Lookup<MutexObject>(mutex, Resource::MutexHandle);
  if (!object) return Fail(ERROR_INVALID_HANDLE, FALSE);
  return pthread_mutex_unlock(object->state->Host()) == 0 ? TRUE : Fail(ERROR_NOT_OWNER, FALSE);
}

namespace simwin::detail {

std::optional<DWORD> WaitForMutex(HANDLE handle, DWORD milliseconds) {
  auto object = Lookup<MutexObject>(handle, Resource::MutexHandle);
  if (!object) return std::nullopt;
  return TakeMutex(*object->state, milliseconds);
}

}  // namespace simwin::detail

namespace simwin {

long MutexWaiters(std::u16string_view name) {
  NamedMutexes& named = TheNamedMutexes();
  std::lock_guard lock(named.mutex);
  auto found = named.byKey.find(std::pair{&CurrentMachine(), std::u16string(name)});
  return found == named.byKey.end() ? 0 : found->second->waiters.load();
}

}  // namespace simwin
