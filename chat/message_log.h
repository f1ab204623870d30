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

// The process-wide current log, for every chat window and any thread.
class MMessageLog {
  public:
    // Called (outside the log's lock) with the error of each failed append;
    // logging stays on and the next append tries again.
    using ErrorReporter = std::function<void(int error)>;

    // Starts a new file named after `now` and writes its first piece.
    static void Start(std::time_t now);
    static void Stop();
    static bool IsOn();
    // The device path of the current file, "" when off.
    static std::string CurrentFileName();
    // Appends the texts together, so the pieces of one line are never split
    // by another window's line. Nothing happens while logging is off.
    static void Append(const std::vector<std::string>& texts);
    static void SetErrorReporter(ErrorReporter reporter);
};
