// The settings file: typed values, atomic replacement, corrupt files, other
// processes, the locale and where the file lives.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <pwd.h>
#include <unistd.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/json_settings_store.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;

// Reads the bytes as they are. A file that cannot be opened gives an empty string, so a missing
// file and an empty one look the same to the caller.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Rewrites the file in place, so an existing file keeps its inode. The parent directory must exist
// already, and a failed write is not reported. The temporary stream closes at the end of the
// statement, so the next line can read the text back.
void spit(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A private directory per test, removed afterwards.
class SettingsFileTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test's name keep tests that run at the same time out of each other's
    // directory.
    dir_ = fs::path(testing::TempDir()) /
           ("ww-settings-" + std::to_string(getpid()) + "-" + info->name());
    // A run that was killed leaves its directory behind, and process ids come round again, so old
    // content goes first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // SetUp does not make the "suite" directory: either the store creates it on its first set, or a
  // test that writes the file by hand makes it beforehand.
  fs::path file() const { return dir_ / "suite" / "settings.json"; }
  // Sorted because directory iteration has no fixed order. Hidden names are listed too, so a
  // leftover temporary file shows up whatever it is called.
  std::vector<std::string> entries(const fs::path& d) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(SettingsFileTest, EveryTypeComesBackAsItWasStored) {
  // INT64_MAX has no exact double, so an integer that went through one on its way would come back
  // changed.
  const std::pair<const char*, Value> cases[] = {
      {"on", Value(true)},
      {"off", Value(false)},
      {"zero", Value(0)},
      {"negative", Value(-1)},
      {"smallest", Value(INT64_MIN)},
      {"largest", Value(INT64_MAX)},
      {"half", Value(0.5)},
      {"tenth", Value(0.1)},  // not exactly representable: must round-trip bit for bit
      {"third", Value(1.0 / 3.0)},
      {"whole", Value(1.0)},  // stays a double, not the integer 1
      {"negativeZero", Value(-0.0)},
      {"tiny", Value(DBL_TRUE_MIN)},
      {"huge", Value(DBL_MAX)},
      {"empty", Value("")},
      {"text", Value("Größe \"quoted\" \\ / \n tab\t")},
      {"dict", Value::dict({{"a", Value(1)}, {"b", Value::array({Value(2.5), Value("x")})}})},
      {"array", Value::array({})},
  };
  JsonSettingsStore writer(file().string());
  // Keys go in one at a time, so the reader below finds them all only if each set keeps the keys
  // stored before it.
  for (const auto& [key, value] : cases) ASSERT_TRUE(writer.set(key, value)) << key;

  // A second store on the same path, so the values have to come from the file and not from the
  // writer's memory.
  JsonSettingsStore reader(file().string());
  for (const auto& [key, value] : cases) {
    const auto back = reader.object(key);
    ASSERT_TRUE(back.has_value()) << key;
    EXPECT_EQ(*back, value) << key;  // equality includes the type
    // -0.0 compares equal to 0.0, so a lost sign needs a check of its own.
    if (value.isDouble()) {
      EXPECT_EQ(std::signbit(*back->asDouble()), std::signbit(*value.asDouble())) << key;
    }
  }
  EXPECT_EQ(reader.object("missing"), std::nullopt);

  // Overwriting a key changes its type too.
  ASSERT_TRUE(writer.set("on", Value(7)));
  // The reader has already answered from this file, so it must notice that the writer has changed
  // it since.
  EXPECT_EQ(reader.object("on"), Value(7));
}

TEST_F(SettingsFileTest, ValuesJsonCannotHoldAreRefusedAndNothingIsWritten) {
  JsonSettingsStore store(file().string());
  ASSERT_TRUE(store.set("kept", Value(1)));
  const std::string before = slurp(file());

  // Eighty arrays around one integer: valid JSON, refused for its depth alone. The test shows that
  // 80 is too deep, not where the limit lies.
  Value deep = Value(1);
  for (int i = 0; i < 80; ++i) deep = Value(Value::Array{deep});
  // NaN and the infinities have no JSON form, and the bytes ff fe are not UTF-8. The dictionary
  // shows that the check also reaches values inside a container.
  for (const Value& bad : {Value(NAN), Value(INFINITY), Value(-INFINITY), Value(std::string("\xff\xfe")),
                           Value::dict({{"x", Value(NAN)}})}) {
    EXPECT_FALSE(store.set("bad", bad));
  }
  EXPECT_FALSE(store.set("bad", deep));
  // The byte c3 opens a two-byte UTF-8 sequence, and the second byte is missing.
  EXPECT_FALSE(store.set(std::string_view("\xc3"), Value(1)));  // a key that is not UTF-8
  EXPECT_EQ(slurp(file()), before);
  EXPECT_EQ(entries(file().parent_path()), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFileTest, CorruptFileReadsEmptyStaysUntouchedAndTheNextSetReplacesIt) {
  // The brackets balance, so this is well-formed JSON. A parser that recursed freely at each of
  // the 200000 levels could run out of stack, so returning at all is part of the test.
  std::string deepArray(200000, '[');
  deepArray += std::string(200000, ']');
  // The cases are text that is cut or malformed, valid JSON whose top level is not an object, and
  // objects too deep or too large (2U << 20 is 2 MiB of padding). Several hold a readable
  // "ecoMode": true, so a reader that salvaged part of the file would be caught.
  const std::string cases[] = {
      "",
      "{",
      "not json at all",
      "[1, 2, 3]",
      "\"just a string\"",
      "42",
      "null",
      "{\"ecoMode\": true} trailing",
      "{\"ecoMode\": \"\xff\"}",  // not UTF-8
      "{\"ecoMode\": tru}",
      deepArray,
      "{\"ecoMode\": true, \"a\": " + deepArray + "}",  // valid, but nested beyond reason
      "{\"ecoMode\": true, \"pad\": \"" + std::string(2U << 20, 'x') + "\"}",  // larger than any settings file
  };
  for (const auto& text : cases) {
    // Some cases run to hundreds of thousands of characters, so a failure message shows only the
    // first 40.
    SCOPED_TRACE(text.substr(0, 40));
    fs::create_directories(file().parent_path());
    spit(file(), text);
    JsonSettingsStore store(file().string());
    EXPECT_EQ(store.object("ecoMode"), std::nullopt);
    EXPECT_FALSE(store.boolean("ecoMode"));
    // Reading must neither repair nor truncate the file; only the set below may replace it.
    EXPECT_EQ(slurp(file()), text);

    ASSERT_TRUE(store.set("matchCharger", Value(true)));
    EXPECT_EQ(store.object("matchCharger"), Value(true));
    EXPECT_EQ(store.object("ecoMode"), std::nullopt);
    EXPECT_EQ(slurp(file()), "{\n  \"matchCharger\": true\n}\n");
  }
}

TEST_F(SettingsFileTest, SetRenamesANewPrivateFileIntoPlace) {
  const fs::path target = dir_ / "a" / "b" / "settings.json";
  JsonSettingsStore store(target.string());
  ASSERT_TRUE(store.set("panelWattSpan", Value(3.25)));

  // The missing directories were made, private to the user.
  struct stat st{};
  ASSERT_EQ(stat((dir_ / "a").c_str(), &st), 0);
  // The mask 07777 takes in the setuid, setgid and sticky bits as well as the permissions, so none
  // of those may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0700U);
  ASSERT_EQ(stat((dir_ / "a" / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700U);
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  const ino_t first = st.st_ino;
  const std::string old = slurp(target);

  // A hard link keeps the old file: a write in place would change it.
  fs::create_hard_link(target, dir_ / "old-link");
  ASSERT_TRUE(store.set("panelWattDrift", Value(-0.125)));
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The hard link also keeps the old inode in use, so its number cannot be given to the new file
  // and a difference here is certain to mean a replacement.
  EXPECT_NE(st.st_ino, first);
  EXPECT_EQ(slurp(dir_ / "old-link"), old);
  EXPECT_EQ(store.object("panelWattSpan"), Value(3.25));
  EXPECT_EQ(store.object("panelWattDrift"), Value(-0.125));

  // No temporary file is left beside it.
  EXPECT_EQ(entries(dir_ / "a" / "b"), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFileTest, FailedWritesSayNoAndLeaveNothingBehind) {
  // The target is a directory: the rename fails.
  fs::create_directories(file());
  JsonSettingsStore overDirectory(file().string());
  EXPECT_FALSE(overDirectory.set("ecoMode", Value(true)));
  EXPECT_EQ(overDirectory.object("ecoMode"), std::nullopt);
  // The one name left is the directory standing at the target path, so the failed rename left no
  // temporary file next to it.
  EXPECT_EQ(entries(file().parent_path()), std::vector<std::string>{"settings.json"});

  // A parent is a regular file: the directory cannot be made.
  spit(dir_ / "plain", "x");
  JsonSettingsStore underFile((dir_ / "plain" / "settings.json").string());
  EXPECT_FALSE(underFile.set("ecoMode", Value(true)));
  EXPECT_EQ(slurp(dir_ / "plain"), "x");
}

// The store keeps what it parsed only while the path names the same file,
// unchanged: every way another program changes the file is seen at the next
// read.
TEST_F(SettingsFileTest, AFileChangedBehindTheStoreIsReadAgain) {
  // The change is a plain function pointer, so the lambdas capture nothing and get the path as an
  // argument. An empty `after` means the key must be gone.
  struct Case {
    const char* name;
    void (*change)(const fs::path& file);
    std::optional<Value> after;
  };
  const Case cases[] = {
      {"rewritten in place, longer",
       [](const fs::path& f) { spit(f, "{\"k\": 2345}"); }, Value(2345)},
      {"rewritten in place, same size, a later time",
       [](const fs::path& f) {
         spit(f, "{\"k\": 2}");
         // The new text has the old one's size and may be written within the same clock tick, so
         // the modification time is moved 10 s ahead to make it differ for certain. The first
         // entry leaves the access time alone.
         const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), later, 0), 0);
       },
       Value(2)},
      {"replaced by a rename",
       [](const fs::path& f) {
         // This text is as long as the one it replaces, so the size cannot give the change away.
         spit(f.string() + ".new", "{\"k\": 3}");
         fs::rename(f.string() + ".new", f);
       },
       Value(3)},
      {"removed", [](const fs::path& f) { fs::remove(f); }, std::nullopt},
  };
  fs::create_directories(file().parent_path());
  for (const Case& c : cases) {
    spit(file(), "{\"k\": 1}");
    JsonSettingsStore store(file().string());
    // This read makes the store parse the file before it changes. Without it the read after the
    // change would be the first, and would prove nothing about what the store keeps.
    ASSERT_EQ(store.object("k"), Value(1)) << c.name;
    EXPECT_EQ(store.object("k"), Value(1)) << c.name;  // unchanged: the same answer
    c.change(file());
    EXPECT_EQ(store.object("k"), c.after) << c.name;
  }
}

TEST_F(SettingsFileTest, WritersInOtherProcessesAreSeenAndNoKeyIsLost) {
  const std::string path = file().string();
  constexpr int kWriters = 4;
  constexpr int kKeysEach = 15;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child opens its own store after the fork, so the writers meet only through the file.
      JsonSettingsStore store(path);
      bool ok = true;
      for (int k = 0; k < kKeysEach; ++k) {
        // The set stands before `&& ok` so that it still runs after an earlier one has failed.
        ok = store.set("w" + std::to_string(w) + "k" + std::to_string(k), Value(w * 100 + k)) && ok;
      }
      // _exit skips the exit handlers and stdio buffers copied from the parent, which would
      // otherwise run or be flushed a second time.
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  JsonSettingsStore reader(path);
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < kKeysEach; ++k) {
      std::string key = "w";
      key += std::to_string(w);
      key += 'k';
      key += std::to_string(k);
      // Two writers that start from the same old file would each drop the other's key, which shows
      // up here as a missing value. All 60 values differ, since k stays below 100: writer 2's key
      // 3 holds 203.
      EXPECT_EQ(reader.object(key), Value(w * 100 + k));
    }
  }
  EXPECT_EQ(entries(file().parent_path()), std::vector<std::string>{"settings.json"});
}

// Restores LC_NUMERIC when it goes out of scope.
class NumericLocale {
 public:
  // With a null name setlocale only asks for the current locale. The text it returns may be
  // overwritten by a later call, so it is copied.
  NumericLocale() : saved_(std::setlocale(LC_NUMERIC, nullptr)) {}
  ~NumericLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
  // Switches to the first installed locale whose decimal separator is a comma.
  bool useComma() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8",
                             "nl_NL.UTF-8", "ru_RU.UTF-8"}) {
      if (std::setlocale(LC_NUMERIC, name) != nullptr && std::string(localeconv()->decimal_point) == ",") {
        return true;
      }
    }
    return false;
  }

 private:
  std::string saved_;
};

TEST_F(SettingsFileTest, DoublesUseAPointUnderACommaLocale) {
  NumericLocale locale;
  if (!locale.useComma()) GTEST_SKIP() << "no locale with a decimal comma is installed";
  JsonSettingsStore store(file().string());
  ASSERT_TRUE(store.set("panelWattSpan", Value(0.5)));
  ASSERT_TRUE(store.set("panelWattDrift", Value(-1234.0625)));
  // The keys come out in sorted order although they were stored the other way round. Both numbers
  // are exact in binary, so their shortest decimal text is known, and the one above a thousand
  // would also show a grouping mark.
  EXPECT_EQ(slurp(file()), "{\n  \"panelWattDrift\": -1234.0625,\n  \"panelWattSpan\": 0.5\n}\n");
  EXPECT_EQ(store.object("panelWattSpan"), Value(0.5));
  EXPECT_EQ(store.object("panelWattDrift"), Value(-1234.0625));
}

// Sets or clears environment variables for the scope of a test.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // Copied before the change, because setenv may invalidate the pointer. A variable that was
    // unset leaves `saved_` empty, which the destructor tells apart from one set to an empty
    // string.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvVar() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(SettingsPath, XdgConfigHomeThenHomeThenThePasswordDatabase) {
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  // Copied at once, since a later lookup may overwrite the entry that getpwuid returned.
  const std::string dbHome = pw->pw_dir;
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
  };
  // An unset, empty or relative XDG_CONFIG_HOME is passed over for HOME, and an unset or relative
  // HOME for the password database. With the first unset and HOME as "not/absolute", the path
  // starts at dbHome.
  const Case cases[] = {
      {"/x/config", "/home/ann", "/x/config/org.wattwarden.WattWarden/settings.json"},
      {"relative/config", "/home/ann", "/home/ann/.config/org.wattwarden.WattWarden/settings.json"},
      {"", "/home/ann", "/home/ann/.config/org.wattwarden.WattWarden/settings.json"},
      {nullptr, "/home/ann", "/home/ann/.config/org.wattwarden.WattWarden/settings.json"},
      {nullptr, nullptr, dbHome + "/.config/org.wattwarden.WattWarden/settings.json"},
      {nullptr, "not/absolute", dbHome + "/.config/org.wattwarden.WattWarden/settings.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("XDG_CONFIG_HOME=") + (c.xdg ? c.xdg : "<unset>") +
                 " HOME=" + (c.home ? c.home : "<unset>"));
    // Both are restored at the end of each round, so no case sees the one before it.
    EnvVar xdg("XDG_CONFIG_HOME", c.xdg);
    EnvVar home("HOME", c.home);
    EXPECT_EQ(settingsPath("org.wattwarden.WattWarden"), c.expected);
  }
}

TEST(SettingsPath, SuiteMustBeAPlainFileName) {
  // With a usable base directory, a refusal below can come only from the suite name.
  EnvVar xdg("XDG_CONFIG_HOME", "/x/config");
  for (const char* bad : {"", ".", "..", "../evil", "a/b", "/abs", "a..b"}) {
    EXPECT_EQ(settingsPath(bad), std::nullopt) << bad;
  }
  // The explicit length keeps the embedded null byte; without it the string would end at "a", a
  // plain name.
  EXPECT_EQ(settingsPath(std::string("a\0b", 3)), std::nullopt);
  EXPECT_EQ(settingsPath(".hidden"), "/x/config/.hidden/settings.json");
}

}  // namespace
}  // namespace ww::lnx
