#include "cmdline/bind.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "cmdline/card_capture.h"
#include "cmdline/dirtst.h"
#include "cmdline/ofappnd.h"
#include "runtime/stop_signals.h"
#include "runtime/units.h"

namespace topbin::cmdline {
namespace {

// What stat(2) says of a name.
struct Lookup {
  int error = 0;  // 0 when the name names a file, else the errno of stat
  FileIdentity id;
  mode_t mode = 0;
  dev_t rdev = 0;

  bool found() const { return error == 0; }
};

Lookup look_up(std::string_view name) {
  const std::string path(name);
  struct stat st {};
  Lookup l;
  if (::stat(path.c_str(), &st) != 0) {
    l.error = errno;
    return l;
  }
  l.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  l.mode = st.st_mode;
  l.rdev = st.st_rdev;
  return l;
}

// A name that names a file, or that cannot be looked up for another reason
// than its absence: an open would not create it.
bool name_exists(std::string_view name) {
  const Lookup l = look_up(name);
  return l.found() || l.error != ENOENT;
}

// True when `name` names the null device, which discards what is written.
bool is_null_device(std::string_view name) {
  const Lookup named = look_up(name);
  const Lookup null = look_up("/dev/null");
  return named.found() && null.found() && S_ISCHR(named.mode) && named.rdev == null.rdev;
}

std::string same_file_reason(std::string_view earlier, std::string_view name) {
  std::string reason(earlier);
  reason += " and ";
  reason += name;
  reason += " name the same file";
  return reason;
}

runtime::Status refused(std::int64_t status, std::string reason) {
  return runtime::Status(runtime::Code::refused, status, 0, std::move(reason));
}

runtime::Status open_failed(std::int64_t unit, int err, std::string_view name) {
  return runtime::Status(runtime::Code::open_failed, unit, err, std::string(name));
}

}  // namespace

// The state of one bind(): the binding it builds and the regular files bound
// so far.  Two names of one regular file (another spelling, a symbolic or
// hard link) would let the run read and overwrite the same data through two
// units.  Pipes and devices are left out: two process substitutions are
// different pipes, and a device such as /dev/null may serve several
// positions.
class Binder {
 public:
  explicit Binder(Binding& binding) : binding_(binding) {}

  // The name under which the file `name` was bound, or nullptr.
  const std::string* bound_as(std::string_view name) const {
    const Lookup l = look_up(name);
    if (!l.found() || !S_ISREG(l.mode)) return nullptr;
    for (const NamedFile& f : bound_) {
      if (f.id == l.id) return &f.name;
    }
    return nullptr;
  }

  void add_bound(std::string_view name) {
    const Lookup l = look_up(name);
    if (l.found() && S_ISREG(l.mode)) bound_.push_back({std::string(name), l.id});
  }

  // Records `name` as created when it did not exist before its open.
  void note_created(std::string_view name, bool existed) {
    if (existed) return;
    const Lookup l = look_up(name);
    if (l.found()) binding_.created_.push_back({std::string(name), l.id});
  }

  void note_absent(std::int64_t unit, std::string reason) {
    if (binding_.absent_input_.ok()) {
      binding_.absent_input_ = runtime::Status(runtime::Code::absent, unit, 0, std::move(reason));
    }
  }

  // Opens `unit` on `name`, remembering whether the open created the file.
  // With `must_write` a file that may only be read is a failure.
  runtime::Status open(std::int64_t unit, std::string_view name, runtime::FileKind kind,
                       bool must_write) {
    const bool existed = name_exists(name);
    const runtime::Status opened =
        runtime::try_open_unit(unit, name, kind, /*at_end=*/false, must_write);
    if (!opened.ok()) return fail(open_failed(unit, opened.error(), name));
    note_created(name, existed);
    return runtime::Status();
  }

  // Takes back what was created and passes `status` on.
  runtime::Status fail(runtime::Status status) {
    binding_.take_back();
    return status;
  }

 private:
  Binding& binding_;
  std::vector<NamedFile> bound_;
};

void Binding::take_back() {
  for (const NamedFile& f : created_) {
    const Lookup l = look_up(f.name);
    if (l.found() && l.id == f.id) ::unlink(f.name.c_str());
  }
  created_.clear();
}

namespace {

// Opens a file of the general rule as its plan says.
runtime::Status open_field(Binder& binder, const PlannedArgument& a) {
  switch (a.open) {
    case OpenMode::append: {
      // A failed open leaves the unit unconnected; its first use says so.
      const bool existed = name_exists(a.name);
      if (open_appending(a.unit, a.name, a.kind).ok()) binder.note_created(a.name, existed);
      return runtime::Status();
    }
    case OpenMode::must_exist:
      if (!name_exists(a.name)) {
        // Not created: the run stops once the command line is echoed.
        binder.note_absent(a.unit, "the " + a.role_words + " " + a.name + " does not exist");
        return runtime::Status();
      }
      return binder.open(a.unit, a.name, a.kind, /*must_write=*/false);
    case OpenMode::must_write: {
      const bool existed = name_exists(a.name);
      runtime::Status opened = binder.open(a.unit, a.name, a.kind, /*must_write=*/true);
      if (!opened.ok()) return opened;
      // A termination signal before the first field leaves it as it is: as
      // it was, or empty when this open created it.
      runtime::note_output_file(runtime::unit_descriptor(a.unit), runtime::unit_is_regular(a.unit),
                                a.name, /*created=*/!existed);
      return runtime::Status();
    }
    case OpenMode::create:
      break;
  }
  return binder.open(a.unit, a.name, a.kind, /*must_write=*/false);
}

// A file written through its own unit while the listing goes to the same
// standard output would mix field records into the listing (and the other
// way round); /dev/stdout, /dev/fd/1, or any other name of that file or
// pipe is refused like a second name of a bound file.  The null device
// keeps nothing, so nothing can be mixed there.
runtime::Status check_listing_output(const std::vector<const PlannedArgument*>& general) {
  for (const PlannedArgument* a : general) {
    if (runtime::unit_is_file(runtime::kListingUnit, a->name) && !is_null_device(a->name)) {
      return refused(-4, "the " + a->role_words + " " + a->name +
                             " is the standard output that carries the listing");
    }
  }
  return runtime::Status();
}

// The capture rewrites its three fixed files; a file named on the command
// line that is one of them would be overwritten before it is used.
runtime::Status check_capture_files(const Binder& binder) {
  for (std::string_view capture_file : {kDeckFile, kCardFile, kScratchFile}) {
    if (const std::string* named = binder.bound_as(capture_file)) {
      std::string reason = *named;
      if (*named != capture_file) {
        reason += " is ";
        reason += capture_file;
        reason += ", a file that the card capture rewrites";
      } else {
        reason += " is a file that the card capture rewrites";
      }
      return refused(-4, reason);
    }
  }
  return runtime::Status();
}

}  // namespace

runtime::Result<Binding> bind(const BindingPlan& plan, Jclpntd& directory) {
  Binding binding;
  Binder binder(binding);
  // Files bound by the general rule, for the test against the listing.
  std::vector<const PlannedArgument*> general;

  const std::size_t last =
      plan.refusal ? static_cast<std::size_t>(plan.refusal->position) : plan.arguments.size();
  for (std::size_t i = 1; i <= last; ++i) {
    const PlannedArgument& a = plan.arguments[i - 1];
    const PlannedRefusal* refusal =
        plan.refusal && i == static_cast<std::size_t>(plan.refusal->position) ? &*plan.refusal
                                                                              : nullptr;
    if (a.role == ArgumentRole::none && refusal == nullptr) continue;

    if (a.directory_test) {
      dirtst(a.directory_name, directory.ldir, directory.lendir, directory.dirnam);
    }
    if (refusal != nullptr && !refusal->after_same_file_test) return binder.fail(refusal->status);
    if (const std::string* earlier = binder.bound_as(a.name)) {
      return binder.fail(refused(-4, same_file_reason(*earlier, a.name)));
    }
    if (refusal != nullptr) return binder.fail(refusal->status);

    switch (a.role) {
      case ArgumentRole::listing: {
        const runtime::Status opened =
            open_appending(runtime::kListingUnit, a.name, runtime::FileKind::text);
        // The run stops at once, keeping what the opens created.
        if (!opened.ok()) return open_failed(runtime::kListingUnit, opened.error(), a.name);
        binder.add_bound(a.name);
        break;
      }
      case ArgumentRole::cards: {
        // A card file that names no file is a misspelt name: an empty deck
        // created under it would stop the run later, after the output had
        // been created.  Not created: the run stops once the command line
        // is echoed.
        if (!name_exists(a.name)) {
          binder.note_absent(runtime::kCardUnit, "the card file " + a.name + " does not exist");
          break;
        }
        runtime::Status opened =
            binder.open(runtime::kCardUnit, a.name, runtime::FileKind::text, false);
        if (!opened.ok()) return opened;
        binder.add_bound(a.name);
        break;
      }
      case ArgumentRole::field: {
        // In directory mode a first argument that names a directory is
        // registered but not opened.
        if (a.directory_test && truth(directory.ldir)) break;
        runtime::Status opened = open_field(binder, a);
        if (!opened.ok()) return opened;
        binder.add_bound(a.name);
        general.push_back(&a);
        break;
      }
      case ArgumentRole::none:
        break;
    }
  }

  if (!plan.listing_named) {
    if (runtime::Status s = check_listing_output(general); !s.ok()) return binder.fail(s);
  }
  if (plan.captures_cards) {
    if (runtime::Status s = check_capture_files(binder); !s.ok()) return binder.fail(s);
  }
  return binding;
}

}  // namespace topbin::cmdline
