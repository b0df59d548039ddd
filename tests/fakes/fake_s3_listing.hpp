// A bucket listing in the S3 ListObjectsV2 form ("list-type=2"), served page by page by a
// FakeHttpServer: page i answers the request that carries the continuation token of page
// i-1; a request without a token gets the first page.
#pragma once
#include "tests/fakes/fake_http_server.hpp"

#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace skarvel::fakes {

struct ListedObject {
  std::string key;
  std::optional<std::string> size;  // the Size element's text as written; none: no element
};

struct ListingPageSpec {
  ListingPageSpec() = default;
  ListingPageSpec(std::vector<ListedObject> objects_, std::string next_token_ = {},
                  std::optional<ScriptedResponse> instead_ = {})
      : objects(std::move(objects_)), next_token(std::move(next_token_)), instead(std::move(instead_)) {}
  std::vector<ListedObject> objects;
  /// Token announced for the next page (escaped in the XML); empty: "tok-<index>".
  std::string next_token;
  /// When set, answered instead of the page (a failure on that page).
  std::optional<ScriptedResponse> instead;
};

/// The XML of one page; `truncated` writes IsTruncated "true" and NextContinuationToken.
[[nodiscard]] std::string s3_listing_xml(const std::vector<ListedObject>& objects, bool truncated,
                                         const std::string& next_token);

/// Text with the five XML entities escaped.
[[nodiscard]] std::string xml_escape(const std::string& text);

/// Query parameter `name` form-decoded ("+" is a space), or nothing.
[[nodiscard]] std::optional<std::string> query_param(const std::string& query, const std::string& name);

/// Serves the pages at `path`; every page but the last is truncated. A token that names no
/// page, or a request without "list-type=2", is answered 400.
void serve_s3_listing(FakeHttpServer& server, const std::string& path, std::vector<ListingPageSpec> pages);

}  // namespace skarvel::fakes
