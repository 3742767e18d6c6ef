// What building the process table from /proc costs, with a herd of 500 and of
// 2000 sleeping processes of our own: `table` with one process source kept
// from one table to the next (the running application, every second), `once`
// with a new source for every table (a command such as --dump), against two
// baselines measured in the same run:
//   floor  listing /proc and one open, read and close of /proc/PID/stat per
//          process, the least a reader of names and parents that opens the
//          files afresh must do (a kept source reads through descriptors it
//          keeps open, and may go below it);
//   ps     `ps -e -o pid,ppid,uid,comm` into /dev/null, started with
//          posix_spawn (wall time per run).
// After the runs a table of ratios is printed, of wall time and of CPU time
// (ours for floor and table, the ps process's own for ps): on a busy machine
// wall time mostly measures the wait for a CPU. The table/floor ratio comes
// from a paired benchmark that runs the floor and the table back to back in
// every iteration, so that both meet the same machine; separate runs of the
// two drift apart by tens of percent when others share the CPUs.
// Goal: table <= 1.3 x floor and ps >= 5 x table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/procs/linux_process_source.h"
#include "procs/process_table.h"
#include "util/format.h"

extern char** environ;

namespace {

// Sleeping children of this process. They die with us (PR_SET_PDEATHSIG) and
// are killed and reaped when the herd goes out of scope.
class Herd {
 public:
  explicit Herd(int size) {
    const pid_t parent = ::getpid();
    pids_.reserve(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
      const pid_t pid = ::fork();
      if (pid < 0) break;
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        for (;;) ::pause();
      }
      pids_.push_back(pid);
    }
  }
  Herd(const Herd&) = delete;
  Herd& operator=(const Herd&) = delete;
  ~Herd() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// Calls `visit(name, length)` for every entry of /proc whose name starts with
// a digit; the number of entries.
template <typename Visit>
int scanProc(int procFd, Visit&& visit) {
  const int dir = ::openat(procFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  static thread_local char buf[32 * 1024];
  int count = 0;
  for (long n; (n = ::syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0;) {
    for (long offset = 0; offset < n;) {
      uint16_t length;
      std::memcpy(&length, buf + offset + 16, sizeof length);
      const char* name = buf + offset + 19;
      if (name[0] >= '1' && name[0] <= '9') {
        visit(name, std::strlen(name));
        ++count;
      }
      offset += length;
    }
  }
  ::close(dir);
  return count;
}

// The floor: the listing and one read of each process's stat.
int readEveryStat(int procFd) {
  int read = 0;
  scanProc(procFd, [&](const char* name, size_t length) {
    char path[32];
    if (length > 20) return;
    std::memcpy(path, name, length);
    std::memcpy(path + length, "/stat", 6);
    const int fd = ::openat(procFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char text[1024];
    if (::read(fd, text, sizeof text) > 0) ++read;
    ::close(fd);
  });
  return read;
}

// Runs ps once; its CPU time in milliseconds, or nothing when it failed.
std::optional<double> runPs() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char* const argv[] = {const_cast<char*>("ps"), const_cast<char*>("-e"), const_cast<char*>("-o"),
                        const_cast<char*>("pid,ppid,uid,comm"), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "ps", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double wallMs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double cpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Figures {
  double wallMs = 0;
  double cpuMs = 0;
  std::map<std::string, double> counters;
};

// Prints the usual console table and keeps the medians of each benchmark:
// wall time and CPU time in milliseconds, the CPU time of a child process
// where the benchmark reports one as the counter "child_cpu_ms".
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      Figures& f = medians_[run.run_name.function_name];
      f.wallMs = run.GetAdjustedRealTime();
      const auto child = run.counters.find("child_cpu_ms");
      f.cpuMs = child != run.counters.end() ? child->second.value : run.GetAdjustedCPUTime();
      for (const auto& [name, counter] : run.counters) f.counters[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  Figures median(const std::string& name) const {
    const auto it = medians_.find(name);
    return it == medians_.end() ? Figures{} : it->second;
  }

 private:
  std::map<std::string, Figures> medians_;
};

struct Row {
  size_t herd = 0;
  int processes = 0;
  Figures floor, table, once, ps, paired;
};

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

double counter(const Figures& f, const char* name) {
  const auto it = f.counters.find(name);
  return it == f.counters.end() ? 0.0 : it->second;
}

}  // namespace

int main(int argc, char** argv) {
  // Repetitions of the three benchmarks are interleaved, so that a burst of
  // other work on the machine weighs on all of them alike; a flag given on the
  // command line wins.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFd < 0) {
    std::perror("/proc");
    return 1;
  }
  ww::lnx::LinuxProcessSource source;
  std::vector<Row> rows;

  for (const int size : {500, 2000}) {
    Row row;
    Herd herd(size);
    row.herd = herd.size();
    row.processes = scanProc(procFd, [](const char*, size_t) {});
    const std::string n = std::to_string(size);
    const std::string floorName = "floor/" + n, tableName = "table/" + n, psName = "ps/" + n;
    const std::string onceName = "once/" + n;
    const std::string pairedName = "paired/" + n;

    const auto configure = [](benchmark::internal::Benchmark* b) {
      b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
    };
    configure(benchmark::RegisterBenchmark(floorName.c_str(), [&](benchmark::State& state) {
      for (auto _ : state) benchmark::DoNotOptimize(readEveryStat(procFd));
    }));
    configure(benchmark::RegisterBenchmark(tableName.c_str(), [&](benchmark::State& state) {
      size_t entries = 0;
      for (auto _ : state) entries = ww::snapshot(source).size();
      state.counters["entries"] = static_cast<double>(entries);
    }));
    configure(benchmark::RegisterBenchmark(onceName.c_str(), [&](benchmark::State& state) {
      for (auto _ : state) {
        ww::lnx::LinuxProcessSource fresh;
        benchmark::DoNotOptimize(ww::snapshot(fresh).size());
      }
    }));
    configure(benchmark::RegisterBenchmark(psName.c_str(), [](benchmark::State& state) {
      double childMs = 0;
      for (auto _ : state) {
        const auto ms = runPs();
        if (!ms) {
          state.SkipWithError("ps failed");
          break;
        }
        childMs += *ms;
      }
      state.counters["child_cpu_ms"] = benchmark::Counter(childMs, benchmark::Counter::kAvgIterations);
    }));
    benchmark::RegisterBenchmark(pairedName.c_str(), [&](benchmark::State& state) {
      double floorWall = 0, floorCpu = 0, tableWall = 0, tableCpu = 0;
      for (auto _ : state) {
        const double w0 = wallMs(), c0 = cpuMs();
        benchmark::DoNotOptimize(readEveryStat(procFd));
        const double w1 = wallMs(), c1 = cpuMs();
        benchmark::DoNotOptimize(ww::snapshot(source).size());
        const double w2 = wallMs(), c2 = cpuMs();
        floorWall += w1 - w0;
        floorCpu += c1 - c0;
        tableWall += w2 - w1;
        tableCpu += c2 - c1;
        state.SetIterationTime((w2 - w0) / 1e3);
      }
      state.counters["table_per_floor_wall"] = tableWall / floorWall;
      state.counters["table_per_floor_cpu"] = tableCpu / floorCpu;
    })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(7)
        ->ReportAggregatesOnly(true);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::ClearRegisteredBenchmarks();
    row.floor = reporter.median(floorName);
    row.table = reporter.median(tableName);
    row.once = reporter.median(onceName);
    row.ps = reporter.median(psName);
    row.paired = reporter.median(pairedName);
    rows.push_back(row);
  }
  ::close(procFd);

  std::fputs(
      "\n                 ----------- wall ms, median -----------  ------------ CPU ms, median -----------  -- table / floor --  ps / table  ps / once\n"
      "herd  processes     floor     table      once        ps     floor     table      once        ps  paired wall  paired CPU  wall   CPU        CPU\n",
      stdout);
  for (const auto& r : rows) {
    std::fputs(
        ww::format("%-5zu %9d %9.2f %9.2f %9.2f %9.1f %9.2f %9.2f %9.2f %9.1f %11.2f %11.2f %5.1f %5.1f %10.1f\n",
                   r.herd, r.processes, r.floor.wallMs, r.table.wallMs, r.once.wallMs, r.ps.wallMs,
                   r.floor.cpuMs, r.table.cpuMs, r.once.cpuMs, r.ps.cpuMs,
                   counter(r.paired, "table_per_floor_wall"), counter(r.paired, "table_per_floor_cpu"),
                   ratio(r.ps.wallMs, r.table.wallMs), ratio(r.ps.cpuMs, r.table.cpuMs),
                   ratio(r.ps.cpuMs, r.once.cpuMs))
            .c_str(),
        stdout);
  }
  std::fputs("goal: table / floor <= 1.30, ps / table >= 5 (ps CPU is the ps process's own)\n", stdout);
  benchmark::Shutdown();
  return 0;
}
