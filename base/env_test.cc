/*
 * Checks the build-environment entries and the unit-test flag through their public functions.
 * Entries stay in the process-wide map after a test, so the keys carry a prefix of their own.
 */
#include "base/env.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

typedef std::vector<std::pair<std::string, std::string> > Envs;

TEST(BuildingEnvTest, EntriesAreSetReplacedAndListedInKeyOrder) {
  std::string value = "untouched";
  EXPECT_FALSE(GetBuildingEnv("env_test_absent", &value));
  EXPECT_EQ(value, "untouched");

  // Registered out of order, and one replaced.
  SetBuildingEnv("env_test_zeta", "z");
  SetBuildingEnv("env_test_alpha", "first");
  SetBuildingEnv("env_test_alpha", "second");
  // An empty value is still an entry, and this key sorts first because it is a prefix of the
  // others.
  SetBuildingEnv("env_test_", "");
  ASSERT_TRUE(GetBuildingEnv("env_test_alpha", &value));
  EXPECT_EQ(value, "second");
  ASSERT_TRUE(GetBuildingEnv("env_test_", &value));
  EXPECT_EQ(value, "");

  // The output is replaced, not appended to.
  Envs listed(1, std::make_pair(std::string("stale"), std::string("x")));
  ListBuildingEnvs(&listed);
  const Envs kExpected = {
      {"env_test_", ""}, {"env_test_alpha", "second"}, {"env_test_zeta", "z"}};
  EXPECT_EQ(listed, kExpected);
}

TEST(IsUnitTestTest, FollowsTheFlag) {
  EXPECT_FALSE(is_unit_test());
  FLAGS_is_unit_test = true;
  EXPECT_TRUE(is_unit_test());
  // Puts the default back, since the flag is shared by the whole process.
  FLAGS_is_unit_test = false;
}

}  // namespace
}  // namespace base
