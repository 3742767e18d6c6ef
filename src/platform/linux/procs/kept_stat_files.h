// The /proc/PID/stat descriptors of the processes the listings show, kept
// open from one listing to the next, so that reading a process again costs
// one pread instead of an open, a read and a close.
//
// A kept descriptor reads the process it was opened on and no other: once
// that process is gone the read fails (ESRCH) even when its pid already names
// a new process. Whoever reads through it also checks that the pid still
// names that process (the /proc/PID directory it was opened under, and its
// start time) before trusting what it reads by path.
//
// Nothing is kept before the second listing: a command lists once, and
// descriptors it kept would only cost it (a larger descriptor table, each
// file's read buffer held, all closed at its end). The running application
// lists every second and keeps them from its second listing on.
//
// At most `cap` descriptors are kept, a share of the soft RLIMIT_NOFILE so
// that the program keeps room for everything else, and at most kMaxCap: the
// kernel holds a page of read buffer for each open stat file. Beyond the cap
// a process is read with open, read and close. Every descriptor is
// close-on-exec.
//
// Safe from several threads: one mutex guards the table and is held only to
// take an entry out, to put one back, and to mark a listing. Reads happen
// outside it, through an entry that no other thread holds, and descriptors
// are closed outside it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/linux/base/unique_fd.h"

namespace ww::lnx {

class KeptStatFiles {
 public:
  struct Entry {
    UniqueFd fd;
    dev_t dirDev = 0;  // the /proc/PID directory it was opened under
    ino_t dirIno = 0;
    std::optional<uint64_t> startTicks;  // field 22, where the record had it
    bool kernelThread = false;
    uint64_t listing = 0;  // the latest listing that showed the pid
  };
  using Slot = std::unordered_map<int32_t, Entry>::node_type;

  explicit KeptStatFiles(size_t cap) : cap_(cap) {}
  // Half of this process's soft RLIMIT_NOFILE, at most kMaxCap.
  static size_t capFromLimit();
  static constexpr size_t kMaxCap = 2048;

  // The entry kept for `pid`, taken out of the table; empty when there is none.
  Slot take(int32_t pid);
  // Puts back an entry that was taken out and read just now. When another
  // thread kept one for the same pid meanwhile, this one is closed instead.
  void putBack(Slot slot);
  // Keeps a descriptor opened just now, from the second listing on, when
  // there is room and no entry for the pid; otherwise closes it.
  void keep(int32_t pid, Entry entry);
  // A listing showed exactly `pids`: the entries of every other pid are
  // closed (their processes are gone).
  void listed(const std::vector<int32_t>& pids);

  size_t cap() const { return cap_; }
  // Entries kept now, those taken out included.
  size_t size() const;

 private:
  const size_t cap_;
  mutable std::mutex mu_;
  std::unordered_map<int32_t, Entry> table_;
  size_t out_ = 0;       // taken out and not back yet
  uint64_t listing_ = 0;  // listings so far
};

}  // namespace ww::lnx
