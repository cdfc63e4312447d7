// Form pictures come from formdig-render, a program beside formdig-cli:
// drawing needs Qt, which the command line tool does not load otherwise.
#pragma once

#include <string>
#include <vector>

namespace formdig {

// Whether formdig-render runs packers' stubs too (as this process does).
void SetRendererEmulation(bool on);

// The path of formdig-render in formdig-cli's own folder.
std::string RendererPath();

// Runs formdig-render with the arguments in place of this process; returns
// only when it cannot, with exit status 1 and a line on standard error.
int RunRenderer(const std::vector<std::string>& arguments);

// Runs it as children, their output discarded, and waits: true when they
// drew every form. The forms named are split among up to jobs children,
// and no more than jobs children of this process run at once, whichever
// thread starts them; the pictures are those of a single child.
bool RenderInto(const std::string& input, const std::string& folder, int code_page,
                const std::vector<std::string>& forms, unsigned jobs);

}  // namespace formdig
