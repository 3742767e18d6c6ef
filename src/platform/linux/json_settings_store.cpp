#include "platform/linux/json_settings_store.h"

#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/settings_owner.h"
#include "platform/linux/base/unique_fd.h"

namespace ww::lnx {
namespace {

using json = nlohmann::json;

// A settings file holds a handful of keys; anything larger is not ours.
constexpr size_t kMaxFileBytes = 1U << 20;
constexpr int kMaxDepth = 64;

enum class FileState { Missing, Read, Unreadable };

// Which file a path named when it was looked at: a file replaced by a rename
// has another inode, one rewritten in place another size or change time.
struct FileIdentity {
  bool missing = true;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const struct stat& st) {
  const auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
  return FileIdentity{false, st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

// The identity of what `path` names now; nothing when that cannot be told.
std::optional<FileIdentity> identityNow(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return identityOf(st);
  if (errno == ENOENT) return FileIdentity{};
  return std::nullopt;
}

FileState readWhole(const std::string& path, std::string& out, FileIdentity* identity = nullptr) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return errno == ENOENT ? FileState::Missing : FileState::Unreadable;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileState::Unreadable;
  if (identity != nullptr) *identity = identityOf(st);
  out.clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileState::Unreadable;
    if (n == 0) return FileState::Read;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMaxFileBytes) {
      out.clear();  // too large to be a settings file: as good as corrupt
      return FileState::Read;
    }
  }
}

// True when no value inside `j` is nested deeper than `depthLeft` levels;
// the walk stops at the limit, so it never recurses further.
bool withinDepth(const json& j, int depthLeft) {
  if (!j.is_structured()) return true;
  if (depthLeft <= 0) return false;
  for (const auto& child : j) {
    if (!withinDepth(child, depthLeft - 1)) return false;
  }
  return true;
}

// The stored object; an empty one when the file is missing or is not a JSON
// object we can handle. Nothing when the file exists but cannot be read.
std::optional<json> loadObject(const std::string& path, FileIdentity* identity = nullptr) {
  std::string text;
  switch (readWhole(path, text, identity)) {
    case FileState::Missing:
      if (identity != nullptr) *identity = FileIdentity{};
      return json::object();
    case FileState::Unreadable: return std::nullopt;
    case FileState::Read: break;
  }
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !withinDepth(j, kMaxDepth)) return json::object();
  return j;
}

std::optional<Value> fromJson(const json& j, int depthLeft) {
  if (depthLeft < 0) return std::nullopt;
  switch (j.type()) {
    case json::value_t::boolean: return Value(j.get<bool>());
    case json::value_t::number_integer: return Value(j.get<int64_t>());
    case json::value_t::number_unsigned: {
      const auto u = j.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return Value(static_cast<int64_t>(u));
    }
    case json::value_t::number_float: return Value(j.get<double>());
    case json::value_t::string: return Value(j.get<std::string>());
    case json::value_t::object: {
      Value::Dict d;
      for (const auto& [k, v] : j.items()) {
        auto converted = fromJson(v, depthLeft - 1);
        if (!converted) return std::nullopt;
        d.emplace(k, std::move(*converted));
      }
      return Value(std::move(d));
    }
    case json::value_t::array: {
      Value::Array a;
      for (const auto& v : j) {
        auto converted = fromJson(v, depthLeft - 1);
        if (!converted) return std::nullopt;
        a.push_back(std::move(*converted));
      }
      return Value(std::move(a));
    }
    default: return std::nullopt;  // null, binary
  }
}

std::optional<json> toJson(const Value& v, int depthLeft) {
  if (depthLeft < 0) return std::nullopt;
  if (v.isInteger()) return json(*v.asInt64());
  if (v.isDouble()) {
    const double d = *v.asDouble();
    if (!std::isfinite(d)) return std::nullopt;  // JSON has no such number
    return json(d);
  }
  if (auto b = v.asBool()) return json(*b);
  if (const auto* s = v.asString()) return json(*s);
  if (const auto* d = v.asDict()) {
    json o = json::object();
    for (const auto& [k, item] : *d) {
      auto converted = toJson(item, depthLeft - 1);
      if (!converted) return std::nullopt;
      o[k] = std::move(*converted);
    }
    return o;
  }
  if (const auto* a = v.asArray()) {
    json arr = json::array();
    for (const auto& item : *a) {
      auto converted = toJson(item, depthLeft - 1);
      if (!converted) return std::nullopt;
      arr.push_back(std::move(*converted));
    }
    return arr;
  }
  return std::nullopt;
}

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates the directory and any missing parents, each private to the user.
bool makeDirectories(const std::string& dir) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string prefix = dir.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Writes `text` to a new file in `dir` and renames it over `path`, then
// makes the rename itself durable.
bool replaceFile(int dirFd, const std::string& dir, const std::string& path, const std::string& text) {
  std::string tmpl = dir + "/." + baseOf(path) + ".XXXXXX";
  UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));  // mode 0600
  if (!fd) return false;
  if (!writeFully(fd.get(), text) || ::fsync(fd.get()) != 0 ||
      ::rename(tmpl.c_str(), path.c_str()) != 0) {
    ::unlink(tmpl.c_str());
    return false;
  }
  return ::fsync(dirFd) == 0;
}

std::optional<std::string> homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::string(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1U << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || pw.pw_dir == nullptr || pw.pw_dir[0] != '/') return std::nullopt;
    return std::string(pw.pw_dir);
  }
}

}  // namespace

struct JsonSettingsStore::Snapshot {
  FileIdentity identity;
  json object;
};

JsonSettingsStore::JsonSettingsStore(std::string path) : path_(std::move(path)) {}

JsonSettingsStore::~JsonSettingsStore() = default;

std::shared_ptr<const JsonSettingsStore::Snapshot> JsonSettingsStore::current() const {
  const std::optional<FileIdentity> now = identityNow(path_);
  {
    const std::lock_guard lock(mu_);
    if (now && snapshot_ && snapshot_->identity == *now) return snapshot_;
  }
  auto fresh = std::make_shared<Snapshot>();
  auto obj = loadObject(path_, &fresh->identity);
  if (!obj) return nullptr;
  fresh->object = std::move(*obj);
  const std::lock_guard lock(mu_);
  snapshot_ = fresh;
  return fresh;
}

std::optional<Value> JsonSettingsStore::object(std::string_view key) const {
  try {
    const std::shared_ptr<const Snapshot> snapshot = current();
    if (!snapshot) return std::nullopt;
    const json* obj = &snapshot->object;
    const auto it = obj->find(key);
    if (it == obj->end()) return std::nullopt;
    return fromJson(*it, kMaxDepth);
  } catch (...) {  // allocation failure; nlohmann itself is used without exceptions here
    return std::nullopt;
  }
}

bool JsonSettingsStore::set(std::string_view key, const Value& value) {
  try {
    const auto item = toJson(value, kMaxDepth);
    if (!item) return false;
    if (settingsWriteProblem(path_)) return false;
    const std::string dir = parentOf(path_);
    if (!makeDirectories(dir)) return false;
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) return false;
    // Writers take turns, so that one process's key is not lost to another's
    // read-modify-write. The lock goes with the descriptor.
    while (::flock(dirFd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    auto obj = loadObject(path_);
    if (!obj) return false;  // there is a file, but we cannot see what it holds
    (*obj)[std::string(key)] = std::move(*item);
    // Text that is not UTF-8 throws here rather than being stored altered.
    const std::string text = obj->dump(2) + "\n";
    {
      const std::lock_guard lock(mu_);
      snapshot_.reset();
    }
    return replaceFile(dirFd.get(), dir, path_, text);
  } catch (...) {
    return false;
  }
}

std::optional<std::string> JsonSettingsStore::writeProblem() const {
  return settingsWriteProblem(path_);
}

std::optional<std::string> settingsPath(const std::string& suite) {
  if (suite.empty() || suite == "." || suite.find('/') != std::string::npos ||
      suite.find("..") != std::string::npos || suite.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (auto home = homeDirectory()) {
    base = *home + "/.config";
  } else {
    return std::nullopt;
  }
  return base + "/" + suite + "/settings.json";
}

}  // namespace ww::lnx
