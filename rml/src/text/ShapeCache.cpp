/*
 * Keeps shaped runs in a list ordered by use, with a hash index whose keys are views into the
 * list's own strings. Find and Insert move the touched entry to the front; Insert evicts from the
 * back. Splicing relinks nodes without moving them, so views and returned references hold until
 * eviction or Clear.
 */
#include "text/ShapeCache.h"

#include <cstring>

namespace Rml::Detail {

String ShapeCache::MakeKey(FontFaceHandle face, std::string_view text)
{
    String key(sizeof(face), '\0');
    std::memcpy(key.data(), &face, sizeof(face));
    key.append(text);
    return key;
}

const ShapedRun* ShapeCache::Find(FontFaceHandle face, std::string_view text)
{
    const String key = MakeKey(face, text);
    const auto found = m_index.find(key);
    if (found == m_index.end())
        return nullptr;
    m_entries.splice(m_entries.begin(), m_entries, found->second);
    return &found->second->second;
}

const ShapedRun& ShapeCache::Insert(FontFaceHandle face, std::string_view text, ShapedRun run)
{
    String key = MakeKey(face, text);
    if (const auto found = m_index.find(key); found != m_index.end()) {
        found->second->second = std::move(run);
        m_entries.splice(m_entries.begin(), m_entries, found->second);
        return found->second->second;
    }
    // Capacity 0 still keeps the newest run, because the caller gets a reference to it.
    if (m_capacity == 0) {
        m_entries.clear();
        m_index.clear();
    }
    while (!m_entries.empty() && m_entries.size() >= m_capacity) {
        // The index goes first: its key views the string that pop_back destroys.
        m_index.erase(m_entries.back().first);
        m_entries.pop_back();
    }
    m_entries.emplace_front(std::move(key), std::move(run));
    m_index.emplace(m_entries.front().first, m_entries.begin());
    return m_entries.front().second;
}

void ShapeCache::Clear()
{
    m_index.clear();
    m_entries.clear();
}

} // namespace Rml::Detail
