// Acting on the binder's plan: opening the named files on their units and
// the checks that depend on the files as they stand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cmdline/binding_plan.h"
#include "cmdline/jclpnt.h"
#include "runtime/status.h"

namespace topbin::cmdline {

// Which file a name stands for: its device and inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct NamedFile {
  std::string name;
  FileIdentity id;
};

// What bind() leaves for the rest of the binding: the files that its opens
// created, and a required input that names no file.
class Binding {
 public:
  // Removes every file that the binding's opens created, so that a refused
  // or stopped command line changes no file the run found.  A file that
  // another file has since replaced under its name is left alone.
  void take_back();

  // Code::absent, with the unit in number() and the reason ("the input
  // field file x does not exist", "the card file x does not exist"), when a
  // required input or the named card file names no file: the run stops once
  // the command line is echoed.  The first such file is kept.  ok otherwise.
  const runtime::Status& absent_input() const { return absent_input_; }

 private:
  friend class Binder;
  std::vector<NamedFile> created_;
  runtime::Status absent_input_;
};

// Opens and registers the files of `plan`, argument by argument: in
// directory mode the first argument is asked first (dirtst, which fills
// `directory`), then each file is compared with those bound before it and
// opened on its unit.  A file that an earlier open has just created counts
// as existing.  Then, while the listing is standard output, no file of the
// general rule may be that output, and while the cards are to be captured
// no file may be one of the capture's.
//
// Returns the binding, or:
//  - Code::refused with the JCLPNT status in number(): two names of one
//    regular file (-4), a file that is the standard output of the listing
//    (-4) or a file of the card capture (-4), or the plan's refusal when its
//    argument is reached;
//  - Code::open_failed with the unit in number(), errno in error() and the
//    file's name as reason(): a file that cannot be opened, or a required
//    output that cannot be opened for writing.
// Before a failure is returned the files that the opens created are removed
// again, except when the listing cannot be opened: that stops the run at
// once.
runtime::Result<Binding> bind(const BindingPlan& plan, Jclpntd& directory);

}  // namespace topbin::cmdline
