// This program run again as a child process of its own - a worker - that
// tells its parent what it does through a pipe, so that whatever ends or
// holds the worker cannot end or hold the parent: CreateProcessW and an
// anonymous pipe on Windows, fork, exec and a pipe elsewhere. For
// component-check, which runs a component's code in its worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class WorkerProcess {
 public:
  WorkerProcess();
  // Ends a worker that is still running.
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // Starts this program's own executable with the arguments (UTF-8), then
  // `pipeOption` and the number of the pipe that the worker writes to
  // (WorkerPipe). The worker's standard output and error are this
  // program's standard error, so that nothing it prints mixes with what
  // this program prints. False, with the reason, when it cannot start.
  bool Start(const std::vector<std::string>& arguments, const std::string& pipeOption, std::string* error);

  // Appends what the worker writes until it has ended and everything it
  // wrote is read (true), or until the deadline (false).
  bool ReadUntilEnd(std::string& text, std::chrono::steady_clock::time_point deadline);

  // Ends the worker at once, and waits for it to be gone.
  void End();

  // How the worker ended, once ReadUntilEnd has answered true or End has
  // returned: `normal` for an exit of its own (`code`), else a fatal
  // signal or exception (`how` says which).
  struct Ending {
    bool normal = false;
    int code = 0;
    std::string how;
  };
  Ending Wait();

 private:
  struct Native;
  std::unique_ptr<Native> native;
};

// In the worker: the pipe that the parent named, written with whole
// records. Write may be called from a crash report (OnCrash).
class WorkerPipe {
 public:
  // From the number the parent passed; false for a text that names none.
  bool Open(std::string_view number);
  // False when the bytes could not all be written.
  bool Write(const void* bytes, size_t size) const noexcept;

 private:
  uintptr_t pipe = 0;
  bool open = false;
};

// Calls `report` on the crashing thread when this process is about to end
// by a crash - a fatal signal, or on Windows a fatal exception, before any
// handler of the program's own sees it - with a short text that says what
// ("signal 11 (SIGSEGV)", "exception 0xC0000005 (an access violation)");
// the process then ends as the crash would have ended it. `report` must
// only write (WorkerPipe::Write), as a signal handler may.
void OnCrash(void (*report)(const char* what));
// Makes the calling thread ready to report its own crash even when it is
// a stack overflow (on linux: a stack of its own for the handler). Once per
// thread is enough; the thread that calls OnCrash is ready.
void ReadyForCrashOnThisThread() noexcept;

// Ends this process at once with the exit code: nothing more of the
// program's runs (no destructor, no handler at exit, no library's end), so
// that a thread that is stuck somewhere cannot hold the end.
[[noreturn]] void EndProcessNow(int code);

}  // namespace platform
