/*
 * Turns the program's arguments into a binding plan, copies the plan into the run's tables, and
 * then opens the files it names. The plan also carries the echo lines and any refusal to be raised
 * after them, so those checks wait until the echo is written. Every stop after the files are open
 * first calls take_back on the binding. Card capture comes last, once nothing can refuse the run.
 */
#include "cmdline/jclpnt.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "cmdline/bind.h"
#include "cmdline/card_capture.h"
#include "runtime/diagnostics.h"
#include "runtime/startup.h"
#include "runtime/text_lines.h"
#include "runtime/units.h"
#include "runtime/xit.h"

namespace topbin::cmdline {

namespace {

// Makes the plan's tables those of the suite: the bound units, the argument
// slots, the descriptor numbers and the machine description.
void publish(const BindingPlan& plan, RunState& run) {
  Jclpntu& jclpntu = run.jclpntu;
  std::fill(std::begin(jclpntu.iua), std::end(jclpntu.iua), 0);
  std::fill(std::begin(jclpntu.iust), std::end(jclpntu.iust), 0);
  // Entries follow binding order and zeros fill the rest: units {1, 2, 5, 6} without arguments
  // give 5, 6, 0.
  for (std::size_t k = 0; k < plan.bound.size(); ++k) {
    const BoundUnit& b = plan.bound[k];
    jclpntu.iua[k] = b.unit;
    jclpntu.iust[b.unit] = b.text ? -1 : 1;
  }
  // Numbers follow the position in the unit list, bound or not, starting at 3: in {1, 2, 5, 6},
  // unit 5 at index 2 gets 5. A 0 entry uses up a number but records none.
  for (std::size_t i = 0; i < plan.units.size(); ++i) {
    const std::int64_t u = plan.units[i] < 0 ? -plan.units[i] : plan.units[i];
    if (u != 0) run.jclpntc.fd[u] = static_cast<std::int64_t>(i) + 3;
  }
  for (std::size_t i = 0; i < plan.arguments.size(); ++i) {
    run.jclpnta.arg[i] = plan.arguments[i].slot;
  }
  run.jclpntr.tostdout = plan.listing_named ? kFalse : kTrue;
  run.machtyp = runtime::this_machine();
}

// Stops a command line that the program cannot run with, after the echo and
// before the card capture, so that the job's deck keeps its cards for a
// corrected run.
[[noreturn]] void stop_unusable(Binding& binding, const runtime::Status& why,
                                std::string_view usage_line) {
  binding.take_back();
  runtime::command_line_failure(why.reason(), usage_line);
}

}  // namespace

void jclpnt(RunState& run, std::int64_t& nf, std::span<const std::int64_t> units,
            const BindingNeeds& needs) {
  std::vector<std::string_view> args;
  // The bound is inclusive because argument 0, the program name, is passed along too.
  for (std::int64_t i = 0; i <= runtime::arg_count(); ++i) args.push_back(runtime::arg(i));
  const BindingModes modes{truth(run.jclpntp.appndmd), truth(run.jclpntd.ldir)};
  const runtime::Result<BindingPlan> planned = plan_binding(args, units, nf, needs, modes);
  if (!planned.ok()) runtime::xit("JCLPNT", planned.status().number(), planned.status().reason());
  const BindingPlan& plan = planned.value();
  publish(plan, run);

  runtime::Result<Binding> bound = bind(plan, run.jclpntd);
  if (!bound.ok()) {
    const runtime::Status& why = bound.status();
    // A failed open ends the run as a stream failure; other binding errors end through xit.
    if (why.is(runtime::Code::open_failed)) {
      runtime::open_failure(why.number(), why.reason(), why.error());
    }
    runtime::xit("JCLPNT", why.number(), why.reason());
  }
  Binding& binding = bound.value();

  // The echo needs bind to have run, since a named listing is opened there.
  for (const std::string& line : plan.echo) runtime::write_line(runtime::kListingUnit, line);
  if (!plan.echo_refusal.ok()) {
    binding.take_back();
    runtime::xit("JCLPNT", plan.echo_refusal.number(), plan.echo_refusal.reason());
  }
  // Unbound required units are reported ahead of an absent input file.
  if (!plan.unbound.ok()) stop_unusable(binding, plan.unbound, needs.usage_line);
  if (!binding.absent_input().ok()) stop_unusable(binding, binding.absent_input(), {});

  nf = static_cast<std::int64_t>(plan.bound.size());
  if (plan.captures_cards) capture_cards();
}

}  // namespace topbin::cmdline
