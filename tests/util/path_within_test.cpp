#include "util/path_within.h"

#include <gtest/gtest.h>

namespace ww {
namespace {

TEST(PathWithin, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* dir;
    bool inside;
  };
  const Case cases[] = {
      {"/opt/app/bin/tool", "/opt/app", true},
      {"/opt/app/tool", "/opt/app/", true},    // a trailing slash on the directory
      {"/opt/app/tool", "/opt/app//", true},
      {"/opt/app//tool", "/opt/app", true},    // an empty component after it
      {"/opt/application/tool", "/opt/app", false},
      {"/opt/app", "/opt/app", false},         // the directory itself
      {"/opt/app/", "/opt/app", false},
      {"/opt/app//", "/opt/app/", false},
      {"/opt/ap", "/opt/app", false},
      {"/opt", "/opt/app", false},
      {"/usr/bin/tool", "/", false},           // the root holds nothing
      {"/usr/bin/tool", "//", false},
      {"/usr/bin/tool", "", false},
      {"/opt/app/tool", "opt/app", false},     // a relative directory
      {"opt/app/tool", "opt/app", false},
      {"", "/opt/app", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.dir);
    EXPECT_EQ(isWithinDirectory(c.path, c.dir), c.inside);
  }
}

}  // namespace
}  // namespace ww
