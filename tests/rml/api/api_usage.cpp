// Every public member of the engine, called the way the user interface calls it. This file is
// compiled and linked in every build and never run: it keeps the frozen interface and the
// program's calls in step (a changed signature fails the build here first).

#include "Rml/Core.h"
#include "Rml/Debug.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace rml_api_usage {

// ---------------------------------------------------------------------------------------------
// The file interface over the embedded resources: the five own operations; Length and LoadFile
// keep the engine's defaults.

class ResourceFileInterface : public Rml::FileInterface {
public:
    // Zero is the handle that reports a failed open, so an empty path fails and each other path
    // gets the handle 1.
    Rml::FileHandle Open(const Rml::String& path) override { return path.empty() ? 0 : 1; }
    void Close(Rml::FileHandle) override {}
    size_t Read(void*, size_t size, Rml::FileHandle) override { return size; }
    // Origins 0 to 2 cover the usual values of SEEK_SET, SEEK_CUR and SEEK_END. A negative offset
    // is refused even where it would be relative to the current position or the end.
    bool Seek(Rml::FileHandle, long offset, int origin) override { return offset >= 0 && origin <= 2; }
    size_t Tell(Rml::FileHandle) override { return 0; }
};

// ---------------------------------------------------------------------------------------------
// The system interface: own time, cursor and clipboard; the engine's TranslateString, JoinPath and
// LogMessage; keyboard calls that do nothing.

class AppSystemInterface : public Rml::SystemInterface {
public:
    double GetElapsedTime() override { return m_seconds; }
    void SetMouseCursor(const Rml::String& cursor_name) override { m_cursor = cursor_name; }
    void SetClipboardText(const Rml::String& text) override { m_clipboard = text; }
    // The result goes out through the parameter and replaces what the caller had in it.
    // TextEditorElement therefore pastes through a separate string and appends that to its text.
    void GetClipboardText(Rml::String& text) override { text = m_clipboard; }
    void ActivateKeyboard(Rml::Vector2f, float) override {}
    void DeactivateKeyboard() override {}

private:
    double m_seconds = 0;
    Rml::String m_cursor;
    Rml::String m_clipboard;
};

// ---------------------------------------------------------------------------------------------
// The render interface: all 21 operations overridden.

class AppRenderInterface : public Rml::RenderInterface {
public:
    Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex> vertices,
                                                Rml::Span<const int> indices) override
    {
        // An empty mesh gets the handle 0, which stands for no geometry. The check also has to
        // come first because vertices[0] is read right below.
        if (vertices.empty() || indices.empty())
            return 0;
        float left = vertices[0].position.x;
        for (const Rml::Vertex& vertex : vertices)
            left = std::min(left, vertex.position.x + float(vertex.colour.alpha) * vertex.tex_coord.x);
        // A span does not own what it points at, so the vertices are copied into a vector of their
        // own and stay readable after the call.
        m_geometries.emplace_back(vertices.begin(), vertices.end());
        // The size is taken after the insertion and is at least 1, so a stored mesh cannot get the
        // handle 0 that means failure.
        return m_geometries.size() + std::size_t(left > 0.f);
    }
    void RenderGeometry(Rml::CompiledGeometryHandle, Rml::Vector2f translation, Rml::TextureHandle texture) override
    {
        m_last = translation + Rml::Vector2f(float(texture));
    }
    void ReleaseGeometry(Rml::CompiledGeometryHandle) override {}
    Rml::TextureHandle LoadTexture(Rml::Vector2i& texture_dimensions, const Rml::String& source) override
    {
        // The dimensions are an output that the caller reads next to the handle. ElementImage
        // takes its natural size from them by way of its texture.
        texture_dimensions = {356, 320};
        return source.ends_with(".svg") ? 2 : 1;
    }
    Rml::TextureHandle GenerateTexture(Rml::Span<const Rml::byte> source, Rml::Vector2i dimensions) override
    {
        // Generated textures fail with 0 for empty pixel data or a width of zero; otherwise they
        // share the handle 3, apart from the 1 and 2 that LoadTexture gives.
        return source.empty() || dimensions.x == 0 ? 0 : 3;
    }
    void ReleaseTexture(Rml::TextureHandle) override {}
    void EnableScissorRegion(bool enable) override { m_scissor = enable; }
    void SetScissorRegion(Rml::Rectanglei region) override
    {
        // Turns the corners into a position and a size, the form that scissor calls of graphics
        // interfaces usually take. A region from (10, 20) to (30, 60) is stored as 10, 20, 20, 40.
        m_region = {region.Left(), region.Top(), region.Right() - region.Left(), region.Bottom() - region.Top()};
    }
    void EnableClipMask(bool enable) override { m_clip = enable; }
    void RenderToClipMask(Rml::ClipMaskOperation operation, Rml::CompiledGeometryHandle,
                          Rml::Vector2f translation) override
    {
        m_clip = operation == Rml::ClipMaskOperation::SetInverse && translation.x > 0;
    }
    void SetTransform(const Rml::Matrix4f* transform) override
    {
        // A null pointer means that no transform applies, so the stored one is dropped. A given
        // matrix is copied, and the pointer itself is not kept beyond the call.
        m_transform = transform ? std::optional(*transform) : std::nullopt;
        // In a column-major 4x4 array index 12 is column 3, row 0, which holds the translation in
        // x. The pointer must be tested again because the line above accepts null.
        if (transform)
            m_last.x = transform->data()[12];
    }
    Rml::LayerHandle PushLayer() override { return 2; }
    void CompositeLayers(Rml::LayerHandle source, Rml::LayerHandle destination, Rml::BlendMode blend_mode,
                         Rml::Span<const Rml::CompiledFilterHandle> filters) override
    {
        m_clip = source == destination && blend_mode == Rml::BlendMode::Replace && filters.empty();
    }
    void PopLayer() override {}
    Rml::TextureHandle SaveLayerAsTexture() override { return 0; }
    Rml::CompiledFilterHandle SaveLayerAsMaskImage() override { return 0; }
    Rml::CompiledFilterHandle CompileFilter(const Rml::String& name, const Rml::Dictionary& parameters) override
    {
        // A filter with another name is refused with the handle 0, so blur is the one filter this
        // interface compiles.
        if (name != "blur")
            return 0;
        const auto radius = parameters.find("radius");
        // The sigma is half of the blur radius: a radius of 8 gives 4. Without the parameter it is
        // 1, while a radius that cannot be read as a number falls back to 1 and is then halved to
        // 0.5.
        m_sigma = radius == parameters.end() ? 1.f : radius->second.Get<float>(1.f) * 0.5f;
        return 1;
    }
    void ReleaseFilter(Rml::CompiledFilterHandle) override {}
    Rml::CompiledShaderHandle CompileShader(const Rml::String&, const Rml::Dictionary&) override { return 0; }
    void RenderShader(Rml::CompiledShaderHandle, Rml::CompiledGeometryHandle, Rml::Vector2f,
                      Rml::TextureHandle) override
    {}
    void ReleaseShader(Rml::CompiledShaderHandle) override {}

private:
    std::vector<std::vector<Rml::Vertex>> m_geometries;
    // Empty while no transform is set, which keeps that state apart from an identity matrix.
    std::optional<Rml::Matrix4f> m_transform;
    Rml::Vector2f m_last;
    // Left, top, width and height, in the order in which SetScissorRegion fills them.
    std::array<int, 4> m_region{};
    float m_sigma = 1.f;
    bool m_scissor = false;
    bool m_clip = false;
};

// ---------------------------------------------------------------------------------------------
// The text editor element and its instancer; its private part listens to "scroll".

class TextEditorElement : public Rml::Element, public Rml::EventListener {
public:
    explicit TextEditorElement(const Rml::String& tag) : Rml::Element(tag)
    {
        SetProperty("drag", "drag");
        SetProperty(Rml::PropertyId::Focus, Rml::Property(Rml::Style::Focus::Auto, Rml::Unit::KEYWORD));
        SetProperty("tab-index", "auto");
        // The element listens to itself with a plain pointer, so the destructor has to take the
        // registration back with the same event id.
        AddEventListener(Rml::EventId::Scroll, this);
    }
    // The body runs before the Element base is destroyed, so the listener can still be removed
    // from a working element.
    ~TextEditorElement() override { RemoveEventListener(Rml::EventId::Scroll, this); }

    bool GetIntrinsicDimensions(Rml::Vector2f& dimensions, float& ratio) override
    {
        // One line of text plus 2 px is the smallest size in both directions. With a line height
        // of 20 and content of 100 by 10, the result is 100 by 22. The ratio 0 says that width and
        // height are not tied together.
        const float line = GetComputedValues().line_height().value + 2.f;
        dimensions = {std::max(line, m_content.x), std::max(line, m_content.y)};
        ratio = 0.f;
        return true;
    }

    void ProcessDefaultAction(Rml::Event& event) override
    {
        Rml::Element::ProcessDefaultAction(event);
        // The base class has already had its turn by now. What follows is for events aimed at this
        // very element; those that arrive from a child, or while the element is disabled, end
        // here.
        if (HasAttribute("disabled") || event.GetTargetElement() != this)
            return;
        // Packs the state into bits: shift 1, ctrl 2, alt 4, meta 8 and the left button 16, so a
        // left press with ctrl held gives 2 + 16 = 18. The default of -1 for the button matters:
        // with 0, a key event that carries no button would look like a left press.
        const int flags = (event.GetParameter<int>("shift_key", 0) ? 1 : 0) | (event.GetParameter<int>("ctrl_key", 0) ? 2 : 0)
                          | (event.GetParameter<int>("alt_key", 0) ? 4 : 0) | (event.GetParameter<int>("meta_key", 0) ? 8 : 0)
                          | (event.GetParameter<int>("button", -1) == 0 ? 16 : 0);
        // The event gives the mouse in the coordinates of the context. Subtracting the rounded
        // corner of the content box makes it relative to the text area: a mouse x of 130 with a
        // corner at 99.6 gives 130 - 100 = 30.
        const Rml::Vector2f origin = GetAbsoluteOffset(Rml::BoxArea::Content).Round();
        const Rml::Vector2f mouse{event.GetParameter<float>("mouse_x", 0.f) - origin.x,
                                  event.GetParameter<float>("mouse_y", 0.f) - origin.y};
        switch (event.GetId()) {
        case Rml::EventId::Keydown: {
            const auto key = Rml::Input::KeyIdentifier(event.GetParameter<int>("key_identifier", Rml::Input::KI_UNKNOWN));
            // Copying takes the complete text, whatever is selected. The event is stopped so that
            // an ancestor does not react to the same shortcut.
            if (key == Rml::Input::KI_C && (flags & 2)) {
                Rml::GetSystemInterface()->SetClipboardText(m_text);
                event.StopPropagation();
            } else if (key == Rml::Input::KI_V && (flags & 2)) {
                // The clipboard call overwrites its argument, so the text goes into a local string
                // first and is then appended; passing m_text itself would lose what was typed
                // before.
                Rml::String pasted;
                Rml::GetSystemInterface()->GetClipboardText(pasted);
                m_text += pasted;
                event.StopPropagation();
            } else if (key == Rml::Input::KI_RETURN || key == Rml::Input::KI_NUMPADENTER || key == Rml::Input::KI_ESCAPE) {
                // Stops harder than the shortcuts above: further listeners on the same element are
                // cut off as well as those on its ancestors.
                event.StopImmediatePropagation();
            }
            break;
        }
        case Rml::EventId::Textinput:
            m_text += event.GetParameter<Rml::String>("text", "");
            event.StopPropagation();
            break;
        case Rml::EventId::Drag:
        case Rml::EventId::Mousedown:
        case Rml::EventId::Dblclick:
            m_content = mouse * float(flags);
            break;
        default:
            break;
        }
        if (event.GetPhase() == Rml::EventPhase::Target && event.IsPropagating() && event.IsImmediatePropagating()
            && event.IsInterruptible())
            SyncValue();
    }

    void ProcessEvent(Rml::Event& event) override
    {
        // Scroll events of other elements may pass through here too, so the current element is
        // compared. The offsets kept here are those that UpdateContent applies again after it has
        // formatted the scrollbars.
        if (event.GetType() == "scroll" && event.GetCurrentElement() == this)
            m_scroll = {GetScrollLeft(), GetScrollTop()};
    }

protected:
    void OnUpdate() override
    {
        if (m_focused && IsVisible(true))
            GetContext()->RequestNextUpdate(0.5);
    }
    void OnRender() override
    {
        const Rml::ComputedValues& values = GetComputedValues();
        // Opacity is multiplied into the colour here, giving premultiplied components that can be
        // blended directly.
        const Rml::ColourbPremultiplied text = values.color().ToPremultiplied(values.opacity());
        // The caret colour is optional; without one the caret takes the colour of the text.
        const Rml::Colourb caret = values.caret_color().value_or(values.color());
        m_content.y += float(text.alpha + caret.alpha);
    }
    // Marks and does no more, so several size changes before the next layout cost one rebuild of
    // the content.
    void OnResize() override { m_layoutDirty = true; }
    void OnLayout() override
    {
        if (!m_layoutDirty)
            return;
        // Lowered before the work and not after it: UpdateContent switches scrollbars, and a
        // resize that this causes can then raise the flag again. Cleared afterwards, such a resize
        // would be lost.
        m_layoutDirty = false;
        UpdateContent();
    }
    void OnDpRatioChange() override {}
    void OnAttributeChange(const Rml::ElementAttributes& changed_attributes) override
    {
        Rml::Element::OnAttributeChange(changed_attributes);
        // SyncValue sets value and the selection attributes, and those changes arrive here.
        // Without this return the value branch below would call SyncValue again, which would set
        // the attribute again, and so on.
        if (m_syncing)
            return;
        if (auto value = changed_attributes.find("value"); value != changed_attributes.end()) {
            // A value set from outside becomes the text and is then published like typed input, so
            // listeners of change and select hear about assignments made by code as well.
            m_text = value->second.Get<Rml::String>();
            SyncValue();
        }
        if (changed_attributes.count("disabled")) {
            // The entry in the changed set tells that the attribute changed, not in which
            // direction. HasAttribute tells whether it was set or removed.
            const bool disabled = HasAttribute("disabled");
            SetPseudoClass("disabled", disabled);
            if (disabled) {
                // Focus is switched off before it is given up, so the element is no longer
                // focusable by the time Blur runs.
                SetProperty("focus", "none");
                Blur();
            }
        }
        // Read again on every change that gets this far, so removing maxlength brings back the
        // default of 65536.
        m_maxLength = GetAttribute<int>("maxlength", 65536);
    }
    void OnPropertyChange(const Rml::PropertyIdSet& changed_properties) override
    {
        Rml::Element::OnPropertyChange(changed_properties);
        if (changed_properties.Contains(Rml::PropertyId::TextAlign) || changed_properties.Contains(Rml::PropertyId::WhiteSpace)) {
            const Rml::ComputedValues& values = GetComputedValues();
            // Lines wrap when all four conditions hold. Left-aligned text with normal white space
            // and normal word breaks wraps; centred text does not, nor does text with nowrap or
            // pre. UpdateContent offers a horizontal scrollbar just for text that does not wrap.
            m_wraps = values.white_space() != Rml::Style::WhiteSpace::Nowrap && values.white_space() != Rml::Style::WhiteSpace::Pre
                      && values.text_align() != Rml::Style::TextAlign::Center && values.word_break() == Rml::Style::WordBreak::Normal;
            m_content.x = values.font_size() * 1.2f;
        }
    }

private:
    // Publishes m_text: first the value with its change event, then a selection over the whole
    // text with its select event. Attribute changes made while the flag is up are ignored by
    // OnAttributeChange, and that includes changes made by a listener of these events. Code added
    // here must leave the function through the last line, or the element stays deaf to its
    // attributes.
    void SyncValue()
    {
        m_syncing = true;
        SetAttribute("value", m_text);
        DispatchEvent("change", {{"value", m_text}});
        SetAttribute("selectionStart", 0);
        // The end is the length of the string in its storage units, so "abc" gives a selection
        // from 0 to 3.
        SetAttribute("selectionEnd", int(m_text.size()));
        DispatchEvent("select", Rml::Dictionary());
        m_syncing = false;
    }

    // The order matters. The scrollbars are switched first, then the overflow rectangle tells how
    // large the content is, and then the bars are formatted from both. The scroll offsets come
    // last, because the range they may take depends on the steps before.
    void UpdateContent()
    {
        Rml::ElementScroll* scroll = GetElementScroll();
        const Rml::ComputedValues& values = GetComputedValues();
        const Rml::Vector2f client{GetClientWidth(), GetClientHeight()};
        if (values.overflow_y() == Rml::Style::Overflow::Scroll)
            scroll->EnableScrollbar(Rml::ElementScroll::VERTICAL, GetBox().GetSize(Rml::BoxArea::Padding).x);
        else
            scroll->DisableScrollbar(Rml::ElementScroll::VERTICAL);
        // The half pixel of tolerance keeps rounding from producing a scrollbar: with a client
        // width of 100, content of 100.4 gets none and content of 100.6 does. In the other cases
        // this line leaves the horizontal bar as it was.
        if (values.overflow_x() == Rml::Style::Overflow::Auto && !m_wraps && m_content.x > client.x + 0.5f)
            scroll->EnableScrollbar(Rml::ElementScroll::HORIZONTAL, GetBox().GetSize(Rml::BoxArea::Padding).y);
        SetScrollableOverflowRectangle(GetBox().GetPosition(Rml::BoxArea::Content) + m_content, true);
        scroll->FormatScrollbars();
        SetScrollTop(m_scroll.y + scroll->GetScrollbarSize(Rml::ElementScroll::HORIZONTAL));
        SetScrollLeft(m_scroll.x + GetScrollWidth() - GetClientLeft() - GetClientTop() - GetScrollHeight());
    }

    // The text that counts; the value attribute is a copy which SyncValue writes.
    Rml::String m_text;
    Rml::Vector2f m_content;
    Rml::Vector2f m_scroll;
    int m_maxLength = 65536;
    bool m_focused = false;
    bool m_syncing = false;
    bool m_layoutDirty = false;
    bool m_wraps = true;
};

/** The program's own generic instancer, holding what its elements need. */
template<typename T>
class GenericElementInstancer : public Rml::ElementInstancer {
public:
    // T must derive from Rml::Element and be constructible from the tag. The ElementPtr takes
    // ownership of the new element.
    Rml::ElementPtr InstanceElement(Rml::Element* parent, const Rml::String& tag,
                                    const Rml::XMLAttributes& attributes) override
    {
        if (parent && attributes.count("id"))
            return Rml::ElementPtr(new T(tag));
        return Rml::ElementPtr(new T(tag));
    }
    // The cast is right as long as an instancer gets back just what it made, because
    // InstanceElement creates nothing but T. It deletes directly, as the counterpart of the plain
    // new above.
    void ReleaseElement(Rml::Element* element) override { delete static_cast<T*>(element); }
};

// ---------------------------------------------------------------------------------------------
// The event register: one listener bound to one element and event.

class EventRegister : public Rml::EventListener {
public:
    EventRegister(Rml::Element* element, Rml::EventId id, std::function<void(Rml::Event&)> callback,
                  bool in_capture_phase = false)
        : m_element(element), m_id(id), m_callback(std::move(callback)), m_capture(in_capture_phase)
    {
        // Done in the body, after the members are initialised, so the callback is in place before
        // an event can arrive. The element now holds a pointer to this object, so the object must
        // stay at its address; the unique_ptr that assetTable uses takes care of that.
        m_element->AddEventListener(m_id, this, m_capture);
    }
    // Binds by name instead of by id, for events such as closeOtherMenus that are addressed by a
    // string. The name must not be empty, since the destructor tells the two kinds apart by that.
    EventRegister(Rml::Element* element, const Rml::String& name, std::function<void(Rml::Event&)> callback,
                  bool in_capture_phase = false)
        : m_element(element), m_name(name), m_callback(std::move(callback)), m_capture(in_capture_phase)
    {
        m_element->AddEventListener(m_name, this, m_capture);
    }
    ~EventRegister() override
    {
        // A listener is removed with the same key and phase it was added with. An empty name means
        // that the first constructor ran and that m_id is the key.
        if (m_name.empty())
            m_element->RemoveEventListener(m_id, this, m_capture);
        else
            m_element->RemoveEventListener(m_name, this, m_capture);
    }

    void ProcessEvent(Rml::Event& event) override { m_callback(event); }
    void OnAttach(Rml::Element*) override {}
    void OnDetach(Rml::Element*) override {}

private:
    // Not owned. The destructor calls through it, so the element has to outlive its register.
    Rml::Element* m_element;
    Rml::EventId m_id = Rml::EventId::Invalid;
    Rml::String m_name;
    std::function<void(Rml::Event&)> m_callback;
    // Kept because the removal has to name the same phase as the registration.
    bool m_capture;
};

// ---------------------------------------------------------------------------------------------
// The image element ("img"): late textures, sprites, the "rect" attribute.

class ElementImage : public Rml::Element {
public:
    explicit ElementImage(const Rml::String& tag) : Rml::Element(tag) {}

    bool GetIntrinsicDimensions(Rml::Vector2f& dimensions, float& ratio) override
    {
        // The texture is loaded at the first question about its size, so an element that is never
        // measured or shown does not load one on this path.
        if (m_textureDirty)
            LoadTexture();
        dimensions.x = HasAttribute("width") ? GetAttribute<float>("width", -1.f) : float(m_textureDimensions.x);
        dimensions.y = HasAttribute("height") ? GetAttribute<float>("height", -1.f) : float(m_textureDimensions.y);
        // The scale applies to sizes from the attributes and from the texture alike. A texture of
        // 356 by 320 at a scale of 2 gives 712 by 640, with a ratio of 1.1125.
        dimensions *= m_dimensionsScale;
        ratio = dimensions.x / dimensions.y;
        return true;
    }

protected:
    void OnUpdate() override
    {
        // A pending load reads the size by itself, and without a texture there is nothing to
        // compare.
        if (m_textureDirty || !m_texture)
            return;
        const Rml::Vector2i now = m_texture.GetDimensions();
        // A texture can report its real size later than it was requested. Comparing with the size
        // last seen starts a new layout just when that size changes, not on each update.
        if (now != m_textureDimensions) {
            m_textureDimensions = now;
            DirtyLayout();
        }
    }
    void OnRender() override
    {
        // The mesh is rebuilt just after a change of size, colour, opacity or texture; otherwise
        // the stored geometry is drawn again.
        if (m_geometryDirty) {
            const Rml::ComputedValues& values = GetComputedValues();
            Rml::Mesh mesh;
            const Rml::Vector2f size = GetBox().GetSize(Rml::BoxArea::Content).Round();
            // Opacity and image colour are baked into the vertices, and m_rect supplies the
            // texture coordinates of two opposite corners. The quad starts at the origin, so
            // moving the element needs no new mesh.
            Rml::MeshUtilities::GenerateQuad(mesh, {}, size, values.image_color().ToPremultiplied(values.opacity()),
                                             {m_rect.Left(), m_rect.Top()}, {m_rect.Right(), m_rect.Bottom()});
            Rml::MeshUtilities::GenerateQuad(mesh, {}, size, Rml::ColourbPremultiplied(255));
            if (Rml::RenderManager* render_manager = GetRenderManager())
                m_geometry = render_manager->MakeGeometry(std::move(mesh));
            // When no geometry could be made, the flag stays up and the next render tries again.
            m_geometryDirty = !m_geometry;
        }
        // Position is passed as a translation here. It is rounded, as the size was, so that the
        // image sits on whole pixels.
        m_geometry.Render(GetAbsoluteOffset(Rml::BoxArea::Content).Round(), m_texture);
    }
    void OnResize() override { m_geometryDirty = true; }
    // Also the common way to ask for a reload: changes of src, of sprite and of the style sheet
    // come through here. The texture itself is loaded later, when the layout asks for the
    // intrinsic size.
    void OnDpRatioChange() override
    {
        m_textureDirty = true;
        DirtyLayout();
    }
    void OnStyleSheetChange() override
    {
        // Sprites are defined in the style sheet, so a new sheet can change what the name refers
        // to. An image with a src does not depend on it.
        if (HasAttribute("sprite"))
            OnDpRatioChange();
    }
    void OnAttributeChange(const Rml::ElementAttributes& changed_attributes) override
    {
        Rml::Element::OnAttributeChange(changed_attributes);
        if (changed_attributes.count("src") || changed_attributes.count("sprite"))
            OnDpRatioChange();
        if (changed_attributes.count("rect")) {
            const Rml::String rect = GetAttribute<Rml::String>("rect", "");
            if (rect.empty())
                Rml::Log::Message(Rml::Log::LT_WARNING,
                                  "Element '%s' has an invalid 'rect' attribute; rect requires 4 space-separated values, found %zu.",
                                  GetAddress().c_str(), std::size_t(0));
        }
    }
    void OnPropertyChange(const Rml::PropertyIdSet& changed_properties) override
    {
        Rml::Element::OnPropertyChange(changed_properties);
        // Both values are stored in the vertices, so the mesh has to be made again; the texture
        // and the layout can stay.
        if (changed_properties.Contains(Rml::PropertyId::ImageColor) || changed_properties.Contains(Rml::PropertyId::Opacity))
            m_geometryDirty = true;
    }
    void OnChildAdd(Rml::Element* child) override
    {
        Rml::Element::OnChildAdd(child);
        // This is the case where the element reported is this one. Loading waits for a context,
        // because the scale is derived from the context's pixel ratio.
        if (child == this && m_textureDirty && GetContext())
            LoadTexture();
    }

private:
    // A sprite takes precedence over src; with a sprite name set, src is not looked at even if the
    // sprite is missing. The element must be in a document and a context by now, as both are used
    // without a check.
    void LoadTexture()
    {
        // Lowered before the attempt, so a sprite that cannot be found is reported once and not on
        // each measurement. A later change of attribute, style sheet or pixel ratio raises it
        // again.
        m_textureDirty = false;
        m_geometryDirty = true;
        // Back to neutral first, since the path for a missing sprite and the one without a source
        // do not set a scale of their own.
        m_dimensionsScale = 1.f;
        const Rml::String sprite_name = GetAttribute<Rml::String>("sprite", "");
        if (!sprite_name.empty()) {
            const Rml::StyleSheet* style_sheet = GetOwnerDocument()->GetStyleSheet();
            if (const Rml::Sprite* sprite = style_sheet->GetSprite(sprite_name)) {
                m_rect = sprite->rectangle;
                m_texture = sprite->sprite_sheet->texture;
                m_textureDimensions = m_texture.GetDimensions();
                // The sheet's own scale and the pixel ratio multiply: a sheet drawn at double size
                // with a display scale of 0.5 gives 0.5 * 2 = 1 on a display with ratio 2.
                m_dimensionsScale = sprite->sprite_sheet->display_scale * GetContext()->GetDensityIndependentPixelRatio();
            } else {
                // Drops the previous texture, so the old picture does not remain in place of the
                // missing sprite.
                m_texture = {};
                Rml::Log::Message(Rml::Log::LT_WARNING, "Could not find sprite '%s' specified in img element %s",
                                  sprite_name.c_str(), GetAddress().c_str());
            }
            return;
        }
        if (const Rml::Variant* source = GetAttribute("src")) {
            Rml::RenderManager* render_manager = GetRenderManager();
            // The document's address goes along so that a relative source can be resolved against
            // the document that names it.
            m_texture = render_manager->LoadTexture(source->Get<Rml::String>(), GetOwnerDocument()->GetSourceURL());
            m_textureDimensions = m_texture.GetDimensions();
            m_dimensionsScale = GetContext()->GetDensityIndependentPixelRatio();
        }
    }

    Rml::Texture m_texture;
    Rml::Vector2i m_textureDimensions;
    float m_dimensionsScale = 1.f;
    // The unit square covers the whole texture in texture coordinates, which is right for an image
    // that is not a sprite.
    Rml::Rectanglef m_rect = Rml::Rectanglef::FromSize({1.f, 1.f});
    Rml::Geometry m_geometry;
    // Starts raised, so the first measurement loads the texture.
    bool m_textureDirty = true;
    bool m_geometryDirty = false;
};

// The SVG element: "object-fit" by its registered id; files through JoinPath and LoadFile.

class RmlUiElementSvg : public Rml::Element {
public:
    // The id is looked up by name once for each element, so the property has to be registered
    // before the first element is made. initRml does so ahead of loading documents.
    explicit RmlUiElementSvg(const Rml::String& tag)
        : Rml::Element(tag), m_objectFit(Rml::StyleSheetSpecification::GetPropertyId("object-fit"))
    {}

    bool GetIntrinsicDimensions(Rml::Vector2f& dimensions, float& ratio) override
    {
        // The file is read at the first measurement after src changed; OnAttributeChange raises
        // the flag again and asks for a layout, which leads back here.
        if (m_sourceDirty) {
            m_sourceDirty = false;
            const Rml::String source = GetAttribute<Rml::String>("src", "");
            Rml::String document_url = GetOwnerDocument()->GetSourceURL();
            // Document addresses write the colon of a drive letter as a bar, since a colon would
            // be taken for part of a protocol. "C|/gui/a.rml" becomes "C:/gui/a.rml" before the
            // paths are joined.
            std::replace(document_url.begin(), document_url.end(), '|', ':');
            Rml::String joined;
            Rml::GetSystemInterface()->JoinPath(joined, document_url, source);
            Rml::String svg;
            // The empty path is tested first, so the file interface is not asked to load it. A
            // failure is logged and the element goes on without stopping the layout.
            if (joined.empty() || !Rml::GetFileInterface()->LoadFile(joined, svg))
                Rml::Log::Message(Rml::Log::LT_WARNING, "Could not load SVG file %s", joined.c_str());
            m_intrinsic = {float(svg.size()), 1.f};
        }
        dimensions = m_intrinsic;
        // Guards the division. If the height is not positive, the ratio keeps the value that the
        // caller passed in.
        if (m_intrinsic.y > 0)
            ratio = m_intrinsic.x / m_intrinsic.y;
        return true;
    }

protected:
    void OnUpdate() override {}
    void OnRender() override
    {
        const Rml::Vector2f size = GetBox().GetSize(Rml::BoxArea::Content).Round();
        const Rml::Vector2f at = GetAbsoluteOffset(Rml::BoxArea::Content).Round();
        const Rml::ComputedValues& values = GetComputedValues();
        const float alpha = float(values.image_color().alpha) * values.opacity();
        m_intrinsic.x += size.x + at.x + alpha;
    }
    void OnResize() override {}
    void OnDpRatioChange() override { DirtyLayout(); }
    void OnAttributeChange(const Rml::ElementAttributes& changed_attributes) override
    {
        Rml::Element::OnAttributeChange(changed_attributes);
        if (changed_attributes.count("src")) {
            m_sourceDirty = true;
            DirtyLayout();
        }
    }
    void OnPropertyChange(const Rml::PropertyIdSet& changed_properties) override
    {
        Rml::Element::OnPropertyChange(changed_properties);
        // The keywords are registered in the order fill, contain, so fill is 0 and contain is 1; a
        // value above 0 therefore means contain. The typed id saves a lookup by name on each
        // change.
        if (changed_properties.Contains(m_objectFit))
            m_contain = GetProperty(m_objectFit)->Get<int>() > 0;
    }

private:
    Rml::PropertyId m_objectFit;
    Rml::Vector2f m_intrinsic;
    bool m_sourceDirty = true;
    bool m_contain = false;
};

// ---------------------------------------------------------------------------------------------
// The counter decorator and its instancer.

class CounterDecorator : public Rml::Decorator {
public:
    explicit CounterDecorator(bool fill) : m_fill(fill) {}

    // The handle is an integer in disguise: the paint area is put into a heap int and its address
    // is passed on. ReleaseElementData must be called once for each of them, with the same int
    // type in its cast.
    Rml::DecoratorDataHandle GenerateElementData(Rml::Element*, Rml::BoxArea paint_area) const override
    {
        return reinterpret_cast<Rml::DecoratorDataHandle>(new int(int(paint_area)));
    }
    void ReleaseElementData(Rml::DecoratorDataHandle element_data) const override
    {
        delete reinterpret_cast<int*>(element_data);
    }
    void RenderElement(Rml::Element* element, Rml::DecoratorDataHandle element_data) const override
    {
        // The handle 0 stands for missing data and would be a null pointer in the cast below.
        if (!element_data)
            return;
        const auto area = Rml::BoxArea(*reinterpret_cast<int*>(element_data));
        const Rml::Vector2f at = element->GetAbsoluteOffset(area);
        const Rml::Vector2f size = element->GetBox().GetSize(area);
        Rml::Colourb a = element->GetComputedValues().color();
        Rml::Colourb b = element->GetComputedValues().border_top_color();
        a.alpha = b.alpha = 255;
        // The first part is a sixteenth of the height in whole pixels, with 1 as the least: a
        // height of 64 gives 4, and a height of 10 gives floor(0.625) = 0, raised to 1. A
        // decorator that does not fill drops the share of at.x, as its flag converts to 0.
        m_stroke = std::max(1.f, std::floor(size.y / 16.f)) + at.x * float(m_fill) + float(a.red + b.red);
    }

private:
    bool m_fill;
    // Mutable because RenderElement is const in the interface but records its result here.
    mutable float m_stroke = 1.f;
};

class CounterDecoratorInstancer : public Rml::DecoratorInstancer {
public:
    explicit CounterDecoratorInstancer(bool fill) : m_fill(fill)
    {
        // The id is kept so that InstanceDecorator can find the value without a lookup by name.
        // The shorthand below refers to type, so the property is registered first.
        m_type = RegisterProperty("type", "").AddParser("string").GetId();
        RegisterShorthand("decorator", "type", Rml::ShorthandType::FallThrough);
    }

    Rml::SharedPtr<Rml::Decorator> InstanceDecorator(const Rml::String&, const Rml::PropertyDictionary& properties,
                                                     const Rml::DecoratorInstancerInterface& instancer_interface) override
    {
        // Returning null refuses the declaration and no decorator is made. Otherwise the result is
        // shared, and the fill flag given at construction decides which of the two registered
        // kinds it is.
        if (properties.GetProperty(m_type) && instancer_interface.GetSprite("none"))
            return nullptr;
        return std::make_shared<CounterDecorator>(m_fill);
    }

private:
    bool m_fill;
    Rml::PropertyId m_type = Rml::PropertyId::Invalid;
};

// ---------------------------------------------------------------------------------------------
// Element lookup and detachable elements.

Rml::Element* findChildElementById(Rml::Element* root, const std::string& id)
{
    // Walks the tree depth first, in document order, and returns the first match. The root itself
    // is not compared, and the result is null when no descendant has the id, which callers that
    // use the result at once must rule out beforehand.
    for (int i = 0; i < root->GetNumChildren(); ++i) {
        Rml::Element* child = root->GetChild(i);
        if (child->GetId() == id)
            return child;
        if (Rml::Element* found = findChildElementById(child, id))
            return found;
    }
    return nullptr;
}

// Takes an element out of its parent and puts it back later, owning it in between. Exactly one of
// m_element and m_held is set for a valid element, and both methods do nothing when called twice
// in a row. The parent is kept as a plain pointer, so it has to outlive the time in which the
// element is detached.
class DetachableElement {
public:
    explicit DetachableElement(Rml::Element* element) : m_element(element) {}
    void detach()
    {
        if (!m_element)
            return;
        // Read before the removal, because afterwards the element no longer knows where it
        // belonged.
        m_parent = m_element->GetParentNode();
        m_held = m_parent->RemoveChild(m_element);
        m_element = nullptr;
    }
    void attach()
    {
        if (!m_held)
            return;
        // The element returns as the last child, whatever its place was before. Moving from m_held
        // empties it, which turns a second attach into a no-op.
        m_element = m_parent->AppendChild(std::move(m_held));
    }

private:
    Rml::Element* m_element = nullptr;
    Rml::Element* m_parent = nullptr;
    // Holds the element while it is detached. If this object is destroyed in that state, the
    // element goes with it.
    Rml::ElementPtr m_held;
};

// ---------------------------------------------------------------------------------------------
// The host: set-up, documents, the frame step, shutdown.

struct Host {
    // The engine receives plain pointers to the interfaces and the instancers below, so a Host
    // must stay at one address and live until shutdownRml has returned.
    AppSystemInterface system;
    AppRenderInterface render;
    ResourceFileInterface files;
    GenericElementInstancer<TextEditorElement> textEditorInstancer;
    CounterDecoratorInstancer fillInstancer{true};
    CounterDecoratorInstancer strokeInstancer{false};
    Rml::ElementInstancerGeneric<ElementImage> imageInstancer;
    Rml::ElementInstancerGeneric<RmlUiElementSvg> svgInstancer;
    Rml::Context* context = nullptr;
    // Not owned: the context made these documents, and Close hands them back to it.
    std::vector<Rml::ElementDocument*> documents;
    // Seconds until the next update is due. It starts at 0, so the first frame updates.
    double countdown = 0;
};

// The order is fixed: interfaces first, because Initialise relies on them, then the font, then the
// context. A failure returns false at once and does not undo the steps already taken.
bool initRml(Host& host, int width, int height, float scale)
{
    Rml::SetSystemInterface(&host.system);
    Rml::SetRenderInterface(&host.render);
    Rml::SetFileInterface(&host.files);
    if (!Rml::Initialise())
        return false;
    if (!Rml::LoadFontFace("fonts/inter.ttf", true, Rml::Style::FontWeight::Auto))
        return false;
    // The size passed in is in logical units and the context counts pixels: 800 by 600 at a scale
    // of 1.5 makes a context of 1200 by 900.
    host.context = Rml::CreateContext("app", {int(float(width) * scale), int(float(height) * scale)},
                                      Rml::GetRenderInterface());
    if (!host.context)
        return false;
    host.context->SetDensityIndependentPixelRatio(scale);
    // Tags and decorator names must be known before a document that uses them is parsed, since
    // elements are made while it loads.
    Rml::Factory::RegisterElementInstancer("texteditor", &host.textEditorInstancer);
    Rml::Factory::RegisterDecoratorInstancer("product-counter-fill", &host.fillInstancer);
    Rml::Factory::RegisterDecoratorInstancer("product-counter-stroke", &host.strokeInstancer);
    Rml::Factory::RegisterElementInstancer("svg", &host.svgInstancer);
    Rml::Factory::RegisterElementInstancer("img", &host.imageInstancer);
    // Not inherited, but a change forces a layout. The order of the keywords fixes their numbers,
    // on which RmlUiElementSvg relies.
    Rml::StyleSheetSpecification::RegisterProperty("object-fit", "fill", false, true).AddParser("keyword", "fill, contain");
    return Rml::GetSystemInterface() && Rml::GetFileInterface() && Rml::GetRenderInterface()
           && Rml::Factory::GetElementInstancer("img") && Rml::Factory::GetDecoratorInstancer("product-counter-fill");
}

void reloadDocuments(Host& host)
{
    // Closes the old set before the new one is loaded. The list is cleared right after, so no
    // pointer to a closed document is left in it.
    for (Rml::ElementDocument* document : host.documents)
        document->Close();
    host.documents.clear();
    const char* paths[] = {"gui/manage-products.rml", "gui/product-inspect.rml", "gui/settings.rml", "gui/open-screen.rml",
                           "gui/connect.rml", "gui/alert.rml", "gui/notifications.rml"};
    // Numbers follow the order of the paths, so later documents are drawn above earlier ones and
    // the notifications come out on top. A document that fails to load uses up no number: if the
    // second is missing, the third gets 2.
    int z_index = 1;
    for (const char* path : paths) {
        Rml::ElementDocument* document = host.context->LoadDocument(path);
        if (!document)
            continue;
        document->Show(Rml::ModalFlag::None, Rml::FocusFlag::Auto);
        document->SetProperty(Rml::PropertyId::ZIndex, Rml::Property(z_index++, Rml::Unit::NUMBER));
        host.documents.push_back(document);
    }
    Rml::ElementDocument* test = host.context->LoadDocumentFromMemory("<rml><body id=\"t\"/></rml>");
    test->Show();
    test->Hide();
}

void updateFrame(Host& host, int width, int height, double scale, double elapsed)
{
    // The nearer of the two times wins: an update asked for within 0.1 s shortens a wait of 0.2 s,
    // and an infinite delay leaves the countdown as it is.
    host.countdown = std::min(host.countdown, host.context->GetNextUpdateDelay());
    if (host.countdown <= 0) {
        // Size and ratio are set ahead of Update, so that the layout of this frame already uses
        // them.
        host.context->SetDimensions({int(width * scale), int(height * scale)});
        host.context->SetDensityIndependentPixelRatio(float(scale));
        host.context->Update();
        host.countdown += 0.2;
        host.context->Update();
        // Drawing is skipped when the update changed nothing that is visible.
        if (host.context->NeedsRender())
            host.context->Render();
    }
    // Runs on frames without an update too, since this is what brings the next one closer. From
    // 0.2 s and frames of 0.016 s, the first frame leaves 0.184 s.
    host.countdown -= elapsed;
    const Rml::Vector2i dimensions = host.context->GetDimensions();
    host.countdown += dimensions.x > 0 ? 0 : 1;
}

void shutdownRml(Host& host)
{
    for (Rml::ElementDocument* document : host.documents)
        document->Close();
    // Follows the closing of the documents, which still need a running engine. It destroys the
    // contexts as well, so the pointer is cleared right after.
    Rml::Shutdown();
    host.context = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Input forwarding: keys, text, mouse and wheel, each asking for an immediate update.

bool forwardInput(Rml::Context* context, int key_modifiers, float x, float y)
{
    // The context returns true when an event was not consumed, hence the negation. The lines below
    // combine with |= and not with ||, because || would skip the call once something had been
    // consumed, and the context would miss input.
    bool consumed = !context->ProcessKeyDown(Rml::Input::KI_A, key_modifiers | Rml::Input::KM_CTRL | Rml::Input::KM_META);
    consumed |= !context->ProcessTextInput(Rml::Character('a'));
    consumed |= !context->ProcessTextInput(Rml::String("text"));
    consumed |= !context->ProcessKeyUp(Rml::Input::KI_LSHIFT, Rml::Input::KM_SHIFT | Rml::Input::KM_ALT);
    const float ratio = context->GetDensityIndependentPixelRatio();
    // Positions come in logical units and are converted to pixels: x = 100 at a ratio of 1.5
    // becomes 150.
    consumed |= !context->ProcessMouseMove(int(x * ratio), int(y * ratio), key_modifiers);
    consumed |= !context->ProcessMouseButtonDown(0, key_modifiers);
    consumed |= !context->ProcessMouseButtonUp(1, key_modifiers);
    consumed |= !context->ProcessMouseWheel({0.f, 0.25f * -5.12f}, Rml::Input::KM_CTRL);
    consumed |= !context->ProcessMouseLeave();
    // Input may have changed styles or focus, so the next frame should not wait for the countdown.
    context->RequestNextUpdate(0);
    // Input also counts as taken when the pointer is over an element or an element has the focus,
    // even if no handler consumed it.
    return consumed || context->IsMouseInteracting() || context->GetHoverElement() || context->GetFocusElement();
}

// ---------------------------------------------------------------------------------------------
// The data model "ProductsService": scalars, records, lists, variables and event callbacks.

struct ProductId {
    std::uint64_t value = 0;
};
// The data model exchanges these as numbers, so the order is part of the interface to the
// documents: kReleaseDate is 0 and kName is 2. A new key belongs at the end, or the existing
// numbers shift.
enum class SortKey : std::int64_t { kReleaseDate, kSize, kName, kVariant };
struct OptionalString {
    bool hasValue = false;
    std::string value;
};
struct PartnerEntry {
    std::int64_t id = 0;
    std::string name;
    OptionalString iconThumbnail;
    bool isChecked = false;
};
struct Notification {
    std::string src;
    std::string tittle;
    bool closeOnlyOnClick = true;
};
// The model binds the addresses of these members, so the object must not move or die before
// destroyBinder has run. The containers may change their content, since it is the container itself
// that is bound.
struct BinderData {
    std::string userEmail = "...";
    bool isGridView = true;
    std::int64_t productsSize = 0;
    double occupied = 0.5;
    SortKey sortKey = SortKey::kReleaseDate;
    ProductId inspected;
    std::vector<std::string> chooserOptions;
    std::vector<PartnerEntry> partners;
    std::vector<Notification> notifications;
};

// Types are registered from the inside out: a struct member or an array element needs its own type
// to be known already. OptionalString therefore comes before PartnerEntry, and the structs come
// before the vectors of them. The first refusal ends the function with false.
bool registerDataTypes(Rml::DataModelConstructor& constructor)
{
    if (!constructor)
        return false;
    // There is a getter and no setter, so documents can show the id but not assign it. The cast is
    // needed because the variant is filled with a signed number; ids up to 2^63 - 1 keep their
    // value.
    if (!constructor.RegisterScalar<ProductId>(
            [](const ProductId* id, Rml::Variant& variant) { variant = static_cast<std::int64_t>(id->value); }))
        return false;
    if (!constructor.RegisterScalar<SortKey>(
            [](const SortKey* key, Rml::Variant& variant) { variant = static_cast<std::int64_t>(*key); },
            [](SortKey* key, const Rml::Variant& variant) {
                std::int64_t number = 0;
                // A value that does not convert to a number leaves the key as it was.
                if (variant.GetInto(number))
                    *key = SortKey(number);
            }))
        return false;
    if (!constructor.RegisterArray<std::vector<std::string>>())
        return false;
    auto optional_string = constructor.RegisterStruct<OptionalString>();
    if (!optional_string.RegisterMember("hasValue", &OptionalString::hasValue).RegisterMember("value", &OptionalString::value))
        return false;
    auto partner = constructor.RegisterStruct<PartnerEntry>();
    partner.RegisterMember("id", &PartnerEntry::id);
    partner.RegisterMember("name", &PartnerEntry::name);
    partner.RegisterMember("iconThumbnail", &PartnerEntry::iconThumbnail);
    partner.RegisterMember("isChecked", &PartnerEntry::isChecked);
    // Tested once after the separate calls, where the struct above tests the end of its chain.
    if (!partner)
        return false;
    auto notification = constructor.RegisterStruct<Notification>();
    if (!notification.RegisterMember("src", &Notification::src)
             .RegisterMember("tittle", &Notification::tittle)
             .RegisterMember("closeOnlyOnClick", &Notification::closeOnlyOnClick))
        return false;
    return constructor.RegisterArray<std::vector<Notification>>() && constructor.RegisterArray<std::vector<PartnerEntry>>();
}

/** The binder's adapter of a callback with one argument: exactly one argument, converted. */
template<typename T>
Rml::DataEventFunc bindWithArgument(std::function<void(T)> function)
{
    // The function is moved into the closure, which then owns it, so the caller's object may go
    // away while the model keeps the callback. A call with no argument or with two is ignored
    // without a message.
    return [function = std::move(function)](Rml::DataModelHandle, Rml::Event&, const Rml::VariantList& arguments) {
        if (arguments.size() != 1)
            return;
        // Initialised to zero or empty, so the function does not see an indeterminate value when
        // the conversion fails.
        T value{};
        arguments[0].GetInto(value);
        function(value);
    };
}

void bindData(Rml::Context* context, BinderData& data)
{
    Rml::DataModelConstructor constructor = context->CreateDataModel("ProductsService");
    // Comes before the Bind calls, which look up the registered types. A failure is logged and the
    // binding goes on, so members of known types can still work.
    if (!registerDataTypes(constructor))
        Rml::Log::Message(Rml::Log::LT_ERROR, "didRegister");
    Rml::DataModelHandle handle = constructor.GetModelHandle();
    // What is bound is the address; a later change in BinderData becomes visible once the variable
    // of that name is marked dirty.
    constructor.Bind("userEmail", &data.userEmail);
    constructor.Bind("isGridView", &data.isGridView);
    constructor.Bind("productsSize", &data.productsSize);
    constructor.Bind("occupied", &data.occupied);
    constructor.Bind("sortKey", &data.sortKey);
    constructor.Bind("inspected", &data.inspected);
    constructor.Bind("chooserOptions", &data.chooserOptions);
    constructor.Bind("partners", &data.partners);
    constructor.Bind("notifications", &data.notifications);

    // The closure keeps a reference to the data and the plain context pointer, so both must
    // outlive the model.
    constructor.BindEventCallback("toggleGridView", [&data, context](Rml::DataModelHandle model, Rml::Event&,
                                                                     const Rml::VariantList& arguments) {
        if (!arguments.empty())
            return;
        data.isGridView = !data.isGridView;
        // The model does not watch the bool itself. Without this call the views would go on
        // showing the old state.
        model.DirtyVariable("isGridView");
        // Brings the next update forward, so a click shows its effect at once and not after the
        // rest of the countdown.
        context->RequestNextUpdate(0);
    });
    constructor.BindEventCallback("setTargetPartner", bindWithArgument<std::int64_t>([](std::int64_t id) {
                                      // The upper 32 bits carry a tag and the lower 32 the number.
                                      // 17179869191 is 4 * 2^32 + 7, so it is tagged and prints as
                                      // partner 7.
                                      const bool tagged = (id >> 32) == 4;
                                      Rml::Log::Message(Rml::Log::LT_DEBUG, "partner %u %d", unsigned(id & 0xFFFFFFFF), tagged);
                                  }));
    constructor.BindEventCallback("alertClick", [](Rml::DataModelHandle, Rml::Event& event, const Rml::VariantList&) {
        // The current element, not the target: it is the element that carries the handler, even if
        // a child was clicked.
        if (Rml::Element* element = event.GetCurrentElement())
            element->DispatchEvent("close", Rml::Dictionary());
    });
    constructor.BindEventCallback("menuStopPropagation",
                                  [](Rml::DataModelHandle, Rml::Event& event, const Rml::VariantList&) { event.StopPropagation(); });

    if (handle && handle.IsVariableDirty("partners"))
        handle.DirtyAllVariables();
    Rml::DataModelConstructor again = context->GetDataModel("ProductsService");
    if (again && again.GetDataTypeRegister()) {
        Rml::DataTypeRegister* type_register = again.GetDataTypeRegister();
        // Does by hand what Bind does by type: it pairs the definition for double with an address.
        // Both names then refer to the same number.
        again.BindVariable("occupiedAgain", Rml::DataVariable(type_register->GetDefinition<double>(), &data.occupied));
    }
}

void destroyBinder(Rml::Context* context)
{
    // Ends the use of the bound addresses, so it has to run before the BinderData is destroyed.
    context->RemoveDataModel("ProductsService");
}

// ---------------------------------------------------------------------------------------------
// Views: templates, rows, cards, menus, animations and layout reads.

void assetTable(Rml::ElementDocument* document, std::vector<std::unique_ptr<EventRegister>>& registers)
{
    Rml::Element* table = findChildElementById(document, "inspect-contents-table");
    // Both templates are expanded into the table to obtain one row of each kind. The removals
    // below depend on this order.
    table->SetInnerRML("<template src=\"asset-row\"></template><template src=\"placeholder-asset-row\"></template>");
    // Taken from the back: the last child is the placeholder, and once it is gone the last child
    // is the asset row. Both are kept as patterns outside the tree and are freed when the function
    // ends.
    Rml::ElementPtr placeholder = table->RemoveChild(table->GetLastChild());
    Rml::ElementPtr prototype = table->RemoveChild(table->GetLastChild());

    // A copy goes into the table and the pattern stays whole, so further rows could be cloned from
    // it after this one has been edited.
    Rml::Element* row = table->AppendChild(prototype->Clone());
    // Set as text and not as markup, so angle brackets and double braces in a file name appear as
    // they are instead of making elements or data expressions.
    findChildElementById(row, "file-name-label")->SetInnerText("name <with> {{markup}}");
    findChildElementById(row, "file-size-label")->SetInnerRML("");
    findChildElementById(row, "expand-icon")->SetProperty("margin-left", "45dp");
    row->SetClass("branch", true);
    row->SetClass("open", false);
    // The caller's list owns the register. It must be cleared before the row is destroyed, because
    // a register removes itself from its element.
    registers.push_back(std::make_unique<EventRegister>(row, Rml::EventId::Click, [](Rml::Event&) {}));
    table->AppendChild(placeholder->Clone());

    Rml::Element* container = table->GetParentNode();
    const Rml::Style::Overflow overflow = container->GetComputedValues().overflow_y();
    // The check is worthwhile for a container that can scroll and whose content is higher than its
    // client area; otherwise the row keeps its visibility.
    if ((overflow == Rml::Style::Overflow::Auto || overflow == Rml::Style::Overflow::Scroll)
        && container->GetScrollHeight() > container->GetClientHeight()) {
        const float top = container->GetAbsoluteOffset(Rml::BoxArea::Border).y;
        const float bottom = top + container->GetClientHeight();
        const float row_height = row->GetBox().GetSize(Rml::BoxArea::Border).y;
        const float y = row->GetAbsoluteOffset(Rml::BoxArea::Border).y;
        // The row counts as in view when its upper or its lower edge lies between top and bottom.
        // With a view from 100 to 300 and a height of 30, a row at 290 is in view by its upper
        // edge and one at 310 is not.
        const bool in_view = (y >= top && y <= bottom) || (y + row_height >= top && y + row_height <= bottom);
        // Hidden and not display none: the row keeps its space, so the scroll height and the rows
        // below it do not move.
        row->SetProperty(Rml::PropertyId::Visibility,
                         Rml::Property(in_view ? Rml::Style::Visibility::Visible : Rml::Style::Visibility::Hidden,
                                       Rml::Unit::KEYWORD));
    }
    table->GetContext()->RequestNextUpdate(0);
}

void controlPanel(Rml::Element* document)
{
    Rml::Element* progress = findChildElementById(document, "progress");
    progress->SetAttribute("value", 0.25);
    progress->SetClass("waiting", false);
    progress->SetProperty("display", "block");
    Rml::Element* installed = findChildElementById(document, "installed-label");
    // Asks for a value set on the element itself; one that comes from a style rule does not count.
    installed->SetProperty("display", installed->GetLocalProperty("flex-direction") ? "flex" : "block");
    // Writes the same property as the line above by its typed id, so the label ends up taking no
    // space.
    installed->SetProperty(Rml::PropertyId::Display, Rml::Property(Rml::Style::Display::None, Rml::Unit::KEYWORD));
    // Unlike display none, this keeps the room of the label, so its neighbours stay where they
    // are.
    findChildElementById(document, "progress-speed-label")->SetProperty("visibility", "hidden");
    findChildElementById(document, "import-label")->SetInnerRML("Downloading");
}

void notifications(Rml::Context* context, std::size_t index)
{
    Rml::ElementDocument* overlay = context->GetDocument("notifications-overlay");
    Rml::ElementList toasts;
    overlay->GetElementsByClassName(toasts, "notification");
    // The index comes from the caller and the number of toasts changes as they come and go, so it
    // is checked against the list just collected.
    if (index >= toasts.size())
        return;
    Rml::Element* toast = toasts[index];
    const Rml::Property* z_index = toast->GetProperty("z-index");
    // Once raised to 1 the toast fails this test, so a second call does not start the pulse again
    // until animationHandlers has put the value back to 0.
    if (z_index && z_index->Get<float>() < 1.f) {
        toast->SetProperty("z-index", "1");
        // Two alternating runs of 0.3 s: the toast grows to 1.1 and returns to its own size.
        toast->Animate("transform", Rml::Transform::MakeProperty({Rml::Transforms::Scale2D{1.1f}}), 0.3f,
                       Rml::Tween{Rml::Tween::Quadratic, Rml::Tween::Out}, 2, true, 0.f);
    }
    // Passed by address below, so it needs a name and has to live through the call.
    const Rml::Property start = Rml::Transform::MakeProperty({Rml::Transforms::Scale2D{1.f, 1.f}});
    toast->Animate("left", Rml::Property(0.f, Rml::Unit::PERCENT), 0.45f, Rml::Tween(Rml::Tween::Cubic, Rml::Tween::InOut),
                   1, false, 0.1f, &start);
    if (toast->GetProperty<float>("opacity") > 0.f)
        toast->SetProperty("opacity", Rml::Tween(Rml::Tween::Sine, Rml::Tween::In).ToString());
}

void animationHandlers(Rml::Event& event)
{
    Rml::Element* element = event.GetCurrentElement();
    const Rml::String property = event.GetParameter<Rml::String>("property", "");
    if (property == "transform") {
        // The end of the pulse undoes the raise made in notifications, which allows the next
        // pulse.
        element->SetProperty("z-index", "0");
    } else if (element->HasAttribute("open")) {
        element->SetProperty("z-index", "1");
        element->SetAttribute("hide", "");
        element->DispatchEvent("hide", Rml::Dictionary());
        element->SetProperty("pointer-events", "none");
    } else {
        element->SetAttribute("open", "");
        element->RemoveAttribute("fade");
    }
    // The target is compared so that the end of a child's animation, which passes through the same
    // handler, does not hide this element. The last branch has just set open, so it does not lead
    // in here.
    if (event.GetTargetElement() == element && !element->HasAttribute("open"))
        element->DispatchEvent(Rml::EventId::Hide, Rml::Dictionary());
    const Rml::Dictionary& parameters = event.GetParameters();
    if (parameters.empty() && event.GetId() == Rml::EventId::Animationend)
        element->DispatchEvent(Rml::EventId::Transitionend, {{"property", Rml::String("left")}});
}

void menus(Rml::Element* container, Rml::Event& event, Rml::ElementDocument* document)
{
    container->SetClass("open", !container->IsClassSet("open"));
    event.StopPropagation();
    container->DispatchEvent("closeOtherMenus", Rml::Dictionary());
    Rml::Element* search = document->GetElementById("search-input");
    // The default of 0 lets the same handler serve clicks, which carry no key, without taking them
    // for the escape key.
    if (event.GetParameter<int>("key_identifier", 0) == Rml::Input::KI_ESCAPE)
        search->Blur();
    else if (!search->Focus())
        search->SetPseudoClass("focus", search->IsPseudoClassSet("focus"));
    // Leaves room for 255 units beyond the present text: a value of 5 gets a limit of 260. The
    // pointer is null while the attribute is not set.
    if (const Rml::Variant* value = search->GetAttribute("value"))
        search->SetAttribute("maxlength", int(value->Get<Rml::String>().size()) + 255);
    // The cards need not exist in each document, and the scroll position belongs to their parent,
    // so both are checked before it is sent back to the start.
    if (Rml::Element* cards = document->GetElementById("products-container-cards"); cards && cards->GetParentNode()) {
        cards->GetParentNode()->SetScrollLeft(0.f);
        cards->GetParentNode()->SetScrollTop(0.f);
    }
    container->SetClassNames(container->GetClassNames() + " filter-dropdown-container");
    const Rml::ElementAttributes& attributes = container->GetAttributes();
    container->SetId(attributes.empty() ? container->GetId() : "menu");
}

void reattach(Rml::Element* card)
{
    // Read first, as the card has no parent once it is removed.
    Rml::Element* parent = card->GetParentNode();
    Rml::ElementPtr held = parent->RemoveChild(card);
    // Ownership goes back to the tree and the returned plain pointer is used from here on. The
    // card becomes the last child of its parent.
    Rml::Element* back = parent->AppendChild(std::move(held), true);
    // With true, children outside the document structure are counted too, such as scrollbars. More
    // of them than without it means that the element has some.
    if (back->HasChildNodes() && back->GetNumChildren(true) > back->GetNumChildren())
        back->GetChild(0)->GetNextSibling()->GetPreviousSibling();
}

void productCard(Rml::Element* container, Rml::ElementDocument* document)
{
    Rml::ElementPtr card_element = container->GetOwnerDocument()->CreateElement("div");
    card_element->SetClass("product-card", true);
    Rml::Element* card = container->AppendChild(std::move(card_element));
    card->SetInnerRML("<template src=\"product-card-template\"> </template>");
    // The template has been expanded by now, so the first child is its content; the lookups below
    // start from there and do not meet the elements of other cards.
    Rml::Element* content = card->GetFirstChild();
    Rml::Element* image = findChildElementById(content, "image");
    image->SetAttribute("src", Rml::String("/") + "svg/product-thumbnail-placeholder.svg");
    // The test for an empty value protects the substr(1) below, which is out of range on an empty
    // string.
    if (const Rml::Variant* source = image->GetAttribute("src"); source && !source->Get<Rml::String>().empty()) {
        // A copy and not a reference, because source points into the attributes that the next line
        // changes. The leading slash is dropped: "/svg/a.svg" becomes "svg/a.svg".
        const Rml::String thumbnail = source->Get<Rml::String>().substr(1);
        // The image lets go of its source before the texture is released, so it does not ask for
        // the same file again.
        image->RemoveAttribute("src");
        Rml::ReleaseTexture(thumbnail, Rml::GetRenderInterface());
    }
    findChildElementById(content, "tittle")->SetInnerText("PRODUCT <NAME>");
    findChildElementById(content, "select")->SetAttribute("checked", "");
    Rml::ElementPtr text = document->CreateTextNode("literal");
    content->InsertBefore(std::move(text), content->GetFirstChild());

    // The actions menu: deferred placement guarded by a weak pointer.
    DetachableElement menu(findChildElementById(content, "actions-dropdown"));
    // Out and in again moves the menu to the end of its parent, since attach appends.
    menu.detach();
    menu.attach();
    // Becomes null when the card is destroyed. A placement that runs later can thus notice that
    // the card is gone, where a plain pointer could not tell.
    const Rml::ObserverPtr<Rml::Element> guard = card->GetObserverPtr();
    if (Rml::Element* alive = guard.get()) {
        Rml::Element* viewport = alive->GetParentNode()->GetParentNode();
        // The distance from the lower edge of the card to the lower edge of the viewport. With a
        // viewport from 0 to 600 and a card at 500 that is 150 high, it is 600 - 650 = -50, and
        // the menu opens from the bottom.
        const float space = viewport->GetAbsoluteOffset(Rml::BoxArea::Border).y + viewport->GetClientHeight()
                            - (alive->GetAbsoluteOffset(Rml::BoxArea::Border).y + alive->GetBox().GetSize().y);
        alive->SetClass("actions-from-bottom", space < 0);
    }
    reattach(card);
}

void statusTable(Rml::ElementDocument* settings)
{
    Rml::Element* table = findChildElementById(settings, "status-table");
    table->SetInnerRML("<template src=\"status-row-contents\"></template><template src=\"status-sub-row-contents\"></template>");
    // The sub-row came second, so it is the last child. Once it is out, child 0 is the row.
    Rml::ElementPtr sub_row = table->RemoveChild(table->GetLastChild());
    Rml::Element* row = table->GetChild(0);
    Rml::Element* progress = findChildElementById(row, "status-progress");
    // The neighbour is noted before the removal, because it marks the place where the copy has to
    // go.
    Rml::Element* next = progress->GetNextSibling();
    Rml::Element* parent = progress->GetParentNode();
    // Held in a variable so that the removed element is still alive when the next line clones it.
    Rml::ElementPtr old = parent->RemoveChild(progress);
    parent->InsertBefore(old->Clone(), next);
    // A null neighbour means the end, so this appends the copy.
    table->InsertBefore(sub_row->Clone(), nullptr);

    Rml::Context* context = settings->GetContext();
    const float ratio = context->GetDensityIndependentPixelRatio();
    const float width = table->GetBox().GetSize(Rml::BoxArea::Content).x;
    // Pixels are divided by the ratio to compare in dp: 1200 px at a ratio of 1.5 are 800, which
    // is below 840, so the table collapses. A width of 0 counts as not laid out yet, and the test
    // of the ratio guards the division.
    table->SetClass("pending-collapsed", ratio > 0 && width != 0 && width / ratio < 840.f);
    context->RequestNextUpdate(0);
}

void ownExtensions(Rml::ElementDocument* document)
{
    // Escaped, the tags and the braces are shown as plain characters; no bold element and no data
    // expression comes out of them.
    document->SetInnerRML(Rml::EscapeRml("<b>x</b>&{{userEmail}}"));
    document->SetInnerRML(Rml::SanitizeRml("<p>release <b>notes</b></p>"));
    document->GetTitle();
    std::ostringstream out;
    Rml::Debug::DumpLayout(*document, out, Rml::Debug::DumpOptions{});
    Rml::Debug::DumpTree(*document, out);
    Rml::Debug::DumpStyle(*document, out);
    // Sets the counters to zero so that what is read next does not include the work done so far.
    Rml::Debug::ResetStats();
    const Rml::Debug::Stats& stats = Rml::Debug::GetStats();
    Rml::Debug::SetLayoutCache(stats.boxes_laid_out + stats.elements_restyled + stats.layout_cache_hits + stats.geometry_compiled
                                   + stats.on_update_calls + stats.data_views_evaluated
                               == 0);
    // Writes the present setting back, which changes nothing but uses both calls.
    Rml::Debug::SetLayoutCache(Rml::Debug::IsLayoutCacheEnabled());
}

// ---------------------------------------------------------------------------------------------
// Value types and registries, as the program and its tests use them.

void valueTypes(Rml::Element* element)
{
    // 4 * 2^32 + 7, a number that needs more than 32 bits; it has to come back whole from the
    // variant and from the conversion to text.
    Rml::Variant variant(std::int64_t(17179869191));
    std::int64_t id = variant.Get<std::int64_t>();
    variant.GetInto(id);
    Rml::String text;
    Rml::TypeConverter<std::int64_t, Rml::String>::Convert(id, text);
    if (variant.GetType() == Rml::Variant::INT64 && variant == Rml::Variant(id))
        variant.Clear();

    const Rml::Property* property = element->GetProperty(Rml::PropertyId::ZIndex);
    // The unit is tested before the number is used, since a z-index of auto is a keyword and has
    // no such number.
    if (property && property->unit == Rml::Unit::NUMBER && property->GetNumericValue().number > 0)
        element->RemoveProperty(Rml::PropertyId::ZIndex);
    element->RemoveProperty("opacity");
    const Rml::Property* local = element->GetLocalProperty(Rml::PropertyId::FlexDirection);
    // Tests run from left to right, so the pointer and its definition are known to be set before
    // they are used.
    if (local && local->ToString() == "column" && local->definition && local->definition->IsInherited())
        element->SetProperty("flex-direction", "row");
    const Rml::PropertyDefinition* definition = Rml::StyleSheetSpecification::GetProperty(Rml::PropertyId::Display);
    if (definition && definition->GetDefaultValue() && definition->IsLayoutForced() && !definition->GetDefaultText().empty())
        Rml::StyleSheetSpecification::RegisterShorthand("inset", "top, right, bottom, left", Rml::ShorthandType::Box);
    if (Rml::StyleSheetSpecification::GetShorthandId("gap") != Rml::ShorthandId::Invalid)
        text = Rml::StyleSheetSpecification::GetPropertyName(Rml::PropertyId::RowGap);

    const Rml::Style::ZIndex z = element->GetComputedValues().z_index();
    const Rml::Style::PointerEvents pointer = element->GetComputedValues().pointer_events();
    const Rml::Style::Display display = element->GetComputedValues().display();
    const Rml::Style::Visibility visibility = element->GetComputedValues().visibility();
    // The type is asked first, since the number in a z-index has no meaning while it is auto.
    if (z.type == Rml::Style::ZIndex::Auto && pointer == Rml::Style::PointerEvents::Auto && display != Rml::Style::Display::None
        && visibility == Rml::Style::Visibility::Visible)
        element->SetPseudoClass("checked", true);

    Rml::Box box(Rml::Vector2f(10.f, 20.f));
    // The other edges are zero, so the upper padding becomes 0 + 1 and the border box measures 10
    // by 21.
    box.SetEdge(Rml::BoxArea::Padding, Rml::BoxEdge::Top, box.GetEdge(Rml::BoxArea::Margin, Rml::BoxEdge::Left) + 1.f);
    const Rml::Rectanglef rectangle = Rml::Rectanglef::FromPositionSize(box.GetPosition(), box.GetSize(Rml::BoxArea::Border));
    // With column vectors the factors apply from right to left: a point is rotated, then doubled
    // in size, and then moved. Another order would scale the offset too.
    Rml::Matrix4f matrix = Rml::Matrix4f::Translate(rectangle.Left(), rectangle.Top()) * Rml::Matrix4f::Scale(2.f, 2.f)
                           * Rml::Matrix4f::RotateZ(0.5f);
    // Invert reports failure for a matrix that has no inverse, and then the box stays as it is.
    if (matrix.Invert())
        box.SetContent(matrix.TransformPoint({1.f, 1.f}));

    Rml::PropertyIdSet changed;
    changed.Insert(Rml::PropertyId::Color);
    for (Rml::PropertyId changed_id : changed)
        element->SetProperty(changed_id, Rml::Property(Rml::Colourb(255, 0, 0), Rml::Unit::COLOUR));

    const Rml::TransitionList transitions{false, false, {Rml::Transition{Rml::PropertyId::Left, Rml::Tween{}, 0.45f, 0.f, 0.f}}};
    const Rml::AnimationList animations{Rml::Animation{Rml::Tween{}, 1.f, 0.f, -1, true, false, "spin"}};
    element->SetProperty(Rml::PropertyId::Transition, Rml::Property(transitions, Rml::Unit::TRANSITION));
    element->SetProperty(Rml::PropertyId::Animation, Rml::Property(animations, Rml::Unit::ANIMATION));
    // The linear tween gives 0.5 at 0.5, so the condition holds and the transform with its six
    // primitives is set.
    if (Rml::Tween(Rml::Tween::Linear)(0.5f) > 0.f)
        element->SetProperty(Rml::PropertyId::Transform,
                             Rml::Transform::MakeProperty({Rml::Transforms::TranslateX(1.f), Rml::Transforms::TranslateY(1.f, Rml::Unit::DP),
                                                           Rml::Transforms::Translate2D(1.f, 2.f), Rml::Transforms::ScaleX(2.f),
                                                           Rml::Transforms::ScaleY(2.f), Rml::Transforms::Rotate2D(45.f)}));
    Rml::Transform transform;
    transform.AddPrimitive(Rml::Transforms::Scale2D(1.f));
    // One primitive was just added, so the function goes on.
    if (transform.GetPrimitives().empty())
        return;

    Rml::PropertyDictionary dictionary;
    dictionary.SetProperty(Rml::PropertyId::Width, Rml::Property(1.f, Rml::Unit::PX));
    // Importing an empty dictionary adds nothing, so the width set above is the one entry that the
    // next condition expects.
    dictionary.Import(Rml::PropertyDictionary(), 1);
    if (dictionary.GetNumProperties() == 1 && dictionary.GetProperties().size() == 1 && dictionary.GetProperty(Rml::PropertyId::Width))
        dictionary.RemoveProperty(Rml::PropertyId::Width);

    Rml::Vector2f dimensions;
    float ratio = 0;
    element->GetIntrinsicDimensions(dimensions, ratio);
    element->DirtyLayout();
    Rml::Texture texture;
    Rml::Geometry geometry;
    geometry.Render({}, texture);
    if (!texture && !geometry)
        element->GetRenderManager();
}


// ---------------------------------------------------------------------------------------------
// The rest of the interface: members the engine's own code, its tests and its tools use.

class ImageDecorator : public Rml::Decorator {
public:
    // Adds the texture at index 0, which RenderElement reads.
    explicit ImageDecorator(Rml::Texture texture) { AddTexture(texture); }
    Rml::DecoratorDataHandle GenerateElementData(Rml::Element*, Rml::BoxArea) const override
    {
        // The count serves as the handle: it is 1 here, so not the 0 of missing data. Nothing is
        // allocated, and that is why the release below is empty.
        return Rml::DecoratorDataHandle(GetNumTextures());
    }
    void ReleaseElementData(Rml::DecoratorDataHandle) const override {}
    void RenderElement(Rml::Element* element, Rml::DecoratorDataHandle) const override
    {
        element->SetAttribute("texture-width", GetTexture(0).GetDimensions().x);
    }
};

class RecordingElement : public Rml::Element {
public:
    using Rml::Element::Element;

protected:
    // Adds one for a real child and nothing for null; the removal subtracts by the same rule, so
    // the two stay in balance.
    void OnChildAdd(Rml::Element* child) override { m_children += child ? 1 : 0; }
    void OnChildRemove(Rml::Element* child) override { m_children -= child ? 1 : 0; }

private:
    int m_children = 0;
};

void engineFacing(Rml::Context* context, Rml::Element* element, Rml::DecoratorInstancer& instancer,
                  Rml::FontEngineInterface* fonts)
{
    Rml::SetFontEngineInterface(fonts);
    if (Rml::GetFontEngineInterface() != fonts || context->GetName() != "app" || element->GetTagName().empty())
        return;

    Rml::Event event(element, Rml::EventId::Mouseover, "mouseover", {}, true);
    // Phase and current element are normally set while an event is dispatched. This one is not
    // dispatched, so they are set by hand.
    event.SetPhase(Rml::EventPhase::Capture);
    event.SetCurrentElement(element);

    // Dereferences the style sheet, so the element must belong to a document that has one. The
    // path is what relative texture names are resolved against.
    const Rml::DecoratorInstancerInterface instancer_interface(context->GetRenderManager(),
                                                               *element->GetOwnerDocument()->GetStyleSheet(), "gui/a.rml");
    Rml::DecoratorsPtr decorators = std::make_shared<Rml::DecoratorDeclarationList>();
    // The specification is tested first, and the call passes an empty dictionary, so an instancer
    // has to cope with properties that are not there.
    if (instancer.GetPropertySpecification() && decorators->list.empty())
        instancer.InstanceDecorator("image", Rml::PropertyDictionary(), instancer_interface);
    const Rml::SharedPtr<Rml::Decorator> image = std::make_shared<ImageDecorator>(instancer_interface.GetTexture("a.png"));
    image->RenderElement(element, image->GenerateElementData(element, Rml::BoxArea::Padding));
    element->SetProperty(Rml::PropertyId::Decorator, Rml::Property(decorators, Rml::Unit::DECORATOR));

    // The sprite below points at this sheet, so the sheet must outlive it; in one scope the order
    // of declaration sees to that.
    Rml::Spritesheet sheet{"icons", "icons.png", 2.f, Rml::Texture()};
    const Rml::Sprite sprite{Rml::Rectanglef::FromCorners({0.f, 0.f}, {16.f, 16.f}), &sheet};
    // Worked through: the 16 by 16 square cut with the empty rectangle at (4, 4) leaves that
    // point, and joined with the 8 by 8 square at the origin it gives (0, 0) to (8, 8). The
    // conditions below then hold, with a width and a height of 8.
    const Rml::Rectanglei region = sprite.rectangle.Cast<int>().Intersect(Rml::Rectanglei::FromPosition({4, 4})).Join(
        Rml::Rectanglei::FromSize({8, 8}));
    if (region.Valid() && region.TopLeft() == region.Position() && region.BottomRight().x == region.Size().x
        && region.Height() > 0 && region.Contains(Rml::Vector2i(1, 1)))
        element->SetScrollTop(Rml::Vector2i(region.Width(), 0).Cast<float>().x);

    // The components are whole numbers, so the way through premultiplied and back can lose a
    // little at an alpha of 128; red need not return as exactly 10.
    const Rml::Colourb back = Rml::Colourb(10, 20, 30, 128).ToPremultiplied().ToNonPremultiplied();
    // Written column by column, so index 12 is the translation in x. The identity and the shift
    // along z leave it alone, and matrix(0, 3), row 0 of column 3, reads the red value back.
    const float values[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(back.red), 0, 0, 1};
    Rml::Matrix4f matrix = Rml::Matrix4f::FromColumnMajor(values) * Rml::Matrix4f::Identity();
    matrix *= Rml::Matrix4f::Translate(0.f, 0.f, 1.f);
    Rml::Box box;
    box.SetContent({matrix(0, 3), box.GetCumulativeEdge(Rml::BoxArea::Border, Rml::BoxEdge::Left)});

    Rml::PropertyIdSet set;
    set.Insert(Rml::PropertyId::Left);
    set.Erase(Rml::PropertyId::Left);
    // What was inserted has been erased again, so the set is empty, and its union and intersection
    // with itself are equal.
    if (set.Empty() && set.Size() == 0 && (set | set) == (set & set))
        set.Clear();

    Rml::DataTypeRegister own_register;
    std::vector<double> numbers{1.0};
    own_register.RegisterArray<std::vector<double>>();
    // Pairs a definition with the address of the vector and holds no copy. Setting child 0
    // therefore writes 2.0 into numbers[0].
    const Rml::DataVariable list(own_register.GetDefinition<std::vector<double>>(), &numbers);
    if (list.Type() == Rml::DataVariableType::Array && list.Size() == 1)
        list.Child(0).Set(Rml::Variant(2.0));
    context->CreateDataModel("own", &own_register);

    Rml::ElementScroll scroll(element);
    scroll.DisableScrollbar(Rml::ElementScroll::HORIZONTAL);
    Rml::ElementPtr recorded(new RecordingElement("div"));
    // Added with false, as a child outside the document structure, so GetNumChildren without an
    // argument does not count it.
    element->AppendChild(std::move(recorded), false);
}

} // namespace rml_api_usage
