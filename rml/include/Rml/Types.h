#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

/** The document engine's shared vocabulary: container aliases, handles and forward declarations.
    Everything in the engine runs on one thread (the message thread). */
namespace Rml {

using String = std::string;
using StringList = std::vector<String>;
template<typename T>
using Vector = std::vector<T>;
template<typename T>
using UniquePtr = std::unique_ptr<T>;
template<typename T>
using SharedPtr = std::shared_ptr<T>;
template<typename Key, typename Value>
using UnorderedMap = std::unordered_map<Key, Value>;
/** A view of contiguous elements; the render interface receives its vertices and indices as one. */
template<typename T>
using Span = std::span<T>;

using byte = unsigned char;

/** One Unicode code point, as text input delivers it. */
enum class Character : char32_t { Null = 0, Replacement = 0xFFFD };

/** Handles the render interface hands out; 0 always means "none" or "failed". */
using TextureHandle = std::uintptr_t;
using CompiledGeometryHandle = std::uintptr_t;
using CompiledFilterHandle = std::uintptr_t;
using CompiledShaderHandle = std::uintptr_t;
using LayerHandle = std::uintptr_t;
/** Handle of an open file of the file interface; 0 means the open failed. */
using FileHandle = std::uintptr_t;
/** Per-element data a decorator generated, returned to it for rendering and release. */
using DecoratorDataHandle = std::uintptr_t;

class Context;
class DataModel;
class Decorator;
class DecoratorInstancer;
class Element;
class ElementDocument;
class ElementInstancer;
class ElementScroll;
class Event;
class EventListener;
class FileInterface;
class FontEngineInterface;
class Property;
class PropertyDefinition;
class PropertyDictionary;
class RenderInterface;
class RenderManager;
class StyleSheet;
class SystemInterface;
class Transform;
class Variant;
struct DecoratorDeclarationList;

/** Deleter of an owned element: hands the element back to the instancer that made it, or deletes
    it when no instancer made it. */
struct ElementReleaser {
    void operator()(Element* element) const;
};
/** Owner of an element that is not (or no longer) part of a tree. */
using ElementPtr = std::unique_ptr<Element, ElementReleaser>;
using ElementList = std::vector<Element*>;

using TransformPtr = SharedPtr<Transform>;
using DecoratorsPtr = SharedPtr<const DecoratorDeclarationList>;

} // namespace Rml
