// The offline answers of the account: a token check, account_status and sync_status on a
// signed-in store (the start-up decision of the front end waits for account_status).
#include "account/jwt.hpp"
#include "account/status.hpp"
#include "core/json.hpp"
#include "core/secret_box.hpp"
#include "persistence/persistence.hpp"
#include "persistence/sync_store.hpp"
#include "tests/fakes/fake_convex.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

namespace {

namespace bj = boost::json;
using namespace skarvel;

// Times three local answers on one store that holds a signed-in user. The fixture signs a token
// with a new RSA key, saves it with the matching key set, and pins the store's clock to the second
// the token was issued, so the session stays current whatever the real date. Each benchmark calls
// fixture() before its loop; the first call builds everything, which keeps key generation and
// database creation out of the timings.
constexpr std::int64_t kNowS = 1'700'000'000;
constexpr const char* kSite = "https://bench.convex.site";

struct Fixture {
  fakes::RsaTestKey key;
  std::string jwks, token;
  std::filesystem::path dir;
  std::shared_ptr<AppDb> db;
  Endpoints endpoints = Endpoints::builtin();

  Fixture() {
    bj::object set;
    set["keys"] = bj::array{key.jwk("k1")};
    jwks = json::write(set);
    // The kid selects the single key in jwks, and iss has to equal the kSite passed to
    // verify_session_token.
    token = fakes::sign_jwt(key, {{"alg", "RS256"}, {"kid", "k1"}},
                            {{"sub", "u"}, {"iss", kSite}, {"aud", "convex"}, {"iat", kNowS}, {"exp", kNowS + 3600}});
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("skarvel-account-bench-" + std::to_string(rd()));
    db = open_app_db(dir);
    db->set_clock([] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNowS)); });
    db->set_token_box(crypto::SecretBox::random());
    endpoints.convex_url = "https://bench.convex.cloud";
    // Milliseconds here, seconds in the token: (1,700,000,000 + 3600) * 1000 = 1,700,003,600,000.
    persistence::upsert_auth_state(*db, {"u", "p@x.fr", token, "refresh", (kNowS + 3600) * 1000, std::nullopt, jwks, 0});
    persistence::write_sync_state(*db, "last_online_ms", "1");
  }
  ~Fixture() {
    // The database handle goes before its folder; the error_code form keeps the destructor from
    // throwing.
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_VerifySessionToken(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(account::verify_session_token(f.token, f.jwks, kSite, kNowS * 1000));
}
BENCHMARK(BM_VerifySessionToken);

void BM_AccountStatus(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const account::AccountStatus s = account::account_status_body(f.endpoints, *f.db);
    // A signed-out answer would time another case, so it is reported as an error.
    if (!s.signed_in) state.SkipWithError("not signed in");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_AccountStatus);

void BM_SyncStatus(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(account::sync_status_body(*f.db));
}
BENCHMARK(BM_SyncStatus);

}  // namespace

BENCHMARK_MAIN();
