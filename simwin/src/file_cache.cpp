// The file cache: stamps, the process's inotify watches, and the kept values.
#include "file_cache.h"

#include <fcntl.h>
#include <simwin/control.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <unordered_map>

namespace simwin::detail {
namespace {

// A test may have file times kept as a coarse file system keeps them.
std::atomic<std::int64_t> fileTimeGranularityNs{0};

std::int64_t Coarsened(const timespec& time) {
  std::int64_t ns = static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
  std::int64_t granularity = fileTimeGranularityNs.load();
  return granularity > 0 ? ns - ns % granularity : ns;
}

FileStamp StampOf(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_size, Coarsened(status.st_mtim), Coarsened(status.st_ctim)};
}

// What changes a watched file: anything but being read.
constexpr std::uint32_t kChangeEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;

// The process's one inotify instance and what it has told of each watch.
// A child made by fork without exec shares the parent's instance, and any
// event it read would be lost to the parent: the child makes its own, and
// every token of the parent's counts as changed there.
class FileWatches {
 public:
  FileWatchToken Watch(int file) {
    std::lock_guard lock(mutex);
    if (!EnsureInstanceLocked()) return {};
    std::string path = "/proc/self/fd/" + std::to_string(file);
    // Through the descriptor's link, the watch is on the very file that is
    // read, whatever its path names by now.
    int descriptor = ::inotify_add_watch(instance, path.c_str(), kChangeEvents);
    if (descriptor < 0) return {};
    // What is waiting now was done before the read, which will see it.
    DrainLocked();
    Watched& watched = watches[descriptor];
    watched.live = true;
    ++watched.tokens;
    return {generation, descriptor, watched.changes};
  }

  bool Unchanged(const FileWatchToken& token) {
    std::lock_guard lock(mutex);
    if (!token || !EnsureInstanceLocked() || token.instance != generation) return false;
    DrainLocked();
    auto found = watches.find(token.descriptor);
    return found != watches.end() && found->second.live && found->second.changes == token.changesSeen;
  }

  void Release(const FileWatchToken& token) {
    std::lock_guard lock(mutex);
    if (!token || token.instance != generation || owner != ::getpid()) return;
    auto found = watches.find(token.descriptor);
    if (found == watches.end() || --found->second.tokens > 0) return;
    if (found->second.live) ::inotify_rm_watch(instance, token.descriptor);
    watches.erase(found);
  }

 private:
  struct Watched {
    long tokens = 0;
    std::uint64_t changes = 0;
    bool live = true;  // false once the kernel has dropped the watch
  };

  bool EnsureInstanceLocked() {
    if (instance >= 0 && owner == ::getpid()) return true;
    if (instance >= 0) ::close(instance);  // the parent's, inherited
    watches.clear();
    instance = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    owner = ::getpid();
    ++generation;
    return instance >= 0;
  }

  void DrainLocked() {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      ssize_t got = ::read(instance, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          // Events were lost: any file may have changed.
          for (auto& [descriptor, watched] : watches) ++watched.changes;
          continue;
        }
        auto found = watches.find(event->wd);
        if (found == watches.end()) continue;
        ++found->second.changes;
        if (event->mask & IN_IGNORED) found->second.live = false;
      }
    }
  }

  std::mutex mutex;
  int instance = -1;
  pid_t owner = 0;
  long generation = 0;
  std::unordered_map<int, Watched> watches;
};

FileWatches& Watches() {
  static FileWatches* watches = new FileWatches;  // never destroyed: caches may outlive it at exit
  return *watches;
}

std::mutex loadCountMutex;
std::map<std::string, long> loadCounts;

void CountLoad(const std::string& path) {
  std::lock_guard lock(loadCountMutex);
  ++loadCounts[path];
}

std::optional<std::string> ReadAll(int file, off_t sizeHint) {
  std::string bytes;
  if (sizeHint > 0) bytes.reserve(static_cast<size_t>(sizeHint));
  char chunk[65536];
  for (;;) {
    ssize_t got = ::read(file, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    bytes.append(chunk, static_cast<size_t>(got));
  }
}

// Enough for every file a run reads; past it the least recently used goes.
constexpr size_t kMaxEntries = 64;

class Descriptor {
 public:
  explicit Descriptor(int file) : file(file) {}
  ~Descriptor() {
    if (file >= 0) ::close(file);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return file; }

 private:
  int file;
};

}  // namespace

FileCacheBase::~FileCacheBase() {
  for (auto& [path, entry] : entries) Watches().Release(entry.watch);
}

void FileCacheBase::ForgetLocked(std::map<std::string, Entry>::iterator entry) {
  Watches().Release(entry->second.watch);
  entries.erase(entry);
}

FileCacheBase::ErasedValue FileCacheBase::GetErased(const std::filesystem::path& path, const ErasedMake& make) {
  std::lock_guard lock(mutex);
  const std::string key = path.string();
  auto kept = entries.find(key);
  struct stat now {};
  if (::stat(key.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) {
    if (kept != entries.end()) ForgetLocked(kept);
    return make(nullptr);
  }
  if (kept != entries.end()) {
    if (kept->second.stamp == StampOf(now) && Watches().Unchanged(kept->second.watch)) {
      kept->second.lastUse = ++uses;
      return kept->second.value;
    }
    ForgetLocked(kept);
  }

  // O_NONBLOCK: a FIFO put in the file's place between the stat and the
  // open does not hold the read up.
  Descriptor file(::open(key.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat before {};
  if (file.Get() < 0 || ::fstat(file.Get(), &before) != 0 || !S_ISREG(before.st_mode)) return make(nullptr);
  FileWatchToken watch = Watches().Watch(file.Get());
  std::optional<std::string> bytes = ReadAll(file.Get(), before.st_size);
  struct stat after {};
  bool steady = bytes && ::fstat(file.Get(), &after) == 0 && StampOf(before) == StampOf(after);
  CountLoad(key);
  ErasedValue value = make(bytes ? &*bytes : nullptr);
  // Kept only when nothing changed while it was read.
  if (!steady || !Watches().Unchanged(watch)) {
    Watches().Release(watch);
    return value;
  }
  if (entries.size() >= kMaxEntries) {
    auto oldest = entries.begin();
    for (auto each = entries.begin(); each != entries.end(); ++each)
      if (each->second.lastUse < oldest->second.lastUse) oldest = each;
    ForgetLocked(oldest);
  }
  entries[key] = Entry{StampOf(after), watch, value, ++uses};
  return value;
}

}  // namespace simwin::detail

namespace simwin {

long FileLoads(const std::filesystem::path& hostFile) {
  std::lock_guard lock(detail::loadCountMutex);
  auto found = detail::loadCounts.find(hostFile.string());
  return found == detail::loadCounts.end() ? 0 : found->second;
}

void SetFileTimeGranularity(std::chrono::nanoseconds granularity) {
  detail::fileTimeGranularityNs.store(granularity.count() > 0 ? granularity.count() : 0);
}

}  // namespace simwin
