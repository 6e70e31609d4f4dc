/*
 * Checks that clean-up callbacks run last-in first-out, once each, and under the right manager.
 * Each callback appends its name to a shared string, so the string's final text shows both which
 * callbacks ran and in what order. Inner scopes end managers at chosen points, and the misuse
 * cases run either in a death-test child or under a log capture that lets execution go on.
 */
#include "base/at_exit.h"

#include <string>

#include "base/logging.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"

namespace base {
namespace {

// Shared by the tests here, so each test that reads it clears it first.
std::string g_ran;

void Record(void* param) { g_ran += static_cast<const char*>(param); }

// Casting away const is harmless because Record only reads the text. The pointer is kept until the
// callback runs, so names must outlive the manager; string literals do.
void RegisterRecord(const char* name) {
  AtExitManager::RegisterCallback(&Record, const_cast<char*>(name));
}

TEST(AtExitManagerTest, CallbacksRunInReverseOrderExactlyOnce) {
  g_ran.clear();
  {
    AtExitManager manager;
    RegisterRecord("A");
    RegisterRecord("B");
    RegisterRecord("C");
    EXPECT_EQ("", g_ran);
  }
  EXPECT_EQ("CBA", g_ran);

  g_ran.clear();
  {
    AtExitManager manager;
    RegisterRecord("A");
    RegisterRecord("B");
    // Empties the manager without ending it, so the destructor later finds only C and the string
    // grows from BA to BAC.
    AtExitManager::ProcessCallbacksNow();
    EXPECT_EQ("BA", g_ran);
    RegisterRecord("C");
  }
  EXPECT_EQ("BAC", g_ran);
}

TEST(AtExitManagerTest, ShadowManagerRunsOnlyItsOwnCallbacks) {
  g_ran.clear();
  {
    AtExitManager outer;
    RegisterRecord("1");
    {
      AtExitManager shadow(true);
      RegisterRecord("2");
      RegisterRecord("3");
      {
        AtExitManager inner(true);
        RegisterRecord("4");
      }
      EXPECT_EQ("4", g_ran);
    }
    EXPECT_EQ("432", g_ran);
    // The outer manager is the top one again.
    RegisterRecord("5");
  }
  // The outer manager held 1 and then 5, so its destructor adds 51 to the earlier 432.
  EXPECT_EQ("43251", g_ran);

  // With no manager around, a shadow manager works on its own too.
  g_ran.clear();
  {
    AtExitManager shadow(true);
    RegisterRecord("x");
  }
  EXPECT_EQ("x", g_ran);
}

TEST(AtExitManagerDeathTest, MisuseIsFatal) {
  EXPECT_DEATH(
      {
        AtExitManager first;
        AtExitManager second;
      },
      "Check failed: !g_top_manager. ");
  // The expected text is a regular expression, hence the escaped bars.
  EXPECT_DEATH(
      {
        AtExitManager first;
        AtExitManager second(false);
      },
      "Check failed: shadow \\|\\| !g_top_manager. ");
  EXPECT_DEATH(RegisterRecord("A"),
               "Check failed: false. Tried to RegisterCallback without an "
               "AtExitManager");
  EXPECT_DEATH(AtExitManager::ProcessCallbacksNow(),
               "Check failed: false. Tried to ProcessCallbacksNow without an "
               "AtExitManager");
  EXPECT_DEATH(
      {
        AtExitManager manager;
        AtExitManager::RegisterCallback(NULL, NULL);
      },
      "Check failed: func. ");
  // Stacking a second manager makes the outer one no longer the top, so deleting it first breaks
  // the nesting order.
  EXPECT_DEATH(
      {
        AtExitManager* outer = new AtExitManager;
        new AtExitManager(true);
        delete outer;
      },
      "Check failed: g_top_manager == this. ");
}

TEST(AtExitManagerTest, MisuseWithAHandlerThatContinuesRegistersNothing) {
  g_ran.clear();
  {
    testing_support::LogCapture capture;
    RegisterRecord("lost");
    AtExitManager::ProcessCallbacksNow();
    EXPECT_TRUE(capture.Contains(
        logging::LOG_FATAL,
        "Check failed: false. Tried to RegisterCallback without an "
        "AtExitManager"));
    EXPECT_TRUE(capture.Contains(
        logging::LOG_FATAL,
        "Check failed: false. Tried to ProcessCallbacksNow without an "
        "AtExitManager"));

    // Created after the two failed calls, so "lost" had no manager to be stored in.
    AtExitManager manager;
    AtExitManager::RegisterCallback(NULL, NULL);  // dropped, not stored
    EXPECT_TRUE(capture.Contains(logging::LOG_FATAL, "Check failed: func. "));
  }
  // The manager ran without calling a null function, and the callback
  // registered before it existed never ran.
  EXPECT_EQ("", g_ran);
}

}  // namespace
}  // namespace base
