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

SectionCommandInstance CreateSectionCommandInstance() {
  void* instance = nullptr;
  if (FAILED(CoCreateInstance(kSectionCommandComponentClass, nullptr, CLSCTX_INPROC_SERVER, kSectionCommandInterface,
                              &instance)))
    return SectionCommandInstance();
  return SectionCommandInstance(static_cast<ISectionCommand*>(instance));
}

void SubmitSectionCommand(ISectionCommand* instance, const WideString& command) {
  if (instance) instance->Submit(command.CStr());
}

namespace {

// The steps that both entry points share: one apartment and one holding
// instance for the whole run, and per section a command, an apartment and an
// instance of its own. `useName` chooses how BuildSectionCommand builds.
void RunSectionCommands(const ConfigSource& source, const WideString& extra, std::int32_t useName) {
  ComApartment apartment;
  SectionCommandInstance holder = CreateSectionCommandInstance();

  std::vector<WideString> sections;
  std::int32_t count = 0;
  if (!source.iniPath.IsEmpty()) count = ListIniSectionNames(sections, source.iniPath);
  gDiagnosticLog.WriteFormatted(kLogSectionCount, static_cast<int>(count));

  // A count of -1 (the array does not match it) runs nothing; the array is
  // never read past its end.
  for (std::int32_t index = 0; index < count && static_cast<size_t>(index) < sections.size(); ++index) {
    const WideString& section = sections[static_cast<size_t>(index)];
    gDiagnosticLog.WriteFormatted(kLogSectionName, section.CStr());
    WideString command = source.BuildSectionCommand(section, extra, useName);
    gDiagnosticLog.WriteFormatted(kLogSectionCommand, command.CStr());
    ComApartment sectionApartment;
    SectionCommandInstance instance = CreateSectionCommandInstance();
    if (!command.IsEmpty() && instance) SubmitSectionCommand(instance.Get(), command);
  }
}

}  // namespace

std::int32_t RunPrinterSectionCommands(WideString printerName) {
  WideString keyText = ReadPrinterKeyText(printerName);
  gDiagnosticLog.WriteFormatted(kLogKeyText, keyText.CStr());
  RunSectionCommands(ConfigSource::ForPrinter(printerName), keyText, 0);
  return 0;
}

std::int32_t RunModuleSectionCommands(WideString name, WideString fileName) {
  RunSectionCommands(ConfigSource::ForModuleFile(name, fileName), WideString(kEmptyText), 1);
  return 0;
}
