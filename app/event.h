#pragma once
// Events that the session's reader thread posts to the application: the
// connection has started or ended. An event's id is also the number of the
// window message that the application sends to the main frame for it.

#include <cstdint>

#include "ui/messages.h"

class MEvent {
  public:
    explicit MEvent(std::uint32_t id) : id(id) {}
    virtual ~MEvent() = default;

    std::uint32_t id;
};

// The numbers themselves live with the window messages.
inline constexpr std::uint32_t kEventSessionStarted = MSG_SESSIONSTARTED;
inline constexpr std::uint32_t kEventSessionEnded = MSG_SESSIONENDED;

class MSessionStartedEvent : public MEvent {
  public:
    MSessionStartedEvent() : MEvent(kEventSessionStarted) {}
};

class MSessionEndedEvent : public MEvent {
  public:
    MSessionEndedEvent() : MEvent(kEventSessionEnded) {}

    std::int32_t reason = 0; // always 0
};
