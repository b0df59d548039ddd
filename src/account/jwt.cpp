/*
 * Checks a signed session token offline. The key set is parsed first, then the token is split into
 * its three base64url parts, and the RSA keys that may have signed it are tried in turn until one
 * accepts both signature and claims. A faulty key set is reported as kServer, a faulty token as
 * kInvalidToken or kTokenExpired. A candidate that fails does not stop the search: its reason is
 * kept as the pending error, thrown if no later key passes. Nothing is kept between calls.
 */
#include "account/jwt.hpp"

#include "core/json.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <vector>

namespace skarvel::account {
namespace {

namespace bj = boost::json;

// 'A' gives 0, 'a' 26, '0' 52. The "+", "/" and "=" of ordinary base64 give -1, so padded or
// standard text is refused by the decoder.
int b64url_value(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Takes the oldest entry of the thread's OpenSSL error queue and drops the rest, so a later
// failure cannot report a stale reason. With an empty queue the text is `what` alone.
std::string openssl_error(const char* what) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return what;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return std::string(what) + " (" + buf + ")";
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// The RSA public key of a JWK's n and e; throws std::runtime_error with the reason.
Pkey rsa_key(std::string_view n_b64, std::string_view e_b64) {
  // Both numbers are big-endian bytes, as BN_bin2bn expects: the usual exponent "AQAB" decodes to
  // 01 00 01, which is 65537.
  const auto n = base64url_decode(n_b64);
  const auto e = base64url_decode(e_b64);
  if (!n || n->empty()) throw std::runtime_error("module n illisible");
  if (!e || e->empty()) throw std::runtime_error("exposant e illisible");
  BIGNUM* bn_n = BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()), static_cast<int>(n->size()), nullptr);
  BIGNUM* bn_e = BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()), static_cast<int>(e->size()), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* pctx = nullptr;
  EVP_PKEY* key = nullptr;
  // The chain stops at the first failure and leaves the later pointers null, which the free
  // functions below accept. bn_n and bn_e must stay alive until OSSL_PARAM_BLD_to_param, because
  // the builder only refers to them before that.
  bool ok = bn_n && bn_e && bld && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n) &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e) &&
            (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr &&
            (pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)) != nullptr &&
            EVP_PKEY_fromdata_init(pctx) > 0 && EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_PUBLIC_KEY, params) > 0;
  // Read before the cleanup, while the queue still describes the failed step.
  std::string error = ok ? "" : openssl_error("clé refusée par OpenSSL");
  EVP_PKEY_CTX_free(pctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn_n);
  BN_free(bn_e);
  // Ownership is taken before the two throws below, so a key refused for its size is still freed.
  Pkey out(key);
  if (!ok) throw std::runtime_error(error);
  if (EVP_PKEY_get_bits(key) < kMinRsaBits)
    throw std::runtime_error("clé de " + std::to_string(EVP_PKEY_get_bits(key)) + " bits, " +
                             std::to_string(kMinRsaBits) + " au moins");
  return out;
}

// The signature covers the encoded text "header.claims", not the decoded bytes. EVP_DigestVerify
// gives 1 for a match, 0 or a negative value otherwise, hence the exact comparison. The queue is
// cleared because a mismatch may leave entries that openssl_error would attribute to the next
// candidate.
bool verify_rs256(EVP_PKEY* key, std::string_view signing_input, std::string_view signature) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  const bool ok = md && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) > 0 &&
                  EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                   reinterpret_cast<const unsigned char*>(signing_input.data()),
                                   signing_input.size()) == 1;
  EVP_MD_CTX_free(md);
  ERR_clear_error();
  return ok;
}

// Accepts 1700000000 but not 1.7e9, which parses as a double, nor a quoted number. Values above
// INT64_MAX are refused, not wrapped to negative.
std::optional<std::int64_t> integer_of(const bj::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v.get_uint64());
  return std::nullopt;
}

// What a failed validation of one candidate gives.
struct Refusal {
  // True only for a token past its expiry; it selects kTokenExpired over kInvalidToken.
  bool expired;
  std::string text;
};

// Validates the token with one key, in the fixed order. Nothing when it passes.
std::optional<Refusal> validate(EVP_PKEY* key, const bj::object& header, std::string_view signing_input,
                                std::string_view signature, std::string_view claims_b64, std::string_view issuer,
                                std::int64_t now_ms, Claims& out) {
  const bj::value* alg = header.if_contains("alg");
  if (!alg || !alg->is_string() || alg->get_string() != "RS256")
    return Refusal{false, "algorithme refusé (RS256 attendu)"};
  // The claims are decoded and parsed only after this passes, so their content is never
  // interpreted for an unsigned or altered token.
  if (!verify_rs256(key, signing_input, signature)) return Refusal{false, "signature invalide"};
  const auto claims_text = base64url_decode(claims_b64);
  if (!claims_text) return Refusal{false, "revendications illisibles: base64url invalide"};
  bj::value claims;
  try {
    claims = json::parse(*claims_text);
  } catch (const std::exception& e) {
    return Refusal{false, std::string("revendications illisibles: ") + e.what()};
  }
  const bj::object* c = claims.if_object();
  if (!c) return Refusal{false, "revendications illisibles: objet attendu"};
  // Filled aside and moved to `out` at the very end, so a refusal leaves the caller's claims
  // untouched.
  Claims read;
  const bj::value* sub = c->if_contains("sub");
  if (!sub || !sub->is_string()) return Refusal{false, "revendication sub absente ou non textuelle"};
  read.sub = sub->get_string();
  const bj::value* exp = c->if_contains("exp");
  std::optional<std::int64_t> exp_s = exp ? integer_of(*exp) : std::nullopt;
  if (!exp_s) return Refusal{false, "revendication exp absente ou non entière"};
  read.exp = *exp_s;
  // A null iat counts as absent and leaves 0, whereas a null exp was refused above.
  if (const bj::value* iat = c->if_contains("iat"); iat && !iat->is_null()) {
    auto v = integer_of(*iat);
    if (!v) return Refusal{false, "revendication iat non entière"};
    read.iat = *v;
  }
  if (const bj::value* role = c->if_contains("skarvel_role"); role && !role->is_null()) {
    if (!role->is_string()) return Refusal{false, "revendication skarvel_role non textuelle"};
    read.skarvel_role = std::string(role->get_string());
  }
  // Floor division: a time before 1970 still compares correctly.
  const std::int64_t now_s = now_ms >= 0 ? now_ms / 1000 : -((-now_ms + 999) / 1000);
  // With now_s at 1060, an exp of 1000 still passes and 999 is expired. The leeway is taken from
  // the clock, not added to exp, so a huge exp cannot overflow.
  if (read.exp < now_s - kExpiryLeewaySeconds) return Refusal{true, "jeton expiré"};
  // Unlike iat, a null iss is not treated as absent: it is refused as a non-string.
  if (const bj::value* iss = c->if_contains("iss")) {
    if (!iss->is_string() || iss->get_string() != issuer) return Refusal{false, "émetteur inattendu"};
  }
  // One matching entry is enough, so ["other", "convex"] passes, while an empty array matches
  // nothing and is refused.
  if (const bj::value* aud = c->if_contains("aud")) {
    bool match = aud->is_string() && aud->get_string() == kAudience;
    if (const bj::array* list = aud->if_array())
      for (const auto& a : *list) match |= a.is_string() && a.get_string() == kAudience;
    if (!match) return Refusal{false, "audience inattendue"};
  }
  out = std::move(read);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> base64url_decode(std::string_view text) noexcept {
  // A lone last character carries 6 bits, too few for a byte. Two trailing characters give one
  // byte, three give two; empty text decodes to an empty string, not to a failure.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = b64url_value(c);
    if (v < 0) return std::nullopt;
    // At most 12 low bits are pending at a time; older ones shift out of the unsigned accumulator
    // harmlessly.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The unused low bits of the last character must be zero (one encoding per byte string).
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  // "QQ" gets here as the single byte 0x41; "QR" holds the same byte but has an unused bit set, so
  // it was refused above.
  return out;
}

// The key set is checked before the token, so a broken set gives kServer even when the token is
// malformed too.
Claims verify_session_token(std::string_view token, std::string_view jwks_text, std::string_view issuer,
                            std::int64_t now_ms) {
  // 1. The key set.
  bj::value jwks;
  try {
    jwks = json::parse(jwks_text);
  } catch (const std::exception& e) {
    throw AccountError(code::kServer, std::string("JWKS invalide: ") + e.what());
  }
  const bj::object* set = jwks.if_object();
  const bj::value* keys = set ? set->if_contains("keys") : nullptr;
  if (!keys || !keys->is_array()) throw AccountError(code::kServer, "JWKS invalide: membre keys absent ou non tableau");
  // One member of the wrong type rejects the whole set, even on a key that is not RSA. Absent or
  // null members pass here; the candidate steps deal with them.
  for (const auto& k : keys->get_array()) {
    bool ok = k.is_object();
    if (ok)
      for (const char* m : {"kid", "n", "e", "kty"})
        if (const bj::value* v = k.get_object().if_contains(m); v && !v->is_null() && !v->is_string()) ok = false;
    if (!ok) throw AccountError(code::kServer, "JWKS invalide: clé mal formée");
  }

  // 2. The header.
  const std::size_t dot1 = token.find('.');
  const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  // Exactly two dots are required: "a.b" and "a.b.c.d" are both refused.
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
    throw AccountError(code::kInvalidToken, "en-tête: jeton sans trois parties");
  const auto header_text = base64url_decode(token.substr(0, dot1));
  if (!header_text) throw AccountError(code::kInvalidToken, "en-tête: base64url invalide");
  bj::value header;
  try {
    header = json::parse(*header_text);
  } catch (const std::exception& e) {
    throw AccountError(code::kInvalidToken, std::string("en-tête: ") + e.what());
  }
  if (!header.is_object()) throw AccountError(code::kInvalidToken, "en-tête: objet attendu");
  const bj::value* kid = header.get_object().if_contains("kid");
  if (kid && !kid->is_null() && !kid->is_string()) throw AccountError(code::kInvalidToken, "en-tête: kid non textuel");
  // A null kid counts as absent, which opens the choice to every RSA key of the set.
  const bool header_has_kid = kid && kid->is_string();

  // A decoding failure is not thrown here: a missing key or a wrong algorithm is reported in
  // preference to it, inside the candidate loop.
  const auto signature = base64url_decode(token.substr(dot2 + 1));
  const std::string_view signing_input = token.substr(0, dot2);
  // For "aaa.bbb.ccc" the dots are at 3 and 7: the signing input is "aaa.bbb" and the claims are
  // the 3 characters from position 4.
  const std::string_view claims_b64 = token.substr(dot1 + 1, dot2 - dot1 - 1);

  // 3. Candidates, in the key set's order.
  auto text_of = [](const bj::object& o, const char* m) -> const bj::string* {
    const bj::value* v = o.if_contains(m);
    return v && v->is_string() ? &v->get_string() : nullptr;
  };
  // These pointers lead into jwks, which must stay alive and unmodified until the loop below is
  // done.
  std::vector<const bj::object*> candidates;
  for (const auto& k : keys->get_array()) {
    const bj::object& o = k.get_object();
    const bj::string* kty = text_of(o, "kty");
    if (!kty || *kty != "RSA") continue;
    const bj::string* key_kid = text_of(o, "kid");
    // Only two differing identifiers exclude a key; one without a kid is tried for any token.
    if (!header_has_kid || !key_kid || *key_kid == kid->get_string()) candidates.push_back(&o);
  }
  if (candidates.empty()) throw AccountError(code::kInvalidToken, "aucune clé RSA correspondante dans le JWKS");

  // This first text is thrown only if every candidate lacks n or e; other failures replace it.
  AccountError pending(code::kInvalidToken, "signature refusée");
  for (const bj::object* o : candidates) {
    const bj::string* n = text_of(*o, "n");
    const bj::string* e = text_of(*o, "e");
    if (!n || !e) continue;
    Pkey key;
    try {
      key = rsa_key(*n, *e);
    } catch (const std::exception& ex) {
      pending = AccountError(code::kInvalidToken, std::string("clé RSA: ") + ex.what());
      // An unusable key does not condemn the token: another candidate may still verify it.
      continue;
    }
    Claims claims;
    std::optional<Refusal> refusal;
    if (!signature) {
      // The algorithm is still checked first.
      const bj::value* alg = header.get_object().if_contains("alg");
      refusal = (!alg || !alg->is_string() || alg->get_string() != "RS256")
                    ? Refusal{false, "algorithme refusé (RS256 attendu)"}
                    : Refusal{false, "signature illisible"};
    } else {
      refusal = validate(key.get(), header.get_object(), signing_input, *signature, claims_b64, issuer, now_ms, claims);
    }
    if (!refusal) return claims;
    pending = AccountError(refusal->expired ? code::kTokenExpired : code::kInvalidToken, refusal->text);
  }
  throw pending;
}

}  // namespace skarvel::account
