// The file is one sealed blob of NUL-separated pairs (account, stanza text);
// neither can hold a NUL byte. It is replaced as a whole through a temporary
// file, so a crash leaves either the old or the new queue, never half of one.

#include "session/MLastingSendQueue.h"

#include "platform/core/device_folder.h"
#include "platform/core/protected_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr std::size_t kMaxQueueFileBytes = 64u << 20;

bool WriteWhole(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

} // namespace

MLastingSendQueue::MLastingSendQueue(std::string devicePath) : path(std::move(devicePath)) {
    Load();
}

void MLastingSendQueue::Load() {
    std::string blob;
    if (!device_read_file(path, blob, kMaxQueueFileBytes) || blob.empty())
        return;
    std::vector<unsigned char> plain;
    if (!unprotect_bytes(blob.data(), blob.size(), plain)) {
        // Another key, or damaged: keep it for whoever can still read it
        // rather than overwrite it with the next queue.
        std::string from = device_host_path(path);
        std::string to = device_host_path(path + ".unreadable");
        if (!from.empty() && !to.empty())
            std::rename(from.c_str(), to.c_str());
        return;
    }
    std::string text(plain.begin(), plain.end());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t accountEnd = text.find('\0', at);
        if (accountEnd == std::string::npos)
            break;
        std::size_t textEnd = text.find('\0', accountEnd + 1);
        if (textEnd == std::string::npos)
            break;
        entries.push_back({text.substr(at, accountEnd - at),
                           text.substr(accountEnd + 1, textEnd - accountEnd - 1)});
        at = textEnd + 1;
    }
}

bool MLastingSendQueue::StoreLocked() {
    std::string host = device_host_path(path);
    if (host.empty())
        return stored = false;
    if (entries.empty()) {
        stored = ::unlink(host.c_str()) == 0 || errno == ENOENT;
        return stored;
    }
    std::string plain;
    for (const Entry& entry : entries) {
        plain += entry.account;
        plain += '\0';
        plain += entry.text;
        plain += '\0';
    }
    std::vector<unsigned char> blob;
    if (!protect_bytes(plain.data(), plain.size(), blob))
        return stored = false;
    const std::string temporary = path + ".new";
    int fd = device_open(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return stored = false;
    bool ok = WriteWhole(fd, blob.data(), blob.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    std::string temporaryHost = device_host_path(temporary);
    ok = ok && !temporaryHost.empty() && std::rename(temporaryHost.c_str(), host.c_str()) == 0;
    if (!ok && !temporaryHost.empty())
        ::unlink(temporaryHost.c_str());
    return stored = ok;
}

int MLastingSendQueue::SendOrKeep(const std::string& account, const std::string& text, bool online,
                                  const Writer& write, bool keepUntilAcked) {
    std::lock_guard<std::mutex> hold(lock);
    bool earlierWaiting = false;
    for (const Entry& entry : entries)
        earlierWaiting = earlierWaiting || (entry.account == account && !entry.sent);
    if (keepUntilAcked && online && !earlierWaiting) {
        // Kept before it is written, so that a crash before the server's
        // acknowledgement still has it; kept in memory even when the disk
        // refuses, since it did go out.
        entries.push_back({account, text});
        StoreLocked();
        if (write(text)) {
            entries.back().sent = true;
            return 0;
        }
        if (!stored) {
            entries.pop_back();
            return -1;
        }
        return 1;
    }
    if (online && !earlierWaiting && write(text))
        return 0;
    entries.push_back({account, text});
    // A line that cannot be kept on disk (a full disk) would be lost at exit
    // while shown as kept: the caller hears it was neither sent nor kept.
    if (!StoreLocked()) {
        entries.pop_back();
        return -1;
    }
    return 1;
}

int MLastingSendQueue::Flush(const std::string& account, const Writer& write, bool keepUntilAcked) {
    std::lock_guard<std::mutex> hold(lock);
    int written = 0;
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->account != account || it->sent) {
            ++it;
            continue;
        }
        if (!write(it->text))
            break;
        ++written;
        if (keepUntilAcked) {
            it->sent = true;
            ++it;
            continue;
        }
        it = entries.erase(it);
        // Stored after each, so a crash in the middle sends none twice.
        StoreLocked();
    }
    return written;
}

bool MLastingSendQueue::Acknowledge(const std::string& account, const std::string& text) {
    std::lock_guard<std::mutex> hold(lock);
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->sent && it->account == account && it->text == text) {
            entries.erase(it);
            StoreLocked();
            return true;
        }
    return false;
}

int MLastingSendQueue::SendAgainUnacknowledged(const std::string& account) {
    std::lock_guard<std::mutex> hold(lock);
    int count = 0;
    for (Entry& entry : entries)
        if (entry.account == account && entry.sent) {
            entry.sent = false;
            ++count;
        }
    return count;
}

std::vector<std::string> MLastingSendQueue::Waiting(const std::string& account) const {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::string> texts;
    for (const Entry& entry : entries)
        if (entry.account == account)
            texts.push_back(entry.text);
    return texts;
}

bool MLastingSendQueue::Stored() const {
    std::lock_guard<std::mutex> hold(lock);
    return stored;
}
