// Form pictures come from formdig-render, a program beside formdig-cli:
// drawing needs Qt, which the command line tool does not load otherwise.
#pragma once

#include <string>
#include <vector>

#include "extract/input_file.h"

namespace formdig {

// The path of formdig-render in formdig-cli's own folder.
std::string RendererPath();

// Runs formdig-render with the arguments in place of this process; returns
// only when it cannot, with exit status 1 and a line on standard error.
int RunRenderer(const std::vector<std::string>& arguments);

// Runs it as children, their output discarded, and waits: true when they
// drew every form. The children are handed the streams (in a binary form
// file of them all, under $TMPDIR), never the program: nothing is loaded or
// unpacked again. The forms are split among up to jobs children, each of
// which reads them all for the ancestors of inherited forms; no more than
// jobs children of this process run at once, whichever thread starts them,
// and the pictures are those of a single child.
// ancestors: per form, the index of the form it inherits from (-1 for
// none), as the program's classes tell; empty to let the renderer find them.
bool RenderInto(const std::vector<FormEntry>& forms, const std::string& folder, int code_page, unsigned jobs,
                const std::vector<int>& ancestors = {});

}  // namespace formdig
