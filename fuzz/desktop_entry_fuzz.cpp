// Desktop entry files: the keys read from any text are well formed and the
// first of repeated keys wins; the Exec value splits into arguments or
// nothing; and a value or program written by this program reads back
// exactly.
//
// Input: the file's text. The same bytes are also taken as a string value
// and as a program path to write.
#include <string>

#include "fuzz_support.h"
#include "platform/linux/desktop/desktop_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww::lnx;
  const std::string_view text = ww::fuzz::asText(data, size);

  const DesktopKeys keys = desktopEntryKeys(text);
  constexpr std::string_view kBlank = " \t\r";
  for (const auto& [key, value] : keys) {
    WW_FUZZ_CHECK(!key.empty() && key.find('\n') == std::string::npos && key.find('=') == std::string::npos);
    WW_FUZZ_CHECK(kBlank.find(key.front()) == std::string_view::npos &&
                  kBlank.find(key.back()) == std::string_view::npos);
    WW_FUZZ_CHECK(key.front() != '#' && key.front() != '[');
  }
  // A later group of the same name adds keys but changes none.
  const DesktopKeys more = desktopEntryKeys(std::string(text) + "\n[Desktop Entry]\nExec=later\nName=later\n");
  for (const auto& [key, value] : keys) {
    const auto it = more.find(key);
    WW_FUZZ_CHECK(it != more.end() && it->second == value);
  }
  // Keys before the first group belong to none: another group in front
  // changes nothing.
  WW_FUZZ_CHECK(desktopEntryKeys("[Desktop Action new]\nName=other\n" + std::string(text)) == keys);

  if (const auto exec = keys.find("Exec"); exec != keys.end()) (void)splitExec(exec->second);
  (void)splitExec(text);

  // A string value written reads back, unless it holds a character a
  // value cannot (a control character, bytes that are not UTF-8).
  const DesktopValue written = desktopString(text);
  WW_FUZZ_CHECK(written.text.has_value() == written.problem.empty());
  if (written.text) {
    WW_FUZZ_CHECK(ww::fuzz::isUtf8(*written.text));
    const DesktopKeys back = desktopEntryKeys("[Desktop Entry]\nName=" + *written.text + "\n");
    const auto it = back.find("Name");
    WW_FUZZ_CHECK(it != back.end() && it->second == text);
  }

  // A program written as an Exec value runs as exactly one argument: itself.
  const DesktopValue exec = execValueForProgram(text);
  WW_FUZZ_CHECK(exec.text.has_value() == exec.problem.empty());
  WW_FUZZ_CHECK(!exec.text || written.text);
  if (exec.text) {
    const DesktopKeys back = desktopEntryKeys("[Desktop Entry]\nExec=" + *exec.text + "\n");
    const auto it = back.find("Exec");
    WW_FUZZ_CHECK(it != back.end());
    const auto args = splitExec(it->second);
    WW_FUZZ_CHECK(args && args->size() == 1 && args->front() == text);
  }
  return 0;
}
