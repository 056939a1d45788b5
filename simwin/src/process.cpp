// Process creation in a user's session: a real host process started with
// posix_spawn (no shell), waits on it, and its exit code.
//
// Reaping: every started process gets a watcher thread of its own that
// blocks in waitpid for exactly that pid and records the exit. The child is
// therefore reaped the moment it ends, whether or not anyone holds a handle
// or waits; WaitForSingleObject only waits for the watcher's signal. When
// this process ends first, the child is handed to the host's init (or
// subreaper) like any orphan and still never stays a zombie.
#include "interpreter.h"
#include "session_internal.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

using namespace simwin::detail;

namespace {

struct ChildState {
  pid_t pid = 0;
  std::mutex mutex;
  std::condition_variable ended;
  bool exited = false;
  DWORD exitCode = STILL_ACTIVE;
};

struct ProcessObject : HandleObject {
  std::shared_ptr<ChildState> child;
};

void Watch(std::shared_ptr<ChildState> child) {
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(child->pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  DWORD code = 0;
  if (result == child->pid) {
    if (WIFEXITED(status)) code = static_cast<DWORD>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) code = 128u + static_cast<DWORD>(WTERMSIG(status));
  }
  std::lock_guard lock(child->mutex);
  child->exited = true;
  child->exitCode = code;
  child->ended.notify_all();
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Where the program name at the start of a command line ends, as the
// platform's splitting takes it: after its closing quote, or at the first
// blank, without any backslash rule.
size_t ProgramNameEnd(std::u16string_view line) {
  if (!line.empty() && line[0] == u'"') {
    size_t close = line.find(u'"', 1);
    return close == std::u16string_view::npos ? line.size() : close + 1;
  }
  size_t end = 0;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  return end;
}

// The arguments after the program name, split as the platform's
// CommandLineToArgvW splits them: the program name runs to its closing
// quote or to the first blank; then blanks separate arguments outside
// quotes, 2n backslashes before a quote give n backslashes and the quote
// opens or closes, 2n+1 give n backslashes and a literal quote, other
// backslashes are literal, and "" inside quotes is one literal quote.
std::vector<std::u16string> SplitArguments(std::u16string_view line) {
  size_t i = ProgramNameEnd(line);
  std::vector<std::u16string> arguments;
  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::u16string argument;
    bool quoted = false;
    while (i < line.size() && (quoted || !IsBlank(line[i]))) {
      if (line[i] == u'\\') {
        size_t slashes = 0;
        while (i < line.size() && line[i] == u'\\') {
          ++slashes;
          ++i;
        }
        if (i < line.size() && line[i] == u'"') {
          argument.append(slashes / 2, u'\\');
          if (slashes % 2 == 1) {
            argument += u'"';
            ++i;
          }
        } else {
          argument.append(slashes, u'\\');
        }
      } else if (line[i] == u'"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          argument += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument += line[i++];
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

// The program name at the start of a command line, without its quotes.
std::u16string ProgramNameOf(std::u16string_view line) {
  std::u16string_view name = line.substr(0, ProgramNameEnd(line));
  if (!name.empty() && name.front() == u'"') {
    name.remove_prefix(1);
    // An unclosed quote runs to the end of the line.
    if (!name.empty() && name.back() == u'"') name.remove_suffix(1);
  }
  return std::u16string(name);
}

bool HasExtension(std::u16string_view path) {
  size_t slash = path.find_last_of(u"\\/");
  size_t dot = path.rfind(u'.');
  return dot != std::u16string_view::npos && (slash == std::u16string_view::npos || dot > slash);
}

// The platform's limits on a creation call: the command line holds at most
// 32,767 units with its terminator, and without an application name the
// program's name in it at most MAX_PATH with its terminator.
constexpr size_t kCommandLineUnits = 32767;

// What the host's kernel reads of a script to find its interpreter, and
// how many interpreters deep it follows.
constexpr size_t kScriptHeadBytes = 256;
constexpr int kScriptDepth = 4;

// The interpreter that a script's #! line names, read as the host's kernel
// reads it (binfmt_script): the first 256 bytes, the line up to its LF,
// blanks (spaces, tabs) skipped after "#!", the name up to the next blank
// or NUL. A CR is no blank there, so a script saved with CR LF line ends
// names "/bin/sh\r", which is not there. Empty for a line that names none,
// or one whose name the 256 bytes cut.
std::string ScriptInterpreterOf(const std::string& head) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  auto ends = [&](char c) { return blank(c) || c == '\0'; };
  size_t end = head.find('\n');
  if (end == std::string::npos) {
    // No line end: the name must end within the bytes read.
    size_t name = 2;
    while (name < head.size() && blank(head[name])) ++name;
    size_t stop = name;
    while (stop < head.size() && !ends(head[stop])) ++stop;
    if (name >= head.size() || (stop >= head.size() && head.size() >= kScriptHeadBytes)) return std::string();
    end = head.size();
  }
  while (end > 2 && blank(head[end - 1])) --end;
  size_t name = 2;
  while (name < end && blank(head[name])) ++name;
  size_t stop = name;
  while (stop < end && !ends(head[stop])) ++stop;
  return head.substr(name, stop - name);
}

// What simwin starts as a program: a host program, since every process it
// creates is one. The file must hold what the host runs, an ELF image for
// the host's own machine (another machine's is
// ERROR_EXE_MACHINE_TYPE_MISMATCH) or a script whose #! line names an
// interpreter that is itself such a program (at most kScriptDepth deep, as
// the kernel allows); anything else is no program, ERROR_BAD_EXE_FORMAT, as
// the platform answers for a file that is no image of its own. A program
// must then be executable for the host's account: the execute bit stands
// for the platform's execute right, so without it the answer is the
// platform's for a right denied, ERROR_ACCESS_DENIED. 0: a program. The
// one rule of both GetBinaryTypeW and CreateProcessAsUserW, so that what
// the one says the other does.
DWORD ProgramFileProblemOf(const std::filesystem::path& host, int depth = 0) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(host, error)) return ERROR_FILE_NOT_FOUND;
  auto head = [](const std::filesystem::path& path, size_t count) {
    std::string bytes(count, '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
  };
  std::string bytes = head(host, kScriptHeadBytes);
  // e_ident (class at 4, data at 5) and e_machine at 18.
  auto isElf = [](const std::string& image) { return image.size() >= 20 && image.compare(0, 4, "\x7f" "ELF") == 0; };
  if (bytes.rfind("#!", 0) == 0) {
    std::string interpreter = ScriptInterpreterOf(bytes);
    if (interpreter.empty() || depth >= kScriptDepth ||
        ProgramFileProblemOf(std::filesystem::path(interpreter), depth + 1) != 0)
      return ERROR_BAD_EXE_FORMAT;
  } else {
    if (!isElf(bytes)) return ERROR_BAD_EXE_FORMAT;
    static const std::string own = head("/proc/self/exe", 20);
    if (isElf(own) && (bytes[4] != own[4] || bytes[5] != own[5] || bytes.compare(18, 2, own, 18, 2) != 0))
      return ERROR_EXE_MACHINE_TYPE_MISMATCH;
  }
  return ::access(host.c_str(), X_OK) == 0 ? 0 : ERROR_ACCESS_DENIED;
}

// The host file of a program name, with ".exe" tried for a name without
// extension, as the platform does.
std::optional<std::filesystem::path> FindProgram(std::u16string_view name) {
  if (name.empty()) return std::nullopt;
  std::vector<std::u16string> candidates{std::u16string(name)};
  if (!HasExtension(name)) candidates.push_back(std::u16string(name) + u".exe");
  for (const std::u16string& candidate : candidates) {
    auto host = MapPath(candidate);
    std::error_code error;
    if (host && std::filesystem::is_regular_file(*host, error)) return host;
  }
  return std::nullopt;
}

struct ProgramChoice {
  std::u16string name;  // as the command line gave it
  std::filesystem::path host;
};

// The program that a command line names without an application name: a
// quoted name up to its closing quote, an unquoted one tried at each blank
// in turn, shortest first (which is why an unquoted path with blanks can
// start another program than the one meant).
// A name of MAX_PATH units or more is not looked for: the platform answers
// ERROR_PATH_NOT_FOUND, as Wine does (Windows documents the limit, not the
// code).
std::optional<ProgramChoice> ChooseProgram(std::u16string_view line, DWORD& error) {
  error = ERROR_FILE_NOT_FOUND;
  auto tooLong = [&](const std::u16string& name) {
    if (name.size() < MAX_PATH) return false;
    error = ERROR_PATH_NOT_FOUND;
    return true;
  };
  if (!line.empty() && line[0] == u'"') {
    std::u16string name = ProgramNameOf(line);
    if (tooLong(name)) return std::nullopt;
    auto host = FindProgram(name);
    if (!host) return std::nullopt;
    return ProgramChoice{name, *host};
  }
  size_t end = 0;
  while (true) {
    while (end < line.size() && !IsBlank(line[end])) ++end;
    std::u16string name(line.substr(0, end));
    if (tooLong(name)) return std::nullopt;
    if (auto host = FindProgram(name)) return ProgramChoice{name, *host};
    if (end >= line.size()) return std::nullopt;
    while (end < line.size() && IsBlank(line[end])) ++end;
  }
}

// The console user's DelayedExpansion setting (HKEY_CURRENT_USER) over the
// machine's (HKEY_LOCAL_MACHINE): off unless one of them turns it on.
bool DelayedExpansionOf(DWORD session) {
  if (auto info = FindSession(session); info && info->delayedExpansion) return *info->delayedExpansion;
  return ConfigBool("delayedExpansion", false);
}

nlohmann::json InterpreterJournal(const InterpreterReading& reading) {
  nlohmann::json commands = nlohmann::json::array();
  for (const InterpretedCommand& command : reading.commands) {
    nlohmann::json redirections = nlohmann::json::array();
    for (const Redirection& redirection : command.redirections)
      redirections.push_back({{"operator", ToUtf8(redirection.operatorText)}, {"target", ToUtf8(redirection.target)}});
    commands.push_back({{"command", ToUtf8(command.text)}, {"redirections", redirections}});
  }
  nlohmann::json parameters = nlohmann::json::array();
  for (const std::u16string& parameter : reading.parameters) parameters.push_back(ToUtf8(parameter));
  return {{"commandLine", ToUtf8(reading.commandLine)}, {"commands", commands}, {"parameters", parameters}};
}

// What the interpreter's commands leave on the machine: every output
// redirection makes (or empties, or with >> extends) its file in the
// started process's folder before its command runs, and an echo writes its
// text there. Nothing else of a command other than the batch file's own
// is run.
void PerformOtherCommands(const InterpreterReading& reading, const std::u16string& folder) {
  for (size_t index = 0; index < reading.commands.size(); ++index) {
    const InterpretedCommand& command = reading.commands[index];
    std::optional<std::filesystem::path> output;
    bool append = false;
    for (const Redirection& redirection : command.redirections) {
      if (redirection.operatorText.find(u'>') == std::u16string::npos || redirection.target.empty() ||
          redirection.target[0] == u'&')
        continue;
      std::u16string path = redirection.target;
      bool full = path.size() >= 3 && path[1] == u':';
      if (!full) path = folder + (folder.empty() || folder.back() == u'\\' ? u"" : u"\\") + path;
      output = MapPath(path);
      append = redirection.operatorText.find(u">>") != std::u16string::npos;
      if (output) std::ofstream(*output, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    }
    std::u16string_view text = command.text;
    if (index == 0 || !output || text.size() < 4 || ToLowerAscii(text.substr(0, 4)) != u"echo") continue;
    if (text.size() > 4 && !IsBlank(text[4])) continue;
    std::u16string_view said = text.size() > 5 ? text.substr(5) : std::u16string_view();
    std::ofstream(*output, std::ios::binary | std::ios::app) << ToUtf8(said) << "\r\n";
  }
}

DWORD ErrorOfSpawn(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case E2BIG: return ERROR_INVALID_PARAMETER;
    default: return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// Owns what posix_spawn needs and frees it on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

BOOL WINAPI CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                                 LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                                 BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                                 LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                 LPPROCESS_INFORMATION processInformation) {
  if (ShouldFail("CreateProcessAsUserW")) return Fail(ERROR_ACCESS_DENIED, FALSE);
  if (!startupInfo || !processInformation || (!applicationName && !commandLine))
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto user = Lookup<TokenObject>(token, Resource::Token);
  if (!user) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (user->type != TokenPrimary) return Fail(ERROR_BAD_TOKEN_TYPE, FALSE);

  std::u16string line(Terminated(commandLine));
  if (line.size() >= kCommandLineUnits) return Fail(ERROR_FILENAME_EXCED_RANGE, FALSE);
  DWORD error = ERROR_FILE_NOT_FOUND;
  std::optional<ProgramChoice> program;
  if (applicationName) {
    if (auto host = FindProgram(Terminated(applicationName)))
      program = ProgramChoice{std::u16string(Terminated(applicationName)), *host};
  } else {
    program = ChooseProgram(line, error);
  }
  if (!program) return Fail(error, FALSE);
  if (DWORD problem = ProgramFileProblemOf(program->host)) return Fail(problem, FALSE);

  // The new process starts in the folder given, or else in this process's
  // current folder; the platform refuses a folder that is not there
  // (ERROR_DIRECTORY) rather than start the program anywhere else.
  std::u16string folderName = currentDirectory ? std::u16string(Terminated(currentDirectory))
                                               : FromUtf8(ConfigString("currentDirectory", "C:\\"));
  std::optional<std::filesystem::path> folder = MapPath(folderName);
  std::error_code notThere;
  if (!folder || !std::filesystem::is_directory(*folder, notThere)) {
    if (!currentDirectory)
      ReportMachineProblem("machine.json", "currentDirectory \"" + ToUtf8(folderName) +
                                               "\" is no folder of the machine: no process can be started in it");
    return Fail(ERROR_DIRECTORY, FALSE);
  }

  nlohmann::json childEnvironment = nlohmann::json::object();
  std::vector<std::string> environmentTexts;
  if (environment) {
    childEnvironment = ParseEnvironmentBlock(environment, (creationFlags & CREATE_UNICODE_ENVIRONMENT) != 0);
    for (auto& [name, value] : childEnvironment.items()) environmentTexts.push_back(name + "=" + value.get<std::string>());
  } else {
    for (char** at = environ; at && *at; ++at) {
      std::string entry(*at);
      environmentTexts.push_back(entry);
      size_t equals = entry.find('=');
      if (equals != std::string::npos && equals > 0) childEnvironment[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
  }

  // The child parses its own command line: it sees what the platform's
  // splitting gives after the first argument. A batch file is started by
  // the interpreter instead, which reads the line first and hands the
  // batch file its parameters.
  std::optional<InterpreterReading> interpreter;
  std::vector<std::u16string> arguments;
  if (IsBatchFileName(program->name)) {
    interpreter = ReadInterpreterLine(InterpreterCommandLineOf(line), childEnvironment,
                                      DelayedExpansionOf(user->session));
    arguments = interpreter->unquotedParameters;
  } else {
    arguments = SplitArguments(line);
  }

  std::string hostProgram = program->host.string();
  std::vector<std::string> argumentTexts{hostProgram};
  for (const std::u16string& argument : arguments) argumentTexts.push_back(ToUtf8(argument));
  std::vector<char*> argv, envp;
  for (std::string& text : argumentTexts) argv.push_back(text.data());
  argv.push_back(nullptr);
  for (std::string& text : environmentTexts) envp.push_back(text.data());
  envp.push_back(nullptr);

  // No descriptor of this process reaches the child: its standard streams
  // are the null device and everything above them is closed. Its own
  // session keeps it apart from this process's terminal and signals.
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  std::string folderText = folder->string();
  posix_spawn_file_actions_addchdir_np(&setup.actions, folderText.c_str());
  sigset_t noSignals, defaults;
  sigemptyset(&noSignals);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  pid_t pid = 0;
  int spawned = posix_spawn(&pid, hostProgram.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (spawned != 0) return Fail(ErrorOfSpawn(spawned), FALSE);

  auto child = std::make_shared<ChildState>();
  child->pid = pid;
  std::thread(Watch, child).detach();

  auto processObject = std::make_shared<ProcessObject>();
  processObject->child = child;
  auto threadObject = std::make_shared<ProcessObject>();
  threadObject->child = child;
  processInformation->hProcess = NewHandle(Resource::ProcessHandle, processObject);
  processInformation->hThread = NewHandle(Resource::ThreadHandle, threadObject);
  processInformation->dwProcessId = static_cast<DWORD>(pid);
  processInformation->dwThreadId = static_cast<DWORD>(pid);

  nlohmann::json argumentList = nlohmann::json::array();
  for (size_t i = 1; i < argumentTexts.size(); ++i) argumentList.push_back(argumentTexts[i]);
  // "pid" is the started process's; "parent" the one that started it.
  nlohmann::json members = {{"session", user->session},
                            {"user", ToUtf8(user->user)},
                            {"desktop", ToUtf8(Terminated(startupInfo->lpDesktop))},
                            {"commandLine", ToUtf8(line)},
                            {"program", hostProgram},
                            {"arguments", argumentList},
                            {"environment", childEnvironment},
                            {"pid", static_cast<long>(pid)},
                            {"parent", static_cast<long>(::getpid())}};
  if (interpreter) {
    members["interpreter"] = InterpreterJournal(*interpreter);
    PerformOtherCommands(*interpreter, folderName);
  }
  Journal("CreateProcessAsUser", std::move(members));
  return TRUE;
}

BOOL WINAPI GetBinaryTypeW(LPCWSTR applicationName, LPDWORD binaryType) {
  if (!applicationName || !binaryType) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (ShouldFail("GetBinaryTypeW")) return Fail(ERROR_ACCESS_DENIED, FALSE);
  auto host = MapPath(Terminated(applicationName));
  if (!host) return Fail(ERROR_PATH_NOT_FOUND, FALSE);
  std::error_code error;
  if (!std::filesystem::exists(*host, error))
    return Fail(std::filesystem::is_directory(host->parent_path(), error) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND,
                FALSE);
  if (DWORD problem = ProgramFileProblemOf(*host)) return Fail(problem, FALSE);
  *binaryType = SCS_64BIT_BINARY;
  return TRUE;
}

namespace {

std::shared_ptr<ChildState> ChildOf(HANDLE handle) {
  if (auto process = Lookup<ProcessObject>(handle, Resource::ProcessHandle)) return process->child;
  if (auto thread = Lookup<ProcessObject>(handle, Resource::ThreadHandle)) return thread->child;
  return nullptr;
}

}  // namespace

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  if (ShouldFail("WaitForSingleObject")) return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
  if (auto taken = WaitForMutex(handle, milliseconds)) return *taken;
  auto child = ChildOf(handle);
  if (!child) return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
  std::unique_lock lock(child->mutex);
  if (milliseconds == INFINITE) {
    child->ended.wait(lock, [&] { return child->exited; });
    return WAIT_OBJECT_0;
  }
  bool ended = child->ended.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return child->exited; });
  return ended ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (ShouldFail("GetExitCodeProcess")) return Fail(ERROR_INVALID_HANDLE, FALSE);
  auto object = Lookup<ProcessObject>(process, Resource::ProcessHandle);
  if (!object || !exitCode) return Fail(ERROR_INVALID_HANDLE, FALSE);
  std::lock_guard lock(object->child->mutex);
  *exitCode = object->child->exitCode;
  return TRUE;
}

LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR commandLine, int* count) {
  if (!count) return Fail(ERROR_INVALID_PARAMETER, static_cast<LPWSTR*>(nullptr));
  if (ShouldFail("CommandLineToArgvW")) return Fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<LPWSTR*>(nullptr));
  std::u16string_view line = Terminated(commandLine);
  std::vector<std::u16string> parts;
  if (line.empty()) {
    parts.push_back(ProgramPath());
  } else {
    parts.push_back(ProgramNameOf(line));
    for (std::u16string& argument : SplitArguments(line)) parts.push_back(std::move(argument));
  }
  size_t bytes = parts.size() * sizeof(LPWSTR);
  for (const std::u16string& part : parts) bytes += (part.size() + 1) * sizeof(WCHAR);
  auto* block = static_cast<LPWSTR*>(LocalAlloc(LMEM_FIXED, bytes));
  if (!block) return nullptr;
  auto* text = reinterpret_cast<WCHAR*>(block + parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    block[i] = text;
    std::memcpy(text, parts[i].data(), parts[i].size() * sizeof(WCHAR));
    text += parts[i].size();
    *text++ = 0;
  }
  *count = static_cast<int>(parts.size());
  return block;
}
