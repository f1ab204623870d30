#pragma once
// The value records of the roster: one line of it, a group of lines, and a
// gateway agent as the server announced it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How an available contact says it is there, for the icon: away (also
// "extended away") or busy ("do not disturb"); anything else is plainly there.
enum class PresenceShow : uint8_t { Normal, Away, Busy };

inline PresenceShow presence_show_from(std::string_view show) {
    if (show == "away" || show == "xa")
        return PresenceShow::Away;
    if (show == "dnd")
        return PresenceShow::Busy;
    return PresenceShow::Normal;
}

// A contact, a service, a group item of the tree or an active chat. Copied
// freely; every tree item holds its own copy.
struct MRosterEntry {
    std::string jid; // bare JID; agent name for services; group name for group items
    std::string nickname;
    std::string service;  // gateway type of the contact's domain, empty for native contacts
    std::string resource; // of the contact's current presence
    std::string detail;   // shown after " - "
    std::string status;   // shown in parentheses, from the latest presence
    int online = 0;
    PresenceShow show = PresenceShow::Normal; // while online

    // The same line: equal JID and resource, byte for byte.
    bool operator==(const MRosterEntry& other) const {
        return jid == other.jid && resource == other.resource;
    }
};

struct MRosterGroup {
    std::string name;
    std::vector<MRosterEntry> entries; // in order of insertion
};

struct MJabberAgent {
    std::string jid;
    std::string name;
    std::string description;
    std::string service;

    MJabberAgent() = default;
    MJabberAgent(std::string jid_, std::string name_, std::string description_,
                 std::string service_)
        : jid(std::move(jid_)), name(std::move(name_)), description(std::move(description_)),
          service(std::move(service_)) {}
    MJabberAgent(const MJabberAgent&) = default;
    MJabberAgent& operator=(const MJabberAgent&) = default;
    MJabberAgent(MJabberAgent&&) = default;
    MJabberAgent& operator=(MJabberAgent&&) = default;
    virtual ~MJabberAgent() = default;
};
