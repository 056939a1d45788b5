// Files that simwin reads again and again (initialisation files on every
// profile call, registry.json on every registry and printer-data call), kept
// as what they were turned into until they change, so that a read costs the
// same for a file of forty sections as for one of forty thousand.
//
// A kept value is served only while both of these hold:
// - the kernel has told of no change to the file that was read (inotify:
//   writes, truncation, changes of times or links, renames, deletion). The
//   watch is set on the open file before its bytes are read, so a change
//   made at any moment after the read is told, by any process and however
//   close in time: a rewrite of the same size within one tick of the file
//   system's clock included, which no comparison of times can see.
// - the path still names that file (device and inode) with the same size,
//   modification time and change time: a file put in its place by a rename,
//   a link or a folder of the same name is another file.
// Where the kernel cannot watch the file, nothing is kept and every read
// reads the file again. The one change the kernel does not tell of is a
// write through a shared memory mapping; it still moves the file's times,
// which the stamp compares, unless it falls within one tick of the file
// system's clock.
//
// Locks: each cache has its own mutex, held for a whole Get (the value is
// made under it, so that a file is read once however many threads ask);
// the watches' one mutex is taken under it and never the other way round.
// `make` runs under the cache's mutex and must not use the same cache.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace simwin::detail {

// A file as stat tells it: which file it is and how it stands now.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

// A watch of one file by the process's inotify instance. Tokens of the
// same file share the kernel's watch; each is released once.
struct FileWatchToken {
  long instance = 0;  // 0: not watched
  int descriptor = -1;
  std::uint64_t changesSeen = 0;
  explicit operator bool() const { return instance != 0; }
};

class FileCacheBase {
 public:
  FileCacheBase() = default;
  FileCacheBase(const FileCacheBase&) = delete;
  FileCacheBase& operator=(const FileCacheBase&) = delete;
  ~FileCacheBase();

 protected:
  using ErasedValue = std::shared_ptr<const void>;
  using ErasedMake = std::function<ErasedValue(const std::string* bytes)>;
  ErasedValue GetErased(const std::filesystem::path& path, const ErasedMake& make);

 private:
  struct Entry {
    FileStamp stamp;
    FileWatchToken watch;
    ErasedValue value;
    std::uint64_t lastUse = 0;
  };
  void ForgetLocked(std::map<std::string, Entry>::iterator entry);

  std::mutex mutex;
  std::map<std::string, Entry> entries;  // by host path
  std::uint64_t uses = 0;
};

// `make` turns the file's bytes into the value; it is given null when the
// path names no regular file that can be read (such a read is not kept).
template <typename Value>
class FileCache : public FileCacheBase {
 public:
  using Make = std::function<std::shared_ptr<const Value>(const std::string* bytes)>;
  std::shared_ptr<const Value> Get(const std::filesystem::path& path, const Make& make) {
    return std::static_pointer_cast<const Value>(
        GetErased(path, [&make](const std::string* bytes) -> ErasedValue { return make(bytes); }));
  }
};

}  // namespace simwin::detail
