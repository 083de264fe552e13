#include "platform/RootedFolder.h"

#include "platform/linux/OpenBeneath.h"
#include "support/FileContent.h"
#include "support/FolderSnapshot.h"
#include "support/TemporaryDirectory.h"
#include "support/UnreadableFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tovlin::test::readText;
using tovlin::test::snapshotFolder;
using tovlin::test::TemporaryDirectory;
using velk::platform::FileAccess;
using velk::platform::RootedEntryKind;
using velk::platform::RootedFailure;
using velk::platform::RootedFolder;

/** Larger than any file the tests read. */
constexpr std::uint64_t kAnySize = 1 << 20;

/** A root with "a/b/file" and "a/b/c/", and "elsewhere/" beside the root with a file of its own. */
struct Tree {
    TemporaryDirectory directory;
    fs::path root = directory.path() / "root";
    fs::path elsewhere = directory.path() / "elsewhere";

    Tree()
    {
        directory.write("root/a/b/file", "installed");
        fs::create_directories(root / "a" / "b" / "c");
        directory.write("elsewhere/file", "the user's");
        fs::create_directories(elsewhere / "c");
    }

    /** Replaces the folder below the root by a link to `elsewhere` (its content moved aside). */
    void plantLink(const fs::path& relative) const
    {
        fs::rename(root / relative, directory.path() / "moved");
        fs::create_directory_symlink(elsewhere, root / relative);
    }
};

RootedFolder openRoot(const fs::path& root)
{
    auto opened = RootedFolder::open(root);
    EXPECT_TRUE(opened.has_value()) << root;
    return std::move(*opened);
}

/** Each operation on a path below a link, planted after the root was opened: the operation fails
    naming the link, and nothing in the folder the link leads to is made, changed or removed. */
TEST(RootedFolderTest, EveryOperationRefusesALinkOnTheWayPlantedAtAnyMoment)
{
    using Operation = std::function<std::optional<RootedFailure>(const RootedFolder&)>;
    const auto failureOf = [](const auto& result) -> std::optional<RootedFailure> {
        if (result)
            return std::nullopt;
        return result.error();
    };
    const std::vector<std::pair<std::string, Operation>> operations = {
        {"status", [&](const RootedFolder& root) { return failureOf(root.status("a/b/file")); }},
        {"create folders", [&](const RootedFolder& root) { return failureOf(root.createFolders("a/b/c/new/deeper")); }},
        {"create a file", [&](const RootedFolder& root) { return failureOf(root.createFile("a/b/new", FileAccess::kReadableByOthers)); }},
        {"append", [&](const RootedFolder& root) { return failureOf(root.openForAppend("a/b/file", FileAccess::kOwnerOnly)); }},
        {"open as the user's own", [&](const RootedFolder& root) { return failureOf(root.openOwnFile("a/b/file", FileAccess::kOwnerOnly)); }},
        {"open for reading", [&](const RootedFolder& root) { return failureOf(root.openForReading("a/b/file")); }},
        {"read", [&](const RootedFolder& root) { return failureOf(root.readFile("a/b/file", kAnySize)); }},
        {"rename from", [&](const RootedFolder& root) { return failureOf(root.rename("a/b/file", "a/renamed")); }},
        {"rename to", [&](const RootedFolder& root) { return failureOf(root.rename("a/x", "a/b/file")); }},
        {"remove a file", [&](const RootedFolder& root) { return failureOf(root.removeFile("a/b/file")); }},
        {"remove a folder", [&](const RootedFolder& root) { return failureOf(root.removeFolder("a/b/c")); }},
        {"remove a tree", [&](const RootedFolder& root) { return failureOf(root.removeTree("a/b/c")); }},
        {"list", [&](const RootedFolder& root) { return failureOf(root.list("a/b", [](const auto&) {})); }},
        {"sync a folder", [&](const RootedFolder& root) { return failureOf(root.syncFolder("a/b")); }},
    };
    for (const auto* linked : {"a", "a/b"}) {
        for (const auto& [name, operation] : operations) {
            SCOPED_TRACE(std::string(name) + ", link at " + linked);
            Tree tree;
            fs::create_directories(tree.root / "a" / "x");
            const auto root = openRoot(tree.root);
            tree.plantLink(linked);
            const auto before = snapshotFolder(tree.elsewhere);

            const auto failure = operation(root);
            ASSERT_TRUE(failure.has_value());
            EXPECT_TRUE(failure->isLink());
            EXPECT_EQ(failure->link, fs::path(linked));
            EXPECT_EQ(failure->error, std::errc::too_many_symbolic_link_levels);
            EXPECT_EQ(snapshotFolder(tree.elsewhere), before);
            EXPECT_TRUE(fs::is_symlink(tree.root / linked));
        }
    }
}

/** A link standing at the entry itself: nothing is written, read or made through it; a removal
    removes the link itself; its kind is told as it is. */
TEST(RootedFolderTest, ALinkAtTheEntryItselfIsNeverFollowed)
{
    Tree tree;
    fs::create_symlink(tree.elsewhere / "file", tree.root / "a" / "b" / "fileLink");
    fs::create_directory_symlink(tree.elsewhere, tree.root / "a" / "b" / "folderLink");
    const auto root = openRoot(tree.root);
    const auto before = snapshotFolder(tree.elsewhere);

    EXPECT_EQ(root.status("a/b/fileLink")->kind, RootedEntryKind::kLink);
    EXPECT_EQ(root.status("a/b/folderLink")->kind, RootedEntryKind::kLink);
    EXPECT_EQ(root.createFile("a/b/fileLink", FileAccess::kReadableByOthers).error().error, std::errc::file_exists);
    EXPECT_EQ(root.openForAppend("a/b/fileLink", FileAccess::kReadableByOthers).error().link, fs::path("a/b/fileLink"));
    EXPECT_EQ(root.openOwnFile("a/b/fileLink", FileAccess::kReadableByOthers).error().link, fs::path("a/b/fileLink"));
    EXPECT_EQ(root.openForReading("a/b/fileLink").error().link, fs::path("a/b/fileLink"));
    EXPECT_EQ(root.readFile("a/b/fileLink", kAnySize).error().link, fs::path("a/b/fileLink"));
    EXPECT_EQ(root.createFolders("a/b/folderLink").error().link, fs::path("a/b/folderLink"));
    EXPECT_EQ(root.createFolders("a/b/folderLink/new").error().link, fs::path("a/b/folderLink"));
    EXPECT_EQ(root.list("a/b/folderLink", [](const auto&) {}).error().link, fs::path("a/b/folderLink"));
    EXPECT_EQ(root.removeFolder("a/b/folderLink").error().link, fs::path("a/b/folderLink"));
    EXPECT_EQ(root.removeTree("a/b/folderLink").error().link, fs::path("a/b/folderLink"));
    EXPECT_EQ(root.syncFolder("a/b/folderLink").error().link, fs::path("a/b/folderLink"));
    EXPECT_EQ(*root.firstLink("a/b/folderLink/c/missing"), fs::path("a/b/folderLink"));
    EXPECT_EQ(*root.firstLink("a/b/fileLink"), fs::path("a/b/fileLink"));
    EXPECT_EQ(snapshotFolder(tree.elsewhere), before);

    ASSERT_TRUE(root.removeFile("a/b/fileLink").has_value());
    ASSERT_TRUE(root.removeFile("a/b/folderLink").has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree.root / "a" / "b" / "folderLink")));
    EXPECT_EQ(snapshotFolder(tree.elsewhere), before);
}

/** Without links the operations do what they say, on the root itself too. */
TEST(RootedFolderTest, MakesReadsRenamesListsAndRemovesBelowTheRoot)
{
    Tree tree;
    const auto root = openRoot(tree.root);

    ASSERT_TRUE(root.createFolders("a/b/c/d/e").has_value());
    ASSERT_TRUE(root.createFolders("a/b/c/d/e").has_value());
    EXPECT_TRUE(fs::is_directory(tree.root / "a/b/c/d/e"));
    EXPECT_EQ(root.createFolders("a/b/file/x").error().error, std::errc::not_a_directory);

    auto file = root.createFile("a/b/c/d/new", FileAccess::kOwnerOnly);
    ASSERT_TRUE(file.has_value());
    EXPECT_FALSE(file->write("one"));
    EXPECT_FALSE(file->close());
    EXPECT_EQ(fs::status(tree.root / "a/b/c/d/new").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(root.createFile("a/b/c/d/new", FileAccess::kOwnerOnly).error().error, std::errc::file_exists);
    EXPECT_EQ(root.createFile("a/missing/new", FileAccess::kOwnerOnly).error().error, std::errc::no_such_file_or_directory);
    auto append = root.openForAppend("a/b/c/d/new", FileAccess::kOwnerOnly);
    ASSERT_TRUE(append.has_value());
    EXPECT_FALSE(append->write(" two"));
    EXPECT_EQ(*append->size(), 7u);
    EXPECT_FALSE(append->close());
    EXPECT_EQ(*root.readFile("a/b/c/d/new", kAnySize), "one two");
    EXPECT_EQ(root.readFile("a/b", kAnySize).error().error, std::errc::invalid_argument);
    {
        auto reading = root.openForReading("a/b/c/d/new");
        ASSERT_TRUE(reading.has_value());
        EXPECT_EQ(*reading->size(), 7u);
        std::string bytes(3, '\0');
        EXPECT_FALSE(reading->readAt(4, bytes.data(), bytes.size()));
        EXPECT_EQ(bytes, "two");
        EXPECT_EQ(reading->readAt(5, bytes.data(), bytes.size()), std::errc::io_error);
        EXPECT_EQ(root.openForReading("a/b").error().error, std::errc::invalid_argument);
        // A pipe is refused without blocking the open.
        ASSERT_EQ(::mkfifo((tree.root / "a/pipe").c_str(), 0600), 0);
        EXPECT_EQ(root.openForReading("a/pipe").error().error, std::errc::invalid_argument);
        ASSERT_TRUE(root.removeFile("a/pipe").has_value());
        // Cut to nothing, a file opened for appending is written from its start.
        auto cut = root.openForAppend("a/b/file", FileAccess::kOwnerOnly);
        ASSERT_TRUE(cut.has_value());
        EXPECT_FALSE(cut->truncate());
        EXPECT_FALSE(cut->write("three"));
        EXPECT_FALSE(cut->close());
        EXPECT_EQ(*root.readFile("a/b/file", kAnySize), "three");
    }
    const auto status = root.status("a/b/c/d/new");
    EXPECT_EQ(status->kind, RootedEntryKind::kFile);
    EXPECT_EQ(status->size, 7u);
    EXPECT_EQ(root.status("a/missing/x")->kind, RootedEntryKind::kMissing);
    EXPECT_EQ(root.status("")->kind, RootedEntryKind::kDirectory);
    EXPECT_TRUE(root.syncFolder("a/b/c/d").has_value());
    EXPECT_TRUE(root.syncFolder(".").has_value());
    EXPECT_EQ(root.syncFolder("a/b/c/d/new").error().error, std::errc::not_a_directory);
    EXPECT_EQ(*root.firstLink("a/b/c/missing/more"), std::nullopt);

    ASSERT_TRUE(root.rename("a/b/c/d/new", "a/moved").has_value());
    EXPECT_EQ(readText(tree.root / "a/moved"), "one two");
    std::vector<std::pair<std::string, RootedEntryKind>> listed;
    ASSERT_TRUE(root.list(".", [&](const auto& entry) { listed.emplace_back(entry.name, entry.kind); }).has_value());
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, RootedEntryKind>>{{"a", RootedEntryKind::kDirectory}}));

    EXPECT_EQ(root.removeFolder("a/b").error().error, std::errc::directory_not_empty);
    EXPECT_EQ(root.removeFile("a/b").error().error, std::errc::is_a_directory);
    ASSERT_TRUE(root.removeFile("a/moved").has_value());
    // A tree holding a link: the link goes, what it leads to stays.
    fs::create_directory_symlink(tree.elsewhere, tree.root / "a/b/c/d/link");
    const auto removed = root.removeTree("a/b");
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, 6u); // b, file, c, d, e and the link
    EXPECT_FALSE(fs::exists(tree.root / "a/b"));
    EXPECT_EQ(readText(tree.elsewhere / "file"), "the user's");
    EXPECT_EQ(*root.removeTree("a/b"), 0u);

    for (const auto* refused : {"../root/a", "/etc", "a/../a"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(root.status(refused).error().error, std::errc::invalid_argument);
        EXPECT_EQ(root.createFolders(refused).error().error, std::errc::invalid_argument);
    }
}

/** A file is opened as the user's own only when it is a regular file of theirs with one name that
    neither group nor others may write; a missing one is made so. Anything else at the name fails
    at once and stays as it was; the file so opened is read through its reader whatever stands at
    its name later. */
TEST(RootedFolderTest, OpensAsTheUsersOwnOnlyARegularFileOfTheirsWithOneNameNoOneElseMayWrite)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&, const fs::path& beside)> plant;
    };
    const Case refused[] = {
        {"a second name of another file",
         [](const fs::path& at, const fs::path& beside) {
             std::ofstream(beside, std::ios::binary) << "the user's own";
             fs::create_hard_link(beside, at);
         }},
        {"a file of another user",
         [](const fs::path& at, const fs::path&) {
             std::ofstream(at, std::ios::binary) << "someone else's";
             ASSERT_EQ(::chown(at.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)), 0);
         }},
        {"a file the group may write",
         [](const fs::path& at, const fs::path&) {
             std::ofstream(at, std::ios::binary) << "shared";
             fs::permissions(at, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write);
         }},
        {"a file others may write",
         [](const fs::path& at, const fs::path&) {
             std::ofstream(at, std::ios::binary) << "shared";
             fs::permissions(at, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
         }},
        {"a pipe", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
    };
    for (const auto& testCase : refused) {
        SCOPED_TRACE(testCase.name);
        Tree tree;
        const auto root = openRoot(tree.root);
        ASSERT_NO_FATAL_FAILURE(testCase.plant(tree.root / "a/taken", tree.elsewhere / "beside"));
        const auto before = snapshotFolder(tree.directory.path());
        const auto content = readText(tree.elsewhere / "beside");

        const auto opened = root.openOwnFile("a/taken", FileAccess::kReadableByOthers);
        ASSERT_FALSE(opened.has_value());
        EXPECT_FALSE(opened.error().isLink());
        EXPECT_EQ(snapshotFolder(tree.directory.path()), before);
        EXPECT_EQ(readText(tree.elsewhere / "beside"), content);
    }

    Tree tree;
    const auto root = openRoot(tree.root);
    auto made = root.openOwnFile("a/new", FileAccess::kReadableByOthers);
    ASSERT_TRUE(made.has_value());
    EXPECT_FALSE(made->write("one"));
    EXPECT_FALSE(made->close());
    EXPECT_EQ(fs::status(tree.root / "a/new").permissions() & (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
    auto own = root.openOwnFile("a/new", FileAccess::kReadableByOthers);
    ASSERT_TRUE(own.has_value());
    EXPECT_FALSE(own->write(" two"));
    auto reader = own->reader();
    ASSERT_TRUE(reader.has_value());
    EXPECT_FALSE(own->close());
    // Whatever stands at the name now, the reader reads the file it was opened on.
    fs::remove(tree.root / "a/new");
    tree.directory.write("root/a/new", "planted later");
    auto copy = reader->duplicate();
    ASSERT_TRUE(copy.has_value());
    for (const auto* file : {&*reader, &*copy}) {
        std::string bytes(7, '\0');
        EXPECT_FALSE(file->readAt(0, bytes.data(), bytes.size()));
        EXPECT_EQ(bytes, "one two");
    }
    // A file opened only to write has no reader.
    auto written = root.createFile("a/only written", FileAccess::kOwnerOnly);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->reader().error(), std::errc::bad_file_descriptor);
}

/** The root's own path may lead through links: they are the caller's. */
TEST(RootedFolderTest, LinksInTheRootsOwnPathAreFollowed)
{
    Tree tree;
    fs::create_directory_symlink(tree.root / "a", tree.directory.path() / "toA");
    const auto root = openRoot(tree.directory.path() / "toA");
    EXPECT_EQ(root.path(), tree.directory.path() / "toA");
    EXPECT_EQ(*root.readFile("b/file", kAnySize), "installed");
    ASSERT_TRUE(root.createFolders("b/new").has_value());
    EXPECT_TRUE(fs::is_directory(tree.root / "a/b/new"));
    EXPECT_FALSE(RootedFolder::open(tree.directory.path() / "missing").has_value());
    EXPECT_FALSE(RootedFolder::open("").has_value());
}

/** One path opened below the root of a Tree that holds a link to `elsewhere` at "a/link" and a
    link to its file at "a/b/fileLink". */
struct ResolutionCase {
    const char* path;
    int flags;
    int expected; ///< 0: opened; else minus the errno
};

constexpr ResolutionCase kResolutionCases[] = {
    {"a/b/file", O_RDONLY, 0},
    {"a/b", O_PATH | O_DIRECTORY, 0},
    {".", O_PATH | O_DIRECTORY, 0},
    {"a/link/file", O_RDONLY, -ELOOP},
    {"a/link", O_PATH | O_DIRECTORY, -ELOOP},
    {"a/link", O_PATH, -ELOOP},
    {"a/b/fileLink", O_RDONLY, -ELOOP},
    {"a/b/fileLink", O_PATH, -ELOOP},
    {"a/missing/x", O_RDONLY, -ENOENT},
    {"a/b/file/x", O_RDONLY, -ENOTDIR},
};

/** A Tree with the links the resolution cases meet. */
struct LinkedTree : Tree {
    LinkedTree()
    {
        fs::create_directory_symlink(elsewhere, root / "a" / "link");
        fs::create_symlink(elsewhere / "file", root / "a" / "b" / "fileLink");
    }
};

/** Opens each case, and makes and refuses a file, resolving as asked. */
void expectTheCasesResolved(const fs::path& rootPath, velk::platform::linux_details::BeneathResolution resolution)
{
    using velk::platform::linux_details::openBeneath;
    const int root = ::open(rootPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    for (const auto& testCase : kResolutionCases) {
        SCOPED_TRACE(testCase.path);
        const int handle = openBeneath(root, testCase.path, testCase.flags, 0, resolution);
        if (handle >= 0)
            ::close(handle);
        EXPECT_EQ(handle >= 0 ? 0 : handle, testCase.expected);
    }
    const int created = openBeneath(root, "a/b/made", O_WRONLY | O_CREAT | O_EXCL, 0644, resolution);
    EXPECT_GE(created, 0);
    if (created >= 0)
        ::close(created);
    EXPECT_EQ(openBeneath(root, "a/b/fileLink", O_WRONLY | O_CREAT | O_EXCL, 0644, resolution), -EEXIST);
    fs::remove(rootPath / "a/b/made");
    ::close(root);
}

/** Both ways of resolving give the same answers. */
TEST(RootedFolderTest, TheWalkAndOpenat2ResolveAlike)
{
    using velk::platform::linux_details::BeneathResolution;
    LinkedTree tree;
    for (const auto resolution : {BeneathResolution::kAutomatic, BeneathResolution::kWalk}) {
        SCOPED_TRACE(resolution == BeneathResolution::kWalk ? "walk" : "automatic");
        expectTheCasesResolved(tree.root, resolution);
    }
}

/** Makes openBeneath call a stand-in for openat2 while it lives; the system's again after. */
class Openat2StandIn {
public:
    explicit Openat2StandIn(velk::platform::linux_details::Openat2Call call)
    {
        velk::platform::linux_details::replaceOpenat2ForTesting(call);
    }
    ~Openat2StandIn() { velk::platform::linux_details::replaceOpenat2ForTesting(nullptr); }
    Openat2StandIn(const Openat2StandIn&) = delete;
    Openat2StandIn& operator=(const Openat2StandIn&) = delete;
};

std::atomic<int> g_openat2Calls{0};
std::atomic<int> g_openat2Refusal{0};

/** openat2 as a sandbox's filter (EPERM), a kernel that does not know a flag (EINVAL) or one
    without the call (ENOSYS) answers: every call refused. */
long refusingOpenat2(int, const char*, open_how*, std::size_t)
{
    ++g_openat2Calls;
    errno = g_openat2Refusal.load();
    return -1;
}

/** The system's openat2 for the first call, EPERM for every later one. */
long answeringThenRefusingOpenat2(int folder, const char* path, open_how* how, std::size_t size)
{
    if (g_openat2Calls++ == 0)
        return ::syscall(SYS_openat2, folder, path, how, size);
    errno = EPERM;
    return -1;
}

// Some container profiles refuse openat2 with EPERM; a kernel that does not know one of its flags
// says EINVAL, one without the call ENOSYS. Such an answer to the first call means there is no
// openat2: the walk resolves that path and every later one, refusing links as openat2 does, so
// the folders, files and reads of an install work. Once a call was answered, a refusal is the
// path's own answer.
TEST(RootedFolderTest, AnOpenat2RefusedAtItsFirstCallIsTakenForNone)
{
    using velk::platform::linux_details::BeneathResolution;
    for (const int refusal : {EPERM, EINVAL, ENOSYS}) {
        SCOPED_TRACE(::strerrordesc_np(refusal));
        LinkedTree tree;
        g_openat2Calls = 0;
        g_openat2Refusal = refusal;
        const Openat2StandIn standIn(&refusingOpenat2);
        const auto root = openRoot(tree.root);
        ASSERT_TRUE(root.createFolders("a/new/deeper").has_value());
        auto file = root.createFile("a/new/deeper/file", FileAccess::kReadableByOthers);
        ASSERT_TRUE(file.has_value());
        EXPECT_FALSE(file->write("written"));
        EXPECT_FALSE(file->close());
        EXPECT_EQ(*root.readFile("a/new/deeper/file", kAnySize), "written");
        EXPECT_EQ(root.readFile("a/link/file", kAnySize).error().link, fs::path("a/link"));
        expectTheCasesResolved(tree.root, BeneathResolution::kAutomatic);
        EXPECT_EQ(g_openat2Calls.load(), 1) << "asked once";
    }

    LinkedTree tree;
    g_openat2Calls = 0;
    const Openat2StandIn standIn(&answeringThenRefusingOpenat2);
    const auto root = openRoot(tree.root);
    EXPECT_EQ(*root.readFile("a/b/file", kAnySize), "installed");
    EXPECT_EQ(root.readFile("a/b/file", kAnySize).error().error, std::errc::operation_not_permitted);
    EXPECT_EQ(g_openat2Calls.load(), 2);
}

// A small file is read only when it is a regular file no larger than the caller allows, and the
// read never waits: a pipe in its place (opening it would wait for a writer), a link to /dev/zero
// (bytes without end) and a sparse 8 GiB file (more memory than any reader has) are refused before
// anything is read; a file that holds more than its size says (as files of /proc do) is refused
// once more than allowed has come.
TEST(RootedFolderTest, ReadsOnlyARegularFileNoLargerThanAllowed)
{
    for (const auto planted : tovlin::test::kUnreadableFiles) {
        SCOPED_TRACE(tovlin::test::nameOf(planted));
        Tree tree;
        const auto path = tree.root / "a" / "b" / "planted";
        ASSERT_TRUE(tovlin::test::plantUnreadable(planted, path));
        const auto root = openRoot(tree.root);
        const auto read = tovlin::test::readWithinBound(path, [&] { return root.readFile("a/b/planted", kAnySize); });
        ASSERT_TRUE(read.has_value()) << "the read waited";
        ASSERT_FALSE(read->has_value());
        const auto& failure = read->error();
        switch (planted) {
        case tovlin::test::UnreadableFile::kPipe:
            EXPECT_EQ(failure.error, std::errc::invalid_argument);
            break;
        case tovlin::test::UnreadableFile::kLinkToZeros:
            EXPECT_EQ(failure.link, fs::path("a/b/planted"));
            break;
        case tovlin::test::UnreadableFile::kSparseFile:
            EXPECT_EQ(failure.error, std::errc::file_too_large);
            break;
        }
        EXPECT_TRUE(tovlin::test::isStillAsPlanted(planted, path));
    }

    Tree tree;
    tree.directory.write("root/nine", "123456789");
    const auto root = openRoot(tree.root);
    EXPECT_EQ(*root.readFile("nine", 9), "123456789");
    EXPECT_EQ(root.readFile("nine", 8).error().error, std::errc::file_too_large);
    EXPECT_EQ(*root.readFile("nine", std::numeric_limits<std::uint64_t>::max()), "123456789");
    const auto process = RootedFolder::open("/proc/self");
    ASSERT_TRUE(process.has_value());
    EXPECT_EQ(process->status("status")->size, 0u);
    EXPECT_EQ(process->readFile("status", 16).error().error, std::errc::file_too_large);
    EXPECT_TRUE(process->readFile("status", kAnySize).has_value());
}

} // namespace
