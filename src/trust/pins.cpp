#include "trust/pins.hpp"

#include <array>
#include <ctime>
#include <memory>

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "error.hpp"

namespace torvane::trust {
namespace {

constexpr std::string_view pin_prefix = "sha256//";
constexpr std::size_t sha256_bytes = 32;

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

void free_bytes(unsigned char* bytes) { OPENSSL_free(bytes); }

std::string base64(const unsigned char* data, std::size_t size) {
    std::string text(4 * ((size + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data, static_cast<int>(size));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string name_text(const X509_NAME* name) {
    Owned<BIO, BIO_free_all> out(BIO_new(BIO_s_mem()));
    if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253) < 0) {
        return "?";
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string time_text(const ASN1_TIME* time) {
    std::tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1) {
        return "?";
    }
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text.data();
}

std::vector<std::string> alternative_names(const X509* certificate) {
    std::vector<std::string> names;
    Owned<GENERAL_NAMES, GENERAL_NAMES_free> all(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; all && i < sk_GENERAL_NAME_num(all.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(all.get(), i);
        if (name->type == GEN_DNS) {
            const ASN1_STRING* dns = name->d.dNSName;
            names.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                                                 static_cast<std::size_t>(ASN1_STRING_length(dns))));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* ip = name->d.iPAddress;
            const int length = ASN1_STRING_length(ip);
            std::array<char, INET6_ADDRSTRLEN> text{};
            if ((length == 4 || length == 16) &&
                inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(ip), text.data(), text.size())) {
                names.push_back("IP:" + std::string(text.data()));
            }
        }
    }
    return names;
}

// Keys below these sizes fall short of 112 bits of security, which the
// system's TLS library asks by default.
constexpr int least_rsa_bits = 2048;
constexpr int least_ec_bits = 224;

// What security level 0 accepts and the system's settings do not.
std::vector<std::string> weaknesses_of(X509* x) {
    std::vector<std::string> weak;
    if (EVP_PKEY* key = X509_get0_pubkey(x)) {
        const int bits = EVP_PKEY_get_bits(key);
        const bool ec = EVP_PKEY_get_base_id(key) == EVP_PKEY_EC;
        if (bits > 0 && bits < (ec ? least_ec_bits : least_rsa_bits)) {
            weak.push_back("its certificate's key is too small (" +
                           std::string(ec ? "EC" : EVP_PKEY_get0_type_name(key)) + ", " + std::to_string(bits) +
                           " bits)");
        }
    }
    int digest = NID_undef;
    if (X509_get_signature_info(x, &digest, nullptr, nullptr, nullptr) == 1 &&
        (digest == NID_sha1 || digest == NID_md5 || digest == NID_md5_sha1)) {
        weak.push_back(std::string("its certificate is signed with ") + (digest == NID_sha1 ? "SHA-1" : "MD5"));
    }
    return weak;
}

// What no setting accepts.
std::vector<std::string> faults_of(X509* x) {
    std::vector<std::string> faults;
    if (X509_cmp_current_time(X509_get0_notAfter(x)) < 0) {
        faults.push_back("its certificate expired on " + time_text(X509_get0_notAfter(x)));
    }
    if (X509_cmp_current_time(X509_get0_notBefore(x)) > 0) {
        faults.push_back("its certificate is not valid before " + time_text(X509_get0_notBefore(x)));
    }
    if (alternative_names(x).empty() && X509_NAME_get_index_by_NID(X509_get_subject_name(x), NID_commonName, -1) < 0) {
        faults.push_back("its certificate names no host at all");
    }
    return faults;
}

}  // namespace

bool readable_certificates(const std::string& pem) {
    Owned<BIO, BIO_free_all> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    int count = 0;
    while (in) {
        Owned<X509, X509_free> certificate(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
        if (!certificate) {
            break;
        }
        ++count;
    }
    // The end of the text reads as "no start line"; anything else is a fault.
    const unsigned long last = ERR_peek_last_error();
    const bool clean_end = ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    return count > 0 && clean_end;
}

bool is_pin(const std::string& text) {
    // 32 bytes are 44 base64 characters with one '='; decoding and encoding
    // again gives the same text only for the canonical form.
    if (text.rfind(pin_prefix, 0) != 0 || text.size() != pin_prefix.size() + 44) {
        return false;
    }
    const std::string encoded = text.substr(pin_prefix.size());
    if (encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") != 43 ||
        encoded[43] != '=') {
        return false;
    }
    std::array<unsigned char, 33> decoded{};
    if (EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(encoded.data()), 44) != 33) {
        return false;
    }
    return base64(decoded.data(), sha256_bytes) == encoded;
}

std::vector<std::string> parse_pins(const std::string& text, const std::string& source) {
    std::vector<std::string> pins;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(';', start);
        const std::string pin = trimmed(text.substr(start, end - start));
        if (!is_pin(pin)) {
            // The text is not quoted: it is the operator's own, possibly a
            // pasted secret by mistake.
            throw Error(source + ": pin " + std::to_string(pins.size() + 1) +
                            " is not sha256// followed by the base64 of a SHA-256 (44 characters)",
                        ErrorKind::settings);
        }
        pins.push_back(pin);
        if (end == std::string::npos) {
            return pins;
        }
        start = end + 1;
    }
}

Certificate describe(const std::string& pem) {
    Owned<BIO, BIO_free_all> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Owned<X509, X509_free> certificate(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!certificate) {
        throw Error("the iLO's certificate cannot be read", ErrorKind::trust);
    }
    X509* x = certificate.get();
    Certificate described;
    described.subject = name_text(X509_get_subject_name(x));
    described.issuer = name_text(X509_get_issuer_name(x));
    described.not_before = time_text(X509_get0_notBefore(x));
    described.not_after = time_text(X509_get0_notAfter(x));
    described.names = alternative_names(x);
    described.weak = weaknesses_of(x);
    described.faults = faults_of(x);

    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_size = 0;
    if (X509_digest(x, EVP_sha256(), digest.data(), &digest_size) != 1) {
        throw Error("the iLO's certificate cannot be read", ErrorKind::trust);
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    for (unsigned int i = 0; i < digest_size; ++i) {
        described.fingerprint += std::string(i ? ":" : "") + hex[digest[i] >> 4] + hex[digest[i] & 15];
    }

    unsigned char* key = nullptr;
    const int key_size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &key);
    if (key_size <= 0) {
        throw Error("the iLO's certificate cannot be read", ErrorKind::trust);
    }
    const Owned<unsigned char, free_bytes> key_owner(key);
    std::array<unsigned char, sha256_bytes> key_hash{};
    if (EVP_Digest(key, static_cast<std::size_t>(key_size), key_hash.data(), nullptr, EVP_sha256(), nullptr) != 1) {
        throw Error("the iLO's certificate cannot be read", ErrorKind::trust);
    }
    described.pin = std::string(pin_prefix) + base64(key_hash.data(), key_hash.size());
    return described;
}

}  // namespace torvane::trust
