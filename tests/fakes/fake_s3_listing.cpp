/*
 * Builds S3-style listing XML and serves a fixed sequence of pages linked by continuation tokens.
 * A request's token is decoded by query_param and compared with the tokens of the pages before the
 * last; a match on page i selects page i+1, whose XML then announces its own token. The page list
 * is shared and constant, so the handler keeps no position between requests and a client may ask
 * for the same page again.
 */
#include "tests/fakes/fake_s3_listing.hpp"

#include <memory>

namespace skarvel::fakes {
namespace {

// Returns -1 for a character that is not a hex digit, which form_decode uses as its validity test.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes are copied as they stand instead of failing: "%2F" gives 2*16+15 = 47, a
// slash, while "100%" and "%zz" come out unchanged.
std::string form_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Used both to announce a token and to recognise it, so the two agree. Page 0 without its own
// token announces "tok-0", which leads to page 1.
std::string token_of(const std::vector<ListingPageSpec>& pages, std::size_t i) {
  return pages[i].next_token.empty() ? "tok-" + std::to_string(i) : pages[i].next_token;
}

}  // namespace

// A single pass over the input, so the ampersands it writes are not escaped again.
std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string s3_listing_xml(const std::vector<ListedObject>& objects, bool truncated, const std::string& next_token) {
  std::string xml = "<?xml version='1.0' encoding='UTF-8'?>"
                    "<ListBucketResult xmlns=\"http://doc.s3.amazonaws.com/2006-03-01\">"
                    "<Name>openaip-system-exports</Name><Prefix></Prefix>"
                    "<KeyCount>" + std::to_string(objects.size()) + "</KeyCount><MaxKeys>1000</MaxKeys>";
  xml += truncated ? "<IsTruncated>true</IsTruncated>" : "<IsTruncated>false</IsTruncated>";
  for (const auto& o : objects) {
    xml += "<Contents><Key>" + xml_escape(o.key) + "</Key><Generation>1712345678901234</Generation>"
           "<LastModified>2026-03-19T08:05:00.000Z</LastModified><ETag>\"d41d8cd98f00b204e9800998ecf8427e\"</ETag>";
    // The size is free text, so a listing can carry a value that is not a number; without one the
    // element is left out.
    if (o.size) xml += "<Size>" + xml_escape(*o.size) + "</Size>";
    xml += "</Contents>";
  }
  if (truncated) xml += "<NextContinuationToken>" + xml_escape(next_token) + "</NextContinuationToken>";
  xml += "</ListBucketResult>";
  return xml;
}

// Splits on "&" before decoding, so an encoded "%26" inside a value does not end it. The first
// match wins, and a name without "=" gives an empty string, unlike an absent name, which gives
// nothing.
std::optional<std::string> query_param(const std::string& query, const std::string& name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string part = query.substr(start, end - start);
    const auto eq = part.find('=');
    if (form_decode(part.substr(0, eq)) == name)
      return eq == std::string::npos ? std::string() : form_decode(part.substr(eq + 1));
    // At the last part, end is query.size(), so start passes it and the loop stops.
    start = end + 1;
  }
  return std::nullopt;
}

void serve_s3_listing(FakeHttpServer& server, const std::string& path, std::vector<ListingPageSpec> pages) {
  auto shared = std::make_shared<const std::vector<ListingPageSpec>>(std::move(pages));
  server.on(path, [shared](const RecordedRequest& req) {
    const auto& pages = *shared;
    ScriptedResponse bad{400, {{"Content-Type", "application/xml"}}, "<Error><Code>InvalidArgument</Code></Error>"};
    if (query_param(req.query, "list-type") != std::optional<std::string>("2")) return bad;
    std::size_t index = 0;
    if (auto token = query_param(req.query, "continuation-token")) {
      // pages.size() marks a token not found. The last page is left out of the search because it
      // announces no token.
      index = pages.size();
      for (std::size_t i = 0; i + 1 < pages.size(); ++i)
        if (token_of(pages, i) == *token) index = i + 1;
      if (index == pages.size()) return bad;
    }
    // Reached with an empty page list, where even a request without a token gets 400.
    if (index >= pages.size()) return bad;
    // Tested after the token is resolved, so the replacement is answered only to a request that
    // reaches this page.
    if (pages[index].instead) return *pages[index].instead;
    const bool truncated = index + 1 < pages.size();
    return ScriptedResponse{200, {{"Content-Type", "application/xml; charset=UTF-8"}},
                            s3_listing_xml(pages[index].objects, truncated, truncated ? token_of(pages, index) : "")};
  });
}

}  // namespace skarvel::fakes
