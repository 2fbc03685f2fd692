// A reporting setup aimed at the loopback receiver, for the tests that look at what is sent.
#pragma once

#include <gtest/gtest.h>

#include "observability/error_reporting.h"
#include "support/error_receiver.h"
#include "support/run_until_done.h"

namespace reelmint::test {

inline constexpr const char* TEST_RELEASE = "tovel-client@9.9.9";

class ReportingTest : public ::testing::Test {
protected:
    void TearDown() override {
        shutdownErrorReporting();
        setCorrelation({});
    }

    ErrorReportingOptions reportingToReceiver() const {
        ErrorReportingOptions options;
        options.address = receiver.address();
        options.developmentBuild = false;
        options.release = TEST_RELEASE;
        options.environment = "test";
        return options;
    }

    void turnOn() { ASSERT_TRUE(initErrorReporting(reportingToReceiver())); }

    // Waits until every captured report is answered: the receiver's record is then final.
    static void settle() {
        ASSERT_TRUE(spinUntil([] { return pendingReports() == 0; })) << pendingReports();
    }

    ErrorReceiver receiver;
};

}  // namespace reelmint::test
