#include "engine/context/engine_item.h"

#include <cstring>
#include <limits>
#include <new>

#include "engine/context/component.h"
#include "engine/context/engine_errors.h"
#include "engine/context/heap_block.h"

namespace engine {

char* AllocateItemBlock(size_t bytes) {
  return bytes == 0 ? nullptr : static_cast<char*>(AllocateHeapBlock(bytes, true));
}

void FreeItemBlock(char* block) { FreeHeapBlock(block); }

PendingTransfer::~PendingTransfer() {
  if (!operation) return;
  // A component whose Release fails has still been given its operation
  // back; what it reports goes no further than this.
  try {
    operation->Release();
  } catch (...) {
    TranslateCurrentException();
  }
}

TransferState::~TransferState() {
  ClearData();
  ClearPendingTransfer();
}

void TransferState::SetData(const std::string& bytes) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) throw std::bad_alloc();
  char* block = new char[bytes.size() + 1];
  std::memcpy(block, bytes.data(), bytes.size());
  block[bytes.size()] = 0;
  ClearData();
  data = block;
  dataLength = static_cast<int32_t>(bytes.size());
}

void TransferState::ClearData() {
  delete[] data;
  data = nullptr;
  dataLength = 0;
}

void TransferState::SetPendingTransfer(PendingOperation* operation) {
  auto record = std::make_shared<PendingTransfer>(operation);
  ClearPendingTransfer();
  pendingTransfer = std::move(record);
  hasPendingTransfer.store(true);
}

std::shared_ptr<PendingTransfer> TransferState::ExchangePendingTransfer(std::shared_ptr<PendingTransfer> record) {
  std::shared_ptr<PendingTransfer> previous = std::move(pendingTransfer);
  pendingTransfer = std::move(record);
  hasPendingTransfer.store(pendingTransfer != nullptr);
  if (!pendingTransfer) transferActive.store(false);
  return previous;
}

void TransferState::ClearPendingTransfer() {
  hasPendingTransfer.store(false);
  transferActive.store(false);
  pendingTransfer.reset();
}

OutputHolder::~OutputHolder() {
  FreeFirstBuffer();
  FreeSecondBuffer();
}

void OutputHolder::SetFirstBuffer(char** address) {
  char* block = *address;
  if (firstBuffer != block) FreeItemBlock(firstBuffer);
  firstBuffer = block;
}

void OutputHolder::FreeFirstBuffer() {
  FreeItemBlock(firstBuffer);
  firstBuffer = nullptr;
}

void OutputHolder::SetSecondBuffer(char** address) {
  char* block = *address;
  if (secondBuffer != block) FreeItemBlock(secondBuffer);
  secondBuffer = block;
}

void OutputHolder::FreeSecondBuffer() {
  FreeItemBlock(secondBuffer);
  secondBuffer = nullptr;
}

void OutputHolder::SetDestination(char** newDestination, int32_t newCapacity) {
  destination = newDestination;
  capacity = newCapacity;
}

EngineItem::EngineItem(const EngineContext& context, int32_t id)
    : context(context), id(id), parameters(context) {}

}  // namespace engine
