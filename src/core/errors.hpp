// Errors that cross a command boundary.
#pragma once
#include <boost/json/value.hpp>
#include <stdexcept>
#include <string>

namespace skarvel {

/// A command failure: its JSON value (a French text, or an {code, message} record) becomes
/// the rejection of the front end's call.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(std::string text)
      : std::runtime_error(text), value_(boost::json::string(text)) {}
  CommandError(boost::json::value value, std::string summary)
      : std::runtime_error(std::move(summary)), value_(std::move(value)) {}
  const boost::json::value& value() const noexcept { return value_; }

 private:
  boost::json::value value_;
};

/// The record error of the account and synchronisation commands.
[[nodiscard]] inline CommandError account_error(std::string code, std::string message) {
  boost::json::object o;
  o["code"] = code;
  o["message"] = message;
  return CommandError(boost::json::value(std::move(o)), message);
}

}  // namespace skarvel
