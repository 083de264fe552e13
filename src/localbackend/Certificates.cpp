/*
 * Prepares three PEM files in a directory: a CA certificate, a server certificate for localhost
 * and the server's private key. An earlier set is taken over only when every check in
 * reasonNotToReuse passes; otherwise keys and certificates are made in memory, encoded and then
 * written. The CA's private key is never written, so the files can only be replaced as a set.
 * Failures travel up as text in std::expected, with OpenSSL's queued errors added where an OpenSSL
 * step failed.
 */
#include "localbackend/Certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <optional>

namespace velk::localbackend {
namespace {

constexpr const char* kCaFileName = "tovlin-local-ca.crt";
constexpr const char* kCertificateFileName = "localhost.crt";
constexpr const char* kKeyFileName = "localhost.key";
// The CA must outlast the server certificates it signs, so its lifetime is the longer of the two.
constexpr long kCaDays = 730;
constexpr long kServerDays = 397;

// These deleters tie OpenSSL objects to unique_ptr, so the many early returns below free whatever
// was made so far.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct ExtensionFree {
    void operator()(X509_EXTENSION* extension) const noexcept { X509_EXTENSION_free(extension); }
};
struct BignumFree {
    void operator()(BIGNUM* number) const noexcept { BN_free(number); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Certificate = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

/** OpenSSL's error queue as text, emptied. */
std::string takeOpenSslErrors()
{
    std::string text;
    // ERR_get_error removes the oldest entry of this thread's queue and returns 0 once it is
    // empty, which ends the loop.
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty())
            text += "; ";
        text += buffer;
    }
    return text;
}

// Empties the error queue into the message, so call it right after the failed step, before other
// OpenSSL calls add entries. With an empty queue the message is the step's name alone.
std::unexpected<std::string> failure(const std::string& step)
{
    const std::string details = takeOpenSslErrors();
    return std::unexpected(details.empty() ? step : step + ": " + details);
}

bool addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The "hash" and "keyid:always" values are worked out from the certificates in this context:
    // the first from the subject's public key, the second from the issuer's key identifier. Both
    // must be set before the extension is made.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    const std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    // X509_add_ext stores a copy, so the extension made here is still freed by its unique_ptr; -1
    // appends it at the end.
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

bool setName(X509_NAME* name, const char* commonName)
{
    const auto* organisation = reinterpret_cast<const unsigned char*>("Tovlin local backend");
    // The length of -1 makes OpenSSL measure the string itself, so both values must end in a null
    // character.
    return X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, organisation, -1, -1, 0) == 1
        && X509_NAME_add_entry_by_txt(
               name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0)
        == 1;
}

/** A certificate for `key`, signed by `issuerKey` (itself when `issuer` is null). */
std::expected<Certificate, std::string> makeCertificate(
    EVP_PKEY* key, const char* commonName, long days, X509* issuer, EVP_PKEY* issuerKey, bool isCa)
{
    Certificate certificate(X509_new());
    const std::unique_ptr<BIGNUM, BignumFree> serial(BN_new());
    // The serial's 127 random bits fit in 16 bytes with the sign bit clear, so it stays positive.
    // Validity starts an hour back, which lets a client whose clock runs slightly behind accept a
    // new certificate; the end is counted from now, so 397 days is 397 * 24 * 3600 seconds ahead.
    if (!certificate || !serial || X509_set_version(certificate.get(), X509_VERSION_3) != 1
        || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1
        || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get()))
        || !X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600)
        || !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), days * 24 * 3600)
        || X509_set_pubkey(certificate.get(), key) != 1
        || !setName(X509_get_subject_name(certificate.get()), commonName))
        return failure("certificate fields");
    // A self-signed certificate takes its own subject as issuer, so the subject name has to be
    // filled in before this point.
    X509* signer = issuer != nullptr ? issuer : certificate.get();
    if (X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer)) != 1)
        return failure("certificate issuer");

    // The subject key identifier goes in before the authority one: for a self-signed CA the signer
    // is this same certificate, and "keyid:always" fails if the identifier is not there to copy. A
    // path length of 0 lets the CA sign server certificates but no further CA below it. Clients
    // match the host against the alternative names, hence both localhost and 127.0.0.1.
    const bool extensionsOk = isCa
        ? addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0")
            && addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign")
            && addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash")
            && addExtension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always")
        : addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE")
            && addExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature")
            && addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth")
            && addExtension(certificate.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1")
            && addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash")
            && addExtension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (!extensionsOk)
        return failure("certificate extensions");
    // Signing comes last because the signature covers every field and extension set above.
    // X509_sign returns the signature's size, so success is any positive value, not just 1.
    if (X509_sign(certificate.get(), issuerKey, EVP_sha256()) <= 0)
        return failure("signing the certificate");
    return certificate;
}

/** Writes the bytes to a new file (replacing an old one) readable by the owner only when
    `ownerOnly`, by everyone otherwise. */
std::expected<void, std::string> writeFile(const std::filesystem::path& path, const std::string& bytes, bool ownerOnly)
{
    std::error_code ignored;
    // The old file goes first because open applies the mode only to a file it creates; writing
    // into an existing key file would keep its former permissions. An error here needs no
    // handling, since O_EXCL makes the open fail if anything is still at the path.
    std::filesystem::remove(path, ignored);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? 0600 : 0644);
    if (fd < 0)
        return std::unexpected("cannot create " + path.string());
    std::size_t written = 0;
    // One write may take only part of the bytes, so the loop goes on from where the last one
    // stopped.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            ::close(fd);
            return std::unexpected("cannot write " + path.string());
        }
        written += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0)
        return std::unexpected("cannot write " + path.string());
    return {};
}

std::string bioText(BIO* bio)
{
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the text is copied into a string before the
    // caller frees the BIO.
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::expected<std::string, std::string> certificatePem(X509* certificate)
{
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
        return failure("encoding the certificate");
    return bioText(bio.get());
}

std::expected<std::string, std::string> keyPem(EVP_PKEY* key)
{
    const Bio bio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase are given, so the key is encoded unencrypted; what limits its
    // readers is the owner-only mode used when it is written.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return failure("encoding the key");
    return bioText(bio.get());
}

// Gives null for a missing file as well as for one that does not parse. Either case leaves entries
// in OpenSSL's error queue, which reasonNotToReuse clears.
Certificate readCertificate(const std::filesystem::path& path)
{
    const Bio bio(BIO_new_file(path.c_str(), "r"));
    return Certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Pkey readKey(const std::filesystem::path& path)
{
    const Bio bio(BIO_new_file(path.c_str(), "r"));
    return Pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

/** Whether the certificate is valid from now until a day from now. */
bool isCurrent(X509* certificate)
{
    std::time_t inADay = std::time(nullptr) + 24 * 3600;
    // Both comparisons return 0 for a date that cannot be read, so such a certificate counts as
    // not current. One that runs out in 20 hours is refused as well.
    return X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0
        && X509_cmp_time(X509_get0_notAfter(certificate), &inADay) > 0;
}

/** Why the files of an earlier start cannot be used again: missing, damaged, not current, or not
    belonging together; nothing when they can. */
std::optional<std::string> reasonNotToReuse(const CertificateFiles& files)
{
    const Certificate ca = readCertificate(files.caFile);
    const Certificate server = readCertificate(files.certificateFile);
    const Pkey key = readKey(files.privateKeyFile);
    std::optional<std::string> reason;
    // A missing CA file lands here too; the caller drops the reason when there was no file. The
    // null checks come before the calls that use the pointers, so keep this order.
    if (!ca) {
        reason = "is damaged";
    } else if (!isCurrent(ca.get())) {
        reason = "has expired or expires within a day";
    } else if (!server || !key || !isCurrent(server.get())
        || X509_check_issued(ca.get(), server.get()) != X509_V_OK
        || X509_verify(server.get(), X509_get0_pubkey(ca.get())) != 1
        || X509_check_private_key(server.get(), key.get()) != 1
        || X509_check_host(server.get(), "localhost", 0, 0, nullptr) != 1
        || X509_check_ip_asc(server.get(), "127.0.0.1", 0) != 1) {
        // The CA's key is never kept, so a new server certificate needs a new CA.
        reason = "does not match a usable server certificate and key beside it";
    }
    // Failed reads and mismatches are expected here; left in the queue, their errors would turn up
    // in the message of a later, unrelated failure.
    ERR_clear_error();
    return reason;
}

} // namespace

std::expected<CertificateFiles, std::string> prepareCertificates(
    const std::filesystem::path& directory, CertificateIssuer issuer)
{
    CertificateFiles files;
    files.caFile = directory / kCaFileName;
    files.certificateFile = directory / kCertificateFileName;
    files.privateKeyFile = directory / kKeyFileName;
    // Only the test CA's set is looked at for reuse; the other issuer gets new files at each call.
    if (issuer == CertificateIssuer::kTestCa) {
        const auto reason = reasonNotToReuse(files);
        if (!reason) {
            files.reused = true;
            return files;
        }
        std::error_code ignored;
        // The reason is kept only when a CA file is really being replaced, not on a first start.
        // symlink_status does not follow links, so a dangling link counts as a file that was
        // there.
        if (std::filesystem::exists(std::filesystem::symlink_status(files.caFile, ignored)))
            files.replacedCaReason = *reason;
    }

    const Pkey caKey(EVP_EC_gen("P-256"));
    const Pkey serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey)
        return failure("generating keys");
    auto ca = makeCertificate(caKey.get(), "Tovlin Local Backend Test CA", kCaDays, nullptr, caKey.get(), true);
    if (!ca)
        return std::unexpected(ca.error());

    // The untrusted issuer: a CA that nobody was told to trust.
    Pkey otherCaKey;
    // Starts as a success holding a null certificate, which stays unused unless the untrusted
    // issuer is asked for.
    std::expected<Certificate, std::string> otherCa = Certificate();
    if (issuer == CertificateIssuer::kUntrustedCa) {
        otherCaKey.reset(EVP_EC_gen("P-256"));
        if (!otherCaKey)
            return failure("generating keys");
        otherCa = makeCertificate(
            otherCaKey.get(), "Tovlin Local Backend Untrusted CA", kCaDays, nullptr, otherCaKey.get(), true);
        if (!otherCa)
            return std::unexpected(otherCa.error());
    }
    // With the untrusted issuer the server certificate is signed by the second CA, while caFile
    // still receives the first one. A client that takes caFile as its only root therefore finds no
    // chain and refuses the connection.
    X509* signer = issuer == CertificateIssuer::kUntrustedCa ? otherCa->get() : ca->get();
    EVP_PKEY* signerKey = issuer == CertificateIssuer::kUntrustedCa ? otherCaKey.get() : caKey.get();
    auto server = makeCertificate(serverKey.get(), "localhost", kServerDays, signer, signerKey, false);
    if (!server)
        return std::unexpected(server.error());

    // All three texts are encoded before the first file is touched, so a failure up to here leaves
    // the earlier files as they were.
    const auto caText = certificatePem(ca->get());
    const auto serverText = certificatePem(server->get());
    const auto keyText = keyPem(serverKey.get());
    if (!caText || !serverText || !keyText)
        return std::unexpected(!caText ? caText.error() : !serverText ? serverText.error() : keyText.error());
    // A failure part way leaves new files beside old ones. The next start with the test CA
    // notices, because the key, the server certificate and the CA no longer match, and makes a
    // whole new set.
    for (const auto& [path, text, ownerOnly] : {std::tuple{files.privateKeyFile, *keyText, true},
             std::tuple{files.certificateFile, *serverText, false}, std::tuple{files.caFile, *caText, false}}) {
        if (auto written = writeFile(path, text, ownerOnly); !written)
            return std::unexpected(written.error());
    }
    return files;
}

} // namespace velk::localbackend
