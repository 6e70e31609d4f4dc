// Wall-clock instants (base::Time), durations (base::TimeDelta) and a
// monotonic clock (base::TimeTicks), with calendar breakdown, a few fixed
// text forms, parsing of free-form date text, and a sleep.
//
// Time counts microseconds since 1601-01-01 00:00:00 UTC; the value 0 is the
// null time. TimeDelta counts microseconds. TimeTicks counts microseconds of
// the monotonic clock from an arbitrary origin.
//
// Thread safety: values are plain data; every function is reentrant
// (calendar conversion uses the C library's thread-safe variants).
#ifndef BASE_TIME_H_
#define BASE_TIME_H_

#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include <string>

namespace base {

class Time;
class TimeTicks;

// Microseconds, seconds and milliseconds between 1601-01-01 and 1970-01-01.
const int64_t kWindowsEpochDeltaMicroseconds = 11644473600000000LL;
const int64_t kWindowsEpochDeltaMilliseconds = 11644473600000LL;
const int64_t kWindowsEpochDeltaSeconds = 11644473600LL;

class TimeDelta {
 public:
  TimeDelta() : delta_(0) {}

  static TimeDelta FromDays(int64_t days);
  static TimeDelta FromHours(int64_t hours);
  static TimeDelta FromMinutes(int64_t minutes);
  static TimeDelta FromSeconds(int64_t secs);
  static TimeDelta FromMilliseconds(int64_t ms);
  static TimeDelta FromMicroseconds(int64_t us);

  int64_t ToInternalValue() const { return delta_; }

  // Seconds and nanoseconds for the system calls that take a timespec.
  struct timespec ToTimeSpec() const;

  // Integer conversions truncate toward zero.
  int InDays() const;
  int InHours() const;
  int InMinutes() const;
  double InSecondsF() const;
  int64_t InSeconds() const;
  double InMillisecondsF() const;
  int64_t InMilliseconds() const;
  int64_t InMillisecondsRoundedUp() const;
  int64_t InMicroseconds() const;

  TimeDelta operator+(TimeDelta other) const { return TimeDelta(delta_ + other.delta_); }
  TimeDelta operator-(TimeDelta other) const { return TimeDelta(delta_ - other.delta_); }
  TimeDelta& operator+=(TimeDelta other) {
    delta_ += other.delta_;
    return *this;
  }
  TimeDelta& operator-=(TimeDelta other) {
    delta_ -= other.delta_;
    return *this;
  }
  TimeDelta operator-() const { return TimeDelta(-delta_); }

  TimeDelta operator*(int64_t a) const { return TimeDelta(delta_ * a); }
  TimeDelta operator/(int64_t a) const { return TimeDelta(delta_ / a); }
  TimeDelta& operator*=(int64_t a) {
    delta_ *= a;
    return *this;
  }
  TimeDelta& operator/=(int64_t a) {
    delta_ /= a;
    return *this;
  }
  int64_t operator/(TimeDelta a) const { return delta_ / a.delta_; }

  Time operator+(Time t) const;
  TimeTicks operator+(TimeTicks t) const;

  bool operator==(TimeDelta other) const { return delta_ == other.delta_; }
  bool operator!=(TimeDelta other) const { return delta_ != other.delta_; }
  bool operator<(TimeDelta other) const { return delta_ < other.delta_; }
  bool operator<=(TimeDelta other) const { return delta_ <= other.delta_; }
  bool operator>(TimeDelta other) const { return delta_ > other.delta_; }
  bool operator>=(TimeDelta other) const { return delta_ >= other.delta_; }

 private:
  friend class Time;
  friend class TimeTicks;
  friend TimeDelta operator*(int64_t a, TimeDelta td);

  explicit TimeDelta(int64_t delta_us) : delta_(delta_us) {}

  int64_t delta_;  // microseconds
};

inline TimeDelta operator*(int64_t a, TimeDelta td) { return TimeDelta(a * td.delta_); }

class Time {
 public:
  static constexpr int64_t kMillisecondsPerSecond = 1000;
  static constexpr int64_t kMicrosecondsPerMillisecond = 1000;
  static constexpr int64_t kMicrosecondsPerSecond = kMicrosecondsPerMillisecond * kMillisecondsPerSecond;
  static constexpr int64_t kMicrosecondsPerMinute = kMicrosecondsPerSecond * 60;
  static constexpr int64_t kMicrosecondsPerHour = kMicrosecondsPerMinute * 60;
  static constexpr int64_t kMicrosecondsPerDay = kMicrosecondsPerHour * 24;
  static constexpr int64_t kMicrosecondsPerWeek = kMicrosecondsPerDay * 7;
  static constexpr int64_t kNanosecondsPerMicrosecond = 1000;
  static constexpr int64_t kNanosecondsPerSecond = kNanosecondsPerMicrosecond * kMicrosecondsPerSecond;
  static constexpr int64_t kSecondsPerDay = 86400;

  // Microseconds from 1601-01-01 (our origin) to 1970-01-01 (time_t's).
  static constexpr int64_t kTimeTToMicrosecondsOffset = kWindowsEpochDeltaMicroseconds;

  // Calendar fields. Default construction gives 1970-01-01 00:00:00.000.
  struct Exploded {
    Exploded()
        : year(1970),
          month(1),
          day_of_week(0),
          day_of_month(1),
          hour(0),
          minute(0),
          second(0),
          millisecond(0) {}

    int year;          // four digits
    int month;         // 1..12
    int day_of_week;   // 0 (Sunday)..6
    int day_of_month;  // 1..31
    int hour;          // 0..23
    int minute;        // 0..59
    int second;        // 0..59 (60 for a leap second)
    int millisecond;   // 0..999
  };

  // The null time.
  Time() : us_(0) {}

  bool is_null() const { return us_ == 0; }

  // The wall clock. A clock that cannot be read is a fatal check.
  static Time Now();
  static Time NowFromSystemTime();

  // time_t 0 gives the null time, and the null time gives time_t 0.
  static Time FromTimeT(time_t tt);
  time_t ToTimeT() const;

  // Seconds since 1970 as a double; 0.0 is 1970-01-01, not the null time.
  static Time FromDoubleT(double dt);
  double ToDoubleT() const;

  // Seconds and microseconds since 1970 by truncating division (both
  // negative before 1970).
  struct timeval ToTimeVal() const;
  // The seconds part of ToTimeVal().
  int64_t ToTimeStamp() const;

  static Time FromInternalValue(int64_t us) { return Time(us); }
  int64_t ToInternalValue() const { return us_; }

  // Calendar fields in local time or UTC. Out-of-range fields are
  // normalised by the C library; years it cannot convert pin the result to
  // the limits of a 32-bit seconds count.
  static Time FromExploded(bool is_local, const Exploded& exploded);
  static Time FromUTCExploded(const Exploded& exploded) { return FromExploded(false, exploded); }
  static Time FromLocalExploded(const Exploded& exploded) { return FromExploded(true, exploded); }

  // Breaks the time down in local time or UTC. Instants before 1970 that are
  // not whole seconds round down to the second, so |millisecond| is always
  // 0..999.
  void Explode(bool is_local, Exploded* exploded) const;
  void UTCExplode(Exploded* exploded) const { Explode(false, exploded); }
  void LocalExplode(Exploded* exploded) const { Explode(true, exploded); }

  // Midnight at the start of this time's local day.
  Time LocalMidnight() const;

  // Parses free-form date text (NSPR's parser). Text without a zone is read
  // as local time. Returns false, leaving |*parsed_time| alone, for empty or
  // unparsable text. Both pointers must be non-null (fatal check).
  static bool FromString(const char* time_string, Time* parsed_time);

  // Text forms; each replaces |*time_str|. |join_mark| goes between the date
  // fields: "2021-03-04 05:06:07" with the mark "-".
  void ToUTCString(std::string* time_str, std::string join_mark) const;
  // The same in local time, with ".mmm" appended when |with_millisecond|.
  void ToLocalString(std::string* time_str, std::string join_mark, bool with_millisecond) const;
  // The local date alone: "2021-03-04" with the mark "-"; with an empty mark
  // the form "2021年3月4日".
  void ToLocalDateString(std::string* time_str, std::string join_mark) const;

  TimeDelta operator-(Time other) const { return TimeDelta(us_ - other.us_); }
  Time& operator+=(TimeDelta delta) {
    us_ += delta.delta_;
    return *this;
  }
  Time& operator-=(TimeDelta delta) {
    us_ -= delta.delta_;
    return *this;
  }
  Time operator+(TimeDelta delta) const { return Time(us_ + delta.delta_); }
  Time operator-(TimeDelta delta) const { return Time(us_ - delta.delta_); }

  bool operator==(Time other) const { return us_ == other.us_; }
  bool operator!=(Time other) const { return us_ != other.us_; }
  bool operator<(Time other) const { return us_ < other.us_; }
  bool operator<=(Time other) const { return us_ <= other.us_; }
  bool operator>(Time other) const { return us_ > other.us_; }
  bool operator>=(Time other) const { return us_ >= other.us_; }

 private:
  friend class TimeDelta;

  explicit Time(int64_t us) : us_(us) {}

  int64_t us_;  // microseconds since 1601-01-01 00:00:00 UTC
};

inline Time TimeDelta::operator+(Time t) const { return Time(t.us_ + delta_); }

class TimeTicks {
 public:
  TimeTicks() : ticks_(0) {}

  // The monotonic clock. If it cannot be read: a fatal check, and the null
  // value if the process continues.
  static TimeTicks Now();
  // The same clock.
  static TimeTicks HighResNow();

  bool is_null() const { return ticks_ == 0; }
  int64_t ToInternalValue() const { return ticks_; }

  TimeDelta operator-(TimeTicks other) const { return TimeDelta(ticks_ - other.ticks_); }
  TimeTicks& operator+=(TimeDelta delta) {
    ticks_ += delta.delta_;
    return *this;
  }
  TimeTicks& operator-=(TimeDelta delta) {
    ticks_ -= delta.delta_;
    return *this;
  }
  TimeTicks operator+(TimeDelta delta) const { return TimeTicks(ticks_ + delta.delta_); }
  TimeTicks operator-(TimeDelta delta) const { return TimeTicks(ticks_ - delta.delta_); }

  bool operator==(TimeTicks other) const { return ticks_ == other.ticks_; }
  bool operator!=(TimeTicks other) const { return ticks_ != other.ticks_; }
  bool operator<(TimeTicks other) const { return ticks_ < other.ticks_; }
  bool operator<=(TimeTicks other) const { return ticks_ <= other.ticks_; }
  bool operator>(TimeTicks other) const { return ticks_ > other.ticks_; }
  bool operator>=(TimeTicks other) const { return ticks_ >= other.ticks_; }

 private:
  friend class TimeDelta;

  explicit TimeTicks(int64_t ticks) : ticks_(ticks) {}

  int64_t ticks_;  // microseconds
};

inline TimeTicks TimeDelta::operator+(TimeTicks t) const { return TimeTicks(t.ticks_ + delta_); }

// Milliseconds since 1970 from the wall clock.
int64_t GetTimeInMs();

// Sleeps |duration_ms| milliseconds, resuming after signals; another failure
// ends the sleep early.
void MilliSleep(int duration_ms);

// Scans |time_str| as year, month, day, hour, minute, second and millisecond
// separated by the marks: |mark2| between date fields, |mark1| between date
// and time, |mark4| between time fields, |mark3| before the milliseconds
// ("2021-03-04 05:06:07.123" takes ' ', '-', '.', ':'). Fields not matched
// keep 1970-01-01 00:00:00.000. Writes the seconds since 1970 of those local
// fields to |timestamp| and returns the number of fields matched (0 to 7;
// -1 for empty text).
int FromTimeStringToTimeStamp(const std::string& time_str, int64_t& timestamp, const char& mark1,
                              const char& mark2, const char& mark3, const char& mark4);

}  // namespace base

#endif  // BASE_TIME_H_
