#pragma once

// A self-signed certificate that ilo-sim makes for itself when it is started
// without --cert and --key: good for one run, for the address it listens on.

#include <string>

namespace ilosim {

class ThrowawayCertificate {
public:
    // Makes a P-256 key and a certificate valid for 30 days, for
    // 127.0.0.1 and localhost, or for `listen` when that names one address
    // or host; writes both as PEM into a new private directory.
    explicit ThrowawayCertificate(const std::string& listen);
    ~ThrowawayCertificate();  // removes the files and their directory
    ThrowawayCertificate(const ThrowawayCertificate&) = delete;
    ThrowawayCertificate& operator=(const ThrowawayCertificate&) = delete;

    const std::string& cert_file() const { return cert_file_; }  // also what a client trusts as its CA file
    const std::string& key_file() const { return key_file_; }
    const std::string& pin() const { return pin_; }  // "sha256//BASE64" of the public key

private:
    void make(const std::string& listen);
    void remove() noexcept;
    std::string directory_, cert_file_, key_file_, pin_;
};

}  // namespace ilosim
