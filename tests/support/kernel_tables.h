// Tests that run once per kernel table this build and this processor offer,
// the table handed to the code under test as data: every level is tested in
// every run, the plain one included, whatever the process would choose.
//
//   class MidpointBinarizer : public tmwtest::KernelTableTest {};
//   TEST_P(MidpointBinarizer, ...) { ... kernels() ... }
//   TMW_TEST_EVERY_KERNEL_TABLE(MidpointBinarizer);
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/kernel_level.h"
#include "threshold/kernel_dispatch.h"

namespace tmwtest {

// The available tables, plainest first.
inline std::vector<const tmw::ThresholdKernels*> kernelTables() {
    std::vector<const tmw::ThresholdKernels*> tables;
    for (tmw::KernelLevel level : tmw::kKernelLevels) {
        if (const tmw::ThresholdKernels* k = tmw::kernelsFor(level)) tables.push_back(k);
    }
    return tables;
}

class KernelTableTest : public ::testing::TestWithParam<const tmw::ThresholdKernels*> {
protected:
    const tmw::ThresholdKernels& kernels() const { return *GetParam(); }
};

inline std::string kernelTableName(
    const ::testing::TestParamInfo<const tmw::ThresholdKernels*>& info) {
    return tmw::kernelLevelName(info.param->level);
}

}  // namespace tmwtest

#define TMW_TEST_EVERY_KERNEL_TABLE(suite)                                                 \
    INSTANTIATE_TEST_SUITE_P(Kernels, suite, ::testing::ValuesIn(tmwtest::kernelTables()), \
                             tmwtest::kernelTableName)
