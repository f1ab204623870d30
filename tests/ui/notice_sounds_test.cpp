// The notification sounds: which switches let which event's wave file play,
// as the sound layer's recorder hears the requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings.h"
#include "platform/core/sound.h"
#include "ui/notice_sounds.h"

namespace {

// For each test, swaps the sound layer's player for a recorder, so every play request becomes a
// path in `played` instead of a sound.
class NoticeSounds : public ::testing::Test {
  protected:
    void SetUp() override {
        sound_set_recorder([this](const std::string& path) { played.push_back(path); });
    }
    // Unhooked at teardown, since the recorder's lambda captures this fixture and would write into
    // it after it is gone.
    void TearDown() override { sound_set_recorder(nullptr); }
    std::vector<std::string> played;
};

TEST_F(NoticeSounds, SwitchesGateEachEvent) {
    const std::string none;
    // Each row holds the support, enter, first-message and message switches, the event, and the
    // only wave file expected. The rows show that support must be on for every event, and that
    // first message never changes the outcome.
    const struct {
        int support, enter, firstMessage, message;
        NoticeSound sound;
        std::string expected; // empty: nothing played
    } cases[] = {
        // A contact coming online: the main switch and "User enters/exits".
        {1, 1, 1, 1, NoticeSound::ContactAvailable, "\\WINDOWS\\alarm1.wav"},
        {1, 1, 0, 0, NoticeSound::ContactAvailable, "\\WINDOWS\\alarm1.wav"},
        {0, 1, 1, 1, NoticeSound::ContactAvailable, none},
        {1, 0, 1, 1, NoticeSound::ContactAvailable, none},
        {0, 0, 0, 0, NoticeSound::ContactAvailable, none},
        // Going offline, and a newly opened chat window, share that switch.
        {1, 1, 0, 0, NoticeSound::ContactUnavailable, "\\WINDOWS\\alarm2.wav"},
        {1, 0, 1, 1, NoticeSound::ContactUnavailable, none},
        {1, 1, 0, 0, NoticeSound::ChatOpened, "\\WINDOWS\\alarm4.wav"},
        {0, 1, 1, 1, NoticeSound::ChatOpened, none},
        // A received message has a switch of its own; "first message" gates
        // nothing.
        {1, 0, 0, 1, NoticeSound::MessageReceived, "\\WINDOWS\\alarm3.wav"},
        {1, 1, 1, 0, NoticeSound::MessageReceived, none},
        {0, 1, 1, 1, NoticeSound::MessageReceived, none},
    };
    // A fresh MSettings per row, so switches set by an earlier row cannot leak in.
    for (const auto& c : cases) {
        MSettings s;
        s.soundSupport = uint8_t(c.support);
        s.soundEnter = uint8_t(c.enter);
        s.soundFirstMessage = uint8_t(c.firstMessage);
        s.soundMessage = uint8_t(c.message);
        // Cleared per row, so the comparison sees only this call's requests.
        played.clear();
        const bool requested = PlayNoticeSound(s, c.sound);
        // Label printed with failures: the event's enum number, then the four switches as digits,
        // e.g. "with 1100".
        const std::string what = std::to_string(int(c.sound)) + " with " +
                                 std::to_string(c.support) + std::to_string(c.enter) +
                                 std::to_string(c.firstMessage) + std::to_string(c.message);
        // The return value must be true exactly when a file was expected, and then exactly one
        // request for that path was recorded.
        EXPECT_EQ(requested, !c.expected.empty()) << what;
        if (c.expected.empty())
            EXPECT_TRUE(played.empty()) << what;
        else
            EXPECT_EQ(played, std::vector<std::string>{c.expected}) << what;
    }
}

TEST_F(NoticeSounds, ContactComingAndGoingPlayTheirOwnFiles) {
    MSettings s;
    // Support and enter on, message off: presence and chat-opened play, and the message sound is
    // refused.
    s.soundSupport = s.soundEnter = 1;
    s.soundMessage = 0;
    EXPECT_TRUE(PlayPresenceSound(s, true));
    EXPECT_TRUE(PlayPresenceSound(s, false));
    EXPECT_TRUE(PlayChatOpenedSound(s));
    EXPECT_FALSE(PlayMessageSound(s)) << "soundMessage is off";
    EXPECT_EQ(played, (std::vector<std::string>{"\\WINDOWS\\alarm1.wav", "\\WINDOWS\\alarm2.wav",
                                                "\\WINDOWS\\alarm4.wav"}));
    // Turning off the main switch alone silences the presence sound, even with enter still on.
    s.soundSupport = 0;
    played.clear();
    EXPECT_FALSE(PlayPresenceSound(s, true));
    EXPECT_TRUE(played.empty());
}

} // namespace
