// A test certificate authority and a server certificate for 127.0.0.1 and localhost, made
// in memory for loopback HTTPS fakes.
#pragma once
#include <string>

namespace skarvel::fakes {

struct TestCertificates {
  std::string ca_pem;    // the CA certificate, to give to the client
  std::string cert_pem;  // the server certificate, signed by the CA
  std::string key_pem;   // the server's private key
};

/// A fresh CA and server certificate (EC P-256, valid from an hour ago for two days).
/// Throws std::runtime_error when OpenSSL fails.
[[nodiscard]] TestCertificates make_test_certificates();

}  // namespace skarvel::fakes
