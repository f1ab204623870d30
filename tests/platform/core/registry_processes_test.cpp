// Several processes share one registry store: the program, a second
// instance, the plug-ins and the contacts add-in.

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/core/registry.h"
#include "platform/core/temp_device.h"

namespace {

const char16_t* kKey = u"Software\\Orvo Software\\Palavero";

// Gives each writer its own value names. For example, writer 2, value 5 gives W2-5.
std::u16string name_for(int writer, int i) {
    std::string s = "W" + std::to_string(writer) + "-" + std::to_string(i);
    return std::u16string(s.begin(), s.end());
}

// Opens and closes the key on every call, so each set uses a new handle. A failed open counts as a
// failed set.
bool set_number(const std::u16string& name, std::uint32_t value) {
    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, kKey);
    bool ok = key && reg_set_value(key, name.c_str(), REG_DWORD, &value, 4) == REG_OK;
    reg_close_key(key);
    return ok;
}

// -1 means missing or not 4 bytes long. No value a test stores can be -1.
int get_number(const std::u16string& name) {
    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, kKey);
    std::uint32_t value = 0;
    std::uint32_t size = 4;
    bool ok =
        key && reg_query_value(key, name.c_str(), nullptr, &value, &size) == REG_OK && size == 4;
    reg_close_key(key);
    return ok ? static_cast<int>(value) : -1;
}

// Returns the first row of SQLite's integrity check, which is "ok" for an intact database, or
// "cannot open".
std::string integrity(const std::string& device_dir) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open((device_dir + "/registry.db").c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
        if (st && sqlite3_step(st) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
}

TEST(RegistryProcesses, ConcurrentWritersBothKeepTheirValues) {
    TempDevice device; // fresh: the writers also race to fill it
    constexpr int kWriters = 3;
    constexpr int kValues = 400;
    pid_t pids[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        // Each child writes its own 400 values and, between them, overwrites one shared value. The
        // children run at the same time on a device none of them has filled yet.
        pids[w] = fork();
        ASSERT_GE(pids[w], 0);
        if (pids[w] == 0) {
            int failures = 0;
            for (int i = 0; i < kValues; ++i) {
                failures += !set_number(name_for(w, i), static_cast<std::uint32_t>(i));
                failures += !set_number(u"Shared", static_cast<std::uint32_t>(w));
            }
            // _exit ends the child without running the parent's static destructors or atexit
            // handlers, and the exit status carries the result.
            _exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer saw a failed set";
    }
    int missing = 0;
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kValues; ++i)
            missing += get_number(name_for(w, i)) != i;
    EXPECT_EQ(missing, 0);
    int shared = get_number(u"Shared");
    // Shared holds whichever writer saved it last, so any index from 0 to 2 is accepted.
    EXPECT_TRUE(shared >= 0 && shared < kWriters);
    EXPECT_EQ(get_number(u"NumberServices"), 6) << "the fresh device was filled once, intact";
    EXPECT_EQ(integrity(device.dir()), "ok");
}

TEST(RegistryProcesses, KilledWriterLosesNothingAlreadySaved) {
    TempDevice device;
    ASSERT_TRUE(set_number(u"Before", 1));
    int acks[2];
    // The child writes each index to the pipe only after its set has returned, so every
    // acknowledged value was saved.
    ASSERT_EQ(pipe(acks), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(acks[0]);
        // Saves without end, telling the parent after each set has returned.
        for (int i = 0;; ++i) {
            if (!set_number(name_for(9, i), static_cast<std::uint32_t>(i)))
                _exit(1);
            if (write(acks[1], &i, sizeof i) != sizeof i)
                _exit(1);
        }
    }
    // The parent closes its write end, so the reads below end once the child dies.
    close(acks[1]);
    int last = -1;
    int got = 0;
    // The child is killed only after at least 301 saves have been acknowledged.
    while (last < 300 && read(acks[0], &got, sizeof got) == sizeof got)
        last = got;
    kill(pid, SIGKILL);
    // Acknowledgements already in the pipe at the kill are still read. The last one is the highest
    // index known to be saved.
    while (read(acks[0], &got, sizeof got) == sizeof got)
        last = got; // acknowledged before it died
    close(acks[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A signalled status shows the child died from the kill and did not stop because a set failed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own";
    ASSERT_GE(last, 300);

    int missing = 0;
    // Every index from 0 to last must read back as itself.
    for (int i = 0; i <= last; ++i)
        missing += get_number(name_for(9, i)) != i;
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(get_number(u"Before"), 1);
    EXPECT_EQ(integrity(device.dir()), "ok");
    // After the kill, the store must still accept new writes.
    EXPECT_TRUE(set_number(u"After", 2)) << "the store is still writable";
    EXPECT_EQ(get_number(u"After"), 2);
}

} // namespace
