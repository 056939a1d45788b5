// In-process COM instances: the section command component.
#include "internal.h"

#include <atomic>

using namespace simwin::detail;

// The component's interface: IUnknown's three entries, then the one
// operation. Callers declare it themselves (docs/section-command-component.md);
// the definition is theirs token for token, so that it is one and the same
// type on both sides.
struct ISectionCommand : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Submit(LPCWSTR command) = 0;
};

namespace {

// The component's identity; docs/section-command-component.md lists the
// same values, and the agent declares them on its side.
constexpr CLSID kSectionCommandComponentClass = {
    0xDBBC3A20, 0x8632, 0x4374, {0x93, 0xDC, 0xC8, 0xE5, 0xEA, 0x34, 0x09, 0x2B}};
constexpr IID kSectionCommandInterface = {
    0xE3C24139, 0x60DD, 0x4503, {0x82, 0x3B, 0xA1, 0x0D, 0x62, 0x18, 0xB1, 0xC0}};
constexpr const char* kSectionCommandComponentName = "SectionCommandComponent";

class SectionCommandComponent final : public ISectionCommand {
 public:
  SectionCommandComponent() { Acquired(Resource::ComInstance); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == kSectionCommandInterface) {
      *object = static_cast<ISectionCommand*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }

  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references;
    if (left == 0) {
      Released(Resource::ComInstance);
      delete this;
    }
    return left;
  }

  // Carries out one command: here, the journal records it.
  HRESULT STDMETHODCALLTYPE Submit(LPCWSTR command) override {
    if (ShouldFail("SectionCommandComponent::Submit")) return E_FAIL;
    if (!command) return E_POINTER;
    Journal("SectionCommand", {{"command", ToUtf8(Terminated(command))}});
    return S_OK;
  }

 private:
  ~SectionCommandComponent() = default;
  std::atomic<ULONG> references{1};
};

bool IsRegistered(const char* name) {
  nlohmann::json classes = ConfigValue("comClasses");
  if (!classes.is_array()) return false;
  for (const nlohmann::json& entry : classes)
    if (entry.is_string() && entry.get<std::string>() == name) return true;
  return false;
}

}  // namespace

namespace simwin::detail {
bool ThreadHasApartment();  // com.cpp
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID riid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (ShouldFail("CoCreateInstance")) return E_OUTOFMEMORY;
  if (!ThreadHasApartment()) return CO_E_NOTINITIALIZED;
  if (!(clsid == kSectionCommandComponentClass) || !(clsContext & CLSCTX_INPROC_SERVER) ||
      !IsRegistered(kSectionCommandComponentName))
    return REGDB_E_CLASSNOTREG;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* instance = new SectionCommandComponent();
  HRESULT result = instance->QueryInterface(riid, object);
  instance->Release();
  return result;
}
