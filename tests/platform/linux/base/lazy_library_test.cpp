// The system libraries only some commands need: opened on the first call,
// never by a command that does not call them.
#include "platform/linux/base/lazy_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace ww::lnx {
namespace {

TEST(LazyLibrary, FindsTheFunctionsOfALibraryOnFirstUse) {
  LazyLibrary libc("libc.so.6", "the C library");
  const auto ownPid = libc.function<pid_t (*)()>("getpid");
  ASSERT_NE(ownPid, nullptr);
  EXPECT_EQ(ownPid(), ::getpid());
  EXPECT_EQ(libc.failure(), std::nullopt);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(libc.find("ww_no_such_function"), nullptr);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("libc.so.6 has no ww_no_such_function"),
            std::string::npos);
}

TEST(LazyLibrary, AMissingLibraryIsNamedOnceAndEveryLookUpFails) {
  LazyLibrary missing("libwattwarden-missing.so.0", "the missing feature");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(missing.find("anything"), nullptr);
  EXPECT_EQ(missing.find("anything_else"), nullptr);
  const std::string notices = ::testing::internal::GetCapturedStderr();
  const std::string notice = "wattwarden: libwattwarden-missing.so.0 could not be loaded";
  ASSERT_NE(notices.find(notice), std::string::npos) << notices;
  EXPECT_EQ(notices.find(notice, notices.find(notice) + 1), std::string::npos) << notices;
  EXPECT_NE(notices.find("the missing feature is not available"), std::string::npos);
  ASSERT_TRUE(missing.failure().has_value());
}

// The dynamic loader's own account of what the real program opens for a
// report that needs no bus, no window system, no audio and no history.
TEST(LazyLibrary, ThePowerReportOpensNoneOfThem) {
  const std::string command = std::string("LD_DEBUG=files '") + WW_BINARY + "' --power 2>&1 >/dev/null";
  std::string log;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) log.append(buf, n);
    ::pclose(pipe);
  }
  ASSERT_NE(log.find("libstdc++.so.6"), std::string::npos) << "no loader log:\n" << log;
  for (const char* lib : {"libsystemd.so", "libxcb", "libpipewire", "libsqlite3", "libQt"}) {
    EXPECT_EQ(log.find(lib), std::string::npos) << lib << " was opened:\n" << log;
  }
}

}  // namespace
}  // namespace ww::lnx
