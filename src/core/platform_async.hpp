// Awaitable forms of the Platform's callback operations.
#pragma once
#include "core/platform.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace skarvel {

/// Opens the save dialog and resumes the caller on its executor with the chosen path, or
/// nothing when the pilot cancelled.
inline boost::asio::awaitable<std::optional<std::string>> ask_save_path(Platform& platform,
                                                                        SaveDialogOptions opts) {
  namespace asio = boost::asio;
  // The completion may resume this coroutine on another thread before the initiation
  // returns: the initiation keeps nothing of its own after handing the request over.
  // (Named locals only: GCC 12 destroys temporaries of a co_await expression twice.)
  auto shared = std::make_shared<SaveDialogOptions>(std::move(opts));
  auto initiation = [&platform, shared](auto handler) {
    auto h = std::make_shared<decltype(handler)>(std::move(handler));
    platform.save_dialog(*shared, [h](std::optional<std::string> path) {
      auto ex = asio::get_associated_executor(*h);
      asio::post(ex, [h, path = std::move(path)]() mutable { (*h)(std::move(path)); });
    });
  };
  auto pending = asio::async_initiate<const asio::use_awaitable_t<>, void(std::optional<std::string>)>(
      std::move(initiation), asio::use_awaitable);
  std::optional<std::string> chosen = co_await std::move(pending);
  co_return chosen;
}

}  // namespace skarvel
