// Form pictures come from formdig-render, a program beside formdig-cli:
// drawing needs Qt, which the command line tool does not load otherwise.
#pragma once

#include <string>
#include <vector>

namespace formdig {

// The path of formdig-render in formdig-cli's own folder.
std::string RendererPath();

// Runs formdig-render with the arguments in place of this process; returns
// only when it cannot, with exit status 1 and a line on standard error.
int RunRenderer(const std::vector<std::string>& arguments);

// Runs it as a child, its output discarded, and waits: true when it drew
// every form.
bool RenderInto(const std::string& input, const std::string& folder, int code_page);

}  // namespace formdig
