// The judgement of a NOR dump, a drive image or an update bundle: a kind
// and a message for the user. Checks never fail; they return a verdict.
#pragma once

#include <string>
#include <string_view>

namespace inspect {

struct Verdict {
  enum class Kind { Ok, NotThisMachine, Unreadable };

  static Verdict ok(std::string message) { return {Kind::Ok, std::move(message)}; }
  static Verdict not_this_machine(std::string message) { return {Kind::NotThisMachine, std::move(message)}; }
  static Verdict unreadable(std::string message) { return {Kind::Unreadable, std::move(message)}; }

  bool is_ok() const { return kind == Kind::Ok; }
  // The report's column: "OK  ", "NOT THIS MACHINE" or "UNREADABLE".
  std::string_view label() const;

  bool operator==(const Verdict&) const = default;

  Kind kind;
  std::string message;  // may hold several lines, joined with LF
};

inline std::string_view Verdict::label() const {
  switch (kind) {
    case Kind::Ok:
      return "OK  ";
    case Kind::NotThisMachine:
      return "NOT THIS MACHINE";
    case Kind::Unreadable:
      break;
  }
  return "UNREADABLE";
}

}  // namespace inspect
