#pragma once

#include <Rml/Types.h>

#include <string>

namespace Rml {
class Element;
}

namespace velk::util::rml {

/** The first descendant of `root` whose id equals `id` byte for byte, depth first in document
    order (a child, then its descendants, then the next child), DOM children only; the root itself
    is not compared. Null when none matches or `root` is null. Thread: the message thread. */
[[nodiscard]] Rml::Element* findChildElementById(Rml::Element* root, const std::string& id);

/** One element that is either in the document or taken out of it and held here. Re-attaching
    appends the element as the last child of the parent it was taken from. A held element is
    destroyed with the holder; the parent must outlive a held element's re-attachment.
    Thread: the message thread. */
class DetachableElement {
public:
    DetachableElement() = default;
    /** An attached holder of `element` (null: an empty holder). */
    explicit DetachableElement(Rml::Element* element) : m_element(element) {}
    DetachableElement(DetachableElement&&) noexcept = default;
    DetachableElement& operator=(DetachableElement&&) noexcept = default;
    /** Holds `element` attached; an element held detached before is destroyed. */
    DetachableElement& operator=(Rml::Element* element);

    /** Takes the attached element out of its parent and holds it; nothing when already detached
        or empty. */
    void detach();
    /** Appends the held element to its former parent; nothing when attached or empty. */
    void attach();
    void setAttached(bool attached) { attached ? attach() : detach(); }

    [[nodiscard]] bool isAttached() const noexcept { return m_element != nullptr; }
    /** The element, attached or held. */
    [[nodiscard]] Rml::Element* get() const noexcept;
    /** The element while attached, else null. */
    [[nodiscard]] Rml::Element* element() const noexcept { return m_element; }

private:
    Rml::Element* m_element = nullptr;
    Rml::Element* m_parent = nullptr;
    Rml::ElementPtr m_held;
};

} // namespace velk::util::rml
