// A layer folder with a loopback publisher: the aero manifest, the openAIP listing and the
// layer files on one fake server, a private cancel flag and a scripted map-pack installer.
#pragma once
#include "core/crypto.hpp"
#include "core/http_client.hpp"
#include "geojson_data/layer_context.hpp"
#include "support.hpp"
#include "tests/fakes/fake_http_server.hpp"
#include "tests/fakes/fake_s3_listing.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace skarvel::testing {

/// A FeatureCollection of one point named `name`.
inline std::string feature_collection(const std::string& name) {
  return R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":")" + name +
         R"("},"geometry":{"type":"Point","coordinates":[2.5,48.25]}}]})";
}

/// A scripted answer of `status` with `body`.
inline fakes::ScriptedResponse answer(int status, std::string body,
                                      std::chrono::milliseconds delay = std::chrono::milliseconds{0}) {
  fakes::ScriptedResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  r.delay = delay;
  return r;
}

inline const std::string kExportsPath = "/openaip-system-exports/";

class LayerRunFixture : public LayerFolder {
 protected:
  void SetUp() override {
    LayerFolder::SetUp();
    ctx.sources.endpoints.aero_base = server.base_url() + "/oaci/v1";
    ctx.sources.endpoints.openaip_exports = server.base_url();
    ctx.sources.client = [c = client] { return c; };
    ctx.dir = [d = dir] { return d; };
    ctx.cancel = &cancel;
    ctx.install_map_pack = [this](std::string country) -> boost::asio::awaitable<geojson_data::MapPackResult> {
      {
        std::lock_guard lock(mutex);
        map_calls.push_back(country);
      }
      co_return map_result;
    };
    ctx.remove_map_pack = [this](const std::string& country) {
      std::lock_guard lock(mutex);
      removed_map_packs.push_back(country);
      return map_pack_installed;
    };
  }

  /// Publishes FR's openAIP layers `keys` in the listing and serves their files.
  void publish_openaip(const std::vector<std::string>& keys) {
    std::vector<fakes::ListedObject> objects;
    for (const auto& k : keys) {
      const std::string file = "fr_" + k + ".geojson";
      objects.push_back({file, std::to_string(feature_collection(k).size())});
      serve(kExportsPath + file, feature_collection(k));
    }
    fakes::serve_s3_listing(server, kExportsPath, {{objects}});
  }
  /// The manifest's FR package (cycle 2605) with `files` as written ({"key":...} objects).
  void publish_manifest(const std::string& files) {
    server.on("/oaci/v1/aero-manifest.json",
              answer(200, R"({"countries":{"FR":{"cycle":"2605","files":[)" + files + "]}}}"));
  }
  /// An SIA file of the manifest, served, with its digest written as "sha256:" and capitals.
  std::string sia_file(const std::string& key) {
    const std::string body = feature_collection(key);
    std::string digest = crypto::sha256_hex(body);
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    serve("/oaci/v1/aero/FR/fr_" + key + ".geojson", body);
    return R"({"key":")" + key + R"(","path":"aero/FR/fr_)" + key + R"(.geojson","sha256":"sha256:)" + digest +
           R"("})";
  }
  void serve(const std::string& path, std::string body, int status = 200) {
    server.on(path, answer(status, std::move(body)));
  }
  /// GET requests for layer files (catalogue requests left out).
  std::size_t file_requests() const {
    std::size_t n = 0;
    for (const auto& r : server.requests())
      if (r.path.ends_with(".geojson")) ++n;
    return n;
  }
  std::size_t map_call_count() {
    std::lock_guard lock(mutex);
    return map_calls.size();
  }

  fakes::FakeHttpServer server;
  std::shared_ptr<HttpClient> client = std::make_shared<HttpClient>();
  std::atomic<bool> cancel{false};
  geojson_data::LayerContext ctx;
  std::mutex mutex;
  std::vector<std::string> map_calls, removed_map_packs;
  geojson_data::MapPackResult map_result{geojson_data::MapPackOutcome::Installed, {}};
  bool map_pack_installed = false;
};

/// Waits on the caller's executor, without blocking its thread.
inline boost::asio::awaitable<void> pause(std::chrono::milliseconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace skarvel::testing
