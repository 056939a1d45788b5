// Starting a program of the build as a child process, on both targets, for
// tests that run the agent (or a helper program) as a user would.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class ChildProcess {
 public:
  // Starts `program` with `arguments` (each passed as one argument, UTF-8).
  // `environment` entries are added to (or replace those of) this process's
  // environment. Throws std::runtime_error when the program cannot start.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment = {});
  // The same, with the child's standard output written to `outputFile`
  // (created or emptied) instead of this process's.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment, const std::filesystem::path& outputFile);
  // On Windows `rawArguments` is appended to the quoted program name as it
  // stands, so that a test can hand the platform's splitting any text
  // (unmatched quotes, ...). On linux it is passed as one argument.
  struct Raw {
    std::string text;
  };
  ChildProcess(const std::string& program, const Raw& rawArguments,
               const std::map<std::string, std::string>& environment = {});
  ~ChildProcess();  // waits for the child if it is still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit code, or -1 when the child did not end within the limit.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  struct Native;
  std::unique_ptr<Native> native;
};

// Runs a program to its end and returns its exit code (-1 on time-out).
int RunProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment = {});

// Runs a program to its end and keeps what it wrote to its standard output.
struct ProgramOutput {
  int exitCode = -1;
  std::string output;
};
ProgramOutput RunProgramForOutput(const std::string& program, const std::vector<std::string>& arguments,
                                  const std::map<std::string, std::string>& environment = {});

// Runs `start`, a process creation that answers 0 when it started the
// program and the platform's error code otherwise, and runs it again
// (twice at most) when the answer is ERROR_INTERNAL_ERROR, which Wine gives
// now and then for a start that would succeed. Each retry is told on
// stderr, naming `program`. The last answer is returned.
unsigned long StartTryingAgainOnInternalError(const std::function<unsigned long()>& start, const std::string& program);

}  // namespace testing_support
