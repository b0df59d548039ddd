// Token checks against a key set: one table of tokens built from a base that verifies.
#include "account/jwt.hpp"
#include "core/json.hpp"
#include "tests/fakes/fake_convex.hpp"

#include <gtest/gtest.h>

namespace skarvel::account {
namespace {

namespace bj = boost::json;
using fakes::RsaTestKey;
using fakes::sign_jwt;

// Verifies signed tokens against a key set, an issuer and this fixed time, then checks how
// strictly base64url text is decoded. Most cases start from claims that verify and change one
// thing, so a refusal can be traced to that change. Tokens are signed with RSA test keys, jwks
// wraps the public halves as the key set text, and check turns a thrown AccountError into a code
// and message to compare.
constexpr std::int64_t kNowS = 1'700'000'000;
constexpr const char* kIssuer = "https://example.convex.site";

// Created on first use and kept for the whole run, so a token signed in one place matches the
// public key taken in another, and the costly key generation happens once.
const RsaTestKey& key_a() {
  static RsaTestKey k;
  return k;
}
// A second, unrelated key: what it signs must fail under key_a.
const RsaTestKey& key_b() {
  static RsaTestKey k;
  return k;
}

// Issued 10 s ago and valid for another 3600 s. Each call returns a new object, so a case can
// alter its copy freely.
bj::object base_claims() {
  return {{"sub", "user-1"}, {"iss", kIssuer}, {"aud", "convex"}, {"iat", kNowS - 10}, {"exp", kNowS + 3600}};
}

// Keeps the keys in the order given, which the tests with several candidate keys rely on.
std::string jwks(std::initializer_list<bj::value> keys) {
  bj::object o;
  bj::array a;
  for (const auto& k : keys) a.push_back(k);
  o["keys"] = std::move(a);
  return json::write(o);
}

struct Outcome {
  std::string code;  // empty: verified
  std::string message;
};

// The claims count in seconds while the verifier takes milliseconds, hence the factor 1000. An
// exception other than AccountError is not caught and fails the test.
Outcome check(const std::string& token, const std::string& set) {
  try {
    (void)verify_session_token(token, set, kIssuer, kNowS * 1000);
    return {};
  } catch (const AccountError& e) {
    return {e.code(), e.message()};
  }
}

TEST(SessionToken, TableOfTokens) {
  const bj::object header{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", "a"}};
  const std::string set_a = jwks({key_a().jwk("a")});
  // Both helpers take the object by value, so the original claims or key stay unchanged.
  auto with = [](bj::object o, const char* k, bj::value v) {
    o[k] = std::move(v);
    return o;
  };
  auto without = [](bj::object o, const char* k) {
    o.erase(k);
    return o;
  };
  std::string good = sign_jwt(key_a(), header, base_claims());
  // Keeps the header, the claims and the last dot, and puts 256 other bytes as the signature. That
  // is the length of a 2048-bit RSA signature, so the content is wrong and not just the size.
  std::string bad_sig = good.substr(0, good.rfind('.') + 1) + fakes::base64url(std::string(256, 'x'));
  struct Case {
    const char* name;
    std::string token;
    std::string set;
    std::string code;
    std::string message_part;
  };
  // The limits the table fixes: 30 s past exp still passes and 61 s does not; a wrong audience or
  // issuer is refused but a missing one passes; sub and exp are required, iat is not. A kid in the
  // header must match a key. Faults of the token give invalidToken or tokenExpired, while an
  // unreadable key set gives server.
  const std::vector<Case> cases = {
      {"valid", good, set_a, "", ""},
      {"expired 30 s ago, within the leeway", sign_jwt(key_a(), header, with(base_claims(), "exp", kNowS - 30)), set_a, "", ""},
      {"expired 61 s ago", sign_jwt(key_a(), header, with(base_claims(), "exp", kNowS - 61)), set_a, "tokenExpired", ""},
      {"expired and badly signed: signature first",
       [&] {
         // Wrong in two ways at once. The expected invalidToken shows that expiry is reported only
         // for a token whose signature holds.
         std::string t = sign_jwt(key_a(), header, with(base_claims(), "exp", kNowS - 600));
         return t.substr(0, t.rfind('.') + 1) + fakes::base64url(std::string(256, 'x'));
       }(),
       set_a, "invalidToken", "signature"},
      {"bad signature", bad_sig, set_a, "invalidToken", "signature"},
      {"other audience", sign_jwt(key_a(), header, with(base_claims(), "aud", "other")), set_a, "invalidToken", "audience"},
      {"audience array holding convex", sign_jwt(key_a(), header, with(base_claims(), "aud", bj::array{"x", "convex"})), set_a, "", ""},
      {"no audience", sign_jwt(key_a(), header, without(base_claims(), "aud")), set_a, "", ""},
      {"other issuer", sign_jwt(key_a(), header, with(base_claims(), "iss", "https://evil.example")), set_a, "invalidToken", "émetteur"},
      {"no issuer", sign_jwt(key_a(), header, without(base_claims(), "iss")), set_a, "", ""},
      {"no sub", sign_jwt(key_a(), header, without(base_claims(), "sub")), set_a, "invalidToken", "sub"},
      {"no exp", sign_jwt(key_a(), header, without(base_claims(), "exp")), set_a, "invalidToken", "exp"},
      {"no iat", sign_jwt(key_a(), header, without(base_claims(), "iat")), set_a, "", ""},
      {"alg none refused before the key is used",
       fakes::base64url(R"({"alg":"none","kid":"a"})") + "." + fakes::base64url(json::write(base_claims())) + ".",
       set_a, "invalidToken", "RS256"},
      {"alg HS256 with a valid RS256 signature",
       sign_jwt(key_a(), {{"alg", "HS256"}, {"kid", "a"}}, base_claims()), set_a, "invalidToken", "RS256"},
      {"header not base64url", "!!!." + good.substr(good.find('.') + 1), set_a, "invalidToken", "en-tête: "},
      {"two parts only", good.substr(0, good.rfind('.')), set_a, "invalidToken", "en-tête: "},
      {"only keys of another type", good, jwks({bj::object{{"kty", "EC"}, {"kid", "a"}}}), "invalidToken",
       "aucune clé RSA correspondante dans le JWKS"},
      {"unknown kid", good, jwks({key_a().jwk("z")}), "invalidToken", "aucune clé RSA correspondante dans le JWKS"},
      {"matching key without n", good, jwks({without(key_a().jwk("a"), "n")}), "invalidToken", "signature refusée"},
      {"key set not JSON", good, "{", "server", "JWKS invalide: "},
      {"key set without keys", good, "{}", "server", "JWKS invalide: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = check(c.token, c.set);
    EXPECT_EQ(o.code, c.code) << o.message;
    if (!c.message_part.empty()) EXPECT_NE(o.message.find(c.message_part), std::string::npos) << o.message;
  }
}

TEST(SessionToken, NoKidInHeaderTriesEveryRsaKeyInOrder) {
  // Signed by key_b while key_a comes first in the set, so a failed first candidate must not end
  // the search.
  const std::string token = sign_jwt(key_b(), {{"alg", "RS256"}}, base_claims());
  const Claims c = verify_session_token(token, jwks({key_a().jwk("a"), key_b().jwk("b")}), kIssuer, kNowS * 1000);
  EXPECT_EQ(c.sub, "user-1");
  EXPECT_EQ(c.iat, kNowS - 10);
  EXPECT_EQ(c.exp, kNowS + 3600);
  // A missing role claim is an empty optional, not an error.
  EXPECT_FALSE(c.skarvel_role);
}

TEST(SessionToken, RoleClaimIsRead) {
  bj::object claims = base_claims();
  claims["skarvel_role"] = "admin";
  const Claims c = verify_session_token(sign_jwt(key_a(), {{"alg", "RS256"}, {"kid", "a"}}, claims),
                                        jwks({key_a().jwk("a")}), kIssuer, kNowS * 1000);
  EXPECT_EQ(c.skarvel_role, "admin");
}

TEST(SessionToken, RsaKeysUnder2048BitsAreRefused) {
  RsaTestKey small(1024);
  // The signature is correct for this key, so the key's size is the only reason left to refuse it.
  const std::string token = sign_jwt(small, {{"alg", "RS256"}, {"kid", "s"}}, base_claims());
  const Outcome o = check(token, jwks({small.jwk("s")}));
  EXPECT_EQ(o.code, "invalidToken");
  EXPECT_EQ(o.message.rfind("clé RSA: ", 0), 0u) << o.message;
  EXPECT_NE(o.message.find("1024"), std::string::npos);
}

TEST(SessionToken, LastCandidateErrorWins) {
  // Two candidates without kid: the first fails on its signature, the second is too short.
  RsaTestKey small(1024);
  const std::string token = sign_jwt(key_b(), {{"alg", "RS256"}}, base_claims());
  // Neither the token nor the keys name a usable kid, so both are tried and the error of the last
  // one is kept. With the keys swapped, the message would be about the signature.
  const Outcome o = check(token, jwks({key_a().jwk(""), small.jwk("")}));
  EXPECT_EQ(o.code, "invalidToken");
  EXPECT_EQ(o.message.rfind("clé RSA: ", 0), 0u) << o.message;
}

TEST(Base64Url, StrictDecoding) {
  // Three characters carry 18 bits, of which two bytes use 16, so the last two bits must be zero:
  // k is 36 (100100) and passes, l is 37 (100101) and is refused below. An empty text decodes to
  // an empty result, which is not a failure.
  EXPECT_EQ(base64url_decode("aGk"), "hi");
  EXPECT_EQ(base64url_decode(""), "");
  EXPECT_FALSE(base64url_decode("aGk="));  // padding
  EXPECT_FALSE(base64url_decode("a+k"));   // base64, not base64url
  EXPECT_FALSE(base64url_decode("aGl"));   // non-zero unused bits
  EXPECT_FALSE(base64url_decode("a"));     // impossible length
}

}  // namespace
}  // namespace skarvel::account
