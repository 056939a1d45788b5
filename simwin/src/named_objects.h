// Named objects of the machine (mutexes, private namespaces): where a name
// lives, and the host files through which the processes of one machine
// folder share the objects under their names.
//
// Every name has a record, a small host file below objects/ that each
// process maps while it has a handle of the name: who made the object now
// under the name and with what security, and which processes have it open.
// An object goes with its last handle on the machine: whoever comes to a
// name that no process has open makes a new object there. Changes of a
// record are made under the host file's lock, so processes that come to a
// name at once agree on who made it.
#pragma once

#include "internal.h"

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

namespace simwin::detail {

// A host file name for any text: letters, digits, '-', '_' and '.' as they
// are, every other byte of its UTF-8 as %XX.
std::string ObjectFileName(std::u16string_view name);

// Where a named object lives: `space`, the folder of its namespace below
// the machine folder's objects/ (a key of the process's own on the empty
// machine, whose names are the process's only), and `leaf`, the name in it.
struct ObjectName {
  std::filesystem::path space;
  std::u16string leaf;
};
// "Global\" names are the machine's; "Local\" names and names without a
// prefix are the session's (simwin keeps one namespace for all sessions);
// "ALIAS\name" lies in the private namespace of that alias that this
// process has open. Any other name with a backslash names a folder of the
// namespace that is not there: nullopt with ERROR_PATH_NOT_FOUND.
std::optional<ObjectName> ResolveObjectName(std::u16string_view name);

// The folder of the private namespace of `alias` that this process has
// open (the one opened last), if any (namespace.cpp).
std::optional<std::filesystem::path> OpenNamespaceSpace(std::u16string_view alias);

// The host folder of a namespace, empty on the empty machine.
std::filesystem::path SpaceFolder(const std::filesystem::path& space);

// A host file opened for the life of the guard and locked against the
// other processes (and, through `flock`, against other descriptors of this
// one); made when it is not there.
class LockedFile {
 public:
  explicit LockedFile(const std::filesystem::path& path);
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
};

// Maps `bytes` of the descriptor's file, growing it with zero bytes to
// that size first; null when it cannot.
void* MapSharedFile(int fd, size_t bytes);
void UnmapShared(void* memory, size_t bytes);

// Whether a process (or one of its threads) has not ended. A process of
// another account still counts.
bool ProcessAlive(pid_t pid);
bool ThreadAlive(pid_t pid, pid_t thread);
pid_t CurrentThreadId();

// The processes that have a name open, one slot each.
constexpr int kObjectOpeners = 256;
using OpenerSlots = std::atomic<pid_t>[kObjectOpeners];
// Takes a free slot for this process; -1 when none is left.
int TakeOpenerSlot(OpenerSlots& slots);
// Whether a process other than this one has a slot; a slot of a process
// that ended without closing is freed on the way.
bool OpenedElsewhere(OpenerSlots& slots);

// Fixed-size texts of a record.
constexpr size_t kRecordAccountBytes = 256;
constexpr size_t kRecordDescriptorUnits = 1024;
void StoreText(char (&field)[kRecordAccountBytes], const std::string& text);
void StoreText(char16_t (&field)[kRecordDescriptorUnits], const std::u16string& text);

}  // namespace simwin::detail
