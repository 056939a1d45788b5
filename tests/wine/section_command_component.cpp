// The section command component of the Windows tests: an in-process COM
// server with the class and interface that the agent creates (see
// docs/section-command-component.md). It carries nothing out; it writes
// down what happened to it, one line each, in section-commands.txt beside
// the DLL:
//
//   created N APARTMENT    instance N came to life (sta, mta, ...)
//   command N TEXT         instance N was handed TEXT
//   released N             instance N went away (its last reference)
//
// so that a test reads the commands in the order they came and can show
// that every instance created was released.
#include "agent/launch/section_commands.h"

#include <windows.h>

#include <atomic>
#include <new>
#include <string>

namespace {

HMODULE gModule = nullptr;
std::atomic<long> gInstancesCreated{0};
std::atomic<long> gLiveObjects{0};
std::atomic<long> gServerLocks{0};

std::string Utf8(const wchar_t* text) {
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return std::string();
  std::string out(static_cast<size_t>(length - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  return out;
}

std::wstring RecordPath() {
  wchar_t path[MAX_PATH * 2];
  DWORD length = GetModuleFileNameW(gModule, path, MAX_PATH * 2);
  std::wstring module(path, length);
  return module.substr(0, module.find_last_of(L"\\/") + 1) + L"section-commands.txt";
}

// One line, appended whole: every process that loads the component may
// write at the same time.
void Record(const std::string& line) {
  HANDLE file = CreateFileW(RecordPath().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

const char* ApartmentName() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  if (FAILED(CoGetApartmentType(&type, &qualifier))) return "none";
  switch (type) {
    case APTTYPE_STA:
    case APTTYPE_MAINSTA: return "sta";
    case APTTYPE_MTA: return "mta";
    case APTTYPE_NA: return "na";
    default: return "other";
  }
}

class Component final : public ISectionCommand {
 public:
  Component() : serial(++gInstancesCreated) {
    ++gLiveObjects;
    Record("created " + std::to_string(serial) + " " + ApartmentName());
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kSectionCommandInterface)) {
      *out = static_cast<ISectionCommand*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Submit(LPCWSTR command) override {
    if (!command) return E_POINTER;
    Record("command " + std::to_string(serial) + " " + Utf8(command));
    return S_OK;
  }

 private:
  ~Component() {
    Record("released " + std::to_string(serial));
    --gLiveObjects;
  }

  std::atomic<ULONG> references{1};
  long serial;
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is static: its references keep the DLL loaded instead.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++gLiveObjects); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--gLiveObjects); }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Component* instance = new (std::nothrow) Component();
    if (!instance) return E_OUTOFMEMORY;
    HRESULT result = instance->QueryInterface(iid, out);
    instance->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) ++gServerLocks;
    else --gServerLocks;
    return S_OK;
  }
};

Factory gFactory;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    gModule = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, kSectionCommandComponentClass)) return CLASS_E_CLASSNOTAVAILABLE;
  return gFactory.QueryInterface(iid, out);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return gLiveObjects == 0 && gServerLocks == 0 ? S_OK : S_FALSE;
}
