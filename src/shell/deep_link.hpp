// Deep links: the arguments of a launch that are URLs of one of our schemes.
#pragma once
#include <string>
#include <vector>

namespace skarvel::shell {

/// The arguments that parse as absolute URLs whose scheme (case-insensitive) is one of
/// `schemes`, in their order and as given; everything else is skipped.
[[nodiscard]] std::vector<std::string> deep_link_urls(const std::vector<std::string>& args,
                                                      const std::vector<std::string>& schemes);

}  // namespace skarvel::shell
