#pragma once
// The conn record, shared by the files that implement the connection, its
// stream reader and its request senders. Nothing outside protocol/ includes it.

#include "protocol/conn.h"

#include <atomic>
#include <expat.h>
#include <mutex>

struct send_item {
    char* text;
    send_item* next;
};

struct conn_rec {
    pool p;          // the record itself; lives until conn_free
    pool login_pool; // jid and password of the current login, renewed by conn_create
    std::atomic<int> state{CONN_CLOSED};
    std::atomic<int> socket{-1};
    int use_ssl = 0;
    int announce_sasl = 0;
    jid user = nullptr;
    char* password = nullptr;

    std::mutex id_lock;
    int id_counter = 1;
    char id_text[12] = {};

    // Stream reader.
    XML_Parser parser = nullptr;
    xmlnode current = nullptr;  // element being read; null between stanzas
    int depth = 0;              // elements open in the current stanza
    long stanza_bytes = 0;      // what the current stanza's tree has taken
    long long fed = 0;          // bytes given to the parser on this stream
    long long boundary = 0;     // stream offset where the last stanza ended
    long long consumed = 0;     // stream offset up to which the parser reported events
    bool reader_failed = false; // a limit was hit: no further events count
    char* text = nullptr;       // character data not yet added to `current`
    int text_length = 0;
    int text_capacity = 0;
    bool in_parse = false;
    bool shutdown_pending = false;

    std::mutex send_lock;
    send_item* queue_first = nullptr;
    send_item* queue_last = nullptr;

    conn_state_callback on_state = nullptr;
    conn_packet_callback on_packet = nullptr;
    void* user_data = nullptr;

    bool received = false;
    char receive_buffer[4096] = {};
};

// Stream reader life: a fresh parser for a new stream, and the release of the
// parser and any half-read stanza.
void reader_start(conn c);
void reader_stop(conn c);
