#pragma once
// The other side of the interop tests: a client built on another library
// (interop_peer.py), run as a child of the test and driven line by line. It
// logs in the way most clients do, and reports every stanza, message and
// presence it receives, decoded by its own parser, so what our session sent
// is judged by someone else's reading of it.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/server_process.h"

namespace palavero_test {

// A script of this folder, by its file name.
std::string interop_script(const std::string& name);
// The system's interpreter, which has the system's client library; a
// per-user one earlier on PATH may not.
std::string python_interpreter();

class InteropPeer {
  public:
    // One line the peer printed, split into its fields ("message", from,
    // type, subject, body).
    using Line = std::vector<std::string>;

    // With a CA file: TLS from the first byte, or asked for on the plain
    // stream; either trusts that CA only.
    enum class Tls { Direct, StartTls };

    // Logs in as `jid` at 127.0.0.1:port, in the clear without a CA file.
    InteropPeer(const std::string& jid, const std::string& password, int port,
                const std::string& ca_file = "", Tls tls = Tls::Direct);
    // Ends the stream cleanly when the peer still runs, then the process.
    ~InteropPeer();
    InteropPeer(const InteropPeer&) = delete;
    InteropPeer& operator=(const InteropPeer&) = delete;

    // A command of interop_peer.py, its fields in order.
    bool Send(const std::vector<std::string>& fields);

    // Whether a line of this kind whose fields after the kind start with
    // `fields` ("" matches anything) was printed.
    bool Has(const std::string& kind, const std::vector<std::string>& fields = {}) const;
    int Count(const std::string& kind, const std::vector<std::string>& fields = {}) const;
    // The lines of this kind, in order.
    std::vector<Line> Lines(const std::string& kind) const;
    bool Ready() const { return Has("ready"); }
    bool Gone() const { return Has("disconnected") || Has("failed_auth"); }
    // Everything printed so far and the peer's error output, for a failure.
    std::string Transcript() const;

  private:
    void ReadLines();

    ChildProcess process_;
    std::string folder_;
    std::string error_;
    int to_peer_ = -1;
    int from_peer_ = -1;
    mutable std::mutex lock_;
    std::vector<Line> lines_;
    std::thread reader_;
};

} // namespace palavero_test
