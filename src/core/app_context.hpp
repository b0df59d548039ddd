// Shared application state: one value per type for the life of the process.
#pragma once
#include "core/endpoints.hpp"

#include <any>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

namespace skarvel {

class Platform;

class AppContext {
 public:
  explicit AppContext(Endpoints endpoints, Platform* platform = nullptr)
      : platform_(platform), endpoints_(std::move(endpoints)) {}

  /// The shell; set once when the window loop starts (before any command is dispatched).
  Platform& platform() const {
    if (!platform_) throw std::logic_error("plateforme absente");
    return *platform_;
  }
  void set_platform(Platform* p) noexcept { platform_ = p; }
  const Endpoints& endpoints() const noexcept { return endpoints_; }

  /// Registers the value of type T. Throws std::logic_error when T is already registered.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) throw std::logic_error("état déjà enregistré");
  }

  /// The registered value of type T, or null when none is registered yet.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  /// The registered value of type T. Throws std::logic_error when it is missing.
  template <class T>
  std::shared_ptr<T> state() const {
    auto v = try_state<T>();
    if (!v) throw std::logic_error("état non enregistré");
    return v;
  }

 private:
  Platform* platform_;
  Endpoints endpoints_;
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace skarvel
