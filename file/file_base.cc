#include "file/file_base.h"

#include <stdio.h>

namespace file {

std::string Status::ToString() const {
  if (code_ == kOk) return "OK";
  std::string result;
  switch (code_) {
    case kIOError:
      result = "IO error";
      break;
    case kNotFound:
      result = "Not Found";
      break;
    case kCorruption:
      result = "Corruption";
      break;
    case kUnsupported:
      result = "Not supported";
      break;
    default: {
      char buf[40];
      snprintf(buf, sizeof(buf), "Unknown code(%d)", static_cast<int>(code_));
      result = buf;
      break;
    }
  }
  if (!msg_.empty()) {
    result.append(" : ");
    result.append(msg_);
  }
  return result;
}

FSType GetFileType(const std::string& path) {
  std::string::size_type pos = path.find("://");
  if (pos == std::string::npos) return kPosix;
  std::string scheme = path.substr(0, pos);
  if (scheme == "file") return kPosix;
  if (scheme == "socket") return kSocket;
  return kUnknown;
}

}  // namespace file
