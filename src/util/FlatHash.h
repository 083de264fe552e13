#pragma once

#include <functional>

namespace velk::util {

/** The hash FlatHashMap and FlatHashSet give their keys unless told otherwise: std::hash. A
    specialisation that keeps near keys near (the integer itself for ids handed out in sequence)
    makes a walk over such keys in order touch few cache lines (see FlatHashMap). */
template<typename Key>
struct FlatHash : std::hash<Key> {};

} // namespace velk::util
