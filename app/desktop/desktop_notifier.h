// Desktop notifications for chat lines, through the desktop's notification
// service (the freedesktop interface on the session bus). One notification
// per conversation: the next line replaces it rather than piling up, and a
// click on it is handed back as that conversation.
//
// Nothing here blocks: calls go out asynchronously, and without a service
// (no session bus, nobody owning the name) nothing is shown and nothing is
// printed per line.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <string>
#include <string_view>

// What a notification may carry of a line from the network: control
// characters gone, at most kNotificationBodyChars characters, and the three
// characters a service may read as markup escaped.
inline constexpr std::size_t kNotificationBodyChars = 240;
inline constexpr std::size_t kNotificationTitleChars = 64;
std::string NotificationBody(std::string_view line);
// The title (the sender's roster name): control characters gone, cut short.
std::string NotificationTitle(std::string_view name);

class MDesktopNotifier : public QObject {
    Q_OBJECT
  public:
    using ClickHandler = std::function<void(const std::string& conversation)>;

    explicit MDesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus());

    // Shows this conversation's notification, or replaces the one it has.
    // Texts as received: they are made safe here.
    void Show(const std::string& conversation, const std::string& title, const std::string& line);
    void SetClickHandler(ClickHandler handler) { onClick = std::move(handler); }

  private slots:
    void OnActionInvoked(uint id, const QString& action);
    void OnClosed(uint id, uint reason);

  private:
    struct Pending {
        bool inFlight = false; // a Notify is on its way; its id is not known yet
        bool again = false;    // a newer line waits for that id
        std::string title, body;
    };
    void Send(const std::string& conversation);

    QDBusConnection bus;
    ClickHandler onClick;
    std::map<std::string, uint> ids; // conversation -> its notification
    std::map<std::string, Pending> pending;
};
