#pragma once
// What the kernel tells about a running process through /proc: its memory
// now, and its processor time and context switches, per thread, at one
// moment. Two samples taken some time apart tell how much the process ran
// and how often it woke in between.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ThreadSample {
    pid_t tid = 0;
    std::string name;           // the thread's name (comm)
    double cpu_ms = 0;          // user + system time, clock-tick resolution
    std::uint64_t run_ns = 0;   // time on a processor, nanoseconds (schedstat; 0 if absent)
    std::uint64_t switches = 0; // voluntary + involuntary context switches
    std::string waiting_in;     // the system call it sleeps in, e.g. "poll 100 ms"
};

struct ProcessSample {
    bool ok = false;
    double cpu_ms = 0; // the whole process, including threads that have ended
    std::vector<ThreadSample> threads;
};

struct MemorySample {
    bool ok = false;
    long rss_kib = 0;
    long hwm_kib = 0; // the peak of the resident set
    // Proportional set: pages shared with other processes (the Qt libraries,
    // say) count split among their users, so it moves with what else runs.
    long pss_kib = -1;
    // Anonymous resident memory (heap, stacks): what the process itself
    // allocated, whatever else runs on the machine.
    long anon_kib = -1;
};

ProcessSample sample_process(pid_t pid);
MemorySample sample_memory(pid_t pid);
// Processor time of the calling thread, in milliseconds, at nanosecond
// resolution: unlike the wall clock, it does not count the time other
// programs on a busy machine take from it.
double this_thread_cpu_ms();

// Proportional set per mapped file (and "[heap]", "[anonymous]", ...), KiB:
// where a process's memory goes.
std::map<std::string, long> pss_by_mapping(pid_t pid);

// What happened between two samples of one process.
struct IdleFigures {
    double cpu_ms = 0;          // utime + stime, in clock ticks of 10 ms
    double run_ms = 0;          // time on a processor (schedstat) of the threads alive at both
    std::uint64_t switches = 0; // of the threads alive at both samples
    int threads_started = 0;    // threads seen only at the second sample
    int threads_ended = 0;
    std::vector<std::string> ended; // their names
    struct Thread {
        pid_t tid;
        std::string name;
        double run_ms;
        std::uint64_t switches;
        std::string waiting_in;
    };
    std::vector<Thread> threads; // those that woke at all, busiest first
};

IdleFigures compare_samples(const ProcessSample& before, const ProcessSample& after);
