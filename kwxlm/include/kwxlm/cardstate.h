// Where a card inside the printer is, as the door, ribbon, laminator, magnetic write and reject
// bin rules read it from the card's last job status and its three transport flags, and the
// conditions those rules share.
#pragma once

#include <cstddef>
#include <optional>

#include "base/wintypes.h"
#include "kwxlm/port.h"
#include "kwxlm/recovery.h"

namespace kwxlm {

// print_state done_error or cancelled_by_error.
bool CardInDoneState(const ActiveCard& card);
// The card belongs to the job the port prints.
bool CardIsCurrent(const ActiveCard& card, DWORD jobId);
bool CardIsPrinting(const ActiveCard& card);
bool CardIsTransferring(const ActiveCard& card);
bool CardIsAfterTransfer(const ActiveCard& card);
bool CardIsAtLaminator(const ActiveCard& card);
bool CardIsLaminated(const ActiveCard& card);
// Neither laminated nor at the laminator's insert.
bool CardIsBeforeLaminator(const ActiveCard& card);

// Conditions over the scene shared by several families.
std::optional<std::size_t> FirstCard(const CardScene& scene);
// When any card is in done state: card 1 if it is, else card 2 or 3 in done state of the
// current job, else card 1.
std::optional<std::size_t> DoneStateCard(const CardScene& scene);

}  // namespace kwxlm
