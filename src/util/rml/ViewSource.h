#pragma once

#include "debug/Log.h"
#include "util/model/ControllerContext.h"

#include <memory>

namespace velk::util::rml {

/** What a view reads the service through: `source` when given, else `make(service)` over the
    controller context's service facade, which must exist (a failed check and null otherwise, and
    the view stays inert). */
template<typename Source, typename Make>
[[nodiscard]] std::unique_ptr<Source> sourceOrService(std::unique_ptr<Source> source, model::ControllerContext& controller,
                                                      Make make)
{
    if (source)
        return source;
    QUARN_CHECK(controller.productsService != nullptr);
    if (controller.productsService == nullptr)
        return nullptr;
    return make(controller.productsService.get());
}

} // namespace velk::util::rml
