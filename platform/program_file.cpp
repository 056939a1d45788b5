#include "program_file.h"

#include "text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// The PE format's own numbers (the COFF header's Machine and
// Characteristics).
constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kMachineArmNt = 0x01C4;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kMachineArm64 = 0xAA64;
constexpr std::uint16_t kMachineIa64 = 0x0200;
constexpr std::uint16_t kExecutableImage = 0x0002;
constexpr std::uint16_t kDll = 0x2000;
// Where the DOS header keeps the offset of the PE signature.
constexpr std::uint32_t kNewHeaderOffsetAt = 0x3C;

constexpr DWORD kBadExeFormat = 193;         // ERROR_BAD_EXE_FORMAT
constexpr DWORD kMachineTypeMismatch = 216;  // ERROR_EXE_MACHINE_TYPE_MISMATCH

std::uint32_t Little(const std::string& bytes, size_t at, size_t count) {
  std::uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

#ifdef _WIN32
// The machine of this build: whatever runs the agent runs images of it.
#if defined(__x86_64__) || defined(_M_X64)
constexpr std::uint16_t kOwnMachine = kMachineAmd64;
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::uint16_t kOwnMachine = kMachineArm64;
#else
constexpr std::uint16_t kOwnMachine = kMachineI386;
#endif

struct FileHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
#endif

}  // namespace

std::string MachineName(std::uint16_t machine) {
  switch (machine) {
    case kMachineI386:
      return "x86";
    case kMachineAmd64:
      return "x64";
    case kMachineArm64:
      return "ARM64";
    case kMachineArmNt:
      return "ARM";
    case kMachineIa64:
      return "Itanium";
  }
  char text[32];
  std::snprintf(text, sizeof text, "machine type 0x%04X", static_cast<unsigned>(machine));
  return text;
}

ProgramFileVerdict InspectPeImage(const std::function<std::string(std::uint32_t, std::uint32_t)>& read,
                                  const std::vector<std::uint16_t>& machines) {
  std::string dos = read(0, kNewHeaderOffsetAt + 4);
  if (dos.size() < 2 || dos.compare(0, 2, "MZ") != 0) return {kBadExeFormat, "no program: it has no MZ header"};
  // Without the PE signature an MZ file is an MS-DOS program, which no
  // 64-bit Windows runs.
  const ProgramFileVerdict dosProgram{kBadExeFormat, "an MS-DOS program, which 64-bit Windows does not run"};
  if (dos.size() < kNewHeaderOffsetAt + 4) return dosProgram;
  // The signature, then the COFF header: Machine (2 bytes) ... Characteristics at 18.
  std::string pe = read(Little(dos, kNewHeaderOffsetAt, 4), 24);
  // The new header of a 16-bit Windows program, or of an OS/2 or virtual
  // device driver image.
  if (pe.compare(0, 2, "NE") == 0)
    return {kBadExeFormat, "a 16-bit Windows program (an NE image), which 64-bit Windows does not run"};
  if (pe.compare(0, 2, "LE") == 0 || pe.compare(0, 2, "LX") == 0)
    return {kBadExeFormat, "an OS/2 or virtual device driver image (" + pe.substr(0, 2) + "), not a Windows program"};
  if (pe.size() < 24 || pe.compare(0, 4, std::string("PE\0\0", 4)) != 0) return dosProgram;
  auto machine = static_cast<std::uint16_t>(Little(pe, 4, 2));
  auto characteristics = static_cast<std::uint16_t>(Little(pe, 22, 2));
  if (characteristics & kDll) return {kBadExeFormat, "a DLL, not a program"};
  if (!(characteristics & kExecutableImage)) return {kBadExeFormat, "an image that is not marked executable"};
  if (std::find(machines.begin(), machines.end(), machine) == machines.end())
    return {kMachineTypeMismatch, "a program for " + MachineName(machine) + ", which this machine does not run"};
  return {0, "a program for " + MachineName(machine)};
}

#ifdef _WIN32

std::vector<std::uint16_t> MachinesThisPlatformRuns() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  std::uint16_t native = 0;
  using IsWow64Process2Call = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  if (auto query = reinterpret_cast<IsWow64Process2Call>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process2")))) {
    USHORT process = 0, machine = 0;
    if (query(GetCurrentProcess(), &process, &machine)) native = machine;
  }
  if (!native) {
    SYSTEM_INFO info;
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
      case PROCESSOR_ARCHITECTURE_AMD64:
        native = kMachineAmd64;
        break;
      case PROCESSOR_ARCHITECTURE_ARM64:
        native = kMachineArm64;
        break;
      case PROCESSOR_ARCHITECTURE_INTEL:
        native = kMachineI386;
        break;
      default:
        native = kOwnMachine;
    }
  }
  std::vector<std::uint16_t> machines{native};
  if (kOwnMachine != native) machines.push_back(kOwnMachine);
  // The 32-bit machines run as guests where the platform offers them; a
  // platform too old to say offers x86 on x64.
  using GuestSupportedCall = HRESULT(WINAPI*)(USHORT, BOOL*);
  auto guests = reinterpret_cast<GuestSupportedCall>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64GuestMachineSupported")));
  for (std::uint16_t guest : {kMachineI386, kMachineArmNt}) {
    if (std::find(machines.begin(), machines.end(), guest) != machines.end()) continue;
    BOOL supported = FALSE;
    if (guests ? SUCCEEDED(guests(guest, &supported)) && supported
               : guest == kMachineI386 && native == kMachineAmd64)
      machines.push_back(guest);
  }
  return machines;
}

ProgramFileVerdict InspectProgramFile(const WCHAR* path, bool startedThroughInterpreter) {
  // The platform starts a batch file with the command interpreter.
  if (startedThroughInterpreter) return {0, "a batch file, which the platform starts with the command interpreter"};
  FileHandle file;
  file.handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file.handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return {error ? error : static_cast<DWORD>(ERROR_FILE_NOT_FOUND), "a file that cannot be read"};
  }
  auto read = [&](std::uint32_t offset, std::uint32_t count) {
    std::string bytes(count, '\0');
    OVERLAPPED at{};
    at.Offset = offset;
    DWORD got = 0;
    if (!ReadFile(file.handle, bytes.data(), count, &got, &at)) got = 0;
    bytes.resize(got);
    return bytes;
  };
  return InspectPeImage(read, MachinesThisPlatformRuns());
}

#else

// The #! line of a script, up to its LF (as the host's kernel reads it,
// within the first 256 bytes); empty for a file that is no script.
std::string ScriptLineOf(const WCHAR* path) {
  FILE* stream = _wfsopen(path, TEXT("rb"), _SH_DENYNO);
  if (!stream) return std::string();
  std::string bytes(256, '\0');
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), stream));
  std::fclose(stream);
  if (bytes.rfind("#!", 0) != 0) return std::string();
  return bytes.substr(0, bytes.find('\n'));
}

// simwin runs no PE image: its programs are the host's.
std::vector<std::uint16_t> MachinesThisPlatformRuns() { return {}; }

ProgramFileVerdict InspectProgramFile(const WCHAR* path, bool startedThroughInterpreter) {
  DWORD type = 0;
  if (GetBinaryTypeW(path, &type))
    return {0, startedThroughInterpreter ? "a host program, which simwin starts as a batch file, through the command "
                                           "interpreter"
                                         : "a host program"};
  DWORD error = GetLastError();
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return {error, "a host program without its execute bit, which simwin does not start"};
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return {error, "a host program for another machine than this one"};
    case ERROR_BAD_EXE_FORMAT: {
      std::string line = ScriptLineOf(path);
      if (line.empty())
        return {error, "no program: neither an ELF image nor a script with a #! line, as simwin's host programs are"};
      std::string text = "a script whose line " + line + " names no interpreter that simwin can start";
      if (line.back() == '\r')
        text += " (the line ends in CR, which the host takes as part of the interpreter's name: save the script "
                "with LF line ends)";
      return {error, text + ": the host's kernel reads the name up to the first blank of that line, and the "
                            "interpreter must be a host program"};
    }
  }
  return {error, "a file that cannot be read"};
}

#endif

}  // namespace platform
