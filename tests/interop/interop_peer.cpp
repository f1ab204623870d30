/*
 * Runs the other library's peer script as a child process with piped input and output, and drives
 * it by writing one tab-separated, backslash-escaped command per line. A reader thread splits each
 * line the peer prints into fields and appends it to lines_ under lock_. Has, Count, Lines and
 * Transcript read that list under the same lock. The destructor asks the peer to quit, closes its
 * input, stops the process, and only then joins the reader and closes the output pipe, so the
 * reader never reads a closed descriptor.
 */
#include "interop/interop_peer.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/wait_for.h"

namespace palavero_test {

namespace {

namespace fs = std::filesystem;

// The backslash is escaped first and tab, newline and carriage return become two-character
// escapes, so no field can split a field or a line; "a<TAB>b" goes out as "a\tb".
std::string escape(const std::string& text) {
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

// The inverse of escape. It starts with one empty field, so an empty line gives {""}; an unknown
// escape yields the bare character, and a trailing lone backslash is kept as it is. For example
// "x<TAB>y\nz" gives {"x", "y<newline>z"}.
InteropPeer::Line split(const std::string& text) {
    InteropPeer::Line fields(1);
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch == '\t') {
            fields.emplace_back();
        } else if (ch == '\\' && i + 1 < text.size()) {
            char next = text[++i];
            fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            fields.back() += ch;
        }
    }
    return fields;
}

bool matches(const InteropPeer::Line& line, const std::string& kind,
             const std::vector<std::string>& fields) {
    // A prefix match: the line needs at least as many fields after the kind as are asked for, and
    // any extra fields are ignored.
    if (line.empty() || line[0] != kind || line.size() < fields.size() + 1)
        return false;
    for (size_t i = 0; i < fields.size(); ++i)
        if (!fields[i].empty() && line[i + 1] != fields[i])
            return false;
    return true;
}

} // namespace

std::string interop_script(const std::string& name) {
    // The source tree named by the environment wins when the script exists there; otherwise the
    // folder this file was compiled from is used.
    if (const char* source = std::getenv("PALAVERO_SOURCE_DIR")) {
        fs::path p = fs::path(source) / "tests" / "interop" / name;
        if (fs::exists(p))
            return p.string();
    }
    return (fs::path(__FILE__).parent_path() / name).string();
}

std::string python_interpreter() {
    return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

InteropPeer::InteropPeer(const std::string& jid, const std::string& password, int port,
                         const std::string& ca_file, Tls tls) {
    // On failure error_ is set and no process starts, so to_peer_ stays -1 and every Send returns
    // false.
    folder_ = make_temp_folder("palavero-peer", &error_);
    if (folder_.empty())
        return;
    std::vector<std::string> args = {
        python_interpreter(), interop_script("interop_peer.py"), jid, password, "127.0.0.1",
        std::to_string(port)};
    // Without a CA file no TLS flag is passed and the peer logs in over the plain stream.
    if (!ca_file.empty()) {
        args.push_back(tls == Tls::Direct ? "--tls" : "--starttls");
        args.push_back(ca_file);
    }
    // PYTHONUNBUFFERED makes the peer's lines reach the pipe as they are printed; its error output
    // goes to errors.txt, which Transcript reads.
    if (!process_.start_piped(args, {"PYTHONUNBUFFERED=1"}, folder_ + "/errors.txt", &to_peer_,
                              &from_peer_, &error_))
        return;
    // Started only once the pipes exist; the thread ends when read reports the end of the peer's
    // output or an error.
    reader_ = std::thread([this] { ReadLines(); });
}

InteropPeer::~InteropPeer() {
    // A quit is only sent when the peer still runs and has not already reported its end; the wait
    // is capped at 3 s.
    if (process_.running() && !Gone()) {
        Send({"quit"});
        wait_for([&] { return process_.ended(); }, std::chrono::seconds(3));
    }
    if (to_peer_ >= 0)
        close(to_peer_); // the peer leaves when its input ends
    // Stopping comes before the join, since the reader blocks until the child's output closes.
    process_.stop(std::chrono::milliseconds(2000));
    if (reader_.joinable())
        reader_.join();
    if (from_peer_ >= 0)
        close(from_peer_);
    // This overload reports a failed removal instead of throwing from the destructor.
    std::error_code ignored;
    if (!folder_.empty())
        fs::remove_all(folder_, ignored);
}

bool InteropPeer::Send(const std::vector<std::string>& fields) {
    if (to_peer_ < 0)
        return false;
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i ? "\t" : "") + escape(fields[i]);
    line += "\n";
    // write may take only part of the line, so the loop writes until every byte is out; zero or an
    // error gives false.
    size_t sent = 0;
    while (sent < line.size()) {
        ssize_t n = ::write(to_peer_, line.data() + sent, line.size() - sent);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

void InteropPeer::ReadLines() {
    std::string pending;
    char buffer[8192];
    while (true) {
        ssize_t n = ::read(from_peer_, buffer, sizeof buffer);
        if (n <= 0)
            return;
        // Several lines may come in one read and a line may span reads: pending keeps the
        // unfinished tail, and a tail with no newline when the stream ends is dropped.
        pending.append(buffer, size_t(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            Line line = split(pending.substr(0, end));
            pending.erase(0, end + 1);
            std::lock_guard<std::mutex> hold(lock_);
            lines_.push_back(std::move(line));
        }
    }
}

bool InteropPeer::Has(const std::string& kind, const std::vector<std::string>& fields) const {
    return Count(kind, fields) > 0;
}

int InteropPeer::Count(const std::string& kind, const std::vector<std::string>& fields) const {
    std::lock_guard<std::mutex> hold(lock_);
    int n = 0;
    for (const auto& line : lines_)
        n += matches(line, kind, fields);
    return n;
}

std::vector<InteropPeer::Line> InteropPeer::Lines(const std::string& kind) const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Line> found;
    for (const auto& line : lines_)
        if (!line.empty() && line[0] == kind)
            found.push_back(line);
    return found;
}

std::string InteropPeer::Transcript() const {
    std::ostringstream text;
    text << "---- peer transcript ----\n";
    if (!error_.empty())
        text << "start: " << error_ << "\n";
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (const auto& line : lines_) {
            for (size_t i = 0; i < line.size(); ++i)
                text << (i ? " | " : "") << line[i].substr(0, 300);
            text << "\n";
        }
    }
    text << "---- peer errors ----\n" << read_text(folder_ + "/errors.txt");
    return text.str();
}

} // namespace palavero_test
