// Settings as a typed JSON object in one file, written atomically.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/settings_store.h"

namespace ww::lnx {

// Booleans, integers, doubles, strings, dictionaries and arrays keep their
// types across a write and a read. Every read looks at the file afresh, so a
// value another process stored is seen: the file is read and parsed once,
// and a later read reuses that while the path names the same file, of the
// same size and change time (a write here replaces the file by a rename). A file that is not a JSON object
// reads as empty and stays as it is until the next successful `set`, which
// replaces it. `set` writes a new file beside the old one and renames it
// over it, so the file is always either the old or the new content; writers
// in several processes take turns through a lock on the directory.
class JsonSettingsStore : public SettingsStore {
 public:
  explicit JsonSettingsStore(std::string path);
  ~JsonSettingsStore() override;
  std::optional<Value> object(std::string_view key) const override;
  // False when the value cannot be stored faithfully (a double that is not
  // finite, text that is not UTF-8, nesting deeper than 64) or the file
  // cannot be written.
  // It also refuses, and writes nothing, while writeProblem() says why not:
  // settings never go into a directory of another user.
  bool set(std::string_view key, const Value& value) override;
  std::optional<std::string> writeProblem() const override;

  const std::string& path() const { return path_; }

 private:
  struct Snapshot;
  // The file's content as last read; nothing when it exists but cannot be read.
  std::shared_ptr<const Snapshot> current() const;

  std::string path_;
  // Reads may come from several threads at once.
  mutable std::mutex mu_;
  mutable std::shared_ptr<const Snapshot> snapshot_;
};

// The settings file of a suite: $XDG_CONFIG_HOME/<suite>/settings.json when
// XDG_CONFIG_HOME is an absolute path, else <home>/.config/<suite>/settings.json
// with the home from $HOME or the password database; nothing when neither can
// be determined or the suite name is not a plain file name.
std::optional<std::string> settingsPath(const std::string& suite);

}  // namespace ww::lnx
