/*
 * Gives tests a control socket into the running program when it is built with
 * PALAVERO_WITH_TEST_CONTROL and the PALAVERO_TEST_CONTROL variable names a socket path in a
 * private folder. A background thread accepts one client at a time, reads one line, runs it
 * through Run by way of wnd_call_on_ui and writes the answer back before closing. Run splits a
 * verb from its argument and either reports state (connection, roster rows, pane texts, screen
 * boxes, the modal box) or acts as the user would (typing and sending, menu commands, pressing a
 * box's button). The destructor wakes the thread through a pipe, joins it and removes the socket.
 */
#include "app/test_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/MJabberApp.h"
#include "app/MMainFrame.h"
#include "chat/MChatWnd.h"
#include "platform/core/wide_text.h"
#include "platform/htmlview/html_control.h"
#include "platform/htmlview/html_view_widget.h"
#include "roster/MJabberRoster.h"
#include "session/MJabberSession.h"
#include "ui/MHeadlineWnd.h"
#include "ui/MLogWnd.h"
#include "ui/MRosterWnd.h"

namespace {

// Reading stops once this many bytes have arrived, even without a newline; the last recv can add
// up to 511 more.
constexpr size_t kMaxCommand = 4096;

// The pane's HTML view as plain text, or empty when the pane has no view.
std::string viewer_text(MHtmlWnd* pane) {
    HtmlViewWidget* view = html_view_of(pane->Viewer());
    return view ? view->document()->toPlainText().toStdString() : std::string();
}

// The socket's folder must be the user's own and closed to everyone else,
// so no other user can reach the socket or put one there.
// The screen row of the first roster item showing the contact `jid`, with
// its group open and the row scrolled into view, for a pointer to click.
bool FindRosterRow(MRosterWnd& roster, const std::string& jid, Rect* at) {
    // Pending updates are applied first, so a contact just added or changed is already in the
    // tree.
    roster.ApplyPendingUpdates();
    const WindowHandle tree = roster.Tree();
    // Walks two levels only: group items at the root and the contacts directly under them.
    for (TreeItemHandle g = tree_next(tree, nullptr, TVGN_ROOT); g;
         g = tree_next(tree, g, TVGN_NEXT))
        for (TreeItemHandle c = tree_next(tree, g, TVGN_CHILD); c;
             c = tree_next(tree, c, TVGN_NEXT)) {
            const MRosterEntry* entry = roster.ItemEntry(c);
            if (!entry || entry->jid != jid)
                continue;
            // The group is expanded and the row scrolled into view before its rectangle is taken,
            // so the box is one a pointer can reach.
            wnd_send(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<intptr_t>(g));
            wnd_send(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<intptr_t>(c));
            Rect row, control;
            // The item rectangle is relative to the tree and is shifted by the tree's window
            // rectangle to give screen coordinates.
            if (!tree_item_rect(tree, c, &row) || !wnd_get_window_rect(tree, &control))
                return false;
            *at = Rect{control.left + row.left, control.top + row.top, control.left + row.right,
                       control.top + row.bottom};
            return true;
        }
    return false;
}

// The screen box of the first link of `pane` whose text is `text`: the
// document names its target, the viewer says where that target is drawn.
bool FindLink(MHtmlWnd& pane, const std::string& text, Rect* at) {
    HtmlViewWidget* view = html_view_of(pane.Viewer());
    if (!view)
        return false;
    QString target;
    // The first anchor whose fragment text equals `text` exactly gives the href; the outer loop
    // ends once one is found.
    for (QTextBlock block = view->document()->begin(); block.isValid() && target.isEmpty();
         block = block.next())
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextCharFormat format = fragment.fragment().charFormat();
            if (format.isAnchor() && fragment.fragment().text().toStdString() == text) {
                target = format.anchorHref();
                break;
            }
        }
    if (target.isEmpty())
        return false;
    QWidget* viewport = view->viewport();
    QRect box;
    // Samples the viewport every 2 pixels and joins the points whose anchor is that href into one
    // box; a link scrolled out of view gives an empty box and false, and two places with the same
    // href join into one box.
    for (int y = 0; y < viewport->height(); y += 2)
        for (int x = 0; x < viewport->width(); x += 2)
            if (view->anchor_at(QPoint(x, y)) == target)
                box |= QRect(x, y, 1, 1);
    if (box.isEmpty())
        return false;
    const QPoint topLeft = viewport->mapToGlobal(box.topLeft());
    *at = Rect{topLeft.x(), topLeft.y(), topLeft.x() + box.width(), topLeft.y() + box.height()};
    return true;
}

// The part of the path before the last slash must be a real folder of the real user with no group
// or other bits; a bare name or a path directly under the root is refused.
bool private_folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return false;
    struct stat st {};
    const std::string folder = path.substr(0, slash);
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 077) == 0;
}

// The peer's user id must equal this process's real user id; other users' connections get no
// command run.
bool same_user(int fd) {
    ucred peer{};
    socklen_t len = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == getuid();
}

// Collects bytes until a newline, the size cap, end of stream or 5 s without data, and returns the
// text before the first newline, or all of it when none came.
std::string read_command(int fd) {
    std::string text;
    char buf[512];
    while (text.size() < kMaxCommand && text.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            break;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        text.append(buf, size_t(n));
    }
    return text.substr(0, text.find('\n'));
}

} // namespace

// Made only once the socket is listening; a null state leaves the destructor nothing to do.
struct MTestControl::State {
    int listener = -1;
    // Written once to end the thread: it waits for a client or this, with no
    // time-out, so an idle program is not woken ten times a second.
    int wake[2] = {-1, -1};
    std::string path;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Each failed step returns with state still null, so nothing is left open.
MTestControl::MTestControl(MJabberApp& app) {
#ifdef PALAVERO_WITH_TEST_CONTROL
    const char* path = std::getenv("PALAVERO_TEST_CONTROL");
    if (!path || !*path)
        return;
    sockaddr_un addr{};
    // The path must fit sun_path with its terminator and lie in a private folder, so no other user
    // can reach the socket or place one there.
    if (std::strlen(path) >= sizeof addr.sun_path || !private_folder_of(path))
        return;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path);
    // A socket file left from an earlier run would make bind fail, so the path is removed first.
    unlink(path);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return;
    }
    state = new State;
    if (pipe2(state->wake, O_CLOEXEC) != 0) {
        close(fd);
        delete state;
        state = nullptr;
        return;
    }
    state->listener = fd;
    state->path = path;
    // The thread uses this and state; the destructor joins it before deleting state.
    state->thread = std::thread([this, &app] {
        while (!state->stop) {
            pollfd p[2] = {{state->listener, POLLIN, 0}, {state->wake[0], POLLIN, 0}};
            // A poll error, the wake pipe, or no event on the listener loops back to the stop
            // check, which ends the loop once the destructor has set stop.
            if (poll(p, 2, -1) <= 0 || p[1].revents || !p[0].revents)
                continue;
            const int client = accept4(state->listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            if (same_user(client)) {
                const std::string command = read_command(client);
                std::string answer;
                // Run reads and drives widgets, so it goes through wnd_call_on_ui; answer is
                // written there and sent right after.
                wnd_call_on_ui([&] {
                    answer = Run(app, command);
                    return intptr_t(0);
                });
                // The answer has no terminator; closing the connection marks its end, since
                // answers can span lines.
                send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            close(client);
        }
    });
#else
    (void)app;
#endif
}

MTestControl::~MTestControl() {
    if (!state)
        return;
    // stop is set before the wake byte, so the thread finds it set when poll returns.
    state->stop = true;
    const char byte = 0;
    while (write(state->wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
    if (state->thread.joinable())
        state->thread.join();
    close(state->wake[0]);
    close(state->wake[1]);
    close(state->listener);
    unlink(state->path.c_str());
    delete state;
}

// A command is a verb, then a space and its argument; the argument is empty without a space, and
// an unknown verb answers "unknown".
std::string MTestControl::Run(MJabberApp& app, const std::string& command) {
    const size_t space = command.find(' ');
    const std::string verb = command.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : command.substr(space + 1);
    if (verb == "connected")
        return app.Session()->IsConnected() ? "1" : "0";
    // Only a result of exactly 1 counts as online.
    if (verb == "online")
        return app.Roster()->IsOnline(rest, "") == 1 ? "1" : "0";
    if (verb == "roster") {
        MRosterWnd* roster = app.RosterWindow();
        if (!roster)
            return "";
        roster->ApplyPendingUpdates();
        std::string out;
        const WindowHandle tree = roster->Tree();
        for (TreeItemHandle g = tree_next(tree, nullptr, TVGN_ROOT); g;
             g = tree_next(tree, g, TVGN_NEXT))
            for (TreeItemHandle c = tree_next(tree, g, TVGN_CHILD); c;
                 c = tree_next(tree, c, TVGN_NEXT))
                out += utf8_from_wide(tree_text(tree, g)) + "\t" +
                       utf8_from_wide(tree_text(tree, c)) + "\n";
        return out;
    }
    if (verb == "say") {
        // The argument is a Jabber ID, a tab, then the text to send; without a tab the answer is
        // "error".
        const size_t tab = rest.find('\t');
        if (tab == std::string::npos)
            return "error";
        MChatWnd* chat = app.OpenChatWindow(wide_from_utf8(rest.substr(0, tab)));
        if (!chat)
            return "error";
        chat->RequestBringToFront();
        // The field is cleared so only the new text goes out; it is then typed and sent with a
        // click on the send button, as a user would.
        wnd_set_text(chat->EditBox(), u"");
        ui_type(chat->EditBox(), wide_from_utf8(rest.substr(tab + 1), 1023).c_str());
        wnd_send(chat->SendButton(), BM_CLICK);
        return "ok";
    }
    if (verb == "headlines") {
        auto* headlines = static_cast<MHeadlineWnd*>(app.HeadlinesWindow());
        return headlines ? viewer_text(headlines) : "";
    }
    if (verb == "menu") {
        // A command of the menu, chosen as the user would.
        char* end = nullptr;
        const long id = std::strtol(rest.c_str(), &end, 10);
        MMainFrame* frame = app.MainFrame();
        // Accepts only a whole decimal number from 1 to 65535: "40077" passes, while "12x", "0"
        // and "70000" answer "error".
        if (rest.empty() || *end || id <= 0 || id > 0xFFFF || !frame)
            return "error";
        wnd_send(frame->Hwnd(), WM_COMMAND, uintptr_t(id), 0);
        return "ok";
    }
    if (verb == "where") {
        const size_t space2 = rest.find(' ');
        // The first word picks roster, edit or link; what follows the next space is the Jabber ID
        // or the link text.
        const std::string what = rest.substr(0, space2);
        // A Jabber ID, or a link's text.
        const std::string name = space2 == std::string::npos ? "" : rest.substr(space2 + 1);
        Rect at;
        if (what == "roster") {
            MRosterWnd* roster = app.RosterWindow();
            if (!roster || !FindRosterRow(*roster, name, &at))
                return "none";
        } else if (what == "edit") {
            MChatWnd* chat = app.FindChatWindow(name);
            if (!chat || !wnd_get_window_rect(chat->EditBox(), &at))
                return "none";
        } else if (what == "link") {
            auto* headlines = static_cast<MHeadlineWnd*>(app.HeadlinesWindow());
            if (!headlines || !FindLink(*headlines, name, &at))
                return "none";
        } else {
            return "error";
        }
        // Left, top, right and bottom in screen pixels, separated by spaces.
        return std::to_string(at.left) + " " + std::to_string(at.top) + " " +
               std::to_string(at.right) + " " + std::to_string(at.bottom);
    }
    if (verb == "modal") {
        // The box or dialog that holds the program, as the user reads it.
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return "none";
        std::string out = modal->windowTitle().toStdString();
        // For a message box its text follows the title after a tab.
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            out += "\t" + box->text().toStdString();
        return out;
    }
    if (verb == "answer") {
        // Presses the default button of the box that holds the program.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->buttons().isEmpty())
            return "error";
        // Without a default button the first button is clicked.
        QAbstractButton* button = box->defaultButton();
        (button ? button : box->buttons().front())->click();
        return "ok";
    }
    if (verb == "log") {
        MLogWnd* log = app.LogWnd();
        return log ? viewer_text(log) : "";
    }
    if (verb == "chats") {
        std::string out;
        if (!app.Group())
            return out;
        // Each chat window in the group adds a "== " line with its window name, then its pane
        // text.
        for (MWndHandler* window : app.Group()->Members())
            if (window->ClassName() == kChatWindowClass)
                out += "== " + utf8_from_wide(window->WindowName()) + "\n" +
                       viewer_text(static_cast<MChatWnd*>(window)) + "\n";
        return out;
    }
    return "unknown";
}
