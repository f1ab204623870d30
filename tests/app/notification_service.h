#pragma once
// A session bus of the test's own and a recording notification service on
// it, for tests of what the program shows through the desktop's
// notifications.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QStringList>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace palavero_test {

// A private session bus, started for the test and stopped with it.
class PrivateBus {
  public:
    PrivateBus() {
        FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (!out)
            return;
        char line[512] = {};
        if (fgets(line, sizeof line, out))
            address_ = QString::fromUtf8(line).trimmed();
        if (fgets(line, sizeof line, out))
            pid_ = std::atoi(line);
        pclose(out);
    }
    ~PrivateBus() {
        if (pid_ > 0)
            kill(pid_, SIGTERM);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    const QString& address() const { return address_; }

  private:
    QString address_;
    pid_t pid_ = -1;
};

struct Notification {
    uint replaces;
    QString summary, body;
    QStringList actions;
};

// The notification service: numbers each new notification, keeps the id of
// a replaced one, and writes down every call.
class RecordingService : public QDBusVirtualObject {
  public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Notify"))
            return false;
        const QList<QVariant> a = message.arguments();
        Notification n{a.value(1).toUInt(), a.value(3).toString(), a.value(4).toString(),
                       a.value(5).toStringList()};
        calls.push_back(n);
        const uint id = n.replaces ? n.replaces : ++lastId;
        ids.push_back(id);
        connection.send(message.createReply(QVariant::fromValue(id)));
        return true;
    }
    // Takes the service's name on `bus`.
    bool Serve(QDBusConnection& bus) {
        return bus.registerVirtualObject("/org/freedesktop/Notifications", this) &&
               bus.registerService("org.freedesktop.Notifications");
    }
    // The user clicks notification `id`.
    static bool Click(QDBusConnection& bus, uint id) {
        QDBusMessage signal = QDBusMessage::createSignal(
            "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked");
        signal << id << QString("default");
        return bus.send(signal);
    }
    std::vector<Notification> calls;
    std::vector<uint> ids; // the id each call was answered with
    uint lastId = 0;
};

// Runs the event loop until `done` or `ms` have passed.
inline bool PumpEvents(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace palavero_test
