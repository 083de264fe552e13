#include "core/Globals.h"

#include "Rml/Element.h"
#include "Rml/ElementInstancer.h"
#include "Rml/Factory.h"
#include "Rml/Log.h"

namespace Rml {

namespace {

struct Registries {
    UnorderedMap<String, ElementInstancer*> elementInstancers;
    UnorderedMap<String, DecoratorInstancer*> decoratorInstancers;
};

Registries& GetRegistries()
{
    static Registries registries;
    return registries;
}

template<typename Instancer>
void Register(UnorderedMap<String, Instancer*>& registry, const String& name, Instancer* instancer)
{
    if (instancer)
        registry[name] = instancer;
    else
        registry.erase(name);
}

template<typename Instancer>
Instancer* Find(const UnorderedMap<String, Instancer*>& registry, const String& name)
{
    const auto found = registry.find(name);
    return found == registry.end() ? nullptr : found->second;
}

} // namespace

ElementInstancer::~ElementInstancer() = default;

void ElementReleaser::operator()(Element* element) const
{
    if (!element)
        return;
    if (ElementInstancer* instancer = element->m_instancer)
        instancer->ReleaseElement(element);
    else
        delete element;
}

void Factory::RegisterElementInstancer(const String& name, ElementInstancer* instancer)
{
    Register(GetRegistries().elementInstancers, name, instancer);
}

ElementInstancer* Factory::GetElementInstancer(const String& tag)
{
    const auto& registry = GetRegistries().elementInstancers;
    if (ElementInstancer* instancer = Find(registry, tag))
        return instancer;
    return Find(registry, String("*"));
}

ElementPtr Factory::InstanceElement(Element* parent, const String& tag, const XMLAttributes& attributes)
{
    ElementInstancer* instancer = GetElementInstancer(tag);
    if (!instancer) {
        Log::Message(Log::LT_ERROR, "No element instancer for the tag '%s'.", tag.c_str());
        return {};
    }
    ElementPtr element = instancer->InstanceElement(parent, tag, attributes);
    if (element)
        element->m_instancer = instancer;
    return element;
}

void Factory::RegisterDecoratorInstancer(const String& name, DecoratorInstancer* instancer)
{
    Register(GetRegistries().decoratorInstancers, name, instancer);
}

DecoratorInstancer* Factory::GetDecoratorInstancer(const String& name)
{
    return Find(GetRegistries().decoratorInstancers, name);
}

namespace Detail {

void ClearFactories()
{
    GetRegistries() = Registries{};
}

} // namespace Detail
} // namespace Rml
