/*
 * Checks the parsing of a mount table, the search for the mount that holds a path, and what
 * queryVolume reports about a folder. The two MountTable tests share one literal table, so their
 * results do not depend on the machine's own mounts. The last test queries the real file system
 * and takes its expected values from stat and statfs.
 */
#include "platform/Volume.h"

#include "platform/linux/MountTable.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/vfs.h>

namespace fs = std::filesystem;
using tovlin::test::TemporaryDirectory;
using velk::platform::DriveKind;
using namespace velk::platform::linux_details;

namespace {

// The number of optional fields before the lone dash varies on purpose: none for "/", one for the
// first /dev/shm, two for the nfs4 mount. A parser that counts columns instead of looking for the
// dash would misread the type and source. The tests use positions in this table, so new lines
// belong at the end.
constexpr const char* kMountTable =
    "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "25 23 0:23 / /dev/shm rw,relatime shared:5 - tmpfs tmpfs rw\n"
    "60 27 0:50 / /mnt/nas\\040share rw master:1 shared:9 - nfs4 server:/export rw\n"
    "61 27 11:0 / /media/disc ro - iso9660 /dev/sr0 ro\n"
    "62 27 8:17 / /media/stick rw - vfat /dev/sdb1 rw\n"
    "63 27 8:17 / /srv/stick-bind rw - vfat /dev/sdb1 rw\n"
    "broken line\n"
    "64 27 nonsense / /x rw - ext4 /dev/x rw\n"
    "30 25 0:27 / /dev/shm rw,relatime - tmpfs tmpfs rw\n";

TEST(MountTableTest, ParsesLinesWithOptionalFieldsAndEscapes)
{
    const auto table = parseMountTable(kMountTable);
    // Of the nine lines, two are dropped without ending the parse: the one with too few fields and
    // the one whose device is not a major:minor pair. The /dev/shm line after them still counts.
    ASSERT_EQ(table.size(), 7u);
    EXPECT_EQ(table[1].mountPoint, "/dev/shm");
    EXPECT_EQ(table[1].fileSystemType, "tmpfs");
    // The table writes the space as the octal escape \040, which has to be decoded before the
    // mount point can match a real path.
    EXPECT_EQ(table[2].mountPoint, "/mnt/nas share");
    EXPECT_EQ(table[2].fileSystemType, "nfs4");
    EXPECT_EQ(table[2].source, "server:/export");
    EXPECT_EQ(table[3].major, 11u);
    EXPECT_EQ(table[3].minor, 0u);
}

TEST(MountTableTest, FindsTheMountHoldingAPathAndItsDriveKind)
{
    const auto table = parseMountTable(kMountTable);
    struct Case {
        const char* path;
        unsigned major, minor;
        const char* mountPoint;
        bool removable;
        DriveKind kind;
    };
    // Device and path work together. Device 8:17 is mounted twice, and the path /srv/stick-bind/a
    // decides for the second mount. /media/stickier begins with the text /media/stick but does not
    // lie below it, so it belongs to "/".
    for (const auto& [path, major, minor, mountPoint, removable, kind] : std::initializer_list<Case>{
             {"/home/user/content", 254, 0, "/", false, DriveKind::kFixed},
             {"/dev/shm/x", 0, 27, "/dev/shm", false, DriveKind::kRamDisk},
             {"/mnt/nas share/products", 0, 50, "/mnt/nas share", false, DriveKind::kRemote},
             {"/media/disc/setup", 11, 0, "/media/disc", false, DriveKind::kCdRom},
             {"/srv/stick-bind/a", 8, 17, "/srv/stick-bind", true, DriveKind::kRemovable},
             {"/media/stickier", 254, 0, "/", false, DriveKind::kFixed},
             // A device missing from the table: the longest mount point that holds the path.
             {"/mnt/nas share/x", 9, 9, "/mnt/nas share", false, DriveKind::kRemote},
         }) {
        SCOPED_TRACE(path);
        const auto* entry = findMount(table, path, major, minor);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->mountPoint, mountPoint);
        // The removable flag comes from the caller, not from the table. The disc is recognised as
        // kCdRom even though its flag is false.
        EXPECT_EQ(driveKindOf(*entry, removable), kind);
    }
    // The later of two mounts on one point is the one on top.
    EXPECT_EQ(findMount(table, "/dev/shm/x", 0, 99)->minor, 27u);
}

TEST(VolumeTest, QueriesTheVolumeOfAFolderOrItsNearestExistingParent)
{
    TemporaryDirectory directory;
    struct stat status {};
    ASSERT_EQ(::stat(directory.path().c_str(), &status), 0);

    const auto volume = velk::platform::queryVolume(directory.path());
    // The serial number is the device number that stat gives, which is why two folders on one
    // mount compare equal below.
    EXPECT_EQ(volume.serialNumber, static_cast<std::int64_t>(status.st_dev));
    EXPECT_GT(volume.totalBytes, 0);
    EXPECT_GT(volume.freeBytes, 0);
    EXPECT_LE(volume.freeBytes, volume.totalBytes);
    EXPECT_NE(volume.driveKind, DriveKind::kUnknown);
    EXPECT_NE(volume.driveKind, DriveKind::kNoRootDirectory);

    // Neither "not" nor "yet" exists, so the answer has to come from the temporary directory above
    // them.
    const auto notYetCreated = velk::platform::queryVolume(directory.path() / "not" / "yet");
    EXPECT_EQ(notYetCreated.serialNumber, volume.serialNumber);
    EXPECT_EQ(notYetCreated.driveKind, volume.driveKind);

    const auto nothing = velk::platform::queryVolume({});
    EXPECT_EQ(nothing.driveKind, DriveKind::kNoRootDirectory);
    EXPECT_EQ(nothing.serialNumber, 0);
    EXPECT_EQ(nothing.totalBytes, 0);

    // Separate mounts are separate volumes; a memory file system is a RAM disk.
    struct statfs shm {};
    // The RAM disk check runs only where /dev/shm really is a tmpfs; on other machines it is
    // passed over instead of failing.
    if (::statfs("/dev/shm", &shm) == 0 && shm.f_type == 0x01021994 /* TMPFS_MAGIC */) {
        const auto memory = velk::platform::queryVolume("/dev/shm");
        EXPECT_EQ(memory.driveKind, DriveKind::kRamDisk);
    }
    EXPECT_NE(velk::platform::queryVolume("/proc").serialNumber, volume.serialNumber);
}

} // namespace
