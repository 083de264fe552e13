#pragma once

#include "backend/TlsTrust.h"
#include "model/Identities.h"
#include "model/LatestVersionInfo.h"
#include "model/Partner.h"
#include "model/SemanticVersion.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gsl/pointers>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::model {

namespace events {
class EventBroadcaster;
}

namespace details::service {
class CoreService;
}

/** The product service as the user interface and the application shell see it: a thin facade over
    the CoreService, which does the work. The facade owns the service, switches it on once, checks on
    each entry that it was switched on, and passes every call through.

    Thread: every operation runs on the message thread; the facade checks only that it was
    initialised (an entry before `initialize` is reported as the failed check "m_isinitialized"
    and then carried out as usual). State changes are announced as events on the bus given at
    construction and read back through the getters.

    Ownership: the facade holds the service by shared ownership; the service may outlive the
    facade while closures it posted are still on their way, but it is shut down when the facade
    is destroyed and publishes nothing afterwards. */
class ProductsService {
public:
    /** The configuration the controller context builds from the application's settings record.
        The constructor copies what it keeps; the texts need not outlive the call. */
    struct Settings {
        std::string_view authClientId;    ///< OAuth client id, sent with the client-details request
        std::string_view version;         ///< the application's own version, "major.minor.patch"
        std::string_view hash;            ///< build hash
        std::string_view platform;        ///< operating-system name
        std::string_view platformVersion; ///< operating-system version text
        std::string_view contentHost;     ///< base URL of the backend ("https://host[:port]")
        std::string_view saveDirectory;   ///< folder of the products cache and other saved data
        std::string_view contentLocationParentPath;  ///< default parent of content locations
        std::string_view downloadLocationParentPath; ///< default download folder
        juce::PropertiesFile::Options propertiesFileOptions; ///< where and how the settings file is kept
        PartnerId defaultPartnerId;       ///< the partner used while none is known
        /** The certificate authorities every backend connection trusts besides the system's;
            certificates are always verified. */
        backend::TlsTrust trust;
    };

    /** Creates the service (threads started, settings file opened, nothing posted yet).
        `registerCurrentUserId` receives the signed-in user's id for the log lines (an empty text
        clears it); `registerUrlResource` registers a remote image address with the image cache;
        `registerDataAsFile` turns downloaded bytes into a named in-memory file (called from the
        service's task thread). Each answers whether it took the input. */
    ProductsService(gsl::not_null<events::EventBroadcaster*> broadcaster,
                    const Settings& settings,
                    std::function<void(std::string_view)> registerCurrentUserId,
                    std::function<bool(std::string)> registerUrlResource,
                    std::function<bool(std::string&&, const std::string&)> registerDataAsFile);

    /** Shuts the service down (imports stopped, threads joined, settings written), whether or
        not it was initialised, then releases it. */
    ~ProductsService();

    ProductsService(const ProductsService&) = delete;
    ProductsService& operator=(const ProductsService&) = delete;

    // Start-up -------------------------------------------------------------------------------

    /** Switches the service on once: it asks the backend for the client details and the
        partners and resumes a stored sign-in. A second call is the failed check
        "!m_isinitialized" and changes nothing. */
    void initialize() noexcept;

    /** Starts the service over after a failed start-up (only once it was initialised). */
    void retryInitialize() noexcept;

    [[nodiscard]] bool isInitialized() const { return m_isinitialized; }

    /** Whether a user is signed in (the service holds a refresh token). */
    [[nodiscard]] bool hasRefreshToken() const;

    /** The identity service's sign-in page address ("{host}{base path}/auth"); nothing until the
        client details of the current start have arrived. */
    [[nodiscard]] std::optional<std::string> getAuthUrl() const;

    /** True when no latest version is known or the running version is not older. */
    [[nodiscard]] bool isVersionUpToDate() const;
    /** True when a newer latest version is known and marked mandatory. */
    [[nodiscard]] bool isMandatoryUpdateAvailable() const;
    /** The latest version from the client details of the current start, if they arrived. */
    [[nodiscard]] const std::optional<LatestVersionInfo>& getLatestVersion() const;
    /** The running application's version (0.0.0 when its text did not parse). */
    [[nodiscard]] details::SemanticVersion getCurrentVersion() const;

    // Partners -------------------------------------------------------------------------------

    /** The selected target partner; else the first available partner; else the default partner
        of the settings. */
    [[nodiscard]] PartnerId getTargetPartnerId() const;
    /** The partners of the backend's answer, in its order. */
    [[nodiscard]] const std::vector<Partner>& getAvailablePartners() const;

    // Fetching state -------------------------------------------------------------------------

    /** Whether any backend fetch or pending catalogue work is running. */
    [[nodiscard]] bool isFetchingFromServer() const;

    /** The service itself, for the few callers that reach it directly (the shell and the user
        interface: start-over, shutdown, backend batches). */
    [[nodiscard]] details::service::CoreService& getCoreService() const noexcept { return *m_coreService; }

private:
    /** The entry check: reports "m_isinitialized" when the facade was not initialised. */
    void checkInitialized() const;

    std::shared_ptr<details::service::CoreService> m_coreService;
    bool m_isinitialized = false;
};

} // namespace velk::model
