// Large images: their forms worked on by several threads at once, each
// form's whole work on one thread, merged in the order of the forms on the
// calling one.
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "extract/delphi_resource.h"
#include "platform/file_output.h"
#include "platform/last_error.h"
#include "platform/processors.h"

namespace formdig {

bool TDelphiResource::FormsWriteApart() const {
  std::unordered_set<std::string> stems;
  stems.reserve(static_cast<std::size_t>(FResourceNames.Count()));
  for (const std::string& name : FResourceNames.Lines())
    if (!stems.insert(FormUnitStem(name)).second) return false;
  return true;
}

bool TDelphiResource::OutputFolderReady() {
  const std::string saved = FSaveDir;
  try {
    PrepareOutputFolder(true);  // its leftovers removed by a worker
    return true;
  } catch (const Exception&) {
    FSaveDir = saved;  // the run one by one fails there, as it fails
    return false;
  }
}

std::thread TDelphiResource::SweepFolderEarly() {
  FSweptFolder.clear();
  if (FJobs <= 1 || FObserver) return {};
  std::string folder = OutputFolderPath();
  // A folder made ready before was cleared then; a new one has nothing.
  if (folder == FFolder || !DirectoryExists(folder)) return {};
  try {
    std::thread sweep = StartSpreadThread(0, [folder] { RemoveLeftoverTemporaries(folder); });
    FSweptFolder = std::move(folder);
    return sweep;
  } catch (const std::system_error&) {
    return {};  // no thread to be had: the folder is cleared when made ready
  }
}

bool TDelphiResource::ExtractFormsInParallel(int count) {
  // What a form's work left, until it is merged. Only the thread that
  // merges waits, and only on the one form it merges next: a form's
  // worker wakes it by that form's own flag, never anyone else.
  struct Slot {
    std::atomic<int> done{0};
    FormWork work;  // without its text
    bool result = true;
    std::exception_ptr failure;  // what ended its saving, as it would end a one-by-one run
    std::uint32_t failure_code = 0;
  };
  const auto forms = static_cast<std::size_t>(count);
  std::vector<Slot> slots(forms);
  const LoadedProgram* program = ModuleProgram(FModule);
  std::atomic<int> next{0};
  // No form after one whose saving failed is started: a one-by-one run ends there.
  std::atomic<int> first_failure{count};
  // The error code a one-by-one run's conversions would find on its thread.
  const std::uint32_t last_error = GetLastError();

  const auto work_on = [&](int i, FormWork& mine) {
    Slot& slot = slots[static_cast<std::size_t>(i)];
    if (i < first_failure.load(std::memory_order_relaxed)) {
      SetLastError(last_error);
      mine.Reset();
      const std::string& name = FResourceNames[i];
      try {
        if (const auto data = program->FindResource(RT_RCDATA, name)) slot.result = ProcessForm(mine, nullptr, name, *data);
      } catch (...) {
        slot.failure = std::current_exception();
        slot.failure_code = GetLastError();
        for (int seen = first_failure.load(); i < seen && !first_failure.compare_exchange_weak(seen, i);) {
        }
      }
      slot.work.saved = mine.saved;
      slot.work.errors.swap(mine.errors);
      slot.work.files.swap(mine.files);
    }
    slot.done.store(1, std::memory_order_release);
    slot.done.notify_one();
  };

  FInParallel = true;
  std::vector<std::thread> threads;
  // Ends the workers however the merging ends.
  struct Join {
    std::atomic<int>& next;
    int count;
    std::vector<std::thread>& threads;
    bool& in_parallel;
    ~Join() {
      next.store(count);
      for (auto& thread : threads) thread.join();
      in_parallel = false;
    }
  } join{next, count, threads, FInParallel};
  const int jobs = static_cast<int>(std::min<unsigned>(FJobs, static_cast<unsigned>(count)));
  for (int t = 1; t < jobs; ++t) {
    try {
      threads.push_back(StartSpreadThread(static_cast<unsigned>(t - 1), [&, first = t == 1] {
        // Reading a large folder for a killed run's temporaries costs as
        // much as many forms: where it was not done while the program was
        // read, the first worker does it while the others start on them.
        if (first) RemoveLeftovers();
        FormWork mine;
        for (int i; (i = next.fetch_add(1)) < count;) work_on(i, mine);
      }));
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those running do the work
    }
  }

  if (threads.empty()) RemoveLeftovers();
  // This thread works on forms too while any is left, and merges each form
  // as soon as it and every form before it are done.
  bool result = true;
  for (int merged = 0; merged < count;) {
    Slot& slot = slots[static_cast<std::size_t>(merged)];
    if (slot.done.load(std::memory_order_acquire) == 0) {
      const int i = next.fetch_add(1);
      if (i < count) {
        work_on(i, FWork);
        continue;
      }
      slot.done.wait(0, std::memory_order_acquire);
    }
    MergeForm(slot.work);
    if (!slot.result) result = false;
    if (slot.failure) {
      SetLastError(slot.failure_code);
      std::rethrow_exception(slot.failure);
    }
    slot.work = FormWork();
    ++merged;
  }
  return result;
}

}  // namespace formdig
