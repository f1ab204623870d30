#pragma once
// For tests that drive the built program from outside: one command on its
// test control channel (PALAVERO_TEST_CONTROL), and where to point for an
// answer of "where".
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace palavero_test {

// The program's answer to `command`; "" when it did not answer.
inline std::string control_ask(const std::filesystem::path& socketPath,
                               const std::string& command) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    std::string answer;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string line = command + "\n";
        send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        char buf[4096];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
            answer.append(buf, size_t(n));
    }
    if (fd >= 0)
        close(fd);
    return answer;
}

// The middle of a "left top right bottom" answer as two numbers in text (an
// xdotool mousemove's arguments); empty for "none" or nonsense.
inline std::vector<std::string> box_middle(const std::string& box) {
    std::istringstream in(box);
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!(in >> left >> top >> right >> bottom) || right <= left || bottom <= top)
        return {};
    return {std::to_string((left + right) / 2), std::to_string((top + bottom) / 2)};
}

// How often `part` occurs in an answer (lines shown in the chat panes, say).
inline size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace palavero_test
