/*
 * Builds an in-memory certificate authority with OpenSSL and issues server certificates from it as
 * PEM text. new_key and new_certificate make a P-256 key and an unsigned certificate; each caller
 * then sets the issuer, adds extensions through add_extension and signs. TestCa keeps its key and
 * self-signed certificate in Keys for the object's life. issue and self_signed_certificate return
 * PEM copies and free their own objects. Every step that check sees fail throws
 * std::runtime_error.
 */
#include "support/test_ca.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace palavero_test {

namespace {

// Messages read "test CA: " followed by the step, e.g. "test CA: signing the CA".
void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("test CA: ") + what);
}

EVP_PKEY* new_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key generation");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer and subject are given so that "hash" and "keyid:always" can be worked out from
    // their keys.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* new_certificate(EVP_PKEY* key, const std::string& common_name, int valid_days = 2) {
    X509* cert = X509_new();
    check(cert != nullptr, "certificate");
    // Version values count from zero, so 2 makes an X.509 v3 certificate, the version that carries
    // extensions.
    X509_set_version(cert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 128-bit serial a positive ASN.1 integer.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    long day = 24 * 3600;
    // A positive valid_days starts validity an hour ago; otherwise it starts ten days before the
    // end. For valid_days = -1 that runs from 11 days ago to 1 day ago, so the certificate has
    // already expired.
    X509_gmtime_adj(X509_getm_notBefore(cert), valid_days > 0 ? -3600 : (valid_days - 10) * day);
    X509_gmtime_adj(X509_getm_notAfter(cert), valid_days * day);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    return cert;
}

std::string to_pem(X509* cert) {
    BIO* out = BIO_new(BIO_s_mem());
    // BIO_get_mem_data hands out the BIO's own buffer, so it is copied into the string before
    // BIO_free.
    PEM_write_bio_X509(out, cert);
    char* data = nullptr;
    long size = BIO_get_mem_data(out, &data);
    std::string pem(data, size);
    BIO_free(out);
    return pem;
}

std::string to_pem(EVP_PKEY* key) {
    BIO* out = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted.
    PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long size = BIO_get_mem_data(out, &data);
    std::string pem(data, size);
    BIO_free(out);
    return pem;
}

} // namespace

struct TestCa::Keys {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    // keys_ is built before the constructor body runs, so a throw from check there still frees
    // whatever key or certificate it holds.
    ~Keys() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

TestCa::TestCa(const std::string& common_name) : keys_(std::make_unique<Keys>()) {
    keys_->key = new_key();
    keys_->cert = new_certificate(keys_->key, common_name);
    X509_set_issuer_name(keys_->cert, X509_get_subject_name(keys_->cert));
    add_extension(keys_->cert, keys_->cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(keys_->cert, keys_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Issued certificates take their authority key identifier from this one.
    add_extension(keys_->cert, keys_->cert, NID_subject_key_identifier, "hash");
    check(X509_sign(keys_->cert, keys_->key, EVP_sha256()) > 0, "signing the CA");
}

TestCa::~TestCa() = default;

static void add_server_extensions(X509* cert, X509* issuer, const std::string& host) {
    in_addr address;
    std::string san = (inet_pton(AF_INET, host.c_str(), &address) == 1 ? "IP:" : "DNS:") + host;
    add_extension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert, issuer, NID_ext_key_usage, "serverAuth");
    add_extension(cert, issuer, NID_subject_alt_name, san.c_str());
}

TestCertificate TestCa::issue(const std::string& host, int valid_days) const {
    EVP_PKEY* key = new_key();
    X509* cert = new_certificate(key, host, valid_days);
    X509_set_issuer_name(cert, X509_get_subject_name(keys_->cert));
    add_server_extensions(cert, keys_->cert, host);
    add_extension(cert, keys_->cert, NID_authority_key_identifier, "keyid:always");
    check(X509_sign(cert, keys_->key, EVP_sha256()) > 0, "signing a server certificate");
    // The PEM copies are taken before the OpenSSL objects are freed.
    TestCertificate issued{to_pem(cert), to_pem(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return issued;
}

TestCertificate self_signed_certificate(const std::string& host) {
    EVP_PKEY* key = new_key();
    X509* cert = new_certificate(key, host);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    add_server_extensions(cert, cert, host);
    check(X509_sign(cert, key, EVP_sha256()) > 0, "signing a self-signed certificate");
    TestCertificate made{to_pem(cert), to_pem(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return made;
}

std::string TestCa::cert_pem() const {
    return to_pem(keys_->cert);
}

CertificateFolder::CertificateFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed.
    check(mkdtemp(pattern.data()) != nullptr, "temporary folder");
    path_ = pattern;
}

CertificateFolder::~CertificateFolder() {
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string CertificateFolder::write(const std::string& name, const std::string& content) const {
    std::string full = path_ + "/" + name;
    // trunc replaces any earlier file of the same name.
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << content;
    check(out.good(), "writing a file");
    return full;
}

} // namespace palavero_test
