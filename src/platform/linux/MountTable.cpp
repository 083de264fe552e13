/*
 * Turns the text of a mount table into entries, finds the one that holds a path and derives the
 * kind of drive from it. Lines that do not have the expected form are left out, so one odd line
 * does not cost the others. The functions share no state, but findMount returns a pointer into the
 * caller's table, which must stay alive and unchanged while that pointer is used.
 */
#include "platform/linux/MountTable.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace velk::platform::linux_details {

namespace {

std::string decodeOctalEscapes(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash without three characters after it cannot be an escape and is copied as it
        // stands.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const auto digits = text.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                // "\040" becomes (0 << 6) | (4 << 3) | 0 = 32, a space. Spaces inside a path are
                // escaped this way because a plain one separates fields.
                decoded.push_back(static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    return decoded;
}

// The fields are views into the line, so they are valid only as long as its text. A run of spaces
// counts as one separator and gives no empty field.
std::vector<std::string_view> splitFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t position = 0;
    while (position < line.size()) {
        while (position < line.size() && line[position] == ' ')
            ++position;
        if (position >= line.size())
            break;
        const auto end = std::min(line.find(' ', position), line.size());
        fields.push_back(line.substr(position, end - position));
        position = end;
    }
    return fields;
}

// Compares whole path parts, not characters: "/mnt/a" holds "/mnt/a/b" but not "/mnt/ab". The root
// holds every absolute path.
bool contains(const std::filesystem::path& mountPoint, const std::filesystem::path& path)
{
    auto mountPart = mountPoint.begin();
    auto pathPart = path.begin();
    for (; mountPart != mountPoint.end(); ++mountPart, ++pathPart) {
        if (mountPart->empty())
            continue; // a trailing separator
        if (pathPart == path.end() || *mountPart != *pathPart)
            return false;
    }
    return true;
}

} // namespace

std::vector<MountEntry> parseMountTable(std::string_view text)
{
    std::vector<MountEntry> table;
    while (!text.empty()) {
        const auto end = std::min(text.find('\n'), text.size());
        const auto line = text.substr(0, end);
        // The last line may lack a newline; the bound then keeps the removal from running past the
        // end of the text.
        text.remove_prefix(std::min(end + 1, text.size()));

        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        const auto fields = splitFields(line);
        // Six fixed fields and the separator are the least a line needs, which also keeps the
        // search from the seventh field on within bounds.
        if (fields.size() < 7)
            continue;
        // The number of optional fields varies, so type and source are found relative to the "-".
        // In "25 1 8:2 / /home rw shared:1 - ext4 /dev/sda2 rw" it is field 7 counted from 0, the
        // type is field 8 and the source field 9.
        const auto separator = std::find(fields.begin() + 6, fields.end(), std::string_view("-"));
        if (separator == fields.end() || fields.end() - separator < 3)
            continue;
        const auto device = fields[2];
        const auto colon = device.find(':');
        if (colon == std::string_view::npos)
            continue;
        MountEntry entry;
        const auto majorText = device.substr(0, colon);
        const auto minorText = device.substr(colon + 1);
        if (std::from_chars(majorText.data(), majorText.data() + majorText.size(), entry.major).ec != std::errc{}
            || std::from_chars(minorText.data(), minorText.data() + minorText.size(), entry.minor).ec != std::errc{})
            continue;
        entry.mountPoint = decodeOctalEscapes(fields[4]);
        entry.fileSystemType = decodeOctalEscapes(separator[1]);
        entry.source = decodeOctalEscapes(separator[2]);
        table.push_back(std::move(entry));
    }
    return table;
}

const MountEntry* findMount(const std::vector<MountEntry>& table, const std::filesystem::path& path,
                            unsigned major, unsigned minor)
{
    // Entries that hold the same path lie on one line of ancestors, so the longest mount point is
    // the deepest: for "/home/user", "/home" beats "/".
    const auto best = [&](bool sameDeviceOnly) -> const MountEntry* {
        const MountEntry* found = nullptr;
        std::size_t foundLength = 0;
        for (const auto& entry : table) {
            if (sameDeviceOnly && (entry.major != major || entry.minor != minor))
                continue;
            if (!contains(entry.mountPoint, path))
                continue;
            // With equal lengths the later entry wins, so a mount placed over another at the same
            // point hides the earlier one.
            if (found == nullptr || entry.mountPoint.size() >= foundLength) {
                found = &entry;
                foundLength = entry.mountPoint.size();
            }
        }
        return found;
    };
    if (const auto* entry = best(true))
        return entry;
    // Some file systems, such as btrfs with subvolumes, report a device number through stat that
    // differs from the table's. The path alone then decides; null is left for a table in which no
    // entry holds it.
    return best(false);
}

// The file system type is judged before the removable flag, so an "iso9660" disc in a removable
// drive gives kCdRom. A type in none of the lists counts as fixed unless the device is removable.
DriveKind driveKindOf(const MountEntry& entry, bool removableDevice)
{
    static constexpr std::array<std::string_view, 14> kRemote = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "ceph", "glusterfs",
        "fuse.sshfs", "fuse.rclone", "davfs", "fuse.davfs2"};
    static constexpr std::array<std::string_view, 2> kOptical = {"iso9660", "udf"};
    static constexpr std::array<std::string_view, 2> kMemory = {"tmpfs", "ramfs"};
    const auto isOneOf = [&](const auto& names) {
        return std::find(names.begin(), names.end(), entry.fileSystemType) != names.end();
    };
    if (isOneOf(kRemote))
        return DriveKind::kRemote;
    if (isOneOf(kOptical))
        return DriveKind::kCdRom;
    if (isOneOf(kMemory))
        return DriveKind::kRamDisk;
    if (removableDevice)
        return DriveKind::kRemovable;
    return DriveKind::kFixed;
}

} // namespace velk::platform::linux_details
