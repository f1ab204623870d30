/*
 * Keeps one process-wide conversation log, held in `g_current` and replaced by `Start` or dropped
 * by `Stop`, together with the set of sources whose appends failed and the error reporter, all
 * guarded by `g_lock`. `MMessageLog::Append` joins one call's texts and writes them to the current
 * `MLogFile` while holding the lock, so calls from different windows never interleave. A source's
 * first failed append puts it in `g_stopped`, and later appends from it are skipped until the next
 * `Start`. Only the header write in `Start` goes to the error reporter, which is called after the
 * lock is released.
 */
#include "chat/message_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>

#include "chat/markup.h"
#include "platform/core/device_folder.h"

namespace {

// Guards `g_current`, `g_stopped` and `g_reporter`; every `MMessageLog` method takes it, and none
// calls another while holding it.
std::mutex g_lock;
std::unique_ptr<MLogFile> g_current;
// The sources whose append to the current file failed.
std::set<const void*> g_stopped;
MMessageLog::ErrorReporter g_reporter;

// `write` may take fewer bytes than asked, so the loop resumes at `done` until all are written.
// `EINTR` is retried; any other failure returns its `errno`. Empty data writes nothing and returns
// 0.
int write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += size_t(n);
    }
    return 0;
}

// The reporter is copied under the lock and called without it, so a reporter that calls back into
// `MMessageLog` does not block on the non-recursive mutex. An error of 0 reports nothing.
void report(int error) {
    if (!error)
        return;
    MMessageLog::ErrorReporter reporter;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        reporter = g_reporter;
    }
    if (reporter)
        reporter(error);
}

} // namespace

MLogFile::MLogFile(std::string fileName_) : fileName(std::move(fileName_)) {}

MLogFile::~MLogFile() = default;

int MLogFile::Append(const std::vector<std::string>& texts) {
    // Opened beneath the device folder's own descriptor, so a link planted or
    // swapped in cannot lead the log out of the folder.
    const int fd = device_open(fileName, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0)
        return errno;
    // The pieces are joined so one call's texts reach the file through a single `write_all`, with
    // nothing from another call between them.
    std::string data;
    for (const std::string& t : texts)
        data += t;
    const int error = write_all(fd, data);
    const int closed = ::close(fd) == 0 ? 0 : errno;
    // A write error wins over a close error, but a failed close is still returned when the write
    // succeeded.
    return error ? error : closed;
}

// `tm_mon` counts from 0 and `tm_year` from 1900, hence the +1 and +1900. `snprintf` cuts the name
// at 95 characters.
std::string log_file_name(const std::tm& t) {
    char name[96];
    std::snprintf(name, sizeof name, "\\PLV_LogFile%d-%d-%d(%d-%d-%d).html", t.tm_mday,
                  t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return name;
}

std::string log_file_header(const std::tm& t) {
    char text[96];
    std::snprintf(text, sizeof text, "<b>Logfile started: %d-%d-%d (%d:%d:%d)</b><br>", t.tm_mday,
                  t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// The stopped set is cleared, so a source that failed on the old file logs again. The header is
// appended inside the same locked block, so no other append can come before it.
void MMessageLog::Start(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    int error = 0;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_current = std::make_unique<MLogFile>(log_file_name(local));
        g_stopped.clear();
        error = g_current->Append({log_file_header(local)});
    }
    report(error);
}

void MMessageLog::Stop() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_current.reset();
    g_stopped.clear();
}

bool MMessageLog::IsOn() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_current != nullptr;
}

std::string MMessageLog::CurrentFileName() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_current ? g_current->FileName() : std::string();
}

// A stopped source gets the default result (error 0, `stoppedNow` false), so `stoppedNow` is true
// only on the single failing call that tells the user. The pointer is only a key and is never
// dereferenced.
MLogAppendResult MMessageLog::Append(const void* source, const std::vector<std::string>& texts) {
    std::lock_guard<std::mutex> lock(g_lock);
    MLogAppendResult result;
    if (!g_current || g_stopped.count(source))
        return result;
    result.error = g_current->Append(texts);
    result.stoppedNow = result.error != 0;
    if (result.stoppedNow)
        g_stopped.insert(source);
    return result;
}

// `std::error_code::message` is used rather than `strerror`. Both the name and the reason are
// escaped, since either could hold `<` or `&`.
std::string log_stopped_notice_html(int error, const std::string& fileName) {
    // From whichever thread appended: no shared strerror buffer.
    const std::string reason = std::error_code(error, std::generic_category()).message();
    return "<p><i>This conversation cannot be written to the log file " +
           escape_html_text(fileName) + " (" + escape_html_text(reason) +
           "), so it is no longer logged.</i></p>";
}

void MMessageLog::SetErrorReporter(ErrorReporter reporter) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_reporter = std::move(reporter);
}
