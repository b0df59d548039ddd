/*
 * Makes a throwaway certificate chain in memory and returns it as PEM text. The CA is built first
 * and signs itself; the server certificate then takes its issuer name, authority key identifier
 * and signature from the CA. The CA's private key is not part of the result and is freed on
 * return, so no further certificate can be signed by it.
 */
#include "tests/fakes/test_tls.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace skarvel::fakes {
namespace {

// One deleter for the three OpenSSL types, so their objects are released even when check() throws
// midway.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using CertPtr = std::unique_ptr<X509, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test TLS: ") + what);
}

// X509_add_ext stores a copy, so the extension is still owned here and must be freed.
void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed CA, for which issuer_key must be the certificate's own key.
// Otherwise the result is a server certificate signed by issuer_key. The keys stay the caller's.
CertPtr make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "X509_new");
  X509* x = cert.get();
  // The field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(x, 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // Clears the top bit, keeping the serial within 63 bits.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 2 * 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
  // The "hash" is taken from the public key, which must therefore be set already.
  add_extension(x, &ctx, NID_subject_key_identifier, "hash");
  if (issuer) {
    // Copies the issuer's subject key identifier, so the CA must already carry one.
    add_extension(x, &ctx, NID_authority_key_identifier, "keyid:always");
    add_extension(x, &ctx, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(x, &ctx, NID_key_usage, "critical,digitalSignature");
    add_extension(x, &ctx, NID_ext_key_usage, "serverAuth");
    // Clients match the address or host name they connect to against these entries, so a fake
    // reached by another name would fail verification.
    add_extension(x, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  } else {
    add_extension(x, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(x, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Signing comes last because the signature covers the fields and extensions set above.
  check(X509_sign(x, issuer_key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

template <class Write>
std::string to_pem(Write write) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  check(bio && write(bio.get()), "PEM");
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  // The data still belongs to the BIO, so it is copied out before the BIO is freed.
  return std::string(data, static_cast<std::size_t>(len));
}

}  // namespace

TestCertificates make_test_certificates() {
  KeyPtr ca_key(EVP_EC_gen("P-256"));
  KeyPtr server_key(EVP_EC_gen("P-256"));
  check(ca_key && server_key, "EVP_EC_gen");
  CertPtr ca = make_certificate(ca_key.get(), "Skarvel test CA", nullptr, ca_key.get());
  CertPtr server = make_certificate(server_key.get(), "127.0.0.1", ca.get(), ca_key.get());
  TestCertificates out;
  out.ca_pem = to_pem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()) == 1; });
  out.cert_pem = to_pem([&](BIO* b) { return PEM_write_bio_X509(b, server.get()) == 1; });
  out.key_pem = to_pem([&](BIO* b) {
    // With no cipher given, the key is written unencrypted and loads without a passphrase.
    return PEM_write_bio_PrivateKey(b, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  return out;
}

}  // namespace skarvel::fakes
