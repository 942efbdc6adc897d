#include "link.h"

#include <fmt/format.h>

namespace emu {

std::string Phase::fmt() const {
  switch (kind) {
    case Kind::Booting: return fmt::format("Booting {{ target: {} }}", target);
    case Kind::Running: return "Running";
    case Kind::Off: return "Off";
    case Kind::Stopped: {
      std::string quoted = "Stopped(\"";
      for (char c : reason) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
      }
      return quoted + "\")";
    }
  }
  return {};
}

std::shared_ptr<Link> Link::create() { return std::make_shared<Link>(); }

void Link::push(const dravenna::WheelEvent& event) {
  const bool queued = inbox.with([&](Inbox& in) {
    // A dropped release or button would leave a finger or a button stuck;
    // only rotation is worth refusing.
    if (event.kind == dravenna::WheelEvent::Kind::Step && in.events.size() >= MAX_QUEUE) return false;
    in.events.push_back(event);
    return true;
  });
  if (!queued) out.with([](Out& o) { ++o.stats.input_dropped; });
}

void Link::command(Cmd cmd) {
  inbox.with([&](Inbox& in) { in.cmds.push_back(cmd); });
}

}  // namespace emu
