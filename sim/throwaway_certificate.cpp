/*
 * Creates a P-256 key and a certificate signed with that same key, stores both as PEM in a fresh
 * temporary directory, and deletes them when the object goes. The constructor fixes the paths
 * before make runs, because both make and the clean-up use them. Each failed step throws through
 * require, and smart pointers release the key, certificate and extensions on the way out. The pin
 * is computed last, from the key just written.
 */
#include "sim/throwaway_certificate.hpp"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ilosim {
namespace {

// Takes the OpenSSL free function as a template argument, so the smart pointers need not store
// one.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("cannot make a certificate: ") + what);
}

bool is_ip_address(const std::string& text) {
    unsigned char bytes[16];
    return inet_pton(AF_INET, text.c_str(), bytes) == 1 || inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// The names a client reaches the simulator by: loopback for a wildcard
// address, else the address or host it listens on.
std::string subject_alt_names(const std::string& listen) {
    if (listen.empty() || listen == "0.0.0.0" || listen == "::" || listen == "127.0.0.1" || listen == "localhost") {
        return "IP:127.0.0.1,DNS:localhost";
    }
    return (is_ip_address(listen) ? "IP:" : "DNS:") + listen;
}

void add_extension(X509* certificate, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate stands as both issuer and subject because it signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    // X509_add_ext stores a copy, so the smart pointer still frees this one; -1 appends it.
    require(extension && X509_add_ext(certificate, extension.get(), -1) == 1, "an extension");
}

void write_pem(const std::string& path, mode_t mode, int (*write)(FILE*, void*), void* object) {
    // The "x" makes opening fail if the file already exists, rather than overwrite it.
    FILE* file = std::fopen(path.c_str(), "wx");
    require(file != nullptr, "a file");
    // The mode is set before any content is written, so the private key is never in the file under
    // wider permissions, whatever the umask.
    const bool written = ::fchmod(fileno(file), mode) == 0 && write(file, object) == 1;
    // fclose comes first so that the file is closed even after a failed write. Its result counts
    // because buffered data may only now reach the disk.
    require(std::fclose(file) == 0 && written, "a file");
}

// Hashes the DER form of the public key with SHA-256 and encodes the digest in base64.
std::string pin_of(EVP_PKEY* key) {
    // With no buffer, the call only reports the length needed.
    const int length = i2d_PUBKEY(key, nullptr);
    require(length > 0, "the key pin");
    std::vector<unsigned char> der(static_cast<std::size_t>(length));
    // i2d_PUBKEY moves the pointer it is given past the data, so it gets a separate one.
    unsigned char* end = der.data();
    i2d_PUBKEY(key, &end);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    require(EVP_Digest(der.data(), der.size(), digest, &digest_length, EVP_sha256(), nullptr) == 1, "the key pin");
    // For the 32-byte digest this is 4 * 11 + 1 = 45: 44 characters and the closing null.
    std::vector<unsigned char> base64(4 * ((digest_length + 2) / 3) + 1);
    EVP_EncodeBlock(base64.data(), digest, static_cast<int>(digest_length));
    return "sha256//" + std::string(reinterpret_cast<const char*>(base64.data()));
}

}  // namespace

ThrowawayCertificate::ThrowawayCertificate(const std::string& listen) {
    // An empty TMPDIR counts as unset.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ilo-sim.XXXXXX";
    // mkdtemp replaces the six X's in place, so pattern then holds the real path; the directory is
    // open to its owner only.
    require(::mkdtemp(pattern.data()) != nullptr, "a directory");
    directory_ = pattern;
    cert_file_ = directory_ + "/certificate.pem";
    key_file_ = directory_ + "/key.pem";
    try {
        make(listen);
    } catch (...) {
        // The destructor does not run when the constructor throws, so files already written are
        // removed here.
        remove();
        throw;
    }
}

void ThrowawayCertificate::make(const std::string& listen) {
    Key key(EVP_EC_gen("P-256"));
    require(key != nullptr, "a key");
    Certificate certificate(X509_new());
    require(certificate != nullptr, "a certificate");
    X509* cert = certificate.get();
    unsigned char serial[16];
    FILE* random = std::fopen("/dev/urandom", "rb");
    require(random != nullptr && std::fread(serial, 1, sizeof serial, random) == sizeof serial, "a serial number");
    std::fclose(random);
    // Clears the top bit, which would mark the number as negative: 0xff becomes 0x7f.
    serial[0] &= 0x7f;  // a positive number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serial_set = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr;
    // Freed before the check below can throw; BN_free accepts null.
    BN_free(number);
    require(serial_set && X509_set_version(cert, X509_VERSION_3) == 1, "a serial number");
    // Starting an hour in the past lets in clients whose clocks run up to that much behind.
    require(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) && X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 86400),
            "the validity");
    // Points into the certificate, which keeps ownership, so it is not freed here.
    X509_NAME* name = X509_get_subject_name(cert);
    require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("ilo-sim throwaway"), -1, -1, 0) == 1 &&
                X509_set_issuer_name(cert, name) == 1 && X509_set_pubkey(cert, key.get()) == 1,
            "the names");
    add_extension(cert, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, NID_subject_alt_name, subject_alt_names(listen));
    // Must follow every change to the certificate, since the signature covers its contents.
    // Success returns the signature's size, hence the test for more than zero.
    require(X509_sign(cert, key.get(), EVP_sha256()) > 0, "the signature");

    // No cipher is given, so the key is stored unencrypted and can be loaded without a passphrase;
    // mode 0600 limits it to the owner.
    write_pem(
        key_file_, 0600,
        [](FILE* file, void* k) {
            return PEM_write_PrivateKey(file, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr, nullptr);
        },
        key.get());
    write_pem(
        cert_file_, 0644, [](FILE* file, void* c) { return PEM_write_X509(file, static_cast<X509*>(c)); }, cert);
    pin_ = pin_of(key.get());
}

ThrowawayCertificate::~ThrowawayCertificate() { remove(); }

// The files go first because rmdir only removes an empty directory. Errors are ignored, as either
// file may not exist yet after a failed make.
void ThrowawayCertificate::remove() noexcept {
    ::unlink(key_file_.c_str());
    ::unlink(cert_file_.c_str());
    ::rmdir(directory_.c_str());
}

}  // namespace ilosim
