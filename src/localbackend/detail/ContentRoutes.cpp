#include "localbackend/PlaceholderImage.h"
#include "localbackend/detail/Routes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <variant>
#include <vector>

namespace velk::localbackend::detail {
namespace {

// The largest piece for bodies held in memory, and the length of the shared block of zeros in
// `sendImage`.
constexpr std::size_t kChunkBytes = 64 * 1024;
/** Bytes read from an archive file at a time. */
constexpr std::size_t kFileChunkBytes = 256 * 1024;

/** Bytes first to last, both included. */
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};
// These two carry no data; their types alone tell the cases of the variant apart.
struct WholeBody { };
struct Unsatisfiable { };
using RangeAnswer = std::variant<WholeBody, ByteRange, Unsatisfiable>;

std::optional<std::uint64_t> parseCount(std::string_view text)
{
    // With at most 19 digits the value stays below 10^19, which fits 64 unsigned bits, so the loop
    // needs no overflow test. Signs and spaces are refused.
    if (text.empty() || text.size() > 19 || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text)
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

/** What a "Range" header asks of a body of `size` bytes. One range of bytes is served;
    several ranges, other units and malformed values get the whole body, as HTTP allows. */
RangeAnswer answerRange(std::string_view header, std::uint64_t size)
{
    constexpr std::string_view kUnit = "bytes=";
    if (header.size() <= kUnit.size() || header.substr(0, kUnit.size()) != kUnit)
        return WholeBody{};
    const std::string_view bounds = header.substr(kUnit.size());
    const std::size_t dash = bounds.find('-');
    // A comma means several ranges, and without a dash there is no range at all; both get the
    // whole body.
    if (bounds.find(',') != std::string_view::npos || dash == std::string_view::npos)
        return WholeBody{};
    const auto first = parseCount(bounds.substr(0, dash));
    const auto last = parseCount(bounds.substr(dash + 1));
    if (!first) {
        // "bytes=-N": the last N bytes.
        if (!last)
            return WholeBody{};
        // The last zero bytes, or any bytes of an empty body, cannot be named by a first and a
        // last position. Returning here also keeps `size - 1` below from wrapping.
        if (*last == 0 || size == 0)
            return Unsatisfiable{};
        // With 1000 bytes, "bytes=-300" gives 700 to 999, and "bytes=-5000" is cut to the whole
        // body, 0 to 999.
        return ByteRange{size - std::min(*last, size), size - 1};
    }
    // A reversed range such as "bytes=9-3" is malformed, not unsatisfiable, so this test has to
    // come before the one against the size.
    if (last && *last < *first)
        return WholeBody{};
    if (*first >= size)
        return Unsatisfiable{};
    // An end past the body is cut: with 1000 bytes, "bytes=200-5000" gives 200 to 999, and
    // "bytes=200-" gives the same. `size` is above 0 here, since `first` is below it.
    return ByteRange{*first, last ? std::min(*last, size - 1) : size - 1};
}

/** The state of one archive transfer, shared with its content provider. */
struct Transfer {
    Transfer() = default;
    // Not copyable, because the destructor closes the file; a copy would close the same descriptor
    // twice.
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer()
    {
        if (file >= 0)
            ::close(file);
    }

    // Holds the bytes in memory or names the file to read; `sendNext` chooses its source by
    // whether `bytes` is set.
    ServedArchive archive;
    /** Open while an archive served from a file is sent. */
    int file = -1;
    std::vector<char> buffer;
    // Where the served part begins in the archive. The library's offsets count from here, not from
    // the start of the archive.
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    ArchiveTransferPlan plan;
    // Bytes handed to the connection in this transfer; the stall and drop limits of the plan are
    // measured against it.
    std::uint64_t sent = 0;
    bool hasStalled = false;
};

/** Sends the next piece of the body, `offset` bytes of which are sent; false closes the connection
    without the rest. */
bool sendNext(Transfer& state, std::uint64_t offset, ServerContext& context, httplib::DataSink& sink)
{
    const ArchiveTransferPlan& plan = state.plan;
    // The flag is set before the sleep, so a transfer stalls once at most.
    if (plan.stall.count() > 0 && !state.hasStalled && state.sent >= plan.stallAfterBytes) {
        state.hasStalled = true;
        if (!context.sleepUnlessStopping(plan.stall))
            return false;
    }
    if (plan.dropAfterBytes && state.sent >= *plan.dropAfterBytes)
        return false;
    if (plan.throttleBytes > 0 && !context.sleepUnlessStopping(plan.throttleStep))
        return false;
    if (!context.faults.awaitArchivePiece())
        return false;
    // From here on the piece is cut by each limit in turn, and the smallest wins.
    std::uint64_t chunk = std::min<std::uint64_t>(state.length - offset, state.file >= 0 ? kFileChunkBytes : kChunkBytes);
    if (plan.throttleBytes > 0)
        chunk = std::min(chunk, plan.throttleBytes);
    // Ends the piece exactly at the drop point. In memory, with a drop after 100000 bytes, the
    // pieces are 65536 and 34464, and the next call gives up. The difference is above 0, because a
    // reached limit has returned already.
    if (plan.dropAfterBytes)
        chunk = std::min(chunk, *plan.dropAfterBytes - state.sent);
    // Ends the piece exactly at the stall point. A transfer that had reached it would have stalled
    // above, so the difference cannot be 0 or wrap.
    if (plan.stall.count() > 0 && !state.hasStalled)
        chunk = std::min(chunk, plan.stallAfterBytes - state.sent);
    const char* data = nullptr;
    if (state.archive.bytes) {
        data = state.archive.bytes->bytes.data() + state.start + offset;
    } else {
        // Allocates on the first piece only; a transfer from memory never needs the buffer.
        state.buffer.resize(kFileChunkBytes);
        // `pread` takes the position with each call, so no file offset has to be kept in step with
        // the library's.
        const auto read = ::pread(state.file, state.buffer.data(), static_cast<std::size_t>(chunk),
            static_cast<off_t>(state.start + offset));
        // Covers a read error and a file that ends before the recorded size; either way the body
        // cannot be completed. A short read is fine: the piece shrinks to it and the next call
        // goes on from there.
        if (read <= 0)
            return false;
        chunk = static_cast<std::uint64_t>(read);
        data = state.buffer.data();
    }
    if (!sink.write(data, static_cast<std::size_t>(chunk)))
        return false;
    state.sent += chunk;
    return true;
}

void archiveDownload(Exchange& exchange, ServerContext& context)
{
    const auto packageId = parseInteger(exchange.request.matches[1].str());
    auto archive = packageId ? context.archives.find(*packageId) : std::nullopt;
    if (!archive) {
        sendError(exchange.response, 404, "not_found", "unknown archive");
        return;
    }
    const std::uint64_t size = archive->size;

    // The library would cut the body to the requested range itself; this route answers ranges
    // on its own (and may ignore them), so the parsed ranges are taken away from the request.
    // The request object is not const where the library made it.
    const_cast<httplib::Request&>(exchange.request).ranges.clear();

    // The range switches apply only when the client sent a "Range" header; a plain request always
    // gets the whole body.
    RangeAnswer range = WholeBody{};
    if (exchange.request.has_header("Range") && !context.faults.isIgnoringRange()) {
        switch (context.faults.rangeFault()) {
        case RangeFault::kNone:
            range = answerRange(exchange.request.get_header_value("Range"), size);
            break;
        case RangeFault::kUnsatisfiable:
            range = Unsatisfiable{};
            break;
        case RangeFault::kFromStart:
            // Answers with a 206 that starts at byte 0, whatever start the client asked for, so a
            // client that appends without reading Content-Range would get a wrong file.
            range = ByteRange{0, size - 1};
            break;
        }
    }
    auto& response = exchange.response;
    // Set before the branches, so that the 416 answer carries these headers too.
    response.set_header("Accept-Ranges", "bytes");
    response.set_header("ETag", "\"" + archive->sha256 + "\"");
    if (std::holds_alternative<Unsatisfiable>(range)) {
        // No transfer: the transfer switches are left for the next one.
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        sendError(response, 416, "range_not_satisfiable", "the range cannot be served");
        return;
    }

    // Shared, because the provider has to be copyable while a `Transfer` is not; the file is
    // closed when the last copy of the provider is gone.
    auto transfer = std::make_shared<Transfer>();
    transfer->plan = context.faults.takeArchivePlan();
    transfer->archive = std::move(*archive);
    if (!transfer->archive.bytes) {
        transfer->file = ::open(transfer->archive.file.c_str(), O_RDONLY | O_CLOEXEC);
        if (transfer->file < 0) {
            sendError(exchange.response, 500, "internal", "the archive file cannot be read");
            return;
        }
    }
    transfer->length = size;
    response.status = 200;
    if (const auto* bytes = std::get_if<ByteRange>(&range)) {
        transfer->start = bytes->first;
        // Both ends are included, hence the added 1: bytes 200 to 299 are 100 bytes.
        transfer->length = bytes->last - bytes->first + 1;
        response.status = 206;
        response.set_header("Content-Range",
            "bytes " + std::to_string(bytes->first) + "-" + std::to_string(bytes->last) + "/" + std::to_string(size));
    }

    // A chunked answer states no length up front, so the provider itself has to notice the end and
    // call `done`.
    if (transfer->plan.chunked) {
        response.set_chunked_content_provider(
            "application/zip", [transfer, &context](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= transfer->length) {
                    sink.done();
                    return true;
                }
                return sendNext(*transfer, offset, context, sink);
            });
        return;
    }
    // Here the length is announced, so a transfer that `sendNext` cuts short leaves the client
    // with fewer bytes than promised.
    response.set_content_provider(static_cast<std::size_t>(transfer->length), "application/zip",
        [transfer, &context](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            return sendNext(*transfer, offset, context, sink);
        });
}

/** Sends the image, or, while the image switch is on, the image followed by zero bytes up to the
    switch's length, a piece at a time as the client takes it. */
void sendImage(Exchange& exchange, ServerContext& context, std::string png)
{
    const auto oversized = context.faults.takeOversizedImage();
    if (!oversized) {
        exchange.response.set_content(std::move(png), "image/png");
        return;
    }
    const std::uint64_t length = oversized->bytes;
    // The image moves into shared storage, because the provider is copied and outlives this call.
    // An image of 300 bytes stretched to 100000 goes out as pieces of 300, 65536 and 34164 bytes.
    auto provide = [image = std::make_shared<const std::string>(std::move(png)), length, &context](
                       std::size_t offset, httplib::DataSink& sink) {
        if (offset >= length) {
            sink.done();
            return true;
        }
        // One block of zeros serves all requests; it is never written after it is made.
        static const std::vector<char> kZeros(kChunkBytes, 0);
        const char* data = kZeros.data();
        std::uint64_t piece = std::min<std::uint64_t>(length - offset, kChunkBytes);
        // A piece never spans image and padding, since the two come from different memory. A
        // length below the image's size cuts the image short.
        if (offset < image->size()) {
            data = image->data() + offset;
            piece = std::min<std::uint64_t>(piece, image->size() - offset);
        }
        if (!sink.write(data, static_cast<std::size_t>(piece)))
            return false;
        // Counted only after the write succeeded, so a piece the client did not take is left out.
        context.faults.countOversizedImageBytes(piece);
        return true;
    };
    if (oversized->chunked) {
        exchange.response.set_chunked_content_provider("image/png", std::move(provide));
        return;
    }
    // Adapts the provider to the form with a length argument, which it ignores because it knows
    // the length itself.
    exchange.response.set_content_provider(static_cast<std::size_t>(length), "image/png",
        [provide = std::move(provide)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            return provide(offset, sink);
        });
}

void productThumbnail(Exchange& exchange, ServerContext& context)
{
    const auto variantId = parseInteger(exchange.request.matches[1].str());
    const auto product = variantId ? context.catalogue.findProduct(*variantId) : std::nullopt;
    // An unknown product and one without a thumbnail get the same 404.
    if (!product || !product->hasThumbnail) {
        sendError(exchange.response, 404, "not_found", "no such image");
        return;
    }
    sendImage(exchange, context, makePlaceholderPng(static_cast<std::uint64_t>(*variantId), 64, 64));
}

void partnerImage(Exchange& exchange, ServerContext& context)
{
    const auto partnerId = parseInteger(exchange.request.matches[1].str());
    const bool isWide = exchange.request.matches[2].str() == "wide";
    const auto& partners = context.catalogue.partners();
    const auto partner = std::ranges::find(partners, partnerId.value_or(0), &FixturePartner::id);
    // The end test comes first, so the iterator is not read when no partner matches. An icon needs
    // no flag; a wide image does.
    if (partner == partners.end() || (isWide && !partner->hasWideThumbnail)) {
        sendError(exchange.response, 404, "not_found", "no such image");
        return;
    }
    // Gives the two images of a partner different keys: partner 3 has 23757 for the icon and 23758
    // for the wide one. Keys of neighbouring partners lie 7919 apart, so the added 1 does not run
    // into the next partner's.
    const auto key = static_cast<std::uint64_t>(partner->id) * 7919 + (isWide ? 1 : 0);
    sendImage(exchange, context, makePlaceholderPng(key, isWide ? 96 : 32, 32));
}

// Target of the purchaseUrl that `productJson` puts in each item.
void storePage(Exchange& exchange, ServerContext& context)
{
    const auto variantId = parseInteger(exchange.request.matches[1].str());
    const auto product = variantId ? context.catalogue.findProduct(*variantId) : std::nullopt;
    if (!product) {
        sendError(exchange.response, 404, "not_found", "no such product");
        return;
    }
    sendPage(exchange.response, product->name,
        "The local backend's stand-in for the store page of product variant " + std::to_string(*variantId)
            + ". Nothing can be bought here.");
}

void installerPage(Exchange& exchange, ServerContext& context)
{
    const std::string& version = context.latestAppVersion;
    // Only the name for the current version is known; once the version changes, a link handed out
    // earlier gets a 404.
    if (exchange.request.matches[1].str() != "tovlin-setup-" + version + ".exe") {
        sendError(exchange.response, 404, "not_found", "no such download");
        return;
    }
    sendPage(exchange.response, "Tovlin " + version,
        "The local backend's stand-in for the download of Tovlin " + version + ". No installer is served here.");
}

void partnerPage(Exchange& exchange, ServerContext& context)
{
    const std::string alias = exchange.request.matches[1].str();
    const auto& partners = context.catalogue.partners();
    const auto partner = std::ranges::find(partners, alias, &FixturePartner::authAlias);
    // The same flag decides in `partners` whether a redirectUrl is sent, so a partner listed
    // without one has no page here either.
    if (partner == partners.end() || !partner->hasRedirect) {
        sendError(exchange.response, 404, "not_found", "no such partner page");
        return;
    }
    sendPage(exchange.response, partner->displayName,
        "The local backend's stand-in for the web page of partner " + partner->displayName + ".");
}

} // namespace

void addContentRoutes(const AddRoute& add, ServerContext& context)
{
    // The id patterns stop at 18 digits, so a matched id fits a signed 64-bit integer. The name
    // patterns further down exclude slashes and so cover a single path segment.
    add("GET", R"(/archives/(\d{1,18})\.zip)", [&context](Exchange& exchange) { archiveDownload(exchange, context); });
    add("GET", R"(/content/products/(\d{1,18})/thumbnail\.png)",
        [&context](Exchange& exchange) { productThumbnail(exchange, context); });
    add("GET", R"(/content/partners/(\d{1,18})/(icon|wide)\.png)",
        [&context](Exchange& exchange) { partnerImage(exchange, context); });
    add("GET", R"(/store/products/(\d{1,18}))", [&context](Exchange& exchange) { storePage(exchange, context); });
    add("GET", R"(/downloads/([^/]+))", [&context](Exchange& exchange) { installerPage(exchange, context); });
    add("GET", R"(/partners/([^/]+))", [&context](Exchange& exchange) { partnerPage(exchange, context); });
}

} // namespace velk::localbackend::detail
