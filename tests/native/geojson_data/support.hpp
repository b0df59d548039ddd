// Shared pieces of the layer tests: a private application data folder, files in it, runs of
// coroutines, and a scope without the file-permission override of a privileged user.
#pragma once
#include "core/fs.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace skarvel::testing {

namespace stdfs = std::filesystem;

// Loopback fakes only: a proxy from the environment must never be asked.
inline const bool kNoProxyForLayers = (::setenv("no_proxy", "*", 1), ::setenv("NO_PROXY", "*", 1), true);

/// XDG_DATA_HOME pointed at a fresh folder for the test; the layer folder is `dir`.
class LayerFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = stdfs::temp_directory_path() / ("skarvel-layers-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(root);
    stdfs::create_directories(root);
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    dir = root / "fr.skarvel.vfr" / "geojson";
  }
  void TearDown() override {
    std::error_code ec;
    stdfs::permissions(dir, stdfs::perms::owner_all, ec);
    stdfs::remove_all(root, ec);
  }
  /// Writes a file of the layer folder (created when missing); `mtime` in Unix seconds.
  stdfs::path put(const std::string& name, const std::string& bytes, std::optional<long> mtime = std::nullopt) {
    stdfs::create_directories(dir);
    const auto path = dir / name;
    fs::write_file_atomic(path, bytes);
    if (mtime) {
      struct timespec times[2] = {{*mtime, 0}, {*mtime, 0}};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    return path;
  }
  std::string metadata_text() const { return fs::read_file(dir / "metadata.json"); }
  bool has_metadata() const { return stdfs::exists(dir / "metadata.json"); }

  stdfs::path root, dir;
};

/// Runs a coroutine to its end on a private context; rethrows what it threw.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> result;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr ep, T value) {
    if (ep) error = ep;
    else result = std::move(value);
  });
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

/// The error text of a coroutine that must fail.
template <class T>
std::string run_error(boost::asio::awaitable<T> task) {
  try {
    run(std::move(task));
  } catch (const std::exception& e) {
    return e.what();
  }
  ADD_FAILURE() << "no error";
  return {};
}

/// For its lifetime the calling thread obeys file modes as an ordinary user would, even when
/// the tests run as root: the permission overrides leave its effective capabilities.
class WithoutPermissionOverride {
 public:
  WithoutPermissionOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &header_, lowered);
  }
  ~WithoutPermissionOverride() { ::syscall(SYS_capset, &header_, saved_); }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
};

}  // namespace skarvel::testing
