#include "worker_process.h"

#include <cstring>

#include "entry.h"
#include "text.h"

#ifdef _WIN32
#include <csignal>

#include "win32.h"
#else
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

// The number of a pipe as text, and back.
std::string NumberText(uintptr_t number) { return std::to_string(static_cast<unsigned long long>(number)); }

bool ParseNumber(std::string_view text, uintptr_t& number) {
  if (text.empty() || text.size() > 20) return false;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const unsigned long long next = value * 10 + static_cast<unsigned long long>(c - '0');
    if (next / 10 != value) return false;
    value = next;
  }
  number = static_cast<uintptr_t>(value);
  return static_cast<unsigned long long>(number) == value;
}

void (*crashReport)(const char* what) = nullptr;

}  // namespace


#ifdef _WIN32

namespace {

std::wstring OwnPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The exceptions that end a process, with what they mean.
const char* FatalException(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "exception 0xC0000005 (an access violation)";
    case EXCEPTION_IN_PAGE_ERROR: return "exception 0xC0000006 (a page that could not be read in)";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "exception 0xC000001D (an illegal instruction)";
    case EXCEPTION_PRIV_INSTRUCTION: return "exception 0xC0000096 (a privileged instruction)";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "exception 0xC0000094 (an integer division by zero)";
    case EXCEPTION_INT_OVERFLOW: return "exception 0xC0000095 (an integer overflow)";
    case EXCEPTION_STACK_OVERFLOW: return "exception 0xC00000FD (a stack overflow)";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "exception 0xC000008C (array bounds exceeded)";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "exception 0x80000002 (a misaligned access)";
    case EXCEPTION_NONCONTINUABLE_EXCEPTION: return "exception 0xC0000025 (a noncontinuable exception)";
    case 0xC0000374: return "exception 0xC0000374 (a corrupted heap)";
    case 0xC0000409: return "exception 0xC0000409 (a stack buffer overrun)";
    default: return nullptr;
  }
}

LONG WINAPI OnException(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  const char* what = FatalException(code);
  if (!what) return EXCEPTION_CONTINUE_SEARCH;
  if (crashReport) crashReport(what);
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_CONTINUE_SEARCH;
}

void OnAbort(int) {
  if (crashReport) crashReport("abort (SIGABRT)");
  TerminateProcess(GetCurrentProcess(), 3);
}

}  // namespace

bool WorkerPipe::Open(std::string_view number) {
  open = ParseNumber(number, pipe);
  // Not handed on to a process that the worker starts.
  if (open) SetHandleInformation(reinterpret_cast<HANDLE>(pipe), HANDLE_FLAG_INHERIT, 0);
  return open;
}

struct WorkerProcess::Native {
  PROCESS_INFORMATION info{};
  HANDLE read = nullptr;
  bool running = false;
  DWORD code = 0;
};

WorkerProcess::WorkerProcess() : native(std::make_unique<Native>()) {}

WorkerProcess::~WorkerProcess() {
  if (native->running) End();
  if (native->read) CloseHandle(native->read);
  if (native->info.hProcess) CloseHandle(native->info.hProcess);
  if (native->info.hThread) CloseHandle(native->info.hThread);
}

bool WorkerProcess::Start(const std::vector<std::string>& arguments, const std::string& pipeOption,
                          std::string* error) {
  const std::wstring program = OwnPath();
  if (program.empty()) {
    if (error) *error = "GetModuleFileNameW failed with error " + std::to_string(GetLastError());
    return false;
  }
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE write = nullptr;
  if (!CreatePipe(&native->read, &write, &inherited, 0)) {
    if (error) *error = "CreatePipe failed with error " + std::to_string(GetLastError());
    return false;
  }
  SetHandleInformation(native->read, HANDLE_FLAG_INHERIT, 0);
  // The worker's standard output and error: this program's standard error.
  HANDLE errors = nullptr;
  const HANDLE own = GetStdHandle(STD_ERROR_HANDLE);
  if (own && own != INVALID_HANDLE_VALUE)
    DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &errors, 0, TRUE, DUPLICATE_SAME_ACCESS);
  std::wstring commandLine = QuoteArgument(program);
  for (const std::string& argument : arguments) commandLine += L" " + QuoteArgument(FromUtf8(argument));
  commandLine += L" " + QuoteArgument(FromUtf8(pipeOption)) + L" " + FromUtf8(NumberText(reinterpret_cast<uintptr_t>(write)));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (errors) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = errors;
    startup.hStdError = errors;
  }
  // Wine has been seen to answer ERROR_INTERNAL_ERROR once in several
  // hundred starts with nothing started; that answer alone is tried again.
  BOOL started = FALSE;
  DWORD failure = ERROR_SUCCESS;
  for (int attempt = 1; attempt <= 3 && !started; ++attempt) {
    started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                             &native->info);
    failure = started ? ERROR_SUCCESS : GetLastError();
    if (failure != ERROR_INTERNAL_ERROR) break;
  }
  CloseHandle(write);
  if (errors) CloseHandle(errors);
  if (!started) {
    if (error) *error = "CreateProcessW failed with error " + std::to_string(failure);
    return false;
  }
  native->running = true;
  return true;
}

bool WorkerProcess::ReadUntilEnd(std::string& text, std::chrono::steady_clock::time_point deadline) {
  char buffer[4096];
  for (;;) {
    DWORD available = 0;
    const BOOL peeked = PeekNamedPipe(native->read, nullptr, 0, nullptr, &available, nullptr);
    if (peeked && available > 0) {
      DWORD got = 0;
      if (ReadFile(native->read, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr) && got)
        text.append(buffer, got);
      continue;
    }
    // Ended and read to the end: a process of the worker's own that holds
    // the pipe still keeps nothing waiting.
    const bool gone = !peeked || WaitForSingleObject(native->info.hProcess, 0) == WAIT_OBJECT_0;
    if (gone) {
      if (peeked && PeekNamedPipe(native->read, nullptr, 0, nullptr, &available, nullptr) && available > 0) continue;
      if (native->running) {
        WaitForSingleObject(native->info.hProcess, INFINITE);
        GetExitCodeProcess(native->info.hProcess, &native->code);
        native->running = false;
      }
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    WaitForSingleObject(native->info.hProcess, static_cast<DWORD>(left < 10 ? left : 10));
  }
}

void WorkerProcess::End() {
  if (!native->running) return;
  TerminateProcess(native->info.hProcess, 1);
  WaitForSingleObject(native->info.hProcess, INFINITE);
  GetExitCodeProcess(native->info.hProcess, &native->code);
  native->running = false;
}

WorkerProcess::Ending WorkerProcess::Wait() {
  Ending ending;
  if (native->running) End();
  const char* fatal = FatalException(native->code);
  ending.normal = fatal == nullptr;
  ending.code = static_cast<int>(native->code);
  ending.how = fatal ? fatal : "exit code " + std::to_string(native->code);
  return ending;
}

bool WorkerPipe::Write(const void* bytes, size_t size) const noexcept {
  if (!open) return false;
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    DWORD written = 0;
    const DWORD part = size > 65536 ? 65536 : static_cast<DWORD>(size);
    if (!WriteFile(reinterpret_cast<HANDLE>(pipe), next, part, &written, nullptr) || written == 0) return false;
    next += written;
    size -= written;
  }
  return true;
}

void OnCrash(void (*report)(const char* what)) {
  crashReport = report;
  // No dialog, no debugger: the process ends and its parent tells why.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  AddVectoredExceptionHandler(1, &OnException);
  std::signal(SIGABRT, &OnAbort);
}

void ReadyForCrashOnThisThread() noexcept {
  // The exception handler runs on the stack that the system keeps back
  // past a thread's guard page.
}

void EndProcessNow(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  for (;;) {
  }
}

#else

namespace {

// The descriptor that the worker's pipe has in the worker.
constexpr int kWorkerDescriptor = 3;

struct FatalSignal {
  int number;
  const char* what;
};
constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "signal SIGSEGV (an invalid memory access)"},
    {SIGBUS, "signal SIGBUS (a bus error)"},
    {SIGILL, "signal SIGILL (an illegal instruction)"},
    {SIGFPE, "signal SIGFPE (an arithmetic error)"},
    {SIGABRT, "signal SIGABRT (an abort)"},
    {SIGTRAP, "signal SIGTRAP (a trap)"},
    {SIGSYS, "signal SIGSYS (a bad system call)"},
};

void OnSignal(int number) {
  for (const FatalSignal& fatal : kFatalSignals) {
    if (fatal.number == number && crashReport) crashReport(fatal.what);
  }
  // The handler was reset as it was entered: the signal ends the process.
  raise(number);
}

std::string OwnPath() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return {};
    if (static_cast<size_t>(length) < path.size()) {
      path.resize(static_cast<size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

bool WorkerPipe::Open(std::string_view number) {
  open = ParseNumber(number, pipe) && pipe <= 0x7fffffff && fcntl(static_cast<int>(pipe), F_GETFD) >= 0;
  // Not handed on to a program that the worker starts.
  if (open) fcntl(static_cast<int>(pipe), F_SETFD, FD_CLOEXEC);
  return open;
}

struct WorkerProcess::Native {
  pid_t pid = -1;
  int read = -1;
  bool running = false;
  int status = 0;
};

WorkerProcess::WorkerProcess() : native(std::make_unique<Native>()) {}

WorkerProcess::~WorkerProcess() {
  if (native->running) End();
  if (native->read >= 0) close(native->read);
}

bool WorkerProcess::Start(const std::vector<std::string>& arguments, const std::string& pipeOption,
                          std::string* error) {
  const std::string program = OwnPath();
  if (program.empty()) {
    if (error) *error = std::string("cannot read /proc/self/exe: ") + std::strerror(errno);
    return false;
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    if (error) *error = std::string("pipe2 failed: ") + std::strerror(errno);
    return false;
  }
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  words.push_back(pipeOption);
  words.push_back(NumberText(kWorkerDescriptor));
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    if (error) *error = std::string("fork failed: ") + std::strerror(errno);
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  if (pid == 0) {
    // The child: only what may run between fork and exec.
    if (ends[1] == kWorkerDescriptor) {
      fcntl(kWorkerDescriptor, F_SETFD, 0);
    } else if (dup2(ends[1], kWorkerDescriptor) < 0) {
      _exit(127);
    }
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(ends[1]);
  native->pid = pid;
  native->read = ends[0];
  native->running = true;
  return true;
}

bool WorkerProcess::ReadUntilEnd(std::string& text, std::chrono::steady_clock::time_point deadline) {
  char buffer[4096];
  for (;;) {
    if (native->running) {
      int status = 0;
      if (waitpid(native->pid, &status, WNOHANG) == native->pid) {
        native->status = status;
        native->running = false;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    const auto left = now < deadline ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() : 0;
    // Ended: what it wrote is read to the end (a process of the worker's
    // own that holds the pipe still keeps nothing waiting).
    const int wait = native->running ? static_cast<int>(left < 10 ? left : 10) : 0;
    if (native->read >= 0) {
      pollfd ready{native->read, POLLIN, 0};
      const int polled = poll(&ready, 1, wait);
      if (polled < 0 && errno == EINTR) continue;
      if (polled > 0) {
        const ssize_t got = read(native->read, buffer, sizeof buffer);
        if (got > 0) {
          text.append(buffer, static_cast<size_t>(got));
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // At its end.
        close(native->read);
        native->read = -1;
        continue;
      }
    } else if (native->running && wait > 0) {
      usleep(static_cast<useconds_t>(wait) * 1000);
    }
    if (!native->running) return true;
    if (left == 0) return false;
  }
}

void WorkerProcess::End() {
  if (!native->running) return;
  kill(native->pid, SIGKILL);
  int status = 0;
  while (waitpid(native->pid, &status, 0) < 0 && errno == EINTR) {
  }
  native->status = status;
  native->running = false;
}

WorkerProcess::Ending WorkerProcess::Wait() {
  Ending ending;
  if (native->running) {
    int status = 0;
    while (waitpid(native->pid, &status, 0) < 0 && errno == EINTR) {
    }
    native->status = status;
    native->running = false;
  }
  if (WIFEXITED(native->status)) {
    ending.normal = true;
    ending.code = WEXITSTATUS(native->status);
    ending.how = "exit code " + std::to_string(ending.code);
  } else if (WIFSIGNALED(native->status)) {
    const int number = WTERMSIG(native->status);
    ending.code = 128 + number;
    ending.how = "signal " + std::to_string(number);
    for (const FatalSignal& fatal : kFatalSignals) {
      if (fatal.number == number) ending.how = fatal.what;
    }
    if (number == SIGKILL) ending.how = "signal SIGKILL";
  }
  return ending;
}

bool WorkerPipe::Write(const void* bytes, size_t size) const noexcept {
  if (!open) return false;
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t written = write(static_cast<int>(pipe), next, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    next += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

void ReadyForCrashOnThisThread() noexcept {
  // A stack of its own for the handler, so that an overflow of this
  // thread's stack is reported too; kept for the process's life (a thread
  // that ends leaves it unused).
  thread_local bool ready = false;
  if (ready) return;
  // A thread that has one (a sanitizer's runtime gives each thread its
  // own, and takes it back itself) keeps it.
  stack_t present{};
  if (sigaltstack(nullptr, &present) == 0 && !(present.ss_flags & SS_DISABLE)) {
    ready = true;
    return;
  }
  constexpr size_t kStackSize = 64 * 1024;
  void* alternate = std::malloc(kStackSize);
  if (!alternate) return;
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = kStackSize;
  if (sigaltstack(&stack, nullptr) != 0) {
    std::free(alternate);
    return;
  }
  ready = true;
}

void OnCrash(void (*report)(const char* what)) {
  crashReport = report;
  ReadyForCrashOnThisThread();
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (const FatalSignal& fatal : kFatalSignals) sigaction(fatal.number, &action, nullptr);
}

void EndProcessNow(int code) { _exit(code); }

#endif

}  // namespace platform
