// A table of machines for GoogleTest: one parameterised case per machine, all
// on one target for the whole table (under Wine one prefix, installed anew
// for each case), so that the prefix's start is paid once.
#pragma once

#include "scenario_target.h"

#include <gtest/gtest.h>

#include <memory>

namespace scenario {

template <typename Case>
class MachineTable : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { target = Target::ForThisBuild(); }
  static void TearDownTestSuite() { target.reset(); }
  static inline std::unique_ptr<Target> target;
};

}  // namespace scenario
