#include "util/rml/ProductFooter.h"

#include "model/SemanticVersion.h"
#include "util/text/Formatters.h"

#include <fmt/format.h>

#include <filesystem>

namespace velk::util::rml {
namespace {

using velk::model::ImportState;
using velk::model::ProductData;
using velk::model::ProductExists;
using velk::model::ProductTaskInfo;
using velk::model::ProductTaskType;

/** A rate not measured yet shows nothing rather than 0. */
FooterTask::Amount amountOf(const ImportState& state, bool speedVisible, bool speedText)
{
    const bool hasSpeed = speedText && state.bytesPerSecond.has_value();
    return {.size = text::formatBytesOfTotal(state),
            .speed = hasSpeed ? fmt::format("({})", text::formatTransferRate(*state.bytesPerSecond)) : std::string(),
            .speedVisible = speedVisible};
}

FooterTask importTask(const ImportState& state)
{
    FooterTask task;
    task.value = state.progress;
    if (state.isCancelled) {
        task.label = "Cancelling";
        task.state = FooterState::kCancel;
        task.amount = amountOf(state, false, false);
        return task;
    }
    if (state.isPaused && state.phase != ImportState::Phase::kPaused) {
        // Asked to pause; the running work has not stopped yet.
        task.label = "Pausing...";
        task.state = FooterState::kPause;
        task.cancel = true;
        task.amount = amountOf(state, false, true);
        return task;
    }
    switch (state.phase) {
    case ImportState::Phase::kWaiting:
        task.label = "In Queue";
        task.state = FooterState::kQueue;
        task.cancel = true;
        task.value = 0.0;
        task.waiting = true;
        task.amount = amountOf(state, false, true);
        return task;
    case ImportState::Phase::kPaused:
        task.label = "Paused";
        task.state = FooterState::kPause;
        task.resume = task.separator = task.cancel = true;
        task.amount = amountOf(state, false, true);
        return task;
    case ImportState::Phase::kInstalling:
        task.label = "Installing";
        task.state = FooterState::kInstall;
        task.pause = task.separator = task.cancel = true;
        task.amount = amountOf(state, true, false);
        return task;
    case ImportState::Phase::kDownloading:
    case ImportState::Phase::kDownloadingAndInstalling:
        break;
    }
    task.label = "Downloading";
    task.pause = task.separator = task.cancel = true;
    task.amount = amountOf(state, true, true);
    return task;
}

/** A scan or a removal: no amounts, a bar that waits in the queue and runs endlessly. Waiting
    shows as queued, as a download waiting does. */
FooterTask queueTask(const ProductTaskInfo& info)
{
    const bool running = info.phase == 1;
    FooterTask task;
    task.state = running ? FooterState::kCancel : FooterState::kQueue;
    task.cancel = !info.isCanceling;
    task.waiting = !running;
    task.endless = running;
    task.label = info.type == ProductTaskType::kRemoving ? (running ? "Removing" : "Waiting for removal")
                                                         : (running ? "Scanning" : "Waiting for scan");
    return task;
}

/** A download taken into the queue before its import exists (cancellable), or one the user
    confirmed that is not made yet (nothing to cancel yet): queued. */
FooterTask pendingDownloadTask(bool cancellable)
{
    FooterTask task;
    task.label = "In Queue";
    task.state = FooterState::kQueue;
    task.cancel = cancellable;
    task.waiting = true;
    return task;
}

/** An install still being checked: shown as its scan waiting; there is nothing to cancel. */
FooterTask checkingTask()
{
    FooterTask task;
    task.label = "Waiting for scan";
    task.state = FooterState::kQueue;
    task.waiting = true;
    return task;
}

FooterAction actionOf(const ProductData& product)
{
    if (!product.isOwned)
        return FooterAction::kBuy;
    if (product.hasUpdate)
        return FooterAction::kUpdate;
    switch (product.install.exists) {
    case ProductExists::kMissing: return FooterAction::kDownload;
    case ProductExists::kIncomplete: return FooterAction::kRepair;
    case ProductExists::kComplete: return FooterAction::kInstalled;
    }
    return FooterAction::kNone;
}

} // namespace

ProductFooter deriveProductFooter(const ProductData& product, const std::optional<ImportState>& importState,
                                  const std::optional<ProductTaskInfo>& task, bool ignoreFileSizeMismatch,
                                  bool requestAnswered, bool checkingInstall)
{
    using velk::model::details::formatVersion;
    ProductFooter footer;
    if (importState)
        footer.task = importTask(*importState);
    else if (task && task->type == ProductTaskType::kDownloading)
        footer.task = pendingDownloadTask(!task->isCanceling);
    else if (task)
        footer.task = queueTask(*task);
    else if (requestAnswered)
        footer.task = pendingDownloadTask(false);
    else if (checkingInstall)
        footer.task = checkingTask();
    if (!footer.task) {
        footer.action = actionOf(product);
        if (footer.action == FooterAction::kUpdate && product.install.version)
            footer.updateVersion =
                fmt::format("V{} -> V{}", formatVersion(*product.install.version), formatVersion(product.targetVersion));
    }

    // Without the figures of its version (they come with the versions) the line stays empty: no
    // size of 0 and no version that may not be the one that applies.
    if (!product.totalExtractedSize)
        return footer;
    footer.size = text::formatBytes(velk::model::Bytes{*product.totalExtractedSize}, 1);
    const std::int64_t files = product.totalAssets.value_or(0);
    footer.files = files > 0 ? fmt::format("{} files", files)
                             : fmt::format("V{}", formatVersion(product.install.version.value_or(product.targetVersion)));
    if (files > 0 && product.install.problemCount)
        footer.problems = fmt::format("{} of {} files {}", *product.install.problemCount, files,
                                      ignoreFileSizeMismatch ? "missing" : "mismatches");
    return footer;
}

std::string installRecordInTheWayText(std::string_view entry, bool isRow)
{
    if (!isRow)
        return "Not marked";
    // A protocol record is named with the folder of records it lies in.
    const std::filesystem::path path(entry);
    const auto folder = path.parent_path().filename();
    const auto shown = folder == ".product_install_protocols" ? folder / path.filename() : path.filename();
    return fmt::format("Not marked: {}", shown.string());
}

} // namespace velk::util::rml
