// What the session answers peers by itself: a ping, the program's name and
// version, and what this client is and can do (service discovery). Every
// other request keeps the table's error answer.
//
// Only a request is answered: an iq get with an id, from a sender that can
// be addressed (or from the server, which names none). Results and errors
// are never answered, so two clients cannot keep each other busy; a request
// without an id is dropped, since no answer could be matched to it.
#pragma once

#include "session/stanza_handlers.h"

// How the program names itself to peers. The program's banner and its
// version check show the same version.
inline constexpr char kProgramName[] = "Palavero";
inline constexpr char kProgramVersion[] = "1.03ee";

// The requests this session answers, as service discovery lists them. Each
// one must have its row in the handler table.
inline constexpr const char* kAnsweredFeatures[] = {
    "http://jabber.org/protocol/disco#info",
    "jabber:iq:remoteip", // to roster contacts; others are refused
    "jabber:iq:version",
    "urn:xmpp:ping",
};

// The handlers, for the table (iq get). Each takes only its own request.
bool AnswerPing(MSessionContext& context, stanza s);
bool AnswerVersion(MSessionContext& context, stanza s);
bool AnswerDiscoInfo(MSessionContext& context, stanza s);
