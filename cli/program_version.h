// The version formdig-cli reports: the one in its own file's version record.
#pragma once

#include <string>

namespace formdig {

// "0.6.9.25", from the record's fixed file version; empty when the
// program file carries no record.
std::string ProgramVersion();

}  // namespace formdig
