#include "base/time.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <limits>

#include <prtime.h>

#include "base/logging.h"
#include "base/string_util.h"

namespace base {

namespace {

// Floor division: the breakdown of instants before 1970 must round down, not
// toward zero, so that the remainder is never negative.
inline int64_t FloorDiv(int64_t a, int64_t b) {
  // C++ division truncates toward zero, so a negative inexact quotient is one too high. For -1001
  // / 1000, q is -1 with remainder -1 and the signs differ, giving -2; for -1000 / 1000 the
  // remainder is 0 and -1 stands.
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

// Expands its argument before the check stringizes it, so the failure text
// shows the compiler's spelling of NULL.
#define SSTABLE_CHECK_EXPANDED(condition) CHECK(condition)

// ---------------------------------------------------------------------------
// TimeDelta

TimeDelta TimeDelta::FromDays(int64_t days) { return TimeDelta(days * Time::kMicrosecondsPerDay); }
// As in the other factories, the count times its unit must fit in int64; for hours that allows
// about 2.5 billion either way.
TimeDelta TimeDelta::FromHours(int64_t hours) {
  return TimeDelta(hours * Time::kMicrosecondsPerHour);
}
TimeDelta TimeDelta::FromMinutes(int64_t minutes) {
  return TimeDelta(minutes * Time::kMicrosecondsPerMinute);
}
TimeDelta TimeDelta::FromSeconds(int64_t secs) {
  return TimeDelta(secs * Time::kMicrosecondsPerSecond);
}
TimeDelta TimeDelta::FromMilliseconds(int64_t ms) {
  return TimeDelta(ms * Time::kMicrosecondsPerMillisecond);
}
TimeDelta TimeDelta::FromMicroseconds(int64_t us) { return TimeDelta(us); }

// An int is wide enough here: the whole int64 range of microseconds spans under 107 million days
// either way.
int TimeDelta::InDays() const { return static_cast<int>(delta_ / Time::kMicrosecondsPerDay); }
int TimeDelta::InHours() const { return static_cast<int>(delta_ / Time::kMicrosecondsPerHour); }
int TimeDelta::InMinutes() const {
  return static_cast<int>(delta_ / Time::kMicrosecondsPerMinute);
}
double TimeDelta::InSecondsF() const {
  return static_cast<double>(delta_) / Time::kMicrosecondsPerSecond;
}
int64_t TimeDelta::InSeconds() const { return delta_ / Time::kMicrosecondsPerSecond; }
double TimeDelta::InMillisecondsF() const {
  return static_cast<double>(delta_) / Time::kMicrosecondsPerMillisecond;
}
int64_t TimeDelta::InMilliseconds() const { return delta_ / Time::kMicrosecondsPerMillisecond; }
// Adding 999 before the truncating division lifts a partial millisecond to the next one: 1 gives
// 1000 / 1000 = 1, 1000 gives 1999 / 1000 = 1, and 1001 gives 2000 / 1000 = 2.
int64_t TimeDelta::InMillisecondsRoundedUp() const {
  return (delta_ + Time::kMicrosecondsPerMillisecond - 1) / Time::kMicrosecondsPerMillisecond;
}
int64_t TimeDelta::InMicroseconds() const { return delta_; }

struct timespec TimeDelta::ToTimeSpec() const {
  struct timespec ts;
  if (delta_ < Time::kMicrosecondsPerSecond) {
    ts.tv_sec = 0;
    ts.tv_nsec = static_cast<long>(delta_ * Time::kNanosecondsPerMicrosecond);
  } else {
    // Whole seconds are taken out first so that tv_nsec keeps just the rest: 1500000 us gives 1 s
    // and 1500000000 - 1000000000 = 500000000 ns.
    const int64_t seconds = InSeconds();
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(delta_ * Time::kNanosecondsPerMicrosecond -
                                   seconds * Time::kNanosecondsPerSecond);
  }
  return ts;
}

// ---------------------------------------------------------------------------
// Time

Time Time::Now() {
  struct timeval tv;
  struct timezone tz = {0, 0};  // UTC
  if (gettimeofday(&tv, &tz) != 0) {
    CHECK(0) << "Could not determine time of day";
    return Time();
  }
  // tv_sec is widened before the multiplication so the product is computed in 64 bits, whatever
  // the width of time_t.
  return Time(static_cast<int64_t>(tv.tv_sec) * kMicrosecondsPerSecond + tv.tv_usec +
              kTimeTToMicrosecondsOffset);
}

Time Time::NowFromSystemTime() { return Now(); }

// The instant 1970-01-01 00:00:00 cannot be made through this function, because 0 is taken as
// null; FromDoubleT(0.0) does produce it.
Time Time::FromTimeT(time_t tt) {
  if (tt == 0) return Time();  // preserve 0 as the null time
  return Time(static_cast<int64_t>(tt) * kMicrosecondsPerSecond + kTimeTToMicrosecondsOffset);
}

time_t Time::ToTimeT() const {
  if (us_ == 0) return 0;  // preserve the null time as 0
  // The division truncates toward zero, so 1.5 seconds before 1970 gives -1, whereas Explode
  // rounds the same instant down to -2.
  return static_cast<time_t>((us_ - kTimeTToMicrosecondsOffset) / kMicrosecondsPerSecond);
}

// Present-day microsecond counts from 1601 exceed 2^53, where neighbouring doubles are 2 apart, so
// the result can be off by a microsecond.
Time Time::FromDoubleT(double dt) {
  const double us = static_cast<double>(kTimeTToMicrosecondsOffset) +
                    dt * static_cast<double>(kMicrosecondsPerSecond);
  // Converting a double outside int64's range is undefined; saturate
  // instead (NaN gives the null time).
  if (us != us) return Time();
  // The literal rounds up to 2^63 as a double, one past the int64 maximum, so the test must be >=
  // for the cast below to stay in range.
  if (us >= 9223372036854775807.0) return Time(std::numeric_limits<int64_t>::max());
  if (us <= -9223372036854775808.0) return Time(std::numeric_limits<int64_t>::min());
  return Time(static_cast<int64_t>(us));
}

double Time::ToDoubleT() const {
  if (us_ == 0) return 0.0;  // the null time
  return static_cast<double>(us_ - kTimeTToMicrosecondsOffset) /
         static_cast<double>(kMicrosecondsPerSecond);
}

// The null time has no special case here: it comes out as -11644473600 seconds, where ToTimeT
// would give 0. ToTimeStamp inherits this.
struct timeval Time::ToTimeVal() const {
  struct timeval result;
  const int64_t us = us_ - kTimeTToMicrosecondsOffset;
  result.tv_sec = static_cast<time_t>(us / kMicrosecondsPerSecond);
  result.tv_usec = static_cast<suseconds_t>(us % kMicrosecondsPerSecond);
  return result;
}

int64_t Time::ToTimeStamp() const { return ToTimeVal().tv_sec; }

Time Time::FromExploded(bool is_local, const Exploded& exploded) {
  struct tm timestruct;
  memset(&timestruct, 0, sizeof(timestruct));
  timestruct.tm_sec = exploded.second;
  timestruct.tm_min = exploded.minute;
  timestruct.tm_hour = exploded.hour;
  timestruct.tm_mday = exploded.day_of_month;
  // struct tm counts months from 0 and years from 1900, so both are shifted here and shifted back
  // in Explode.
  timestruct.tm_mon = exploded.month - 1;
  timestruct.tm_wday = exploded.day_of_week;  // ignored by the conversions
  timestruct.tm_yday = 0;
  timestruct.tm_isdst = -1;  // let the conversion decide
  timestruct.tm_gmtoff = 0;
  timestruct.tm_zone = NULL;

  time_t seconds = -1;
  // The subtraction is done in 64 bits because an int year near INT_MIN would overflow. A result
  // below INT_MIN skips the conversion, leaving seconds at -1, which then pins to the lower limit.
  const int64_t tm_year = static_cast<int64_t>(exploded.year) - 1900;
  if (tm_year >= INT_MIN) {
    timestruct.tm_year = static_cast<int>(tm_year);
    seconds = is_local ? mktime(&timestruct) : timegm(&timestruct);
  }

  // Beyond this many seconds the microsecond count would overflow; such
  // results are treated like a conversion the C library refused.
  const int64_t kMaxSeconds =
      (std::numeric_limits<int64_t>::max() - kTimeTToMicrosecondsOffset) / kMicrosecondsPerSecond -
      1;
  // The extra second taken off kMaxSeconds leaves room for a millisecond field of up to 999 on top
  // of the largest accepted value.
  const bool in_range = seconds >= -kMaxSeconds && seconds <= kMaxSeconds;

  int64_t milliseconds;
  // The conversion returns -1 both for failure and for the last second before 1970. Both years
  // must be let through since local time can place that second in either: in UTC+8 it is
  // 1970-01-01 07:59:59.
  if ((seconds == -1 && exploded.year != 1969 && exploded.year != 1970) || !in_range) {
    // Pin to the limits of a 32-bit seconds count. A real -1 (1969-12-31
    // 23:59:59 UTC) is taken at face value.
    if (exploded.year < 1969) {
      milliseconds = static_cast<int64_t>(std::numeric_limits<int32_t>::min()) * kMillisecondsPerSecond;
    } else {
      milliseconds = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) * kMillisecondsPerSecond +
                     (kMillisecondsPerSecond - 1);
    }
  } else {
    // The C library never sees the milliseconds; they are added as given, so 1500 carries one
    // second and a half into the result.
    milliseconds = static_cast<int64_t>(seconds) * kMillisecondsPerSecond + exploded.millisecond;
  }
  return Time(milliseconds * kMicrosecondsPerMillisecond + kTimeTToMicrosecondsOffset);
}

void Time::Explode(bool is_local, Exploded* exploded) const {
  // Both divisions must round down. For -1001 us the first gives -2 ms and the second -1 s, so the
  // fields show second 59 and the millisecond is -2 + 1000 = 998. Anything finer than a
  // millisecond is dropped, so a round trip through Exploded is exact for whole milliseconds
  // alone.
  const int64_t milliseconds = FloorDiv(us_ - kTimeTToMicrosecondsOffset, kMicrosecondsPerMillisecond);
  const int64_t seconds = FloorDiv(milliseconds, kMillisecondsPerSecond);
  const time_t t = static_cast<time_t>(seconds);

  struct tm timestruct;
  memset(&timestruct, 0, sizeof(timestruct));
  if (is_local) {
    localtime_r(&t, &timestruct);
  } else {
    gmtime_r(&t, &timestruct);
  }

  exploded->year = timestruct.tm_year + 1900;
  exploded->month = timestruct.tm_mon + 1;
  exploded->day_of_week = timestruct.tm_wday;
  exploded->day_of_month = timestruct.tm_mday;
  exploded->hour = timestruct.tm_hour;
  exploded->minute = timestruct.tm_min;
  exploded->second = timestruct.tm_sec;
  exploded->millisecond = static_cast<int>(milliseconds - seconds * kMillisecondsPerSecond);
}

// Goes through the calendar instead of subtracting the time of day, so the zone offset is looked
// up again for midnight itself; it can differ from the current one on a day when daylight saving
// changes.
Time Time::LocalMidnight() const {
  Exploded exploded;
  LocalExplode(&exploded);
  exploded.hour = 0;
  exploded.minute = 0;
  exploded.second = 0;
  exploded.millisecond = 0;
  return FromLocalExploded(exploded);
}

bool Time::FromString(const char* time_string, Time* parsed_time) {
  SSTABLE_CHECK_EXPANDED((time_string != NULL) && (parsed_time != NULL));
  // Repeats the test as an ordinary return, so no null pointer is dereferenced below should
  // execution continue past the check.
  if (time_string == NULL || parsed_time == NULL) return false;
  if (time_string[0] == '\0') return false;
  // PRTime is also in microseconds but counts from 1970, so adding the offset is the whole
  // conversion. The output is written after parsing succeeds, which keeps the caller's value
  // intact on failure.
  PRTime result_time = 0;
  // PR_FALSE: text without a zone is local time.
  if (PR_ParseTimeString(time_string, PR_FALSE, &result_time) != PR_SUCCESS) return false;
  *parsed_time = Time(result_time + kTimeTToMicrosecondsOffset);
  return true;
}

void Time::ToUTCString(std::string* time_str, std::string join_mark) const {
  Exploded e;
  UTCExplode(&e);
  const char* mark = join_mark.c_str();
  SStringPrintf(time_str, "%04d%s%02d%s%02d %02d:%02d:%02d", e.year, mark, e.month, mark,
                e.day_of_month, e.hour, e.minute, e.second);
}

void Time::ToLocalString(std::string* time_str, std::string join_mark, bool with_millisecond) const {
  Exploded e;
  LocalExplode(&e);
  const char* mark = join_mark.c_str();
  if (with_millisecond) {
    SStringPrintf(time_str, "%04d%s%02d%s%02d %02d:%02d:%02d.%03d", e.year, mark, e.month, mark,
                  e.day_of_month, e.hour, e.minute, e.second, e.millisecond);
  } else {
    SStringPrintf(time_str, "%04d%s%02d%s%02d %02d:%02d:%02d", e.year, mark, e.month, mark,
                  e.day_of_month, e.hour, e.minute, e.second);
  }
}

void Time::ToLocalDateString(std::string* time_str, std::string join_mark) const {
  Exploded e;
  LocalExplode(&e);
  // The empty mark selects a different layout, not just a missing separator: month and day are
  // unpadded here, while the other branch pads them to two digits.
  if (join_mark.empty()) {
    // The characters for year, month and day, in UTF-8.
    SStringPrintf(time_str, "%d\xe5\xb9\xb4%d\xe6\x9c\x88%d\xe6\x97\xa5", e.year, e.month,
                  e.day_of_month);
  } else {
    const char* mark = join_mark.c_str();
    SStringPrintf(time_str, "%04d%s%02d%s%02d", e.year, mark, e.month, mark, e.day_of_month);
  }
}

// ---------------------------------------------------------------------------
// TimeTicks

TimeTicks TimeTicks::Now() {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
    CHECK(false) << "clock_gettime(CLOCK_MONOTONIC) failed.";
    return TimeTicks();
  }
  // Nanoseconds are cut down to whole microseconds, so two readings close together can be equal.
  return TimeTicks(static_cast<int64_t>(ts.tv_sec) * Time::kMicrosecondsPerSecond +
                   static_cast<int64_t>(ts.tv_nsec) / Time::kNanosecondsPerMicrosecond);
}

TimeTicks TimeTicks::HighResNow() { return Now(); }

// ---------------------------------------------------------------------------
// Free functions

int64_t GetTimeInMs() {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  // Reads the clock without passing through Time, so no 1601 offset is involved; the microseconds
  // are truncated to whole milliseconds.
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

void MilliSleep(int duration_ms) {
  struct timespec sleep_time;
  struct timespec remaining;
  // nanosleep requires tv_nsec below one second, hence the split: 1500 ms becomes 1 s and
  // 500000000 ns. A negative duration is refused by nanosleep with EINVAL, which ends the loop at
  // once.
  sleep_time.tv_sec = duration_ms / 1000;
  sleep_time.tv_nsec = static_cast<long>(duration_ms % 1000) * 1000000;
  // On EINTR the unslept time is in remaining, and the next round sleeps just that; restarting
  // with the full duration could go on forever under a regular signal.
  while (nanosleep(&sleep_time, &remaining) == -1 && errno == EINTR) {
    sleep_time = remaining;
  }
}

int FromTimeStringToTimeStamp(const std::string& time_str, int64_t& timestamp, const char& mark1,
                              const char& mark2, const char& mark3, const char& mark4) {
  char format[64];
  // Builds the scan pattern from the marks, in text order and not in parameter order: ' ', '-',
  // '.', ':' give "%d-%d-%d %d:%d:%d.%d". A space in a scanf pattern matches any run of white
  // space, including none.
  snprintf(format, sizeof(format), "%%d%c%%d%c%%d%c%%d%c%%d%c%%d%c%%d", mark2, mark2, mark1,
           mark4, mark4, mark3);
  Time::Exploded exploded;
  // Scanning stops at the first mismatch, and the fields after it keep their constructor defaults,
  // so "2021-03-04" sets three fields and leaves the time at midnight.
  const int matched =
      sscanf(time_str.c_str(), format, &exploded.year, &exploded.month, &exploded.day_of_month,
             &exploded.hour, &exploded.minute, &exploded.second, &exploded.millisecond);
  exploded.day_of_week = 0;
  // The output is written whatever was matched, so callers must look at the return value to tell a
  // parsed time from the defaults. Milliseconds are scanned and counted but do not appear in the
  // result, which is in whole seconds.
  timestamp = Time::FromLocalExploded(exploded).ToTimeStamp();
  return matched;
}

}  // namespace base
