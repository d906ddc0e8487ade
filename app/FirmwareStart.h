#pragma once
// The G command that starts the code in the flash, queued at the end of an
// update (start-after), of a detect, or of a compare whose unit was running.
#include <cstdint>
#include <string>
#include <vector>

#include "image/SectorLayout.h"
#include "link/OrderObj.h"

// Queues "G ..." that starts the code whose vector table `vectors` holds;
// returns the command as sent, without its line end.
std::string QueueGo(COrderQueue& queue, const CSectorLayout& layout,
                    const std::vector<std::uint8_t>& vectors);
