#pragma once

#include "model/Identities.h"
#include "model/ImportState.h"

#include <cstdint>
#include <string>

namespace velk::util::text {

/** A rate in bits per second with units stepping by 1000: "944 bps", "98.8 kbps". A unit is
    taken once the value in it is at least 0.95. Any thread. */
[[nodiscard]] std::string formatTransferRate(velk::model::BytesPerSecond rate);

/** A size with units stepping by 1024: "972 B", "1.5 KB" (precision digits; negative counts as
    0; bytes are always whole). Any thread. */
[[nodiscard]] std::string formatBytes(velk::model::Bytes size, std::int64_t precision);

/** "done / total" of an import in every phase: the install size (the download size when the
    install size is not known), with done = total × progress. Any thread. */
[[nodiscard]] std::string formatBytesOfTotal(const velk::model::ImportState& state);

} // namespace velk::util::text
