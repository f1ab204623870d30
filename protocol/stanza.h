#pragma once
// Stanza classification, builders and readers. One numbering of subtypes
// serves both directions: the builders take it as "kind", the classification
// returns it.

#include "protocol/xmlnode.h"

enum stanza_subtype_number {
    STYPE_NONE = 1,
    STYPE_ERROR = 2,
    STYPE_CHAT = 3,
    STYPE_GROUPCHAT = 4,
    STYPE_GET = 5,
    STYPE_SET = 6,
    STYPE_RESULT = 7,
    STYPE_SUBSCRIBE = 8,
    STYPE_SUBSCRIBED = 9,
    STYPE_UNSUBSCRIBE = 10,
    STYPE_UNSUBSCRIBED = 11,
    STYPE_AVAILABLE = 12,
    STYPE_UNAVAILABLE = 13,
    STYPE_PROBE = 14,
    STYPE_HEADLINE = 15,
};

enum stanza_kind_number {
    SKIND_OTHER = 0,
    SKIND_MESSAGE = 1,
    SKIND_PRESENCE = 2,
    SKIND_IQ = 4,
    SKIND_SUBSCRIPTION = 8,
};

enum stanza_namespace_number {
    NS_OTHER = 0,
    NS_AGENTS = 1,
    NS_ROSTER = 2,
    NS_REMOTEIP = 3,
    NS_OOB = 4,
};

// A received top-level element; allocated in the element's pool, so it dies
// with the tree.
struct stanza_rec {
    unsigned char kind;
    int subtype; // 0 until computed
    xmlnode node;
    pool p;
};
typedef stanza_rec* stanza;

/* lists handed to the session: every record and text on the general heap,
   freed by the receiver with the matching _free */
struct agent_entry {
    char* jid;
    char* name;
    char* description;
    char* service;
    agent_entry* next;
};
struct roster_entry {
    char* jid;
    char* name;
    char* group;
    char* subscription;
    roster_entry* next;
};
void agent_entry_free(agent_entry* list);
void roster_entry_free(roster_entry* list);

struct stanza_error_info {
    int code;
    char text[1024]; // cut to 1023 bytes
};

/* builders: each returns a new tree in its own pool; the caller sends and drops it */
xmlnode build_presence(int kind, const char* to, const char* status, const char* show);
xmlnode presence_add_priority(xmlnode presence, const char* priority);
xmlnode build_iq(int kind, const char* xmlns);
xmlnode build_message(const char* type, const char* to, const char* subject, const char* body,
                      const char* thread);
xmlnode build_stream_header(const char* xmlns, const char* to, const char* sasl_xmlns);

/* classification */
stanza stanza_wrap(xmlnode node);
void stanza_classify(stanza s);
int stanza_subtype(stanza s);

/* readers: texts are empty, never null, when the item is missing (except
   stanza_key, see there); they live in the stanza's pool */
const char* stanza_from(stanza s);
const char* stanza_status(stanza s);
const char* stanza_body(stanza s);
const char* stanza_thread(stanza s);
const char* stanza_subject(stanza s);
const char* stanza_url(stanza s);
stanza stanza_query(stanza s); // the same stanza when there is no query child
const char* stanza_namespace(stanza s);
int stanza_namespace_kind(stanza s);
const char* stanza_key(stanza s); // null when the key element has no content
const char* stanza_host(stanza s);
// The numeric code; when the server names the error only by a condition
// element, the number that condition stands for (not-authorized is 401), so
// that current servers' refusals read like older ones.
stanza_error_info stanza_error(stanza s);
agent_entry* stanza_agents(stanza s);
roster_entry* stanza_roster_items(stanza s);
