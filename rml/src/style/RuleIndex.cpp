/*
 * Files a rule number in exactly one bucket; `div.a.b` goes under class `a`, since a match needs
 * that class anyway.
 */
#include "style/RuleIndex.h"

namespace Rml::Detail {

void RuleIndex::Add(std::uint32_t rule, const CompoundSelector& subject)
{
    if (!subject.id.empty())
        m_byId[subject.id].push_back(rule);
    else if (!subject.classes.empty())
        m_byClass[subject.classes.front()].push_back(rule);
    else if (!subject.tag.empty())
        m_byTag[subject.tag].push_back(rule);
    else
        m_other.push_back(rule);
}

} // namespace Rml::Detail
