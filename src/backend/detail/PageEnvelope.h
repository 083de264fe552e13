#pragma once

#include "backend/JsonFieldReader.h"

namespace velk::backend::detail {

/** Reads the keys that follow "items" in every page answer, in their order, into a page record
    (Page<T> or ProductCollection). Runs on the caller's thread. */
template<typename PageRecord>
void readPageEnvelope(JsonFieldReader& reader, PageRecord& page)
{
    reader.readRequired("pageIndex", page.pageIndex);
    reader.readRequired("totalPages", page.totalPages);
    reader.readRequired("totalCount", page.totalCount);
    reader.readRequired("hasPreviousPage", page.hasPreviousPage);
    reader.readRequired("hasNextPage", page.hasNextPage);
}

} // namespace velk::backend::detail
