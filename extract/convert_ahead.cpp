// Large images: their forms converted on other threads while this one saves
// the forms before them, in order.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "extract/delphi_resource.h"

namespace formdig {

bool TDelphiResource::ExtractFormsConvertingAhead(TStringList& lines, int count) {
  // At most this many converted texts wait for saving at any time.
  constexpr int kWindow = 64;
  struct Slot {
    bool ready = false;
    std::optional<std::string> text;  // empty when the conversion raised
  };
  std::vector<Slot> slots(static_cast<std::size_t>(count));
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<int> next{0};
  int saved = 0;  // forms saved so far, under mutex
  std::atomic<bool> stop{false};
  const FormTextOptions options = TextOptions();

  const auto convert = [&] {
    for (int i; (i = next.fetch_add(1)) < count && !stop;) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return i < saved + kWindow || stop; });
      }
      std::optional<std::string> text;
      const auto data = FindResourceData(FModule, RT_RCDATA, FResourceNames[i]);
      if (data) {
        try {
          std::string converted;
          ObjectBinaryToText(*data, converted, options);
          text = std::move(converted);
        } catch (const Exception&) {
        }
      }
      std::lock_guard lock(mutex);
      slots[static_cast<std::size_t>(i)] = {true, std::move(text)};
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < FJobs && static_cast<int>(t) <= count; ++t) threads.emplace_back(convert);

  bool result = true;
  try {
    for (int i = 0; i < count; ++i) {
      Slot slot;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return slots[static_cast<std::size_t>(i)].ready; });
        slot = std::move(slots[static_cast<std::size_t>(i)]);
      }
      if (!SaveConvertedForm(lines, FResourceNames[i], slot.text ? &*slot.text : nullptr)) result = false;
      std::lock_guard lock(mutex);
      saved = i + 1;
      changed.notify_all();
    }
  } catch (...) {
    // A file that cannot be saved ends the run as it would one by one.
    stop = true;
    changed.notify_all();
    for (auto& thread : threads) thread.join();
    throw;
  }
  for (auto& thread : threads) thread.join();
  return result;
}

}  // namespace formdig
