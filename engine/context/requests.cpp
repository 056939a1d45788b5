// Component requests made blocking: start, poll every kPollIntervalMs, cancel
// once when the budget is spent, stop waiting on an abort noticed after
// that.
#include <memory>
#include <utility>

#include "engine/context/engine_context.h"
#include "engine/context/engine_errors.h"
#include "engine/context/timeout_timer.h"

namespace engine {

void EngineContext::MarkDone(uint32_t, uint32_t, void* doneFlag) {
  if (doneFlag) static_cast<std::atomic<bool>*>(doneFlag)->store(true, std::memory_order_release);
}

namespace {

std::string OptionName(std::string_view target, std::string_view key) {
  std::string text(target);
  text += kOptionSeparator;
  text += key;
  return text;
}

}  // namespace

void EngineContext::ApplyRequestOptions(RequestOptions& options, uint32_t stageValue, uint32_t countValue) {
  // Joined once for the process: every request only reads them.
  static const std::string kNames[4] = {OptionName(kTargetName1, kOptionKeyA), OptionName(kTargetName1, kOptionKeyB),
                                        OptionName(kTargetName2, kOptionKeyA), OptionName(kTargetName2, kOptionKeyB)};
  options.FindProperty(kNames[0])->SetNumberA(stageValue);
  options.FindProperty(kNames[1])->SetNumberB(countValue + 1);
  options.FindProperty(kNames[2])->SetNumberA(stageValue);
  options.FindProperty(kNames[3])->SetNumberB(countValue + 1);
}

void EngineContext::RunRequest(const std::string& requestName, const std::string& argument, uint32_t* timeBudgetMs) {
  lastError.store(0);
  {
    ScopedLock lock(stateMutex);
    if (lock.OwnsLock() && (abortRequested || closing.load())) {
      NoteRequestEnd(kRequestAborted);
      return;
    }
  }
  Component* target = component.load();
  if (!target) {
    // Nothing to ask: the request fails like one whose exception is unknown.
    lastError.store(5);
    NoteRequestEnd(kRequestFailed);
    return;
  }
  WaitClock& clock = GetWaitClock();
  // The defaults the request hands on, at one moment.
  uint32_t stageValue = 0;
  uint32_t countValue = 0;
  uint32_t defaultBudget = 0;
  {
    ScopedLock lock(defaultsMutex);
    stageValue = furtherNumber2;
    countValue = furtherNumber1;
    defaultBudget = requestTimeoutMs;
  }

  // The done flag lives as long as this call: the notifier is closed before
  // the call ends, and Close waits for a callback that is running.
  std::atomic<bool> done{false};
  std::unique_ptr<CompletionNotifier> notifier;
  RunningRequest request;
  try {
    auto options = std::make_unique<RequestOptions>();
    ApplyRequestOptions(*options, stageValue, countValue);
    notifier = std::make_unique<CompletionNotifier>();
    notifier->SetCallback(&MarkDone, &done);

    // Started without any lock of ours: the component may report events or
    // complete on this thread, and whatever that reaches (Abort included)
    // finds no lock held.
    PendingOperation* started = target->StartOperation(requestName, argument, notifier.get(), 0, 0, options.get(), 0, 0);
    if (!started) {
      // Without a handle there is nothing to wait for or to cancel.
      notifier->Close(0);
      lastError.store(5);
      NoteRequestEnd(kRequestFailed);
      return;
    }
    bool abortedWhileStarting = false;
    {
      ScopedLock lock(stateMutex);
      if (lock.OwnsLock()) {
        request.handle = started;
        pendingRequest = &request;
        // The entry check found no abort, so this one came while the
        // operation started, when Abort had nothing to cancel yet: the
        // request cancels it itself, and no Abort cancels it again.
        abortedWhileStarting = abortRequested || closing.load();
        if (abortedWhileStarting) request.cancelled = true;
      } else {
        request.handle = started;
      }
    }
    if (abortedWhileStarting) started->Cancel();

    bool timedOut = false;
    bool leftByAbort = false;
    // A completion that came with the start ends the request before its
    // first pass: nothing of the budget was spent waiting, so the clock is
    // not read and the budget is handed back as it came.
    if (!done.load(std::memory_order_acquire)) {
      TimeoutTimer timer(timeBudgetMs ? *timeBudgetMs : defaultBudget, clock);
      timer.Start();
      for (;;) {
        if (done.load(std::memory_order_acquire)) {
          timer.Update();
          break;
        }
        // A context that is being destroyed waits for nothing.
        if (closing.load()) {
          leftByAbort = true;
          break;
        }
        timer.Update();
        if (timer.IsExpired()) {
          bool leave = false;
          bool cancelNow = false;
          {
            ScopedLock lock(stateMutex);
            if (lock.OwnsLock()) {
              leave = abortRequested;
              if (!leave && !timedOut) {
                timedOut = true;
                // Once per operation: an Abort may have cancelled it already.
                cancelNow = !request.cancelled;
                request.cancelled = true;
              }
            }
          }
          if (leave) {
            leftByAbort = true;
            break;
          }
          if (cancelNow) started->Cancel();
        }
        clock.SleepMs(kPollIntervalMs);
      }
      if (timeBudgetMs) *timeBudgetMs = timer.Reading();
    }

    notifier->Close(0);
    const bool aborted = ForgetOperation(request) || leftByAbort || abortedWhileStarting;
    std::exchange(request.handle, nullptr)->Release();
    NoteRequestEnd(aborted ? kRequestAborted : timedOut ? kRequestTimedOut : kRequestCompleted);
    options.reset();
    notifier.reset();
  } catch (...) {
    uint32_t code = TranslateCurrentException();
    if (request.handle) {
      // A started operation must neither reach the notifier that goes now nor
      // stay behind: close, forget and release it.
      notifier->Close(0);
      ForgetOperation(request);
      try {
        std::exchange(request.handle, nullptr)->Release();
      } catch (...) {
        TranslateCurrentException();
      }
    }
    lastError.store(code);
    NoteRequestEnd(kRequestFailed);
    notifier.reset();
  }
}

}  // namespace engine
