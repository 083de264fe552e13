/*
 * Turns data attributes and {{ }} texts into views and controllers, hangs them on their elements
 * and lets the model run the views. BindDocument walks the tree with a scope that is copied for
 * each element, and a BindPass registers what is made, then either leaves the views to the next
 * data step or runs them at once. Elements own their views and controllers through DataBindings;
 * models only observe them. What is detached goes through Retire, which puts off destruction while
 * an event is being dispatched, and FlushRetired later destroys what was put off.
 */
#include "data/DataViews.h"

#include "core/Globals.h"
#include "data/DataControllers.h"
#include "data/DataExpression.h"
#include "data/DataModel.h"
#include "dom/ElementText.h"
#include "dom/Graveyard.h"
#include "parse/RcssParser.h"

#include "Rml/Element.h"
#include "Rml/ElementDocument.h"
#include "Rml/Log.h"

#include <algorithm>
#include <cstdint>
#include <optional>

// The views of data binding: {{ }} text, data-if, data-visible, data-class-X, data-attr-X,
// data-attrif-X, data-rml, data-checked (its view half) and data-for, and the walk that binds a
// document. Views write only when the element's state differs (the DOM and style setters ignore
// equal values), so re-evaluating a view whose value did not change touches nothing.

namespace Rml::Detail {

namespace {

struct RetiredObjects {
    Vector<UniquePtr<DataView>> views;
    Vector<UniquePtr<DataController>> controllers;
    Vector<UniquePtr<DataModel>> models;
    /** Views skipped while detached: OnSubtreeAttached looks for them only when there are any. */
    int stale_views = 0;
};

// One instance serves all contexts, so stale_views counts the skipped views of every context
// together.
RetiredObjects& Retired()
{
    static RetiredObjects retired;
    return retired;
}

/** Destroys `object` now, or keeps it in `list` until the outermost dispatch has returned. */
template<typename T>
void Retire(UniquePtr<T> object, Vector<UniquePtr<T>>& list)
{
    if (!object)
        return;
    // During a dispatch a method of this object may be running further up the stack, and deleting
    // it now would pull it away from under that call.
    if (DispatchScope::IsDispatching())
        list.push_back(std::move(object));
    else
        object.reset();
}

// Null for an element that has no data bindings. The cast relies on the kData slot of an element
// holding nothing but DataBindings.
DataBindings* FindBindings(const Element& element)
{
    return static_cast<DataBindings*>(ElementAccess::Data(element).State(ModuleId::kData));
}

DataBindings& GetBindings(Element& element)
{
    UniquePtr<ModuleState>& slot = ElementAccess::Data(element).Slot(ModuleId::kData);
    // Made on first use, so elements without bindings carry no DataBindings.
    if (!slot)
        slot = std::make_unique<DataBindings>();
    return static_cast<DataBindings&>(*slot);
}

// A missing attribute and an empty one both give an empty text; callers that must tell them apart
// ask HasAttribute first.
String AttributeText(const Element& element, const String& name)
{
    const Variant* value = element.GetAttribute(name);
    return value ? value->Get<String>() : String();
}

// Views

/** A view that follows one expression. */
class ExpressionView : public DataView {
public:
    // The base is initialised before the member, so the dependencies are read from the expression
    // before it is moved away.
    ExpressionView(Element& element, DataModel& model, DataExpression expression)
        : DataView(element, model, expression.GetDependencies()), m_expression(std::move(expression))
    {}

protected:
    // Final, so that derived views differ just in how they apply a value and cannot read the model
    // in ways the dependencies do not cover.
    void Evaluate(Element& element, DataModel& model) final { Apply(element, m_expression.Evaluate(model)); }
    virtual void Apply(Element& element, const Variant& value) = 0;

private:
    DataExpression m_expression;
};

/** data-if and data-visible: a local property (`display: none`, `visibility: hidden`) while false. */
class HideView final : public ExpressionView {
public:
    // The two texts are kept as plain pointers and must outlive the view; BindAttributes passes
    // literals.
    HideView(Element& element, DataModel& model, DataExpression expression, PropertyId id, const char* name,
             const char* hidden_value)
        : ExpressionView(element, model, std::move(expression)), m_id(id), m_name(name), m_hiddenValue(hidden_value)
    {}

private:
    void Apply(Element& element, const Variant& value) override
    {
        // A true value removes the local property instead of setting a visible one, so the style
        // sheets decide again, for example between block and flex.
        if (IsTruthy(value))
            element.RemoveProperty(m_id);
        else
            element.SetProperty(m_name, m_hiddenValue);
    }
    // The id is used to remove the property and the name to set it, so both must denote the same
    // property.
    PropertyId m_id;
    const char* m_name;
    const char* m_hiddenValue;
};

/** Sets the attribute empty while `present`, else removes it. */
void SetAttributePresence(Element& element, const String& name, bool present)
{
    if (present)
        element.SetAttribute(name, String());
    else
        element.RemoveAttribute(name);
}

/** data-class-X: the class X while true. */
class ClassView final : public ExpressionView {
public:
    ClassView(Element& element, DataModel& model, DataExpression expression, String name)
        : ExpressionView(element, model, std::move(expression)), m_name(std::move(name))
    {}

private:
    void Apply(Element& element, const Variant& value) override { element.SetClass(m_name, IsTruthy(value)); }
    String m_name;
};

/** data-attr-X: the attribute X holds the value as text; data-attrif-X: X is present (empty)
    while true. */
class AttributeView final : public ExpressionView {
public:
    AttributeView(Element& element, DataModel& model, DataExpression expression, String name, bool conditional)
        : ExpressionView(element, model, std::move(expression)), m_name(std::move(name)), m_conditional(conditional)
    {}

private:
    void Apply(Element& element, const Variant& value) override
    {
        // A conditional attribute disappears when the value is false. The other kind stays, and a
        // value of NONE leaves it present but empty.
        if (m_conditional)
            SetAttributePresence(element, m_name, IsTruthy(value));
        else
            element.SetAttribute(m_name, ToText(value));
    }
    String m_name;
    bool m_conditional;
};

/** data-rml: the children are the value's markup, inserted inert. */
class RmlView final : public ExpressionView {
public:
    using ExpressionView::ExpressionView;

private:
    void Apply(Element& element, const Variant& value) override
    {
        String rml = ToText(value);
        // Setting the markup replaces the children, which would lose their state, so an unchanged
        // value must stop here. The comparison is with the last text applied, not with the current
        // children: changes made to them by others stay until the value changes.
        if (m_last == rml)
            return;
        m_last = std::move(rml);
        element.SetInnerRML(*m_last);
    }
    // Empty until the first run, which differs from holding an empty text. A first value of ""
    // therefore still clears the children.
    std::optional<String> m_last;
};

/** data-checked, its view half: the attribute "checked" and the pseudo-class :checked while true. */
class CheckedView final : public ExpressionView {
public:
    using ExpressionView::ExpressionView;

private:
    void Apply(Element& element, const Variant& value) override
    {
        const bool checked = IsTruthy(value);
        // The attribute and the pseudo-class are set from the same flag, so a run leaves them in
        // agreement.
        SetAttributePresence(element, "checked", checked);
        element.SetPseudoClass("checked", checked);
    }
};

/** {{ }} in a text node: the literal parts and the expressions' values as text. The literals are
    kept as one text and each expression written several times is compiled once, so a long text
    costs a few bytes per part beyond its own length. */
class TextView final : public DataView {
public:
    // For "Hi {{name}}, {{name}}!" the joined literals are "Hi , !" and the parts are {3, 0}, {5,
    // 0} and {6, -1}: both uses of name share expression 0, and the closing "!" has no expression
    // after it.
    struct Part {
        /** The end of the literal before the expression, in the joined literals. */
        std::uint32_t literal_end = 0;
        /** The expression after the literal (an index into the expressions), or -1. */
        std::int32_t expression = -1;
    };
    struct Parts {
        String literals;
        Vector<Part> parts;
        Vector<DataExpression> expressions;
    };

    TextView(Element& text_node, DataModel& model, Parts parts, StringList dependencies)
        : DataView(text_node, model, std::move(dependencies)), m_parts(std::move(parts))
    {}

private:
    void Evaluate(Element& element, DataModel& model) override
    {
        // Each expression is evaluated once per run, however many parts show its value.
        StringList values;
        values.reserve(m_parts.expressions.size());
        for (const DataExpression& expression : m_parts.expressions)
            values.push_back(ToText(expression.Evaluate(model)));
        String text;
        // start is the end of the previous literal, so each part needs to store just its own end.
        // With parts ending at 3, 5 and 6 the slices are 0 to 3, 3 to 5 and 5 to 6.
        std::size_t start = 0;
        for (const Part& part : m_parts.parts) {
            text.append(m_parts.literals, start, part.literal_end - start);
            start = part.literal_end;
            if (part.expression >= 0)
                text += values[std::size_t(part.expression)];
        }
        // The cast requires a text node; BindElement calls BindText for nothing else.
        static_cast<ElementText&>(element).SetText(text);
    }

    Parts m_parts;
};

/** How a data-for names its item, its index and the array. */
struct LoopClause {
    String iterator = "it";
    String index = "it_index";
    String array;
};

// "item, i : items" gives the item name item, the index name i and the array items. "item : items"
// keeps it_index for the index, and plain "items" keeps both default names.
std::expected<LoopClause, String> ParseLoopClause(std::string_view text)
{
    const auto trim = [](std::string_view part) {
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t'))
            part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t'))
            part.remove_suffix(1);
        return part;
    };
    LoopClause loop;
    const std::size_t colon = text.find(':');
    loop.array = String(trim(colon == std::string_view::npos ? text : text.substr(colon + 1)));
    if (colon != std::string_view::npos) {
        const std::string_view names = text.substr(0, colon);
        const std::size_t comma = names.find(',');
        // Without a comma the substring runs to the end of the names, so the whole part is the
        // item's name.
        loop.iterator = String(trim(names.substr(0, comma)));
        if (comma != std::string_view::npos)
            loop.index = String(trim(names.substr(comma + 1)));
        if (!IsDataName(loop.iterator) || !IsDataName(loop.index))
            return std::unexpected(String("write it as '[item[, index] :] address'"));
    }
    // The array is merely checked for being there; whether it is a well-formed address is found
    // out by ParseDataAddress in BindLoop.
    if (loop.array.empty())
        return std::unexpected(String("it names no array"));
    return loop;
}

struct BindPass;
// Declared ahead because LoopView::Evaluate binds the items it creates, while BindElement in turn
// creates LoopViews.
void BindElement(Element& element, DataScope scope, BindPass& pass);

/** One binding of a subtree: views made now are evaluated at once (data-for items, made during a
    data step) or at the next data step (documents). */
struct BindPass {
    bool evaluate_now = false;
    // Observed, not owned: running one view of the pass may destroy another, for example when
    // data-rml replaces children that have views of their own.
    Vector<ObserverPtr<DataView>> made;

    void Add(DataModel& model, Element& element, UniquePtr<DataView> view)
    {
        // The element takes ownership first; the reference stays good when the vector grows,
        // because the vector holds pointers.
        DataView& added = *GetBindings(element).views.emplace_back(std::move(view));
        model.AddView(added, !evaluate_now);
        if (evaluate_now)
            made.push_back(added.GetObserverPtr());
    }
    void Add(DataModel& model, Element& element, UniquePtr<DataController> controller)
    {
        DataController& added = *GetBindings(element).controllers.emplace_back(std::move(controller));
        model.AddController(added);
        // Listening starts after the controller has its owner and is known to the model, so an
        // event finds it fully registered. Unlike views, controllers do not wait for a data step.
        added.Listen();
    }
    void RunMade()
    {
        // Called after the whole subtree is bound. A nested loop that runs here binds its items in
        // passes of their own, so this list does not grow during the iteration.
        for (const ObserverPtr<DataView>& view : made) {
            if (DataView* alive = view.get())
                alive->Run();
        }
    }
};

/** data-for: the element is the template of one item per array entry; an empty anchor takes its
    place, and items are inserted before it. Items are kept by index: item i keeps its element,
    attributes and listeners while the array has an entry i. */
class LoopView final : public DataView {
public:
    // The view depends on the array's top-level variable alone: a loop over order.lines runs
    // whenever order is dirty. The name is read from array before the member initialiser moves it.
    LoopView(Element& anchor, DataModel& model, ElementPtr item_template, DataPath array, DataScope scope, LoopClause loop)
        : DataView(anchor, model, {array.variable}), m_template(std::move(item_template)), m_array(std::move(array)),
          m_scope(std::move(scope)), m_loop(std::move(loop))
    {}

    // Puts the view in the group that DataModel::Update runs first.
    bool IsLoop() const override { return true; }

private:
    void Evaluate(Element& anchor, DataModel& model) override
    {
        Element* parent = anchor.GetParentNode();
        if (!parent)
            return;
        // An address that leads nowhere, or to something other than an array, counts as an empty
        // array, so items made earlier are removed.
        int size = 0;
        if (const DataVariable array = model.Find(m_array)) {
            if (array.Type() == DataVariableType::Array)
                size = array.Size();
            else if (!m_warned) {
                // The view runs again with every change of the variable; the flag limits the
                // warning to one per view.
                m_warned = true;
                Log::Message(Log::LT_WARNING, "data-for on '%s': '%s' is not an array.", anchor.GetAddress().c_str(),
                             m_array.ToString().c_str());
            }
        }

        // An item destroyed by someone else is made again, with all after it (their indexes moved).
        const auto dead = std::ranges::find_if(m_items, [](const ObserverPtr<Element>& item) { return !item; });
        // With five items, the one at index 2 destroyed and an array of four, keep is 2: items 4
        // and 3 are removed, the dead entry is dropped, and items 2 and 3 are made again. If
        // nothing died, keep is the smaller of the item count and the array size.
        const std::size_t keep = std::min(std::size_t(dead - m_items.begin()), std::size_t(size));
        while (m_items.size() > keep) {
            RemoveItem(m_items.back().get());
            m_items.pop_back();
        }

        m_scope.model = &model;
        // Items that already exist are not bound again. Their views hold paths such as items[0]
        // and read the current data when they run themselves.
        for (std::size_t i = m_items.size(); i < std::size_t(size); ++i) {
            ElementPtr clone = m_template->Clone();
            // Otherwise BindElement would take the clone for another loop and replace it by an
            // anchor, over and over.
            clone->RemoveAttribute("data-for");
            // The anchor stays behind the last item, so inserting before it keeps the items in
            // index order.
            Element* item = parent->InsertBefore(std::move(clone), &anchor);
            if (!item)
                break;
            m_items.push_back(item->GetObserverPtr());

            DataScope scope = m_scope;
            DataPath path = m_array;
            path.steps.emplace_back(int(i));
            // For entry 2 of items the item's name leads to items[2] and the index name stands for
            // the constant 2. A constant will do, because an item keeps its index for as long as
            // it exists.
            scope.aliases.push_back({m_loop.iterator, std::move(path), false, {}});
            scope.aliases.push_back({m_loop.index, {}, true, Variant(std::int64_t(i))});
            // The model chose the views of the current pass before this loop ran, so the views of
            // a new item are run here rather than left for a later step.
            BindPass pass{true, {}};
            BindElement(*item, std::move(scope), pass);
            pass.RunMade();
        }
    }

    static void RemoveItem(Element* item)
    {
        if (!item)
            return;
        // Unbound before it leaves the tree, so that its views and controllers stop working even
        // if the element itself lives on for a while.
        UnbindSubtree(*item);
        if (Element* parent = item->GetParentNode())
            Bury(parent->RemoveChild(item));
    }

    // The template is not bound itself; its data attributes and {{ }} texts stay as written, and
    // each clone is bound with its own index.
    ElementPtr m_template;
    DataPath m_array;
    DataScope m_scope;
    LoopClause m_loop;
    // Entry i is the element for array entry i. The elements belong to their parent, so a pointer
    // here turns null when someone else destroys one.
    Vector<ObserverPtr<Element>> m_items;
    bool m_warned = false;
};

// Binding

/** The {{ }} parts of a text. */
std::expected<TextView::Parts, String> SplitText(const String& text, const DataScope& scope, StringList& dependencies)
{
    TextView::Parts split;
    // The keys are slices of the text, which has to stay unchanged until the function returns.
    // They are compared character by character, so "{{a}}" and "{{ a }}" are compiled separately.
    UnorderedMap<std::string_view, std::int32_t> compiled; // expression text -> index
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find("{{", pos);
        if (open == String::npos) {
            // What follows the last expression becomes a part without one. A text that ends in
            // "}}" gets no such part.
            split.literals.append(text, pos);
            split.parts.push_back({std::uint32_t(split.literals.size()), -1});
            break;
        }
        split.literals.append(text, pos, open - pos);
        // The end is the first "}}" outside a quoted text.
        std::size_t close = open + 2;
        // In {{ '}}' }} the first pair of braces is quoted and skipped, and the second closes the
        // expression. A backslash inside quotes also skips the next character, so an escaped quote
        // does not end the quoted text.
        bool quoted = false;
        for (; close + 1 < text.size(); ++close) {
            if (text[close] == '\\' && quoted)
                ++close;
            else if (text[close] == '\'')
                quoted = !quoted;
            else if (!quoted && text[close] == '}' && text[close + 1] == '}')
                break;
        }
        // The search ran off the end, either because the braces are missing or because a quote was
        // left open. One bad expression fails the whole text.
        if (close + 1 >= text.size())
            return std::unexpected(String("'{{' is not closed by '}}'"));
        const std::string_view source = std::string_view(text).substr(open + 2, close - open - 2);
        // The index stored for a new text is the place its expression is about to take. If
        // compiling fails the function returns, so the entry is not used without its expression.
        auto [found, added] = compiled.try_emplace(source, std::int32_t(split.expressions.size()));
        if (added) {
            auto expression = DataExpression::Compile(source, scope);
            if (!expression)
                return std::unexpected(expression.error());
            // The view's dependencies are the union over its expressions, with each name once.
            for (const String& variable : expression->GetDependencies()) {
                if (std::ranges::find(dependencies, variable) == dependencies.end())
                    dependencies.push_back(variable);
            }
            split.expressions.push_back(std::move(*expression));
        }
        split.parts.push_back({std::uint32_t(split.literals.size()), found->second});
        pos = close + 2;
    }
    split.parts.shrink_to_fit();
    split.expressions.shrink_to_fit();
    return split;
}

void BindText(Element& text_node, const DataScope& scope, BindPass& pass)
{
    const String& text = static_cast<ElementText&>(text_node).GetText();
    // Plain text gets no view and so costs nothing in later data steps.
    if (text.find("{{") == String::npos)
        return;
    StringList dependencies;
    auto parts = SplitText(text, scope, dependencies);
    if (!parts) {
        // The node keeps its text as written, braces included, and the message names the parent
        // element.
        WarnBinding(*text_node.GetParentNode(), "{{ }}", text, parts.error());
        return;
    }
    pass.Add(*scope.model, text_node,
             std::make_unique<TextView>(text_node, *scope.model, std::move(*parts), std::move(dependencies)));
}

void BindLoop(Element& element, const String& value, const DataScope& scope, BindPass& pass)
{
    // Until the anchor is inserted, a failure leaves the element in place once and unbound. Its
    // children stay unbound too, since BindElement returns after this call.
    const auto fail = [&](const String& problem) { WarnBinding(element, "data-for", value, problem); };
    auto loop = ParseLoopClause(value);
    if (!loop)
        return fail(loop.error());
    const auto address = ParseDataAddress(loop->array);
    if (!address)
        return fail(address.error());
    auto resolved = scope.Resolve(*address);
    if (!resolved)
        return fail(resolved.error());
    // A constant alias, such as the index of an outer loop, has no path to repeat over.
    if (resolved->is_constant)
        return fail("'" + loop->array + "' is not an array");
    Element* parent = element.GetParentNode();
    if (!parent)
        return fail("a document cannot repeat");

    // The template leaves the tree; an empty element that never shows marks where items go.
    ElementPtr anchor(new Element(element.GetTagName()));
    anchor->SetProperty("display", "none");
    // The anchor goes in first because the element marks the place; once it is removed, the
    // position would be lost.
    Element* placed = parent->InsertBefore(std::move(anchor), &element);
    ElementPtr item_template = parent->RemoveChild(&element);
    if (!placed || !item_template)
        return fail("the element could not be replaced");
    // The view belongs to the anchor's bindings and owns the template, so the template lives no
    // longer than the loop. The scope is copied to keep the aliases that hold at this place for
    // items made later.
    pass.Add(*scope.model, *placed,
             std::make_unique<LoopView>(*placed, *scope.model, std::move(item_template), std::move(resolved->path), scope,
                                        std::move(*loop)));
}

/** The views and controllers of one element's data attributes (data-model, data-for and the
    aliases are handled by the caller). */
void BindAttributes(Element& element, DataScope& scope, BindPass& pass)
{
    // In name order, so what a document produces (and warns) does not depend on hashing.
    Vector<std::pair<String, String>> attributes;
    for (const auto& [name, value] : ElementAccess::Data(element).Attributes()) {
        if (name.starts_with("data-") && name != "data-model" && name != "data-for")
            attributes.emplace_back(name, value.Get<String>());
    }
    std::ranges::sort(attributes);

    // Aliases first: they apply to the element's own bindings too.
    for (const auto& [name, value] : attributes) {
        if (!name.starts_with("data-alias-"))
            continue;
        const String alias = name.substr(11);
        // The address is resolved in the scope built so far, so an alias can build on one whose
        // name sorts before it: data-alias-b="a.x" can use data-alias-a on the same element.
        const auto address = ParseDataAddress(value);
        // A syntax error and a failed lookup end in the same result, so one branch below reports
        // both.
        auto resolved = address ? scope.Resolve(*address) : std::unexpected(address.error());
        if (!IsDataName(alias))
            WarnBinding(element, name, value, "'" + alias + "' is not a name");
        else if (!resolved)
            WarnBinding(element, name, value, resolved.error());
        else
            scope.aliases.push_back({alias, std::move(resolved->path), resolved->is_constant, resolved->constant});
    }

    DataModel& model = *scope.model;
    for (const auto& [name, value] : attributes) {
        const std::string_view kind = std::string_view(name).substr(5);
        if (kind.starts_with("alias-"))
            continue;
        // Nothing means another kind of attribute, whereas an empty text means the right kind with
        // the name left off, as in "data-event-", which gets its own warning.
        const auto suffix = [&](std::string_view prefix) -> std::optional<String> {
            if (!kind.starts_with(prefix))
                return std::nullopt;
            return String(kind.substr(prefix.size()));
        };
        if (const auto event = suffix("event-")) {
            auto script = DataScript::Compile(value, scope);
            if (event->empty())
                WarnBinding(element, name, value, "it names no event");
            else if (!script)
                WarnBinding(element, name, value, script.error());
            else
                pass.Add(model, element, MakeEventController(element, model, *event, std::move(*script)));
            continue;
        }
        const bool known = kind == "if" || kind == "visible" || kind == "rml" || kind == "checked"
                           || kind.starts_with("class-") || kind.starts_with("attr-") || kind.starts_with("attrif-");
        // Tested before compiling, so that an unsupported attribute is reported as such and not as
        // a syntax error in its value.
        if (!known) {
            WarnBinding(element, name, value, "this data attribute is not supported");
            continue;
        }
        auto expression = DataExpression::Compile(value, scope);
        if (!expression) {
            WarnBinding(element, name, value, expression.error());
            continue;
        }
        if (kind == "if") {
            pass.Add(model, element,
                     std::make_unique<HideView>(element, model, std::move(*expression), PropertyId::Display, "display", "none"));
        } else if (kind == "visible") {
            pass.Add(model, element, std::make_unique<HideView>(element, model, std::move(*expression), PropertyId::Visibility,
                                                                "visibility", "hidden"));
        } else if (kind == "rml") {
            pass.Add(model, element, std::make_unique<RmlView>(element, model, std::move(*expression)));
        } else if (kind == "checked") {
            // Checking the box writes back through this path. An expression such as a + 1 has no
            // place to write to and is refused, although it could be shown.
            const DataPath* path = expression->GetSinglePath();
            if (!path) {
                WarnBinding(element, name, value, "it must be an address that can be written");
                continue;
            }
            // Copied because the pointer leads into the expression, which moves into the view on
            // the next line.
            const DataPath target = *path;
            auto view = std::make_unique<CheckedView>(element, model, std::move(*expression));
            // Taken before ownership passes to the element. The controller observes the view, as
            // the two can be destroyed at different times.
            const ObserverPtr<DataView> view_pointer = view->GetObserverPtr();
            pass.Add(model, element, std::move(view));
            pass.Add(model, element, MakeCheckedController(element, model, target, view_pointer));
        } else {
            // Only the first dash separates kind from name, so class-is-open names the class
            // is-open.
            const std::size_t dash = kind.find('-');
            String target(kind.substr(dash + 1));
            if (target.empty()) {
                WarnBinding(element, name, value, "it names no class or attribute");
                continue;
            }
            if (kind.starts_with("class-"))
                pass.Add(model, element, std::make_unique<ClassView>(element, model, std::move(*expression), target));
            else
                pass.Add(model, element,
                         std::make_unique<AttributeView>(element, model, std::move(*expression), target,
                                                         kind.starts_with("attrif-")));
        }
    }
}

// The scope is taken by value: an alias or model set on an element reaches its descendants but not
// its siblings.
void BindElement(Element& element, DataScope scope, BindPass& pass)
{
    if (IsTextNode(element)) {
        if (scope.model)
            BindText(element, scope, pass);
        return;
    }
    if (element.HasAttribute("data-model")) {
        const String name = AttributeText(element, "data-model");
        Context* context = element.GetContext();
        // A new model starts with an empty scope, because the aliases gathered so far are paths
        // into the outer model.
        scope = DataScope();
        // With an unknown name the scope has no model, so the subtree stays unbound down to a
        // nested data-model that names a known one.
        scope.model = context ? FindDataModel(*context, name) : nullptr;
        if (!scope.model)
            WarnBinding(element, "data-model", name, "there is no data model of that name");
    }
    if (scope.model) {
        // The walk stops here, as the element and its children become the loop's template and are
        // bound once per item.
        if (element.HasAttribute("data-for"))
            return BindLoop(element, AttributeText(element, "data-for"), scope, pass);
        BindAttributes(element, scope, pass);
    }
    // Children may move while they are bound (a data-for replaces its element by an anchor).
    Vector<ObserverPtr<Element>> children;
    // An anchor put in during the walk is not in this copy and so is not visited. A child that has
    // left this parent by the time its turn comes is skipped below.
    for (int i = 0; i < element.GetNumChildren(); ++i)
        children.push_back(element.GetChild(i)->GetObserverPtr());
    for (const ObserverPtr<Element>& child : children) {
        if (Element* alive = child.get(); alive && alive->GetParentNode() == &element)
            BindElement(*alive, scope, pass);
    }
}

template<typename Call>
void ForEachInSubtree(Element& root, Call&& call)
{
    // Visits a parent before its children. The call must not add or remove elements of the
    // subtree, since the child lists are iterated directly.
    call(root);
    for (const ElementPtr& child : ElementAccess::Data(root).children)
        ForEachInSubtree(*child, call);
}

} // namespace

// DataView

DataView::DataView(Element& element, DataModel& model, StringList dependencies)
    : m_element(element.GetObserverPtr()), m_model(model.GetObserverPtr()), m_dependencies(std::move(dependencies))
{}

DataView::~DataView()
{
    // Keeps the shared count right when a view dies while detached; otherwise OnSubtreeAttached
    // would go on searching for it.
    if (m_stale)
        --Retired().stale_views;
}

void DataView::Run()
{
    Element* element = m_element.get();
    DataModel* model = m_model.get();
    // An unbound view can still be reached through the model's lists or the retired ones, so it
    // must refuse to run here.
    if (!m_bound || !element || !model)
        return;
    const bool detached = !element->GetOwnerDocument();
    // The count changes only when the state does, so repeated runs of a detached view add one in
    // total. The first run after it is attached again takes that one off.
    if (detached != m_stale) {
        m_stale = detached;
        Retired().stale_views += detached ? 1 : -1;
    }
    // The skipped evaluation is not lost: the view stays marked stale, and OnSubtreeAttached makes
    // it pending when its element returns to a document.
    if (detached)
        return;
    ++MutableStats().data_views_evaluated;
    Evaluate(*element, *model);
}

// DataBindings

DataBindings::~DataBindings()
{
    // The element is being destroyed: its listeners have been told already.
    for (UniquePtr<DataView>& view : views) {
        // A retired view may exist until the dispatch ends, with the model still observing it.
        // Unbinding makes Run return at once in the meantime.
        view->Unbind();
        Retire(std::move(view), Retired().views);
    }
    for (UniquePtr<DataController>& controller : controllers) {
        controller->Unbind();
        Retire(std::move(controller), Retired().controllers);
    }
}

// Entry points

void BindDocument(ElementDocument& document)
{
    // By default a pass does not evaluate at once, so the document's bindings show their values
    // after the next data step.
    BindPass pass;
    BindElement(document, DataScope(), pass);
}

void UnbindSubtree(Element& root)
{
    ForEachInSubtree(root, [](Element& element) {
        DataBindings* bindings = FindBindings(element);
        if (!bindings)
            return;
        // DetachController takes the entry out of this very list, which is what ends the loop. The
        // views below go the same way.
        while (!bindings->controllers.empty())
            DetachController(*bindings->controllers.back());
        while (!bindings->views.empty())
            DetachView(*bindings->views.back());
    });
}

void DetachView(DataView& view)
{
    view.Unbind();
    Element* element = view.GetElement();
    // With the element gone there is nothing left to take the view out of: the destructor of its
    // DataBindings has dealt with it.
    DataBindings* bindings = element ? FindBindings(*element) : nullptr;
    if (!bindings)
        return;
    auto& views = bindings->views;
    const auto found = std::ranges::find_if(views, [&](const UniquePtr<DataView>& v) { return v.get() == &view; });
    if (found == views.end())
        return;
    // Moved to a local before the erase, so the list is in order again before any destruction
    // starts. Destroying a loop view also destroys its template's subtree.
    UniquePtr<DataView> owned = std::move(*found);
    views.erase(found);
    Retire(std::move(owned), Retired().views);
}

void DetachController(DataController& controller)
{
    controller.Unbind();
    Element* element = controller.GetElement();
    DataBindings* bindings = element ? FindBindings(*element) : nullptr;
    if (!bindings)
        return;
    auto& controllers = bindings->controllers;
    const auto found =
        std::ranges::find_if(controllers, [&](const UniquePtr<DataController>& c) { return c.get() == &controller; });
    if (found == controllers.end())
        return;
    // The same order as for views: out of the list first, then destroyed or retired.
    UniquePtr<DataController> owned = std::move(*found);
    controllers.erase(found);
    Retire(std::move(owned), Retired().controllers);
}

void OnSubtreeAttached(Element& root)
{
    // Spares attached subtrees a full walk in the usual case that no view was skipped, and ignores
    // trees that are still outside a document.
    if (Retired().stale_views == 0 || !root.GetOwnerDocument())
        return;
    ForEachInSubtree(root, [](Element& element) {
        DataBindings* bindings = FindBindings(element);
        if (!bindings)
            return;
        for (const UniquePtr<DataView>& view : bindings->views) {
            DataModel* model = view->GetModel();
            // The stale mark is left alone here; Run clears it when the view is next evaluated.
            if (view->IsStale() && view->IsBound() && model)
                model->MarkPending(*view);
        }
    });
}

void FlushRetired()
{
    RetiredObjects& retired = Retired();
    // Destroying one may retire more (a data-for template's subtree), so repeat until all are gone.
    while (!retired.views.empty() || !retired.controllers.empty() || !retired.models.empty()) {
        // The lists are moved to locals that die at the end of each round, so whatever is retired
        // during that destruction lands in the shared lists and is picked up by the next round.
        auto views = std::move(retired.views);
        auto controllers = std::move(retired.controllers);
        auto models = std::move(retired.models);
        retired.views.clear();
        retired.controllers.clear();
        retired.models.clear();
    }
}

// The caller must have taken the model out of its context and called Remove first; the retired
// list just keeps the memory.
void RetireModel(UniquePtr<DataModel> model)
{
    Retire(std::move(model), Retired().models);
}

// Merely reports the problem. The caller leaves the binding out, and the rest of the document is
// still bound.
void WarnBinding(const Element& element, const String& attribute, const String& value, const String& problem)
{
    Log::Message(Log::LT_WARNING, "Data binding %s=\"%s\" on '%s': %s; it is left out.", attribute.c_str(),
                 ShortenForMessage(value).c_str(), element.GetAddress().c_str(), problem.c_str());
}

} // namespace Rml::Detail
