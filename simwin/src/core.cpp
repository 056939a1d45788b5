// The machine folder, fault switch, resource counts, handles and journal.
#include "internal.h"

#include <simwin/control.h>

#include "platform/utf.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace simwin::detail {
namespace {

struct FaultRule {
  bool everyCall = true;
  long callNumber = 0;
  long errorCode = -1;  // the error the call sets, when the rule names one
};

// Everything simwin keeps for the process. Built on first use, which is
// during static initialisation when a global object calls the platform, and
// destroyed last, so its destructor sees every resource that the process
// still holds and can write the exit event.
class State {
 public:
  State() {
    const char* folder = std::getenv("SIMWIN_MACHINE");
    Load(folder && *folder ? std::filesystem::path(folder) : std::filesystem::path());
    const char* fail = std::getenv("SIMWIN_FAIL");
    SetFaults(fail ? fail : "");
  }

  ~State() { WriteExitEvent(); }

  void Load(const std::filesystem::path& folder) {
    auto next = std::make_shared<Machine>();
    std::string problem;
    if (!folder.empty()) {
      next->folder = std::filesystem::absolute(folder);
      std::ifstream in(next->folder / "machine.json");
      if (in) {
        try {
          next->config = nlohmann::json::parse(in);
          if (!next->config.is_object()) throw std::runtime_error("not a JSON object");
        } catch (const std::exception& error) {
          problem = std::string("cannot be read, so the machine is empty: ") + error.what();
          next->config = nlohmann::json::object();
        }
      }
    }
    const std::vector<std::string> refused = SessionEnvironmentProblems(next->config);
    {
      std::lock_guard lock(machineMutex);
      // Machines are kept alive for the process so that references handed
      // out by CurrentMachine stay valid while a test switches machines.
      retired.push_back(next);
      machine = next;
    }
    // Told without the state: this runs while the state is being built.
    if (!problem.empty()) ReportMachineProblemIn(next->folder, "machine.json", problem);
    for (const std::string& variable : refused) ReportMachineProblemIn(next->folder, "machine.json", variable);
  }

  std::shared_ptr<const Machine> Current() {
    std::lock_guard lock(machineMutex);
    return machine;
  }

  void SetFaults(std::string_view faults) {
    std::lock_guard lock(faultMutex);
    rules.clear();
    callCounts.clear();
    size_t start = 0;
    while (start <= faults.size()) {
      size_t end = faults.find(',', start);
      if (end == std::string_view::npos) end = faults.size();
      std::string item(faults.substr(start, end - start));
      while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) item.pop_back();
      while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) item.erase(item.begin());
      if (!item.empty()) {
        FaultRule rule;
        size_t equals = item.find('=');
        if (equals != std::string::npos) {
          rule.errorCode = std::strtol(item.c_str() + equals + 1, nullptr, 10);
          item.resize(equals);
        }
        size_t at = item.find('@');
        if (at != std::string::npos) {
          rule.everyCall = false;
          rule.callNumber = std::strtol(item.c_str() + at + 1, nullptr, 10);
          item.resize(at);
        }
        rules[item].push_back(rule);
      }
      start = end + 1;
    }
    anyRule = !rules.empty();
  }

  // Whether the call fails now; `errorCode` gets the rule's own error, if
  // it names one.
  bool CountCall(std::string_view name, long* errorCode = nullptr) {
    std::lock_guard lock(faultMutex);
    // Looked up by the name as given: a text is made only for a call's
    // first count.
    auto counted = callCounts.find(name);
    if (counted == callCounts.end()) counted = callCounts.emplace(std::string(name), 0).first;
    long number = ++counted->second;
    if (!anyRule) return false;
    auto found = rules.find(name);
    if (found == rules.end()) return false;
    for (const FaultRule& rule : found->second)
      if (rule.everyCall || rule.callNumber == number) {
        if (errorCode && rule.errorCode >= 0) *errorCode = rule.errorCode;
        return true;
      }
    return false;
  }

  long CallCount(std::string_view name) {
    std::lock_guard lock(faultMutex);
    auto found = callCounts.find(std::string(name));
    return found == callCounts.end() ? 0 : found->second;
  }

  std::array<std::atomic<long>, static_cast<size_t>(Resource::Count)> outstanding{};

  std::mutex handleMutex;
  struct HandleEntry {
    Resource kind;
    std::shared_ptr<HandleObject> object;
  };
  std::unordered_map<std::uintptr_t, HandleEntry> handles;
  std::uintptr_t nextHandle = 0x1000;

 private:
  void WriteExitEvent() {
    auto current = Current();
    if (!current || current->folder.empty()) return;
    nlohmann::json counts = nlohmann::json::object();
    for (size_t i = 0; i < outstanding.size(); ++i)
      counts[ResourceName(static_cast<Resource>(i))] = outstanding[i].load();
    Journal("exit", {{"outstanding", counts}});
  }

  std::mutex machineMutex;
  std::shared_ptr<const Machine> machine;
  std::vector<std::shared_ptr<const Machine>> retired;

  std::mutex faultMutex;
  std::map<std::string, std::vector<FaultRule>, std::less<>> rules;
  std::map<std::string, long, std::less<>> callCounts;
  bool anyRule = false;
};

State& TheState() {
  static State state;
  return state;
}

}  // namespace

// --- machine ---------------------------------------------------------------

const Machine& CurrentMachine() { return *TheState().Current(); }
bool HasMachine() { return !CurrentMachine().folder.empty(); }

nlohmann::json ConfigValue(const char* key) {
  const nlohmann::json& config = CurrentMachine().config;
  auto found = config.find(key);
  return found == config.end() ? nlohmann::json() : *found;
}

namespace {

// A member that is there but of another type is an entry the machine cannot
// take: the fallback is used, and the packager is told.
void ReportMemberType(const char* key, const nlohmann::json& value, const char* type) {
  if (!value.is_null()) ReportMachineProblem("machine.json", std::string("\"") + key + "\" is not " + type + ", so it is ignored");
}

}  // namespace

std::string ConfigString(const char* key, const std::string& fallback) {
  nlohmann::json value = ConfigValue(key);
  if (value.is_string()) return value.get<std::string>();
  ReportMemberType(key, value, "a text");
  return fallback;
}

std::int64_t ConfigInt(const char* key, std::int64_t fallback) {
  nlohmann::json value = ConfigValue(key);
  if (value.is_number_integer()) return value.get<std::int64_t>();
  ReportMemberType(key, value, "a whole number");
  return fallback;
}

bool ConfigBool(const char* key, bool fallback) {
  nlohmann::json value = ConfigValue(key);
  if (value.is_boolean()) return value.get<bool>();
  ReportMemberType(key, value, "true or false");
  return fallback;
}

// --- paths -----------------------------------------------------------------

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool IsDeviceName(std::u16string_view name) {
  static const char16_t* const kDevices[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
  for (const char16_t* device : kDevices)
    if (EqualsNoCase(name, device)) return true;
  if (name.size() != 4 || name[3] < u'1' || name[3] > u'9') return false;
  return EqualsNoCase(name.substr(0, 3), u"COM") || EqualsNoCase(name.substr(0, 3), u"LPT");
}

// The DOS device that a path's last component names (NUL, nul.txt,
// "lpt1 .x"): the part before its first dot, without trailing blanks;
// empty when it names none.
std::u16string DeviceOfLastComponent(std::u16string_view part) {
  std::u16string_view base = part.substr(0, part.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  return IsDeviceName(base) ? std::u16string(base) : std::u16string();
}

// The components after a root, made whole as the platform makes them: runs
// of separators are one, "." goes, ".." takes the component before it (never
// the root); then a component that is not the last loses one trailing dot,
// and the last loses every trailing dot and blank. A last component that
// loses everything leaves the path ending in its separator.
struct WholeComponents {
  std::vector<std::u16string> parts;
  bool endsInSeparator = false;
};

void FoldComponents(std::u16string_view text, WholeComponents& whole) {
  std::vector<std::u16string>& parts = whole.parts;
  whole.endsInSeparator = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    std::u16string part(text.substr(start, end - start));
    bool last = end >= text.size();
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
      whole.endsInSeparator = !last;
    } else if (part == u".") {
      whole.endsInSeparator = !last;
    } else if (part.empty()) {
      whole.endsInSeparator = whole.endsInSeparator || last;
    } else {
      if (last) {
        while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.pop_back();
      } else if (part.back() == u'.') {
        part.pop_back();
      }
      whole.endsInSeparator = !last || part.empty();
      if (!part.empty()) parts.push_back(std::move(part));
    }
    start = end + 1;
  }
}

std::u16string CurrentDirectory() { return FromUtf8(ConfigString("currentDirectory", "C:\\")); }

std::u16string JoinWhole(std::u16string root, const WholeComponents& whole) {
  for (size_t i = 0; i < whole.parts.size(); ++i) {
    if (i > 0 || root.empty() || !IsSeparator(root.back())) root += u'\\';
    root += whole.parts[i];
  }
  if (whole.endsInSeparator && !whole.parts.empty()) root += u'\\';
  return root;
}

}  // namespace

std::optional<std::u16string> FullPathText(std::u16string_view path) {
  if (path.empty()) return std::nullopt;
  std::u16string root;
  WholeComponents whole;
  bool twoSeparators = path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
  if (twoSeparators && path.size() >= 4 && (path[2] == u'.' || path[2] == u'?') && IsSeparator(path[3])) {
    // A device path: its first component (a drive, a device) is its root.
    std::u16string_view rest = path.substr(4);
    size_t end = rest.find_first_of(u"\\/");
    root = std::u16string(u"\\\\") + path[2] + u'\\' + std::u16string(rest.substr(0, end));
    if (end != std::u16string_view::npos) FoldComponents(rest.substr(end + 1), whole);
    return JoinWhole(root, whole);
  }
  if (twoSeparators) {
    // \\server\share is the root of a UNC path.
    std::u16string_view rest = path.substr(2);
    size_t server = rest.find_first_of(u"\\/");
    if (server == std::u16string_view::npos) return u"\\\\" + std::u16string(rest);
    size_t share = rest.find_first_of(u"\\/", server + 1);
    root = u"\\\\" + std::u16string(rest.substr(0, server)) + u'\\' +
           std::u16string(rest.substr(server + 1, share == std::u16string_view::npos ? share : share - server - 1));
    if (share != std::u16string_view::npos) FoldComponents(rest.substr(share + 1), whole);
    return JoinWhole(root, whole);
  }
  std::u16string text;
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == u':') {
    if (path.size() >= 3 && IsSeparator(path[2])) {
      text = path;
    } else {
      // Drive-relative: the current folder when it is on that drive, else
      // the drive's root.
      std::u16string current = CurrentDirectory();
      bool sameDrive = current.size() >= 2 && current[1] == u':' && (current[0] | 0x20) == (path[0] | 0x20);
      text = (sameDrive ? current : std::u16string(path.substr(0, 2)) + u'\\') + u'\\' + std::u16string(path.substr(2));
    }
  } else {
    std::u16string current = CurrentDirectory();
    if (current.size() < 3 || !IsDriveLetter(current[0]) || current[1] != u':') return std::nullopt;
    text = IsSeparator(path[0]) ? current.substr(0, 2) + std::u16string(path) : current + u'\\' + std::u16string(path);
  }
  root = text.substr(0, 2) + u'\\';
  FoldComponents(std::u16string_view(text).substr(3), whole);
  if (!whole.endsInSeparator && !whole.parts.empty()) {
    std::u16string device = DeviceOfLastComponent(whole.parts.back());
    if (!device.empty()) return u"\\\\.\\" + device;
  }
  return JoinWhole(root, whole);
}

std::optional<WindowsPath> ParseWindowsPath(std::u16string_view path) {
  auto whole = FullPathText(path);
  // UNC paths, device paths and DOS devices name nothing in drives/.
  if (!whole || whole->size() < 3 || !IsDriveLetter((*whole)[0]) || (*whole)[1] != u':') return std::nullopt;
  WindowsPath result;
  result.drive = static_cast<char>((*whole)[0] | 0x20);
  std::u16string_view rest = std::u16string_view(*whole).substr(3);
  while (!rest.empty()) {
    size_t end = rest.find(u'\\');
    std::u16string_view part = rest.substr(0, end);
    // A component that trimming made "." or ".." ("..." is ".." once its
    // dot goes) names no entry: the platform calls the name invalid.
    if (part == u"." || part == u"..") return std::nullopt;
    if (!part.empty()) result.components.emplace_back(part);
    rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
  }
  result.namesFolder = !result.components.empty() && whole->back() == u'\\';
  return result;
}

std::optional<std::filesystem::path> MapPath(std::u16string_view path) {
  const Machine& machine = CurrentMachine();
  if (machine.folder.empty()) return std::nullopt;
  for (char16_t c : path)
    if (c == 0 || c == u'*' || c == u'?' || c == u'<' || c == u'>' || c == u'|' || c == u'"') return std::nullopt;
  auto parsed = ParseWindowsPath(path);
  if (!parsed) return std::nullopt;
  std::filesystem::path host = machine.folder / "drives" / std::string(1, parsed->drive);
  bool exists = true;
  for (const std::u16string& component : parsed->components) {
    std::string name = ToUtf8(component);
    if (exists) {
      std::error_code error;
      std::filesystem::path exact = host / name;
      if (std::filesystem::exists(exact, error)) {
        host = exact;
        continue;
      }
      bool matched = false;
      for (std::filesystem::directory_iterator it(host, error), end; !error && it != end; it.increment(error)) {
        std::u16string candidate = FromUtf8(it->path().filename().string());
        if (EqualsNoCase(candidate, component)) {
          host = it->path();
          matched = true;
          break;
        }
      }
      if (matched) continue;
      exists = false;
    }
    host /= name;
  }
  // The host's kernel, as the platform, opens "file/" as nothing.
  if (parsed->namesFolder) host /= "";
  return host;
}

// --- faults ----------------------------------------------------------------

bool ShouldFail(std::string_view callName) { return TheState().CountCall(callName); }

bool ShouldFail(std::string_view callName, DWORD& errorCode) {
  long code = -1;
  if (!TheState().CountCall(callName, &code)) return false;
  if (code >= 0) errorCode = static_cast<DWORD>(code);
  return true;
}

// --- resources -------------------------------------------------------------

const char* ResourceName(Resource kind) {
  switch (kind) {
    case Resource::PrinterHandle: return "printerHandles";
    case Resource::RegistryKey: return "registryKeys";
    case Resource::Token: return "tokens";
    case Resource::Profile: return "profiles";
    case Resource::EnvironmentBlock: return "environmentBlocks";
    case Resource::HeapBlock: return "heapBlocks";
    case Resource::LocalBlock: return "localBlocks";
    case Resource::FindHandle: return "findHandles";
    case Resource::ProcessHandle: return "processHandles";
    case Resource::ThreadHandle: return "threadHandles";
    case Resource::ComInitialisation: return "comInitialisations";
    case Resource::WtsMemory: return "wtsMemory";
    case Resource::ComInstance: return "comInstances";
    case Resource::FileHandle: return "fileHandles";
    case Resource::MutexHandle: return "mutexHandles";
    case Resource::BoundaryDescriptor: return "boundaryDescriptors";
    case Resource::NamespaceHandle: return "namespaceHandles";
    case Resource::Count: break;
  }
  return "unknown";
}

void Acquired(Resource kind) { ++TheState().outstanding[static_cast<size_t>(kind)]; }
void Released(Resource kind) { --TheState().outstanding[static_cast<size_t>(kind)]; }

HANDLE NewHandle(Resource kind, std::shared_ptr<HandleObject> object) {
  State& state = TheState();
  std::lock_guard lock(state.handleMutex);
  std::uintptr_t value = state.nextHandle;
  state.nextHandle += 4;
  state.handles[value] = {kind, std::move(object)};
  Acquired(kind);
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle, Resource kind) {
  State& state = TheState();
  std::lock_guard lock(state.handleMutex);
  auto found = state.handles.find(reinterpret_cast<std::uintptr_t>(handle));
  if (found == state.handles.end() || found->second.kind != kind) return nullptr;
  return found->second.object;
}

std::optional<Resource> HandleKind(HANDLE handle) {
  State& state = TheState();
  std::lock_guard lock(state.handleMutex);
  auto found = state.handles.find(reinterpret_cast<std::uintptr_t>(handle));
  if (found == state.handles.end()) return std::nullopt;
  return found->second.kind;
}

bool CloseHandleOfKind(HANDLE handle, Resource kind) {
  std::shared_ptr<HandleObject> object;  // destroyed outside the lock
  State& state = TheState();
  {
    std::lock_guard lock(state.handleMutex);
    auto found = state.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == state.handles.end() || found->second.kind != kind) return false;
    object = std::move(found->second.object);
    state.handles.erase(found);
  }
  Released(kind);
  return true;
}

// --- journal ---------------------------------------------------------------

void Journal(const std::string& eventName, nlohmann::json members) {
  JournalIn(CurrentMachine().folder, eventName, std::move(members));
}

void JournalIn(const std::filesystem::path& folder, const std::string& eventName, nlohmann::json members) {
  if (folder.empty()) return;
  nlohmann::json event = nlohmann::json::object();
  event["event"] = eventName;
  event["pid"] = static_cast<long>(getpid());
  for (auto& [key, value] : members.items()) event[key] = value;
  std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // One write of an O_APPEND descriptor: lines of concurrent processes never
  // interleave.
  std::string path = (folder / "journal.jsonl").string();
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

// --- problems with the machine's files ---------------------------------------

namespace {

// What was told, in order, for MachineProblems.
struct ToldProblems {
  std::mutex mutex;
  std::set<std::string> told;
  std::vector<std::pair<std::filesystem::path, std::string>> inOrder;
};
ToldProblems& Told() {
  static ToldProblems* problems = new ToldProblems;  // never destroyed: told from any thread until the end
  return *problems;
}

}  // namespace

std::vector<std::string> MachineProblemsOf(const std::filesystem::path& folder) {
  ToldProblems& problems = Told();
  std::lock_guard lock(problems.mutex);
  std::vector<std::string> texts;
  for (const auto& [where, text] : problems.inOrder)
    if (where == folder) texts.push_back(text);
  return texts;
}

void ReportMachineProblemIn(const std::filesystem::path& folder, const std::string& file, const std::string& problem) {
  if (folder.empty()) return;
  {
    ToldProblems& problems = Told();
    std::lock_guard lock(problems.mutex);
    if (!problems.told.insert(folder.string() + '\n' + file + '\n' + problem).second) return;
    problems.inOrder.emplace_back(folder, file + ": " + problem);
  }
  std::cerr << "simwin: " << (folder / file).string() << ": " << problem << '\n';
  JournalIn(folder, "machineFile", {{"file", file}, {"problem", problem}});
}

void ReportMachineProblem(const std::string& file, const std::string& problem) {
  ReportMachineProblemIn(CurrentMachine().folder, file, problem);
}

// --- text ------------------------------------------------------------------

std::string ToUtf8(std::u16string_view text) { return platform::utf::ToUtf8(text); }

std::u16string FromUtf8(std::string_view text) { return platform::utf::FromUtf8<char16_t>(text); }

std::u16string ToLowerAscii(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return out;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::u16string_view Terminated(const WCHAR* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

}  // namespace simwin::detail

// --- control ---------------------------------------------------------------

namespace simwin {

void UseMachine(const std::filesystem::path& folder) {
  auto& state = detail::TheState();
  state.Load(folder);
  const char* fail = std::getenv("SIMWIN_FAIL");
  state.SetFaults(fail ? fail : "");
}

std::filesystem::path MachineFolder() { return detail::CurrentMachine().folder; }

void SetFailures(std::string_view faults) { detail::TheState().SetFaults(faults); }

long CallCount(std::string_view name) { return detail::TheState().CallCount(name); }

std::map<std::string, long> OutstandingResources() {
  std::map<std::string, long> counts;
  auto& state = detail::TheState();
  for (size_t i = 0; i < state.outstanding.size(); ++i)
    counts[detail::ResourceName(static_cast<detail::Resource>(i))] = state.outstanding[i].load();
  return counts;
}

long TotalOutstanding() {
  long total = 0;
  for (const auto& [name, count] : OutstandingResources()) total += count;
  return total;
}

std::filesystem::path HostPath(std::u16string_view windowsPath) {
  return detail::MapPath(windowsPath).value_or(std::filesystem::path());
}

std::filesystem::path JournalPath() {
  auto folder = MachineFolder();
  return folder.empty() ? folder : folder / "journal.jsonl";
}

}  // namespace simwin
