/*
 * Keeps the event names in two macro lists and builds everything else from them at compile time:
 * the structs, their counts and the checks on their shape. A list takes a macro X and applies it
 * to each of its names, so a new event needs one more line and a higher expected count. The struct
 * type itself is the key of an event: EventSubscriber::subscribe files a listener under its
 * typeIndex, and TypedListener compares its typeHash before the callback runs. The structs have to
 * be declared before the shape checks, which need complete types.
 */
#pragma once

#include "model/Identities.h"

#include <cstddef>
#include <type_traits>

/** The closed catalogue of model events. Every event is a plain struct: 81 carry nothing, 32
    carry the ProductId of the product they concern. An event says only what happened; details
    are read back through the service. */

#define VELK_EMPTY_EVENTS(X)                                                                         \
    X(AuthorizationSignInFailed)                                                                     \
    X(AvailablePartnersChanged)                                                                      \
    X(AvailablePartnersRetrievalFailed)                                                              \
    X(CanCancelAllDownloadsChanged)                                                                  \
    X(CanCancelAllRemovesChanged)                                                                    \
    X(CanCancelAllScansChanged)                                                                      \
    X(CanPauseOrResumeAllDownloadsChanged)                                                           \
    X(ContactSupport)                                                                                \
    X(ContentLocationChangeFailed)                                                                   \
    X(ContentLocationNotFound)                                                                       \
    X(CurrentImportChanged)                                                                          \
    X(CurrentImportProgressChanged)                                                                  \
    X(DidSignIn)                                                                                     \
    X(DidSignOut)                                                                                    \
    X(DisableSignInPage)                                                                             \
    X(DownloadFailedToFinish)                                                                        \
    X(DownloadLocationChangeFailed)                                                                  \
    X(DownloadLocationNotFound)                                                                      \
    X(DownloadLocationsChanged)                                                                      \
    X(DownloadLocationsValidatyChangedOnDownload)                                                    \
    X(DownloadQueueChanged)                                                                          \
    X(FindQueueChanged)                                                                              \
    X(IgnoreFileMismatchChanged)                                                                     \
    X(ImportFlowChanged)                                                                             \
    X(ImportNumConcurrentThreadsChanged)                                                             \
    X(InspectSearchFilterChanged)                                                                    \
    X(InstallLocationConfirmationChanged)                                                            \
    X(IsFetchingFromServerChanged)                                                                   \
    X(IsFetchingOwnedFromServerChanged)                                                              \
    X(IsFetchingProductVersions)                                                                     \
    X(IsFetchingProductsNewSearch)                                                                   \
    X(IsFetchingProductsNextPage)                                                                    \
    X(IsRefreshingAllProductsChanged)                                                                \
    X(IsVersionUpToDateChanged)                                                                      \
    X(LatestVersionChanged)                                                                          \
    X(LatestVersionRequestFailed)                                                                    \
    X(MultipleSelectionFindBrowseForDirectory)                                                       \
    X(NoContentLocationOnStartup)                                                                    \
    X(OpenAccountPage)                                                                               \
    X(OpenEULA)                                                                                      \
    X(OpenManual)                                                                                    \
    X(OpenMigrationGuide)                                                                            \
    X(OpenProductsPage)                                                                              \
    X(OpenSettingsPage)                                                                              \
    X(OpenSignInPage)                                                                                \
    X(OpenStatusPage)                                                                                \
    X(OpenTovlinVersionPage)                                                                         \
    X(PartnerAttemptConnect)                                                                         \
    X(PartnerConnectFailed)                                                                          \
    X(ProductActionsEnabledChanged)                                                                  \
    X(ProductExclusiveStatusCountersChanged)                                                         \
    X(ProductExclusiveStatusFilterChanged)                                                           \
    X(ProductGroupFilterChanged)                                                                     \
    X(ProductGroupsChanged)                                                                          \
    X(ProductGroupsRefreshError)                                                                     \
    X(ProductOrderByChanged)                                                                         \
    X(ProductPackageDetailsRetrievalError)                                                           \
    X(ProductSearchFilterChanged)                                                                    \
    X(ProductServiceStarted)                                                                         \
    X(ProductTasksChanged)                                                                           \
    X(ProductVersionRetrievalError)                                                                  \
    X(ProductsListChanged)                                                                           \
    X(ProductsNewSearchBegin)                                                                        \
    X(ProductsRequestFailed)                                                                         \
    X(RedirectFromPartner)                                                                           \
    X(RefreshTokenSignInFailed)                                                                      \
    X(RemoveQueueChanged)                                                                            \
    X(RequestContentLocation)                                                                        \
    X(RequestContentLocationWithScan)                                                                \
    X(RequestDisplayDownloadLocation)                                                                \
    X(RequestDownloadLocation)                                                                       \
    X(RequestScanAllMissingOwnedProducts)                                                            \
    X(RequestSignOut)                                                                                \
    X(ResumeSearchAllTask)                                                                           \
    X(SearchScanAllFindBrowseForDirectory)                                                           \
    X(SelectionChanged)                                                                              \
    X(ServerFetchTypesChanged)                                                                       \
    X(ShowNonFeaturedUpdatesChanged)                                                                 \
    X(TargetPartnerChanged)                                                                          \
    X(UserAccountsChanged)                                                                           \
    X(UserDataRetrievalFailed)

// The list a name stands in is all that decides its shape. A name may stand in one list only, and
// once, because a second entry would define the same struct twice and stop the build. Each line
// but the last has to end in a backslash: without it the macro ends there and the entries below
// become stray code.
#define VELK_PRODUCT_EVENTS(X)                                                                       \
    X(ProductAddedToDownloadQueue)                                                                   \
    X(ProductAddedToFindQueue)                                                                       \
    X(ProductAddedToRemoveQueue)                                                                     \
    X(ProductContentsChanged)                                                                        \
    X(ProductDidDownload)                                                                            \
    X(ProductExistChanged)                                                                           \
    X(ProductFindBrowseForDirectory)                                                                 \
    X(ProductImportEnd)                                                                              \
    X(ProductImportProgressUpdate)                                                                   \
    X(ProductImportStart)                                                                            \
    X(ProductInspect)                                                                                \
    X(ProductInspectMissingContents)                                                                 \
    X(ProductOpenStorePage)                                                                          \
    X(ProductRemoveComplete)                                                                         \
    X(ProductRemoveEnd)                                                                              \
    X(ProductRemoveFailed)                                                                           \
    X(ProductRemoveFoundNothing)                                                                     \
    X(ProductRemoveStart)                                                                            \
    X(ProductRemovedFromDownloadQueue)                                                               \
    X(ProductRemovedFromFindQueue)                                                                   \
    X(ProductRemovedFromRemoveQueue)                                                                 \
    X(ProductScanEnd)                                                                                \
    X(ProductScanFailed)                                                                             \
    X(ProductScanFoundComplete)                                                                      \
    X(ProductScanFoundNothing)                                                                       \
    X(ProductScanFoundPartial)                                                                       \
    X(ProductScanStart)                                                                              \
    X(ProductSelectionChanged)                                                                       \
    X(ProductServerFetchTypesChanged)                                                                \
    X(ProductTargetVersionDataChanged)                                                               \
    X(ProductTaskChanged)                                                                            \
    X(ProductThumbnailChanged)

// X gets only the name and not the list it came from, so it has to expand to something valid for
// both shapes; one that reads productId would fail on DidSignIn. Unlike the helper macros below,
// the list macros stay defined, so a file that includes this header can expand them with an X of
// its own.
#define VELK_ALL_EVENTS(X) VELK_EMPTY_EVENTS(X) VELK_PRODUCT_EVENTS(X)

namespace velk::model::events {

// The semicolon belongs to the macro because the lists put nothing between their entries. The
// structs share the same empty body yet are distinct types, which gives each its own typeIndex and
// lets a listener ask for just one of them.
#define VELK_DECLARE_EMPTY_EVENT(Name)                                                               \
    struct Name {};
// The id is held by value, so an event does not depend on the lifetime of the variable it was
// copied from. The struct is an aggregate and can be filled as ProductImportStart{id}. The member
// has no default initializer, so what an omitted id holds is decided by ProductId alone.
#define VELK_DECLARE_PRODUCT_EVENT(Name)                                                             \
    struct Name {                                                                                    \
        ProductId productId;                                                                         \
    };

// Because the expansion stands inside the namespace, the compiler spells the first struct
// velk::model::events::AuthorizationSignInFailed, and typeName and typeHash work from that text.
// Renaming an event or moving it to another namespace therefore changes its hash. The expansion
// also has to come before the #undef lines, after which the declaring macros are gone.
VELK_EMPTY_EVENTS(VELK_DECLARE_EMPTY_EVENT)
VELK_PRODUCT_EVENTS(VELK_DECLARE_PRODUCT_EVENT)

#undef VELK_DECLARE_EMPTY_EVENT
#undef VELK_DECLARE_PRODUCT_EVENT

#define VELK_COUNT_EVENT(Name) +1
inline constexpr std::size_t kEmptyEventCount = 0 VELK_EMPTY_EVENTS(VELK_COUNT_EVENT);
// Each entry turns into +1 and its name is dropped, so the initializer reads 0 +1 +1 and so on,
// with 32 ones, and yields 32. The leading 0 keeps the expression valid even for an empty list.
inline constexpr std::size_t kProductEventCount = 0 VELK_PRODUCT_EVENTS(VELK_COUNT_EVENT);
#undef VELK_COUNT_EVENT
// 81 + 32 = 113. This is no upper bound for typeIndex: that counter is shared by every type it is
// asked for and goes by first use, so an index says nothing about a place in these lists.
inline constexpr std::size_t kEventCount = kEmptyEventCount + kProductEventCount;

// Adding or dropping a line in the list stops the build here until the number is changed too: with
// one more event the count is 82. The message text and the catalogue comment repeat the number
// unchecked, so they have to be changed by hand.
static_assert(kEmptyEventCount == 81, "the catalogue has 81 events without fields");
// Giving an existing event a productId means moving its line to the product list, which makes the
// counts 80 and 33: this check and the one above both fail, though the total stays at 113.
static_assert(kProductEventCount == 32, "the catalogue has 32 product events");
// Given the two checks above, this can fail only when the sum itself is changed, for example by
// adding a third list to kEventCount.
static_assert(kEventCount == 113);

// A trivially copyable event can be copied as plain bytes and needs no destructor work, so a
// std::string member fails the check. The size limit catches other growth: a std::uint64_t beside
// productId is trivially copyable but takes the struct past 8 bytes. #Name turns the name into a
// literal that joins the next one, so the message names the event that failed.
#define VELK_CHECK_EVENT_SHAPE(Name)                                                                 \
    static_assert(std::is_trivially_copyable_v<Name> && sizeof(Name) <= 8, #Name " must stay a small plain value");
// A new event is covered as soon as it is listed. Since a product event holds nothing but its
// ProductId, this also binds that type: were it to grow past 8 bytes or gain its own copy
// constructor, all 32 product checks would fail at once.
VELK_ALL_EVENTS(VELK_CHECK_EVENT_SHAPE)
#undef VELK_CHECK_EVENT_SHAPE

} // namespace velk::model::events
