#include "agent/launch/printer_tool_launcher.h"

#include "agent/common/shared_texts.h"
#include "agent/common/text_length.h"
#include "agent/launch/interpreter_rules.h"
#include "agent/launch/session_launcher.h"
#include "agent/log/diagnostic_log.h"
#include "agent/printers/printer_queries.h"
#include "agent/printers/tool_config.h"
#include "platform/entry.h"

#include <cstring>
#include <iterator>

static_assert(TextLength(kToolKeyNameKey) <= 9 && TextLength(kToolSectionNameKey) <= 13 &&
              TextLength(kToolArgumentsKey) <= 5);
static_assert(TextLength(kPlaceholderPrinterName) <= 13 && TextLength(kPlaceholderDriverName) <= 13 &&
              TextLength(kPlaceholderDriverValue) <= 11);
static_assert(std::size(kArgumentPlaceholders) == 3 &&
              kArgumentPlaceholders[0].source == PlaceholderSource::kPrinterName &&
              kArgumentPlaceholders[1].source == PlaceholderSource::kDriverName &&
              kArgumentPlaceholders[2].source == PlaceholderSource::kDriverValue,
              "the printer name, then the driver name, then the driver value");
static_assert(TextLength(kVersionProbeFile) <= 11);

namespace {

// The translation that version resources carry when they name none: US
// English, Unicode.
inline constexpr const WCHAR* kVersionTranslationQuery = TEXT("\\VarFileInfo\\Translation");
inline constexpr const WCHAR* kVersionStringQueryFormat = TEXT("\\StringFileInfo\\%04x%04x\\FileVersion");
inline constexpr unsigned kDefaultLanguage = 0x0409;
inline constexpr unsigned kDefaultCodePage = 0x04B0;

// Every occurrence of `token` in `text`, left to right, without rescanning
// what was inserted: `insert` (the occurrence's position, whether a quote
// follows it, the result so far) appends what takes its place, or answers
// false to refuse it, and then so does this, the result left unfinished.
template <typename Insert>
bool ReplaceEach(const WideString& text, const WideString& token, WideString& result, Insert insert) {
  int position = 0;
  int found;
  while ((found = text.Find(token, position)) != WideString::kNotFound) {
    result += text.Mid(position, found - position);
    int after = found + token.Length();
    bool quoteFollows = after < text.Length() && text.At(after) == TEXT('"');
    if (!insert(found, quoteFollows, result)) return false;
    position = after;
  }
  result += text.Mid(position);
  return true;
}

// Names are escaped for the command line, see EscapeCommandLineValue.
WideString ReplaceEscaped(const WideString& text, const WideString& placeholder, const WideString& value) {
  WideString result;
  ReplaceEach(text, placeholder, result, [&value](int, bool quoteFollows, WideString& out) {
    out += EscapeCommandLineValue(value, quoteFollows);
    return true;
  });
  return result;
}

}  // namespace

WideString EscapeCommandLineValue(const WideString& value, bool closingQuoteFollows) {
  WideString result;
  int length = value.Length();
  for (int i = 0; i < length;) {
    int slashes = 0;
    while (i < length && value.At(i) == TEXT('\\')) {
      ++slashes;
      ++i;
    }
    if (i == length) {
      // A run at the end meets the template's closing quote, if any.
      for (int k = 0; k < (closingQuoteFollows ? 2 * slashes : slashes); ++k) result.AppendUnit(TEXT('\\'));
      break;
    }
    if (value.At(i) == TEXT('"')) {
      for (int k = 0; k < 2 * slashes + 1; ++k) result.AppendUnit(TEXT('\\'));
      result.AppendUnit(TEXT('"'));
    } else {
      for (int k = 0; k < slashes; ++k) result.AppendUnit(TEXT('\\'));
      result.AppendUnit(value.At(i));
    }
    ++i;
  }
  return result;
}

WideString QueryFileVersionText(const WideString& path) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.CStr(), &handle);
  if (size == 0) return WideString();
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path.CStr(), handle, size, block.data())) return WideString();
  unsigned language = kDefaultLanguage;
  unsigned codePage = kDefaultCodePage;
  LPVOID translation = nullptr;
  UINT translationBytes = 0;
  if (VerQueryValueW(block.data(), kVersionTranslationQuery, &translation, &translationBytes) && translation &&
      translationBytes >= 2 * sizeof(WORD)) {
    WORD pair[2];
    std::memcpy(pair, translation, sizeof pair);
    language = pair[0];
    codePage = pair[1];
  }
  WideString query = WideString::Format(kVersionStringQueryFormat, language, codePage);
  LPVOID text = nullptr;
  UINT units = 0;
  if (!VerQueryValueW(block.data(), query.CStr(), &text, &units) || !text || units == 0) return WideString();
  // The length counts the terminator; read no further than it says.
  WideString version(static_cast<const WCHAR*>(text), static_cast<int>(units));
  int terminator = version.Find(TEXT('\0'));
  return terminator == WideString::kNotFound ? version : version.Left(terminator);
}

std::vector<std::uint16_t> SplitVersionNumbers(const WideString& text) {
  std::vector<std::uint16_t> numbers;
  int length = text.Length();
  for (int i = 0; i < length;) {
    if (text.At(i) < TEXT('0') || text.At(i) > TEXT('9')) {
      ++i;
      continue;
    }
    unsigned value = 0;
    while (i < length && text.At(i) >= TEXT('0') && text.At(i) <= TEXT('9')) {
      if (value <= 0xFFFF) value = value * 10 + static_cast<unsigned>(text.At(i) - TEXT('0'));
      ++i;
    }
    numbers.push_back(static_cast<std::uint16_t>(value > 0xFFFF ? 0xFFFF : value));
  }
  return numbers;
}

void PrinterToolLauncher::CheckPlatformVersion() {
  OSVERSIONINFOW version;
  std::memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
  if (!GetVersionExW(&version)) return;
  gDiagnosticLog.WriteFormatted(kLogVersionMajor, static_cast<unsigned>(version.dwMajorVersion));
  gDiagnosticLog.WriteFormatted(kLogVersionMinor, static_cast<unsigned>(version.dwMinorVersion));
  if (version.dwMajorVersion != 6 || version.dwMinorVersion != 2) return;

  WideString folder;
  UINT needed = GetSystemDirectoryW(nullptr, 0);
  if (needed > 0) {
    UINT written = GetSystemDirectoryW(folder.GetBuffer(static_cast<int>(needed)), needed);
    // A folder that grew between the two calls is not taken half. Whatever
    // the second call gave, possibly nothing, is what the entry shows.
    folder.ReleaseBuffer(written > 0 && written < needed ? static_cast<int>(written) : 0);
    gDiagnosticLog.WriteFormatted(kLogSystemFolder, folder.CStr());
  }
  if (folder.IsEmpty()) {
    gDiagnosticLog.WriteFormatted(kLogSystemFolderMissing);
    return;
  }
  WideString probe = WideString::Format(kPathJoinFormat, folder.CStr(), kVersionProbeFile);
  gDiagnosticLog.WriteFormatted(kLogProbePath, probe.CStr());
  WideString versionText = QueryFileVersionText(probe);
  gDiagnosticLog.WriteFormatted(kLogProbeVersion, versionText.CStr());
  if (versionText.IsEmpty()) return;
  // The probe only records what it saw: the number of parts after the
  // first, then the real major and minor version. Nothing that Run reads
  // depends on it.
  std::vector<std::uint16_t> numbers = SplitVersionNumbers(versionText);
  if (numbers.size() >= 5) {
    gDiagnosticLog.WriteFormatted(kLogVersionPart, static_cast<unsigned>(numbers.size() - 1));
    gDiagnosticLog.WriteFormatted(kLogVersionPart, static_cast<unsigned>(numbers[0]));
    gDiagnosticLog.WriteFormatted(kLogVersionPart, static_cast<unsigned>(numbers[1]));
  }
}

const ArgumentPlaceholder* PlaceholderToReplace(const WideString& argumentTemplate) {
  for (const ArgumentPlaceholder& placeholder : kArgumentPlaceholders)
    if (argumentTemplate.Contains(WideString(placeholder.token))) return &placeholder;
  return nullptr;
}

WideString ReplacePlaceholder(const WideString& argumentTemplate, const ArgumentPlaceholder& placeholder,
                              const WideString& value) {
  WideString token(placeholder.token);
  if (!placeholder.mayStandOutsideQuotes) return ReplaceEscaped(argumentTemplate, token, value);
  WideString expanded = argumentTemplate;
  expanded.Replace(token, value);
  return expanded;
}

bool QuotesReadAlikeBefore(const WideString& text, int position) {
  bool quoted = false;
  int backslashes = 0;
  for (int i = 0; i < position && i < text.Length(); ++i) {
    WCHAR unit = text.At(i);
    if (unit == TEXT('"') && backslashes % 2 == 0) {
      // Two quotes within quotes: a quote within the argument for every
      // reader, which then stays within the quotes for some and not for
      // others.
      if (quoted && i + 1 < text.Length() && text.At(i + 1) == TEXT('"')) return false;
      quoted = !quoted;
    }
    backslashes = unit == TEXT('\\') ? backslashes + 1 : 0;
  }
  return true;
}

bool StandsWithinArgumentQuotes(const WideString& text, int position, int length) {
  if (!QuotesReadAlikeBefore(text, position)) return false;
  // A mark in the place of the text, with a blank in it and without: within
  // quotes the blank splits nothing, outside them it makes one argument
  // more, whatever else the template holds.
  auto arguments = [&](const WCHAR* mark) {
    WideString probe = WideString(TEXT("\"x\" ")) + text.Left(position) + mark + text.Mid(position + length);
    return platform::SplitCommandLine(probe.CStr()).size();
  };
  const WCHAR withBlank[] = {0xE000, TEXT(' '), 0xE001, 0};
  const WCHAR withoutBlank[] = {0xE000, 0xE001, 0};
  return arguments(withBlank) == arguments(withoutBlank);
}

ArgumentExpansion ReplacePlaceholderForProgram(const WideString& argumentTemplate,
                                               const ArgumentPlaceholder& placeholder, const WideString& value) {
  ArgumentExpansion expansion{ReplacePlaceholder(argumentTemplate, placeholder, value), {}};
  if (placeholder.mayStandOutsideQuotes) return expansion;
  const WCHAR* why = value.IsEmpty() ? TEXT("is empty, so that it gives no argument and the next one takes its place")
                     : value.Find(TEXT(' ')) != WideString::kNotFound || value.Find(TEXT('\t')) != WideString::kNotFound
                         ? TEXT("holds a blank or a tab, at which the platform's splitting of the command line cuts "
                                "it into several arguments")
                         : nullptr;
  if (!why) return expansion;
  WideString token(placeholder.token);
  for (int at = argumentTemplate.Find(token); at != WideString::kNotFound;
       at = argumentTemplate.Find(token, at + token.Length())) {
    if (StandsWithinArgumentQuotes(argumentTemplate, at, token.Length())) continue;
    const WCHAR* where = QuotesReadAlikeBefore(argumentTemplate, at)
                             ? TEXT("stands outside double quotes in the template")
                             : TEXT("stands after a '\"\"' within the template's double quotes, after which some "
                                    "programs read the quotes as closed and others as open,");
    expansion.refusal = WideString::Format(TEXT("the %s '%s' %s and %s"), placeholder.valueName, value.CStr(), where, why);
    expansion.arguments.Clear();
    break;
  }
  return expansion;
}

ArgumentExpansion ReplacePlaceholderForInterpreter(const WideString& argumentTemplate,
                                                   const ArgumentPlaceholder& placeholder, const WideString& value) {
  if (placeholder.mayStandOutsideQuotes) return {ReplacePlaceholder(argumentTemplate, placeholder, value), {}};
  WideString token(placeholder.token);
  std::vector<InterpreterReading> readings = ReadAsInterpreter(argumentTemplate.AsView());
  ArgumentExpansion expansion;
  bool passed = ReplaceEach(argumentTemplate, token, expansion.arguments,
                            [&](int found, bool quoteFollows, WideString& out) {
                              WideString refusal =
                                  InterpreterRefusal(value, readings[static_cast<size_t>(found)], quoteFollows);
                              if (!refusal.IsEmpty()) {
                                expansion.refusal = WideString::Format(TEXT("the %s '%s' %s"), placeholder.valueName,
                                                                       value.CStr(), refusal.CStr());
                                return false;
                              }
                              out += value;
                              return true;
                            });
  if (!passed) expansion.arguments.Clear();
  return expansion;
}

WideString PrinterToolLauncher::PlaceholderValue(PlaceholderSource source) const {
  switch (source) {
    case PlaceholderSource::kPrinterName:
      return printerName;
    case PlaceholderSource::kDriverName:
      return GetDriverNameOfPrinter(printerName);
    case PlaceholderSource::kDriverValue:
      return ReadDriverIniValue(printerName);
  }
  return WideString();
}

WideString PrinterToolLauncher::ExpandArguments(WideString argumentTemplate) {
  if (argumentTemplate.IsEmpty()) return argumentTemplate;
  const ArgumentPlaceholder* placeholder = PlaceholderToReplace(argumentTemplate);
  if (!placeholder) return argumentTemplate;
  return ReplacePlaceholder(argumentTemplate, *placeholder, PlaceholderValue(placeholder->source));
}

ArgumentExpansion PrinterToolLauncher::ExpandArgumentsFor(const WideString& argumentTemplate, bool throughInterpreter) {
  if (argumentTemplate.IsEmpty()) return {argumentTemplate, {}};
  // Only the value of the kind that is replaced is looked up.
  const ArgumentPlaceholder* placeholder = PlaceholderToReplace(argumentTemplate);
  if (!placeholder) return {argumentTemplate, {}};
  WideString value = PlaceholderValue(placeholder->source);
  if (throughInterpreter) return ReplacePlaceholderForInterpreter(argumentTemplate, *placeholder, value);
  return ReplacePlaceholderForProgram(argumentTemplate, *placeholder, value);
}

ToolLaunchPlan PrinterToolLauncher::Resolve(const WideString& printerKey, const WideString& toolSection) {
  ToolLaunchPlan plan;
  if (printerKey.IsEmpty() || toolSection.IsEmpty()) return plan;

  printerName = FindPrinterByDataValue(printerKey);
  gDiagnosticLog.WriteFormatted(kLogPrinterFound, printerName.CStr());
  plan.printerName = printerName;
  if (printerName.IsEmpty()) return plan;

  plan.dataFile = GetDriverDataFileOfPrinter(printerName);
  gDiagnosticLog.WriteFormatted(kLogDriverDataFile, plan.dataFile.CStr());

  FolderPath toolConfig;
  ConfigSource source = ConfigSource::ForPrinter(printerName, &toolConfig);
  plan.toolConfigFile = source.iniPath;
  plan.refused = RefusesPath(toolConfig.problem);
  plan.keyName = source.ReadValue(toolSection, WideString(kToolKeyNameKey));
  plan.sectionName = source.ReadValue(toolSection, WideString(kToolSectionNameKey));
  if (!plan.dataFile.IsEmpty())
    plan.programFileName = ReadIniString(plan.dataFile, plan.sectionName, plan.keyName);

  if (!plan.programFileName.IsEmpty()) {
    // Never a program found through the current folder: without a full
    // folder there is no program path, and the start fails. Never one
    // outside the data file's folder either, which others may write to.
    FolderPath program = PathInFolderOf(plan.dataFile, plan.programFileName);
    plan.programPath = program.path;
    plan.programProblem = program.problem;
    LogPathNotTaken(program, plan.dataFile, plan.programFileName, kLogProgramFolderMissing, kLogProgramRefused);
    plan.refused = plan.refused || RefusesPath(program.problem);
  }

  plan.argumentTemplate = source.ReadValue(toolSection, WideString(kToolArgumentsKey));
  plan.throughInterpreter = StartsThroughInterpreter(plan.programPath.AsView());
  ArgumentExpansion expansion = ExpandArgumentsFor(plan.argumentTemplate, plan.throughInterpreter);
  plan.arguments = expansion.arguments;
  plan.nameRefusal = expansion.refusal;
  if (!plan.nameRefusal.IsEmpty())
    gDiagnosticLog.WriteFormatted(plan.throughInterpreter ? kLogInterpreterRefusal : kLogArgumentRefusal,
                                  plan.programPath.CStr(), plan.nameRefusal.CStr());
  return plan;
}

std::int32_t PrinterToolLauncher::Run(WideString printerKey, WideString toolSection) {
  CheckPlatformVersion();
  ToolLaunchPlan plan = Resolve(printerKey, toolSection);
  // A refused path, or a name that the interpreter would act on, starts
  // nothing at all: no user's profile is loaded for it either. The log has
  // said why.
  if (plan.printerName.IsEmpty() || plan.refused || !plan.nameRefusal.IsEmpty()) return 0;
  DWORD session = WTSGetActiveConsoleSessionId();
  LaunchInUserSession(session, plan.programPath, plan.arguments, 0, 0);
  return 0;
}
