/*
 * Answers the account backend's HTTP calls for tests and signs the tokens that go with them. The
 * constructor hooks the function routes and the key-set route onto the HTTP server; a call is
 * parsed, recorded, then handed to the handler registered for its path. One mutex guards the key,
 * the scripts, the recorded calls and the counters, which the route handlers share with the public
 * methods. It is not recursive, so code that holds it must not call a public method that locks.
 * Tokens from token() verify against the served key set until the key is rotated or the set's text
 * is replaced.
 */
#include "tests/fakes/fake_convex.hpp"

#include "core/json.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <map>
#include <mutex>
#include <stdexcept>

namespace skarvel::fakes {

struct RsaTestKey::Impl {
  EVP_PKEY* key = nullptr;
  // EVP_PKEY_free accepts null, so this also works when key generation failed and the constructor
  // threw.
  ~Impl() { EVP_PKEY_free(key); }
};

RsaTestKey::RsaTestKey(int bits) : impl_(std::make_unique<Impl>()) {
  impl_->key = EVP_RSA_gen(static_cast<unsigned>(bits));
  if (!impl_->key) throw std::runtime_error("RSA key generation failed");
}

RsaTestKey::~RsaTestKey() = default;

namespace {

// Returns the number as big-endian bytes without leading zeros, the form a JWK needs for n and e.
// OpenSSL allocates the BIGNUM because bn starts as null, so it must be freed here.
std::string bn_bytes(EVP_PKEY* key, const char* param) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, param, &bn) != 1) throw std::runtime_error("RSA parameter");
  std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

}  // namespace

bj::object RsaTestKey::jwk(std::string_view kid) const {
  bj::object o;
  o["kty"] = "RSA";
  if (!kid.empty()) o["kid"] = kid;
  o["n"] = base64url(bn_bytes(impl_->key, OSSL_PKEY_PARAM_RSA_N));
  o["e"] = base64url(bn_bytes(impl_->key, OSSL_PKEY_PARAM_RSA_E));
  o["alg"] = "RS256";
  o["use"] = "sig";
  return o;
}

std::string RsaTestKey::sign(std::string_view data) const {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::size_t len = 0;
  std::string sig;
  // The first EVP_DigestSign call has no output buffer and only reports the largest signature
  // size; the second one signs.
  bool ok = md && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, impl_->key) == 1 &&
            EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  if (ok) {
    sig.resize(len);
    ok = EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                        reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    // The second call sets len to the bytes really written, so the string is trimmed to that.
    sig.resize(len);
  }
  EVP_MD_CTX_free(md);
  if (!ok) throw std::runtime_error("RSA signature failed");
  return sig;
}

// Collects bits in acc and emits a character for each full group of six. The byte 0x4D gives 19,
// "T", with two bits left over; the tail shifts them up by four to 16, "Q", so the result is "TQ".
// Old high bits falling off acc do no harm, since fewer than six pending bits are carried over.
std::string base64url(std::string_view bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  return out;
}

// The signature covers the exact encoded text, so the input is built once and used for both
// signing and output.
std::string sign_jwt(const RsaTestKey& key, const bj::object& header, const bj::object& claims) {
  const std::string input = base64url(json::write(header)) + "." + base64url(json::write(claims));
  return input + "." + base64url(key.sign(input));
}

struct FakeConvex::Impl {
  FakeHttpServer http;
  mutable std::mutex mutex;
  std::unique_ptr<RsaTestKey> key = std::make_unique<RsaTestKey>();
  int key_number = 1;
  std::optional<std::string> jwks_override;
  std::map<std::string, std::function<ScriptedResponse(const BackendCall&)>> handlers;
  std::vector<BackendCall> calls;
  std::size_t jwks_requests = 0;
  int refresh_counter = 0;
  int token_counter = 0;

  explicit Impl(FakeHttpServerOptions o) : http(o) {}

  std::string kid() const { return "k" + std::to_string(key_number); }

  // Takes no lock itself: callers hold the mutex. An override is returned word for word, even if
  // it is not valid JSON.
  std::string jwks() const {
    if (jwks_override) return *jwks_override;
    bj::object set;
    set["keys"] = bj::array{key->jwk(kid())};
    return json::write(set);
  }

  // Handles one function call. A body that is not JSON, is not an object or lacks a string path
  // gets a 400 and is not recorded; missing args become null.
  ScriptedResponse function(std::string kind, const RecordedRequest& req) {
    BackendCall call;
    call.kind = std::move(kind);
    try {
      bj::value body = json::parse(req.body);
      const bj::object& o = body.as_object();
      call.path = std::string(o.at("path").as_string());
      call.args = o.contains("args") ? o.at("args") : bj::value(nullptr);
      if (const bj::value* f = o.if_contains("format"); f && f->is_string()) call.format = f->get_string();
    } catch (const std::exception& e) {
      return {400, {{"Content-Type", "text/plain"}}, std::string("bad envelope: ") + e.what()};
    }
    // Without a "Bearer " prefix the token stays unset, so a test can tell a call without a token
    // from one with an empty token.
    if (auto auth = req.header("Authorization"); auth && auth->rfind("Bearer ", 0) == 0) call.token = auth->substr(7);
    std::function<ScriptedResponse(const BackendCall&)> handler;
    {
      // The handler is copied out under the lock and run after it is released, so a scripted
      // handler may itself call token(), calls() or on_function() without deadlocking.
      std::lock_guard lock(mutex);
      calls.push_back(call);
      if (auto it = handlers.find(call.path); it != handlers.end()) handler = it->second;
    }
    if (!handler) return {200, {{"Content-Type", "application/json"}}, json::write(error("no script"))};
    return handler(call);
  }
};

FakeConvex::FakeConvex(FakeHttpServerOptions options) : impl_(std::make_unique<Impl>(options)) {
  for (const char* kind : {"query", "mutation", "action"}) {
    // Capturing the bare pointer kind is enough, because it points to a string literal.
    impl_->http.on(std::string("/api/") + kind,
                   [this, kind](const RecordedRequest& r) { return impl_->function(kind, r); });
  }
  impl_->http.on("/.well-known/jwks.json", [this](const RecordedRequest&) {
    std::lock_guard lock(impl_->mutex);
    ++impl_->jwks_requests;
    return ScriptedResponse{200, {{"Content-Type", "application/json"}}, impl_->jwks()};
  });
}

FakeConvex::~FakeConvex() = default;

std::string FakeConvex::url() const { return impl_->http.base_url(); }
FakeHttpServer& FakeConvex::http() { return impl_->http; }

std::string FakeConvex::kid() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->kid();
}

void FakeConvex::rotate_key() {
  // The key is generated before locking, so requests are not held up by the slow step. Key, number
  // and override then change together, and no reader sees a new id with the old key.
  auto fresh = std::make_unique<RsaTestKey>();
  std::lock_guard lock(impl_->mutex);
  impl_->key = std::move(fresh);
  ++impl_->key_number;
  impl_->jwks_override.reset();
}

std::string FakeConvex::jwks_text() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->jwks();
}

void FakeConvex::set_jwks_text(std::string text) {
  std::lock_guard lock(impl_->mutex);
  impl_->jwks_override = std::move(text);
}

std::string FakeConvex::token(const bj::object& claims) const {
  // Held through the signing so that the kid in the header and the key used belong together.
  std::lock_guard lock(impl_->mutex);
  bj::object header;
  header["alg"] = "RS256";
  header["typ"] = "JWT";
  header["kid"] = impl_->kid();
  return sign_jwt(*impl_->key, header, claims);
}

std::string FakeConvex::token_for(std::string_view sub, std::int64_t issued_s, std::int64_t ttl_s,
                                  std::optional<std::string> role) const {
  bj::object claims;
  claims["sub"] = sub;
  claims["iss"] = url();
  claims["aud"] = "convex";
  claims["iat"] = issued_s;
  claims["exp"] = issued_s + ttl_s;
  if (role) claims["skarvel_role"] = *role;
  {
    // The lock ends with this block because token() below takes the same mutex. The counter can
    // change in a const method since constness does not reach through impl_.
    std::lock_guard lock(impl_->mutex);
    claims["jti"] = "t" + std::to_string(++impl_->token_counter);  // every token differs
  }
  return token(claims);
}

// Only the counter needs the lock; the reply does not register the refresh token anywhere.
bj::object FakeConvex::session_reply(std::string access_token) {
  int n;
  {
    std::lock_guard lock(impl_->mutex);
    n = ++impl_->refresh_counter;
  }
  bj::object tokens;
  tokens["token"] = std::move(access_token);
  tokens["refreshToken"] = "refresh-" + std::to_string(n);
  bj::object reply;
  reply["tokens"] = std::move(tokens);
  return reply;
}

void FakeConvex::on_function(const std::string& path, Handler handler) {
  // Wraps the JSON reply in a 200 answer, so an error envelope also travels with HTTP status 200.
  on_function_raw(path, [h = std::move(handler)](const BackendCall& c) {
    return ScriptedResponse{200, {{"Content-Type", "application/json"}}, json::write(h(c))};
  });
}

void FakeConvex::on_function_raw(const std::string& path, std::function<ScriptedResponse(const BackendCall&)> handler) {
  std::lock_guard lock(impl_->mutex);
  // Replaces an earlier script for the same path.
  impl_->handlers[path] = std::move(handler);
}

void FakeConvex::answer(const std::string& path, bj::value value) {
  // The stored value is copied for each call, so the answer can be repeated.
  on_function(path, [v = std::move(value)](const BackendCall&) { return success(v); });
}

void FakeConvex::answer_error(const std::string& path, std::string message, std::optional<std::string> code) {
  on_function(path, [m = std::move(message), c = std::move(code)](const BackendCall&) { return error(m, c); });
}

bj::value FakeConvex::success(bj::value value) {
  bj::object o;
  o["status"] = "success";
  o["value"] = std::move(value);
  return o;
}

bj::value FakeConvex::error(std::string_view message, std::optional<std::string> code) {
  bj::object o;
  o["status"] = "error";
  o["errorMessage"] = message;
  // errorData is present only when a code was given.
  if (code) o["errorData"] = bj::object{{"code", *code}};
  return o;
}

// Returns a copy taken under the lock; calls arriving later do not appear in it.
std::vector<BackendCall> FakeConvex::calls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->calls;
}

std::vector<BackendCall> FakeConvex::calls(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<BackendCall> out;
  for (const auto& c : impl_->calls)
    if (c.path == path) out.push_back(c);
  return out;
}

std::size_t FakeConvex::jwks_requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->jwks_requests;
}

}  // namespace skarvel::fakes
