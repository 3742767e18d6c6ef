// --history [--since SPAN] [--summary] [--json | --csv]: the power history
// the application recorded.
#include <algorithm>

#include "app/commands.h"
#include "app/history_output.h"
#include "history/history_store.h"

namespace ww {
namespace {

bool has(const std::vector<std::string>& args, std::string_view option) {
  return std::find(args.begin(), args.end(), option) != args.end();
}

constexpr int64_t kDefaultSpanS = 3600;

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

  const std::optional<std::string> path = defaultHistoryPath();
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
    return 0;
  }
  if (!store) {
    ctx.err << "wattwarden: history: " << error << "\n";
    return 1;
  }
  const int64_t now = ctx.platform.clock().wallSeconds().value_or(0);
  const auto points = store->read(now - span, error);
  if (!points) {
    ctx.err << "wattwarden: history: cannot read " << *path << ": " << error << "\n";
    return 1;
  }
  if (csv) ctx.out << (summary ? summaryCsvHeader() : historyCsvHeader());
  if (points->empty()) {
    note << "No power history in the last " << spanText << " (" << *path << ").\n";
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
