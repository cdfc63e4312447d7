// Conversion of binary form streams ("TPF0" ...) to their text form.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "form/code_page.h"
#include "form/float_text.h"
#include "platform/memory_stream.h"

namespace formdig {

struct FormTextOptions {
  // The ANSI code page of the strings: decides which bytes begin double-byte
  // characters when strings wrap.
  int code_page = 1252;
  FloatStyle float_style = FloatStyle::Classic;
};

// Appends the text of the stream to out. Raises EReadError on a broken
// stream; the text written before the failure stays in out.
void ObjectBinaryToText(std::span<const std::uint8_t> input, std::string& out,
                        const FormTextOptions& options = {});

// The same for a stream behind a 16-bit resource header (FF 0A 00 name ...);
// EInvalidImage when the header is not one of type RCDATA.
void ObjectResourceToText(std::span<const std::uint8_t> input, std::string& out,
                          const FormTextOptions& options = {});

// Reads from the input's position and writes at the output's position.
void ObjectResourceToText(TMemoryStream& input, TMemoryStream& output, const FormTextOptions& options = {});

// Length of the 16-bit resource header at the start of input; raises as
// ObjectResourceToText does when there is none.
std::size_t ResourceHeaderLength(std::span<const std::uint8_t> input);

}  // namespace formdig
