#pragma once
// Messages typed while offline, kept in the device folder so that they
// survive the program's end and go out after the next login's roster, in
// the order typed, each once. The file is sealed with the user's
// protected-data key, as it holds message text.
//
// Entries belong to the account they were typed in (user@server), so a
// login to another account neither sends nor loses them. An entry leaves
// the file once its text was written to the socket whole, or, on a stream
// whose server acknowledges what it received, once the server has said so.
//
// The file is replaced whole through "<path>.new" and a rename after every
// change, so a crash leaves the old or the new queue; an unreadable file is
// renamed "<path>.unreadable".

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class MLastingSendQueue {
  public:
    // Writes the text to the socket now or not at all; true when written.
    using Writer = std::function<bool(const std::string& text)>;

    // Reads what an earlier run left in `devicePath`. A file that does not
    // open with this user's key is moved aside (never overwritten) and the
    // queue starts empty.
    explicit MLastingSendQueue(std::string devicePath = "\\PLV_SendQueue.dat");
    MLastingSendQueue(const MLastingSendQueue&) = delete;
    MLastingSendQueue& operator=(const MLastingSendQueue&) = delete;

    // 0 written; 1 kept for the next flush; -1 neither (it could not be
    // stored, so it is not kept at all). Written only while `online` and
    // nothing of the account waits before it, so a text never overtakes an
    // earlier one; when the write fails it is kept.
    // With `keepUntilAcked`, a written text stays in the file, marked sent,
    // until Acknowledge.
    [[nodiscard]] int SendOrKeep(const std::string& account, const std::string& text, bool online,
                                 const Writer& write, bool keepUntilAcked = false);
    // Writes the account's texts not yet sent, oldest first, removing each
    // from the file as soon as it is written (or, with `keepUntilAcked`,
    // marking it sent); stops at the first that cannot be written. How many
    // were written.
    int Flush(const std::string& account, const Writer& write, bool keepUntilAcked = false);
    // The server acknowledged this text: it leaves the file. False when no
    // sent entry holds it.
    bool Acknowledge(const std::string& account, const std::string& text);
    // A new stream could not take over the old one's state, so what the old
    // server never acknowledged goes out again with the next flush (the
    // receiving pane drops a line it already showed, by its id). How many.
    int SendAgainUnacknowledged(const std::string& account);
    // The account's waiting texts, oldest first.
    std::vector<std::string> Waiting(const std::string& account) const;
    // False when the last change could not be stored (the texts are still
    // kept in memory for this run).
    bool Stored() const;

  private:
    struct Entry {
        std::string account;
        std::string text;
        bool sent = false; // written, awaiting the server's acknowledgement; not stored
    };
    void Load();
    bool StoreLocked();

    const std::string path;
    mutable std::mutex lock;
    std::vector<Entry> entries;
    bool stored = true;
};
