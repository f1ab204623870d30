#pragma once
// For tests that start the built program: accounts set up on a real server
// the way people set them up, and the program's device folder made ready to
// log in with one of them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/core/protected_data.h"
#include "platform/core/registry.h"
#include "platform/core/wide_text.h"
#include "raw_client.h"
#include "support/prosody_server.h"
#include "support/wait_for.h"
#include "support/xvfb_server.h"

namespace program_test {

using palavero_test::wait_for;

// `a` and `b` (password "secret") hold each other in `group` under the
// given names, subscribed both ways: each sees the other's presence.
inline void befriend(const palavero_test::ProsodyServer& server, const std::string& a,
                     const std::string& aName, const std::string& b, const std::string& bName,
                     const std::string& group) {
    using std::chrono::seconds;
    RawClient ca(server.jid_text(a, "setup"), "secret");
    RawClient cb(server.jid_text(b, "setup"), "secret");
    ASSERT_TRUE(wait_for([&] { return ca.Ready() && cb.Ready(); }, seconds(15)));
    const std::string domain = "@" + server.vhost();
    auto item = [&](const std::string& jid, const std::string& name) {
        return "<iq type='set' id='r'><query xmlns='jabber:iq:roster'><item jid='" + jid + domain +
               "' name='" + name + "'><group>" + group + "</group></item></query></iq>";
    };
    ca.Send(item(b, bName));
    cb.Send(item(a, aName));
    ca.Send("<presence to='" + b + domain + "' type='subscribe'/>");
    cb.Send("<presence to='" + a + domain + "' type='subscribe'/>");
    ASSERT_TRUE(wait_for([&] { return cb.Received({"type='subscribe'"}); }, seconds(10)));
    ASSERT_TRUE(wait_for([&] { return ca.Received({"type='subscribe'"}); }, seconds(10)));
    cb.Send("<presence to='" + a + domain + "' type='subscribed'/>");
    ca.Send("<presence to='" + b + domain + "' type='subscribed'/>");
    ASSERT_TRUE(wait_for(
        [&] {
            return ca.Received({"<presence", "from='" + b + domain + "/setup'"});
        },
        seconds(10)))
        << ca.All();
    ASSERT_TRUE(wait_for(
        [&] {
            return cb.Received({"<presence", "from='" + a + domain + "/setup'"});
        },
        seconds(10)))
        << cb.All();
}

// The account `user` (password "secret") on the server at localhost:`port`,
// stored in `device` as the login pane stores it, the setup wizard marked
// as run. Leaves PALAVERO_DEVICE_DIR naming `device`.
inline void store_account(const std::filesystem::path& device, int port, const std::string& user,
                          bool loginOnStartup = true) {
    setenv("PALAVERO_DEVICE_DIR", device.c_str(), 1);
    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, u"Software\\Orvo Software\\Palavero");
    ASSERT_NE(key, nullptr);
    const std::u16string serverText = wide_from_utf8("localhost:" + std::to_string(port), 255);
    ASSERT_EQ(reg_set_value(key, u"OMBREL.SERVER", REG_SZ, serverText.c_str(),
                            (serverText.size() + 1) * 2),
              REG_OK);
    const std::u16string name = wide_from_utf8(user, 255);
    const uint32_t wizardDone = 1;
    const uint8_t login = loginOnStartup ? 1 : 0; // switches are stored in one byte
    ASSERT_EQ(reg_set_value(key, u"SetupWizard", REG_DWORD, &wizardDone, 4), REG_OK);
    ASSERT_EQ(reg_set_value(key, u"LOGIN ON STARTUP", REG_DWORD, &login, 1), REG_OK);
    ASSERT_EQ(reg_set_value(key, u"OMBREL.USERNAME", REG_SZ, name.c_str(), (name.size() + 1) * 2),
              REG_OK);
    ASSERT_EQ(reg_set_protected_text(key, u"OMBREL.PASSWORD", u"secret"), REG_OK);
    reg_close_key(key);
}

// One copy of the built program in a test: its device folder, its private
// runtime and control folders, and its process.
struct ProgramCopy {
    std::filesystem::path device, runtime, control;
    pid_t pid = -1;
    std::filesystem::path socket() const { return control / "socket"; }
};

// The folders of the copy `name` under `dir`, the private ones made so.
inline ProgramCopy program_folders(const std::filesystem::path& dir, const std::string& name) {
    namespace fs = std::filesystem;
    ProgramCopy p{dir / name / "device", dir / name / "runtime", dir / name / "control"};
    for (const fs::path& f : {p.runtime, p.control}) {
        fs::create_directories(f);
        fs::permissions(f, fs::perms::owner_all, fs::perm_options::replace);
    }
    return p;
}

// Starts the program at `path` on the X display with the copy's folders and
// its test control channel.
inline pid_t start_program(const std::string& path, const std::string& display,
                           const ProgramCopy& p) {
    return palavero_test::spawn_with_env({path}, {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
                                                  "XDG_RUNTIME_DIR=" + p.runtime.string(),
                                                  "PALAVERO_DEVICE_DIR=" + p.device.string(),
                                                  "PALAVERO_TEST_CONTROL=" + p.socket().string()});
}

} // namespace program_test
