#pragma once

#include "util/FlagSet.h"

#include <cstdint>

namespace velk::backend {

/** A restriction of a catalogue listing by ownership. The values are the bit numbers of
    PurchaseFilters and the numbers sent in the "filter" query. */
enum class PurchaseFilter : std::uint8_t {
    kPurchased = 0,    ///< products the user owns
    kNotPurchased = 1, ///< products the user does not own
};

/** A set of purchase filters; empty means no restriction. */
using PurchaseFilters = util::FlagSet<PurchaseFilter>;

} // namespace velk::backend
