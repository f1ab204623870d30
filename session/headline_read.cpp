/*
 * Reads a headline message into a record, its source named by the lookup when that knows the
 * sender, else by the bare sender address.
 */
#include "session/headline_read.h"

#include "protocol/jid.h"

MHeadline ReadHeadline(stanza message, const HeadlineNameLookup& displayName) {
    MHeadline h;
    const std::string bare(jid_split_text(stanza_from(message)).bare);
    if (displayName)
        h.source = displayName(bare);
    if (h.source.empty())
        h.source = bare;
    h.subject = stanza_subject(message);
    h.body = stanza_body(message);
    h.url = stanza_url(message);
    return h;
}
