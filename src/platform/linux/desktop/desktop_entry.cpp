#include "platform/linux/desktop/desktop_entry.h"

#include "util/utf8.h"

namespace ww::lnx {
namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// Inside double quotes these four keep a backslash before them.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

std::optional<std::string> whyNotWritable(std::string_view value) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return "it contains a control character";
  }
  if (sanitizeUtf8(value) != value) return "it is not valid UTF-8";
  return std::nullopt;
}

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::string unescapeString(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    switch (v[i + 1]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += v[i]; out += v[i + 1]; break;  // not a string escape: left for the next layer
    }
    ++i;
  }
  return out;
}

}  // namespace

DesktopValue desktopString(std::string_view value) {
  if (auto why = whyNotWritable(value)) return {std::nullopt, *why};
  std::string out;
  out.reserve(value.size() + 2);
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\') out += '\\';
    // Readers drop the blanks around a value: a space at either end is
    // written as its escape, so that it is read back.
    if (c == ' ' && (i == 0 || i + 1 == value.size())) {
      out += "\\s";
      continue;
    }
    out += c;
  }
  return {std::move(out), {}};
}

DesktopValue execValueForProgram(std::string_view program) {
  if (program.empty()) return {std::nullopt, "the program path is empty"};
  if (auto why = whyNotWritable(program)) return {std::nullopt, *why};
  const bool quote = program.find_first_of(kReserved) != std::string_view::npos;
  std::string arg;
  if (quote) arg += '"';
  for (const char c : program) {
    if (c == '%') {
      arg += "%%";
      continue;
    }
    if (quote && kEscapedInQuotes.find(c) != std::string_view::npos) arg += '\\';
    arg += c;
  }
  if (quote) arg += '"';
  return desktopString(arg);
}

DesktopKeys desktopEntryKeys(std::string_view fileText) {
  DesktopKeys keys;
  bool inEntry = false;
  while (!fileText.empty()) {
    const size_t nl = fileText.find('\n');
    std::string_view line = fileText.substr(0, nl);
    fileText = nl == std::string_view::npos ? std::string_view{} : fileText.substr(nl + 1);
    line = trimmed(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, eq));
    if (key.empty()) continue;
    keys.emplace(std::string(key), unescapeString(trimmed(line.substr(eq + 1))));
  }
  return keys;
}

std::optional<std::vector<std::string>> splitExec(std::string_view exec) {
  std::vector<std::string> args;
  std::string current;
  // An argument made only of field codes vanishes; quotes keep even an empty one.
  bool hasValue = false;
  bool inQuotes = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    const bool hasNext = i + 1 < exec.size();
    if (!inQuotes && (c == ' ' || c == '\t')) {
      if (hasValue) args.push_back(std::move(current));
      current.clear();
      hasValue = false;
      continue;
    }
    if (c == '%' && hasNext) {
      if (exec[++i] == '%') {
        current += '%';
        hasValue = true;
      }  // any other field code stands for nothing here
      continue;
    }
    if (!inQuotes && c == '"') {
      inQuotes = hasValue = true;
      continue;
    }
    if (inQuotes && c == '"') {
      inQuotes = false;
      continue;
    }
    if (inQuotes && c == '\\' && hasNext &&
        kEscapedInQuotes.find(exec[i + 1]) != std::string_view::npos) {
      current += exec[++i];
      continue;
    }
    current += c;
    hasValue = true;
  }
  if (inQuotes) return std::nullopt;
  if (hasValue) args.push_back(std::move(current));
  return args;
}

}  // namespace ww::lnx
