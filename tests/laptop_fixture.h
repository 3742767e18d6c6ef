// Power-supply trees recorded from real laptops (tests/fixtures/laptops/*.txt)
// and a scratch directory standing for /sys to lay one out in.
//
// A fixture file starts with '#' comment lines (the machine, its kernel, where
// the readings were published and what was changed), then one or more
// samples:
//
//   == sample 1
//   [BAT0]
//   type=Battery
//   status=Discharging
//   [AC]
//   online=0
//   == sample 2
//   # what moved and why
//   [BAT0]
//   power_now=12010000
//
// Each [supply] block is one /sys/class/power_supply/<supply> directory and
// each attr=value line one attribute file. A later sample lists only the
// attributes that differ from the one before it.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ww::testing {

struct LaptopFixture {
  std::string name;                   // e.g. "two_batteries"
  std::vector<std::string> comments;  // the leading # lines, without '#'
  // samples[i]: supply -> (attribute -> text); a later sample holds only what moved
  std::vector<std::map<std::string, std::map<std::string, std::string>>> samples;
};

namespace detail {

inline std::string_view trimmedLine(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// A supply or attribute name as it can appear in sysfs: no path separators,
// not "." or "..", nothing blank.
inline bool validName(std::string_view n) {
  if (n.empty() || n == "." || n == "..") return false;
  for (char c : n) {
    if (c == '/' || c == '\0' || c == ' ' || c == '\t') return false;
  }
  return true;
}

}  // namespace detail

// Parses the text of a fixture file; nothing (and a message naming the line)
// when it is malformed.
inline std::optional<LaptopFixture> parseLaptop(std::string_view text, const std::string& name,
                                                std::string* error = nullptr) {
  auto fail = [&](size_t lineNo, const std::string& why) -> std::optional<LaptopFixture> {
    if (error != nullptr) *error = name + ":" + std::to_string(lineNo) + ": " + why;
    return std::nullopt;
  };
  LaptopFixture f;
  f.name = name;
  std::string supply;  // the current [supply]; empty before the first of a sample
  size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const size_t nl = text.find('\n');
    std::string_view line = detail::trimmedLine(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty()) continue;
    if (line.front() == '#') {
      // Comments before the first sample describe the machine; later ones
      // explain a sample and are not kept.
      if (f.samples.empty()) f.comments.emplace_back(detail::trimmedLine(line.substr(1)));
      continue;
    }
    if (line.starts_with("==")) {
      const std::string expected = "== sample " + std::to_string(f.samples.size() + 1);
      if (line != expected) return fail(lineNo, "expected \"" + expected + "\", got \"" + std::string(line) + "\"");
      f.samples.emplace_back();
      supply.clear();
      continue;
    }
    if (f.samples.empty()) return fail(lineNo, "content before \"== sample 1\"");
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) return fail(lineNo, "malformed supply header");
      const std::string_view n = line.substr(1, line.size() - 2);
      if (!detail::validName(n)) return fail(lineNo, "bad supply name \"" + std::string(n) + "\"");
      supply = std::string(n);
      if (!f.samples.back().emplace(supply, std::map<std::string, std::string>{}).second) {
        return fail(lineNo, "supply [" + supply + "] listed twice in one sample");
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail(lineNo, "expected attr=value");
    if (supply.empty()) return fail(lineNo, "attribute outside a [supply] block");
    const std::string_view key = line.substr(0, eq);
    if (!detail::validName(key)) return fail(lineNo, "bad attribute name \"" + std::string(key) + "\"");
    auto& attrs = f.samples.back()[supply];
    if (!attrs.emplace(std::string(key), std::string(line.substr(eq + 1))).second) {
      return fail(lineNo, "attribute " + std::string(key) + " given twice");
    }
  }
  if (f.samples.empty()) return fail(lineNo, "no \"== sample 1\"");
  for (const auto& [s, attrs] : f.samples.front()) {
    if (attrs.find("type") == attrs.end()) return fail(lineNo, "supply [" + s + "] of sample 1 has no type");
  }
  return f;
}

// Parses WW_FIXTURES "/laptops/<name>.txt"; nothing (and a message) on a
// missing or malformed file.
inline std::optional<LaptopFixture> loadLaptop(const std::string& name, std::string* error = nullptr) {
  const std::string path = std::string(WW_FIXTURES) + "/laptops/" + name + ".txt";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error != nullptr) *error = "cannot open " + path;
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parseLaptop(text.str(), name, error);
}

// A temporary directory standing for /sys, removed by the destructor. It
// holds class/power_supply/<supply>/<attr> files, each written with a
// trailing "\n" as the kernel prints them.
class FakeSys {
 public:
  FakeSys() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ww-laptop-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) root_ = tmpl;
  }
  ~FakeSys() {
    if (root_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FakeSys(const FakeSys&) = delete;
  FakeSys& operator=(const FakeSys&) = delete;

  // Empty when the directory could not be made.
  const std::string& root() const { return root_; }

  // Writes sample 1, then samples 2..index on top of it (index counts from 0).
  void apply(const LaptopFixture& f, size_t index) {
    for (size_t i = 0; i <= index && i < f.samples.size(); ++i) {
      for (const auto& [supply, attrs] : f.samples[i]) {
        for (const auto& [attr, text] : attrs) write(supply, attr, text);
      }
    }
  }

  // One attribute, written atomically (a temporary file in the same
  // directory, renamed over the attribute) so a reader never sees half of it.
  void write(const std::string& supply, const std::string& attr, const std::string& text) {
    if (root_.empty()) return;
    const std::filesystem::path dir = std::filesystem::path(root_) / "class" / "power_supply" / supply;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path target = dir / attr;
    const std::filesystem::path temp = dir / ("." + attr + ".tmp");
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << text << '\n';
    }
    std::filesystem::rename(temp, target, ec);
  }

 private:
  std::string root_;
};

}  // namespace ww::testing
