/*
 * Writes at the stream's position, filling with zeros any gap between the old end and that
 * position.
 */
#include "platform/memory_stream.h"

namespace formdig {

void TMemoryStream::Write(std::string_view bytes) {
  if (position_ > bytes_.size()) bytes_.resize(position_, '\0');
  const std::size_t overlap = std::min(bytes.size(), bytes_.size() - position_);
  bytes_.replace(position_, overlap, bytes);
  position_ += bytes.size();
}

}  // namespace formdig
