// For simwin's tests that fork a process of the same machine: a pipe gate
// between parent and child, and the child's exit code.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace simwin_testing {

// Each side writes a byte to say that it got somewhere and reads one to wait
// for the other.
struct Gate {
  Gate() { EXPECT_EQ(::pipe(ends), 0); }
  ~Gate() {
    ::close(ends[0]);
    ::close(ends[1]);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  void Open() const { EXPECT_EQ(::write(ends[1], "x", 1), 1); }
  bool Pass() const {
    char byte = 0;
    return ::read(ends[0], &byte, 1) == 1;
  }
  int ends[2] = {-1, -1};
};

inline int ExitCodeOf(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs `body` in a forked child that runs as `account` (simwin's
// SIMWIN_ACCOUNT), and hands back the child's process id; the child ends
// with what `body` answers.
template <typename Body>
pid_t ForkAs(const char* account, Body body) {
  pid_t child = ::fork();
  if (child == 0) {
    ::setenv("SIMWIN_ACCOUNT", account, 1);
    ::_exit(body());
  }
  return child;
}

}  // namespace simwin_testing
