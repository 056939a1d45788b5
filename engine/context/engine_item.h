// An entry of a context's item registry: one identifier, its parameters, its
// transfer state and its output holder.
//
// Byte blocks handed to the host (the reports and parameter texts kept in
// the output holder) come from the process heap through AllocateItemBlock and
// go back through FreeItemBlock, whoever allocated them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "engine/context/parameter_record.h"

namespace engine {

class EngineContext;
class PendingOperation;

// A zero-filled block of that many bytes from the process heap; null for 0
// bytes or when the heap refuses.
[[nodiscard]] char* AllocateItemBlock(size_t bytes);
// Gives a block of AllocateItemBlock back; nothing for null.
void FreeItemBlock(char* block);

// The record of an item's running transfer: the component operation behind
// it, which the record releases when it goes. Shared: a cancel of the
// operation that runs outside the item lock holds the record too, so that an
// operation replaced meanwhile is released only once that cancel has
// returned, by whichever of the two lets go last.
class PendingTransfer {
 public:
  explicit PendingTransfer(PendingOperation* operation) : operation(operation) {}
  ~PendingTransfer();

  PendingTransfer(const PendingTransfer&) = delete;
  PendingTransfer& operator=(const PendingTransfer&) = delete;

  PendingOperation* GetOperation() const { return operation; }
  // The operation stays its owner's: the record no longer releases it.
  PendingOperation* Detach() { return std::exchange(operation, nullptr); }

 private:
  PendingOperation* operation;
};

class TransferState {
 public:
  TransferState() = default;
  ~TransferState();

  TransferState(const TransferState&) = delete;
  TransferState& operator=(const TransferState&) = delete;

  // The data buffer: owned by the state until ClearData (or the state's
  // end), also while an output holder refers to it after AdoptData.
  char* GetData() const { return data; }
  int32_t GetDataLength() const { return dataLength; }
  // Replaces the buffer with a copy of the bytes. Throws std::bad_alloc.
  void SetData(const std::string& bytes);
  void ClearData();

  // The pending-transfer record, or none; SetPendingTransfer replaces (and
  // so releases) any earlier record. Under the item lock, except
  // HasPendingTransfer.
  PendingTransfer* GetPendingTransfer() const { return pendingTransfer.get(); }
  std::shared_ptr<PendingTransfer> SharePendingTransfer() const { return pendingTransfer; }
  bool HasPendingTransfer() const { return hasPendingTransfer.load(); }
  void SetPendingTransfer(PendingOperation* operation);
  void ClearPendingTransfer();
  // Puts the record in place (none clears it) and hands back the one it
  // replaces, for the caller to drop where no lock is held: the last
  // reference to go releases the component's operation.
  std::shared_ptr<PendingTransfer> ExchangePendingTransfer(std::shared_ptr<PendingTransfer> record);
  bool IsTransferActive() const { return transferActive.load(); }
  void SetTransferActive(bool active) { transferActive.store(active); }

  // 1 switches the option on, anything else off.
  void EnableOption(int32_t enable) { optionEnabled = (enable == 1); }
  bool IsOptionEnabled() const { return optionEnabled; }

  // Values written through the registry.
  uint32_t transferValue1 = 0;
  uint32_t transferValue3 = 0;
  uint32_t transferValue4 = 0;
  uint32_t transferValue5 = 0;
  // Also written by the completion of an item transfer, on the channel's
  // thread.
  std::atomic<uint32_t> transferValue7{0};
  // Values read through the registry.
  int32_t transferValue2 = 0;
  bool transferValue6 = false;
  int32_t transferValue8 = 0;

 private:
  char* data = nullptr;
  int32_t dataLength = 0;
  std::shared_ptr<PendingTransfer> pendingTransfer;
  std::atomic<bool> hasPendingTransfer{false};
  std::atomic<bool> transferActive{false};
  bool optionEnabled = false;
};

class OutputHolder {
 public:
  OutputHolder() = default;
  // Frees both output buffers.
  ~OutputHolder();

  OutputHolder(const OutputHolder&) = delete;
  OutputHolder& operator=(const OutputHolder&) = delete;

  // The first output buffer (the report) and the second (the parameter
  // text): blocks of AllocateItemBlock that the holder owns. Get reads the
  // buffer into the byte pointer at the address; Set stores the block that
  // pointer holds as the new buffer (the holder takes it over, and frees the
  // one it held before if that is another block). Free releases the buffer
  // and stores null.
  void GetFirstBuffer(char** address) const { *address = firstBuffer; }
  void SetFirstBuffer(char** address);
  void FreeFirstBuffer();
  void GetSecondBuffer(char** address) const { *address = secondBuffer; }
  void SetSecondBuffer(char** address);
  void FreeSecondBuffer();
  char* FirstBuffer() const { return firstBuffer; }
  char* SecondBuffer() const { return secondBuffer; }

  // Where a data transfer copies to: the address of the caller's byte
  // pointer and how many bytes the block it points to holds. A capacity of 0
  // means the holder takes the transfer state's data pointer instead.
  void SetDestination(char** destination, int32_t capacity);
  char** GetDestination() const { return destination; }
  int32_t GetCapacity() const { return capacity; }

  // Refers to data that stays owned by the transfer state, and hands the
  // data pointer itself to the destination's byte pointer when there is one.
  void AdoptData(char* data) {
    adoptedData = data;
    if (destination && data) *destination = data;
  }
  // Drops the reference without touching the destination.
  void ForgetAdoptedData() { adoptedData = nullptr; }
  char* GetAdoptedData() const { return adoptedData; }

  uint32_t outputValue1 = 0;
  uint32_t outputValue2 = 0;
  uint32_t outputValue3 = 0;
  uint32_t outputValue4 = 0;

 private:
  char* firstBuffer = nullptr;
  char* secondBuffer = nullptr;
  char** destination = nullptr;
  int32_t capacity = 0;
  char* adoptedData = nullptr;
};

class EngineItem {
 public:
  // The parameters start from the context's defaults.
  EngineItem(const EngineContext& context, int32_t id);
  virtual ~EngineItem() = default;

  EngineItem(const EngineItem&) = delete;
  EngineItem& operator=(const EngineItem&) = delete;

  int32_t GetId() const { return id; }
  const EngineContext& GetContext() const { return context; }

  void SetVariantFlag(bool flag) { variantFlag = flag; }
  bool GetVariantFlag() const { return variantFlag; }

  ParameterRecord* GetParameters() { return &parameters; }
  void SetParameters(const ParameterRecord& record) { parameters = record; }

  TransferState* GetTransferState() { return &transferState; }
  OutputHolder* GetOutputHolder() { return &outputHolder; }

  // Counts how often the host has triggered the item.
  virtual void Trigger() { ++triggerCount; }
  uint32_t GetTriggerCount() const { return triggerCount; }

 private:
  const EngineContext& context;
  int32_t id;
  bool variantFlag = false;
  ParameterRecord parameters;
  TransferState transferState;
  OutputHolder outputHolder;
  uint32_t triggerCount = 0;
};

}  // namespace engine
