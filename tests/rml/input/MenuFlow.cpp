// The product card's actions menu, through real mouse input: open a card's menu, click an item whose
// click bubbles to the actions button, whose handler detaches the menu holding the focus; then open
// the second card's menu and click an item whose handler destroys that card. Prints the event log
// (ctest -V) and fails unless the document ends focused, every element of the old focus chain heard
// one blur (deepest first) and no event reached a dead element.

#include "testing/HeadlessEngine.h"
#include "testing/Input.h"

#include "Rml/Core.h"
#include "Rml/ElementDocument.h"
#include "Rml/Event.h"
#include "Rml/EventListener.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <iostream>

namespace {

using Rml::Element;
using Rml::ElementPtr;
using Rml::Event;

// Shared by the registers, the card actions and main; step() prints it and empties it.
Rml::StringList g_log;
// Never reset, so one stray event anywhere in the run fails the check at the end.
bool g_deadEvent = false;

/** As the program's event register: one element, one event, one handler; forgets the element when
    it is removed or destroyed. */
class Register : public Rml::EventListener {
public:
    // The element is only observed, not owned. It is given the address of this object, so a
    // Register must not move while it is listening.
    Register(Element* element, const Rml::String& type, std::function<void(Event&)> handler)
        : m_element(element->GetObserverPtr()), m_type(type), m_handler(std::move(handler))
    {
        element->AddEventListener(type, this);
    }
    ~Register() override
    {
        // An element that has died or has already let go of the listener leaves the pointer empty,
        // and there is nothing to remove.
        if (Element* element = m_element.get())
            element->RemoveEventListener(m_type, this);
    }
    void ProcessEvent(Event& event) override
    {
        Element* current = event.GetCurrentElement();
        // An empty pointer means that the element has died or dropped this listener, so no event
        // should arrive here any more.
        if (!m_element || current != m_element.get())
            g_deadEvent = true;
        // Reads "click on actions-btn1 (from action-inspect1)" when the event bubbled up from a
        // child. It is logged before the handler runs, so the handler's own lines follow it.
        g_log.push_back(event.GetType() + " on " + current->GetId()
                        + (event.GetTargetElement() != current ? " (from " + event.GetTargetElement()->GetId() + ")" : ""));
        if (m_handler)
            m_handler(event);
    }
    void OnDetach(Element* element) override
    {
        if (m_element.get() == element)
            m_element = {};
    }

private:
    Rml::ObserverPtr<Element> m_element;
    Rml::String m_type;
    std::function<void(Event&)> m_handler;
};

// Each % becomes the card's number, which keeps the ids of the two cards apart: card% turns into
// card1 and card2.
constexpr const char* kCard = R"(<div id="card%" class="card"><input type="checkbox" id="select%"/>
    <div id="actions-btn%" class="actions-btn"><div id="actions-dropdown%" class="actions-dropdown">
        <div id="action-inspect%" class="item"/><div id="action-remove%" class="item"/></div></div></div>)";

Rml::String CardMarkup(char number)
{
    Rml::String markup = kCard;
    // Replaces every % in the markup, so the template cannot use the sign for anything else, such
    // as a percentage width.
    std::ranges::replace(markup, '%', number);
    return markup;
}

/** The actions of one card, as the product card registers them. */
struct Card {
    Element* root = nullptr;
    Element* button = nullptr;
    // Owns the menu while it is detached. While it is open the button owns it, this is empty, and
    // attached_menu points to it.
    ElementPtr menu;
    Element* attached_menu = nullptr;
    // A deque, as elements hold the address of each Register. Declared after `menu`, it is
    // destroyed first, so the registers leave the menu's items while those still exist.
    std::deque<Register> registers;

    // Passes ownership back and forth: RemoveChild hands the menu to the card, AppendChild gives
    // it to the button. The same element is reused, so the registers on it and on its items stay
    // in place.
    void Toggle()
    {
        if (attached_menu) {
            menu = button->RemoveChild(attached_menu);
            attached_menu = nullptr;
            g_log.push_back("  menu detached");
        } else {
            attached_menu = button->AppendChild(std::move(menu));
            g_log.push_back("  menu attached");
        }
    }
};

// Finds the card's elements by id and registers their handlers, then detaches the menu. The
// detaching has to come last, because the ids of the menu and its items are looked up in the
// document. The handlers keep a reference to `card`, which must therefore stay at its address as
// long as they are registered.
void Setup(Card& card, Rml::ElementDocument& document, char n, std::function<void()> remove_action)
{
    const Rml::String suffix(1, n);
    card.root = document.GetElementById("card" + suffix);
    card.button = document.GetElementById("actions-btn" + suffix);
    // Blur is logged on the card, the menu, the inspect item and, further down, the button: the
    // four elements that a click on the inspect item puts in the focus chain below the document.
    for (Element* element : {card.root, document.GetElementById("actions-dropdown" + suffix)})
        card.registers.emplace_back(element, "blur", nullptr);
    card.registers.emplace_back(document.GetElementById("action-inspect" + suffix), "blur", nullptr);
    card.registers.emplace_back(document.GetElementById("action-inspect" + suffix), "click",
                                [](Event&) { g_log.push_back("  inspectProduct"); });
    card.registers.emplace_back(document.GetElementById("action-remove" + suffix), "click",
                                [remove_action](Event&) { remove_action(); });
    // A click on a menu item bubbles up to here as well, so one handler both opens the menu from
    // the button and closes it after an item's action.
    card.registers.emplace_back(card.button, "click", [&card](Event& event) {
        card.Toggle();
        event.GetCurrentElement()->DispatchEvent("closeOtherMenus", {});
    });
    card.registers.emplace_back(card.button, "blur", [&card](Event&) {
        // Toggle would open a closed menu. After an item's click the menu is already detached when
        // this blur arrives, and the test keeps it that way.
        if (card.attached_menu)
            card.Toggle();
    });
    // The menu opens closed.
    card.attached_menu = document.GetElementById("actions-dropdown" + suffix);
    // The markup has the menu in place, so with attached_menu set this first Toggle takes it out.
    card.Toggle();
}

} // namespace

int main()
{
    int failures = 0;
    // Counts a failure and goes on, so one run reports all the checks that fail.
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::cout << "FAILED: " << what << "\n";
            ++failures;
        }
    };
    {
        Rml::Testing::HeadlessEngine engine;
        engine.Files().Add("cards.rcss", R"(div { display: block; }
            .card { height: 100px; }
            input { width: 16px; height: 16px; }
            .actions-btn { position: relative; width: 40px; height: 20px; }
            .actions-dropdown { position: absolute; top: 20px; left: 0; width: 120px; }
            .item { height: 20px; })");
        Rml::ElementDocument* document = engine.Load("<rml><head><link type=\"text/rcss\" href=\"cards.rcss\"/></head>"
                                                     "<body id=\"manage-products\"><div id=\"list\">"
                                                     + CardMarkup('1') + CardMarkup('2') + "</div></body></rml>");
        if (!document)
            return 1;
        std::deque<Card> cards(2);
        Setup(cards[0], *document, '1', [] {});
        // The second card's remove item destroys the whole card, its menu included.
        Setup(cards[1], *document, '2', [&] {
            g_log.push_back("  card2 removed and destroyed");
            // `gone` is the card's only owner, so the card is destroyed when this handler returns,
            // while its click is still being dispatched. The open menu is a child of the button
            // and goes with it; the reset below covers a menu that was detached. The raw pointers
            // in cards[1] must not be used after this.
            ElementPtr gone = cards[1].root->GetParentNode()->RemoveChild(cards[1].root);
            cards[1].menu.reset();
        });
        // Hears the event that the button's handler sends, once it has bubbled up to the document,
        // and only logs it.
        Register closer(document, "closeOtherMenus", nullptr);
        // Lays the cards out, so that the first click has a position to aim at.
        engine.Step(0);
        Rml::Context& context = engine.GetContext();
        // Prints what was logged since the last call, then empties the log; anything that compares
        // g_log has to do so before calling it.
        const auto step = [&](const char* title) {
            std::cout << "## " << title << "\n";
            for (const Rml::String& line : g_log)
                std::cout << line << "\n";
            g_log.clear();
            const Element* focus = context.GetFocusElement();
            std::cout << "focus: " << (focus ? focus->GetId() : "none") << "\n";
        };

        step("set up: both menus detached (they open closed)");
        Rml::Testing::Click(*cards[0].button);
        step("click card1's actions button: the menu opens");
        check(context.GetFocusElement() == cards[0].button, "the actions button has the focus");
        // The menu has just been attached and needs a layout before one of its items can be
        // clicked.
        engine.Step(0.016);

        Rml::Testing::Click(*document->GetElementById("action-inspect1"));
        // Put in the log itself to show the order: the blurs were sent and the focus had moved
        // before Click returned, with no update in between.
        g_log.push_back("focus right after the click: " + context.GetFocusElement()->GetId());
        // The click reaches the item, then the button, which detaches the menu and sends
        // closeOtherMenus. The blurs come last, as they wait for the dispatch to end. No "menu
        // attached" follows the button's blur, since the menu is closed by then.
        const Rml::StringList expected = {"click on action-inspect1", "  inspectProduct",
                                          "click on actions-btn1 (from action-inspect1)", "  menu detached",
                                          "closeOtherMenus on manage-products (from actions-btn1)",
                                          "blur on action-inspect1", "blur on actions-dropdown1", "blur on actions-btn1",
                                          "blur on card1", "focus right after the click: manage-products"};
        check(g_log == expected, "item action, toggle, then one blur per element of the old chain, deepest first");
        step("click card1's inspect item: its click bubbles to the button, which detaches the menu");
        check(context.GetFocusElement() == document, "the document has the focus");
        engine.Step(0.016);

        Rml::Testing::Click(*cards[1].button);
        engine.Step(0.016);
        Rml::Testing::Click(*document->GetElementById("action-remove2"));
        step("open card2's menu, click its remove item: the handler destroys the card");
        check(context.GetFocusElement() == document, "the document has the focus after the card died");
        // Gives any blur still owed to the destroyed card its chance to be sent, before
        // g_deadEvent is checked.
        engine.Step(0.016);
        step("next update");
        check(!g_deadEvent, "no event reached a dead element");
        check(engine.System().CountMessages(Rml::Log::LT_ERROR) == 0, "no error logged");
        // card1's menu is detached and owned by cards[0], so it has to be released before
        // Shutdown, which would otherwise find its elements still alive.
        cards.clear();
        check(engine.Shutdown().empty(), "no leak at Shutdown");
    }
    std::cout << (failures == 0 ? "menu flow: ok\n" : "menu flow: FAILED\n");
    return failures == 0 ? 0 : 1;
}
