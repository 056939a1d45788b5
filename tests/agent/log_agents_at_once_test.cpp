// Agents started all at once, each writing a run's entries: they take
// turns at the log, and none of their entries is lost. (Each program here
// is log_writer, which writes as the agent's run does.) The turns' waits
// are bounded, so this holds while the machine gives every agent its turn
// within the bound: forty agents on two cores wait well below it.
#include "agent/log/diagnostic_log.h"

#include "child_process.h"
#include "log_capture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kAgents = 40;
constexpr int kEntriesEach = 50;

TEST(LogAgentsAtOnce, LoseNoEntry) {
  testing_support::TestFiles files;
  testing_support::LogCapture log;
  std::vector<std::unique_ptr<testing_support::ChildProcess>> agents;
  for (int agent = 0; agent < kAgents; ++agent) {
    std::vector<std::string> entries;
    for (int entry = 0; entry < kEntriesEach; ++entry)
      entries.push_back("agent-" + std::to_string(agent) + "-entry-" + std::to_string(entry));
    agents.push_back(std::make_unique<testing_support::ChildProcess>(PA_LOG_WRITER_EXE, entries,
                                                                     files.ChildEnvironment()));
  }
  for (auto& agent : agents) ASSERT_EQ(agent->Wait(std::chrono::seconds(300)), 0) << "logging was off in an agent";

  std::map<std::string, int> seen;
  for (const std::string& entry : testing_support::WithoutPrefixes(log.Lines())) ++seen[entry];
  EXPECT_EQ(seen.size(), static_cast<size_t>(kAgents * kEntriesEach)) << "entries lost, or a notice of them";
  for (const auto& [entry, times] : seen) EXPECT_EQ(times, 1) << entry;
}

}  // namespace
