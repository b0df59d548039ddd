#include "core/app_context.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/platform_async.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "pdf_staging/pdf_staging.hpp"
#include "pdf_staging/store.hpp"

#include <memory>
#include <system_error>

namespace skarvel::pdf_staging {
namespace {

// Built outside the coroutine (no initializer lists in coroutine frames).
SaveDialogOptions pdf_dialog_options(std::string default_name) {
  SaveDialogOptions opts;
  opts.default_name = std::move(default_name);
  opts.filter_name = "PDF";
  opts.extensions.push_back("pdf");
  return opts;
}

// Writes the document beside the chosen path and renames it into place, so that a failed
// write leaves an existing file whole. Returns the system's error text, or empty.
std::string write_pdf_file(const std::string& path, const std::string& bytes) {
  try {
    fs::write_file_atomic(path, bytes);
    return {};
  } catch (const std::system_error& e) {
    return e.code().message();
  }
}

asio::awaitable<CommandReply> save_pdf(AppContext& ctx, CommandArgs args) {
  auto taken = take_staged_pdf(args.uint("stagedId"));
  if (!taken) throw CommandError("PDF introuvable ou expiré : relancez la génération.");
  auto document = std::make_shared<const std::string>(std::move(*taken));
  auto path = co_await ask_save_path(ctx.platform(), pdf_dialog_options(plain_default_name(args.string("defaultName"))));
  if (!path) co_return boost::json::value(nullptr);
  std::string err = co_await run_blocking([p = *path, document] { return write_pdf_file(p, *document); });
  if (!err.empty()) throw CommandError(err);
  co_return boost::json::value(text::to_valid_utf8(*path));
}

}  // namespace

std::string plain_default_name(std::string_view name) {
  if (auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  return fs::is_plain_file_name(name) ? std::string(name) : std::string();
}

void register_pdf_staging_commands(CommandTable& table) {
  table.add_async("save_pdf", {{"defaultName", ArgType::String}, {"stagedId", ArgType::UInt}}, save_pdf);
}

}  // namespace skarvel::pdf_staging
