// How handler code is shown: an annotated listing for people (the code
// command, the units' listings), `//` lines for a recovered method's body,
// and one JSON object per program.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "code/handler_code.h"

namespace formdig {

// "TForm1.Button1Click (Unit1)  0x00401050..0x00401066", then a line per
// instruction: address, bytes, instruction, "; " and the comment.
std::string HandlerListing(const HandlerCode& handler, bool is64);

// The body of a recovered method: what it calls by name, then its code,
// each line a `//` comment, so that the unit still compiles whatever the
// strings hold.
std::vector<std::string> HandlerBodyComment(const HandlerCode& handler, bool is64);

// {"path": ..., "handlers": [{"name", "address", "end", "events" (the
// form events naming it), "calls": [{"at", "target" (null when unknown),
// "name", "kind", "unverified" (only when true)}], "strings": [{"at",
// "text"}]}]}
nlohmann::ordered_json CodeJson(const std::string& path, const ProgramCode& code, bool is64);

}  // namespace formdig
