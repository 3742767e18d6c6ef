#include "host/display_probe.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace ww::host {

bool xDisplayReachable() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  xcb_connection_t* connection = xcb_connect(name, nullptr);
  const bool ok = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);  // also frees a connection that failed
  return ok;
}

}  // namespace ww::host
