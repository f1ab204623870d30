// A contact card opened from the file manager while the program runs: the
// card command starts the built program, which hands the chat request to the
// running instance (here the application in this test's process) and ends;
// the running instance opens the chat with the card's Jabber ID.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/single_instance.h"
#include "support/xvfb_server.h"

#include "app/app_fixture.h"

namespace {

class ContactHandover : public AppFixture {
  protected:
    pid_t OpenCard(const std::string& card) {
        const std::string path = device.string() + "_card.vcf";
        std::ofstream(path, std::ios::binary) << card;
        cards.push_back(path);
        return palavero_test::spawn_with_env({CONTACT_COMMAND, path},
                                             {"PALAVERO_DEVICE_DIR=" + device.string(),
                                              "PALAVERO_PROGRAM=" PALAVERO_PATH,
                                              "QT_QPA_PLATFORM=offscreen"});
    }

    void TearDown() override {
        for (const std::string& path : cards)
            std::filesystem::remove(path);
        AppFixture::TearDown();
    }

    std::vector<std::string> cards;
};

TEST_F(ContactHandover, ACardOpensItsChatInTheRunningProgram) {
    StartWithoutAutoLogin();
    MSingleInstance instance(InstanceFolder());
    ASSERT_EQ(instance.TakeOrFind(), MSingleInstance::Claim::kFirst);
    instance.Serve([this](const char* text) { app->ReceiveCommandLine(text); });

    const pid_t command = OpenCard("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ivan\r\n"
                                   "EMAIL:ivan@mail.example\r\nEMAIL:ivan@work.example\r\n"
                                   "EMAIL:ivan@example.org\r\nEND:VCARD\r\n");
    ASSERT_GT(command, 0);
    EXPECT_EQ(wait_child_serving(command, 30000), 0);
    // The program the command started may still be handing over.
    ASSERT_TRUE(pump_until([] { return MWndHandler::FindByName(u"ivan@example.org"); }, 30000));
    EXPECT_TRUE(MWndHandler::FindByName(u"ivan@example.org")->IsCurrent());
    instance.Stop();
}

} // namespace
