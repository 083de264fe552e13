/*
 * Runs unzip on real archives, built entry by entry with ZipWriter, and compares three things: the
 * error, the list of written files and what is really on disk. The usual path is writeArchive,
 * then run, then a look at the result and the destination folder. The list has no value when the
 * archive or destination is refused up front, and holds the entries finished so far when the unzip
 * stops midway. Each test has its own temporary root, but the rows of a table share it, so loops
 * that write into the destination clear it first.
 */
#include "util/files/Unzip.h"

#include "support/FileContent.h"
#include "support/FileSizeLimit.h"
#include "support/FolderSnapshot.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"
#include "support/ZipWriter.h"

#include "debug/Log.h"

#include <fmt/format.h>
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>

using tovlin::test::FileSizeLimit;
using tovlin::test::readText;
using tovlin::test::TemporaryDirectory;
using tovlin::test::TestLogger;
using tovlin::test::TestZipEntry;
using tovlin::test::ZipEndOptions;
using tovlin::test::ZipWriter;
using velk::util::files::isExtractableEntryName;
using velk::util::files::ReplacePolicy;
using velk::util::files::unzip;
using velk::util::files::UnzipError;
using velk::util::files::WrittenFiles;

namespace fs = std::filesystem;

namespace {

// Zip archives made on Unix keep the file mode in the upper 16 bits of the external attributes;
// 0120000 is the type bits of a symbolic link and 0777 its permissions.
constexpr std::uint32_t kSymlinkAttributes = 0120777u << 16;

/** How long a stopped unzip may take to return before the test calls it stuck: a guard, far
    above the milliseconds it takes, and longer under the sanitizers. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::chrono::seconds kStopGuard{5};
#else
constexpr std::chrono::seconds kStopGuard{1};
#endif

/** Every entry below the folder, relative, sorted; links are listed, not followed. */
std::vector<std::string> listTree(const fs::path& root)
{
    std::vector<std::string> names;
    // Folders are listed as well as files, so expected lists must name them. The iterator throws
    // when the root does not exist, so the folder has to be there before the call.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        names.push_back(entry.path().lexically_relative(root).string());
    // The order of directory iteration is unspecified; sorting makes the result comparable with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// Holds the temporary root, the destination below it and the two steps that nearly every test
// starts with.
class UnzipTest : public ::testing::Test {
protected:
    // Entries go into the archive in the order given, and many tests count on unzip taking them in
    // that order. Calling it again with the same name overwrites the earlier archive, which the
    // loops use. The stream is closed when the function returns, so the caller reads a complete
    // file.
    fs::path writeArchive(const std::vector<TestZipEntry>& entries, const std::string& name = "archive.zip",
                          const ZipEndOptions& end = {})
    {
        const auto path = m_root.path() / name;
        std::ofstream out(path, std::ios::binary);
        ZipWriter writer(out);
        for (const auto& entry : entries)
            writer.add(entry);
        writer.finish(end);
        return path;
    }

    // The destination need not exist, as unzip creates it. Empty progress and filter functions
    // mean that nobody is asked and every entry is taken.
    velk::util::files::UnzipResult run(const fs::path& archive, ReplacePolicy policy = ReplacePolicy::kReplace,
                                       const velk::util::files::UnzipProgress& progress = {},
                                       const velk::util::files::UnzipEntryFilter& filter = {})
    {
        return unzip(archive.string(), m_destination.string(), progress, policy, filter);
    }

    // Must stay declared before m_destination, whose initialiser reads it.
    TemporaryDirectory m_root;
    // Tests that prepare files here write them through m_root as "content/...", so the folder name
    // and those literals have to change together.
    fs::path m_destination = m_root.path() / "content";
};

TEST_F(UnzipTest, RefusesBadInputBeforeWritingAnything)
{
    const auto archive = writeArchive({{.name = "a.bin", .data = "0123456789"}});
    const auto notAZip = m_root.write("garbage.zip", std::string(4096, 'x'));
    const auto whole = readText(archive);
    // The end record sits at the very end of a zip archive, so half of the file has lost it.
    const auto cut = m_root.write("cut.zip", whole.substr(0, whole.size() / 2));
    m_root.write("file-destination", "x");
    // The end record says its directory lies past 4 GiB, and no zip64 end record says where.
    auto unmarked = whole;
    // Without an archive comment, the last two bytes are the comment's length and the four before
    // them the directory's offset. Setting those four to 0xff gives 0xffffffff, the value that
    // sends a reader to the zip64 records. The loop relies on the archive ending without a
    // comment.
    for (std::size_t i = unmarked.size() - 6; i < unmarked.size() - 2; ++i)
        unmarked[i] = '\xff';
    const auto zip64WithoutRecord = m_root.write("zip64-without-record.zip", unmarked);

    struct Case {
        std::string name;
        std::string archive;
        std::string destination;
        UnzipError expected;
    };
    const auto root = m_root.path().string();
    // Each row whose destination could be created has its own, so nothing left by one row can hide
    // a failure in another. An unusable archive, or a file at the destination's place, gives
    // kInvalidInput; a destination whose name breaks the path rules gives kInvalidPath.
    for (const auto& [name, archivePath, destination, expected] : std::vector<Case>{
             {"archive is a folder", root, root + "/out1", UnzipError::kInvalidInput},
             {"archive is missing", root + "/missing.zip", root + "/out2", UnzipError::kInvalidInput},
             {"archive path is empty", "", root + "/out3", UnzipError::kInvalidInput},
             {"not a zip", notAZip.string(), root + "/out4", UnzipError::kInvalidInput},
             {"truncated archive", cut.string(), root + "/out5", UnzipError::kInvalidInput},
             {"zip64 marker without zip64 records", zip64WithoutRecord.string(), root + "/out8", UnzipError::kInvalidInput},
             {"destination is a file", archive.string(), root + "/file-destination", UnzipError::kInvalidInput},
             {"destination ends in a dot", archive.string(), root + "/out6./sub", UnzipError::kInvalidPath},
             {"destination holds '?'", archive.string(), root + "/out?7", UnzipError::kInvalidPath},
         }) {
        SCOPED_TRACE(name);
        const auto result = unzip(archivePath, destination, {}, ReplacePolicy::kReplace);
        EXPECT_EQ(result.error, expected);
        EXPECT_FALSE(result.writtenFiles.has_value());
    }
    // The refusal has to come before any folder is made, including the parent of the destination
    // that was asked for.
    EXPECT_FALSE(fs::exists(m_root.path() / "out6."));
    EXPECT_FALSE(fs::exists(m_root.path() / "out?7"));
}

TEST_F(UnzipTest, ExtractsOneEntryWithProgressSizesAndTime)
{
    const auto archive = writeArchive({{.name = "a.bin", .data = "0123456789"}});
    std::vector<double> calls;
    // Progress is reported before an entry with the share already done, so one small entry gives a
    // single call with 0.0 and there is no closing call with 1.0.
    const auto result = run(archive, ReplacePolicy::kReplace, [&](double fraction) {
        calls.push_back(fraction);
        return true;
    });
    EXPECT_FALSE(result.error.has_value());
    EXPECT_EQ(calls, std::vector<double>{0.0});
    ASSERT_TRUE(result.writtenFiles.has_value());
    EXPECT_EQ(*result.writtenFiles, (WrittenFiles{{"a.bin", 10}}));
    EXPECT_EQ(readText(m_destination / "a.bin"), "0123456789");
    // The entry's stored time (mid-2021, local time) becomes the file's last-write time.
    const auto written = fs::last_write_time(m_destination / "a.bin");
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::file_clock::to_sys(written).time_since_epoch())
                             .count();
    // juce::Time counts months from zero, so 5 is June, and the last argument makes it read the
    // values as local time, as the zip format stores them.
    EXPECT_EQ(seconds, juce::Time(2021, 5, 15, 12, 30, 0, 0, true).toMilliseconds() / 1000);
}

TEST_F(UnzipTest, ReadsArchivesOfTheFrameworkBuilderAndKeepsNamesThatDifferInCase)
{
    juce::ZipFile::Builder builder;
    const std::string big(200000, 'q');
    // The builder takes ownership of the streams, and each stream copies its data. The levels 9, 0
    // and 6 put both deflated and stored entries into one archive.
    builder.addEntry(new juce::MemoryInputStream(big.data(), big.size(), true), 9, "Readme.txt", juce::Time::getCurrentTime());
    builder.addEntry(new juce::MemoryInputStream("small", 5, true), 0, "README.txt", juce::Time::getCurrentTime());
    builder.addEntry(new juce::MemoryInputStream("deep", 4, true), 6, "x/y/z.txt", juce::Time::getCurrentTime());
    const auto archive = m_root.path() / "built.zip";
    {
        juce::FileOutputStream out(juce::File(archive.string()));
        ASSERT_TRUE(builder.writeToStream(out, nullptr));
    }
    const auto result = run(archive);
    EXPECT_FALSE(result.error.has_value());
    // The first two names differ only in case and stay two files only on a case-sensitive file
    // system.
    EXPECT_EQ(*result.writtenFiles, (WrittenFiles{{"Readme.txt", big.size()}, {"README.txt", 5}, {"x/y/z.txt", 4}}));
    EXPECT_EQ(readText(m_destination / "Readme.txt"), big);
    EXPECT_EQ(readText(m_destination / "README.txt"), "small");
    EXPECT_EQ(readText(m_destination / "x/y/z.txt"), "deep");
}

TEST_F(UnzipTest, StopsWhenProgressSaysSoOnItsThirdCall)
{
    const auto archive = writeArchive({{.name = "1", .data = "a"},
                                       {.name = "2", .data = "bb"},
                                       {.name = "3", .data = "ccc"},
                                       {.name = "4", .data = "dddd"}});
    std::vector<double> calls;
    // The callback returns false on its third call, which comes before the third entry. Two of
    // four entries are done by then, hence the fractions 0, 1/4 and 2/4, and the two finished
    // files stay.
    const auto result = run(archive, ReplacePolicy::kReplace, [&](double fraction) {
        calls.push_back(fraction);
        return calls.size() < 3;
    });
    EXPECT_EQ(result.error, UnzipError::kInterrupted);
    EXPECT_EQ(calls, (std::vector<double>{0.0, 0.25, 0.5}));
    EXPECT_EQ(*result.writtenFiles, (WrittenFiles{{"1", 1}, {"2", 2}}));
    EXPECT_EQ(listTree(m_destination), (std::vector<std::string>{"1", "2"}));
}

// A stop reaches inside an entry: one large entry (1 GiB of zeros) stopped once it is under way
// ends the unzip with kInterrupted at once, rather than after the whole entry, and its partial
// file is neither left nor listed. Within an entry the progress is reported as it is written.
TEST_F(UnzipTest, AStopReachesInsideOneLargeEntry)
{
    const auto archive = m_root.path() / "large.zip";
    {
        std::ofstream out(archive, std::ios::binary);
        ZipWriter writer(out);
        // 8 MiB is enough for one progress call inside this entry, which makes the fourth call the
        // first one within the large entry.
        writer.addZeros("first.bin", 8u << 20);
        writer.addZeros("large.bin", 1ull << 30);
        writer.finish();
    }

    // The callback runs on the unzip's thread; the test reads what it wrote once the unzip is
    // under way in the large entry (the fourth call) or over.
    std::mutex mutex;
    std::vector<double> fractions;
    // A promise can be set only once and a second set_value throws, hence the once_flag. The
    // signal is given on the fourth call and again after the unzip, so a run that ends early does
    // not leave the test waiting for the full minute.
    std::promise<void> insideLargeEntry;
    std::once_flag signalled;
    const auto signal = [&] { std::call_once(signalled, [&] { insideLargeEntry.set_value(); }); };
    // Written by the test's thread and read by the unzip's thread, so it has to be atomic.
    std::atomic<bool> stop = false;
    // Declared after everything the lambda captures by reference. The future of std::async waits
    // for its thread when it is destroyed, so if an ASSERT leaves the test early, those locals
    // still outlive the thread.
    auto unzipping = std::async(std::launch::async, [&] {
        auto result = run(archive, ReplacePolicy::kReplace, [&](double fraction) {
            bool isFourth = false;
            {
                const std::lock_guard lock(mutex);
                fractions.push_back(fraction);
                isFourth = fractions.size() == 4;
            }
            // Signalled after the lock is released, so the woken test never has to wait for the
            // mutex here.
            if (isFourth)
                signal();
            return !stop.load();
        });
        signal();
        return result;
    });

    ASSERT_EQ(insideLargeEntry.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    stop = true;
    // A guard, not a measure: the stop is seen within the next few MiB of the entry.
    ASSERT_EQ(unzipping.wait_for(kStopGuard), std::future_status::ready) << "the stop did not reach inside the entry";
    const auto result = unzipping.get();
    {
        const std::lock_guard lock(mutex);
        // Before the first entry, once within it, before the large one, then within it.
        ASSERT_GE(fractions.size(), 4u);
        EXPECT_EQ(fractions[0], 0.0);
        EXPECT_GT(fractions[1], 0.0);
        EXPECT_LT(fractions[1], 0.5);
        // Each entry counts as an equal share whatever its size: the first of two covers 0 to 0.5,
        // although it holds 8 MiB against 1 GiB.
        EXPECT_EQ(fractions[2], 0.5);
        EXPECT_GT(fractions[3], 0.5);
        // Reaching 1.0 would mean that the large entry had run to its end.
        EXPECT_LT(fractions.back(), 1.0);
    }
    EXPECT_EQ(result.error, UnzipError::kInterrupted);
    EXPECT_EQ(result.writtenFiles, (WrittenFiles{{"first.bin", 8u << 20}}));
    EXPECT_EQ(listTree(m_destination), std::vector<std::string>{"first.bin"});
    EXPECT_EQ(fs::file_size(m_destination / "first.bin"), 8u << 20);
}

TEST_F(UnzipTest, AppliesTheReplacePolicies)
{
    // Every entry holds five bytes. The files already present are "same" with five other bytes,
    // "other" with three and "empty" with none, so each policy leaves its own pattern behind.
    const auto archive = writeArchive({{.name = "same", .data = "12345"},
                                       {.name = "other", .data = "12345"},
                                       {.name = "empty", .data = "12345"}});
    struct Case {
        ReplacePolicy policy;
        std::optional<UnzipError> error;
        WrittenFiles written;
        std::string same, other, empty;
    };
    // An existing empty file counts as absent: kKeepExisting still fills "empty".
    // kReplaceIfSizeDiffers compares sizes alone, so "same" keeps "abcde" although its content
    // differs from the entry's.
    for (const auto& [policy, error, written, same, other, empty] : std::vector<Case>{
             {ReplacePolicy::kFailIfExists, UnzipError::kFileExists, {}, "abcde", "abc", ""},
             {ReplacePolicy::kKeepExisting, std::nullopt, {{"empty", 5}}, "abcde", "abc", "12345"},
             {ReplacePolicy::kReplaceIfSizeDiffers, std::nullopt, {{"other", 5}, {"empty", 5}}, "abcde", "12345", "12345"},
             {ReplacePolicy::kReplace, std::nullopt, {{"same", 5}, {"other", 5}, {"empty", 5}}, "12345", "12345", "12345"},
         }) {
        SCOPED_TRACE(static_cast<int>(policy));
        // The previous row changed these files, so each policy starts again from the same three.
        fs::remove_all(m_destination);
        fs::create_directories(m_destination);
        m_root.write("content/same", "abcde");
        m_root.write("content/other", "abc");
        m_root.write("content/empty", "");
        const auto result = run(archive, policy);
        EXPECT_EQ(result.error, error);
        // Under this policy the unzip is refused before it begins, so there is no list at all, not
        // an empty one.
        if (policy == ReplacePolicy::kFailIfExists)
            EXPECT_FALSE(result.writtenFiles.has_value());
        else
            EXPECT_EQ(result.writtenFiles, written);
        EXPECT_EQ(readText(m_destination / "same"), same);
        EXPECT_EQ(readText(m_destination / "other"), other);
        EXPECT_EQ(readText(m_destination / "empty"), empty);
    }
}

TEST_F(UnzipTest, FailIfExistsChecksEveryTargetFirstAndIgnoresEmptyOnes)
{
    // The file in the way belongs to the last entry. If targets were checked one by one while
    // writing, "first" would already be on disk when the conflict is found.
    const auto archive = writeArchive({{.name = "first", .data = "1"}, {.name = "deep/last", .data = "2"}});
    m_root.write("content/deep/last", "old");
    EXPECT_EQ(run(archive, ReplacePolicy::kFailIfExists).error, UnzipError::kFileExists);
    EXPECT_FALSE(fs::exists(m_destination / "first"));

    // Emptied, the same file no longer counts as existing and may be overwritten.
    m_root.write("content/deep/last", "");
    const auto result = run(archive, ReplacePolicy::kFailIfExists);
    EXPECT_FALSE(result.error.has_value());
    EXPECT_EQ(readText(m_destination / "deep/last"), "2");
}

TEST_F(UnzipTest, CreatesFoldersAndReportsNamesWithSlashes)
{
    // The four entries cover a folder of its own, a file whose parent has no entry, backslashes as
    // separators and "." components.
    const auto archive = writeArchive({{.name = "folder/", .data = ""},
                                       {.name = "other/file.txt", .data = "x"},
                                       {.name = "win\\style\\name.txt", .data = "yy"},
                                       {.name = "./dot/./name", .data = "z"}});
    const auto result = run(archive);
    EXPECT_FALSE(result.error.has_value());
    // Names are reported in their cleaned form, with '/' between components and "." left out. The
    // folder entry is created on disk but not listed, since the list holds files only.
    EXPECT_EQ(*result.writtenFiles, (WrittenFiles{{"other/file.txt", 1}, {"win/style/name.txt", 2}, {"dot/name", 1}}));
    EXPECT_TRUE(fs::is_directory(m_destination / "folder"));
    EXPECT_EQ(readText(m_destination / "win/style/name.txt"), "yy");
}

TEST_F(UnzipTest, AnInvalidNameStopsTheUnzipAndKeepsEarlierFiles)
{
    for (const std::string good : {"ok.txt", "a/b/c.txt", "a\\b.txt", "folder/", "./x"})
        EXPECT_TRUE(isExtractableEntryName(good)) << good;
    // The names cover forbidden characters, components ending in a dot or a space, climbing with
    // either separator, and absolute paths. "a/../b" is refused although it would stay inside the
    // destination.
    for (const std::string bad :
         {"what?.txt", "c:\\x", "trailing./x", "pipe|name", "space /x", "a/../b", "../up", "/absolute/x", "..\\up"}) {
        SCOPED_TRACE(bad);
        // Refused by its name alone, before any archive is opened.
        EXPECT_FALSE(isExtractableEntryName(bad));
        fs::remove_all(m_destination);
        // The bad name stands between two good ones: the file before it must stay, and the one
        // after it must never be written.
        const auto archive = writeArchive({{.name = "ok.txt", .data = "1"}, {.name = bad, .data = "2"}, {.name = "after", .data = "3"}});
        const auto result = run(archive);
        EXPECT_EQ(result.error, UnzipError::kInterrupted);
        EXPECT_EQ(*result.writtenFiles, (WrittenFiles{{"ok.txt", 1}}));
        EXPECT_EQ(listTree(m_destination), std::vector<std::string>{"ok.txt"});
    }
}

TEST_F(UnzipTest, NoEntryLandsOutsideTheDestination)
{
    const auto outside = m_root.path() / "outside";
    fs::create_directories(outside);
    // An absolute path into a real folder that can be written to, so an unzip that honoured it
    // would leave a file there for the check to find.
    const auto absoluteName = (outside / "abs.txt").string();

    struct Case {
        std::string name;
        std::vector<TestZipEntry> entries;
        std::vector<std::string> written;
    };
    // In the two rows with a link entry, the link's text is written as a plain file. The second
    // entry then needs a folder of the same name, finds that file and stops the unzip, so only the
    // first name is expected.
    for (const auto& [name, entries, written] : std::vector<Case>{
             {"parent", {{.name = "../outside/x", .data = "evil"}}, {}},
             {"climbing after a folder", {{.name = "a/../../outside/x", .data = "evil"}}, {}},
             {"absolute", {{.name = absoluteName, .data = "evil"}}, {}},
             {"backslash parent", {{.name = "..\\outside\\x", .data = "evil"}}, {}},
             {"backslash climbing", {{.name = "a\\..\\..\\outside\\x", .data = "evil"}}, {}},
             {"symlink entry, then an entry through it",
              {{.name = "link", .data = outside.string(), .externalAttributes = kSymlinkAttributes},
               {.name = "link/x", .data = "evil"}},
              {"link"}},
             {"relative symlink entry, then an entry through it",
              {{.name = "up", .data = "../outside", .externalAttributes = kSymlinkAttributes},
               {.name = "up/x", .data = "evil"}},
              {"up"}},
             {"symlinked folder inside the destination", {{.name = "escape/x", .data = "evil"}}, {}},
         }) {
        SCOPED_TRACE(name);
        fs::remove_all(m_destination);
        fs::create_directories(m_destination);
        // The link is there in every row, but only the last row has an entry that passes through
        // it.
        fs::create_directory_symlink(outside, m_destination / "escape");
        const auto archive = writeArchive(entries);
        const auto result = run(archive);
        const bool throughTheLink = entries.front().name.starts_with("escape/");
        // A link already on disk has an error of its own and is named in the result. Bad names and
        // the entries behind a link entry end in kInterrupted and name no link.
        EXPECT_EQ(result.error, throughTheLink ? UnzipError::kLinkOnTheWay : UnzipError::kInterrupted);
        EXPECT_EQ(result.link, throughTheLink ? std::optional((m_destination / "escape").string()) : std::nullopt);
        EXPECT_TRUE(fs::is_empty(outside));
        auto tree = listTree(m_destination);
        // listTree shows the link the test made itself, so it is taken out before the comparison.
        std::erase(tree, "escape");
        EXPECT_EQ(tree, written);
        // A link in the archive arrives as a plain file holding the link's text.
        for (const auto& file : written) {
            // symlink_status looks at the entry itself; a plain status call would follow a link
            // and could take it for a regular file.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_destination / file)));
            // The first entry's data is the right one to compare, because only the first entry is
            // written in these rows.
            EXPECT_EQ(readText(m_destination / file), entries.front().data);
        }
    }
}

// A link inside the destination is never followed, wherever it leads: the unzip stops naming it.
// A link standing at a file's place is replaced by the file, what it leads to left alone.
TEST_F(UnzipTest, RefusesEveryLinkOnTheWayAndReplacesLinksAtTargets)
{
    const auto outside = m_root.path() / "outside";
    fs::create_directories(outside);
    m_root.write("outside/target", "keep me");
    fs::create_directories(m_destination / "real");
    // This link leads to a folder inside the destination and is refused all the same: where a link
    // leads plays no part in the decision.
    fs::create_directory_symlink(m_destination / "real", m_destination / "alias");
    fs::create_symlink(outside / "target", m_destination / "file-link");

    // The order matters: "file-link" has to be written before "alias/x" stops the unzip, so that
    // one run shows both rules.
    const auto archive = writeArchive({{.name = "file-link", .data = "plain"}, {.name = "alias/x", .data = "in"}});
    // Created before the run, so that it is there when the warning is logged.
    TestLogger log;
    const auto result = run(archive);
    EXPECT_EQ(result.error, UnzipError::kLinkOnTheWay);
    EXPECT_EQ(result.link, (m_destination / "alias").string());
    EXPECT_EQ(log.count(quarn::debug::kWarn, (m_destination / "alias").string() + " is a link"), 1u);
    EXPECT_EQ(*result.writtenFiles, (WrittenFiles{{"file-link", 5}}));
    EXPECT_FALSE(fs::exists(m_destination / "real/x"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_destination / "file-link")));
    // Writing through the link instead of replacing it would have changed this file.
    EXPECT_EQ(readText(outside / "target"), "keep me");
}

// A link at the brand folder (between the root and the destination), at the destination itself
// or at a folder an earlier entry made, planted before the unzip or from its progress callback
// before a chosen entry: the unzip stops naming the link, the entries before it are listed, and
// nothing in the folder the link leads to is made or changed. Links above the root are the
// user's.
TEST_F(UnzipTest, ALinkOnTheWayPlantedAtAnyMomentStopsTheUnzipNamingIt)
{
    const std::vector<TestZipEntry> entries = {
        {.name = "Sub/a.bin", .data = "aa"}, {.name = "c.bin", .data = "c"}, {.name = "Sub/b.bin", .data = "bbb"}};
    const auto archive = writeArchive(entries);
    struct Case {
        const char* name;
        fs::path linked; ///< relative to the root
        // Also the index of the progress call that plants the link, since each of these tiny
        // entries gets one call, made before it is written.
        std::optional<std::size_t> plantBeforeEntry; ///< nothing: before the unzip
        WrittenFiles written;
    };
    // With the link planted before entry 1, "c.bin" goes through Brand and Product and stops
    // there. When only Sub is a link, "c.bin" does not touch it and is still written, and
    // "Sub/b.bin" is the entry that stops.
    for (const auto& [name, linked, plantBeforeEntry, written] : std::vector<Case>{
             {"brand folder, before", "Brand", std::nullopt, {}},
             {"product folder, before", "Brand/Product", std::nullopt, {}},
             {"brand folder, during", "Brand", 1, {{"Sub/a.bin", 2}}},
             {"product folder, during", "Brand/Product", 1, {{"Sub/a.bin", 2}}},
             // The entry after the plant does not pass the link; the one after it does.
             {"subfolder, during", "Brand/Product/Sub", 1, {{"Sub/a.bin", 2}, {"c.bin", 1}}},
         }) {
        SCOPED_TRACE(name);
        // Every row plants links and moves folders, so each gets a fresh directory; the fixture's
        // root only holds the archive.
        TemporaryDirectory folders;
        // The user's own link above the root: followed.
        fs::create_directories(folders.path() / "disk" / "Parent");
        fs::create_directory_symlink(folders.path() / "disk", folders.path() / "userLink");
        const auto root = folders.path() / "userLink" / "Parent";
        const auto destination = root / "Brand" / "Product";
        const auto elsewhere = folders.path() / "elsewhere";
        // These files lie where entries would land if a planted link were followed, so any write
        // through it changes the snapshot taken below.
        folders.write("elsewhere/Sub/a.bin", "old");
        folders.write("elsewhere/Product/Sub/a.bin", "old");
        // The real folder is moved away, not deleted, and the link takes over its name. Creating
        // the folders first gives rename something to move in the rows that plant before the
        // unzip. It can run only once per row, because the name "moved" is then taken.
        const auto plant = [&] {
            fs::create_directories(root / linked);
            fs::rename(root / linked, folders.path() / "moved");
            // The target matches the depth of the link: a link at Brand leads to a folder that
            // contains Product, while deeper links lead into Product itself.
            fs::create_directory_symlink(linked.filename() == "Brand" ? elsewhere : elsewhere / "Product", root / linked);
        };
        // Opened before any link is planted, so even the rows named "before" put the link between
        // opening the location and the unzip; checking only at opening would miss it.
        auto location = velk::util::files::RootedLocation::open(root.string(), destination.string());
        ASSERT_TRUE(location.has_value());
        if (!plantBeforeEntry)
            plant();
        const auto before = tovlin::test::snapshotFolder(elsewhere);
        std::size_t entry = 0;
        const auto result = unzip(
            archive.string(), *location,
            [&](double) {
                // The counter advances on each call, so the comparison holds exactly once. For the
                // rows that planted earlier, the empty optional ends the condition first.
                if (plantBeforeEntry && entry++ == *plantBeforeEntry)
                    plant();
                return true;
            },
            ReplacePolicy::kReplace);
        EXPECT_EQ(result.error, UnzipError::kLinkOnTheWay);
        EXPECT_EQ(result.link, (root / linked).string());
        // In the rows where nothing is written, an absent list and an empty one are both accepted.
        EXPECT_EQ(result.writtenFiles.value_or(WrittenFiles{}), written);
        EXPECT_EQ(tovlin::test::snapshotFolder(elsewhere), before);
        // The link on the way is left standing, unlike a link at a file's own place, which gets
        // replaced.
        EXPECT_TRUE(fs::is_symlink(root / linked));
    }
}

TEST_F(UnzipTest, DamagedEntriesFailAndLeaveNoPartialFile)
{
    std::string data;
    // 7919 and 10007 share no factor, so the numbers do not repeat for 10007 steps. That keeps the
    // deflated data well above the 1000 bytes that the truncated row retains.
    for (int i = 0; i < 20000; ++i)
        data += std::to_string(i * 7919 % 10007) + ",";
    struct Case {
        std::string name;
        TestZipEntry damaged;
    };
    // With a wrong checksum every byte can be read and written, and the damage shows only at the
    // end of the entry. The file then has to be removed again, not merely left unfinished.
    for (const auto& [name, damaged] : std::vector<Case>{
             {"truncated deflate data", {.name = "damaged", .data = data, .keepCompressedBytes = 1000}},
             {"CRC mismatch, deflated", {.name = "damaged", .data = data, .crcOverride = 0x12345678u}},
             {"CRC mismatch, stored", {.name = "damaged", .data = data, .deflate = false, .crcOverride = 1u}},
         }) {
        SCOPED_TRACE(name);
        fs::remove_all(m_destination);
        // "good" shows that finished files survive the failure, and "later" that the unzip does
        // not go on after it.
        const auto archive = writeArchive({{.name = "good", .data = "fine"}, damaged, {.name = "later", .data = "x"}});
        const auto result = run(archive);
        EXPECT_EQ(result.error, UnzipError::kInterrupted);
        EXPECT_EQ(*result.writtenFiles, (WrittenFiles{{"good", 4}}));
        EXPECT_EQ(listTree(m_destination), std::vector<std::string>{"good"});
    }
}

TEST_F(UnzipTest, AFileThatCannotBeCreatedFailsAndIsNotListed)
{
    struct Case {
        std::string name;
        std::string entryName;
    };
    // The usual limit for one name on Linux file systems is 255 bytes, so 300 characters cannot be
    // created even though the name itself breaks no naming rule.
    for (const auto& [name, entryName] : std::vector<Case>{
             {"a folder where the file belongs", "name"},
             {"a name longer than the system allows", std::string(300, 'n')},
         }) {
        SCOPED_TRACE(name);
        fs::remove_all(m_destination);
        // The folder holds something, so replacing it with the file would lose content; the tree
        // below must still show it. It is made in both rows so that they share one expected list.
        fs::create_directories(m_destination / "name" / "inside");
        const auto archive = writeArchive({{.name = "first", .data = "1"}, {.name = entryName, .data = "x"}});
        const auto result = run(archive);
        EXPECT_EQ(result.error, UnzipError::kInterrupted);
        EXPECT_EQ(*result.writtenFiles, (WrittenFiles{{"first", 1}}));
        EXPECT_EQ(listTree(m_destination), (std::vector<std::string>{"first", "name", "name/inside"}));
    }
}

TEST_F(UnzipTest, ANameHoldingANulByteFailsInsteadOfBeingCut)
{
    const auto archive = writeArchive({{.name = "first", .data = "1"},
                                       {.name = std::string("evil\0.txt", 9), .data = "x"},
                                       {.name = "later", .data = "2"}});
    const auto result = run(archive);
    EXPECT_EQ(result.error, UnzipError::kInterrupted);
    EXPECT_EQ(*result.writtenFiles, (WrittenFiles{{"first", 1}}));
    // A name cut at the NUL would show up here as a file called "evil".
    EXPECT_EQ(listTree(m_destination), std::vector<std::string>{"first"});
}

TEST_F(UnzipTest, TheEntryFilterChoosesWhatIsWritten)
{
    const auto archive = writeArchive({{.name = "mine/a", .data = "1"},
                                       {.name = "theirs/b", .data = "2"},
                                       {.name = "mine\\c", .data = "3"},
                                       {.name = "theirs/../../escape", .data = "4"}});
    std::vector<std::string> asked;
    // The filter gets names with '/' as separator, so "mine\c" arrives as "mine/c" and matches the
    // prefix.
    const auto result = run(archive, ReplacePolicy::kReplace, {}, [&](std::string_view name) {
        asked.emplace_back(name);
        return name.starts_with("mine/");
    });
    EXPECT_FALSE(result.error.has_value());
    // The filter is asked once for each entry, in archive order and before the name is judged. The
    // last name climbs out of the destination, but since the filter turns it down it is skipped
    // and does not stop the unzip.
    EXPECT_EQ(asked, (std::vector<std::string>{"mine/a", "theirs/b", "mine/c", "theirs/../../escape"}));
    EXPECT_EQ(*result.writtenFiles, (WrittenFiles{{"mine/a", 1}, {"mine/c", 1}}));
    EXPECT_EQ(listTree(m_destination), (std::vector<std::string>{"mine", "mine/a", "mine/c"}));
}

// Archives past the 16- and 32-bit fields of the end record are read through the zip64 end
// records and extra fields, as Info-ZIP writes them: every entry is installed.
TEST_F(UnzipTest, ReadsEveryEntryOfZip64Archives)
{
    std::vector<TestZipEntry> many;
    // 70,000 is more than the 65,535 entries that the end record's 16-bit count can hold. Spread
    // over 70 folders, that makes 1000 files in each, and storing the single byte keeps the
    // archive quick to build.
    for (int i = 0; i < 70000; ++i)
        many.push_back({.name = fmt::format("pack{:02}/{:05}.bin", i % 70, i), .data = "x", .deflate = false});
    const std::vector<TestZipEntry> few = {{.name = "a", .data = "1"}, {.name = "b/c", .data = "22"}, {.name = "d", .data = "333"}};
    auto fewInExtraFields = few;
    for (auto& entry : fewInExtraFields)
        entry.zip64 = true;

    struct Case {
        std::string name;
        // A reference, so the long list is not copied into the table; the vectors above have to
        // outlive the loop.
        const std::vector<TestZipEntry>& entries;
        ZipEndOptions end;
    };
    // The rows reach zip64 in different ways: by a real count that is too large, by end fields
    // that all refer to the zip64 record, and by entries whose own sizes and offsets sit in extra
    // fields.
    for (const auto& [name, entries, end] : std::vector<Case>{
             {"70,000 one-byte entries", many, {}},
             {"every end field only in the zip64 end record", few, {.markEveryField = true}},
             {"sizes and offsets in zip64 extra fields", fewInExtraFields, {.zip64 = true}},
         }) {
        SCOPED_TRACE(name);
        fs::remove_all(m_destination);
        const auto result = run(writeArchive(entries, "zip64.zip", end));
        EXPECT_FALSE(result.error.has_value());
        ASSERT_TRUE(result.writtenFiles.has_value());
        EXPECT_EQ(result.writtenFiles->size(), entries.size());
        // Counted on disk as well, so the reported list is not the only evidence that every entry
        // arrived. Folders are left out of the count.
        std::size_t files = 0;
        for (const auto& file : fs::recursive_directory_iterator(m_destination))
            files += file.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, entries.size());
        // The names and contents of the first and last entry stand for the rest; the counts above
        // cover everything between.
        for (const auto& entry : {entries.front(), entries.back()}) {
            EXPECT_EQ(result.writtenFiles->at(entry.name), entry.data.size()) << entry.name;
            EXPECT_EQ(readText(m_destination / entry.name), entry.data) << entry.name;
        }
    }
}

// An entry whose header lies past 4 GiB (a sparse archive) is found through the 64-bit offsets.
TEST_F(UnzipTest, ReadsEntriesPastFourGiBOfArchive)
{
    const auto archive = m_root.path() / "sparse.zip";
    {
        std::ofstream out(archive, std::ios::binary);
        ZipWriter writer(out);
        writer.add({.name = "near", .data = "first"});
        // 4608 MiB is 4.5 GiB, so the next header starts past what a 32-bit offset can express,
        // while the entry before it is still found the ordinary way.
        writer.skip(4608ull << 20);
        writer.add({.name = "far/away", .data = std::string(100000, 'f')});
        writer.finish();
    }
    ASSERT_GT(fs::file_size(archive), 4608ull << 20);
    const auto result = run(archive);
    EXPECT_FALSE(result.error.has_value());
    EXPECT_EQ(result.writtenFiles, (WrittenFiles{{"near", 5}, {"far/away", 100000}}));
    // Compared inside EXPECT_TRUE, so a mismatch does not print 100,000 characters.
    EXPECT_TRUE(readText(m_destination / "far/away") == std::string(100000, 'f'));
}

// An entry that declares more than 4 GiB is refused or fails on its own, with the reason in the
// log: a size the data does not have, more than the disk holds, a disk that fills up while it is
// written. It never counts as written, and nothing of it stays.
TEST_F(UnzipTest, AnEntryDeclaredPastFourGiBFailsCleanly)
{
    constexpr std::uint64_t kFiveGiB = 5ull << 30;
    const TestZipEntry before{.name = "before", .data = "1"};
    const TestZipEntry after{.name = "after", .data = "2"};
    struct Case {
        std::string name;
        TestZipEntry big;
        // More than one text is allowed because which check stops the entry depends on the free
        // space of the machine that runs the test.
        std::vector<std::string> logged; ///< one of these, once
        bool fillsTheDisk = false;
    };
    // Where the disk is smaller than the declared size, the space check comes first.
    const std::string noRoom = "Unzip: entry big needs 5368709120 bytes, but only ";
    // The third row declares 2^62 bytes, more than any disk here could offer, so the space check
    // is its only possible outcome. The last row declares a size that its data really has, so only
    // the writing can fail.
    for (const auto& [name, big, logged, fillsTheDisk] : std::vector<Case>{
             {"deflated data far shorter than declared",
              {.name = "big", .data = std::string(100000, 'b'), .declaredSize = kFiveGiB},
              {"Unzip: entry big is damaged", noRoom}},
             {"stored data running past the archive's end",
              {.name = "big", .data = "short", .deflate = false, .declaredSize = kFiveGiB},
              {"Unzip: entry big is damaged", noRoom}},
             {"more than the disk holds",
              {.name = "big", .data = "short", .deflate = false, .declaredSize = 1ull << 62},
              {"Unzip: entry big needs 4611686018427387904 bytes, but only "}},
             {"a disk that fills up",
              {.name = "big", .data = "", .deflate = false, .crcOverride = 0u, .declaredSize = kFiveGiB},
              {"Unzip: writing entry big failed: ", noRoom},
              true},
         }) {
        SCOPED_TRACE(name);
        fs::remove_all(m_destination);
        const auto archive = m_root.path() / "declared.zip";
        {
            std::ofstream out(archive, std::ios::binary | std::ios::trunc);
            ZipWriter writer(out);
            writer.add(before);
            writer.add(big);
            // The declared bytes, as a hole of the archive file.
            if (fillsTheDisk)
                writer.skip(kFiveGiB);
            // Never reached by the unzip: the big entry stops it, and the tree must show "before"
            // alone.
            writer.add(after);
            writer.finish();
        }
        TestLogger log;
        // The limit is set only after the archive is written, because that file is itself larger
        // than 5 GiB and would hit it. An optional lets one row use the limit and lets it be
        // lifted right after the unzip, before the results are checked.
        std::optional<FileSizeLimit> limit;
        if (fillsTheDisk)
            limit.emplace(1u << 20);
        const auto result = run(archive);
        limit.reset();
        EXPECT_EQ(result.error, UnzipError::kInterrupted);
        EXPECT_EQ(result.writtenFiles, (WrittenFiles{{"before", 1}}));
        EXPECT_EQ(listTree(m_destination), std::vector<std::string>{"before"});
        // Summed over both levels and all the allowed texts, so exactly one reason may be logged:
        // neither silence nor a second message passes.
        std::size_t reasons = 0;
        for (const auto& line : logged)
            reasons += log.count(quarn::debug::kError, line) + log.count(quarn::debug::kWarn, line);
        EXPECT_EQ(reasons, 1u);
    }
}

// A directory that holds other than its end record's count is a broken list: nothing is written,
// rather than the entries the count covers.
TEST_F(UnzipTest, ACountThatDisagreesWithTheDirectoryWritesNothing)
{
    const std::vector<TestZipEntry> entries = {{.name = "1", .data = "a"}, {.name = "2", .data = "b"},
                                               {.name = "3", .data = "c"}, {.name = "4", .data = "d"}};
    // With four real entries, a count of 3 would leave one out unnoticed if the count were simply
    // believed, and a count of 5 asks for one that is not there. Both the plain and the zip64
    // record are covered.
    for (const auto& [name, end] : std::vector<std::pair<std::string, ZipEndOptions>>{
             {"end record", {.entryCount = 3}},
             {"zip64 end record", {.zip64 = true, .entryCount = 3}},
             {"zip64 end record counting more", {.markEveryField = true, .entryCount = 5}},
         }) {
        SCOPED_TRACE(name);
        const auto result = run(writeArchive(entries, "miscounted.zip", end));
        // This is kFailed, not kInvalidInput: the archive can be opened, but its directory
        // contradicts itself.
        EXPECT_EQ(result.error, UnzipError::kFailed);
        EXPECT_FALSE(result.writtenFiles.has_value());
        // The destination is not cleared between rows, since no row may write to it. The first
        // entry is the one to look for, as it would be the first to land.
        EXPECT_FALSE(fs::exists(m_destination / "1"));
    }
}

} // namespace
