/*
 * Reads Linux /proc files to sample a process: its CPU time, and for each thread its context
 * switches, run time, name and the call it sleeps in. It also reads resident, peak, proportional
 * and anonymous memory, and PSS per mapped file. Two ProcessSample snapshots taken around a period
 * go to compare_samples, which pairs threads by id to give what each did in between and which
 * threads started or ended. A thread that vanishes mid-read is skipped, and a process that does is
 * marked not ok.
 */
#include "proc_sample.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "support/wait_for.h"

namespace {

// A "Name:   value kB" field of a status-like file; -1 when missing.
long field_of(const std::string& text, const std::string& name) {
    const std::string key = name + ":";
    // Matches the key only at the start of the text or of a line, and the colon keeps "Pss" from
    // matching "Pss_Anon".
    size_t at = text.rfind(key, 0) == 0 ? 0 : text.find("\n" + key);
    if (at == std::string::npos)
        return -1;
    at += text[at] == '\n' ? 1 : 0;
    // strtol skips the blanks after the colon and stops at " kB", so "VmRSS:\t  1234 kB" gives
    // 1234; a key with no number after it gives 0, not -1.
    return std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}

double ticks_to_ms(unsigned long long ticks) {
    static const long perSecond = sysconf(_SC_CLK_TCK);
    // The tick rate is read once; if sysconf fails, 100 per second is assumed, so 250 ticks count
    // as 2500 ms.
    return double(ticks) * 1000.0 / double(perSecond > 0 ? perSecond : 100);
}

// utime + stime of a stat file. The name in parentheses may hold blanks
// and parentheses, so the fields are counted from the last ")".
bool cpu_of_stat(const std::string& path, double& ms) {
    const std::string stat = palavero_test::read_text(path);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    // Skipping ") " makes the first token field 3 (state); eleven tokens are skipped, so utime and
    // stime, fields 14 and 15, come next.
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) // state .. cmajflt
        fields >> skip;
    unsigned long long utime = 0, stime = 0;
    if (!(fields >> utime >> stime))
        return false;
    ms = ticks_to_ms(utime + stime);
    return true;
}

// Which call a sleeping thread waits in, from /proc/TID/syscall ("number
// arg1 .. arg6 sp pc"): tells a thread that waits for its file descriptors
// without end from one that polls with a timeout. x86-64 numbers.
std::string waiting_in(const std::string& syscallFile) {
    std::istringstream in(palavero_test::read_text(syscallFile));
    long number = -1;
    in >> number;
    std::vector<unsigned long> args;
    for (std::string a; args.size() < 6 && in >> a;)
        args.push_back(std::strtoul(a.c_str(), nullptr, 16));
    // The file holds just "running" for a running thread and a number of -1 for one not in a call;
    // both end up here.
    if (number < 0 || args.size() < 6)
        return "running";
    switch (number) {
    case 7: // poll(fds, n, timeout_ms)
        // The cast to int turns a timeout of -1, read as an all-ones hex word, back into -1, shown
        // as an endless wait.
        return int(args[2]) < 0 ? "poll" : "poll " + std::to_string(int(args[2])) + " ms";
    case 271: // ppoll(fds, n, timespec*, ...)
        return args[2] ? "ppoll (timed)" : "ppoll";
    case 232:
    case 281: // epoll_wait / epoll_pwait(fd, events, n, timeout_ms)
        return int(args[3]) < 0 ? "epoll_wait"
                                : "epoll_wait " + std::to_string(int(args[3])) + " ms";
    case 202: // futex(addr, op, val, timespec*)
        return args[3] ? "futex (timed)" : "futex";
    case 0:
        return "read";
    case 43:
    case 288:
        return "accept";
    case 61:
        return "wait4";
    case 230:
        return "clock_nanosleep";
    case 35:
        return "nanosleep";
    default:
        return "syscall " + std::to_string(number);
    }
}

std::vector<pid_t> threads_of(pid_t pid) {
    std::vector<pid_t> tids;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(folder.c_str())) {
        // Only numeric names are thread ids, which leaves out "." and ".."; a process that has
        // ended gives an empty list.
        while (dirent* e = readdir(dir))
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9')
                tids.push_back(pid_t(std::atoi(e->d_name)));
        closedir(dir);
    }
    return tids;
}

} // namespace

ProcessSample sample_process(pid_t pid) {
    ProcessSample sample;
    const std::string base = "/proc/" + std::to_string(pid);
    // When the process's own stat cannot be read, the sample stays not ok and holds no threads.
    if (!cpu_of_stat(base + "/stat", sample.cpu_ms))
        return sample;
    for (pid_t tid : threads_of(pid)) {
        const std::string task = base + "/task/" + std::to_string(tid);
        ThreadSample t;
        t.tid = tid;
        const std::string status = palavero_test::read_text(task + "/status");
        const long voluntary = field_of(status, "voluntary_ctxt_switches");
        const long involuntary = field_of(status, "nonvoluntary_ctxt_switches");
        if (voluntary < 0 || involuntary < 0 || !cpu_of_stat(task + "/stat", t.cpu_ms))
            continue; // ended between the listing and the read
        t.switches = std::uint64_t(voluntary + involuntary);
        t.name = palavero_test::read_text(task + "/comm");
        if (!t.name.empty() && t.name.back() == '\n')
            t.name.pop_back();
        if (tid == pid)
            t.name += " (main)";
        // The first schedstat field is time on a processor in nanoseconds; if the read fails,
        // run_ns keeps its default and compare_samples falls back to the stat times.
        std::istringstream(palavero_test::read_text(task + "/schedstat")) >> t.run_ns;
        t.waiting_in = waiting_in(task + "/syscall");
        sample.threads.push_back(t);
    }
    sample.ok = true;
    return sample;
}

MemorySample sample_memory(pid_t pid) {
    MemorySample m;
    const std::string base = "/proc/" + std::to_string(pid);
    const std::string status = palavero_test::read_text(base + "/status");
    m.rss_kib = field_of(status, "VmRSS");
    m.hwm_kib = field_of(status, "VmHWM");
    m.anon_kib = field_of(status, "RssAnon");
    const std::string rollup = palavero_test::read_text(base + "/smaps_rollup");
    m.pss_kib = field_of(rollup, "Pss");
    // PSS and anonymous RSS may be -1 without failing the sample; the printer checks them before
    // use.
    m.ok = m.rss_kib > 0 && m.hwm_kib > 0;
    return m;
}

std::map<std::string, long> pss_by_mapping(pid_t pid) {
    std::map<std::string, long> pss;
    std::istringstream smaps(palavero_test::read_text("/proc/" + std::to_string(pid) + "/smaps"));
    // Pss lines before the first header, and every mapping without a path, count under
    // "[anonymous]"; several mappings of one file add up under its path.
    std::string name = "[anonymous]";
    for (std::string line; std::getline(smaps, line);) {
        // A mapping's header: "start-end perms offset dev inode [path]".
        std::istringstream header(line);
        std::string range, perms, offset, dev, inode, path;
        // Field lines such as "Pss:   12 kB" lack five tokens or a "-" in the first, and
        // "VmFlags:" ends in a colon, so only headers pass; the rest of a header is kept whole so
        // paths with blanks survive.
        if (header >> range >> perms >> offset >> dev >> inode &&
            range.find('-') != std::string::npos && !range.empty() && range.back() != ':') {
            std::getline(header >> std::ws, path);
            name = path.empty() ? "[anonymous]" : path;
        } else if (line.rfind("Pss:", 0) == 0) {
            pss[name] += std::strtol(line.c_str() + 4, nullptr, 10);
        }
    }
    return pss;
}

IdleFigures compare_samples(const ProcessSample& before, const ProcessSample& after) {
    IdleFigures f;
    f.cpu_ms = after.cpu_ms - before.cpu_ms;
    std::map<pid_t, const ThreadSample*> earlier;
    for (const ThreadSample& t : before.threads)
        earlier[t.tid] = &t;
    for (const ThreadSample& t : after.threads) {
        const auto it = earlier.find(t.tid);
        // A thread seen only in the later sample is counted as started but not listed, and its
        // switches and time are not added.
        if (it == earlier.end()) {
            ++f.threads_started;
            continue;
        }
        const ThreadSample& b = *it->second;
        // Erasing each match leaves in earlier exactly the threads gone by the later sample.
        earlier.erase(it);
        const std::uint64_t switches = t.switches - b.switches;
        f.switches += switches;
        const double runMs =
            t.run_ns || b.run_ns ? double(t.run_ns - b.run_ns) / 1e6 : t.cpu_ms - b.cpu_ms;
        f.run_ms += runMs;
        // Only threads that were switched or ran are listed, sorted afterwards by switch count,
        // most first.
        if (switches > 0 || runMs > 0)
            f.threads.push_back({t.tid, t.name, runMs, switches, t.waiting_in});
    }
    f.threads_ended = int(earlier.size());
    for (const auto& [tid, t] : earlier)
        f.ended.push_back(t->name + " " + t->waiting_in);
    std::sort(f.threads.begin(), f.threads.end(),
              [](const auto& a, const auto& b) { return a.switches > b.switches; });
    return f;
}

double this_thread_cpu_ms() {
    timespec t{};
    // CPU time of the calling thread alone, converted to milliseconds.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
