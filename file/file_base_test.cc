#include "file/file_base.h"

#include <string>

#include "gtest/gtest.h"

namespace file {
namespace {

TEST(StatusTest, ToStringByCode) {
  struct Case {
    Status status;
    const char* expected;
  } cases[] = {
      {Status(), "OK"},
      {Status::OK(), "OK"},
      {Status(Status::kOk, "ignored"), "OK"},
      {Status::IOError("write fail"), "IO error : write fail"},
      {Status::NotFound("x"), "Not Found : x"},
      {Status::Corruption(""), "Corruption"},
      {Status::Unsupported("p"), "Not supported : p"},
      {Status(static_cast<Status::Code>(7), ""), "Unknown code(7)"},
      {Status(static_cast<Status::Code>(-3), "m"), "Unknown code(-3) : m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, c.status.ToString());
  }
}

TEST(StatusTest, PredicatesAndEquality) {
  Status def;
  EXPECT_TRUE(def.ok());
  EXPECT_EQ(Status::kOk, def.code());
  EXPECT_TRUE(def.message().empty());

  Status io = Status::IOError("a");
  EXPECT_FALSE(io.ok());
  EXPECT_TRUE(io.IsIOError());
  EXPECT_FALSE(io.IsNotFound());
  EXPECT_TRUE(Status::NotFound("").IsNotFound());
  EXPECT_TRUE(Status::Corruption("").IsCorruption());
  EXPECT_TRUE(Status::Unsupported("").IsUnsupported());
  EXPECT_FALSE(Status::Unsupported("").IsIOError());

  Status copy = io;
  EXPECT_TRUE(copy == io);
  EXPECT_FALSE(io == Status::IOError("b"));
  EXPECT_FALSE(io == Status::NotFound("a"));
  copy = Status::OK();
  EXPECT_TRUE(copy.ok());
}

TEST(FileTypeTest, ClassifiesByScheme) {
  struct Case {
    const char* path;
    FSType expected;
  } cases[] = {
      {"/tmp/a.sst", kPosix},
      {"relative/a.sst", kPosix},
      {"", kPosix},
      {"file:///tmp/a.sst", kPosix},
      {"socket://host:1/x", kSocket},
      {"socket://", kSocket},
      {"hdfs://nn/a", kUnknown},
      {"FILE:///tmp/a", kUnknown},
      {"Socket://x", kUnknown},
      {"/tmp/a://b", kUnknown},
      {"://x", kUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, GetFileType(c.path)) << c.path;
  }
}

}  // namespace
}  // namespace file
