/*
 * Creates the shared token whose weak pointers expire with the context, and gives default answers
 * for two text queries.
 */
#include "gfx/RenderContext.h"

namespace quarn::gfx {

RenderContext::RenderContext() : m_lifetimeToken(std::make_shared<std::monostate>()) {}

RenderContext::~RenderContext() = default;

float RenderContext::getLineHeight() const
{
    return getFontMetrics().lineHeight;
}

RectF RenderContext::measureText(std::string_view /*text*/) const
{
    return {};
}

} // namespace quarn::gfx
