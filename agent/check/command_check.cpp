#include "agent/check/check_support.h"
#include "agent/check/checks.h"
#include "agent/check/file_causes.h"
#include "agent/check/printer_keys.h"
#include "agent/check/printer_road.h"

#include "agent/launch/section_commands.h"
#include "agent/log/heap_buffer.h"
#include "agent/printers/printer_queries.h"
#include "agent/printers/tool_config.h"

#include <map>

namespace check {

namespace {

// The printer's name as the spooler keeps it, whatever letter case opened
// it; empty when the spooler does not say.
WideString PrinterNameOf(HANDLE printer) {
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  if (needed == 0) return WideString();
  HeapBuffer block(needed);
  if (!block || !GetPrinterW(printer, 2, block.As<BYTE>(), needed, &needed)) return WideString();
  return WideString(block.As<PRINTER_INFO_2W>()->pPrinterName);
}

// Whether the component can be created, as the agent creates it.
void CheckComponent(CheckReport& report) {
  ComApartment apartment;
  HRESULT created = S_OK;
  SectionCommandInstance instance = CreateSectionCommandInstance(&created);
  report.componentAvailable = static_cast<bool>(instance);
  if (instance) {
    report.AddStep("component", "command component", "can be created");
    return;
  }
  report.AddStep("component", "command component", "cannot be created");
  report
      .StopAtCall("component-missing", {},
                  "the section command component cannot be created, so no command is handed on", "CoCreateInstance",
                  static_cast<std::uint32_t>(created), true)
      .Fix("register the section command component (an in-process COM server) on the machine");
}

// Every section and its command, as the agent's run builds them, and why a
// section gives none.
void CheckSections(CheckReport& report, const SectionCommandRoad& road, const ScannedFile& scanned) {
  WideString cmdKey(kSectionCommandKey);
  std::map<std::string, std::string> seen;  // lower-case name: the first one's name
  std::int32_t count = ForEachSectionCommand(road, [&](const WideString& section, const WideString& command) {
    SectionOutcome outcome{U8(section), U8(command), ""};
    std::string lower = U8(section.Lowered());
    auto [first, isFirst] = seen.emplace(lower, outcome.section);
    const ScannedKey* raw = scanned.Find(section.AsView(), cmdKey.AsView());
    if (!isFirst) {
      outcome.reason = "the section comes again, and the agent reads the first [" + first->second + "] once more";
    } else {
      WarnAboutValue(report, road.source.iniPath, scanned, section.AsView(), cmdKey.AsView());
      if (command.IsEmpty()) {
        if (!raw) {
          outcome.reason = "the section has no " + U8(cmdKey);
          NearMiss closest = WhyNoKey(scanned, section.AsView(), cmdKey.AsView(), false);
          if (!closest.text.empty()) {
            outcome.reason += ": " + closest.text;
            report
                .Warn("key-near-miss", FilePlace(road.source.iniPath, section.AsView(), cmdKey.AsView(), closest.line),
                      "the section has no key " + U8(cmdKey) + ", so it gives no command: " + closest.text)
                .Fix(closest.fix);
          }
        } else if (road.source.ReadValue(section, cmdKey).IsEmpty()) {
          outcome.reason = "its " + U8(cmdKey) + " is empty";
          report
              .Warn("cmd-empty", FilePlace(road.source.iniPath, section.AsView(), cmdKey.AsView(), raw->line),
                    "the value is empty, so the section gives no command")
              .Read(std::string())
              .Fix("write the command after " + U8(cmdKey) + "=, or take the key away");
        } else if (road.useName ? road.source.name.IsEmpty() : road.extra.IsEmpty()) {
          outcome.reason = road.useName ? "the name is empty" : "the printer has no key text";
        } else {
          outcome.reason = "the command is empty";
        }
      }
    }
    report.sections.push_back(outcome);
  });
  std::vector<std::string> lines;
  for (const SectionOutcome& outcome : report.sections)
    lines.push_back("[" + outcome.section + "] " +
                    (outcome.command.empty()
                         ? "no command: " + outcome.reason
                         : outcome.command + (outcome.reason.empty() ? "" : " (" + outcome.reason + ")")));
  if (lines.empty()) lines.push_back("(none)");
  report.AddStep("sections", "sections", lines);

  if (count <= 0) {
    // An empty file's cause, as for a section looked for by its name.
    NearMiss empty = scanned.sections.empty() ? WhyNoSection(scanned, {}) : NearMiss();
    report
        .Stop("no-sections", FilePlace(road.source.iniPath),
              "the file has no sections" + (empty.text.empty() ? std::string() : ": " + empty.text) +
                  ", so no command is built")
        .Fix("give the file a section for each command, [Name] with Cmd=...");
    return;
  }
  if (report.problems.empty() && report.CommandsHandedOn() == 0)
    report.Stop("no-commands", FilePlace(road.source.iniPath), "no section gives a command (see each section)")
        .Fix("give a section a " + U8(cmdKey) + "= value");
}

}  // namespace

CheckReport CheckPrinterCommands(const WideString& printer) {
  CheckReport report;
  report.form = Form::kPrinterCommands;
  WideString target = TakeAgentParameter(report, TEXT("cmds"), printer, nullptr, "printer", nullptr).target;
  if (target.IsEmpty()) {
    report.Stop("empty-value", {}, "with an empty printer name the agent finds no printer and hands on nothing")
        .Read(U8(printer))
        .Fix("give the printer's name, as agent /cmds:PRINTER");
    return report;
  }

  WarnAboutPrinterName(report, target);
  Place printerPlace;
  printerPlace.printer = U8(target);
  BOOL opened = FALSE;
  PrinterHandle readable = OpenPrinterWithAccess(target, kPrinterReadAccess, &opened);
  if (!readable) {
    DWORD error = GetLastError();
    DWORD listError = 0;
    std::string names;
    for (const WideString& name : ListPrinterNames(listError)) names += (names.empty() ? "" : ", ") + Quoted(name);
    std::string listed = names.empty() ? std::string("the spooler lists no printers") : "the printers are " + names;
    std::vector<WideString> alike;
    for (const WideString& name : ListPrinterNames(listError))
      if (LookAlike(name, target) || OneSlipApart(name, target)) alike.push_back(name);
    if (error == ERROR_INVALID_PRINTER_NAME)
      report
          .StopAtCall("printer-missing", printerPlace,
                      "there is no printer of this name" +
                          (alike.empty() ? std::string() : " (there is " + NearestOf(target, alike) + ")") +
                          "; " + listed,
                      "OpenPrinterW", error)
          .Read(U8(target))
          .Fix(alike.empty() ? "give the name of a printer that is there" : "give the name as the spooler has it");
    else
      report
          .StopAtCall("printer-not-opened", printerPlace,
                      "the printer cannot be opened, so the agent reads nothing of it and hands on nothing",
                      "OpenPrinterW", error)
          .Read(U8(target))
          .Fix("see that the account may use the printer");
    return report;
  }
  WideString spoolerName = PrinterNameOf(readable.Get());
  readable.Reset();
  report.AddStep("printer", "printer", U8(target) + " (exists)");
  if (!spoolerName.IsEmpty() && spoolerName != target)
    report
        .Warn("printer-name-letter-case", printerPlace,
              "the spooler names this printer " + Quoted(spoolerName) +
                  ": printer names match letter case aside, so this is that printer, and no second printer of this "
                  "name in another letter case can be installed")
        .Read(U8(target))
        .Fix("give the name as the spooler has it, " + Quoted(spoolerName));

  // What agent /setkey needs: the printer opened with every right.
  PrinterHandle writable = OpenPrinterWithAccess(target, kPrinterWriteAccess, &opened);
  DWORD writeError = writable ? 0 : GetLastError();
  writable.Reset();
  std::string setKey = AgentCommand(WideString(TEXT("/setkey:")) + target + TEXT(",KEY"));
  report.AddStep("keyWritable", "key writable",
                 writeError == 0
                     ? "yes, by this account (" + setKey + ")"
                     : "no: OpenPrinterW with PRINTER_ALL_ACCESS gives error " + std::to_string(writeError) + ", so " +
                           setKey + " run by this account changes nothing");

  SectionCommandRoad road = PrinterSectionCommandRoad(target);
  report.AddStep("keyText", "key text", road.extra.IsEmpty() ? "(none)" : U8(road.extra));
  StoredKey stored = ReadStoredKey(target);
  WarnAboutStoredKey(report, stored, WideString());
  if (road.extra.IsEmpty()) {
    Place keyPlace = printerPlace;
    keyPlace.key = U8(WideString(kPrinterKeyValueName));
    report
        .Stop("no-key-text", keyPlace,
              std::string(stored.stored ? "the printer's AgentKey holds no text" : "the printer has no AgentKey") +
                  ", and every command of a printer ends with it, so none is handed on")
        .Fix("give it one with " + setKey);
  }

  PrinterRoad printerRoad = WalkPrinterRoad(report, target, road.source.iniPath);
  if (!printerRoad.reachesToolConfig) return report;
  CheckComponent(report);
  CheckSections(report, road, printerRoad.toolScan);
  return report;
}

CheckReport CheckModuleCommands(const WideString& name, const WideString& file) {
  CheckReport report;
  report.form = Form::kModuleCommands;
  AgentParameter values = TakeAgentParameter(report, TEXT("modcmds"), name, &file, "name", "file");
  const WideString& commandName = values.target;
  const WideString& fileName = values.secondValue;
  if (fileName.IsEmpty()) {
    report.Stop("empty-value", {}, "with an empty file name the agent reads no file and hands on nothing")
        .Read(U8(name) + "," + U8(file))
        .Fix("give the file's name, as agent /modcmds:NAME,FILE");
    return report;
  }

  SectionCommandRoad road = ModuleSectionCommandRoad(commandName, fileName);
  report.AddStep("agentFolder", "agent's folder", U8(GetModuleFolder()));
  report.AddStep("file", "file", U8(road.source.iniPath));
  if (fileName.Find(TEXT(':')) != WideString::kNotFound || fileName.At(0) == TEXT('\\') || fileName.At(0) == TEXT('/'))
    report
        .Warn("module-file-path", FilePlace(road.source.iniPath),
              "the agent always takes the file relative to its own folder, so the name stands for " +
                  Quoted(road.source.iniPath))
        .Read(U8(fileName))
        .Fix("keep the file in the agent's folder and give its name relative to it");
  else if (FolderPath taken = ResolvePathInFolder(GetModuleFolder(), fileName);
           taken.problem == FolderPathProblem::kOutsideFolder)
    report
        .Warn("module-file-outside", FilePlace(road.source.iniPath),
              "the name climbs out of the agent's folder through '..', so the agent reads " + Quoted(taken.whole) +
                  ", a file outside its own folder, which whoever may write there decides")
        .Read(U8(fileName))
        .Fix("keep the file in the agent's folder or below it");
  if (DWORD error = FileProblem(road.source.iniPath)) {
    Cause cause = WhyNoFile(road.source.iniPath, fileName, error, "the command file, beside the agent,");
    report.StopAtCall("module-file-missing", FilePlace(road.source.iniPath), cause.text, "FindFirstFileW", error)
        .Read(U8(fileName))
        .Fix(cause.fix);
    return report;
  }
  if (commandName.IsEmpty())
    report.Stop("empty-name", {}, "with an empty name every command is empty, so none is handed on")
        .Read(U8(name))
        .Fix("give a name, as agent /modcmds:NAME,FILE");
  ScannedFile scanned = ScanIniFile(road.source.iniPath);
  WarnAboutFile(report, road.source.iniPath, scanned, FileRole::kModuleFile);
  CheckComponent(report);
  CheckSections(report, road, scanned);
  return report;
}

}  // namespace check
