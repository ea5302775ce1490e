// Shared by the core tests: an error procedure that records every report,
// and a fixture that installs it and checks that nothing is left behind.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "nvl_internal.h"
#include "text.hpp"

namespace coretest {

// Every report's text, in order, from any thread.
class Reports {
public:
    static Reports& get() {
        static Reports reports;
        return reports;
    }
    static void procedure(ErrorHandle error) {
        const char* text = ErrorText(error);
        std::lock_guard lock(get().mutex_);
        get().texts_.push_back(text ? text : "<ErrorText failed>");
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(texts_, {});
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return texts_.size();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

using testkit::hex;

// Installs the recording procedure; at the end no report may be left
// unexamined and no object alive.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ErrorSetHandler(&Reports::procedure);
        Reports::get().take();
        liveAtStart_ = NvlInternal_LiveObjects();
    }
    void TearDown() override {
        ErrorSetHandler(nullptr);
        EXPECT_EQ(Reports::get().take(), std::vector<std::string>{}) << "reports nobody looked at";
        EXPECT_EQ(NvlInternal_LiveObjects(), liveAtStart_) << "objects left alive";
    }
    // The reports since the last call, which must be exactly `expected`.
    static void expectReports(const std::vector<std::string>& expected) {
        EXPECT_EQ(Reports::get().take(), expected);
    }
    static void expectNoReport() { expectReports({}); }

    int32_t liveAtStart_ = 0;
};

constexpr uint32_t kRed = 0x00FF0000, kGreen = 0x0000FF00, kBlue = 0x000000FF;

}  // namespace coretest
