#pragma once

#include "Rml/DataModelConstructor.h"
#include "Rml/Input.h"
#include "Rml/Types.h"
#include "Rml/Vector2.h"

namespace Rml {

namespace Detail {
struct ContextData;
struct ContextAccess;
} // namespace Detail

class DataTypeRegister;

/** A tree of documents with its size, input state, data models and render manager; made by
    CreateContext and destroyed by Shutdown. All calls on the engine's thread.
    The Process* input calls return true when the event was NOT consumed (no listener or default
    action stopped it); mouse moves and buttons return !IsMouseInteracting(). */
class Context {
public:
    /** Made by CreateContext. */
    Context(const String& name, RenderInterface* render_interface);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const String& GetName() const;

    /** One frame step: closed documents, data views, OnUpdate, animations, style, layout and the
        post-layout events. Returns true. */
    bool Update();
    /** Draws the shown documents through the render interface; changes nothing. Returns true. */
    bool Render();
    /** Own extension: whether what Render draws may have changed since the last Render (an
        element's tree, style, layout or scrolling, a document shown, hidden or closed, a released
        texture, the size or ratio); true before the first Render. A host may skip a frame that
        would repeat the last one. */
    bool NeedsRender() const;
    /** Own extension: makes the next NeedsRender true, for an element whose OnRender draws state
        the engine does not see (a fading caret). */
    void RequestRender();

    /** The size in pixels; an equal size changes nothing. */
    void SetDimensions(Vector2i dimensions);
    Vector2i GetDimensions() const;
    /** The number of pixels per `dp`; an equal ratio changes nothing. */
    void SetDensityIndependentPixelRatio(float dp_ratio);
    float GetDensityIndependentPixelRatio() const;

    /** Loads a document through the file interface; null (with a message) when it fails. The
        document is attached to the context before its tree is built. */
    ElementDocument* LoadDocument(const String& document_path);
    /** Loads a document from markup; `source_url` is its path for relative references. */
    ElementDocument* LoadDocumentFromMemory(const String& document_rml,
                                            const String& source_url = "[document from memory]");
    /** The open (not closing) document whose body has this id; null when none. */
    ElementDocument* GetDocument(const String& id);

    Element* GetFocusElement();
    Element* GetHoverElement();

    /** Asks for an Update within `delay` seconds (0: at once). */
    void RequestNextUpdate(double delay = 0);
    /** Seconds until the next Update is needed: 0 when something is dirty or animating, else the
        nearest requested or animation delay, else infinity. */
    double GetNextUpdateDelay() const;

    bool ProcessKeyDown(Input::KeyIdentifier key_identifier, int key_modifier_state);
    bool ProcessKeyUp(Input::KeyIdentifier key_identifier, int key_modifier_state);
    bool ProcessTextInput(Character character);
    bool ProcessTextInput(const String& string);
    bool ProcessMouseMove(int x, int y, int key_modifier_state);
    bool ProcessMouseButtonDown(int button_index, int key_modifier_state);
    bool ProcessMouseButtonUp(int button_index, int key_modifier_state);
    bool ProcessMouseWheel(Vector2f wheel_delta, int key_modifier_state);
    bool ProcessMouseLeave();
    /** Whether the mouse is over an element that takes pointer events, or a button is held. */
    bool IsMouseInteracting() const;

    /** Creates a data model; an invalid constructor when the name is taken. Types are registered
        in the model's own register unless one is given. */
    DataModelConstructor CreateDataModel(const String& name, DataTypeRegister* data_type_register = nullptr);
    /** The constructor of an existing model; invalid when there is none. */
    DataModelConstructor GetDataModel(const String& name);
    /** Detaches the model's views and controllers (elements keep their last state), invalidates its
        handles and destroys it; false when there is no such model. */
    bool RemoveDataModel(const String& name);

    RenderManager& GetRenderManager();

private:
    friend struct Detail::ContextAccess;

    String m_name;
    RenderInterface* m_renderInterface;
    UniquePtr<Detail::ContextData> m_data;
};

} // namespace Rml
