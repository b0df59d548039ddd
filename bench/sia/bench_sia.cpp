// The SIA routes through the local server against one TLS fake of SOFIA and the eAIP on
// loopback: a NOTAM briefing (three requests of one session, a 64 KiB PIB), a chart relay
// with the eAIP base cached (a 512 KiB PDF), and the same chart fetched straight from the
// fake (the relay's own cost is the difference).
#include "core/runtime.hpp"
#include "server/server.hpp"
#include "sia/sia.hpp"
#include "tests/fakes/fake_http_server.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

using namespace skarvel;

constexpr std::size_t kChartBytes = 512 * 1024;

struct Bench {
  fakes::FakeHttpServer upstream{fakes::FakeHttpServerOptions{.tls = true}};
  std::unique_ptr<server::Server> local;
  HttpClient browser;
  std::shared_ptr<HttpClient> client;

  Bench() {
    ::setenv("no_proxy", "*", 1);
    std::string pib(64 * 1024, 'n');
    upstream.on("/sofia/pages/notamsearchaero.html",
                fakes::ScriptedResponse{200, {{"Set-Cookie", "JSESSIONID=b1; Path=/"}}, "<html></html>"});
    upstream.on("/sofia", [this, pib](const fakes::RecordedRequest& r) {
      if (r.body.find("postgetlastlinkvacaerodrome") != std::string::npos)
        return fakes::ScriptedResponse{
            200, {}, "<div id=\"Message\">" + upstream.base_url() + "/eaip/Atlas-VAC/index.htm</div>"};
      return fakes::ScriptedResponse{200, {}, "<div id=\"Message\">" + pib + "</div>"};
    });
    upstream.on("/eaip/Atlas-VAC/PDF_AIPparSSection/VAC/AD/AD-2.LFPG.pdf",
                fakes::ScriptedResponse{200, {}, std::string(kChartBytes, 'p')});
    sia::SiaContext ctx;
    ctx.endpoints.sofia = ctx.endpoints.eaip = upstream.base_url();
    HttpClientOptions options;
    options.ca_file = upstream.ca_file();
    client = std::make_shared<HttpClient>(options);
    ctx.client = [c = client] { return c; };
    server::Router router;
    sia::add_sia_routes(router, ctx);
    server::ServerOptions so;
    so.port = 0;
    local = std::make_unique<server::Server>(std::move(router), so);
    local->start();
  }

  std::size_t get(const std::string& target, HttpClient* via = nullptr, std::string url = {}) {
    HttpRequest r;
    r.url = url.empty() ? "http://127.0.0.1:" + std::to_string(local->port()) + target : url;
    HttpClient& c = via ? *via : browser;
    auto fut = asio::co_spawn(
        Runtime::get().io(),
        [&c, r = std::move(r)]() mutable -> asio::awaitable<HttpResponse> { co_return co_await c.send(std::move(r)); },
        asio::use_future);
    HttpResponse answer = fut.get();
    if (answer.status != 200) throw std::runtime_error("status " + std::to_string(answer.status));
    upstream.clear_requests();
    return answer.body.size();
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void BM_NotamAeroBriefing(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bench().get("/sia/notam-aero?icaos=LFPG,LFPO"));
}
BENCHMARK(BM_NotamAeroBriefing)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_VacChartCachedLink(benchmark::State& state) {
  bench().get("/sia/vac-link");
  for (auto _ : state) benchmark::DoNotOptimize(bench().get("/sia/vac/LFPG"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VacChartCachedLink)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same chart straight from the fake, for comparison: the relay's own share.
void BM_VacChartDirect(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state)
    benchmark::DoNotOptimize(b.get("", b.client.get(), b.upstream.base_url() + "/eaip/Atlas-VAC/PDF_AIPparSSection/VAC/AD/AD-2.LFPG.pdf"));
}
BENCHMARK(BM_VacChartDirect)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
