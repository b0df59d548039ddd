// The SUP AIP routes on a loopback server, the SIA's web site played by an HTTPS fake that a
// test may stop; the list page written from rows.
#pragma once
#include "sia_fixture.hpp"

#include <optional>

namespace skarvel::sia::testing {

/// One row of the SIA's list page, as the site writes it.
struct ListRow {
  std::string number;  // inside <b>: "045/26"
  std::string title;
  std::string href;    // "{site}" is replaced by the fake's origin
  std::string from = "01/01/2026";
  std::string to = "31/12/2026";
  bool ifr = false, vfr = true, airac = false;
};

/// The row's text after the row marker, up to and including "</tr>".
std::string row_html(const ListRow& row, const std::string& site);
/// A list page holding the rows.
std::string list_page(const std::vector<ListRow>& rows, const std::string& site);

/// A scripted answer of the site.
fakes::ScriptedResponse reply(int status, std::string body,
                              std::vector<std::pair<std::string, std::string>> headers = {});

inline const std::string kListPath = "/documents/supaip/aip/id/6";

class SupAipTest : public ::testing::Test {
 protected:
  SupAipTest();
  SiaContext context();
  void start(const SiaContext& ctx);
  HttpResponse get(const std::string& target);
  /// The site answers this list page.
  void serve_list(const std::vector<ListRow>& rows);
  /// The site serves `pdf` at `path`, and a list holding supplement 045/26 pointing there.
  void serve_supplement(const std::string& path, const std::string& pdf);
  std::size_t requests_to(const std::string& path) const;
  std::string error_of(const HttpResponse& r) const;
  void advance(std::chrono::seconds s) { *offset_ += s.count(); }

  std::unique_ptr<fakes::FakeHttpServer> site;
  std::string site_url;  // kept after the site stops
  std::unique_ptr<server::Server> local;

 private:
  std::unique_ptr<HttpClient> browser_ = std::make_unique<HttpClient>();
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<std::atomic<long long>> offset_ = std::make_shared<std::atomic<long long>>(0);
};

}  // namespace skarvel::sia::testing
