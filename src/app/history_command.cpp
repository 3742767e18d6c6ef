// --history [--since SPAN] [--summary] [--json | --csv | --plot FILE [--dark]]
// [--history-file FILE]: the power history the application recorded, or the
// one in FILE.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "app/history_output.h"
#include "history/history_store.h"

namespace ww {
namespace {

bool has(const std::vector<std::string>& args, std::string_view option) {
  return std::find(args.begin(), args.end(), option) != args.end();
}

constexpr int64_t kDefaultSpanS = 3600;

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// --plot FILE: the file's name when it is given and names a PNG or an SVG;
// nothing (and the reason said) otherwise.
std::optional<std::string> plotFile(const std::vector<std::string>& args, std::ostream& err) {
  const auto plot = std::find(args.begin(), args.end(), "--plot");
  if (plot + 1 == args.end() || (plot + 1)->empty() || (plot + 1)->front() == '-') {
    err << "wattwarden: --plot needs a file to draw the chart in, FILE.png or FILE.svg\n";
    return std::nullopt;
  }
  const std::string& file = *(plot + 1);
  if (!endsWith(file, ".png") && !endsWith(file, ".svg")) {
    err << "wattwarden: --plot draws a PNG or an SVG file: its name ends in .png or .svg, not \""
        << file << "\"\n";
    return std::nullopt;
  }
  return file;
}

}  // namespace

int runHistory(CommandContext& ctx) {
  const auto& args = ctx.args;
  int64_t span = kDefaultSpanS;
  std::string spanText = "1h";
  const auto since = std::find(args.begin(), args.end(), "--since");
  if (since != args.end()) {
    const std::optional<int64_t> parsed =
        since + 1 != args.end() ? parseHistorySpan(*(since + 1)) : std::nullopt;
    if (!parsed) {
      ctx.err << "wattwarden: --since needs a span such as 1h, 6h, 1d or 7d (minutes m, hours h "
                 "or days d, up to 30d)"
              << (since + 1 != args.end() ? ", not \"" + *(since + 1) + "\"" : std::string())
              << "\n";
      return 2;
    }
    span = *parsed;
    spanText = *(since + 1);
  }
  const bool json = ctx.json;
  const bool csv = has(args, "--csv");
  if (json && csv) {
    ctx.err << "wattwarden: --history prints either --json or --csv, not both\n";
    return 2;
  }
  const bool summary = has(args, "--summary");
  const bool plot = has(args, "--plot");
  std::optional<std::string> file;
  if (plot) {
    if (json || csv || summary) {
      ctx.err << "wattwarden: --plot draws the chart; it takes neither --json, --csv nor --summary\n";
      return 2;
    }
    file = plotFile(args, ctx.err);
    if (!file) return 2;
    if (!ctx.plotHistory) {
      ctx.err << "wattwarden: this build cannot draw the chart (it has no tray module)\n";
      return 1;
    }
  } else if (has(args, "--dark")) {
    ctx.err << "wattwarden: --dark goes with --plot\n";
    return 2;
  }

  const auto named = std::find(args.begin(), args.end(), "--history-file");
  if (named != args.end() && (named + 1 == args.end() || (named + 1)->empty())) {
    ctx.err << "wattwarden: --history-file needs the history file to read\n";
    return 2;
  }
  const std::optional<std::string> path =
      named != args.end() ? std::optional<std::string>(*(named + 1)) : defaultHistoryPath();
  if (!path) {
    ctx.err << "wattwarden: history: no home directory (HOME or XDG_STATE_HOME) to find it in\n";
    return 1;
  }
  // Text goes to standard output; beside JSON or CSV the note goes to
  // standard error, so that the output still parses.
  std::ostream& note = json || csv ? ctx.err : ctx.out;
  HistoryStore::ReadOpen outcome{};
  std::string error;
  const std::optional<HistoryStore> store = HistoryStore::openForReading(*path, outcome, error);
  if (outcome == HistoryStore::ReadOpen::kMissing) {
    if (csv) ctx.out << (summary ? summaryCsvHeader() : historyCsvHeader());
    note << "No power history yet (" << *path
         << "): the application records one while it runs.\n";
    if (plot) note << "No chart drawn.\n";
    return 0;
  }
  if (!store) {
    ctx.err << "wattwarden: history: " << error << "\n";
    return 1;
  }
  int64_t now = ctx.platform.clock().wallSeconds().value_or(0);
  auto points = store->read(named != args.end() ? 0 : now - span, error);
  if (!points) {
    ctx.err << "wattwarden: history: cannot read " << *path << ": " << error << "\n";
    return 1;
  }
  // A file named on the line may have been recorded long ago, or by the
  // simulated laptop: its span ends at its last point when that is past.
  if (named != args.end()) {
    if (!points->empty() && points->back().time < now) now = points->back().time;
    std::erase_if(*points, [from = now - span](const HistoryPoint& p) { return p.time < from; });
  }
  if (csv) ctx.out << (summary ? summaryCsvHeader() : historyCsvHeader());
  if (points->empty()) {
    note << "No power history in the last " << spanText << " (" << *path << ").\n";
    if (plot) note << "No chart drawn.\n";
    return 0;
  }
  if (plot) {
    const ChartFile chart{.points = *points, .from = now - span, .to = now, .file = *file,
                          .dark = has(args, "--dark")};
    if (const std::optional<std::string> why = ctx.plotHistory(chart)) {
      ctx.err << "wattwarden: --plot: " << *why << "\n";
      return 1;
    }
    return 0;
  }
  if (summary) {
    for (const HourSummary& h : summariseHours(*points)) {
      ctx.out << (json ? summaryJsonLine(h) : csv ? summaryCsvRow(h) : summaryTextLine(h));
    }
    return 0;
  }
  for (const HistoryPoint& p : *points) {
    ctx.out << (json ? historyJsonLine(p) : csv ? historyCsvRow(p) : historyTextLine(p));
  }
  return 0;
}

}  // namespace ww
