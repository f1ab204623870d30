// The voice-call program is started without a shell, with the address as
// one argument, and only a dotted IPv4 address from a peer counts as one.
#include "app/voice_call.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/core/device_folder.h"
#include "platform/core/temp_device.h"

namespace {

TEST(VoiceCall, OnlyADottedIpv4AddressCounts) {
    struct Case {
        const char* text;
        bool address;
    } cases[] = {
        {"10.1.2.3", true},
        {"255.255.255.255", true},
        {"0.0.0.0", true},
        {"256.1.1.1", false},
        {"10.1.2", false},
        {"10.1.2.3.4", false},
        {"10.1.2.3 -a", false},
        {"10.1.2.3;rm -rf /", false},
        {" 10.1.2.3", false},
        {"1234.1.1.1", false},
        {"a.b.c.d", false},
        {"10..2.3", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDottedIpv4(c.text), c.address) << c.text;
}

// A stand-in at the program's device path writes down its arguments.
class VoiceCallProgramTest : public ::testing::Test {
  protected:
    void Install() {
        const std::filesystem::path program = device_host_path(kVoiceCallProgram);
        std::filesystem::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > "
                               << Record() << "\n";
        chmod(program.c_str(), 0755);
    }
    std::string Record() const { return device_.base() + "/arguments"; }
    std::string WaitForRecord() {
        for (int i = 0; i < 500; ++i) {
            const std::string got = TempDevice::read_file(Record());
            if (!got.empty())
                return got;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "";
    }
    TempDevice device_;
};

TEST_F(VoiceCallProgramTest, MissingProgramIsNotInstalledAndStartsNothing) {
    EXPECT_FALSE(VoiceCallInstalled());
    EXPECT_FALSE(AnswerVoiceCall());
    EXPECT_FALSE(StartVoiceCall("10.1.2.3"));
}

TEST_F(VoiceCallProgramTest, CallingPassesTheAddressAsOneArgument) {
    Install();
    EXPECT_TRUE(VoiceCallInstalled());
    // What the user typed, spaces and quotes included, stays one argument.
    ASSERT_TRUE(StartVoiceCall("host name \"x\" -a"));
    EXPECT_EQ(WaitForRecord(), "[-i]\n[host name \"x\" -a]\n");
}

TEST_F(VoiceCallProgramTest, AnsweringPassesOnlyTheAnswerSwitch) {
    Install();
    ASSERT_TRUE(AnswerVoiceCall());
    EXPECT_EQ(WaitForRecord(), "[-a]\n");
}

} // namespace
