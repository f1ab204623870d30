#pragma once
// The program ends the way the menu's Exit ends it (logged off, its files
// and sockets closed) when the desktop session or a terminal asks it to stop
// with SIGTERM, SIGINT or SIGHUP. Should that clean exit hang, the process
// ends anyway after the grace period, with 128 + the signal's number.
#include <chrono>
#include <functional>
#include <thread>

class MQuitSignals {
  public:
    // `onQuit` runs on a thread of its own, once, after the first signal;
    // the grace counts from the signal, also while `onQuit` still runs.
    explicit MQuitSignals(std::function<void()> onQuit,
                          std::chrono::milliseconds grace = std::chrono::seconds(10));
    ~MQuitSignals(); // restores the signals' default actions
    MQuitSignals(const MQuitSignals&) = delete;
    MQuitSignals& operator=(const MQuitSignals&) = delete;

  private:
    std::function<void()> onQuit;
    std::chrono::milliseconds grace;
    std::thread watcher;
};
