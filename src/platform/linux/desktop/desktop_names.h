// Application names from the installed desktop entries, found through a
// window's WM_CLASS. The entries are read once and read again only when one
// of the directories they came from changes.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ww::lnx {

// The applications/ directories of the XDG data directories, most important
// first: $XDG_DATA_HOME (or ~/.local/share), then $XDG_DATA_DIRS (or
// /usr/local/share:/usr/share).
std::vector<std::string> xdgApplicationDirs();

// The locale messages are shown in: LC_ALL, else LC_MESSAGES, else LANG.
std::string messagesLocale();

// The value of the Name key for a locale (lang_COUNTRY.ENCODING@MODIFIER):
// Name[lang_COUNTRY@MODIFIER], Name[lang_COUNTRY], Name[lang@MODIFIER],
// Name[lang], then Name. Empty values do not count.
std::optional<std::string> localizedName(std::string_view fileText, std::string_view locale);

// Outside text made fit to show as a name: valid UTF-8, control characters
// as spaces, no outer spaces, at most 256 bytes.
std::string displayName(std::string_view raw);

class DesktopNames {
 public:
  DesktopNames(std::vector<std::string> applicationDirs, std::string locale);

  // Reads the entries again when a directory appeared, went or changed since
  // the last read (one stat per directory).
  void refresh();

  // The name for a window's WM_CLASS: an entry whose StartupWMClass equals
  // the instance or the class; else an entry whose desktop file id (without
  // ".desktop"), or the last dot-separated part of it, equals the class or
  // the instance ignoring ASCII case. Nothing when no entry matches.
  std::optional<std::string> lookup(std::string_view instance, std::string_view wmClass) const;

  size_t entryCount() const { return entries_; }

 private:
  struct DirStamp {
    std::string path;
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
  };
  using Index = std::map<std::string, std::string, std::less<>>;
  struct ScannedEntry {
    std::string basename;  // file name without ".desktop"
    std::string id;        // desktop file id without ".desktop"
    std::string name;
    std::string startupWmClass;
  };

  void rebuild();
  void scanDir(const std::string& dir, const std::string& idPrefix, int depth,
               std::set<std::string, std::less<>>& seenIds, size_t& budget);
  static DirStamp stampOf(const std::string& path);
  const std::string* findLower(const Index& index, std::string_view key) const;

  std::vector<std::string> roots_;
  std::string locale_;
  std::vector<DirStamp> stamps_;
  bool built_ = false;
  size_t entries_ = 0;
  Index byWmClass_;
  Index byId_;         // lower-case desktop file id
  Index byLastPart_;   // lower-case last dot-separated part of the id
  std::vector<ScannedEntry> scanned_;  // only while rebuilding
  mutable std::string lowered_;
};

}  // namespace ww::lnx
