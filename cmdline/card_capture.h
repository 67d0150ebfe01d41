// Card capture: cuts this program's section out of the job's card deck.
#pragma once

#include <string_view>

namespace topbin::cmdline {

// The files of the card capture, in the working directory.
inline constexpr std::string_view kDeckFile = "Input_Cards";
inline constexpr std::string_view kCardFile = "Ftn_Unit_5";
inline constexpr std::string_view kScratchFile = "Scratch";

// Copies the cards of "Input_Cards" up to the first separator card (columns
// 1-5 "+W 00" or columns 1-4 "*EOR") into "Ftn_Unit_5" and leaves unit 5 open
// on it at its first card.  The cards after the separator replace
// "Input_Cards" (through "Scratch", renamed over it).  Without a separator
// every card goes to unit 5, "Input_Cards" is left empty and "Scratch"
// remains as it was.  Cards are 80 columns: a line is cut or blank-padded to
// 80 characters and written as exactly 80.  Absent files are created empty.
// Uses the capture units (runtime/units.h).  A failed rename stops the run with a diagnostic on
// standard error and a non-zero exit status, so that the deck is never read
// twice; stream failures stop the run as the stream layer does.
void capture_cards();

}  // namespace topbin::cmdline
