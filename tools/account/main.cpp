// palavero-account: the native account in the device folder's registry, for
// scripts. The password is read from standard input (one line), never taken
// from the command line.
//
//     palavero-account device               the device folder, made ready
//     palavero-account status               "SERVER USER"; exit 3 when none
//     palavero-account set SERVER USER      password on standard input
//     palavero-account set-server SERVER
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/core/device_folder.h"
#include "platform/core/device_location.h"
#include "tools/account/native_account.h"

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "palavero-account: %s\n", message.c_str());
    return 1;
}

int Usage() {
    std::fprintf(stderr, "usage: palavero-account device | status | set SERVER USER | "
                         "set-server SERVER\n");
    return 2;
}

// The folder, its private part and its registry must all be usable before a
// script starts anything that depends on them.
int ShowDevice() {
    const std::string root = device_root();
    if (root.empty())
        return Fail("cannot create or use the device folder " + device_location());
    if (access(root.c_str(), W_OK) != 0)
        return Fail("the device folder " + root + " is not writable");
    if (device_private_dir().empty())
        return Fail("the private folder .palavero in " + root +
                    " is missing, a link, or open to other users");
    MNativeAccount ignored;
    ReadNativeAccount(ignored);
    std::printf("%s\n", root.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    std::string error;
    if (command == "device" && argc == 2)
        return ShowDevice();
    if (command == "status" && argc == 2) {
        MNativeAccount account;
        if (!ReadNativeAccount(account))
            return 3;
        std::printf("%s %s\n", account.server.c_str(), account.user.c_str());
        return 0;
    }
    if (command == "set" && argc == 4) {
        std::string password;
        std::getline(std::cin, password);
        const bool ok = WriteNativeAccount({argv[2], argv[3]}, password, error);
        password.assign(password.size(), '\0');
        return ok ? 0 : Fail(error);
    }
    if (command == "set-server" && argc == 3)
        return WriteNativeAccountServer(argv[2], error) ? 0 : Fail(error);
    return Usage();
}
