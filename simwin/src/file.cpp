// Files by handle, on the host's files. The host has one kind of link, the
// symbolic link, which stands for the platform's symbolic links and
// junctions alike; a link opened itself (FILE_FLAG_OPEN_REPARSE_POINT) is
// held by an O_PATH descriptor, which can be asked about but not written.
#include "internal.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

using namespace simwin::detail;

namespace {

struct FileObject : HandleObject {
  FileObject(int descriptor, std::filesystem::path host, bool link, bool appending, DWORD type)
      : descriptor(descriptor), host(std::move(host)), isLink(link), appending(appending), type(type) {}
  ~FileObject() override {
    if (descriptor >= 0) ::close(descriptor);
  }
  int descriptor;
  std::filesystem::path host;  // as opened, for what the descriptor cannot tell
  bool isLink;
  bool appending;  // the descriptor is in the host's append mode already
  DWORD type;      // what GetFileType answers
};

constexpr DWORD kWriteAccess = GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA;
constexpr DWORD kReadAccess = GENERIC_READ | FILE_READ_DATA;
constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600ull;

// A missing file is ERROR_FILE_NOT_FOUND only when its folder is there.
DWORD NotFoundError(const std::filesystem::path& host) {
  std::error_code error;
  return std::filesystem::is_directory(host.parent_path(), error) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD ErrorOf(int error, const std::filesystem::path& host) {
  switch (error) {
    case ENOENT: return NotFoundError(host);
    // "t.ini\" names a file as a folder: the platform calls the name invalid.
    case ENOTDIR: {
      std::error_code ignored;
      return host.filename().empty() && std::filesystem::is_regular_file(host.parent_path(), ignored)
                 ? ERROR_INVALID_NAME
                 : ERROR_PATH_NOT_FOUND;
    }
    case EEXIST: return ERROR_FILE_EXISTS;
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    // A FIFO that nobody reads, or a socket: a pipe without a free instance.
    case ENXIO: return ERROR_PIPE_BUSY;
    default: return ERROR_ACCESS_DENIED;
  }
}

HANDLE Invalid(DWORD code) { return Fail(code, INVALID_HANDLE_VALUE); }

// The lock that stands for an opener's sharing (see CreateFileW).
int SharingLock(DWORD access, DWORD share) {
  bool writes = (access & kWriteAccess) != 0;
  bool reads = (access & kReadAccess) != 0;
  bool sharesWriting = (share & FILE_SHARE_WRITE) != 0;
  if (writes && !sharesWriting) return LOCK_EX;
  if (writes || (reads && !sharesWriting)) return LOCK_SH;
  return 0;
}

FILETIME FileTimeOf(const timespec& time) {
  std::uint64_t ticks = (static_cast<std::uint64_t>(time.tv_sec) + kSecondsFrom1601To1970) * 10000000ull +
                        static_cast<std::uint64_t>(time.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// The drives folder as the host resolves it, once per machine folder.
std::string CanonicalDrives() {
  static std::mutex mutex;
  static std::string machineFolder, canonical;
  const std::string& folder = CurrentMachine().folder.native();
  std::lock_guard lock(mutex);
  if (folder != machineFolder || canonical.empty()) {
    std::error_code error;
    canonical = std::filesystem::canonical(std::filesystem::path(folder) / "drives", error).native();
    if (error) canonical.clear();  // asked again next time: the folder may yet be made
    machineFolder = folder;
  }
  return canonical;
}

// The Windows path of a resolved host path inside the machine's drives:
// "C:\..." with the host's letter case.
std::optional<std::u16string> WindowsPathOf(const std::string& host) {
  std::string drives = CanonicalDrives();
  if (drives.empty() || host.size() < drives.size() + 2 || host.compare(0, drives.size(), drives) != 0 ||
      host[drives.size()] != '/')
    return std::nullopt;
  std::string rest = host.substr(drives.size() + 1);
  size_t slash = rest.find('/');
  std::string drive = rest.substr(0, slash);
  if (drive.size() != 1 || drive[0] < 'a' || drive[0] > 'z') return std::nullopt;
  std::u16string path(1, static_cast<char16_t>(drive[0] - 'a' + 'A'));
  path += u":\\";
  if (slash != std::string::npos) {
    std::u16string inside = FromUtf8(rest.substr(slash + 1));
    for (char16_t& c : inside)
      if (c == u'/') c = u'\\';
    path += inside;
  }
  return path;
}

// The host's folder of this process's descriptors, opened once (and again
// in a child that a fork made, where the inherited one would show the
// parent's): asking it for a descriptor's path costs less than naming the
// descriptor from the root each time.
std::mutex descriptorFolderMutex;
int descriptorFolder = -1;

int DescriptorFolder() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    ::pthread_atfork(nullptr, nullptr, [] {
      if (descriptorFolder >= 0) ::close(descriptorFolder);
      descriptorFolder = -1;
    });
  });
  std::lock_guard lock(descriptorFolderMutex);
  if (descriptorFolder < 0) descriptorFolder = ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
  return descriptorFolder;
}

HANDLE NewFileHandle(int descriptor, std::filesystem::path host, bool link, bool appending = false,
                     DWORD type = FILE_TYPE_DISK) {
  SetLastError(ERROR_SUCCESS);
  return NewHandle(Resource::FileHandle,
                   std::make_shared<FileObject>(descriptor, std::move(host), link, appending, type));
}

// What the platform has in place of the host's special files (see
// CreateFileW): a pipe for a FIFO or socket, a device for a character
// device; FILE_TYPE_UNKNOWN for a block device, which it never has in a
// folder.
DWORD TypeOfSpecialFile(mode_t mode) {
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return FILE_TYPE_PIPE;
  if (S_ISCHR(mode)) return FILE_TYPE_CHAR;
  if (S_ISBLK(mode)) return FILE_TYPE_UNKNOWN;
  return FILE_TYPE_DISK;
}

}  // namespace

HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                          DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  if (!fileName || !*fileName) return Invalid(ERROR_PATH_NOT_FOUND);
  if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING)
    return Invalid(ERROR_INVALID_PARAMETER);
  if (DWORD code = ERROR_ACCESS_DENIED; ShouldFail("CreateFileW", code)) return Invalid(code);
  auto host = MapPath(fileName);
  if (!host) return Invalid(ERROR_PATH_NOT_FOUND);

  const bool openLinkItself = (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
  const bool backupSemantics = (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) != 0;
  const bool writes = (desiredAccess & kWriteAccess) != 0;
  const bool reads = (desiredAccess & kReadAccess) != 0;
  const bool creates = creationDisposition == CREATE_NEW || creationDisposition == CREATE_ALWAYS ||
                       creationDisposition == OPEN_ALWAYS;
  const bool truncate = creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING;
  if (creationDisposition == TRUNCATE_EXISTING && !writes) return Invalid(ERROR_INVALID_PARAMETER);
  // Without data access the file is only asked about: no data descriptor,
  // no sharing to hold (a file that must be made is still made).
  const bool queryOnly = !reads && !writes && !creates;

  // Never waiting: the host would wait in the open of a FIFO for the other
  // end, and of some devices for the device; the platform's open of a pipe
  // or device does not.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (openLinkItself ? O_NOFOLLOW : 0);
  if (queryOnly) flags |= O_PATH;
  else flags |= (reads && writes) ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  // Appending alone, without the right to write anywhere else, is the
  // host's append mode.
  const bool appendOnly =
      (desiredAccess & FILE_APPEND_DATA) && !(desiredAccess & (GENERIC_WRITE | FILE_WRITE_DATA));
  if (appendOnly) flags |= O_APPEND;

  // The file is opened first and looked at afterwards, through its
  // descriptor: no second look-up by name, which also could not tell
  // whether the file that it saw is the one opened.
  bool existed = true;
  int descriptor = -1;
  if (creationDisposition != CREATE_NEW) descriptor = ::open(host->c_str(), flags);
  if (creationDisposition == CREATE_NEW || (descriptor < 0 && errno == ENOENT && creates)) {
    existed = false;
    descriptor = ::open(host->c_str(), flags | O_CREAT | O_EXCL, 0644);
    // Made by someone else meanwhile: then it is opened as it is.
    if (descriptor < 0 && errno == EEXIST && creationDisposition != CREATE_NEW) {
      existed = true;
      descriptor = ::open(host->c_str(), flags);
    }
  }
  struct stat status;
  bool isFolder = false, isLink = false;
  DWORD type = FILE_TYPE_DISK;
  if (descriptor < 0) {
    if (errno == ELOOP && openLinkItself) isLink = true;  // a link in the last place, to be opened itself
    else if (errno == EISDIR) isFolder = true;            // a folder opened for writing
    else return Invalid(ErrorOf(errno, *host));
  } else {
    // Opening for reading or for nothing at all gives no error for a folder
    // or, asked for itself, a link.
    if (::fstat(descriptor, &status) != 0) status.st_mode = 0;
    isFolder = S_ISDIR(status.st_mode);
    isLink = S_ISLNK(status.st_mode);
    type = TypeOfSpecialFile(status.st_mode);
  }
  if (isLink) {
    if (descriptor >= 0) ::close(descriptor);
    if (creationDisposition == CREATE_NEW) return Invalid(ERROR_FILE_EXISTS);
    descriptor = ::open(host->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return Invalid(ErrorOf(errno, *host));
    return NewFileHandle(descriptor, *host, true);
  }
  if (isFolder) {
    if (descriptor >= 0) ::close(descriptor);
    if (!backupSemantics || truncate) return Invalid(ERROR_ACCESS_DENIED);
    if (creationDisposition == CREATE_NEW) return Invalid(ERROR_FILE_EXISTS);
    descriptor = ::open(host->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (openLinkItself ? O_NOFOLLOW : 0));
    if (descriptor < 0) return Invalid(ErrorOf(errno, *host));
    return NewFileHandle(descriptor, *host, false);
  }

  if (type == FILE_TYPE_UNKNOWN) {
    ::close(descriptor);
    return Invalid(ERROR_ACCESS_DENIED);
  }
  if (type != FILE_TYPE_DISK) {
    // Sharing and truncation are for files; reads and writes of a pipe or
    // device wait as the platform's do.
    if (!queryOnly) ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return NewFileHandle(descriptor, *host, false, appendOnly, type);
  }
  if (!queryOnly) ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  int lock = queryOnly ? 0 : SharingLock(desiredAccess, shareMode);
  if (lock && ::flock(descriptor, lock | LOCK_NB) != 0) {
    ::close(descriptor);
    return Invalid(ERROR_SHARING_VIOLATION);
  }
  // Only once the file is held, so that a refused open destroys nothing.
  if (truncate && existed && ::ftruncate(descriptor, 0) != 0) {
    ::close(descriptor);
    return Invalid(ERROR_ACCESS_DENIED);
  }
  HANDLE handle = NewFileHandle(descriptor, *host, false, appendOnly);
  if (existed && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS))
    SetLastError(ERROR_ALREADY_EXISTS);
  return handle;
}

BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  auto object = Lookup<FileObject>(file, Resource::FileHandle);
  if (!object) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!information) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (ShouldFail("GetFileInformationByHandle")) return Fail(ERROR_ACCESS_DENIED, FALSE);
  struct stat status;
  if (::fstat(object->descriptor, &status) != 0) return Fail(ERROR_ACCESS_DENIED, FALSE);
  std::memset(information, 0, sizeof *information);
  DWORD attributes = 0;
  if (S_ISLNK(status.st_mode)) {
    // A link to a folder is a folder link, as on the platform.
    std::error_code error;
    attributes = FILE_ATTRIBUTE_REPARSE_POINT |
                 (std::filesystem::is_directory(object->host, error) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
  } else {
    attributes = S_ISDIR(status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  }
  information->dwFileAttributes = attributes;
  information->ftCreationTime = FileTimeOf(status.st_ctim);
  information->ftLastAccessTime = FileTimeOf(status.st_atim);
  information->ftLastWriteTime = FileTimeOf(status.st_mtim);
  information->dwVolumeSerialNumber = static_cast<DWORD>(status.st_dev);
  auto size = static_cast<std::uint64_t>(S_ISREG(status.st_mode) ? status.st_size : 0);
  information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  information->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  // The host counts a folder's entries that name it; the platform's folders
  // have no hard links.
  information->nNumberOfLinks = S_ISDIR(status.st_mode) ? 1u : static_cast<DWORD>(status.st_nlink);
  auto index = static_cast<std::uint64_t>(status.st_ino);
  information->nFileIndexHigh = static_cast<DWORD>(index >> 32);
  information->nFileIndexLow = static_cast<DWORD>(index & 0xFFFFFFFFu);
  return TRUE;
}

DWORD WINAPI GetFileType(HANDLE file) {
  auto object = Lookup<FileObject>(file, Resource::FileHandle);
  if (!object) return Fail(ERROR_INVALID_HANDLE, DWORD{FILE_TYPE_UNKNOWN});
  if (ShouldFail("GetFileType")) return Fail(ERROR_INVALID_HANDLE, DWORD{FILE_TYPE_UNKNOWN});
  SetLastError(ERROR_SUCCESS);
  return object->type;
}

DWORD WINAPI GetFinalPathNameByHandleW(HANDLE file, LPWSTR filePath, DWORD filePathSize, DWORD flags) {
  auto object = Lookup<FileObject>(file, Resource::FileHandle);
  if (!object) return Fail(ERROR_INVALID_HANDLE, 0u);
  if (flags & ~(FILE_NAME_OPENED | 0x7u)) return Fail(ERROR_INVALID_PARAMETER, 0u);
  DWORD volume = flags & 0x7u;
  if (volume != VOLUME_NAME_DOS && volume != VOLUME_NAME_NONE) return Fail(ERROR_NOT_SUPPORTED, 0u);
  if (!filePath && filePathSize) return Fail(ERROR_INVALID_PARAMETER, 0u);
  if (ShouldFail("GetFinalPathNameByHandleW")) return Fail(ERROR_ACCESS_DENIED, 0u);
  // The host knows where the descriptor really is: every link resolved but
  // a link opened itself, which is where it stands.
  char resolved[PATH_MAX];
  ssize_t length = ::readlinkat(DescriptorFolder(), std::to_string(object->descriptor).c_str(), resolved, sizeof resolved);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof resolved) return Fail(ERROR_PATH_NOT_FOUND, 0u);
  auto windows = WindowsPathOf(std::string(resolved, static_cast<size_t>(length)));
  if (!windows) return Fail(ERROR_PATH_NOT_FOUND, 0u);
  std::u16string path = volume == VOLUME_NAME_DOS ? u"\\\\?\\" + *windows : windows->substr(2);
  if (path.size() >= filePathSize) return Fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<DWORD>(path.size() + 1));
  std::memcpy(filePath, path.data(), path.size() * sizeof(WCHAR));
  filePath[path.size()] = 0;
  return static_cast<DWORD>(path.size());
}

int _open_osfhandle(std::intptr_t osHandle, int flags) {
  HANDLE handle = reinterpret_cast<HANDLE>(osHandle);
  auto object = Lookup<FileObject>(handle, Resource::FileHandle);
  if (!object) {
    errno = EBADF;
    return -1;
  }
  if (ShouldFail("_open_osfhandle")) {
    errno = EMFILE;
    return -1;
  }
  int descriptor = std::exchange(object->descriptor, -1);
  bool appending = object->appending;
  CloseHandleOfKind(handle, Resource::FileHandle);
  if ((flags & _O_APPEND) && !appending) {
    int status = ::fcntl(descriptor, F_GETFL);
    if (status >= 0) ::fcntl(descriptor, F_SETFL, status | O_APPEND);
  }
  return descriptor;
}

FILE* _wfdopen(int descriptor, LPCWSTR mode) {
  if (!mode || descriptor < 0) {
    errno = EINVAL;
    return nullptr;
  }
  if (ShouldFail("_wfdopen")) {
    errno = EMFILE;
    return nullptr;
  }
  // The host's streams know no text mode: "t" is dropped, as "b" means
  // nothing to them either.
  std::string narrow;
  for (const WCHAR* m = mode; *m && *m != u','; ++m)
    if (*m == u'r' || *m == u'w' || *m == u'a' || *m == u'+' || *m == u'b') narrow += static_cast<char>(*m);
  return ::fdopen(descriptor, narrow.c_str());
}

int _write(int descriptor, const void* buffer, unsigned count) {
  if (ShouldFail("_write")) {
    errno = ENOSPC;
    return -1;
  }
  return static_cast<int>(::write(descriptor, buffer, count));
}

int _close(int descriptor) { return ::close(descriptor); }
