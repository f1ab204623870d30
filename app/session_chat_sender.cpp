/*
 * Passes a pane's chat line to the session as C strings, or returns -1 when there is no session.
 */
#include "app/session_chat_sender.h"

#include "session/MJabberSession.h"

int MSessionChatSender::SendChatMessage(const std::string& to, const std::string& subject,
                                        const std::string& body) {
    if (!session)
        return -1;
    return session->SendChatMessage(to.c_str(), subject.c_str(), body.c_str());
}
