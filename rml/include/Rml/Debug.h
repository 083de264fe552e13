#pragma once

#include "Rml/Types.h"

#include <cstdint>
#include <iosfwd>

/** Inspection of the engine for tests and tools. */
namespace Rml::Debug {

struct DumpOptions {
    /** Begin with the "# rml-layout 1 ctx=WxH dp=R" line. */
    bool header = true;
};

/** Writes the layout of `root` and its displayed descendants in the golden format: one line per
    box in document order with its border box, content box, z-index and scroll state. */
void DumpLayout(const Element& root, std::ostream& out, DumpOptions options = {});
/** Writes the element tree of `root`: tags, ids, classes, attributes and text nodes. */
void DumpTree(const Element& root, std::ostream& out);
/** Writes the computed values of `root` and its descendants, marking locally declared ones. */
void DumpStyle(const Element& root, std::ostream& out);

/** Counters of work done since the last ResetStats, for tests and benchmarks. */
struct Stats {
    std::uint64_t elements_restyled = 0;
    std::uint64_t boxes_laid_out = 0;
    std::uint64_t layout_cache_hits = 0;
    /** Times the layout of a block-level or atomic box was worked out, in all passes: a box measured
        and then placed at other constraints counts each time, a box whose layout was reused not. */
    std::uint64_t box_layouts_computed = 0;
    std::uint64_t geometry_compiled = 0;
    std::uint64_t on_update_calls = 0;
    std::uint64_t data_views_evaluated = 0;
    /** Render: elements drawn, subtrees left out because they lie wholly outside their clip, and
        documents whose paint order was collected again (it is kept while nothing changes). */
    std::uint64_t elements_painted = 0;
    std::uint64_t subtrees_culled = 0;
    std::uint64_t paint_orders_collected = 0;
    /** Elements the style step looked at, restyled or not. */
    std::uint64_t style_visits = 0;
    /** Elements paint orders (paint and hit tests alike) looked at, listed or not. */
    std::uint64_t paint_order_visits = 0;
};
const Stats& GetStats();
void ResetStats();

/** Turns the per-box layout cache on (the default) or off; RML_LAYOUT_CACHE=0 in the environment
    turns it off at Initialise. */
void SetLayoutCache(bool enabled);
bool IsLayoutCacheEnabled();

} // namespace Rml::Debug
