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
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::optional<std::string>)>(
      [&platform, opts = std::move(opts)](auto handler) mutable {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        platform.save_dialog(std::move(opts), [h](std::optional<std::string> path) {
          auto ex = asio::get_associated_executor(*h);
          asio::post(ex, [h, path = std::move(path)]() mutable { (*h)(std::move(path)); });
        });
      },
      asio::use_awaitable);
}

}  // namespace skarvel
