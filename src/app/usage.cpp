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
         "  --json                with --power, --dump or --live: print JSON instead,\n"
         "                        one object per line\n"
         "  --throttle-pid PID    move one of your processes into the background band\n"
         "  --restore-pid PID     take a process out of the background band\n"
         "  --restore-all         take all of your processes out of the background band\n"
         "  --cpu-budget PERCENT  CPU budget of each application in the background band,\n"
         "                        in % of one CPU (1-100, default 25), from the next start\n"
         "  --charger-watts W     the charger's rating in watts (5-240) for Match Charger\n"
         "                        when the machine reports none; \"reported\" clears it;\n"
         "                        from the next start\n"
         "  --never-slow NAME     never slow the application of that display name\n"
         "                        (matched whole); alone: list these rules\n"
         "  --allow-slow NAME     remove the rule for that name\n"
         "  --match-actuator A    how Match Charger slows processes down, for this run\n"
         "                        (with the application, --menu-dump or --dump): \"phases\"\n"
         "                        (in the band for part of each 2-s cycle, the default)\n"
         "                        or \"quota\" (held in the band under a CPU quota that\n"
         "                        follows the duty, where the band has a CPU budget)\n"
         "  --help                print this text\n"
         "  --version             print the version\n"
         "\n"
         "environment:\n"
         "  WATTWARDEN_PLATFORM=sim   run against the built-in simulated laptop\n";
}

}  // namespace ww
