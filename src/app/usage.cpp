#include "app/usage.h"

namespace ww {

std::string usageText() {
  return "usage: wattwarden [option]\n"
         "\n"
         "Without an option, starts the tray application (\"--eco\" or \"--match\" turn\n"
         "Eco Mode or Match Charger on for that run; \"--headless\" runs it without a\n"
         "tray icon, as the user service does). SIGTERM, SIGINT and SIGHUP end it after\n"
         "returning every slowed process to normal.\n"
         "\n"
         "options:\n"
         "  --power               print one battery and charger report\n"
         "  --live                print a 20-second table of CPU, GPU and battery power\n"
         "  --calibrate           measure the display's power draw and store the fit\n"
         "  --menu-dump           print the tray menu as text (with --eco or --match)\n"
         "  --dump                list your processes that Eco Mode would slow down\n"
         "  --json                with --power, --dump, --live or --history: print JSON,\n"
         "                        one object per line\n"
         "  --history             print the power history the application recorded:\n"
         "                        one line per 10 s (older than a day: per minute)\n"
         "  --since SPAN          with --history: how far back, 1h (default), 6h, 1d,\n"
         "                        7d (any whole m, h or d up to 30d)\n"
         "  --summary             with --history: one line per hour instead\n"
         "  --csv                 with --history: print CSV with a header row\n"
         "  --throttle-pid PID    move one of your processes into the background band\n"
         "  --restore-pid PID     take a process out of the background band\n"
         "  --restore-all         take all of your processes out of the background band\n"
         "  --cpu-budget PERCENT  CPU budget of each application in the background band,\n"
         "                        in % of one CPU (1-100, default 25), from the next start\n"
         "  --charger-watts W     the charger's rating in watts (5-240) for Match Charger\n"
         "                        when the machine reports none; \"reported\" clears it;\n"
         "                        from the next start\n"
         "  --help                print this text\n"
         "  --version             print the version\n"
         "\n"
         "environment:\n"
         "  WATTWARDEN_PLATFORM=sim   run against the built-in simulated laptop\n";
}

}  // namespace ww
