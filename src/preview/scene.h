// The preview's draw list for one instant: z-ordered picture layers with their rectangles,
// rotation, opacity, grade, effects, blend and transition masks, and the captions to
// rasterise. Geometry follows the export (contain letterboxes, cover centre-crops, the crop
// applies before fitting, flips mirror the sampled region, rotation spins about the box
// centre and is clipped to the box); every look decision comes from the render plan so the
// preview and the export read one resolution. Pure: no GL, widgets or I/O.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "timeline/model/timeline.h"
#include "timeline/plan/render_plan.h"

namespace reelmint {

// Canvas pixels, origin top left; or 0..1 of a texture for a source rectangle.
struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A source's pixel size.
struct AssetDims {
    double w = 0;
    double h = 0;
};

// A clip's transform box normalised to the canvas: centre and size (1 = the full side),
// `rotate` in radians clockwise about the centre.
struct NormBox {
    double cx = 0.5;
    double cy = 0.5;
    double w = 1;
    double h = 1;
    double rotate = 0;
    friend bool operator==(const NormBox&, const NormBox&) = default;
};

// A clip's grade in the form the export applies it. `wb` are the temperature's channel
// gains, `tint` the midtone green-magenta push; highlights and shadows (`hs`) reach the
// picture through the tone ramp.
struct Grade {
    std::array<double, 4> eq{0, 1, 1, 1};  // brightness, contrast, saturation, gamma
    double exposure = 0;                   // stops
    std::array<double, 3> wb{1, 1, 1};
    double tint = 0;
    std::array<double, 4> levels{0, 1, 0, 1};  // in black, in white, out black, out white
    std::array<double, 2> hs{0, 0};            // highlights, shadows
    friend bool operator==(const Grade&, const Grade&) = default;
};

// The flattened effect stack.
struct Fx {
    std::array<double, 4> a{0, 0, 0, 0};  // blur px, sharpen, grain 0..1, vignette 0..1
    std::array<double, 4> b{0, 0, 0, 0};  // glow strength, glow opacity, clarity, dehaze
    // smear px, denoise px, key similarity, key blend (similarity and blend in the key
    // filter's own units)
    std::array<double, 4> c{0, 0, -1, 0};
    // The key colour's chroma as the key filter is given it: (code - 128) / 255 for U and V
    // (green's by default).
    std::array<double, 2> key{-74 / 255.0, -94 / 255.0};
    friend bool operator==(const Fx&, const Fx&) = default;
};

// Chroma similarity below 0 means no key.
inline constexpr Fx NEUTRAL_FX{};

// 256 RGBA entries: red, green and blue map their channel, alpha is the master curve,
// applied after them.
using CurveRamp = std::array<std::uint8_t, 256 * 4>;

// The grade steps the export runs on 8-bit codes, as the filters build their tables, in
// three rows of 256 RGBA entries: row 0 the primaries' eq (red maps luma codes, green chroma
// codes), row 1 the colour wheels followed by their luminance curve (red, green and blue
// each map their channel), row 2 the mids' gamma eq (as row 0). A flag says which rows
// apply.
struct GradeTables {
    static constexpr int ROWS = 3;
    std::array<std::uint8_t, 256 * 4 * ROWS> rgba{};
    bool eq = false;
    bool wheels = false;
    bool midsGamma = false;
};

struct LayerTransition {
    std::string_view kind;  // "wipe-l", "wipe-r" or "whip"
    double p = 0;
};

// One image or video draw.
struct Layer {
    std::string source;               // texture key: the clip's media reference, or a caption's key
    std::string_view kind = "image";  // "image" or "video"
    double sourceTime = 0;            // video: source seconds to show
    double z = 0;
    double opacity = 1;
    Rect dst;
    Rect src{0, 0, 1, 1};  // a negative width or height mirrors
    double rotate = 0;     // radians clockwise about the centre of dst
    Rect clipBox;          // a rotated picture is clipped to it
    Grade grade;
    Fx fx;
    std::shared_ptr<const CurveRamp> curve;
    std::shared_ptr<const GradeTables> tables;
    std::string_view blend = "normal";
    std::optional<LayerTransition> transition;
    std::optional<std::array<double, 3>> solid;  // a flat colour instead of a texture
};

// The first `sungChars` UTF-16 units draw in the caption colour, the rest in
// `secondaryColor` ("transparent" hides them).
struct Karaoke {
    std::size_t sungChars = 0;
    std::string secondaryColor;
};

// One caption to rasterise.
struct TextLayer {
    std::string text;
    double z = 0;
    double opacity = 1;
    Rect box;  // the wrapping box
    double fontPx = 0;
    std::string color;
    TextAlign align = TextAlign::Center;
    std::string font;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    std::optional<double> weight;
    double letterSpacingPx = 0;
    std::optional<TextOutline> outline;
    std::optional<TextShadow> shadow;
    std::optional<TextBox> bgBox;
    std::optional<Karaoke> karaoke;
};

struct Scene {
    int width = 1;
    int height = 1;
    std::vector<Layer> layers;  // in the order pushed
    std::vector<TextLayer> textLayers;
    double time = 0;  // seconds; drives the grain
};

// What a scene needs from a timeline snapshot alone: its seconds view, its render plan and
// every drawable clip with its plan entry and window. The caller owns one (the preview
// worker keeps one for its life); it holds the snapshot it was built from, so a snapshot
// that reuses a freed one's address never hits.
class SceneCache {
public:
    SceneCache();
    ~SceneCache();
    SceneCache(const SceneCache&) = delete;
    SceneCache& operator=(const SceneCache&) = delete;

    // How many times a render plan was resolved.
    int planResolutions() const { return planResolutions_; }

    struct Snapshot;

private:
    friend Scene buildScene(SceneCache& cache, const TimelinePtr& timeline, double tSeconds,
                            const std::map<std::string, AssetDims, std::less<>>& assetDims);
    Snapshot& snapshotFor(const TimelinePtr& timeline);

    std::unique_ptr<Snapshot> snapshot_;
    int planResolutions_ = 0;
};

// The scene at `tSeconds` (a non-finite time gives an empty one); `assetDims` maps a media
// reference to its known pixel size. Throws std::runtime_error when the plan's rate is not
// the canvas rate.
Scene buildScene(SceneCache& cache, const TimelinePtr& timeline, double tSeconds,
                 const std::map<std::string, AssetDims, std::less<>>& assetDims);

// The clip's box at the clip-relative frame `atFrame` (the clip in frames).
NormBox normBox(const Clip& clip, double atFrame);

// The destination and source rectangles of `img` fitted into `box`.
struct FitRects {
    Rect dst;
    Rect src;
};
FitRects fitRects(const Rect& box, const AssetDims& img, std::string_view fit);
FitRects clipRects(const Rect& box, const AssetDims& img, std::string_view fit,
                   const CropEdges& crop, bool flipH, bool flipV);

// The grade of a clip's `color` object (identity for anything else).
Grade gradeOf(const Json& color);

// The temperature's channel gains as the export's colour-temperature filter applies them.
std::array<double, 3> kelvinGains(double kelvin);

// The tone ramp of a clip's `color`: its curves and its highlights/shadows as the export's
// curve filters build their 8-bit tables; nothing when none is set.
std::optional<CurveRamp> bakeCurves(const Json& color);

// The code tables of a clip's `color` (its primaries, wheels and mids gamma); nothing when
// none of them is set.
std::shared_ptr<const GradeTables> gradeTables(const Json& color);

// The effect stack of a clip's `effects` list and clip-level `glow`.
Fx effectsOf(const Json& effects, const Json& glow);

// The image layer that draws a caption rasterised under `key`.
Layer textLayerToImageLayer(const TextLayer& textLayer, std::string key);

}  // namespace reelmint
