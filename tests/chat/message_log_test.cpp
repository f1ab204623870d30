// Conversation logs in the device folder: the name and first piece, appends
// from several threads, and a file that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include "chat/message_log.h"
#include "html_check.h"
#include "platform/core/device_folder.h"
#include "platform/core/temp_device.h"

namespace {

// Builds a local broken-down time: std::tm counts years from 1900 and months from 0, so 2003-01-03
// gives tm_year 103 and tm_mon 0. tm_isdst -1 lets mktime decide daylight saving.
std::tm tm_of(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return t;
}

// Neither the name nor the header pads its fields: 3 January 2003 at 09:05:07 gives
// "3-1-2003(9-5-7)". The name is a device path that starts with a backslash.
TEST(LogFile, NameAndFirstPieceFromTheTime) {
    const std::tm t = tm_of(2003, 1, 3, 9, 5, 7);
    EXPECT_EQ(log_file_name(t), "\\PLV_LogFile3-1-2003(9-5-7).html");
    EXPECT_EQ(log_file_header(t), "<b>Logfile started: 3-1-2003 (9:5:7)</b><br>");
}

// MMessageLog keeps static state, so TearDown stops logging and clears the reporter to keep one
// test from leaking into the next; each test gets its own TempDevice folder.
class MessageLogTest : public ::testing::Test {
  protected:
    void TearDown() override {
        MMessageLog::Stop();
        MMessageLog::SetErrorReporter(nullptr);
    }
    TempDevice device;
};

TEST_F(MessageLogTest, StartWritesTheHeaderAndAppendsFollowInOrder) {
    std::tm t = tm_of(2003, 1, 3, 9, 5, 7);
    // mktime turns the local tm back into the time_t that Start takes.
    MMessageLog::Start(std::mktime(&t));
    ASSERT_TRUE(MMessageLog::IsOn());
    // The device path "\PLV_..." resolves to this file under the temporary device folder.
    const std::string path = device.dir() + "/PLV_LogFile3-1-2003(9-5-7).html";
    EXPECT_EQ(MMessageLog::CurrentFileName(), "\\PLV_LogFile3-1-2003(9-5-7).html");
    // The first argument of Append names the source window by address; only the pointer matters,
    // not the int's value.
    const int pane = 0;
    // Pieces are written one after another, with no separator, after the header.
    MMessageLog::Append(&pane, {"<B>", "one", "</B>"});
    MMessageLog::Append(&pane, {"two"});
    EXPECT_EQ(TempDevice::read_file(path),
              "<b>Logfile started: 3-1-2003 (9:5:7)</b><br><B>one</B>two");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // 077 masks all group and other permission bits; none may be set.
    EXPECT_EQ(st.st_mode & 077, 0u); // conversations are private

    // Off: nothing more is written; on again: a new header in a new file.
    MMessageLog::Stop();
    // An append while logging is off is dropped and writes nothing.
    MMessageLog::Append(&pane, {"lost"});
    // One second later gives a different file name, so the restart opens a new file and leaves the
    // first one unchanged.
    t.tm_sec = 8;
    MMessageLog::Start(std::mktime(&t));
    MMessageLog::Append(&pane, {"three"});
    EXPECT_EQ(TempDevice::read_file(path),
              "<b>Logfile started: 3-1-2003 (9:5:7)</b><br><B>one</B>two");
    EXPECT_EQ(TempDevice::read_file(device.dir() + "/PLV_LogFile3-1-2003(9-5-8).html"),
              "<b>Logfile started: 3-1-2003 (9:5:8)</b><br>three");
}

// Four threads each make 200 appends of four pieces. If pieces from different appends interleaved,
// tags would nest wrongly and html_check would fail. Whole appends give 800 copies of the 12-byte
// line, 9600 bytes in all.
TEST_F(MessageLogTest, LinesFromManyThreadsAreNeverSplit) {
    MMessageLog::Start(std::time(nullptr));
    const std::string path = device_host_path(MMessageLog::CurrentFileName());
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w)
        threads.emplace_back([w] {
            for (int i = 0; i < 200; ++i)
                MMessageLog::Append(&w, {"<B>", std::to_string(w), "</B>", "<BR>"});
        });
    for (auto& th : threads)
        th.join();
    const std::string content = TempDevice::read_file(path);
    // The header ends at its first "<br>", and the four characters of that "<br>" are skipped with
    // it.
    const std::string body = content.substr(content.find("<br>") + 4);
    EXPECT_EQ(html_check(body), "");
    EXPECT_EQ(body.size(), 800u * std::string("<B>0</B><BR>").size());
}

// A log that cannot be written stops for the window that met it, which is
// told once; the other windows and a later log are not affected.
TEST_F(MessageLogTest, AFailedAppendStopsThatSourceOnceAndOnlyIt) {
    MMessageLog::Start(std::time(nullptr));
    const std::string path = device_host_path(MMessageLog::CurrentFileName());
    // alice and bob are distinct objects with equal values; sources are told apart by address.
    const int alice = 0, bob = 0;
    // A link planted where the log is written is not followed.
    std::filesystem::remove(path);
    // The log file is replaced by a symbolic link pointing outside the device folder; the append
    // must fail instead of writing through it.
    std::filesystem::create_symlink(device.base() + "/elsewhere.html", path);
    const MLogAppendResult first = MMessageLog::Append(&alice, {"secret"});
    EXPECT_TRUE(first.stoppedNow);
    EXPECT_NE(first.error, 0);
    EXPECT_FALSE(std::filesystem::exists(device.base() + "/elsewhere.html"));
    // Logging stays on overall; only the source that met the error is stopped.
    EXPECT_TRUE(MMessageLog::IsOn());
    EXPECT_FALSE(MMessageLog::Append(&alice, {"again"}).stoppedNow) << "told once";

    // Once the link is gone, bob's append recreates the file. Its content is only "bob", without a
    // header, which shows that alice's later appends were still suppressed.
    std::filesystem::remove(path);
    EXPECT_FALSE(MMessageLog::Append(&alice, {"after mending"}).stoppedNow);
    EXPECT_FALSE(MMessageLog::Append(&bob, {"bob"}).stoppedNow);
    EXPECT_EQ(TempDevice::read_file(path), "bob") << "the stopped one stays stopped";

    // Switched on again: a new file, and every window logs to it.
    MMessageLog::Stop();
    // Two seconds ahead gives a file name distinct from the first Start's.
    MMessageLog::Start(std::time(nullptr) + 2);
    MMessageLog::Append(&alice, {"alice again"});
    const std::string again =
        TempDevice::read_file(device_host_path(MMessageLog::CurrentFileName()));
    EXPECT_NE(again.find("alice again"), std::string::npos) << again;
}

// A directory placed at the log's file name makes opening it fail, and Start must call the
// reporter exactly once.
TEST_F(MessageLogTest, ANewLogThatCannotBeWrittenIsReportedOnce) {
    std::vector<int> errors;
    MMessageLog::SetErrorReporter([&](int e) { errors.push_back(e); });
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::filesystem::create_directories(device.dir());
    // localtime_r converts the same instant Start receives, so the directory takes exactly the
    // name Start will try to open.
    std::filesystem::create_directory(device_host_path(log_file_name(local)));
    MMessageLog::Start(now);
    EXPECT_EQ(errors.size(), 1u);
}

TEST(LogFile, TheStoppedNoticeNamesTheFileAndTheReasonAsText) {
    // The file name holds markup, and the notice must show it escaped. The reason is
    // std::error_code's generic-category message for ENOSPC.
    const std::string notice = log_stopped_notice_html(ENOSPC, "\\PLV_<b>.html");
    EXPECT_NE(notice.find("PLV_&lt;b&gt;.html"), std::string::npos) << notice;
    EXPECT_NE(notice.find(std::error_code(ENOSPC, std::generic_category()).message()),
              std::string::npos);
    EXPECT_EQ(html_check(notice), "");
}

} // namespace
