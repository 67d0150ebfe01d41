#include "fieldio/read_ahead.h"

#include <fenv.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>

#include "fieldio/field_limits.h"
#include "fieldio/getfld2.h"
#include "fieldio/label.h"
#include "fieldio/nc4to8.h"
#include "fieldio/recget.h"
#include "fieldio/recpk2.h"
#include "runtime/descriptor_io.h"
#include "runtime/unit_table.h"

namespace topbin::fieldio {
namespace {

// Four slots: the one the caller works on, and three for the thread to fill
// meanwhile.
constexpr int kSlots = 4;
constexpr int kTrapped = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

struct Slot {
  std::unique_ptr<std::int64_t[]> ibuf;  // label and data record
  std::unique_ptr<double[]> values;      // the field's values
  Search found;
  std::int64_t count = 0;  // values of the field read
  bool too_many = false;   // more values than the array holds: nothing decoded
  int raised = 0;          // trapped exceptions the decoding raised

  std::span<std::int64_t> record() { return {ibuf.get(), kRecordBufferWords}; }
  std::span<double> array() { return {values.get(), kMaxValues}; }
};

}  // namespace

struct ReadAhead::State {
  std::int64_t unit = 0;
  int fd = -1;  // the thread's own descriptor of the input
  runtime::DescriptorReader reader;
  std::int64_t records = 0;
  std::array<Slot, kSlots> slots;

  std::mutex mutex;
  std::condition_variable published;  // a slot was filled
  std::condition_variable released;   // a slot was given back, or stop
  int filled = 0;        // slots filled and not given back, the held one included
  int head = 0;          // the slot the caller gets next (or holds)
  bool holding = false;  // the caller holds slots[head]
  bool stop = false;
  bool running = false;
  pthread_t thread{};

  void fill(Slot& slot);
  void run();
  static void* trampoline(void* self) {
    static_cast<State*>(self)->run();
    return nullptr;
  }
};

void ReadAhead::State::fill(Slot& slot) {
  slot.found = search_field(reader, records, Request{}, slot.record(), kMaxValues, slot.array());
  slot.count = 0;
  slot.too_many = false;
  slot.raised = 0;
  if (!slot.found.read) return;
  RecordShape shape;
  record_shape(slot.record().first(kLabelWords), shape);
  slot.count = std::max<std::int64_t>(shape.values, 0);
  if (shape.values > kMaxValues) {
    slot.too_many = true;
    return;
  }
  if (slot.found.direct) return;
  std::feclearexcept(FE_ALL_EXCEPT);
  unpack_record(slot.array(), slot.record());
  slot.raised = std::fetestexcept(kTrapped);
}

void ReadAhead::State::run() {
  // Decoding here must never stop the run: the caller's thread judges each
  // field at its turn.
  ::fedisableexcept(FE_ALL_EXCEPT);
  for (;;) {
    int index = 0;
    {
      std::unique_lock lock(mutex);
      released.wait(lock, [this] { return stop || filled < kSlots; });
      if (stop) return;
      index = (head + filled) % kSlots;
    }
    Slot& slot = slots[static_cast<std::size_t>(index)];
    fill(slot);
    const bool last = !slot.found.read || slot.too_many;
    {
      std::lock_guard lock(mutex);
      ++filled;
    }
    published.notify_one();
    if (last) return;
  }
}

ReadAhead::ReadAhead() = default;

ReadAhead::~ReadAhead() {
  if (!state_) return;
  if (state_->running) {
    {
      std::lock_guard lock(state_->mutex);
      state_->stop = true;
    }
    state_->released.notify_all();
    ::pthread_join(state_->thread, nullptr);
  }
  if (state_->fd >= 0) ::close(state_->fd);
}

bool ReadAhead::start(std::int64_t unit) {
  runtime::DescriptorReader& unit_reader = runtime::binary_reader(unit);
  // Only a unit that has read nothing yet can be handed over whole.
  if (unit_reader.buffered() != 0) return false;
  auto state = std::make_unique<State>();
  state->unit = unit;
  // Its own descriptor: the unit table may close the unit's at the end of
  // the run while the thread still stands in a read.
  state->fd = ::dup(unit_reader.fd());
  if (state->fd < 0) return false;
  struct stat st {};
  const bool seekable =
      ::fstat(state->fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
  state->reader.attach(state->fd, seekable);
  for (Slot& slot : state->slots) {
    slot.ibuf = std::make_unique<std::int64_t[]>(kRecordBufferWords);
    slot.values = std::make_unique<double[]>(kMaxValues);
  }
  // The four-character words fill the machine model at their first use;
  // that happens here, before the thread reads it.
  nc4to8("GRID");
  if (::pthread_create(&state->thread, nullptr, &State::trampoline, state.get()) != 0) {
    ::close(state->fd);
    return false;
  }
  state->running = true;
  state_ = std::move(state);
  return true;
}

bool ReadAhead::next(std::span<std::int64_t, 8> label, std::span<const double>& values) {
  State& s = *state_;
  Slot* slot = nullptr;
  {
    std::unique_lock lock(s.mutex);
    if (s.holding) {
      --s.filled;
      s.head = (s.head + 1) % kSlots;
      s.holding = false;
      s.released.notify_one();
    }
    s.published.wait(lock, [&s] { return s.filled > 0; });
    s.holding = true;
    slot = &s.slots[static_cast<std::size_t>(s.head)];
  }
  const std::span<std::int64_t> record = slot->record();
  const bool read = settle_search(s.unit, slot->found, record);
  if (!read) {
    // The thread has ended after this slot.
    ::pthread_join(s.thread, nullptr);
    s.running = false;
    return false;
  }
  if (slot->too_many) require_values_fit(record, kMaxValues);
  std::copy_n(record.begin(), kLabelWords, label.begin());
  // Decoded again under this thread's traps, the record stops the run at the
  // operation that raised the exception, as a reader of one thread would.
  if (slot->raised != 0) unpack_record(slot->array(), record);
  values = std::span<const double>(slot->values.get(), static_cast<std::size_t>(slot->count));
  return true;
}

}  // namespace topbin::fieldio
