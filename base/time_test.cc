/*
 * Checks the time types against one known instant, written as time_t, calendar fields and text,
 * along with the edges around 1970 and the limits of the calendar conversion. Tests that depend on
 * local time run in a fixture that pins the process's zone and puts it back afterwards; the others
 * use plain suites because their results do not depend on the zone. The clock and sleep tests
 * cannot expect exact values, so they bracket readings between two others or assert a lower bound.
 */
#include "base/time.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

// 2021-03-04 05:06:07 UTC, a Thursday.
const time_t kSample = 1614834367;

// Runs each test in a fixed zone 8 hours east of UTC without daylight
// saving, so local forms have known values.
class TimeTest : public testing::Test {
 protected:
  // The process environment is shared with the other tests in the binary, so the old zone is saved
  // before it is replaced. In POSIX zone strings the sign is reversed: "CST-8" lies 8 hours ahead
  // of UTC.
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz_ = tz != NULL;
    // Copied into a string, because the pointer from getenv may stop being valid once setenv
    // changes the variable.
    if (had_tz_) old_tz_ = tz;
    setenv("TZ", "CST-8", 1);
    // localtime_r is not required to reread TZ, so the C library is told of the change explicitly,
    // here and after the restore.
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Kept apart from old_tz_ because an unset TZ and an empty one mean different things to the C
  // library, and each must be restored as it was.
  bool had_tz_ = false;
  std::string old_tz_;
};

// Covers the double role of zero: time_t 0 and the null time map to each other, while 0.0 as a
// double yields the real 1970 instant, whose internal value is the offset.
TEST_F(TimeTest, NullTimeAndTimeT) {
  EXPECT_TRUE(Time().is_null());
  EXPECT_TRUE(Time::FromTimeT(0).is_null());
  EXPECT_EQ(0, Time().ToTimeT());
  EXPECT_EQ(0.0, Time().ToDoubleT());
  EXPECT_FALSE(Time::FromDoubleT(0.0).is_null());
  EXPECT_EQ(Time::kTimeTToMicrosecondsOffset, Time::FromDoubleT(0.0).ToInternalValue());

  const Time t = Time::FromTimeT(kSample);
  EXPECT_EQ(kSample * 1000000 + 11644473600000000LL, t.ToInternalValue());
  EXPECT_EQ(kSample, t.ToTimeT());
  EXPECT_EQ(kSample, t.ToTimeStamp());
  EXPECT_EQ(static_cast<double>(kSample), t.ToDoubleT());
  // Exact equality works because 0.25 is a binary fraction and the resulting count,
  // 13259307967250000, is even; doubles of that size hold even integers exactly.
  EXPECT_EQ(t + TimeDelta::FromMilliseconds(250), Time::FromDoubleT(kSample + 0.25));
  EXPECT_EQ(t, Time::FromInternalValue(t.ToInternalValue()));

  // Before 1970 both parts of a timeval are negative (truncating division).
  const Time before = Time::FromInternalValue(Time::kTimeTToMicrosecondsOffset - 1500000);
  EXPECT_EQ(-1, before.ToTimeVal().tv_sec);
  EXPECT_EQ(-500000, before.ToTimeVal().tv_usec);
  EXPECT_EQ(-1, before.ToTimeT());
  EXPECT_EQ(-1.5, before.ToDoubleT());
}

// The instant is a whole number of milliseconds, which is what lets both round trips compare
// equal. The same instant reads 05:06:07 in UTC and 13:06:07 in the fixture's zone, still on the
// 4th.
TEST_F(TimeTest, ExplodeInUTCAndLocalTime) {
  const Time t = Time::FromTimeT(kSample) + TimeDelta::FromMilliseconds(123);
  Time::Exploded e;
  t.UTCExplode(&e);
  EXPECT_EQ(2021, e.year);
  EXPECT_EQ(3, e.month);
  EXPECT_EQ(4, e.day_of_week);
  EXPECT_EQ(4, e.day_of_month);
  EXPECT_EQ(5, e.hour);
  EXPECT_EQ(6, e.minute);
  EXPECT_EQ(7, e.second);
  EXPECT_EQ(123, e.millisecond);
  EXPECT_EQ(t, Time::FromUTCExploded(e));

  t.LocalExplode(&e);
  EXPECT_EQ(13, e.hour);
  EXPECT_EQ(4, e.day_of_month);
  EXPECT_EQ(t, Time::FromLocalExploded(e));

  // Out-of-range fields are normalised by the conversion.
  Time::Exploded overflow;
  overflow.year = 2021;
  overflow.month = 2;
  overflow.day_of_month = 32;  // 2021-02-32 is 2021-03-04
  overflow.hour = 5;
  overflow.minute = 6;
  overflow.second = 7;
  // February 2021 has 28 days, so day 32 runs over by 4 into March. The weekday was left at its
  // default 0, a Sunday, although the date is a Thursday, so this also shows that the field is
  // ignored.
  EXPECT_EQ(Time::FromTimeT(kSample), Time::FromUTCExploded(overflow));
}

// The cases sit on and beside millisecond and second boundaries, where truncation and rounding
// down differ. For -1500000 us the milliseconds are -1500 and the seconds round down to -2, which
// reads as second 58 with 500 ms left over.
TEST_F(TimeTest, ExplodeBefore1970RoundsDownToTheSecond) {
  const struct {
    int64_t us_since_1970;
    int second;
    int millisecond;
  } kCases[] = {
      {-1, 59, 999},
      {-1000, 59, 999},
      {-1001, 59, 998},
      {-500000, 59, 500},
      {-1000000, 59, 0},
      {-1500000, 58, 500},
      {999, 0, 0},
      {1000, 0, 1},
  };
  for (const auto& c : kCases) {
    Time::Exploded e;
    Time::FromInternalValue(Time::kTimeTToMicrosecondsOffset + c.us_since_1970).UTCExplode(&e);
    EXPECT_EQ(c.second, e.second) << c.us_since_1970;
    EXPECT_EQ(c.millisecond, e.millisecond) << c.us_since_1970;
    EXPECT_EQ(c.us_since_1970 < 0 ? 1969 : 1970, e.year) << c.us_since_1970;
  }
}

TEST_F(TimeTest, FromExplodedEdges) {
  Time::Exploded e;
  e.year = 1969;
  e.month = 12;
  e.day_of_month = 31;
  e.hour = 23;
  e.minute = 59;
  e.second = 59;
  // The conversion's -1 is a real second here.
  EXPECT_EQ(-1, Time::FromUTCExploded(e).ToTimeT());

  // Years the conversion rejects pin to the limits of 32-bit seconds.
  Time::Exploded far_future;
  // The month field adds 999 years to an already huge year. Even where the C library can convert
  // that, the seconds count lies far beyond what fits as microseconds, so the range test pins it.
  far_future.year = 2147483000;
  far_future.month = 12000;
  EXPECT_EQ(2147483647999LL * 1000 + Time::kTimeTToMicrosecondsOffset,
            Time::FromUTCExploded(far_future).ToInternalValue());
  // tm_year itself, -2147482900, still fits an int, so the conversion is attempted; the month then
  // carries the year down to -2147483901, below INT_MIN.
  Time::Exploded far_past;
  far_past.year = -2147481000;
  far_past.month = -12000;
  EXPECT_EQ(-2147483648000LL * 1000 + Time::kTimeTToMicrosecondsOffset,
            Time::FromUTCExploded(far_past).ToInternalValue());
}

TEST_F(TimeTest, TextForms) {
  const Time t = Time::FromTimeT(kSample) + TimeDelta::FromMilliseconds(45);
  // Starts non-empty so that a function appending to the string, instead of replacing it, would
  // fail the first comparison.
  std::string s = "old";
  t.ToUTCString(&s, "-");
  EXPECT_EQ("2021-03-04 05:06:07", s);
  t.ToUTCString(&s, "");
  EXPECT_EQ("20210304 05:06:07", s);
  t.ToLocalString(&s, "/", false);
  EXPECT_EQ("2021/03/04 13:06:07", s);
  t.ToLocalString(&s, "-", true);
  // 45 ms must print as .045; without the zero padding it would read as 450 ms.
  EXPECT_EQ("2021-03-04 13:06:07.045", s);
  t.ToLocalDateString(&s, "-");
  EXPECT_EQ("2021-03-04", s);
  t.ToLocalDateString(&s, "");
  // The literal is split because a hex escape takes in every hex digit that follows: written in
  // one piece, the digits 3 and 4 would become part of the escapes before them.
  EXPECT_EQ("2021\xe5\xb9\xb4" "3\xe6\x9c\x88" "4\xe6\x97\xa5", s);
}

// The sample is 13:06:07 local time, 47167 seconds into the day, and 1614834367 - 47167 =
// 1614787200.
TEST_F(TimeTest, LocalMidnight) {
  const Time t = Time::FromTimeT(kSample);
  // Local midnight of 2021-03-04 in UTC+8 is 2021-03-03 16:00 UTC.
  EXPECT_EQ(1614787200, t.LocalMidnight().ToTimeT());
}

// The first three texts name their zone, and 06:06:07 at +0100 is the same instant as 05:06:07
// GMT. The last two name none and succeed only if the fixture's zone is in force.
TEST_F(TimeTest, FromStringThroughNspr) {
  const struct {
    const char* text;
    time_t expected;
  } kCases[] = {
      {"Thu, 04 Mar 2021 05:06:07 GMT", kSample},
      {"04-Mar-2021 05:06:07 GMT", kSample},
      {"Thu Mar  4 06:06:07 2021 +0100", kSample},
      // Without a zone the text is local time (UTC+8 here).
      {"03/04/2021 13:06:07", kSample},
      {"4 Mar 2021 13:06:07", kSample},
  };
  for (const auto& c : kCases) {
    Time parsed;
    EXPECT_TRUE(Time::FromString(c.text, &parsed)) << c.text;
    EXPECT_EQ(c.expected, parsed.ToTimeT()) << c.text;
  }

  // Uses a value no parse here would produce, so a write on the failure path would be noticed.
  const Time untouched = Time::FromTimeT(12345);
  Time parsed = untouched;
  EXPECT_FALSE(Time::FromString("", &parsed));
  EXPECT_EQ(untouched, parsed);
  EXPECT_FALSE(Time::FromString("not a date", &parsed));
  EXPECT_EQ(untouched, parsed);
}

// The patterns expect __null, GCC's expansion of NULL, and so depend on the macro being expanded
// before the check turns its condition into text. Each death statement runs in a child process, so
// the second is still tried after the first has died.
TEST(TimeDeathTest, FromStringNeedsBothPointers) {
  Time parsed;
  EXPECT_DEATH(Time::FromString(NULL, &parsed),
               "Check failed: \\(time_string != __null\\) && \\(parsed_time != __null\\). ");
  EXPECT_DEATH(Time::FromString("4 Mar 2021", NULL), "Check failed: \\(time_string != __null\\)");
}

// Rows with fewer than seven matches show how far scanning got. The year-only row gives 2021-01-01
// 00:00 local time, 1609459200 - 28800 = 1609430400, and the rows with milliseconds give the same
// seconds as the row without.
TEST_F(TimeTest, FromTimeStringToTimeStamp) {
  const struct {
    const char* text;
    char mark1, mark2, mark3, mark4;
    int matched;
    int64_t timestamp;
  } kCases[] = {
      {"2021-03-04 13:06:07.123", ' ', '-', '.', ':', 7, kSample},
      {"2021-03-04 13:06:07", ' ', '-', '.', ':', 6, kSample},
      {"2021/03/04T13_06_07,9", 'T', '/', ',', '_', 7, kSample},
      // Date only: local midnight.
      {"2021-03-04", ' ', '-', '.', ':', 3, 1614787200},
      // Only the year matches; the rest stays at January 1st.
      {"2021/03/04", ' ', '-', '.', ':', 1, 1609430400},
      // Nothing matches: 1970-01-01 00:00 local time.
      {"x", ' ', '-', '.', ':', 0, -28800},
      {"", ' ', '-', '.', ':', -1, -28800},
  };
  for (const auto& c : kCases) {
    // Starts at 42 so that the last two rows prove the output is written even when no field
    // matches.
    int64_t timestamp = 42;
    EXPECT_EQ(c.matched,
              FromTimeStringToTimeStamp(c.text, timestamp, c.mark1, c.mark2, c.mark3, c.mark4))
        << c.text;
    EXPECT_EQ(c.timestamp, timestamp) << c.text;
  }
}

// The rounding cases lie on either side of a whole millisecond, and the truncation cases use
// negative values, where rounding down would give -2 instead of -1.
TEST(TimeDeltaTest, Conversions) {
  EXPECT_EQ(1, TimeDelta::FromMicroseconds(1).InMillisecondsRoundedUp());
  EXPECT_EQ(1, TimeDelta::FromMicroseconds(1000).InMillisecondsRoundedUp());
  EXPECT_EQ(2, TimeDelta::FromMicroseconds(1001).InMillisecondsRoundedUp());
  EXPECT_EQ(0, TimeDelta::FromMicroseconds(0).InMillisecondsRoundedUp());
  // Truncation toward zero.
  EXPECT_EQ(-1, TimeDelta::FromMicroseconds(-1500).InMilliseconds());
  EXPECT_EQ(-1, TimeDelta::FromMilliseconds(-1999).InSeconds());
  EXPECT_EQ(1, TimeDelta::FromHours(47).InDays());
  EXPECT_EQ(48, TimeDelta::FromDays(2).InHours());
  EXPECT_EQ(90, TimeDelta::FromSeconds(5400).InMinutes());
  EXPECT_EQ(1.5, TimeDelta::FromMilliseconds(1500).InSecondsF());
  EXPECT_EQ(0.25, TimeDelta::FromMicroseconds(250).InMillisecondsF());
  EXPECT_EQ(7 * Time::kMicrosecondsPerDay, Time::kMicrosecondsPerWeek);
  EXPECT_EQ(3000000, TimeDelta::FromSeconds(3).InMicroseconds());
  EXPECT_EQ(3000000, TimeDelta::FromSeconds(3).ToInternalValue());

  struct timespec ts = TimeDelta::FromMicroseconds(1500000).ToTimeSpec();
  EXPECT_EQ(1, ts.tv_sec);
  EXPECT_EQ(500000000, ts.tv_nsec);
  // One microsecond short of a second is the largest value handled by the branch that leaves
  // tv_sec at 0.
  ts = TimeDelta::FromMicroseconds(999999).ToTimeSpec();
  EXPECT_EQ(0, ts.tv_sec);
  EXPECT_EQ(999999000, ts.tv_nsec);
}

TEST(TimeDeltaTest, Arithmetic) {
  const TimeDelta a = TimeDelta::FromMilliseconds(10);
  const TimeDelta b = TimeDelta::FromMilliseconds(4);
  EXPECT_EQ(TimeDelta::FromMilliseconds(14), a + b);
  EXPECT_EQ(TimeDelta::FromMilliseconds(6), a - b);
  EXPECT_EQ(TimeDelta::FromMilliseconds(-10), -a);
  EXPECT_EQ(TimeDelta::FromMilliseconds(30), a * 3);
  EXPECT_EQ(TimeDelta::FromMilliseconds(30), 3 * a);
  EXPECT_EQ(TimeDelta::FromMilliseconds(5), a / 2);
  // Dividing one duration by another gives a plain count, not a duration: 10 ms holds 4 ms twice,
  // and the remainder is dropped.
  EXPECT_EQ(2, a / b);
  TimeDelta c = a;
  c += b;
  c -= TimeDelta::FromMilliseconds(1);
  c *= 2;
  c /= 13;
  // The steps run 10 + 4 = 14, then 13, 26 and finally 26 / 13 = 2 ms, so an operator that left
  // the object unchanged would show.
  EXPECT_EQ(TimeDelta::FromMilliseconds(2), c);
  EXPECT_TRUE(b < a && b <= a && a > b && a >= b && a != b);

  const Time t = Time::FromTimeT(kSample);
  EXPECT_EQ(t + a, a + t);
  EXPECT_EQ(a, (t + a) - t);
  Time u = t;
  u += a;
  u -= b;
  EXPECT_EQ(TimeDelta::FromMilliseconds(6), u - t);
  EXPECT_TRUE(t < u && t <= u && u > t && u >= t && t != u);
  EXPECT_EQ(t, u - TimeDelta::FromMilliseconds(6));
}

TEST(TimeTicksTest, MonotonicClock) {
  const TimeTicks a = TimeTicks::Now();
  const TimeTicks b = TimeTicks::HighResNow();
  EXPECT_FALSE(a.is_null());
  // Less-or-equal, since both readings may fall in the same microsecond.
  EXPECT_LE(a, b);
  EXPECT_GE((b - a).InMicroseconds(), 0);
  EXPECT_EQ(a + TimeDelta::FromSeconds(1), TimeDelta::FromSeconds(1) + a);
  EXPECT_EQ(TimeDelta::FromSeconds(1), (a + TimeDelta::FromSeconds(1)) - a);
  EXPECT_TRUE(TimeTicks().is_null());
}

// The readings are taken strictly between before and after, so each must lie within those bounds
// as long as nothing sets the clock meanwhile. Comparison is in the unit each function returns,
// with the bounds truncated the same way.
TEST(TimeClockTest, NowAgreesWithTheSystemClock) {
  struct timeval before;
  gettimeofday(&before, NULL);
  const Time now = Time::Now();
  const int64_t ms = GetTimeInMs();
  struct timeval after;
  gettimeofday(&after, NULL);
  EXPECT_GE(now.ToTimeT(), before.tv_sec);
  EXPECT_LE(now.ToTimeT(), after.tv_sec);
  EXPECT_GE(ms, static_cast<int64_t>(before.tv_sec) * 1000 + before.tv_usec / 1000);
  EXPECT_LE(ms, static_cast<int64_t>(after.tv_sec) * 1000 + after.tv_usec / 1000);
  const Time first = Time::Now();
  const Time second = Time::NowFromSystemTime();
  EXPECT_LE(first, second);
}

// An empty handler is enough: its purpose is to replace the default action of SIGALRM, which would
// end the process.
void IgnoreAlarm(int) {}

TEST(MilliSleepTest, SleepsTheWholeTimeDespiteSignals) {
  // A signal every 5 ms interrupts the sleep; it must resume with the rest.
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = IgnoreAlarm;  // no SA_RESTART: nanosleep fails with EINTR
  struct sigaction old_action;
  // The handler goes in before the timer starts, so no alarm can arrive while the default action
  // is in place.
  ASSERT_EQ(0, sigaction(SIGALRM, &action, &old_action));
  struct itimerval timer = {{0, 5000}, {0, 5000}};
  struct itimerval old_timer;
  ASSERT_EQ(0, setitimer(ITIMER_REAL, &timer, &old_timer));

  // Measured on the monotonic clock, so a change to the wall clock cannot distort the result. A
  // sleep that gave up at the first signal would last about 5 ms, well below the 60 required.
  const TimeTicks start = TimeTicks::Now();
  MilliSleep(60);
  const TimeDelta slept = TimeTicks::Now() - start;

  // Undone in reverse order: the timer is stopped before the old handler returns, or a late alarm
  // could reach the default action.
  setitimer(ITIMER_REAL, &old_timer, NULL);
  sigaction(SIGALRM, &old_action, NULL);
  EXPECT_GE(slept.InMilliseconds(), 60);
}

}  // namespace
}  // namespace base
