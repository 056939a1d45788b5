#include "agent/launch/section_commands.h"

#include "agent/common/shared_texts.h"
#include "agent/log/diagnostic_log.h"
#include "agent/printers/printer_queries.h"
#include "agent/printers/tool_config.h"

#include <vector>

ComApartment::ComApartment() : result(CoInitialize(nullptr)) {}

ComApartment::~ComApartment() {
  if (SUCCEEDED(result)) CoUninitialize();
}

SectionCommandInstance CreateSectionCommandInstance(HRESULT* result) {
  void* instance = nullptr;
  HRESULT created = CoCreateInstance(kSectionCommandComponentClass, nullptr, CLSCTX_INPROC_SERVER,
                                     kSectionCommandInterface, &instance);
  if (result) *result = created;
  if (FAILED(created)) return SectionCommandInstance();
  return SectionCommandInstance(static_cast<ISectionCommand*>(instance));
}

void SubmitSectionCommand(ISectionCommand* instance, const WideString& command) {
  if (instance) instance->Submit(command.CStr());
}

SectionCommandRoad PrinterSectionCommandRoad(const WideString& printerName) {
  SectionCommandRoad road;
  road.extra = ReadPrinterKeyText(printerName);
  gDiagnosticLog.WriteFormatted(kLogKeyText, road.extra.CStr());
  road.source = ConfigSource::ForPrinter(printerName);
  road.useName = 0;
  return road;
}

SectionCommandRoad ModuleSectionCommandRoad(const WideString& name, const WideString& fileName) {
  SectionCommandRoad road;
  road.source = ConfigSource::ForModuleFile(name, fileName);
  road.extra = WideString(kEmptyText);
  road.useName = 1;
  return road;
}

std::int32_t ForEachSectionCommand(
    const SectionCommandRoad& road,
    const std::function<void(const WideString& section, const WideString& command)>& each) {
  std::vector<WideString> sections;
  std::int32_t count = 0;
  if (!road.source.iniPath.IsEmpty()) count = ListIniSectionNames(sections, road.source.iniPath);
  gDiagnosticLog.WriteFormatted(kLogSectionCount, static_cast<int>(count));

  // A count of -1 (the array does not match it) runs nothing; the array is
  // never read past its end.
  for (std::int32_t index = 0; index < count && static_cast<size_t>(index) < sections.size(); ++index) {
    const WideString& section = sections[static_cast<size_t>(index)];
    gDiagnosticLog.WriteFormatted(kLogSectionName, section.CStr());
    WideString command = road.source.BuildSectionCommand(section, road.extra, road.useName);
    gDiagnosticLog.WriteFormatted(kLogSectionCommand, command.CStr());
    each(section, command);
  }
  return count;
}

namespace {

// One apartment and one holding instance for the whole run, and per section
// an apartment and an instance of its own.
void RunSectionCommands(const SectionCommandRoad& road) {
  ComApartment apartment;
  SectionCommandInstance holder = CreateSectionCommandInstance();
  ForEachSectionCommand(road, [](const WideString&, const WideString& command) {
    ComApartment sectionApartment;
    SectionCommandInstance instance = CreateSectionCommandInstance();
    if (!command.IsEmpty() && instance) SubmitSectionCommand(instance.Get(), command);
  });
}

}  // namespace

std::int32_t RunPrinterSectionCommands(WideString printerName) {
  RunSectionCommands(PrinterSectionCommandRoad(printerName));
  return 0;
}

std::int32_t RunModuleSectionCommands(WideString name, WideString fileName) {
  RunSectionCommands(ModuleSectionCommandRoad(name, fileName));
  return 0;
}
