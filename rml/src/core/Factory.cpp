/*
 * Maps names to element and decorator instancers, in two tables of plain pointers that own
 * nothing. An instancer must therefore outlive its entry. Element lookups fall back to a shared
 * entry, while decorator lookups give null for an unknown name.
 */
#include "core/Globals.h"

#include "Rml/ElementInstancer.h"
#include "Rml/Factory.h"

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
    // Registering null removes the name, and registering a taken name replaces its entry. No null
    // is ever stored, so a null from Find means the name is absent.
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

void Factory::RegisterElementInstancer(const String& name, ElementInstancer* instancer)
{
    Register(GetRegistries().elementInstancers, name, instancer);
}

ElementInstancer* Factory::GetElementInstancer(const String& tag)
{
    const auto& registry = GetRegistries().elementInstancers;
    if (ElementInstancer* instancer = Find(registry, tag))
        return instancer;
    // The instancer under `*` serves tags without their own; with none registered, the result is
    // null.
    return Find(registry, String("*"));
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
    // Drops the entries without destroying the instancers, so they can be registered again after a
    // restart.
    GetRegistries() = Registries{};
}

} // namespace Detail
} // namespace Rml
