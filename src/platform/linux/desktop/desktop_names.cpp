#include "platform/linux/desktop/desktop_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/linux/desktop/desktop_entry.h"
#include "platform/linux/base/unique_fd.h"
#include "util/utf8.h"

namespace ww::lnx {
namespace {

// Real entries with every translation stay well below this; only the start
// of a larger file is read.
constexpr size_t kMaxFileBytes = 256 * 1024;
// Bounds on the work a strange tree of directories can cause.
constexpr int kMaxDepth = 3;
constexpr size_t kMaxFiles = 20000;
constexpr size_t kMaxNameBytes = 256;
constexpr std::string_view kSuffix = ".desktop";

std::string envOr(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), asciiLower);
  return out;
}

// The start of a regular file, cut back to its last whole line when the
// file is larger than the cap; nothing for anything else (a FIFO or device
// named *.desktop must not block or feed us without end).
std::optional<std::string> readCapped(int dirFd, const char* name) {
  UniqueFd fd(::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text(kMaxFileBytes, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  if (got == kMaxFileBytes) {
    const size_t nl = text.rfind('\n');
    text.resize(nl == std::string::npos ? 0 : nl + 1);
  }
  return text;
}

}  // namespace

std::string displayName(std::string_view raw) {
  std::string s = sanitizeUtf8(raw);
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  if (s.size() > kMaxNameBytes) {
    size_t cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
  }
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::vector<std::string> xdgApplicationDirs() {
  std::vector<std::string> dirs;
  std::string home = envOr("XDG_DATA_HOME", "");
  if (home.empty()) {
    const std::string userHome = envOr("HOME", "");
    if (!userHome.empty()) home = userHome + "/.local/share";
  }
  // Relative entries are invalid and ignored.
  if (!home.empty() && home.front() == '/') dirs.push_back(home + "/applications");
  const std::string rest = envOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
  std::string_view list = rest;
  while (!list.empty()) {
    const size_t colon = list.find(':');
    std::string_view dir = list.substr(0, colon);
    list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    if (dir.empty() || dir.front() != '/') continue;
    std::string apps = std::string(dir) + "/applications";
    if (std::find(dirs.begin(), dirs.end(), apps) == dirs.end()) dirs.push_back(std::move(apps));
  }
  return dirs;
}

std::string messagesLocale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string v = envOr(var, "");
    if (!v.empty()) return v;
  }
  return {};
}

std::optional<std::string> localizedName(std::string_view fileText, std::string_view locale) {
  const DesktopKeys keys = desktopEntryKeys(fileText);
  std::vector<std::string> candidates;
  // lang_COUNTRY.ENCODING@MODIFIER
  std::string_view modifier;
  if (const size_t at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  if (const size_t dot = locale.find('.'); dot != std::string_view::npos) {
    locale = locale.substr(0, dot);
  }
  std::string_view lang = locale;
  std::string_view country;
  if (const size_t us = locale.find('_'); us != std::string_view::npos) {
    lang = locale.substr(0, us);
    country = locale.substr(us + 1);
  }
  if (!lang.empty() && lang != "C" && lang != "POSIX") {
    const std::string l(lang);
    const std::string c(country);
    const std::string m(modifier);
    if (!country.empty() && !modifier.empty()) candidates.push_back(l + "_" + c + "@" + m);
    if (!country.empty()) candidates.push_back(l + "_" + c);
    if (!modifier.empty()) candidates.push_back(l + "@" + m);
    candidates.push_back(l);
  }
  for (const std::string& loc : candidates) {
    const auto it = keys.find("Name[" + loc + "]");
    if (it != keys.end() && !it->second.empty()) return it->second;
  }
  const auto it = keys.find("Name");
  if (it != keys.end() && !it->second.empty()) return it->second;
  return std::nullopt;
}

DesktopNames::DesktopNames(std::vector<std::string> applicationDirs, std::string locale)
    : roots_(std::move(applicationDirs)), locale_(std::move(locale)) {}

DesktopNames::DirStamp DesktopNames::stampOf(const std::string& path) {
  DirStamp s;
  s.path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.mtime = st.st_mtim;
  }
  return s;
}

void DesktopNames::refresh() {
  if (!built_) return rebuild();
  for (const DirStamp& old : stamps_) {
    const DirStamp now = stampOf(old.path);
    if (now.exists != old.exists || now.dev != old.dev || now.ino != old.ino ||
        now.mtime.tv_sec != old.mtime.tv_sec || now.mtime.tv_nsec != old.mtime.tv_nsec) {
      return rebuild();
    }
  }
}

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

void DesktopNames::scanDir(const std::string& dir, const std::string& idPrefix, int depth,
                           std::set<std::string, std::less<>>& seen, size_t& budget) {
  // Stamped before reading, so a change while we read shows at the next refresh.
  stamps_.push_back(stampOf(dir));
  if (!stamps_.back().exists) return;
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (names.size() >= kMaxFiles) break;
    names.emplace_back(n);
  }
  std::sort(names.begin(), names.end());
  const int dirFd = ::dirfd(d.get());
  for (const std::string& n : names) {
    if (budget == 0) return;
    --budget;
    const std::string_view nv = n;
    if (nv.size() > kSuffix.size() && nv.ends_with(kSuffix)) {
      const std::string base(nv.substr(0, nv.size() - kSuffix.size()));
      std::string id = idPrefix + base;
      if (seen.count(id) != 0) continue;  // an earlier directory's entry wins
      const std::optional<std::string> text = readCapped(dirFd, n.c_str());
      if (!text) continue;
      const DesktopKeys keys = desktopEntryKeys(*text);
      if (const auto t = keys.find("Type"); t != keys.end() && t->second != "Application") continue;
      const std::optional<std::string> raw = localizedName(*text, locale_);
      if (!raw) continue;
      std::string name = displayName(*raw);
      if (name.empty()) continue;
      std::string wmClass;
      if (const auto w = keys.find("StartupWMClass"); w != keys.end()) wmClass = w->second;
      seen.insert(id);
      scanned_.push_back({base, std::move(id), std::move(name), std::move(wmClass)});
      continue;
    }
    if (depth >= kMaxDepth) continue;
    struct stat st {};
    // Real subdirectories only: a linked directory could lead in a circle.
    if (::fstatat(dirFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      scanDir(dir + "/" + n, idPrefix + n + "-", depth + 1, seen, budget);
    }
  }
}

void DesktopNames::rebuild() {
  built_ = true;
  stamps_.clear();
  scanned_.clear();
  byWmClass_.clear();
  byId_.clear();
  byLastPart_.clear();
  std::set<std::string, std::less<>> seen;
  size_t budget = kMaxFiles;
  for (const std::string& root : roots_) scanDir(root, "", 0, seen, budget);
  // In directory order, so the more important directory's entry wins.
  for (const ScannedEntry& e : scanned_) {
    if (!e.startupWmClass.empty()) byWmClass_.emplace(e.startupWmClass, e.name);
    byId_.emplace(lowered(e.basename), e.name);
    byId_.emplace(lowered(e.id), e.name);
    const size_t dot = e.basename.rfind('.');
    if (dot != std::string::npos && dot + 1 < e.basename.size()) {
      byLastPart_.emplace(lowered(std::string_view(e.basename).substr(dot + 1)), e.name);
    }
  }
  entries_ = scanned_.size();
  scanned_.clear();
}

const std::string* DesktopNames::findLower(const Index& index, std::string_view key) const {
  if (key.empty()) return nullptr;
  lowered_.assign(key);
  std::transform(lowered_.begin(), lowered_.end(), lowered_.begin(), asciiLower);
  const auto it = index.find(lowered_);
  return it == index.end() ? nullptr : &it->second;
}

std::optional<std::string> DesktopNames::lookup(std::string_view instance,
                                                std::string_view wmClass) const {
  for (const std::string_view key : {instance, wmClass}) {
    if (key.empty()) continue;
    if (const auto it = byWmClass_.find(key); it != byWmClass_.end()) return it->second;
  }
  for (const Index* index : {&byId_, &byLastPart_}) {
    for (const std::string_view key : {wmClass, instance}) {
      if (const std::string* name = findLower(*index, key)) return *name;
    }
  }
  return std::nullopt;
}

}  // namespace ww::lnx
