#pragma once
// The conn record, shared by the files that implement the connection and its
// request senders. Nothing outside protocol/ includes it.

#include "protocol/conn.h"

#include "protocol/stream_management.h"
#include "protocol/stream_reader.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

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
    int standard = 0; // the standard login: version 1.0 header, features
    jid user = nullptr;
    char* password = nullptr;

    std::mutex id_lock;
    int id_counter = 1;
    char id_text[12] = {};

    stream_reader reader = nullptr; // made with the record, reset for each stream

    // Held by the reader only around its wait and its receive (never while
    // the stanzas it read are handled), so that closing waits for a receive
    // already under way instead of releasing a descriptor it still uses.
    std::mutex receive_lock;

    std::mutex send_lock;
    send_item* queue_first = nullptr;
    send_item* queue_last = nullptr;

    conn_state_callback on_state = nullptr;
    conn_packet_callback on_packet = nullptr;
    conn_drop_callback on_drop = nullptr;
    void* user_data = nullptr;

    // Stream management: what we wrote since enabling it, kept until the
    // server acknowledges it (send lock), and what we received (reader).
    struct sm_sent {
        std::uint32_t seq;
        std::string text;
    };
    std::atomic<bool> sm_on{false};
    bool sends_paused = false; // send lock; a TLS handshake is under way on the socket
    std::uint32_t sm_out = 0;
    std::deque<sm_sent> sm_unacked;
    bool sm_counting_in = false;
    std::uint32_t sm_in = 0;
    bool sm_resumable = false;
    std::string sm_id;
    conn_acked_callback on_acked = nullptr;

    bool received = false;
    char receive_buffer[4096] = {};
};

// The one way the session hears of a state: the state is stored, then the
// state callback is told. Nothing else calls the callback.
void conn_enter_state(conn c, int state);
// The XML declaration and our stream header (the root left open).
void conn_send_stream_header(conn c);
// Stream management's share of the send and receive paths: a stanza written
// (send lock held) and a stanza received.
void conn_sm_count_sent(conn c, const char* text);
void conn_sm_count_received(conn c, xmlnode element);
