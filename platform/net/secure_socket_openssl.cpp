// The secure-socket layer on OpenSSL.
//
// Each secured socket has one record: its SSL object and a lock that keeps
// reads and writes from running on that object at the same time (OpenSSL does
// not allow it). After the handshake the socket is non-blocking underneath, so
// the lock is held only while OpenSSL works on bytes already there; waiting for
// the network happens outside it. A reader waiting for the rest of a record
// therefore never holds up a writer, and blocking behaviour for the caller is
// rebuilt here with poll. The trusted issuers live in one context shared by
// all sockets.

#include "platform/net/secure_socket.h"

#include "platform/core/device_location.h"
#include "platform/core/open_beneath.h"
#include "platform/net/error_notice.h"
#include "platform/net/trust_store.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr const char* kBoxTitle = "Error";
constexpr const char* kBoxOption =
    "Error Initializing SSL Library (setsockopt)\nYou must install the Microsoft High "
    "Encryption Pack on your device before using encryption.";
constexpr const char* kBoxHook =
    "Error Initializing SSL Library (cert_hook)\nYou must install the Microsoft High "
    "Encryption Pack on your device before using encryption.";
constexpr const char* kBoxFlags =
    "Error Initializing SSL Library (set_flags)\nYou must install the Microsoft High "
    "Encryption Pack on your device before using encryption.";

// Waits on the network are cut into slices so that a release from another
// thread (the user disconnecting) ends them promptly.
constexpr int kWaitSliceMs = 200;

struct SecureSocket {
    std::mutex io;          // one OpenSSL call at a time on `ssl`
    SSL_CTX* ctx = nullptr; // null once released
    SSL* ssl = nullptr;
    int sock = -1;
    int original_flags = 0;
    bool established = false;
    bool closed = false; // our closing alert has been tried: no more bytes either way

    // Caller holds `io`.
    void free_tls() {
        if (ssl)
            SSL_free(ssl);
        if (ctx)
            SSL_CTX_free(ctx);
        ssl = nullptr;
        ctx = nullptr;
    }
    ~SecureSocket() { free_tls(); }
};

std::mutex table_lock;
std::map<int, std::shared_ptr<SecureSocket>> table; // by socket handle

std::mutex settings_lock;
std::string trust_folder_setting; // empty: default from the environment
std::string trust_folder_answer;
int handshake_timeout_ms = 10000;

std::shared_ptr<SecureSocket> find(int sock) {
    std::lock_guard<std::mutex> hold(table_lock);
    auto it = table.find(sock);
    return it == table.end() ? nullptr : it->second;
}

std::shared_ptr<SecureSocket> take(int sock) {
    std::lock_guard<std::mutex> hold(table_lock);
    auto it = table.find(sock);
    if (it == table.end())
        return nullptr;
    auto entry = it->second;
    table.erase(it);
    return entry;
}

// The device folder's rule is the platform's own (device_location.h), so
// this layer and the program never mean two different folders.
std::string default_trust_folder() {
    std::string device = device_location();
    return device.empty() ? std::string() : device + "/Certificates";
}

std::string current_trust_folder() {
    std::lock_guard<std::mutex> hold(settings_lock);
    return trust_folder_setting.empty() ? default_trust_folder() : trust_folder_setting;
}

// Calls visit(name, fd) for every regular file of the folder, each opened
// beneath it; the callee must not close fd.
template <typename Visit> void for_each_trust_file(const std::string& folder, Visit visit) {
    int dir = trust_folder_open(folder, false);
    if (dir < 0)
        return;
    int listing = ::dup(dir);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries && listing >= 0)
        ::close(listing);
    while (entries) {
        dirent* entry = ::readdir(entries);
        if (!entry)
            break;
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        int fd = open_beneath(dir, name, O_RDONLY | O_NONBLOCK, 0);
        if (fd < 0)
            continue;
        struct stat info;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
            visit(name, fd, info);
        ::close(fd);
    }
    if (entries)
        ::closedir(entries);
    ::close(dir);
}

// A certificate file is small; anything larger is no certificate file.
constexpr off_t kMaxCertificateFile = 1 << 20;

// Every certificate in every readable file of the folder joins the store. A
// file that is not PEM is passed over: one stray file must not cost the user
// every secure connection.
void add_folder_certificates(X509_STORE* store, const std::string& folder) {
    for_each_trust_file(folder, [&](const std::string&, int fd, const struct stat& info) {
        if (info.st_size > kMaxCertificateFile)
            return;
        std::string text;
        char buffer[16384];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 &&
               text.size() + static_cast<std::size_t>(n) <= kMaxCertificateFile)
            text.append(buffer, static_cast<std::size_t>(n));
        BIO* file = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        if (!file)
            return;
        while (X509* cert = PEM_read_bio_X509(file, nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store, cert); // a duplicate is harmless
            X509_free(cert);
        }
        BIO_free(file);
    });
    ERR_clear_error();
}

// Loading the system's store costs tens of milliseconds, so one context is
// kept and shared by every socket; it is made anew when the trust folder or
// anything in it has changed since.
constexpr int kFailedContext = 1;
constexpr int kFailedTrust = 2;

std::mutex context_lock;
SSL_CTX* cached_context = nullptr;
std::string cached_folder;
std::string cached_listing;

// Names, sizes and change times of the folder's files: enough to notice a
// certificate added, removed or replaced.
std::string folder_listing(const std::string& folder) {
    std::vector<std::string> lines;
    for_each_trust_file(folder, [&](const std::string& name, int, const struct stat& info) {
        lines.push_back(name + "/" + std::to_string(info.st_size) + "/" +
                        std::to_string(info.st_mtim.tv_sec) + "." +
                        std::to_string(info.st_mtim.tv_nsec) + "/" + std::to_string(info.st_ino));
    });
    std::sort(lines.begin(), lines.end());
    std::string listing;
    for (const auto& line : lines)
        listing += line + "\n";
    return listing;
}

// What an OpenSSL verification error means for the user; OTHER for what
// no one can judge by looking at the certificate.
unsigned problem_of(int error) {
    switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return SECURE_CERT_SELF_SIGNED;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: // the chain ends in a root nobody trusts
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return SECURE_CERT_UNKNOWN_ISSUER;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return SECURE_CERT_EXPIRED;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return SECURE_CERT_NOT_YET_VALID;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return SECURE_CERT_NAME_MISMATCH;
    default:
        return SECURE_CERT_OTHER;
    }
}

// Collects every problem a person could judge (issuer, dates, name) instead
// of stopping at the first, so that a self-signed certificate for the wrong
// name is not offered for trust as if only its issuer were unknown. Any
// other error stops the handshake at once. The connection is never used
// when something was collected: the handshake's caller checks.
int collect_problems(int preverify_ok, X509_STORE_CTX* store) {
    if (preverify_ok)
        return 1;
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* problems = ssl ? static_cast<unsigned*>(SSL_get_app_data(ssl)) : nullptr;
    unsigned problem = problem_of(X509_STORE_CTX_get_error(store));
    if (problems)
        *problems |= problem;
    return problems && problem != SECURE_CERT_OTHER ? 1 : 0;
}

SSL_CTX* make_context(const std::string& folder, int* failure) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
        if (ctx)
            SSL_CTX_free(ctx);
        *failure = kFailedContext;
        return nullptr;
    }
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    if (!store || SSL_CTX_set_default_verify_paths(ctx) != 1) {
        SSL_CTX_free(ctx);
        *failure = kFailedTrust;
        return nullptr;
    }
    add_folder_certificates(store, folder);
    // A server certificate the user trusted is an anchor of its own.
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, collect_problems);
    return ctx;
}

// A reference the caller frees with SSL_CTX_free, or null with *failure set.
SSL_CTX* shared_context(int* failure) {
    std::string folder = current_trust_folder();
    std::string listing = folder_listing(folder);
    std::lock_guard<std::mutex> hold(context_lock);
    if (!cached_context || folder != cached_folder || listing != cached_listing) {
        SSL_CTX* fresh = make_context(folder, failure);
        ERR_clear_error();
        if (!fresh)
            return nullptr;
        if (cached_context)
            SSL_CTX_free(cached_context);
        cached_context = fresh;
        cached_folder = folder;
        cached_listing = listing;
    }
    SSL_CTX_up_ref(cached_context);
    return cached_context;
}

bool is_ip_literal(const char* host) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
}

// Writes on a socket whose peer has gone raise SIGPIPE, which would end the
// whole program. Keep it blocked for this thread during the call and swallow
// one that arrived.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        sigpending(&pending_before_);
        pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask_);
    }
    ~SigpipeGuard() {
        if (!sigismember(&pending_before_, SIGPIPE)) {
            sigset_t now;
            sigpending(&now);
            if (sigismember(&now, SIGPIPE)) {
                sigset_t pipe_only;
                sigemptyset(&pipe_only);
                sigaddset(&pipe_only, SIGPIPE);
                timespec zero{0, 0};
                sigtimedwait(&pipe_only, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }

  private:
    sigset_t old_mask_;
    sigset_t pending_before_;
};

// Waits until the socket is ready for what OpenSSL asked for. False when the
// wait failed or `limit_ms` (non-negative) ran out.
bool wait_for(int sock, int ssl_error, int limit_ms) {
    pollfd p{sock, static_cast<short>(ssl_error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    int rc;
    do {
        rc = poll(&p, 1, limit_ms);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

bool is_wait(int ssl_error) {
    return ssl_error == SSL_ERROR_WANT_READ || ssl_error == SSL_ERROR_WANT_WRITE;
}

// Sends the closing alert while the socket can still carry it. A peer that
// has stopped reading gets one short wait, not more: closing must not hang.
// Caller holds `io`.
void say_goodbye(SecureSocket& entry) {
    if (!entry.ssl || !entry.established || entry.closed)
        return;
    entry.closed = true;
    SigpipeGuard guard;
    int rc = SSL_shutdown(entry.ssl);
    if (rc < 0 && SSL_get_error(entry.ssl, rc) == SSL_ERROR_WANT_WRITE &&
        wait_for(entry.sock, SSL_ERROR_WANT_WRITE, kWaitSliceMs))
        SSL_shutdown(entry.ssl);
    ERR_clear_error();
}

void discard(const std::shared_ptr<SecureSocket>& entry) {
    std::lock_guard<std::mutex> hold(entry->io);
    say_goodbye(*entry);
    entry->free_tls();
    if (entry->sock >= 0)
        fcntl(entry->sock, F_SETFL, entry->original_flags);
    ERR_clear_error();
}

constexpr std::size_t kMaxNameText = 1024;

// Its own issuer, signed with its own key. OpenSSL's flag for this also asks
// for the right to sign certificates, which a private server's own
// certificate often lacks.
bool is_self_signed(X509* cert) {
    EVP_PKEY* key = X509_get0_pubkey(cert);
    bool self = key &&
                X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) == 0 &&
                X509_verify(cert, key) == 1;
    ERR_clear_error();
    return self;
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return size > 0 && data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// Forward order, UTF-8 kept, control characters escaped.
std::string name_text(const X509_NAME* name) {
    BIO* out = BIO_new(BIO_s_mem());
    if (!out)
        return {};
    X509_NAME_print_ex(out, name, 0,
                       XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | ASN1_STRFLGS_UTF8_CONVERT |
                           ASN1_STRFLGS_ESC_CTRL | ASN1_STRFLGS_ESC_2253);
    std::string text = bio_text(out);
    BIO_free(out);
    if (text.size() > kMaxNameText)
        text.resize(kMaxNameText);
    return text;
}

std::string time_text(const ASN1_TIME* time) {
    tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

void describe(X509* cert, secure_certificate* facts) {
    facts->subject = name_text(X509_get_subject_name(cert));
    facts->issuer = name_text(X509_get_issuer_name(cert));
    facts->not_before = time_text(X509_get0_notBefore(cert));
    facts->not_after = time_text(X509_get0_notAfter(cert));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    facts->sha256.clear();
    if (X509_digest(cert, EVP_sha256(), digest, &size) == 1) {
        static const char kHex[] = "0123456789ABCDEF";
        for (unsigned int i = 0; i < size; ++i) {
            if (i)
                facts->sha256 += ':';
            facts->sha256 += kHex[digest[i] >> 4];
            facts->sha256 += kHex[digest[i] & 15];
        }
    }
    BIO* out = BIO_new(BIO_s_mem());
    facts->pem = out && PEM_write_bio_X509(out, cert) == 1 ? bio_text(out) : std::string();
    BIO_free(out);
    facts->self_signed = is_self_signed(cert);
    ERR_clear_error();
}

} // namespace

bool secure_certificate_from_pem(const std::string& pem, secure_certificate* facts) {
    if (!facts || pem.empty() || pem.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    ERR_clear_error();
    if (!cert)
        return false;
    describe(cert, facts);
    X509_free(cert);
    return true;
}

int secure_socket_setup(int sock) {
    int type = 0;
    socklen_t type_size = sizeof type;
    if (sock < 0 || getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &type_size) != 0 ||
        type != SOCK_STREAM) {
        net_show_error_box(kBoxTitle, kBoxOption);
        return -1;
    }

    auto entry = std::make_shared<SecureSocket>();
    entry->sock = sock;
    entry->original_flags = fcntl(sock, F_GETFL);
    if (entry->original_flags < 0)
        entry->original_flags = 0;

    int failure = 0;
    entry->ctx = shared_context(&failure);
    if (!entry->ctx) {
        net_show_error_box(kBoxTitle, failure == kFailedTrust ? kBoxHook : kBoxOption);
        return -1;
    }

    entry->ssl = SSL_new(entry->ctx);
    if (!entry->ssl || SSL_set_fd(entry->ssl, sock) != 1) {
        ERR_clear_error();
        net_show_error_box(kBoxTitle, kBoxFlags);
        return -1;
    }
    SSL_set_mode(entry->ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    std::shared_ptr<SecureSocket> stale;
    {
        std::lock_guard<std::mutex> hold(table_lock);
        // A record left by a socket that was closed without release: the
        // handle has been reused, so the old record is dropped.
        auto& slot = table[sock];
        stale = std::move(slot);
        slot = entry;
    }
    if (stale) {
        std::lock_guard<std::mutex> hold(stale->io);
        stale->free_tls();
    }
    return sock;
}

int secure_socket_handshake(int sock, const char* host, secure_handshake_report* report) {
    if (report)
        *report = secure_handshake_report{};
    auto entry = find(sock);
    if (!entry)
        return -1;

    int limit_ms;
    {
        std::lock_guard<std::mutex> hold(settings_lock);
        limit_ms = handshake_timeout_ms;
    }

    bool accepted = false;
    {
        std::lock_guard<std::mutex> hold(entry->io);
        SSL* ssl = entry->ssl;
        bool named = ssl && host && *host;
        if (named) {
            // The name the user typed is what the certificate must carry; an
            // address is checked against the certificate's addresses instead
            // and is never sent as a server name.
            SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            if (is_ip_literal(host)) {
                named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) == 1;
            } else {
                named = SSL_set_tlsext_host_name(ssl, host) == 1 && SSL_set1_host(ssl, host) == 1;
            }
        }
        unsigned problems = 0;
        if (named && fcntl(sock, F_SETFL, entry->original_flags | O_NONBLOCK) == 0) {
            SSL_set_app_data(ssl, &problems);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
            SigpipeGuard guard;
            for (;;) {
                int rc = SSL_connect(ssl);
                if (rc == 1) {
                    // Problems the check was let past so all of them are
                    // known still refuse the server.
                    accepted = problems == 0 && SSL_get_verify_result(ssl) == X509_V_OK &&
                               SSL_get0_peer_certificate(ssl) != nullptr;
                    break;
                }
                int err = SSL_get_error(ssl, rc);
                if (!is_wait(err))
                    break;
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                deadline - std::chrono::steady_clock::now())
                                .count();
                if (left <= 0 || !wait_for(sock, err, static_cast<int>(left)))
                    break;
            }
            SSL_set_app_data(ssl, nullptr);
        }
        if (report && ssl) {
            // The chain as sent holds the server's own certificate first, also
            // when the check refused it.
            STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
            X509* shown = chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0)
                                                          : SSL_get0_peer_certificate(ssl);
            if (shown) {
                report->certificate_seen = true;
                describe(shown, &report->certificate);
            }
            report->problems = accepted ? 0 : problems;
        }
        ERR_clear_error();
        entry->established = accepted;
    }
    if (!accepted) {
        take(sock);
        discard(entry);
        return -1;
    }
    return 0;
}

bool secure_socket_is_secure(int sock) {
    return find(sock) != nullptr;
}

long secure_socket_send(int sock, const void* data, size_t length) {
    auto entry = find(sock);
    if (!entry || (!data && length))
        return -1;
    if (length == 0)
        return 0;
    if (length > INT_MAX)
        return -1;
    for (;;) {
        int err;
        {
            std::lock_guard<std::mutex> hold(entry->io);
            if (!entry->ssl || !entry->established || entry->closed)
                return -1;
            SigpipeGuard guard;
            // Without partial writes OpenSSL takes all of it or asks to be
            // called again with the same bytes.
            int rc = SSL_write(entry->ssl, data, static_cast<int>(length));
            if (rc > 0)
                return rc;
            err = SSL_get_error(entry->ssl, rc);
            ERR_clear_error();
        }
        if (!is_wait(err))
            return -1;
        wait_for(sock, err, kWaitSliceMs);
    }
}

long secure_socket_recv(int sock, void* buffer, size_t size) {
    auto entry = find(sock);
    if (!entry || !buffer)
        return -1;
    if (size == 0)
        return 0;
    int want = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    for (;;) {
        int err;
        bool dropped = false;
        {
            std::lock_guard<std::mutex> hold(entry->io);
            if (!entry->ssl || !entry->established)
                return -1;
            if (entry->closed)
                return 0; // we ended the stream: nothing more is read
            SigpipeGuard guard;
            int rc = SSL_read(entry->ssl, buffer, want);
            if (rc > 0)
                return rc;
            err = SSL_get_error(entry->ssl, rc);
            // A peer that drops the connection without a closing alert is
            // reported as closed as well: there is nothing more to read.
            dropped = (err == SSL_ERROR_SYSCALL && errno == 0) ||
                      (err == SSL_ERROR_SSL &&
                       ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
            ERR_clear_error();
        }
        if (err == SSL_ERROR_ZERO_RETURN || dropped)
            return 0;
        if (!is_wait(err))
            return -1;
        // A readable socket may hold only part of a record, or records that
        // carry no data (session tickets): wait for more, as a blocking
        // receive would, without holding the lock.
        wait_for(sock, err, kWaitSliceMs);
    }
}

size_t secure_socket_pending(int sock) {
    auto entry = find(sock);
    if (!entry)
        return 0;
    std::lock_guard<std::mutex> hold(entry->io);
    if (!entry->ssl || !entry->established || entry->closed)
        return 0;
    int n = SSL_pending(entry->ssl);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void secure_socket_shutdown(int sock) {
    auto entry = find(sock);
    if (!entry)
        return;
    std::lock_guard<std::mutex> hold(entry->io);
    say_goodbye(*entry);
}

void secure_socket_release(int sock) {
    auto entry = take(sock);
    if (entry)
        discard(entry);
}

int secure_socket_channel_binding(int sock, char type[16], unsigned char* data, size_t* length) {
    auto entry = find(sock);
    if (!entry || !type || !data || !length)
        return -1;
    std::lock_guard<std::mutex> hold(entry->io);
    SSL* ssl = entry->ssl;
    if (!ssl || !entry->established || entry->closed)
        return -1;
    if (SSL_version(ssl) >= TLS1_3_VERSION) {
        static constexpr char kLabel[] = "EXPORTER-Channel-Binding";
        constexpr size_t kExported = 32;
        if (*length < kExported ||
            SSL_export_keying_material(ssl, data, kExported, kLabel, sizeof kLabel - 1, nullptr, 0,
                                       0) != 1) {
            ERR_clear_error();
            return -1;
        }
        std::snprintf(type, 16, "%s", "tls-exporter");
        *length = kExported;
        return 0;
    }
    if (SSL_session_reused(ssl))
        return -1;
    // Asked with a large enough buffer so that a short one is told apart
    // from a full copy; Finished messages are 12 bytes for every TLS 1.2
    // suite we speak.
    unsigned char finished[EVP_MAX_MD_SIZE];
    size_t size = SSL_get_finished(ssl, finished, sizeof finished);
    if (size == 0 || size > sizeof finished || size > *length)
        return -1;
    std::memcpy(data, finished, size);
    std::snprintf(type, 16, "%s", "tls-unique");
    *length = size;
    return 0;
}

void secure_socket_set_trust_folder(const char* path) {
    std::lock_guard<std::mutex> hold(settings_lock);
    trust_folder_setting = path ? path : "";
}

const char* secure_socket_trust_folder() {
    std::string folder = current_trust_folder();
    std::lock_guard<std::mutex> hold(settings_lock);
    trust_folder_answer = folder;
    return trust_folder_answer.c_str();
}

void secure_socket_set_handshake_timeout(int milliseconds) {
    std::lock_guard<std::mutex> hold(settings_lock);
    handshake_timeout_ms = milliseconds > 0 ? milliseconds : 1;
}
