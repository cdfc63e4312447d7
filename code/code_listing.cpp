#include "code/code_listing.h"

#include <cstdio>
#include <set>

#include "rtti/symbol_export.h"

namespace formdig {

namespace {

// Lays out address, bytes, instruction and comment in columns.
std::string Line(const CodeLine& line, bool is64, const char* prefix) {
  char address[24];
  // The widths are minimums: an address above 32 bits still prints whole in the short form, and 16
  // digits with the closing zero fit the buffer.
  std::snprintf(address, sizeof address, is64 ? "%016llx" : "%08llx", static_cast<unsigned long long>(line.address));
  std::string text = std::string(prefix) + address + "  ";
  // Bytes are padded to 20 characters; longer ones are kept whole and push the rest to the right.
  text += line.bytes.size() < 20 ? line.bytes + std::string(20 - line.bytes.size(), ' ') : line.bytes;
  text += "  " + line.instruction;
  if (!line.comment.empty()) {
    // Padded only when a comment follows, so other lines get no trailing blanks.
    if (line.instruction.size() < 40) text += std::string(40 - line.instruction.size(), ' ');
    text += " ; " + line.comment;
  }
  return text;
}

std::string Extent(const HandlerCode& handler, bool is64) {
  return FormatAddress(handler.address, is64) + ".." + FormatAddress(handler.end, is64);
}

std::string Events(const HandlerCode& handler) {
  std::string out;
  for (const std::string& event : handler.events) out += (out.empty() ? "; events: " : ", ") + event;
  return out;
}

}  // namespace

std::string HandlerListing(const HandlerCode& handler, bool is64) {
  std::string out = handler.name + (handler.unit.empty() ? "" : " (" + handler.unit + ")") + "  " + Extent(handler, is64);
  if (!handler.stopped.empty()) out += "  (stopped: " + handler.stopped + ")";
  for (std::size_t i = 0; i < handler.events.size(); ++i) out += (i ? ", " : "  events: ") + handler.events[i];
  out += "\n";
  for (const CodeLine& line : handler.lines) out += Line(line, is64, "  ") + "\n";
  return out;
}

std::vector<std::string> HandlerBodyComment(const HandlerCode& handler, bool is64) {
  std::size_t named = 0, labelled = 0;
  std::vector<std::string> lines;
  std::vector<std::string> called;
  std::set<std::string> seen;
  for (const CodeCall& call : handler.calls) {
    if (call.name.empty()) continue;
    // A unit's or a slot's label says where the code is, not what it is.
    if (call.kind == "unit" || call.kind == "slot") ++labelled;
    else ++named;
    if (seen.insert(call.name).second) called.push_back(call.name);
  }
  lines.push_back("  // code " + Extent(handler, is64) + ", " + std::to_string(handler.lines.size()) + " instructions, " +
                  std::to_string(handler.calls.size()) + " calls (" + std::to_string(named) + " named" +
                  (labelled ? ", " + std::to_string(labelled) + " labelled" : std::string()) + ")" +
                  (handler.stopped.empty() ? "" : "; stopped: " + handler.stopped) + Events(handler));
  if (!called.empty()) {
    lines.push_back("  // calls:");
    for (const std::string& name : called) lines.push_back("  //   " + name);
  }
  lines.push_back("  // machine code:");
  for (const CodeLine& line : handler.lines) lines.push_back(Line(line, is64, "  //  "));
  return lines;
}

nlohmann::ordered_json CodeJson(const std::string& path, const ProgramCode& code, bool is64) {
  using Json = nlohmann::ordered_json;
  Json out = {{"path", path}, {"handlers", Json::array()}};
  for (const HandlerCode& h : code.handlers) {
    Json handler = {{"name", h.name},           {"address", FormatAddress(h.address, is64)},
                    {"end", FormatAddress(h.end, is64)}, {"events", h.events},
                    {"calls", Json::array()},      {"strings", Json::array()}};
    for (const CodeCall& c : h.calls) {
      Json call = {{"at", FormatAddress(c.at, is64)},
                   {"target", c.target ? Json(FormatAddress(*c.target, is64)) : Json(nullptr)},
                   {"name", c.name},
                   {"kind", c.kind}};
      if (c.unverified) call["unverified"] = true;
      handler["calls"].push_back(std::move(call));
    }
    for (const CodeString& s : h.strings) handler["strings"].push_back({{"at", FormatAddress(s.at, is64)}, {"text", s.text}});
    if (!h.stopped.empty()) handler["stopped"] = h.stopped;
    out["handlers"].push_back(std::move(handler));
  }
  if (!code.error.empty()) out["error"] = code.error;
  return out;
}

}  // namespace formdig
