// Desktop entry files as the freedesktop desktop entry rules have them: the
// quoting of an Exec argument, the escaping of string values, and reading
// back the keys of the [Desktop Entry] group. Pure text in, text out.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ww::lnx {

// The text to write as a key's value, or why the value cannot be written.
struct DesktopValue {
  std::optional<std::string> text;
  std::string problem;
};

// A string value: backslash doubled, a space at either end as "\s" (readers
// drop the blanks around a value). Control characters (a newline would end
// the line) and text that is not UTF-8 cannot be written.
DesktopValue desktopString(std::string_view value);

// The Exec value that runs `program` with no arguments: the path is quoted
// when it holds a reserved character, "%" is doubled, and the result is
// escaped as a string, so a reader gets back exactly `program` as one argument.
DesktopValue execValueForProgram(std::string_view program);

// The keys of the [Desktop Entry] group with their values unescaped as
// strings; the first of repeated keys wins. Other groups, comments and
// malformed lines are skipped.
using DesktopKeys = std::map<std::string, std::string, std::less<>>;
DesktopKeys desktopEntryKeys(std::string_view fileText);

// The arguments of an Exec value (already unescaped as a string): quoted
// arguments are unquoted, "%%" becomes "%" and other field codes are dropped.
// Nothing when a quote is left open.
std::optional<std::vector<std::string>> splitExec(std::string_view exec);

}  // namespace ww::lnx
