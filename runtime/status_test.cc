// A result carries its value or the failure that says why there is none;
// misusing one ends the process with the internal-error status.
#include "runtime/status.h"

#include <gtest/gtest.h>

#include <string>

namespace topbin::runtime {
namespace {

using ::testing::ExitedWithCode;

TEST(Result, CarriesItsValueOrItsFailure) {
  const Result<int> good(42);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), 42);
  const Result<std::string> bad(Status(Code::damaged, 3, 0, "cut"));
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.status().is(Code::damaged));
  EXPECT_EQ(bad.status().number(), 3);
  EXPECT_EQ(bad.status().reason(), "cut");
}

TEST(ResultDeathTest, MisuseEndsTheProcess) {
  EXPECT_EXIT(
      {
        const Result<int> bad(Status(Code::end));
        std::exit(bad.value());
      },
      ExitedWithCode(kExitInternal), "the value of a failed result was asked for");
  EXPECT_EXIT(
      {
        const Result<int> none{Status()};
        std::exit(none.ok() ? 0 : 1);
      },
      ExitedWithCode(kExitInternal), "a result built from an ok status");
}

}  // namespace
}  // namespace topbin::runtime
