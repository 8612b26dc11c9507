#include "platform/system_io_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace veko {
namespace {

// What is in the file open on `fd`, from its start.
std::string read_back(int fd) {
  std::string content;
  char block[4096];
  ssize_t n;
  while ((n = ::pread(fd, block, sizeof block,
                      static_cast<off_t>(content.size()))) > 0)
    content.append(block, static_cast<std::size_t>(n));
  return content;
}

class SystemIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override { (void)std::fclose(file_); }
  int fd() const { return ::fileno(file_); }

 private:
  std::FILE* file_ = nullptr;
};

TEST_F(SystemIoTest, WritesEveryPieceInOrderAcrossBatches) {
  // More pieces than one writev takes, empty ones among them.
  std::vector<std::string> texts;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    texts.push_back(i % 7 == 0 ? "" : std::to_string(i) + ",");
    expected += texts.back();
  }
  std::vector<WritePiece> pieces;
  for (const std::string& text : texts)
    pieces.push_back({text.data(), text.size()});
  EXPECT_EQ(write_all(fd(), pieces), 0);
  EXPECT_EQ(read_back(fd()), expected);
}

TEST_F(SystemIoTest, WritesAllOfOneText) {
  const std::string text(200'000, 'x');
  EXPECT_EQ(write_all(fd(), text), 0);
  EXPECT_EQ(write_all(fd(), std::string_view()), 0);
  EXPECT_EQ(read_back(fd()), text);
}

TEST(SystemIoErrorTest, AFailedWriteGivesItsErrorAndItsText) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  const int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  struct Case {
    const char* what;
    int fd;
    int error;
    const char* text;
  };
  std::vector<Case> cases = {
      {"a closed descriptor", -1, EBADF, "Bad file descriptor"},
      {"a descriptor open for reading", read_only, EBADF,
       "Bad file descriptor"},
  };
  if (full >= 0)
    cases.push_back({"a full device", full, ENOSPC, "No space left on device"});
  const std::vector<WritePiece> pieces = {{"a", 1}, {"", 0}, {"b", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(write_all(c.fd, "text"), c.error);
    EXPECT_EQ(write_all(c.fd, pieces), c.error);
    EXPECT_EQ(system_error_text(c.error), c.text);
  }
  if (full >= 0) ::close(full);
  ::close(read_only);
}

}  // namespace
}  // namespace veko
