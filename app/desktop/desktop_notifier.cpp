#include "app/desktop/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

// Keeps whole UTF-8 characters, drops control characters (a line break
// becomes a space), and stops after `limit` characters, marking the cut.
std::string Clean(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (at + length > text.size())
            break;
        if (characters == limit) {
            out += "\xE2\x80\xA6"; // …
            break;
        }
        if (lead < 0x20 || lead == 0x7F) {
            if (lead == '\n' || lead == '\t')
                out += ' ';
        } else {
            out.append(text.substr(at, length));
        }
        ++characters;
        at += length;
    }
    return out;
}

} // namespace

std::string NotificationBody(std::string_view line) {
    std::string escaped;
    for (char ch : Clean(line, kNotificationBodyChars)) {
        switch (ch) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += ch;
        }
    }
    return escaped;
}

std::string NotificationTitle(std::string_view name) {
    return Clean(name, kNotificationTitleChars);
}

MDesktopNotifier::MDesktopNotifier(QDBusConnection bus) : bus(std::move(bus)) {
    if (!this->bus.isConnected())
        return;
    this->bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                      SLOT(OnActionInvoked(uint, QString)));
    this->bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                      SLOT(OnClosed(uint, uint)));
}

void MDesktopNotifier::Show(const std::string& conversation, const std::string& title,
                            const std::string& line) {
    if (!bus.isConnected())
        return;
    Pending& next = pending[conversation];
    next.title = NotificationTitle(title);
    next.body = NotificationBody(line);
    // Until the service has said which notification the last one became,
    // a second would be a second notification: it waits for the id.
    if (next.inFlight) {
        next.again = true;
        return;
    }
    Send(conversation);
}

void MDesktopNotifier::Send(const std::string& conversation) {
    Pending& next = pending[conversation];
    next.inFlight = true;
    next.again = false;
    const auto known = ids.find(conversation);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("Notify"));
    call << QStringLiteral("Palavero") << uint(known == ids.end() ? 0 : known->second)
         << QString() << QString::fromStdString(next.title) << QString::fromStdString(next.body)
         << QStringList{kDefaultAction, QStringLiteral("Open")} << QVariantMap() << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, conversation](QDBusPendingCallWatcher* done) {
                QDBusPendingReply<uint> reply = *done;
                done->deleteLater();
                Pending& state = pending[conversation];
                state.inFlight = false;
                // No service: nothing shown, and nothing said about it.
                if (!reply.isError())
                    ids[conversation] = reply.value();
                if (state.again)
                    Send(conversation);
            });
}

void MDesktopNotifier::OnActionInvoked(uint id, const QString& action) {
    if (action != kDefaultAction && action != QStringLiteral("Open"))
        return;
    for (const auto& [conversation, shown] : ids)
        if (shown == id) {
            if (onClick)
                onClick(conversation);
            return;
        }
}

void MDesktopNotifier::OnClosed(uint id, uint) {
    // A closed notification cannot be replaced: the next line makes a new one.
    for (auto it = ids.begin(); it != ids.end(); ++it)
        if (it->second == id) {
            ids.erase(it);
            return;
        }
}
