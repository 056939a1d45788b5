// simwin's spooler: the records and their strings in one buffer, the size
// queries, the access rights, and printer data kept in the registry.
#include "internal.h"

#include "temp_machine.h"

#include <simwin/control.h>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

using testing_support::TempMachine;

namespace {

nlohmann::json Machine() {
  return {{"drivers",
           {{{"name", "Laser Driver"},
             {"driverPath", "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\exlaser.dll"},
             {"dataFile", "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\EXLASER.INI"},
             {"configFile", "exlaserui.dll"},
             {"dependentFiles", {"a.dll", "b.dll"}}}}},
          {"printers",
           {{{"name", "Office Laser"}, {"driver", "Laser Driver"}, {"comment", "second floor"}},
            {{"name", "Front Desk"}, {"driver", "Laser Driver"}},
            {{"name", "Ghost"}, {"driver", "Missing Driver"}}}}};
}

HANDLE Open(const char16_t* name, ACCESS_MASK access = PRINTER_ACCESS_USE) {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
  HANDLE printer = nullptr;
  EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(name), &printer, &defaults));
  return printer;
}

// Every string pointer of a record points into the buffer, behind the
// records.
void ExpectInside(const void* text, const std::vector<BYTE>& buffer, size_t recordBytes) {
  if (!text) return;
  auto address = static_cast<const BYTE*>(text);
  EXPECT_GE(address, buffer.data() + recordBytes);
  EXPECT_LT(address, buffer.data() + buffer.size());
}

TEST(SimwinSpooler, EnumeratesWithASizeQueryThenAFill) {
  TempMachine machine(Machine());
  DWORD needed = 0, returned = 99;
  EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(returned, 0u);
  ASSERT_GT(needed, 3 * sizeof(PRINTER_INFO_2W));

  std::vector<BYTE> buffer(needed);
  DWORD shortNeeded = 0;
  EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed - 1, &shortNeeded, &returned));
  EXPECT_EQ(shortNeeded, needed);

  ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &returned));
  ASSERT_EQ(returned, 3u);
  auto* records = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  const char16_t* names[] = {u"Office Laser", u"Front Desk", u"Ghost"};
  for (DWORD i = 0; i < returned; ++i) {
    EXPECT_EQ(std::u16string(records[i].pPrinterName), names[i]);
    EXPECT_EQ(records[i].pServerName, nullptr) << "a local printer";
    EXPECT_TRUE(records[i].Attributes & PRINTER_ATTRIBUTE_LOCAL);
    ExpectInside(records[i].pPrinterName, buffer, 3 * sizeof(PRINTER_INFO_2W));
    ExpectInside(records[i].pDriverName, buffer, 3 * sizeof(PRINTER_INFO_2W));
  }
  EXPECT_EQ(std::u16string(records[0].pComment), u"second floor");
  EXPECT_EQ(std::u16string(records[2].pDriverName), u"Missing Driver");

  EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 1, buffer.data(), needed, &needed, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  EXPECT_TRUE(EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &returned));
  EXPECT_EQ(returned, 0u) << "no connections to other machines' printers";
}

TEST(SimwinSpooler, OpensByNameWithoutRegardToCaseAndChecksTheRight) {
  TempMachine machine(Machine());
  HANDLE printer = Open(u"office laser");
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(simwin::OutstandingResources()["printerHandles"], 1);
  EXPECT_TRUE(ClosePrinter(printer));
  EXPECT_FALSE(ClosePrinter(printer));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  HANDLE missing = reinterpret_cast<HANDLE>(0x1);
  EXPECT_FALSE(OpenPrinterW(const_cast<LPWSTR>(u"No Such Printer"), &missing, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));

  TempMachine user(nlohmann::json{{"account", "alice"}, {"printers", Machine()["printers"]}});
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE denied = nullptr;
  EXPECT_FALSE(OpenPrinterW(const_cast<LPWSTR>(u"Office Laser"), &denied, &all));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HANDLE forUse = Open(u"Office Laser");
  ASSERT_NE(forUse, nullptr);
  ClosePrinter(forUse);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

TEST(SimwinSpooler, PrinterAndDriverRecordsAtTheirLevels) {
  TempMachine machine(Machine());
  HANDLE printer = Open(u"Office Laser");
  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterW(printer, 2, nullptr, 0, &needed));
  std::vector<BYTE> info(needed);
  ASSERT_TRUE(GetPrinterW(printer, 2, info.data(), needed, &needed));
  EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pDriverName), u"Laser Driver");

  EXPECT_FALSE(GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> level2(needed);
  ASSERT_TRUE(GetPrinterDriverW(printer, nullptr, 2, level2.data(), needed, &needed));
  auto* driver2 = reinterpret_cast<DRIVER_INFO_2W*>(level2.data());
  EXPECT_EQ(std::u16string(driver2->pDriverPath), u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\exlaser.dll");
  EXPECT_EQ(std::u16string(driver2->pEnvironment), u"Windows x64");
  ExpectInside(driver2->pDataFile, level2, sizeof(DRIVER_INFO_2W));

  // A record of the structure's own size is too small for its strings.
  std::vector<BYTE> level3(sizeof(DRIVER_INFO_3W));
  EXPECT_FALSE(GetPrinterDriverW(printer, nullptr, 3, level3.data(), sizeof(DRIVER_INFO_3W), &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_GT(needed, sizeof(DRIVER_INFO_3W));
  level3.resize(needed);
  ASSERT_TRUE(GetPrinterDriverW(printer, nullptr, 3, level3.data(), needed, &needed));
  auto* driver3 = reinterpret_cast<DRIVER_INFO_3W*>(level3.data());
  EXPECT_EQ(std::u16string(driver3->pDataFile), u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\EXLASER.INI")
      << "exactly as machine.json writes it";
  EXPECT_EQ(std::u16string(driver3->pConfigFile), u"exlaserui.dll");
  const char16_t* dependent = driver3->pDependentFiles;
  ASSERT_NE(dependent, nullptr);
  EXPECT_EQ(std::u16string(dependent), u"a.dll");
  EXPECT_EQ(std::u16string(dependent + 6), u"b.dll");
  EXPECT_EQ(dependent[12], 0) << "the list ends with one more terminator";

  EXPECT_FALSE(GetPrinterDriverW(printer, const_cast<LPWSTR>(u"Windows NT x86"), 3, level3.data(), needed, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PRINTER_DRIVER));
  EXPECT_FALSE(GetPrinterDriverW(printer, nullptr, 4, level3.data(), needed, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  ClosePrinter(printer);

  HANDLE ghost = Open(u"Ghost");
  EXPECT_FALSE(GetPrinterDriverW(ghost, nullptr, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PRINTER_DRIVER));
  ClosePrinter(ghost);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

TEST(SimwinSpooler, PrinterDataLivesInTheRegistry) {
  TempMachine machine(Machine());
  HANDLE reader = Open(u"Office Laser");
  const BYTE value[] = {'K', 0, '1', 0, 0, 0};
  EXPECT_EQ(SetPrinterDataW(reader, const_cast<LPWSTR>(u"AgentKey"), REG_SZ, const_cast<BYTE*>(value), 6),
            static_cast<DWORD>(ERROR_ACCESS_DENIED))
      << "writing needs the administer right";
  HANDLE writer = Open(u"Office Laser", PRINTER_ALL_ACCESS);
  EXPECT_EQ(SetPrinterDataW(writer, const_cast<LPWSTR>(u"AgentKey"), REG_SZ, const_cast<BYTE*>(value), 6),
            static_cast<DWORD>(ERROR_SUCCESS));

  nlohmann::json registry;
  std::ifstream(machine.Folder() / "registry.json") >> registry;
  EXPECT_EQ(
      registry["SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Office Laser\\PrinterDriverData"]["AgentKey"],
      (nlohmann::json{{"type", 1}, {"text", "K1"}}));

  DWORD type = 0, needed = 0;
  EXPECT_EQ(GetPrinterDataW(reader, const_cast<LPWSTR>(u"agentkey"), &type, nullptr, 0, &needed),
            static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(needed, 6u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  BYTE read[8] = {};
  EXPECT_EQ(GetPrinterDataW(reader, const_cast<LPWSTR>(u"AgentKey"), &type, read, 4, &needed),
            static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(GetPrinterDataW(reader, const_cast<LPWSTR>(u"AgentKey"), &type, read, 8, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(read)), u"K1");
  needed = 77;
  EXPECT_EQ(GetPrinterDataW(reader, const_cast<LPWSTR>(u"Other"), &type, nullptr, 0, &needed),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  HANDLE other = Open(u"Front Desk");
  EXPECT_EQ(GetPrinterDataW(other, const_cast<LPWSTR>(u"AgentKey"), &type, nullptr, 0, &needed),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND))
      << "each printer has values of its own";
  for (HANDLE printer : {reader, writer, other}) ClosePrinter(printer);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

// The printer's other data keys (SetPrinterDataEx's) are the other keys
// below its registry key: listed a level at a time with the names as
// written, and read by their path.
TEST(SimwinSpooler, DataKeysBesidePrinterDriverData) {
  TempMachine machine(Machine());
  const std::string head = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Office Laser\\";
  std::ofstream(machine.Folder() / "registry.json")
      << nlohmann::json{{head + "PrinterDriverData", {{"AgentKey", {{"type", 1}, {"text", "K1"}}}}},
                        {head + "DsSpooler\\Deep", {{"AgentKey", {{"type", 4}, {"hex", "01 00 00 00"}}}}},
                        {head + "agent", {{"AgentKey", {{"type", 1}, {"text", "K2"}}}}}}
             .dump();
  HANDLE printer = Open(u"Office Laser");
  auto list = [&](const char16_t* key, DWORD& result) {
    DWORD needed = 0;
    result = EnumPrinterKeyW(printer, key, nullptr, 0, &needed);
    std::vector<char16_t> names(needed / sizeof(char16_t) + 1, u'x');
    if (result == ERROR_MORE_DATA) {
      EXPECT_EQ(EnumPrinterKeyW(printer, key, names.data(), needed - 2, &needed), static_cast<DWORD>(ERROR_MORE_DATA));
      result = EnumPrinterKeyW(printer, key, names.data(), needed, &needed);
    }
    std::vector<std::u16string> found;
    for (const char16_t* name = names.data(); result == ERROR_SUCCESS && *name; name += found.back().size() + 1)
      found.emplace_back(name);
    return found;
  };
  DWORD result = 0;
  EXPECT_EQ(list(u"", result), (std::vector<std::u16string>{u"agent", u"DsSpooler", u"PrinterDriverData"}));
  EXPECT_EQ(result, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(list(u"dsspooler", result), std::vector<std::u16string>{u"Deep"});
  EXPECT_EQ(list(u"PrinterDriverData", result), std::vector<std::u16string>{});
  EXPECT_EQ(result, static_cast<DWORD>(ERROR_SUCCESS)) << "a key without sub-keys lists none";
  list(u"Missing", result);
  EXPECT_EQ(result, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  DWORD needed = 0;
  EXPECT_EQ(EnumPrinterKeyW(printer, nullptr, nullptr, 0, &needed), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  DWORD type = 0;
  BYTE data[16] = {};
  EXPECT_EQ(GetPrinterDataExW(printer, u"DsSpooler\\Deep", u"AgentKey", &type, data, sizeof data, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(GetPrinterDataExW(printer, u"AGENT", u"agentkey", &type, nullptr, 0, &needed),
            static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(needed, 6u);
  EXPECT_EQ(GetPrinterDataExW(printer, u"PrinterDriverData", u"AgentKey", &type, data, sizeof data, &needed),
            static_cast<DWORD>(ERROR_SUCCESS))
      << "GetPrinterDataW's key, by name";
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(data)), u"K1");
  EXPECT_EQ(GetPrinterDataExW(printer, u"Missing", u"AgentKey", &type, data, sizeof data, &needed),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetPrinterDataExW(printer, u"", u"AgentKey", &type, data, sizeof data, &needed),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ClosePrinter(printer);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

TEST(SimwinSpooler, ThousandsOfPrintersAreListedInFileOrder) {
  nlohmann::json printers = nlohmann::json::array();
  for (int i = 0; i < 2000; ++i) printers.push_back({{"name", "P" + std::to_string(1999 - i)}, {"driver", "D"}});
  TempMachine machine(nlohmann::json{{"printers", printers}});
  DWORD needed = 0, returned = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &returned));
  ASSERT_EQ(returned, 2000u);
  auto* records = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  EXPECT_EQ(std::u16string(records[0].pPrinterName), u"P1999");
  EXPECT_EQ(std::u16string(records[1999].pPrinterName), u"P0");
}

}  // namespace
