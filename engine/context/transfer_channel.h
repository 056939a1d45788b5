// The context's transfer channel: moves an item's transfer data on a worker
// thread of its own and reports each completion twice, to the context's
// outcome monitor (through the monitor's notifier) and to the caller's
// completion callback. Transfers run one after another in the order they
// were started.
//
// A transfer addresses the item whose identifier is its first value; its
// completion value is the number of data bytes the item's transfer state
// held (0 without an item), its status kTransferDone or kTransferNoItem.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/context/idle_wait.h"
#include "engine/context/scoped_lock.h"
#include "engine/context/thread_annotations.h"

namespace engine {

class EngineContext;
class EngineItem;

// Called on the channel's thread when a transfer completes: the context and
// item of the transfer (the item may be none), the caller's user value and
// the completion value.
using TransferCompletionCallback = void (*)(EngineContext* context, EngineItem* item, uint32_t userValue,
                                            uint32_t completionValue);

inline constexpr uint32_t kChannelTransferMode = 0;
inline constexpr uint32_t kItemTransferMode = 1;

// Results of Start.
inline constexpr uint32_t kChannelStarted = 0;
inline constexpr uint32_t kChannelNoContext = 1;
inline constexpr uint32_t kChannelStopped = 2;

// Statuses of a transfer.
inline constexpr uint32_t kTransferDone = 0;
inline constexpr uint32_t kTransferNoItem = 1;

struct TransferOutcome {
  uint32_t status = kTransferNoItem;
  uint32_t completionValue = 0;
  uint32_t mode = kChannelTransferMode;
  EngineItem* item = nullptr;
};

class TransferChannel : public IdleActivity {
 public:
  TransferChannel() = default;
  // Stop.
  ~TransferChannel() override;

  TransferChannel(const TransferChannel&) = delete;
  TransferChannel& operator=(const TransferChannel&) = delete;

  // Selects the kind of the transfers started from now on.
  void SetMode(uint32_t mode) { this->mode.store(mode); }
  uint32_t GetMode() const { return mode.load(); }

  // Queues a transfer and returns at once (kChannelStarted), or refuses
  // without calling anything. The value travels with the transfer for the
  // callback's caller; it does not change what is moved.
  uint32_t Start(uint32_t first, EngineContext* context, uint32_t value, TransferCompletionCallback callback,
                 uint32_t userValue);

  // The transfer itself, on the caller's thread, without any report.
  static TransferOutcome Transfer(uint32_t first, EngineContext& context, uint32_t mode);

  // No transfer queued or running.
  bool IsIdle() const override;
  // Runs the transfers already started to their end, then ends the worker;
  // later starts are refused. Called from a completion callback (the host
  // destroys the context there), it runs the transfers queued behind that
  // one on the spot and lets the worker end on its own once the callback
  // has returned: the worker then touches nothing of the channel's.
  void Stop();

 private:
  struct Job {
    uint32_t first;
    EngineContext* context;
    uint32_t value;
    TransferCompletionCallback callback;
    uint32_t userValue;
    uint32_t mode;
  };

  // What the worker shares with the channel, kept alive by the worker as
  // long as it runs, also after a channel stopped from the worker's own
  // callback has gone.
  struct Queue {
    mutable Mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs GUARDED_BY(mutex);
    bool running GUARDED_BY(mutex) = false;
    bool stopping GUARDED_BY(mutex) = false;
    // Stopped from the worker's own callback: the worker ends as soon as
    // that callback returns.
    bool abandoned GUARDED_BY(mutex) = false;
  };

  static void RunWorker(std::shared_ptr<Queue> queue);
  static void RunJob(const Job& job);

  std::atomic<uint32_t> mode{kChannelTransferMode};
  std::shared_ptr<Queue> queue = std::make_shared<Queue>();
  std::thread worker;
};

}  // namespace engine
