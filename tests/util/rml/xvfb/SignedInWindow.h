#pragma once

// The host component in a window over a service signed in on the local backend, for the windowed
// runs (under xvfb-run) that show the signed-in documents.

#include "model/ProductsService.h"
#include "model/events/EventBroadcaster.h"
#include "util/model/AlertDetails.h"
#include "util/model/BackendControllerFixture.h"
#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/rml/xvfb/WindowedRun.h"

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace tovlin::test {

using Binder = velk::util::model::ProductsServiceRmlDataBinder;

/** The network time-out of the windowed runs' service: longer than any run, so that a request or
    an archive transfer the backend holds while a picture is drawn is never given up, however
    slowly a busy machine draws. */
inline constexpr std::chrono::milliseconds kWindowedRunNetworkTimeout = std::chrono::minutes(10);

/** The host component in a window of `width` x `height` over a controller whose service runs on
    a local backend with `partners` partners (the user has an account with the first, and with
    every one but the last when there are several) and `products` products. */
class SignedInWindow {
public:
    SignedInWindow(std::uint32_t products, int width, int height, std::uint32_t partners = 1)
        : m_fixture({.productCount = products, .partnerCount = partners}, kWindowedRunNetworkTimeout)
    {
        ignoreXErrors();
        component = makeCapturedHost(*m_fixture.controller, capture);
        showInWindow(*component, width, height);
    }
    ~SignedInWindow()
    {
        // Whatever a test left held goes now: the service's requests are not given up on their own.
        if (m_fixture.backend)
            m_fixture.backend->faults().clear();
        if (component->isRmlActive())
            m_fixture.controller->getProductsServiceDataBinder()->clearDocuments();
        component.reset();
    }
    SignedInWindow(const SignedInWindow&) = delete;
    SignedInWindow& operator=(const SignedInWindow&) = delete;

    /** Starts the service and signs in, without waiting for the catalogue: for a start whose
        catalogue cannot be read. */
    bool signInWithoutList() { return component->isRmlActive() && m_fixture.startService() && m_fixture.signIn(); }

    /** Starts the service, signs in, pumps until the first page of the catalogue is listed, and
        answers the first sign-in's content-location question No. Each wait gives up after `guard`
        (a large catalogue's owned products take long on a busy machine). */
    bool signIn(std::chrono::seconds guard = std::chrono::seconds(30))
    {
        if (!component->isRmlActive() || !m_fixture.startService() || !m_fixture.signIn())
            return false;
        if (!pumpMessagesUntil([&] { return !service().getVisibleProducts().empty() && !service().isFetchingFromServer(); },
                               guard))
            return false;
        if (!pumpMessagesUntil([&] { return !documentElements("alert", "alert").empty(); }, guard))
            return false;
        m_fixture.controller->declineConfirmation();
        return pumpMessagesUntil([&] { return documentElements("alert", "alert").empty(); }, guard);
    }

    /** Pumps until no product view refresh is pending and a few frames have been drawn since. */
    bool settle()
    {
        return pumpMessagesUntil([&] { return !m_fixture.controller->needsProductViewRefresh; }, std::chrono::seconds(30))
               && drawFrames(*component, capture);
    }

    /** Lays the documents out as they are, running no message: geometry read after it includes
        what a message changed after the last frame (cards a page added, say). */
    void layOut() { component->rmlContext()->Update(); }

    Binder& binder() { return *m_fixture.controller->getProductsServiceDataBinder(); }
    /** The shown document whose body has the id; null when there is none. */
    Rml::ElementDocument* document(const char* bodyId) const { return component->rmlContext()->GetDocument(bodyId); }
    /** The elements with the class in that document. */
    Rml::ElementList documentElements(const char* bodyId, const char* className) const
    {
        Rml::ElementList found;
        if (Rml::ElementDocument* shown = document(bodyId))
            shown->GetElementsByClassName(found, className);
        return found;
    }
    /** Publishes `event` on the service's bus and delivers it. */
    template<typename Event>
    void publish(const Event& event)
    {
        m_fixture.controller->getEventBroadcaster()->broadcast(event);
        m_fixture.controller->getEventBroadcaster()->handleUpdateNowIfNeeded();
    }
    velk::model::ProductsService& service() { return m_fixture.service(); }
    velk::localbackend::LocalBackend& backend() { return *m_fixture.backend; }
    velk::util::model::ControllerContext& controller() { return *m_fixture.controller; }

private:
    BackendControllerFixture m_fixture;

public:
    FrameCapture capture;
    std::unique_ptr<velk::util::rml::RmlUiOpenGlComponent> component;
};

/** Clicks the middle of `element` through the engine's input, as the host passes a click on;
    whether the click landed on the element or inside it. */
inline bool click(Rml::Context& context, Rml::Element& element)
{
    const auto offset = element.GetAbsoluteOffset(Rml::BoxArea::Border);
    const auto size = element.GetBox().GetSize(Rml::BoxArea::Border);
    context.ProcessMouseMove(static_cast<int>(offset.x + size.x / 2), static_cast<int>(offset.y + size.y / 2), 0);
    context.ProcessMouseButtonDown(0, 0);
    context.ProcessMouseButtonUp(0, 0);
    for (const Rml::Element* hit = context.GetHoverElement(); hit != nullptr; hit = hit->GetParentNode())
        if (hit == &element)
            return true;
    return false;
}

/** The confirmation of a download onto two disks, as the program builds it, where the install
    disk (252 GB, 39.7 GB free) lacks the 48 GB the download needs and the download disk has room. */
inline velk::util::model::AlertDetails installDiskTooSmallAlert()
{
    constexpr std::int64_t kTenthGb = (std::int64_t{1} << 30) / 10;
    const auto disk = [](const char* label, std::int64_t requiredTenths) {
        velk::model::VolumeOperationDetail volume;
        volume.label = label;
        volume.totalBytes = 2520 * kTenthGb;
        volume.freeBytes = 397 * kTenthGb;
        volume.requiredBytes = requiredTenths * kTenthGb;
        return volume;
    };
    const std::string folder = "/home/user/Documents/Content Library/Sample Instruments";
    return velk::util::model::makeAlert(disk("System", 12), disk("Data", 480), true, "Download Products",
                                        "You are about the download and install 2 products.",
                                        "Choose base location for installations:", {folder}, true, folder, "", false,
                                        [](auto, const auto&) {}, [](auto, auto) {});
}

/** Whether an X display is there (the windowed runs skip without one). */
inline bool hasDisplay()
{
    return std::getenv("DISPLAY") != nullptr;
}

} // namespace tovlin::test
