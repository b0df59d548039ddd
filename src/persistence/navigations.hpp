// Navigations: whole JSON documents with the projected columns name, nav_date, sort_order.
#pragma once
#include "persistence/db.hpp"

namespace skarvel::persistence {

inline constexpr const char* kNavigationWithoutId = "navigation sans id";

/// The answer of db_get_navigations: the JSON array of every stored document, by sort_order,
/// each text spliced in as stored when its form mark allows. Throws CommandError.
[[nodiscard]] std::string navigations_text(AppDb& db);
/// The same documents, every one through the reader. Throws CommandError.
[[nodiscard]] bj::array get_navigations(AppDb& db);

/// Replaces the whole list in one transaction; dropped ids get tombstones. Throws CommandError
/// and then leaves the table and the tombstones as they were.
void put_navigations(AppDb& db, const bj::array& navs);

/// Inserts or updates one document (its `id` is required). Throws CommandError.
void put_navigation(AppDb& db, const bj::value& nav);

}  // namespace skarvel::persistence
