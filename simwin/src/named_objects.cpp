// Named objects' places and host files (named_objects.h).
#include "named_objects.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace simwin::detail {

std::string ObjectFileName(std::u16string_view name) {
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

std::optional<ObjectName> ResolveObjectName(std::u16string_view name) {
  for (auto [prefix, space] : {std::pair{std::u16string_view(u"Global\\"), "global"},
                               std::pair{std::u16string_view(u"Local\\"), "local"}}) {
    if (name.starts_with(prefix)) return ObjectName{space, std::u16string(name.substr(prefix.size()))};
  }
  size_t separator = name.find(u'\\');
  if (separator == std::u16string_view::npos) return ObjectName{"local", std::u16string(name)};
  if (auto space = OpenNamespaceSpace(name.substr(0, separator)))
    return ObjectName{*space, std::u16string(name.substr(separator + 1))};
  return Fail(ERROR_PATH_NOT_FOUND, std::optional<ObjectName>());
}

std::filesystem::path SpaceFolder(const std::filesystem::path& space) {
  const std::filesystem::path& folder = CurrentMachine().folder;
  return folder.empty() ? folder : folder / "objects" / space;
}

LockedFile::LockedFile(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

LockedFile::~LockedFile() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

void* MapSharedFile(int fd, size_t bytes) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return nullptr;
  if (status.st_size < static_cast<off_t>(bytes) && ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) return nullptr;
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return mapped == MAP_FAILED ? nullptr : mapped;
}

void UnmapShared(void* memory, size_t bytes) {
  if (memory) ::munmap(memory, bytes);
}

bool ProcessAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

bool ThreadAlive(pid_t pid, pid_t thread) {
  return pid > 0 && thread > 0 && (::syscall(SYS_tgkill, pid, thread, 0) == 0 || errno == EPERM);
}

pid_t CurrentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

int TakeOpenerSlot(OpenerSlots& slots) {
  const pid_t self = ::getpid();
  for (int slot = 0; slot < kObjectOpeners; ++slot) {
    pid_t none = 0;
    if (slots[slot].compare_exchange_strong(none, self)) return slot;
  }
  return -1;
}

bool OpenedElsewhere(OpenerSlots& slots) {
  const pid_t self = ::getpid();
  bool elsewhere = false;
  for (auto& opener : slots) {
    pid_t pid = opener.load();
    if (pid == 0 || pid == self) continue;
    if (ProcessAlive(pid)) {
      elsewhere = true;
    } else {
      opener.compare_exchange_strong(pid, 0);  // it ended without closing
    }
  }
  return elsewhere;
}

void StoreText(char (&field)[kRecordAccountBytes], const std::string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

void StoreText(char16_t (&field)[kRecordDescriptorUnits], const std::u16string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), kRecordDescriptorUnits - 1) * sizeof(char16_t));
}

}  // namespace simwin::detail
