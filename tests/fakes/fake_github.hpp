// A loopback stand-in for the code-hosting REST API over HTTPS (test CA): one repository with
// its Git data (references, blobs, trees, commits), the issues endpoint, a bearer token
// check and a record of every request. Any path can still be scripted on http() directly.
#pragma once
#include "tests/fakes/fake_http_server.hpp"

#include <boost/json/value.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace skarvel::fakes {

namespace bj = boost::json;

class FakeGithub {
 public:
  /// `repository` "owner/name" as it appears in request paths; the default branch holds one
  /// commit. Requests must carry "Authorization: Bearer <token>", else 401.
  FakeGithub(std::string repository, std::string token, std::string default_branch = "main");
  ~FakeGithub();
  FakeGithub(const FakeGithub&) = delete;
  FakeGithub& operator=(const FakeGithub&) = delete;

  std::string api_url() const;  // "https://127.0.0.1:<port>"
  std::string ca_file() const;
  FakeHttpServer& http();

  /// Serves the references of `branch`, whose name appears in paths as `encoded`
  /// (percent-encoded); it does not exist until created through POST git/refs.
  void serve_branch(const std::string& branch, const std::string& encoded);
  /// Makes `branch` exist now, on a commit of its own.
  void create_branch(const std::string& branch);
  /// Head commit of `branch`, or nothing.
  std::optional<std::string> head(const std::string& branch) const;
  /// Files of the commit's tree (path -> Base64 content), base trees included.
  std::map<std::string, std::string> files(const std::string& commit) const;
  /// Message and parents of a commit.
  std::string commit_message(const std::string& commit) const;

  /// The repository path of a request: "/repos/<repository>/" + suffix (the repository
  /// itself with its final "/").
  std::string path(const std::string& suffix) const;
  /// Requests received, each as "METHOD suffix" (suffix relative to the repository, "" for
  /// the repository itself).
  std::vector<std::string> calls() const;
  /// Bodies of the POSTs to issues, parsed.
  std::vector<bj::value> issue_posts() const;
  /// Issues answered 422 "Validation Failed" (after being recorded): those carrying labels
  /// (as for an unknown label), or all.
  enum class Refusal { none, labelled, all };
  void refuse_issues(Refusal refusal);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace skarvel::fakes
