// Real PDF documents written by the tests: text pages in the standard Helvetica font, and
// a page whose compressed content stream expands into an enormous amount of text.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace skarvel::sia::testing {

/// One page per item; each line drawn in the given order, every line placed above the
/// previous one (so that only the content-stream order keeps them in this order). ASCII text.
[[nodiscard]] std::string make_text_pdf(const std::vector<std::vector<std::string>>& pages);

/// One page whose Flate-compressed content stream shows `expanded_bytes` of text: small on
/// the wire, huge for an extractor.
[[nodiscard]] std::string make_text_bomb_pdf(std::size_t expanded_bytes);

}  // namespace skarvel::sia::testing
