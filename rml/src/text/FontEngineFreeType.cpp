/*
 * Loads font files, picks a face for a request and turns text into textured quads. HarfBuzz shapes
 * and measures while FreeType draws the glyph bitmaps, both from the same bytes in FontFile. A
 * face handle is an index plus 1 into m_instances, where an instance is one file at one size and
 * weight. GenerateString takes a run from Shape, which caches runs, and gets each glyph from
 * Glyph, which draws it into the atlas on first use. ReleaseFontResources drops all of this, so
 * handles must be asked for again afterwards.
 */
#include "text/FontEngineFreeType.h"

#include "core/Utf8.h"

#include "Rml/Core.h"
#include "Rml/MeshUtilities.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <hb.h>
#include <hb-ot.h>

#include <algorithm>
#include <cmath>

namespace Rml {

namespace {

constexpr float kFixedScale = 64.f; // 26.6 fixed point
// From this weight on, a request is met by emboldening when the file itself is lighter.
constexpr int kBoldWeight = 600;

// Changes ASCII letters only, so the result does not depend on the locale and other UTF-8 bytes
// stay whole.
String ToLower(std::string_view text)
{
    String lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return lower;
}

int WeightNumber(Style::FontWeight weight)
{
    return weight == Style::FontWeight::Auto ? 400 : int(weight);
}

} // namespace

// One loaded file as both libraries see it. Neither copies `bytes`, so the string must stay
// unchanged in place while the faces live. The destructor body runs before the members go, so the
// bytes are still there when the faces are released.
struct FreeTypeFontEngine::FontFile {
    String name;
    String bytes;
    FT_Face face = nullptr;
    hb_face_t* hb_face = nullptr;
    String family; // lower case
    Style::FontStyle style = Style::FontStyle::Normal;
    int weight = 400;
    bool fallback = false;
    /** Variable faces: the index of the `wght` axis and its range. */
    int wght_axis = -1;
    float wght_min = 0.f, wght_max = 0.f;
    // One 16.16 value per axis, in axis order; Glyph copies the list and replaces just the weight.
    Vector<FT_Fixed> default_coordinates;

    ~FontFile()
    {
        if (hb_face)
            hb_face_destroy(hb_face);
        if (face)
            FT_Done_Face(face);
    }
};

// A glyph's place in the atlas. An entry with `drawn` false records that there is nothing to draw,
// so Glyph does not try again.
struct FreeTypeFontEngine::AtlasGlyph {
    bool drawn = false;
    int page = 0;
    Vector2i position; // in the page
    Vector2i size;
    Vector2i bearing; // bitmap left, bitmap top
};

// One file at one size and weight. Its HarfBuzz font reads the bytes of the FontFile, so instances
// must be destroyed before files.
struct FreeTypeFontEngine::FaceInstance {
    std::size_t file = 0;
    float size = 0.f;
    // The weight really used: the request clamped to the axis, or the file's own weight when it
    // has no axis.
    int weight = 400;
    /** The weight asked for (the fallback faces are asked for it too). */
    int requested_weight = 400;
    /** Extra width of emboldened glyphs, in pixels (0 when the face's own weight serves). */
    float embolden = 0.f;
    hb_font_t* font = nullptr;
    FontMetrics metrics;
    std::unordered_map<std::uint32_t, AtlasGlyph> glyphs;
    /** The fallback faces at this size and weight, made on first need. */
    std::optional<Vector<FontFaceHandle>> fallbacks;

    ~FaceInstance()
    {
        if (font)
            hb_font_destroy(font);
    }
};

FreeTypeFontEngine::FreeTypeFontEngine() = default;

FreeTypeFontEngine::~FreeTypeFontEngine()
{
    // The library handle is a plain pointer and must outlive the faces, so the members' own
    // destructors would not be enough.
    ReleaseFontResources();
}

bool FreeTypeFontEngine::LoadFontFace(const String& file_path, bool fallback_face, Style::FontWeight weight)
{
    FileInterface* files = GetFileInterface();
    String bytes;
    if (!files || !files->LoadFile(file_path, bytes) || bytes.empty()) {
        Log::Message(Log::LT_WARNING, "The font face '%s' could not be read.", file_path.c_str());
        return false;
    }
    return LoadFontFaceFromMemory(std::move(bytes), file_path, fallback_face, weight);
}

bool FreeTypeFontEngine::LoadFontFaceFromMemory(String bytes, const String& name, bool fallback_face,
                                                Style::FontWeight weight)
{
    // The library starts with the first font; after a release, the next load starts it again.
    if (!m_library && FT_Init_FreeType(&m_library) != 0) {
        m_library = nullptr;
        Log::Message(Log::LT_ERROR, "FreeType could not be started.");
        return false;
    }
    auto file = std::make_unique<FontFile>();
    file->name = name;
    file->bytes = std::move(bytes);
    // The bytes were moved into `file` first because FreeType keeps reading them from there.
    if (FT_New_Memory_Face(m_library, reinterpret_cast<const FT_Byte*>(file->bytes.data()), FT_Long(file->bytes.size()),
                           0, &file->face)
        != 0) {
        // The destructor releases a face that is not null, so a failed one must not be left set.
        file->face = nullptr;
        Log::Message(Log::LT_WARNING, "The font face '%s' is not a font FreeType reads.", name.c_str());
        return false;
    }
    FT_Face face = file->face;
    // Glyph draws from outlines and ignores embedded bitmaps, so a font with bitmaps alone would
    // show nothing.
    if (!FT_IS_SCALABLE(face)) {
        Log::Message(Log::LT_WARNING, "The font face '%s' has no outlines.", name.c_str());
        return false;
    }
    file->family = ToLower(face->family_name ? face->family_name : "");
    file->style = (face->style_flags & FT_STYLE_FLAG_ITALIC) ? Style::FontStyle::Italic : Style::FontStyle::Normal;
    // The caller's weight wins, then a weight class from the OS/2 table that is not 0, then the
    // bold flag.
    if (weight != Style::FontWeight::Auto)
        file->weight = int(weight);
    else if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->usWeightClass)
        file->weight = os2->usWeightClass;
    else
        file->weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
    file->fallback = fallback_face;

    FT_MM_Var* variations = nullptr;
    if (FT_HAS_MULTIPLE_MASTERS(face) && FT_Get_MM_Var(face, &variations) == 0) {
        for (FT_UInt axis = 0; axis < variations->num_axis; ++axis) {
            file->default_coordinates.push_back(variations->axis[axis].def);
            if (variations->axis[axis].tag == FT_MAKE_TAG('w', 'g', 'h', 't')) {
                file->wght_axis = int(axis);
                // Axis values are 16.16 fixed point: 58982400 / 65536 is weight 900.
                file->wght_min = float(variations->axis[axis].minimum) / 65536.f;
                file->wght_max = float(variations->axis[axis].maximum) / 65536.f;
            }
        }
        FT_Done_MM_Var(m_library, variations);
    }

    // In this mode HarfBuzz does not copy the bytes. The face takes its own reference to the blob,
    // so ours can be dropped right after.
    hb_blob_t* blob = hb_blob_create(file->bytes.data(), unsigned(file->bytes.size()), HB_MEMORY_MODE_READONLY, nullptr,
                                     nullptr);
    file->hb_face = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    // Only the pointer moves; the FontFile keeps its address, and with it the bytes both faces
    // point to.
    m_files.push_back(std::move(file));
    return true;
}

FontFaceHandle FreeTypeFontEngine::GetFontFaceHandle(const String& family, Style::FontStyle style,
                                                     Style::FontWeight weight, float size)
{
    // The negated comparison refuses NaN as well as zero and negative sizes.
    if (!(size > 0.f) || !std::isfinite(size) || m_files.empty())
        return 0;
    const int wanted = WeightNumber(weight);
    // Family first (any of a comma-separated list), then style, then the nearest weight.
    std::optional<std::size_t> best;
    int best_score = 0;
    const auto consider = [&](auto accepts) {
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            const FontFile& file = *m_files[i];
            if (!accepts(file))
                continue;
            // A wrong style costs more than any gap between weights up to 1000. For upright 700,
            // an upright 400 scores 300 and an italic 700 scores 10000, so the upright one is
            // taken.
            const int score = (file.style == style ? 0 : 10000) + std::abs(file.weight - wanted);
            // The strict comparison lets the file loaded first win a tie: for 500, files of 400
            // and 600 both score 100.
            if (!best || score < best_score) {
                best = i;
                best_score = score;
            }
        }
    };
    std::string_view names = family;
    // The first name that matches any file ends the search, even if a later name has a closer
    // style or weight.
    while (!best && !names.empty()) {
        const std::size_t comma = names.find(',');
        std::string_view name = names.substr(0, comma);
        names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
        // Spaces and quotes are trimmed at both ends, so a list of "My Font", serif gives My Font
        // and then serif.
        while (!name.empty() && (name.front() == ' ' || name.front() == '"' || name.front() == '\''))
            name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '"' || name.back() == '\''))
            name.remove_suffix(1);
        const String lower = ToLower(name);
        consider([&](const FontFile& file) { return file.family == lower; });
    }
    // Fallback files are scored the same way, but only when no family matched.
    if (!best)
        consider([](const FontFile& file) { return file.fallback; });
    if (!best)
        return 0;
    // Auto has become 400 by now, so both requests share one instance.
    return Instance(*best, Style::FontWeight(wanted), size);
}

// Returns the handle for this file, weight and size, making the instance on the first request. The
// file index must be valid.
FontFaceHandle FreeTypeFontEngine::Instance(std::size_t file_index, Style::FontWeight weight, float size)
{
    const auto key = std::make_tuple(file_index, int(weight), size);
    if (const auto found = m_instanceIndex.find(key); found != m_instanceIndex.end())
        return found->second;

    FontFile& file = *m_files[file_index];
    auto instance = std::make_unique<FaceInstance>();
    instance->file = file_index;
    instance->size = size;
    instance->font = hb_font_create(file.hb_face);
    // This scale makes HarfBuzz answer in 1/64 pixel: size 16 gives 1024, and an advance of 512 is
    // then 8 pixels.
    const int scale = int(std::lround(size * kFixedScale));
    hb_font_set_scale(instance->font, scale, scale);
    const int wanted = int(weight);
    instance->requested_weight = wanted;
    if (file.wght_axis >= 0) {
        // A request for 900 on an axis from 300 to 700 gives 700. Glyph sets FreeType to this same
        // weight, so the drawn shapes fit the measured advances.
        instance->weight = int(std::clamp(float(wanted), file.wght_min, file.wght_max));
        const hb_variation_t variation{HB_TAG('w', 'g', 'h', 't'), float(instance->weight)};
        hb_font_set_variations(instance->font, &variation, 1);
    } else {
        instance->weight = file.weight;
        // Extra width is size / 24 but at least one pixel: 2 at size 48, 1 at size 16. Variable
        // faces rely on their axis instead.
        if (wanted >= kBoldWeight && file.weight < kBoldWeight)
            instance->embolden = std::max(1.f, size / 24.f);
    }
    hb_font_extents_t extents{};
    hb_font_get_h_extents(instance->font, &extents);
    instance->metrics.size = size;
    instance->metrics.ascent = float(extents.ascender) / kFixedScale;
    // HarfBuzz gives the descender as negative below the baseline; the metrics hold it as a
    // positive depth.
    instance->metrics.descent = -float(extents.descender) / kFixedScale;
    hb_position_t x_height = 0;
    // Without an x-height in the font, half the size stands in: 8 at size 16.
    if (hb_ot_metrics_get_position(instance->font, HB_OT_METRICS_TAG_X_HEIGHT, &x_height))
        instance->metrics.x_height = float(x_height) / kFixedScale;
    else
        instance->metrics.x_height = size * 0.5f;

    m_instances.push_back(std::move(instance));
    // Taken after the push, the vector's size is the new index plus 1, so 0 is left to mean no
    // face.
    const FontFaceHandle handle = m_instances.size();
    m_instanceIndex.emplace(key, handle);
    return handle;
}

FreeTypeFontEngine::FaceInstance* FreeTypeFontEngine::Find(FontFaceHandle face)
{
    return face > 0 && face <= m_instances.size() ? m_instances[face - 1].get() : nullptr;
}

FontMetrics FreeTypeFontEngine::GetFontMetrics(FontFaceHandle face)
{
    const FaceInstance* instance = Find(face);
    return instance ? instance->metrics : FontMetrics{};
}

// Chooses the face for one code point: the primary if it has a glyph, else the first fallback that
// has one. When none does, the primary is returned and shaping gives its missing-glyph shape.
FontFaceHandle FreeTypeFontEngine::FaceFor(FaceInstance& primary, FontFaceHandle primary_handle, char32_t code_point)
{
    hb_codepoint_t glyph = 0;
    if (hb_font_get_nominal_glyph(primary.font, code_point, &glyph))
        return primary_handle;
    if (!primary.fallbacks) {
        Vector<FontFaceHandle> fallbacks;
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            // The primary's file is skipped, as it has just failed. Instance may grow m_instances
            // here, but that vector holds pointers, so `primary` stays valid. Fallbacks get the
            // weight asked for, not the one the primary was clamped to.
            if (i != primary.file && m_files[i]->fallback)
                fallbacks.push_back(Instance(i, Style::FontWeight(primary.requested_weight), primary.size));
        }
        primary.fallbacks = std::move(fallbacks);
    }
    for (const FontFaceHandle fallback : *primary.fallbacks) {
        if (hb_font_get_nominal_glyph(Find(fallback)->font, code_point, &glyph))
            return fallback;
    }
    return primary_handle;
}

// Splits the text into segments by face, shapes each and lines the glyphs up in one run. The
// handle must be valid, as Find's result is used unchecked; both callers test it first.
const Detail::ShapedRun& FreeTypeFontEngine::Shape(FontFaceHandle face, std::string_view text)
{
    if (const Detail::ShapedRun* cached = m_shapes.Find(face, text))
        return *cached;
    Detail::ShapedRun run;
    const std::u32string code_points = Detail::DecodeUtf8(text);
    hb_buffer_t* buffer = hb_buffer_create();
    std::size_t start = 0;
    while (start < code_points.size()) {
        // A segment is the longest stretch of code points one face holds.
        const FontFaceHandle segment_face = FaceFor(*Find(face), face, code_points[start]);
        std::size_t end = start + 1;
        // If only the third of five code points needs a fallback, the segments are 0 to 2, 2 to 3
        // and 3 to 5.
        while (end < code_points.size() && FaceFor(*Find(face), face, code_points[end]) == segment_face)
            ++end;
        FaceInstance& instance = *Find(segment_face);
        hb_buffer_clear_contents(buffer);
        // The whole text is passed with the segment's range, so HarfBuzz can see the neighbouring
        // characters when it picks joined forms.
        hb_buffer_add_utf32(buffer, reinterpret_cast<const std::uint32_t*>(code_points.data()), int(code_points.size()),
                            unsigned(start), int(end - start));
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(instance.font, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
        for (unsigned i = 0; i < count; ++i) {
            // After shaping, `codepoint` holds a glyph index of the segment's face. The y offset
            // is negated because HarfBuzz counts upwards and the mesh downwards.
            run.glyphs.push_back({segment_face, infos[i].codepoint,
                                  {run.width + float(positions[i].x_offset) / kFixedScale,
                                   -float(positions[i].y_offset) / kFixedScale}});
            // Emboldened glyphs are wider, so each advance grows by the same amount and they do
            // not run into each other.
            run.width += float(positions[i].x_advance) / kFixedScale + instance.embolden;
        }
        start = end;
    }
    hb_buffer_destroy(buffer);
    return m_shapes.Insert(face, text, std::move(run));
}

float FreeTypeFontEngine::GetStringWidth(FontFaceHandle face, std::string_view text)
{
    if (!Find(face) || text.empty())
        return 0.f;
    return Shape(face, text).width;
}

const FreeTypeFontEngine::AtlasGlyph* FreeTypeFontEngine::Glyph(FaceInstance& instance, std::uint32_t glyph_id)
{
    if (const auto found = instance.glyphs.find(glyph_id); found != instance.glyphs.end())
        return found->second.drawn ? &found->second : nullptr;
    // The entry is stored undrawn before any work, so each early return below leaves it that way
    // and later requests get null at once. Adding other glyphs does not move it, so the returned
    // pointer stays good.
    AtlasGlyph& glyph = instance.glyphs[glyph_id];
    FontFile& file = *m_files[instance.file];
    FT_Face face = file.face;
    if (file.wght_axis >= 0) {
        // All instances of a file share its FreeType face, so weight and size are set again for
        // each new glyph.
        Vector<FT_Fixed> coordinates = file.default_coordinates;
        coordinates[std::size_t(file.wght_axis)] = FT_Fixed(instance.weight) * 65536;
        FT_Set_Var_Design_Coordinates(face, FT_UInt(coordinates.size()), coordinates.data());
    }
    // At 72 dpi a point is one pixel, so the size counts as pixels. Hinting is off, which keeps
    // the outlines in step with HarfBuzz's unhinted advances.
    if (FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(instance.size * kFixedScale)), 72, 72) != 0
        || FT_Load_Glyph(face, glyph_id, FT_LOAD_NO_HINTING | FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) != 0)
        return nullptr;
    FT_GlyphSlot slot = face->glyph;
    // Only the width grows, by the amount Shape added to the advance; one pixel is 64 units.
    if (instance.embolden > 0.f && slot->format == FT_GLYPH_FORMAT_OUTLINE)
        FT_Outline_EmboldenXY(&slot->outline, FT_Pos(instance.embolden * kFixedScale), 0);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
        return nullptr;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.width == 0 || bitmap.rows == 0 || bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
        return nullptr; // spaces
    const Vector2i size{int(bitmap.width), int(bitmap.rows)};
    const auto placed = m_atlas.Add(size, bitmap.buffer, bitmap.pitch);
    if (!placed)
        return nullptr;
    glyph = AtlasGlyph{true, placed->page, placed->position, size, {slot->bitmap_left, slot->bitmap_top}};
    return &glyph;
}

// Adds one quad per visible glyph to `meshes`, with one mesh per atlas page. Existing entries are
// extended, so several strings can share them. The origin lies on the baseline: with y at 100, a
// bitmap whose top is 12 starts at 88.
void FreeTypeFontEngine::GenerateString(FontFaceHandle face, std::string_view text, Vector2f origin,
                                        ColourbPremultiplied colour, Vector<GlyphMesh>& meshes)
{
    if (!Find(face) || text.empty())
        return;
    const Detail::ShapedRun& run = Shape(face, text);
    const float side = float(Detail::GlyphAtlas::kPageSide);
    for (const Detail::ShapedGlyph& shaped : run.glyphs) {
        // The face comes from the shaped glyph, as a run can mix the primary with fallbacks.
        const AtlasGlyph* glyph = Glyph(*Find(shaped.face), shaped.glyph);
        if (!glyph)
            continue;
        auto mesh = std::find_if(meshes.begin(), meshes.end(), [&](const GlyphMesh& m) { return m.page == glyph->page; });
        if (mesh == meshes.end()) {
            meshes.push_back({glyph->page, {}});
            // push_back may move the storage, so the iterator is taken anew.
            mesh = meshes.end() - 1;
        }
        // Whole pixels, so the atlas is sampled texel for texel.
        const Vector2f top_left{std::round(origin.x + shaped.position.x) + float(glyph->bearing.x),
                                std::round(origin.y + shaped.position.y) - float(glyph->bearing.y)};
        const Vector2f uv0{float(glyph->position.x) / side, float(glyph->position.y) / side};
        const Vector2f uv1{float(glyph->position.x + glyph->size.x) / side, float(glyph->position.y + glyph->size.y) / side};
        MeshUtilities::GenerateQuad(mesh->mesh, top_left, {float(glyph->size.x), float(glyph->size.y)}, colour, uv0, uv1);
    }
}

int FreeTypeFontEngine::GetAtlasPageCount() const
{
    return m_atlas.GetPageCount();
}

const GlyphAtlasPage* FreeTypeFontEngine::GetAtlasPage(int page) const
{
    return m_atlas.GetPage(page);
}

void FreeTypeFontEngine::ReleaseFontResources()
{
    // Users go before what they use: runs hold handles of instances, instances read the bytes of
    // files, and the files' faces belong to the library. Closing the library first would free
    // faces that ~FontFile then releases again.
    m_shapes.Clear();
    m_atlas.Clear();
    m_instanceIndex.clear();
    m_instances.clear();
    m_files.clear();
    if (m_library)
        FT_Done_FreeType(m_library);
    // Null makes a second call skip the library and lets the next load start it afresh.
    m_library = nullptr;
}

} // namespace Rml
