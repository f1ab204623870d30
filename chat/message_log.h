#pragma once
// Conversation logs: while logging is on, every piece a chat window shows is
// also appended to one HTML file in the device folder, named after the time
// logging was switched on. The file is not held open; each append opens,
// writes and closes it, with device_open (mode 0600; a link leading out of
// the device folder is not followed).

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class MLogFile {
  public:
    // `fileName` is a device path ("\PLV_LogFile...html").
    explicit MLogFile(std::string fileName);
    virtual ~MLogFile();
    MLogFile(const MLogFile&) = delete;
    MLogFile& operator=(const MLogFile&) = delete;

    // Appends the texts in one write. 0, or the error (errno) that kept the
    // file from being opened or written.
    int Append(const std::vector<std::string>& texts);
    const std::string& FileName() const { return fileName; }

  private:
    std::string fileName;
};

// "\PLV_LogFile%d-%d-%d(%d-%d-%d).html": day, month, year, hour, minute,
// second, without leading zeros.
std::string log_file_name(const std::tm& local);
// The first piece of a new log: "<b>Logfile started: ...</b><br>".
std::string log_file_header(const std::tm& local);

// What became of one source's append.
struct MLogAppendResult {
    // This append failed, with `error` (errno): the source's first failure
    // for the current file. Nothing more of that source is written to it, and
    // the source tells its user once (log_stopped_notice_html).
    bool stoppedNow = false;
    int error = 0;
};

// The process-wide current log, for every chat window and any thread.
class MMessageLog {
  public:
    // Called (outside the log's lock) when the first piece of a new file
    // cannot be written, in answer to the user's switching logging on.
    using ErrorReporter = std::function<void(int error)>;

    // Starts a new file named after `now` and writes its first piece. Every
    // source logs to it again, also one that had stopped.
    static void Start(std::time_t now);
    static void Stop();
    static bool IsOn();
    // The device path of the current file, "" when off.
    static std::string CurrentFileName();
    // Appends the texts together, so the pieces of one line are never split
    // by another window's line. Nothing happens while logging is off, nor
    // for a `source` (a chat window) whose append to this file has failed:
    // a log that cannot be written must not hold up the conversation.
    static MLogAppendResult Append(const void* source, const std::vector<std::string>& texts);
    static void SetErrorReporter(ErrorReporter reporter);
};

// The line a chat window shows once when its conversation stops being
// logged: the error and the file, as the program's own markup.
std::string log_stopped_notice_html(int error, const std::string& fileName);
