// Refused heap allocations while documents are built, parsed or handed out:
// every allocation of a document operation, pugixml's own included, comes
// from the process heap, so failing the N-th HeapAlloc for every N reaches
// each of them. The operation then answers false or -17 with a null output,
// and every block comes back.
#include <gtest/gtest.h>

#include <simwin/control.h>

#include <functional>
#include <memory>
#include <string>

#include "../document_fixture.h"
#include "engine/documents/document_texts.h"

namespace engine {
namespace {

using testing_documents::ContextFixture;

long HeapBlocks() { return simwin::OutstandingResources()["heapBlocks"]; }

struct FaultRun {
  int failures = 0;     // runs in which an allocation was refused
  bool succeeded = false;
};

// Runs the operation with the N-th heap allocation refused, N = 1, 2, ...,
// until a run makes no more than N - 1 allocations. The fixture is built
// anew for each run, and every block must be back once it is gone.
FaultRun ForEachAllocation(const std::function<void(ContextFixture&)>& prepare,
                           const std::function<bool(ContextFixture&)>& operation) {
  FaultRun run;
  for (int n = 1; n < 10000; ++n) {
    const long before = HeapBlocks();
    bool ok = false;
    long calls = 0;
    {
      auto fixture = std::make_unique<ContextFixture>();
      prepare(*fixture);
      simwin::SetFailures("HeapAlloc@" + std::to_string(n));
      ok = operation(*fixture);
      calls = simwin::CallCount("HeapAlloc");
      simwin::SetFailures("");
    }
    EXPECT_EQ(HeapBlocks(), before) << "blocks left behind with allocation " << n << " refused";
    if (calls < n) {
      EXPECT_TRUE(ok) << "failed without a refused allocation";
      run.succeeded = ok;
      return run;
    }
    EXPECT_FALSE(ok) << "allocation " << n << " refused, yet reported success";
    ++run.failures;
  }
  ADD_FAILURE() << "the operation never ran without a refused allocation";
  return run;
}

void PrepareReport(ContextFixture& fixture, bool variant) {
  fixture.settings.AddEntry("first entry");
  fixture.settings.AddEntry(std::string(600, 'e'));
  fixture.settings.SetThirdText(std::string(5000, 't'));
  fixture.settings.SetFeature1(1);
  fixture.settings.SetFeature5(1);
  fixture.context->SetReportContextText2("context");
  fixture.component.SetFragmentEntry(std::string(kFragmentEntryName), "<raw>" + std::string(3000, 'r') + "</raw>");
  fixture.context->AddItem(1, variant);
}

TEST(DocumentFaultsTest, ReportGivesFalseAndNullOnEveryRefusedAllocation) {
  for (bool variant : {false, true}) {
    SCOPED_TRACE(variant ? "variant" : "plain");
    FaultRun run = ForEachAllocation([variant](ContextFixture& f) { PrepareReport(f, variant); },
                                     [](ContextFixture& f) {
                                       char* block = reinterpret_cast<char*>(0x1);
                                       bool ok = f.context->BuildReportDocument(1, &block);
                                       EXPECT_EQ(ok, block != nullptr);
                                       if (ok) {
                                         EXPECT_TRUE(testing_xml::StrictlyWellFormed(block));
                                       }
                                       return ok;
                                     });
    EXPECT_TRUE(run.succeeded);
    EXPECT_GE(run.failures, 4) << "loading, the stream, the text and the item's block each allocate";
  }
}

TEST(DocumentFaultsTest, WriteGivesOutOfMemoryAndNullOnEveryRefusedAllocation) {
  FaultRun run = ForEachAllocation(
      [](ContextFixture& f) {
        f.context->AddItem(1, false);
        ParameterRecord record(*f.context);
        record.mode = std::string(3000, 'm');
        record.featureMask = 0x0f07;
        f.context->SetItemParameters(1, record);
      },
      [](ContextFixture& f) {
        char* block = reinterpret_cast<char*>(0x1);
        int32_t result = f.context->WriteParameterDocument(1, &block);
        if (result == 0) {
          EXPECT_TRUE(testing_xml::StrictlyWellFormed(block));
        }
        if (result != 0) {
          EXPECT_EQ(result, -17);
          EXPECT_EQ(block, nullptr);
          char* held = reinterpret_cast<char*>(0x1);
          f.context->FindItem(1)->GetOutputHolder()->GetSecondBuffer(&held);
          EXPECT_EQ(held, nullptr);
        }
        return result == 0;
      });
  EXPECT_TRUE(run.succeeded);
  EXPECT_GE(run.failures, 2);
}

TEST(DocumentFaultsTest, ApplyGivesOutOfMemoryAndLeavesTheRecord) {
  const std::string text = "<Parameters><Mode>" + std::string(kModeFirst) + "</Mode><Selection>One</Selection>" +
                           "<Timeout>5</Timeout><Level>" + std::string(kLevelOneText) + "</Level><Features>" +
                           std::string(kFeatureName1) + "</Features><Padding>" + std::string(40000, 'p') +
                           "</Padding></Parameters>";
  FaultRun run = ForEachAllocation(
      [](ContextFixture& f) {
        f.settings.SetFeature1(1);
        f.context->AddItem(1, false);
      },
      [&text](ContextFixture& f) {
        ParameterRecord before = *f.context->FindItem(1)->GetParameters();
        int32_t result = f.context->ApplyParameterDocument(1, text.c_str());
        if (result != 0) {
          EXPECT_EQ(result, -17);
          EXPECT_EQ(*f.context->FindItem(1)->GetParameters(), before);
        } else {
          EXPECT_EQ(f.context->FindItem(1)->GetParameters()->timeoutMs, 5u);
        }
        return result == 0;
      });
  EXPECT_TRUE(run.succeeded);
  EXPECT_GE(run.failures, 2);
}

TEST(DocumentFaultsTest, ProcessHeapRefusedAtAnyCall) {
  // Each call of GetProcessHeap refused in turn, during a report and a
  // parameter document: a refused allocation is a failure, and a block still
  // goes back to the heap it came from.
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    const long before = HeapBlocks();
    {
      ContextFixture fixture;
      PrepareReport(fixture, true);
      simwin::SetFailures("GetProcessHeap@" + std::to_string(n));
      char* block = reinterpret_cast<char*>(0x1);
      bool built = fixture.context->BuildReportDocument(1, &block);
      EXPECT_EQ(built, block != nullptr);
      if (built) {
        EXPECT_TRUE(testing_xml::StrictlyWellFormed(block));
      }
      char* parameters = reinterpret_cast<char*>(0x1);
      int32_t written = fixture.context->WriteParameterDocument(1, &parameters);
      if (written == 0) {
        EXPECT_TRUE(testing_xml::StrictlyWellFormed(parameters));
      }
      EXPECT_TRUE(written == 0 || written == -17) << written;
      EXPECT_EQ(written == 0, parameters != nullptr);
      simwin::SetFailures("");
    }
    EXPECT_EQ(HeapBlocks(), before);
  }
}

TEST(DocumentFaultsTest, HandedOutBlocksComeBack) {
  const long before = HeapBlocks();
  {
    ContextFixture fixture;
    PrepareReport(fixture, true);
    char* first = nullptr;
    ASSERT_TRUE(fixture.context->BuildReportDocument(1, &first));
    const long afterFirst = HeapBlocks();
    char* second = nullptr;
    ASSERT_TRUE(fixture.context->BuildReportDocument(1, &second));
    EXPECT_EQ(HeapBlocks(), afterFirst) << "the second report frees the first";

    char* parameters = nullptr;
    ASSERT_EQ(fixture.context->WriteParameterDocument(1, &parameters), 0);
    const long withBoth = HeapBlocks();
    EXPECT_EQ(fixture.context->ReleaseItemBuffer(1, &second), 0);
    EXPECT_EQ(fixture.context->ReleaseItemBuffer(1, &parameters), 0);
    EXPECT_EQ(HeapBlocks(), withBoth - 2);
    // Left with the item: freed with the context.
    ASSERT_TRUE(fixture.context->BuildReportDocument(1, &first));
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace engine
