// The synchronisation functions of the fake account backend: sync:push and sync:pull over an
// in-memory account. Each record kind keeps the last version of every document with a
// sequence number; a push whose record is older than the account's gets that version back as
// a conflict; a pull answers the records after each cursor, at most `limit` per kind.
#pragma once
#include "tests/fakes/fake_convex.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace skarvel::fakes {

class FakeSyncBackend {
 public:
  /// Installs sync:push and sync:pull on `convex` (which must outlive this object).
  explicit FakeSyncBackend(FakeConvex& convex);

  /// Stores a record of `kind` ("navigations", "aircraft", "waypoints", "tracks", "settings")
  /// as if another installation had pushed it; its id comes from the kind's id field.
  void put(std::string_view kind, bj::object record);
  /// The account's version of a document, or nothing.
  [[nodiscard]] std::optional<bj::object> record(std::string_view kind, std::string_view id) const;
  /// The account's sequence counter (the cursor after the newest record).
  [[nodiscard]] std::int64_t seq() const;

  /// Calls whose bearer token this refuses answer the "tokenExpired" error.
  void set_token_check(std::function<bool(const std::optional<std::string>&)> accept);
  /// Runs when a push arrives, before it is processed.
  void on_push(std::function<void(const BackendCall&)> hook);

 private:
  struct Entry {
    bj::object record;
    std::int64_t time = 0;  // updatedAt, or deletedAt for a deletion
    std::int64_t seq = 0;
  };
  using Kind = std::map<std::string, Entry, std::less<>>;

  bj::value push(const BackendCall& call);
  bj::value pull(const BackendCall& call);
  bool refused(const BackendCall& call);
  void store(Kind& kind, const std::string& id, bj::object record, std::int64_t time);

  mutable std::mutex mutex_;
  std::map<std::string, Kind, std::less<>> kinds_;
  std::int64_t seq_ = 0;
  std::function<bool(const std::optional<std::string>&)> accept_;
  std::function<void(const BackendCall&)> push_hook_;
};

}  // namespace skarvel::fakes
