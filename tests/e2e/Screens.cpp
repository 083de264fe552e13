#include "Screens.h"

#include <juce_graphics/juce_graphics.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace tovlin::e2e {

namespace {

constexpr int kChannelTolerance = 3;
constexpr double kDifferingShare = 0.005;

/** "x,y" or "WxH". */
bool readPair(const std::string& text, char separator, float& first, float& second)
{
    const std::size_t at = text.find(separator);
    if (at == std::string::npos)
        return false;
    first = std::strtof(text.c_str(), nullptr);
    second = std::strtof(text.c_str() + at + 1, nullptr);
    return true;
}

/** The box after "b=" in a dump line ("b=x,y WxH"), or the box of a text line ("x,y WxH"). */
std::optional<Box> readBox(std::istringstream& words, const Box& host)
{
    std::string position;
    std::string size;
    if (!(words >> position >> size))
        return std::nullopt;
    if (position.starts_with("b="))
        position.erase(0, 2);
    float x = 0, y = 0, width = 0, height = 0;
    if (!readPair(position, ',', x, y) || !readPair(size, 'x', width, height))
        return std::nullopt;
    return Box{host.x + static_cast<int>(x), host.y + static_cast<int>(y), static_cast<int>(width),
               static_cast<int>(height)};
}

void parseLine(const std::string& raw, Layout& layout)
{
    const std::string line = raw.substr(std::min(raw.find_first_not_of(" ~"), raw.size()));
    if (line.empty() || !layout.host)
        return;
    if (line.front() == '"') {
        const std::size_t close = line.find('"', 1);
        if (close == std::string::npos)
            return;
        std::istringstream words(line.substr(close + 1));
        if (auto box = readBox(words, *layout.host))
            layout.byText.emplace(line.substr(1, close - 1), *box);
        return;
    }
    std::istringstream words(line);
    std::string label;
    words >> label;
    const std::size_t hash = label.find('#');
    if (hash == std::string::npos)
        return;
    std::vector<std::string> parts;
    std::istringstream pieces(label.substr(hash + 1));
    for (std::string piece; std::getline(pieces, piece, '.');)
        parts.push_back(piece);
    if (parts.empty())
        return;
    const std::string id = parts.front();
    if (auto box = readBox(words, *layout.host))
        layout.byId.emplace(id, *box);
    layout.classes.emplace(id, std::vector<std::string>(parts.begin() + 1, parts.end()));
}

} // namespace

bool Layout::hasClass(const std::string& id, const std::string& name) const
{
    const auto found = classes.find(id);
    return found != classes.end() && std::ranges::find(found->second, name) != found->second.end();
}

Layout readLayout(const std::string& socketPath)
{
    Layout layout;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return layout;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[65536];
    while (test::waitUntilReadable(fd, deadline)) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        layout.text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::istringstream lines(layout.text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("host ")) {
            Box host;
            std::istringstream(line.substr(5)) >> host.x >> host.y >> host.width >> host.height;
            layout.host = host;
        } else {
            parseLine(line, layout);
        }
    }
    return layout;
}

std::optional<std::string> compareWithGolden(const Picture& picture, const std::string& name,
                                             const std::vector<Box>& masks)
{
    const juce::File golden = juce::File(TOVLIN_E2E_GOLDEN_DIR).getChildFile(name + ".png");
    const juce::File artifacts(TOVLIN_E2E_ARTIFACT_DIR);
    const auto toImage = [](const Picture& source) {
        juce::Image image(juce::Image::RGB, source.width, source.height, false, juce::SoftwareImageType());
        for (int y = 0; y < source.height; ++y) {
            for (int x = 0; x < source.width; ++x) {
                const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(source.width)
                                        + static_cast<std::size_t>(x)) * 3;
                image.setPixelAt(x, y, juce::Colour(source.rgb[at], source.rgb[at + 1], source.rgb[at + 2]));
            }
        }
        return image;
    };
    const auto write = [](const juce::Image& image, const juce::File& file) {
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream stream(file);
        return stream.openedOk() && juce::PNGImageFormat().writeImageToStream(image, stream);
    };
    const juce::Image actual = toImage(picture);
    const char* update = std::getenv("TOVLIN_E2E_UPDATE_GOLDENS");
    if (update != nullptr && std::string_view(update) == "1") {
        if (!write(actual, golden))
            return "cannot write the golden " + golden.getFullPathName().toStdString();
        return std::nullopt;
    }
    const juce::Image expected = juce::ImageFileFormat::loadFrom(golden);
    const juce::File actualFile = artifacts.getChildFile(name + ".actual.png");
    if (!expected.isValid()) {
        write(actual, actualFile);
        return "no golden " + golden.getFullPathName().toStdString() + " (the picture is in "
               + actualFile.getFullPathName().toStdString() + "; TOVLIN_E2E_UPDATE_GOLDENS=1 writes it)";
    }
    if (expected.getWidth() != picture.width || expected.getHeight() != picture.height) {
        write(actual, actualFile);
        return name + ": " + std::to_string(picture.width) + "x" + std::to_string(picture.height)
               + " where the golden is " + std::to_string(expected.getWidth()) + "x"
               + std::to_string(expected.getHeight());
    }
    const auto masked = [&masks](int x, int y) {
        return std::ranges::any_of(masks, [x, y](const Box& box) {
            return x >= box.x && y >= box.y && x < box.x + box.width && y < box.y + box.height;
        });
    };
    juce::Image diff = actual.createCopy();
    std::size_t differing = 0;
    std::size_t counted = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (masked(x, y)) {
                diff.setPixelAt(x, y, juce::Colours::blue);
                continue;
            }
            ++counted;
            const juce::Colour a = actual.getPixelAt(x, y);
            const juce::Colour b = expected.getPixelAt(x, y);
            if (std::abs(a.getRed() - b.getRed()) > kChannelTolerance
                || std::abs(a.getGreen() - b.getGreen()) > kChannelTolerance
                || std::abs(a.getBlue() - b.getBlue()) > kChannelTolerance) {
                ++differing;
                diff.setPixelAt(x, y, juce::Colours::red);
            }
        }
    }
    if (static_cast<double>(differing) <= kDifferingShare * static_cast<double>(counted))
        return std::nullopt;
    write(actual, actualFile);
    const juce::File diffFile = artifacts.getChildFile(name + ".diff.png");
    write(diff, diffFile);
    return name + ": " + std::to_string(differing) + " of " + std::to_string(counted)
           + " pixels differ from the golden (diff image " + diffFile.getFullPathName().toStdString() + ")";
}

} // namespace tovlin::e2e
