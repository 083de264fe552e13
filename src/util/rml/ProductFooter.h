#pragma once

#include "model/ImportState.h"
#include "model/ProductData.h"
#include "model/ProductTask.h"

#include <optional>
#include <string>
#include <string_view>

namespace velk::util::rml {

/** The state a task's label, bar and buttons show; none for a running download. */
enum class FooterState { kNone, kCancel, kInstall, kQueue, kPause };

/** The one button or mark a product without a task shows. */
enum class FooterAction { kNone, kBuy, kDownload, kRepair, kUpdate, kInstalled };

/** What a product's task shows: its label, its bar and the buttons that act on it. */
struct FooterTask {
    std::string label;
    FooterState state = FooterState::kNone;
    bool pause = false;
    bool resume = false;
    bool separator = false;
    bool cancel = false;
    /** The bar's value, 0..1. */
    double value = 0.0;
    /** Queued: a short fixed stub instead of the bar. */
    bool waiting = false;
    /** Running without a known end. */
    bool endless = false;
    /** The amount and rate texts below the bar; absent for a scan or a removal, which show none. */
    struct Amount {
        std::string size;
        std::string speed;
        bool speedVisible = false;
    };
    std::optional<Amount> amount;

    friend bool operator==(const FooterTask&, const FooterTask&) = default;
};

/** Everything the footer of a product's card and the inspector's control panel show of the
    product: its task, else its action, and its size and file figures. */
struct ProductFooter {
    /** Absent: no task, the action shows. */
    std::optional<FooterTask> task;
    /** kNone while a task runs. */
    FooterAction action = FooterAction::kNone;
    /** "V{} -> V{}" beside an update with a known installed version, else empty. */
    std::string updateVersion;
    /** The installed size; this, the files and the problems stay empty until the version's figures arrive. */
    std::string size;
    /** "{} files", or the version "V{}" of a product without a file count. */
    std::string files;
    /** "{} of {} files {}" when the product's problem files are counted and it has files. */
    std::optional<std::string> problems;

    friend bool operator==(const ProductFooter&, const ProductFooter&) = default;
};

/** Decides the footer of a product from its record, its import and its task; `requestAnswered`:
    the user confirmed a download, repair or update of it that is not made yet, which shows queued;
    `checkingInstall`: its install is still being checked, which shows as a scan waiting (with
    nothing to cancel) instead of its action. The word after a problem count is "missing" when
    size mismatches are ignored, else "mismatches". Pure. */
[[nodiscard]] ProductFooter deriveProductFooter(const velk::model::ProductData& product,
                                                const std::optional<velk::model::ImportState>& importState,
                                                const std::optional<velk::model::ProductTaskInfo>& task,
                                                bool ignoreFileSizeMismatch, bool requestAnswered = false,
                                                bool checkingInstall = false);

/** The line of a card whose install could not be marked because `entry` (a full path) stands
    where its version marker or install protocol record belongs: a row, which has the room, names
    the entry as it lies in the install folder ("Not marked: .product_version"); a grid card says
    "Not marked". Pure. */
[[nodiscard]] std::string installRecordInTheWayText(std::string_view entry, bool isRow);

} // namespace velk::util::rml
