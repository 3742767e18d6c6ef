#include "platform/linux/media/realtime_names.h"

namespace ww::lnx {

std::vector<std::string> linuxRealtimeKeepNames() {
  // Each is the Name= line of the application's own desktop entry; a
  // window's name is matched whole and with its case, so an application
  // that changed its name over the years is listed under each.
  return {
      // Calls and conferencing.
      "Zoom",
      "Zoom Workplace",
      "Microsoft Teams",
      "Microsoft Teams - Preview",
      "Teams for Linux",
      "Skype",
      "Discord",
      "Slack",
      "Signal",
      "Element",
      "Jitsi Meet",
      "Telegram Desktop",
      "Webex",
      // Music.
      "Spotify",
      "Music",  // GNOME Music
      "Rhythmbox",
      "Lollypop",
      "Elisa",
      "Amberol",
      "Clementine",
      "Strawberry",
      "Audacious",
      // Video.
      "VLC media player",
      "mpv Media Player",
      "Celluloid",
      "Videos",  // GNOME's Totem
      // Streaming and screen recording.
      "OBS Studio",
      "SimpleScreenRecorder",
      "Kooha",
      "Kazam",
      // Cameras.
      "Cheese",
      "Webcamoid",
      "guvcview",
  };
}

}  // namespace ww::lnx
