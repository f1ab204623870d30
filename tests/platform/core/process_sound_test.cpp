/*
 * Checks that process_start passes each argument to the program as literal text, reports failed
 * starts and exit codes through process_wait, and finds bare program names on PATH. It also checks
 * that sound_play loads the sound library only while sounds play, and that every request reaches
 * both the recorder and the log file named by PALAVERO_SOUND_LOG. Each test builds its own
 * TempDevice, and the file tests work only under that device's folders.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/process.h"
#include "platform/core/sound.h"
#include "platform/core/temp_device.h"
#include "support/wait_for.h"

namespace fs = std::filesystem;

namespace {

TEST(Process, ArgumentsReachTheProgramVerbatim) {
    TempDevice scratch;
    std::string dir = scratch.base() + "/args";
    fs::create_directories(dir);
    // Characters a shell would act on; each must end up as one literal name.
    const std::vector<std::string> names = {"a b", "$(id)", "x;touch y", "*", "it's", "`z`"};
    std::vector<std::string> args;
    for (const std::string& n : names)
        args.push_back(dir + "/" + n);
    pid_t pid = 0;
    // Arguments are full paths under dir, so each file must land in dir with exactly the name in
    // the list.
    ASSERT_TRUE(process_start("/usr/bin/touch", args, &pid));
    EXPECT_EQ(process_wait(pid), 0);
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(dir))
        made.push_back(entry.path().filename());
    // directory_iterator gives no order, so both lists are sorted before they are compared.
    std::sort(made.begin(), made.end());
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(made, expected);
}

TEST(Process, ResultsOfStartAndExit) {
    pid_t pid = 0;
    // Both a path that does not exist and an empty path must make the start fail.
    EXPECT_FALSE(process_start("/nonexistent/program", {}, &pid));
    EXPECT_FALSE(process_start("", {}, &pid));
    ASSERT_TRUE(process_start("false", {}, &pid)) << "looked up in PATH";
    // process_wait gives the program's exit status, which is 1 for false.
    EXPECT_EQ(process_wait(pid), 1);
    EXPECT_TRUE(process_start("true", {})); // reaped in the background
}

bool sound_library_mapped() {
    // The library counts as loaded while its name appears in this process's memory map.
    return palavero_test::read_text("/proc/self/maps").find("libcanberra") != std::string::npos;
}

// An idle program keeps none of the sound library: it is opened for a sound
// and closed once every sound has ended.
TEST(Sound, LibraryIsMappedOnlyWhileSoundsPlay) {
    TempDevice device;
    // Sounds played by earlier tests must already have let the library go.
    EXPECT_FALSE(sound_library_mapped()) << "before the first sound";
    sound_play("\\WINDOWS\\alarm1.wav");
    sound_play("\\WINDOWS\\alarm2.wav");
    // The sounds end on their own, so the test polls for up to 20 seconds instead of checking
    // once.
    EXPECT_TRUE(
        palavero_test::wait_for([] { return !sound_library_mapped(); }, std::chrono::seconds(20)))
        << "after the sounds";
}

TEST(Sound, EveryRequestIsRecorded) {
    TempDevice device;
    std::string log = device.base() + "/sounds.log";
    // With PALAVERO_SOUND_LOG set, sound_play appends each requested path to that file as one
    // line.
    setenv("PALAVERO_SOUND_LOG", log.c_str(), 1);
    std::mutex m;
    std::vector<std::string> heard;
    sound_set_recorder([&](const std::string& p) {
        // heard is guarded by m, so appends from whatever thread runs the recorder are serialized.
        std::lock_guard<std::mutex> lock(m);
        heard.push_back(p);
    });
    // A present file, a missing one and a rejected path: none fails, all are recorded.
    sound_play("\\WINDOWS\\alarm2.wav");
    sound_play("\\WINDOWS\\missing.wav");
    sound_play("..\\..\\etc\\passwd");
    // With the recorder cleared, alarm3 goes only to the log, and alarm4 goes nowhere once the
    // variable is unset.
    sound_set_recorder(nullptr);
    sound_play("\\WINDOWS\\alarm3.wav");
    unsetenv("PALAVERO_SOUND_LOG");
    sound_play("\\WINDOWS\\alarm4.wav");

    const std::vector<std::string> first = {"\\WINDOWS\\alarm2.wav", "\\WINDOWS\\missing.wav",
                                            "..\\..\\etc\\passwd"};
    EXPECT_EQ(heard, first);
    // Four lines are expected: the three recorded requests plus alarm3, and alarm4 is missing.
    EXPECT_EQ(TempDevice::read_file(log), "\\WINDOWS\\alarm2.wav\n\\WINDOWS\\missing.wav\n..\\.."
                                          "\\etc\\passwd\n\\WINDOWS\\alarm3.wav\n");
}

} // namespace
