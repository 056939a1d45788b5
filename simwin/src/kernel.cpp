// Kernel calls: last error, the process heap, local blocks, handles, threads,
// time and file search.
#include "internal.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace simwin::detail;

namespace {

thread_local DWORD lastError = 0;

// Every heap and local block carries its size and kind in front of it, so
// that HeapSize answers and a block freed with the wrong call is noticed.
struct BlockHeader {
  std::uint64_t magic;
  std::uint64_t size;
};
constexpr std::uint64_t kHeapMagic = 0x48454150424c4f43ull;   // "HEAPBLOC"
constexpr std::uint64_t kLocalMagic = 0x4c4f43414c424c4bull;  // "LOCALBLK"
static_assert(sizeof(BlockHeader) % alignof(std::max_align_t) == 0);

void* AllocateBlock(std::uint64_t magic, SIZE_T bytes, bool zero) {
  auto* header = static_cast<BlockHeader*>(zero ? std::calloc(1, sizeof(BlockHeader) + bytes)
                                                : std::malloc(sizeof(BlockHeader) + bytes));
  if (!header) return nullptr;
  header->magic = magic;
  header->size = bytes;
  return header + 1;
}

BlockHeader* HeaderOf(LPCVOID block, std::uint64_t magic) {
  if (!block) return nullptr;
  auto* header = const_cast<BlockHeader*>(static_cast<const BlockHeader*>(block) - 1);
  return header->magic == magic ? header : nullptr;
}

HANDLE const kProcessHeap = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x00500000));

struct FindSearch : HandleObject {
  std::vector<WIN32_FIND_DATAW> matches;
  size_t next = 0;
};

void FillFindData(const std::filesystem::path& host, WIN32_FIND_DATAW& data) {
  std::memset(&data, 0, sizeof data);
  std::error_code error;
  bool directory = std::filesystem::is_directory(host, error);
  data.dwFileAttributes = directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!directory) {
    auto size = std::filesystem::file_size(host, error);
    if (!error) {
      data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
      data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    }
  }
  std::u16string name = FromUtf8(host.filename().string());
  size_t count = std::min<size_t>(name.size(), MAX_PATH - 1);
  std::memcpy(data.cFileName, name.data(), count * sizeof(WCHAR));
}

bool WildcardMatch(std::u16string_view pattern, std::u16string_view name) {
  size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
  auto same = [](char16_t a, char16_t b) { return EqualsNoCase(std::u16string_view(&a, 1), std::u16string_view(&b, 1)); };
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

}  // namespace

DWORD WINAPI GetLastError() { return lastError; }
void WINAPI SetLastError(DWORD code) { lastError = code; }

HANDLE WINAPI GetProcessHeap() {
  if (ShouldFail("GetProcessHeap")) return Fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<HANDLE>(nullptr));
  return kProcessHeap;
}

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (heap != kProcessHeap) return Fail(ERROR_INVALID_HANDLE, static_cast<LPVOID>(nullptr));
  if (ShouldFail("HeapAlloc")) return Fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<LPVOID>(nullptr));
  void* block = AllocateBlock(kHeapMagic, bytes, (flags & HEAP_ZERO_MEMORY) != 0);
  if (!block) return Fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<LPVOID>(nullptr));
  Acquired(Resource::HeapBlock);
  return block;
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID block) {
  if (!block) return TRUE;
  BlockHeader* header = HeaderOf(block, kHeapMagic);
  if (heap != kProcessHeap || !header) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  header->magic = 0;
  std::free(header);
  Released(Resource::HeapBlock);
  return TRUE;
}

SIZE_T WINAPI HeapSize(HANDLE heap, DWORD flags, LPCVOID block) {
  BlockHeader* header = HeaderOf(block, kHeapMagic);
  if (heap != kProcessHeap || !header) return Fail(ERROR_INVALID_PARAMETER, static_cast<SIZE_T>(-1));
  return header->size;
}

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
  if (ShouldFail("LocalAlloc")) return Fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<HLOCAL>(nullptr));
  void* block = AllocateBlock(kLocalMagic, bytes, (flags & LMEM_ZEROINIT) != 0);
  if (!block) return Fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<HLOCAL>(nullptr));
  Acquired(Resource::LocalBlock);
  return block;
}

HLOCAL WINAPI LocalFree(HLOCAL block) {
  if (!block) return nullptr;
  BlockHeader* header = HeaderOf(block, kLocalMagic);
  if (!header) return Fail(ERROR_INVALID_HANDLE, block);
  header->magic = 0;
  std::free(header);
  Released(Resource::LocalBlock);
  return nullptr;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  auto kind = HandleKind(handle);
  if (!kind || (*kind != Resource::Token && *kind != Resource::ProcessHandle && *kind != Resource::ThreadHandle &&
                *kind != Resource::FileHandle && *kind != Resource::MutexHandle))
    return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (ShouldFail("CloseHandle")) return Fail(ERROR_INVALID_HANDLE, FALSE);
  return CloseHandleOfKind(handle, *kind) ? TRUE : Fail(ERROR_INVALID_HANDLE, FALSE);
}

DWORD WINAPI GetCurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }
DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

void WINAPI Sleep(DWORD milliseconds) {
  // Sleep cannot fail; the switch only counts the call, so that a test can
  // tell whether a wait slept at all.
  (void)ShouldFail("Sleep");
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

ULONGLONG WINAPI GetTickCount64() {
  using namespace std::chrono;
  return static_cast<ULONGLONG>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

DWORD WINAPI GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

DWORD WINAPI GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart) {
  if (!fileName || !*fileName) return Fail(ERROR_INVALID_NAME, DWORD{0});
  if (ShouldFail("GetFullPathNameW")) return Fail(ERROR_INVALID_NAME, DWORD{0});
  std::optional<std::u16string> whole = FullPathText(fileName);
  if (!whole) return Fail(ERROR_INVALID_NAME, DWORD{0});
  if (whole->size() + 1 > bufferLength || !buffer) return static_cast<DWORD>(whole->size() + 1);
  std::copy(whole->begin(), whole->end(), buffer);
  buffer[whole->size()] = 0;
  if (filePart) {
    size_t slash = whole->find_last_of(u'\\');
    *filePart = slash == std::u16string::npos || slash + 1 == whole->size() ? nullptr : buffer + slash + 1;
  }
  return static_cast<DWORD>(whole->size());
}

HANDLE WINAPI FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
  if (!fileName || !findData) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  if (ShouldFail("FindFirstFileW")) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  std::u16string_view path(fileName);
  size_t slash = path.find_last_of(u"\\/");
  std::u16string_view pattern = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  auto search = std::make_shared<FindSearch>();
  if (pattern.find_first_of(u"*?") == std::u16string_view::npos) {
    // A path that ends in a separator is no name to find: the platform
    // finds nothing for it, folder or file.
    if (pattern.empty()) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    auto host = MapPath(path);
    std::error_code error;
    if (!host || !std::filesystem::exists(*host, error)) {
      // A name in a folder that is not there: the path is what is missing.
      auto folder = slash == std::u16string_view::npos ? std::nullopt : MapPath(path.substr(0, slash + 1));
      bool noFolder = folder && !std::filesystem::is_directory(*folder, error);
      return Fail(noFolder ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
    search->matches.emplace_back();
    FillFindData(*host, search->matches.back());
  } else {
    std::u16string folder(slash == std::u16string_view::npos ? u"." : path.substr(0, slash + 1));
    auto host = MapPath(folder);
    std::error_code error;
    if (!host || !std::filesystem::is_directory(*host, error)) return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
    for (std::filesystem::directory_iterator it(*host, error), end; !error && it != end; it.increment(error)) {
      if (!WildcardMatch(pattern, FromUtf8(it->path().filename().string()))) continue;
      search->matches.emplace_back();
      FillFindData(it->path(), search->matches.back());
    }
    if (search->matches.empty()) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  }
  *findData = search->matches[0];
  search->next = 1;
  return NewHandle(Resource::FindHandle, search);
}

BOOL WINAPI FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW findData) {
  auto search = Lookup<FindSearch>(find, Resource::FindHandle);
  if (!search || !findData) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (search->next >= search->matches.size()) return Fail(ERROR_NO_MORE_FILES, FALSE);
  *findData = search->matches[search->next++];
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE find) {
  return CloseHandleOfKind(find, Resource::FindHandle) ? TRUE : Fail(ERROR_INVALID_HANDLE, FALSE);
}
