#include "app/shell_commands.hpp"

#include "app/config.hpp"
#include "core/app_context.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/platform_async.hpp"
#include "core/runtime.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace skarvel {

namespace {

// Writes the text as it is to the chosen path, creating or truncating it. Returns the
// system's error text, or empty on success. A partial file is left as it is.
std::string write_text_file(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::strerror(errno);
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string err = std::strerror(errno);
      ::close(fd);
      return err;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return std::strerror(errno);
  return {};
}

// Built outside the coroutine: GCC 12 mishandles initializer lists inside coroutine frames.
SaveDialogOptions json_dialog_options(std::string default_name) {
  SaveDialogOptions opts;
  opts.default_name = std::move(default_name);
  opts.filter_name = "JSON";
  opts.extensions.push_back("json");
  return opts;
}

asio::awaitable<CommandReply> save_json(AppContext& ctx, CommandArgs args) {
  auto path = co_await ask_save_path(ctx.platform(), json_dialog_options(args.string("defaultName")));
  if (!path) co_return boost::json::value(false);
  std::string content = args.string("content");
  std::string err = co_await run_blocking([p = *path, c = std::move(content)] { return write_text_file(p, c); });
  if (!err.empty()) throw CommandError(err);
  co_return boost::json::value(true);
}

}  // namespace

void register_shell_commands(CommandTable& table) {
  table.add_sync("is_dev_mode", {}, [](AppContext&, const CommandArgs&) -> CommandReply {
    return boost::json::value(is_dev_build());
  });
  table.add_async("save_json", {{"defaultName", ArgType::String}, {"content", ArgType::String}}, save_json);
}

}  // namespace skarvel
