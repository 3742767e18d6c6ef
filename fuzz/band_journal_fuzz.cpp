// The background band's journal: whatever the file holds, the entries read
// are ones a later run may act on (real pids, safe cgroup paths, valid unit
// names), and written out again they read back the same.
//
// Input: the journal file's text.
#include <string>

#include "fuzz_support.h"
#include "platform/linux/band/band_journal.h"
#include "platform/linux/band/cgroup_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww::lnx;
  const std::string_view text = ww::fuzz::asText(data, size);
  const auto journal = parseJournal(text);
  if (!journal) return 0;

  for (const JournalEntry& e : journal->entries) {
    WW_FUZZ_CHECK(e.process.pid > 0);
    if (e.holder) WW_FUZZ_CHECK(e.holder->pid > 0);
    WW_FUZZ_CHECK(budgetKindFromName(budgetKindName(e.kind)) == e.kind);
    if (e.kind == BudgetKind::kCgroupV1 || e.kind == BudgetKind::kCgroupV2) {
      WW_FUZZ_CHECK(isSafeCgroupPath(e.group) && isSafeCgroupPath(e.origin));
      WW_FUZZ_CHECK(ww::fuzz::isUtf8(e.group) && ww::fuzz::isUtf8(e.origin));
    } else {
      WW_FUZZ_CHECK(isValidUnitName(e.group));
      WW_FUZZ_CHECK(e.origin.empty() || isValidUnitName(e.origin));
    }
  }
  const std::string written = formatJournal(*journal);
  WW_FUZZ_CHECK(ww::fuzz::isUtf8(written));
  WW_FUZZ_CHECK(parseJournal(written) == journal);
  // Written once more, the text is the same.
  WW_FUZZ_CHECK(formatJournal(*parseJournal(written)) == written);
  return 0;
}
