// The updater: the manifest of this platform, the signed package, its installation.
#pragma once
#include "app_update/manifest.hpp"
#include "app_update/minisign.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace skarvel {
class HttpClient;
}

namespace skarvel::app_update {

struct UpdaterSettings {
  /// Manifest address; "{{target}}" and "{{arch}}" are replaced by the running system.
  std::string endpoint;
  /// The minisign public key packages must be signed with (base64 of its text form).
  std::string public_key;
  /// Absolute path of the program file that an installation replaces.
  std::string install_target;
  /// Extra CA bundle (tests only); empty = the system's store.
  std::string ca_file;
};

/// The built-in endpoint and key, replacing `install_target`.
[[nodiscard]] UpdaterSettings builtin_updater_settings(std::string install_target);

/// "linux" and the processor the program was built for ("x86_64", "aarch64", ...).
[[nodiscard]] std::string_view updater_target() noexcept;
[[nodiscard]] std::string_view updater_arch() noexcept;

/// Called for each received piece: bytes so far, and the announced length when given.
using ChunkProgress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  /// Throws std::runtime_error ("invalid minisign public key", or the client's text).
  explicit Updater(UpdaterSettings settings);
  ~Updater();

  /// Fetches the manifest (20 s in all) and answers its release when it is newer than
  /// `current_version`. Throws std::runtime_error with the updater's text.
  boost::asio::awaitable<std::optional<ReleaseManifest>> check(std::string current_version);

  /// Downloads the package of `release` within `timeout`, reporting each piece, and checks
  /// its signature and the version of its trusted comment. Answers the verified bytes.
  /// Throws std::runtime_error with the updater's text.
  boost::asio::awaitable<std::shared_ptr<const std::string>> download(ReleaseManifest release,
                                                                     std::chrono::seconds timeout,
                                                                     ChunkProgress on_chunk);

  /// Writes the verified bytes in place of the program file. Blocking. Throws std::runtime_error.
  void install(const std::string& package) const;

  const UpdaterSettings& settings() const noexcept { return settings_; }

 private:
  UpdaterSettings settings_;
  MinisignPublicKey key_;
  std::shared_ptr<HttpClient> client_;
};

/// Puts `package` at `target`: written and flushed in a private folder of the target's folder,
/// given the target's mode (0755 when new), read back, then renamed into place with the
/// ".previous" rule. Throws std::runtime_error ("failed to install the update: ...").
void install_package(const std::string& target, std::string_view package);

}  // namespace skarvel::app_update
