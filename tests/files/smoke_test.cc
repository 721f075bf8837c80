// The fatal path can be intercepted by tests.
#include <gtest/gtest.h>

#include "base/fatal.h"

// The installed handler throws the report as a FatalError; should fatal return instead, FAIL keeps
// the test from passing without any check.
TEST(FatalPath, ThrowingHandlerCarriesTheReport) {
  talloway::install_throwing_fatal_handler();
  try {
    talloway::fatal({"ERROR IN BUILD", 38, "INVALID KEY FILE", 5, "Input/output error"});
    FAIL() << "fatal returned";
  } catch (const talloway::FatalError& e) {
    EXPECT_EQ(e.report.what, "ERROR IN BUILD");
    EXPECT_EQ(e.report.code, 38);
  }
}
