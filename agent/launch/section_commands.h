// Applying a configuration file as commands: every section of the file gives
// one command, handed to an in-process instance of the section command
// component (docs/section-command-component.md).
#pragma once

#include "agent/common/unique_resource.h"
#include "agent/common/wide_string.h"
#include "agent/printers/tool_config.h"
#include "platform/win32.h"

#include <cstdint>
#include <functional>

// The component's identity: our own identifiers, registered on a machine
// that has the component installed.
// {DBBC3A20-8632-4374-93DC-C8E5EA34092B}
inline constexpr CLSID kSectionCommandComponentClass = {
    0xDBBC3A20, 0x8632, 0x4374, {0x93, 0xDC, 0xC8, 0xE5, 0xEA, 0x34, 0x09, 0x2B}};
// {E3C24139-60DD-4503-823B-A10D6218B1C0}
inline constexpr IID kSectionCommandInterface = {
    0xE3C24139, 0x60DD, 0x4503, {0x82, 0x3B, 0xA1, 0x0D, 0x62, 0x18, 0xB1, 0xC0}};

// The component's one interface: IUnknown, then the operation that carries
// out one command text.
struct ISectionCommand : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Submit(LPCWSTR command) = 0;
};

inline constexpr const WCHAR* kLogKeyText = TEXT("key text: '%s'\n");
inline constexpr const WCHAR* kLogSectionCount = TEXT("sections: %d\n");
inline constexpr const WCHAR* kLogSectionName = TEXT("section: %s\n");
inline constexpr const WCHAR* kLogSectionCommand = TEXT("command: '%s'\n");

struct ComInstanceTraits {
  using Handle = ISectionCommand*;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle instance) { instance->Release(); }
};
using SectionCommandInstance = UniqueResource<ComInstanceTraits>;

// The calling thread in a single-threaded apartment for the guard's
// lifetime. Only an initialisation that succeeded is undone: undoing a
// failed one (a thread already in another apartment model) would tear down
// an apartment that belongs to someone else.
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  HRESULT Result() const { return result; }

 private:
  HRESULT result;
};

// An instance of the component, or an empty guard when it cannot be created
// (`result`, when given, receives the creation call's result).
SectionCommandInstance CreateSectionCommandInstance(HRESULT* result = nullptr);

// Hands one command to an instance; its outcome is not used.
void SubmitSectionCommand(ISectionCommand* instance, const WideString& command);

// Where a run takes its commands from: the configuration source, the extra
// text and how BuildSectionCommand builds (useName).
struct SectionCommandRoad {
  ConfigSource source;
  WideString extra;
  std::int32_t useName = 0;
};

// The road of RunPrinterSectionCommands: the printer's key text (logged) and
// its tool configuration file.
SectionCommandRoad PrinterSectionCommandRoad(const WideString& printerName);
// The road of RunModuleSectionCommands: a file beside the executable.
SectionCommandRoad ModuleSectionCommandRoad(const WideString& name, const WideString& fileName);

// Lists the road's sections and builds each one's command (possibly empty),
// logging both, and hands them to `each` in file order. Returns the section
// count as ListIniSectionNames gives it (0 without a file).
std::int32_t ForEachSectionCommand(
    const SectionCommandRoad& road,
    const std::function<void(const WideString& section, const WideString& command)>& each);

// The printer's tool configuration file, each command built with the
// printer's driver name and key text. Always 0.
std::int32_t RunPrinterSectionCommands(WideString printerName);
// A file beside the agent's executable, each command built with `name`.
// Always 0.
std::int32_t RunModuleSectionCommands(WideString name, WideString fileName);
