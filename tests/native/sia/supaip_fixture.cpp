/*
 * Builds the pages and the loopback server that the supplement tests run against. Rows become
 * HTML, the HTML becomes a list page, and that page is scripted on one HTTPS fake that plays all
 * three upstream origins. Requests then go through the local routes, which start with the default
 * context on the first request; a test that wants other settings must start the routes itself
 * beforehand. The clock handed to the routes reads an offset owned by the fixture, so cache ages
 * change only when a test moves it.
 */
#include "supaip_fixture.hpp"

#include "core/json.hpp"

namespace skarvel::sia::testing {
namespace {

// The search restarts at the beginning after each replacement, so `site` must not itself hold
// "{site}" or the loop would not end. An empty `site` just removes the marker.
std::string replace_site(std::string s, const std::string& site) {
  for (auto at = s.find("{site}"); at != std::string::npos; at = s.find("{site}")) s.replace(at, 6, site);
  return s;
}

std::string box(const char* name, bool ticked) {
  return std::string("<input type=\"checkbox\" name=\"") + name + "\" disabled" + (ticked ? " checked" : "") + ">";
}

}  // namespace

std::string row_html(const ListRow& r, const std::string& site) {
  // The text starts with the end of the opening tag, because list_page has already written `<tr
  // class="tr_ligne_document`. Tests of the row parser pass this cut form to it directly.
  return "\">\n  <td class=\"td_lien\"><a class=\"lien_sup_aip\" href=\"" + replace_site(r.href, site) +
         "\" target=\"_blank\"><b>" + r.number + "</b> <span>" + r.title +
         "</span></a></td>\n  <td class=\"td_date_ligne_document\">Valide du <strong class=\"date\">" + r.from +
         "</strong> au <strong>" + r.to + "</strong><br>" + box("IFR", r.ifr) + " IFR " + box("VFR", r.vfr) +
         " VFR " + box("AIRAC", r.airac) + " AIRAC</td>\n</tr>\n";
}

std::string list_page(const std::vector<ListRow>& rows, const std::string& site) {
  std::string page = "<!DOCTYPE html><html><head><title>SUP AIP</title></head><body><table>\n"
                     "<tr class=\"tr_entete\"><th>Document</th><th>Validité</th></tr>\n";
  for (const auto& r : rows) page += "<tr class=\"tr_ligne_document" + row_html(r, site);
  return page + "</table></body></html>\n";
}

fakes::ScriptedResponse reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
  fakes::ScriptedResponse r;
  r.status = status;
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

SupAipTest::SupAipTest()
    : site(std::make_unique<fakes::FakeHttpServer>(fakes::FakeHttpServerOptions{.tls = true})),
      site_url(site->base_url()) {
  HttpClientOptions options;
  options.ca_file = site->ca_file();
  client_ = std::make_shared<HttpClient>(options);
}

SiaContext SupAipTest::context() {
  SiaContext ctx;
  ctx.endpoints.sia_site = site_url;
  ctx.endpoints.sofia = site_url;
  ctx.endpoints.eaip = site_url;
  ctx.client = [c = client_] { return c; };
  ctx.pdf_text_helper = SKARVEL_PDFTEXT_PATH;
  ctx.limits.pdf_text.wall = std::chrono::seconds(20);
  const auto start = std::chrono::steady_clock::now();
  // Real time does not flow here: the instant is the start plus the offset, so a test can stop
  // exactly one second before a limit. The offset is held by shared pointer, which keeps it alive
  // as long as a copy of the clock exists.
  ctx.now = [start, holder = offset_] { return start + std::chrono::seconds(holder->load()); };
  return ctx;
}

void SupAipTest::start(const SiaContext& ctx) {
  local = serve_sia_routes(ctx);
}

HttpResponse SupAipTest::get(const std::string& target) {
  if (!local) start(context());
  return webview_get(*browser_, *local, target);
}

void SupAipTest::serve_list(const std::vector<ListRow>& rows) {
  site->on(kListPath, reply(200, list_page(rows, site_url), {{"Content-Type", "text/html; charset=utf-8"}}));
}

void SupAipTest::serve_supplement(const std::string& path, const std::string& pdf) {
  serve_list({ListRow{"045/26", "Zones réglementées temporaires", "{site}" + path}});
  site->on(path, reply(200, pdf, {{"Content-Type", "application/pdf"}}));
}

// Reads the running fake, so a test that stops the site must take its counts before doing so.
std::size_t SupAipTest::requests_to(const std::string& path) const {
  std::size_t n = 0;
  for (const auto& r : site->requests()) n += r.path == path;
  return n;
}

std::string SupAipTest::error_of(const HttpResponse& r) const {
  auto doc = json::parse(r.body).as_object();
  EXPECT_EQ(doc.size(), 1u);
  return std::string(doc.at("error").as_string());
}

}  // namespace skarvel::sia::testing
