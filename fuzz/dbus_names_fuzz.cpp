// D-Bus names and object paths as the KWin script is given them (the
// connection's unique name comes from the bus): only well-formed ones make
// a script, which then holds them quoted and no placeholder.
//
// Input: a bus name, a NUL, an object path.
#include <string>

#include "fuzz_support.h"
#include "platform/linux/desktop/kwin_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww::lnx;
  const std::string_view text = ww::fuzz::asText(data, size);
  const size_t nul = text.find('\0');
  const std::string_view name = text.substr(0, nul);
  const std::string_view path = nul == std::string_view::npos ? std::string_view("/") : text.substr(nul + 1);

  const bool validName = validBusName(name);
  const bool validPath = validObjectPath(path);
  if (validName) {
    WW_FUZZ_CHECK(!name.empty() && name.size() <= 255);
    WW_FUZZ_CHECK(name.find('.') != std::string_view::npos);
    WW_FUZZ_CHECK(name.find_first_of("\"\\/ \n") == std::string_view::npos);
  }
  if (validPath) {
    WW_FUZZ_CHECK(path.starts_with('/') && (path == "/" || !path.ends_with('/')));
    WW_FUZZ_CHECK(path.find("//") == std::string_view::npos);
    WW_FUZZ_CHECK(path.find_first_of("\"\\. \n") == std::string_view::npos);
  }
  WW_FUZZ_CHECK(validBusName(text) == (validName && nul == std::string_view::npos));

  const auto script = kwinScript(name, path);
  WW_FUZZ_CHECK(script.has_value() == (validName && validPath));
  if (script) {
    WW_FUZZ_CHECK(script->find("\"" + std::string(name) + "\"") != std::string::npos);
    WW_FUZZ_CHECK(script->find("\"" + std::string(path) + "\"") != std::string::npos);
    WW_FUZZ_CHECK(script->find('@' + std::string("SERVICE@")) == std::string::npos &&
                  script->find('@' + std::string("PATH@")) == std::string::npos);
  }
  return 0;
}
