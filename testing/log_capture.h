// Collects the log records emitted between construction and destruction
// instead of writing them out. Fatal records are consumed too, so a fatal
// check inside the scope returns instead of stopping the process.
//
// One capture at a time; records from every thread are collected.
#ifndef TESTING_LOG_CAPTURE_H_
#define TESTING_LOG_CAPTURE_H_

#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/mutex.h"

namespace testing_support {

class LogCapture {
 public:
  LogCapture() {
    MutexLock lock;
    records().clear();
    logging::SetLogMessageHandler(&Handle);
  }
  ~LogCapture() { logging::SetLogMessageHandler(NULL); }

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // (severity, whole record text) in emission order.
  std::vector<std::pair<int, std::string> > Records() const {
    MutexLock lock;
    return records();
  }

  // Whether a record of |severity| contains |text|.
  bool Contains(int severity, const std::string& text) const {
    MutexLock lock;
    for (const auto& record : records()) {
      if (record.first == severity &&
          record.second.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

 private:
  struct MutexLock {
    MutexLock() { mu().Lock(); }
    ~MutexLock() { mu().Unlock(); }
  };
  static base::Mutex& mu() {
    static base::Mutex mutex;
    return mutex;
  }
  static std::vector<std::pair<int, std::string> >& records() {
    static std::vector<std::pair<int, std::string> > all;
    return all;
  }
  static bool Handle(int severity, const std::string& str) {
    MutexLock lock;
    records().push_back(std::make_pair(severity, str));
    return true;
  }
};

}  // namespace testing_support

#endif  // TESTING_LOG_CAPTURE_H_
