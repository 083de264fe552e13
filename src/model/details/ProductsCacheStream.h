#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <span>

namespace velk::model::details {

/** Reads the products cache file's tree from the bytes juce::ValueTree::writeToStream wrote, as
    juce::ValueTree::readFromStream would, but checked throughout: every count must fit in the bytes
    left, texts must be NUL-terminated UTF-8, property names non-empty and unique, values of the
    kinds JUCE's reader knows (void, integers, booleans, doubles, texts, binary; any other kind is
    skipped by its length and reads as void, as there; nested arrays are not part of the cache and
    are refused), and the tree at most two levels deep (a root and its records).
    A stream that is empty, holds the empty (invalid) tree, is cut short anywhere or breaks any of
    these rules gives an invalid tree as a whole, never part of one. Bytes after a complete tree
    are ignored, as JUCE does. Any thread (the result is a fresh tree no one else shares); does not
    throw. */
[[nodiscard]] juce::ValueTree readProductsCacheTree(std::span<const std::uint8_t> bytes);

/** Reads the rest of the stream into memory and parses it with the function above. */
[[nodiscard]] juce::ValueTree readProductsCacheTree(juce::InputStream& input);

} // namespace velk::model::details
