#include "child_process.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "platform/entry.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace testing_support {

#ifdef _WIN32

namespace {

std::wstring Widen(const std::string& text) {
  // MultiByteToWideChar reports a length of zero as an error, so empty text never reaches it.
  if (text.empty()) return std::wstring();
  // The first call only measures. The size is passed explicitly, so no terminating null is counted
  // and `out` gets exactly the converted units.
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

// Quotes one argument by the rules that CommandLineToArgvW undoes.
std::wstring Quote(const std::wstring& argument) { return platform::QuoteArgument(argument); }

// "error 2: The system cannot find the file specified.", for a failure
// that a test reports: the code is what tells why a start failed.
std::string ErrorText(DWORD code) {
  std::string text = "error " + std::to_string(code);
  wchar_t* message = nullptr;
  // With ALLOCATE_BUFFER the call stores the address of its own buffer in `message`, hence the
  // cast of a pointer to a pointer and the LocalFree below.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length > 0 && message) {
    // System messages end in a line break, which would split the one-line error text.
    while (length > 0 && (message[length - 1] == L'\r' || message[length - 1] == L'\n' || message[length - 1] == L' '))
      --length;
    int bytes = WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), narrow.data(), bytes, nullptr, nullptr);
    text += ": " + narrow;
  }
  if (message) LocalFree(message);
  return text;
}

}  // namespace

unsigned long StartTryingAgainOnInternalError(const std::function<unsigned long()>& start, const std::string& program) {
  // Under Wine, on two cores with fresh prefixes, one start in several
  // hundred answered ERROR_INTERNAL_ERROR with nothing started (why is not
  // known; no run of ours reproduced it twice). A few more tries for that
  // answer alone, each told on stderr so that it stays visible; every
  // other failure is the test's answer at once.
  for (int attempt = 1;; ++attempt) {
    unsigned long error = start();
    if (error != ERROR_INTERNAL_ERROR || attempt == 3) return error;
    std::fprintf(stderr, "note: starting %s answered %s; trying again\n", program.c_str(),
                 ErrorText(static_cast<DWORD>(error)).c_str());
  }
}

// `running` means started with the exit code not yet fetched. It stays true after a wait that
// timed out, so Wait can be called again. `info` starts zeroed, which lets the destructor test the
// handles against null.
struct ChildProcess::Native {
  PROCESS_INFORMATION info{};
  bool running = false;
};

namespace {

void StartWindowsProcess(PROCESS_INFORMATION& info, const std::string& program, std::wstring commandLine,
                         const std::map<std::string, std::string>& environment,
                         const std::filesystem::path& outputFile = {}) {
  for (const auto& [name, value] : environment) SetEnvironmentVariableW(Widen(name).c_str(), Widen(value).c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  HANDLE output = INVALID_HANDLE_VALUE;
  if (!outputFile.empty()) {
    // The one handle the child inherits: its standard output.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    output = CreateFileW(outputFile.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE)
      throw std::runtime_error("cannot create " + outputFile.string() + ": " + ErrorText(GetLastError()));
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  BOOL started = FALSE;
  DWORD error = StartTryingAgainOnInternalError(
      [&] {
        started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, output != INVALID_HANDLE_VALUE, 0,
                                 nullptr, nullptr, &startup, &info);
        return started ? ERROR_SUCCESS : GetLastError();
      },
      program);
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  if (!started) throw std::runtime_error("cannot start " + program + ": " + ErrorText(error));
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment)
    : ChildProcess(program, arguments, environment, std::filesystem::path()) {}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment,
                           const std::filesystem::path& outputFile)
    : native(std::make_unique<Native>()) {
  std::wstring commandLine = Quote(Widen(program));
  for (const std::string& argument : arguments) commandLine += L" " + Quote(Widen(argument));
  StartWindowsProcess(native->info, program, commandLine, environment, outputFile);
  native->running = true;
}

ChildProcess::ChildProcess(const std::string& program, const Raw& rawArguments,
                           const std::map<std::string, std::string>& environment)
    : native(std::make_unique<Native>()) {
  StartWindowsProcess(native->info, program, Quote(Widen(program)) + L" " + Widen(rawArguments.text), environment);
  native->running = true;
}

ChildProcess::~ChildProcess() {
  if (native->running) Wait();
  // Wait leaves both handles open, so they are closed only here, after the last use of the process
  // handle.
  if (native->info.hProcess) CloseHandle(native->info.hProcess);
  if (native->info.hThread) CloseHandle(native->info.hThread);
}

// Once the code has been fetched, a further call returns -1, as the code is not kept. Codes above
// the range of int come out negative: 0xC0000005 gives -1073741819.
int ChildProcess::Wait(std::chrono::milliseconds limit) {
  if (!native->running) return -1;
  if (WaitForSingleObject(native->info.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(native->info.hProcess, &code);
  native->running = false;
  return static_cast<int>(code);
}

#else

// Nothing of ours on linux answers a start with an internal error.
unsigned long StartTryingAgainOnInternalError(const std::function<unsigned long()>& start, const std::string&) {
  return start();
}

struct ChildProcess::Native {
  pid_t pid = -1;
  int status = -1;
  bool running = false;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment)
    : ChildProcess(program, arguments, environment, std::filesystem::path()) {}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment,
                           const std::filesystem::path& outputFile)
    : native(std::make_unique<Native>()) {
  std::vector<std::string> envText;
  for (char** entry = environ; *entry; ++entry) {
    std::string text(*entry);
    std::string name = text.substr(0, text.find('='));
    // Inherited entries that the caller replaces are left out, so a name does not appear twice.
    // With PATH in `environment`, the old PATH=... text is dropped and only the new one is added
    // below.
    if (!environment.count(name)) envText.push_back(text);
  }
  for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers refer into the strings of `envText`, so they are taken only after its last
  // push_back: growth would move the strings. The same holds for `argText` and `argv`.
  for (std::string& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText{program};
  argText.insert(argText.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argText) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string output = outputFile.string();
  // The file is opened as descriptor 1 in the child alone; this process's own standard output is
  // untouched.
  if (!output.empty()) posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawn does not search PATH, so `program` must be a path to the file.
  int spawned = posix_spawn(&native->pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error code rather than setting errno, so `spawned` goes to strerror.
  if (spawned != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
  native->running = true;
}

ChildProcess::ChildProcess(const std::string& program, const Raw& rawArguments,
                           const std::map<std::string, std::string>& environment)
    : ChildProcess(program, std::vector<std::string>{rawArguments.text}, environment) {}

ChildProcess::~ChildProcess() {
  // On this side a negative result with `running` still set means the time limit passed. The child
  // is then killed, and the blocking waitpid reaps it so that no zombie remains.
  if (native->running && Wait() < 0 && native->running) {
    kill(native->pid, SIGKILL);
    waitpid(native->pid, nullptr, 0);
  }
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
  if (!native->running) return -1;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    // WNOHANG makes this a poll, repeated about every 2 ms. The deadline is checked after it, so
    // even a limit of zero looks at the child once.
    pid_t done = waitpid(native->pid, &status, WNOHANG);
    if (done == native->pid) {
      native->running = false;
      // A child ended by a signal gives 128 plus its number, as shells do: SIGKILL, 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

#endif

int RunProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment) {
  ChildProcess child(program, arguments, environment);
  // After a time-out the result is already -1, but the destructor of `child` still runs its own
  // wait before the caller gets it.
  return child.Wait();
}

ProgramOutput RunProgramForOutput(const std::string& program, const std::vector<std::string>& arguments,
                                  const std::map<std::string, std::string>& environment) {
  std::random_device seed;
  // The random number keeps runs at the same time from sharing one file.
  std::filesystem::path file = std::filesystem::temp_directory_path() / ("pa-output-" + std::to_string(seed()));
  ProgramOutput result;
  {
    // The inner block ends the life of `child` before the file is read.
    ChildProcess child(program, arguments, environment, file);
    result.exitCode = child.Wait();
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Windows does not remove a file that is still open here, so the stream is closed first.
  in.close();
  result.output = text.str();
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return result;
}

}  // namespace testing_support
