// Output blocks of items come from the process heap and always go back: by
// ReleaseItemBuffer, by the next block, or when the context goes. The heap
// can refuse.
#include <gtest/gtest.h>
#include <simwin/control.h>

#include <cstring>
#include <string>

#include "engine/context/engine_context.h"

namespace engine {
namespace {

long HeapBlocks() { return simwin::OutstandingResources()["heapBlocks"]; }

TEST(ItemBlocks, ComeZeroedFromTheHeapAndCanBeRefused) {
  simwin::SetFailures("");
  long before = HeapBlocks();
  char* block = AllocateItemBlock(16);
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0);
  EXPECT_EQ(HeapBlocks(), before + 1);
  FreeItemBlock(block);
  FreeItemBlock(nullptr);
  EXPECT_EQ(HeapBlocks(), before);
  EXPECT_EQ(AllocateItemBlock(0), nullptr);

  simwin::SetFailures("HeapAlloc");
  EXPECT_EQ(AllocateItemBlock(16), nullptr);
  simwin::SetFailures("");
  EXPECT_EQ(HeapBlocks(), before);
}

// The heap is remembered once had: a block goes back to it while the
// process heap cannot be asked for, and blocks are still had from it.
TEST(ItemBlocks, GoBackToTheirHeapWhileItCannotBeAskedFor) {
  simwin::SetFailures("");
  const long before = HeapBlocks();
  char* block = AllocateItemBlock(16);
  ASSERT_NE(block, nullptr);
  simwin::SetFailures("GetProcessHeap");
  FreeItemBlock(block);
  EXPECT_EQ(HeapBlocks(), before);
  char* another = AllocateItemBlock(16);
  EXPECT_NE(another, nullptr);
  FreeItemBlock(another);
  simwin::SetFailures("");
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ItemBlocks, AreFreedOnEveryPath) {
  simwin::SetFailures("");
  long before = HeapBlocks();
  {
    EngineContext context(0, nullptr, nullptr, std::string(kModeFirst));
    EngineItem* item = context.AddItem(1, false);
    OutputHolder* holder = item->GetOutputHolder();

    char* first = AllocateItemBlock(8);
    holder->SetFirstBuffer(&first);
    // Replacing a buffer frees the one before.
    char* replacement = AllocateItemBlock(8);
    holder->SetFirstBuffer(&replacement);
    EXPECT_EQ(HeapBlocks(), before + 1);
    // Storing the same block again keeps it.
    holder->SetFirstBuffer(&replacement);
    EXPECT_EQ(HeapBlocks(), before + 1);

    char* second = AllocateItemBlock(8);
    holder->SetSecondBuffer(&second);
    char* given = second;
    EXPECT_EQ(context.ReleaseItemBuffer(1, &given), 0);
    EXPECT_EQ(given, nullptr);
    EXPECT_EQ(HeapBlocks(), before + 1);

    // Two more blocks on a second item, left to the context's end.
    EngineItem* other = context.AddItem(2, false);
    char* a = AllocateItemBlock(4);
    char* b = AllocateItemBlock(4);
    other->GetOutputHolder()->SetFirstBuffer(&a);
    other->GetOutputHolder()->SetSecondBuffer(&b);
    EXPECT_EQ(HeapBlocks(), before + 3);
  }
  EXPECT_EQ(HeapBlocks(), before);
  EXPECT_EQ(simwin::TotalOutstanding(), 0);
}

}  // namespace
}  // namespace engine
