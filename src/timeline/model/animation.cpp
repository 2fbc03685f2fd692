/*
 * Turns stored keyframe JSON into curves, into numbers or ffmpeg expressions at a given time, and
 * into edited copies of that JSON. Reading goes through readKey into Curve::read, which leaves
 * typed keys in time order; Curve::sample and Curve::compile then work from those same keys and
 * the same KEY_REACH thresholds, so a change to one needs its counterpart in the other. The
 * editing helpers stay on the raw rows instead, because a CurveKey would lose members other than
 * t, v and ease. They return new values and leave their input alone, while the lookups hand back
 * pointers or references into it.
 */
#include "timeline/model/animation.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "lib/numbers.h"

namespace reelmint {

namespace {

// A finite number (booleans are not numbers).
std::optional<double> finiteNumber(const Json* value) {
    // Null is accepted so that the result of member() can be passed straight in, whether or not
    // the key was there.
    if (value == nullptr || !value->is_number()) return std::nullopt;
    const double number = value->get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

// The pointer leads into `object` and is good for as long as that object is neither changed nor
// destroyed.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A row's `t` when it is a finite number: the only rows that sit at a frame.
std::optional<double> rowTime(const Json& row) {
    return finiteNumber(member(row, "t"));
}

// One pass over the row's members: the render plan and the scene read every key of every
// clip through here.
std::optional<CurveKey> readKey(const Json& row) {
    // get_ref below throws on anything but an object, so stray numbers or nulls in a list have to
    // leave here.
    if (!row.is_object()) return std::nullopt;
    const Json* t = nullptr;
    const Json* v = nullptr;
    const Json* ease = nullptr;
    for (const auto& [name, value] : row.get_ref<const Json::object_t&>()) {
        if (name == "t")
            t = &value;
        else if (name == "v")
            v = &value;
        else if (name == "ease")
            ease = &value;
    }
    const std::optional<double> time = finiteNumber(t);
    const std::optional<double> number = finiteNumber(v);
    // A row with a time but no finite value is dropped as a whole, so its two neighbours are
    // joined by one segment.
    if (!time || !number) return std::nullopt;
    return CurveKey{*time, *number, ease ? parseEase(*ease) : Ease::Linear};
}

// Compares times alone. Keys at one time count as equal, and a stable sort then keeps them in file
// order.
bool before(const CurveKey& a, const CurveKey& b) {
    return a.t < b.t;
}

// Rows by `t`, stable; rows without a usable `t` go last in their own order.
void sortRows(Json& rows) {
    // `rows` must hold an array, or get_ref throws; the callers build one first.
    auto& list = rows.get_ref<Json::array_t&>();
    std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
        const std::optional<double> ta = rowTime(a);
        const std::optional<double> tb = rowTime(b);
        // A timed row goes before an untimed one, and two untimed rows compare as equal, so rows
        // with t = 30, none, 10 end up as 10, 30, none.
        if (!tb) return ta.has_value();
        return ta && *ta < *tb;
    });
}

bool hasUsableKey(const Json& rows) {
    return std::any_of(rows.begin(), rows.end(),
                       [](const Json& row) { return readKey(row).has_value(); });
}

// Writes the expression of a curve of two or more keys into `out`.
class CurveWriter {
public:
    // Keeps references to the keys and the output and a view of `local`, so all three must outlive
    // the writer.
    CurveWriter(const std::vector<CurveKey>& keys, std::string_view local, std::string& out)
        : keys_(keys), local_(local), out_(out) {}

    void whole() {
        // Needs at least one key, since size() - 1 would wrap round on an empty list;
        // Curve::compile deals with zero and one key itself.
        const std::size_t last = keys_.size() - 1;
        if (keys_.size() > CHAIN_MAX_KEYS) return halves(0, last);
        // Short curves keep the plain form: the first value held before the first key.
        openIf(keys_.front().t);
        out_ += toFixed(keys_.front().v, 6);
        out_ += ',';
        chain(0, last);
        out_ += ')';
    }

private:
    // "if(lt(<local>,<t - KEY_REACH>),"
    void openIf(double t) {
        out_ += "if(lt(";
        out_ += local_;
        out_ += ',';
        // A key at 2 s gives the threshold 1.999900. lt() is strict, so a time exactly on it
        // already counts as reached, just as with the >= in Curve::sample.
        out_ += toFixed(t - KEY_REACH, 6);
        out_ += "),";
    }

    // Keys lo..hi for a curve time that has reached key lo (or any time, when lo is the
    // first key: segment lo then eases from 0 and gives the first value). Each if()
    // evaluates one branch only, so a frame costs O(log n) plus one chain.
    void halves(std::size_t lo, std::size_t hi) {
        if (hi - lo + 1 <= CHAIN_MAX_KEYS) return chain(lo, hi);
        // Key mid goes to both halves: it ends the last segment on the left and starts the first
        // one on the right. With 40 keys, mid is 19 and the halves hold keys 0..19 and 19..39, so
        // no segment is lost between them.
        const std::size_t mid = lo + (hi - lo) / 2;
        openIf(keys_[mid].t);
        halves(lo, mid);
        out_ += ',';
        halves(mid, hi);
        out_ += ')';
    }

    // if(lt(l,t[lo+1]),seg(lo),if(lt(l,t[lo+2]),seg(lo+1),...,v[hi])): written front to
    // back so that building it stays linear.
    void chain(std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            // Segment i applies until key i + 1 is reached, so the threshold tested is that of the
            // later key.
            openIf(keys_[i + 1].t);
            segment(keys_[i], keys_[i + 1]);
            out_ += ',';
        }
        out_ += toFixed(keys_[hi].v, 6);
        // One if() was opened per segment, so three keys need two closing brackets here; the
        // bracket of whole() or halves() is closed by that method.
        out_.append(hi - lo, ')');
    }

    // (<va>+(<vb - va>)*<ease of P>), P = clip((<local>-<ta>)/<span>,0,1)
    void segment(const CurveKey& a, const CurveKey& b) {
        // Hold has no use for the progress, so progress_ may keep the text of an earlier segment
        // in that case.
        if (a.ease != Ease::Hold) {
            // Two keys at one time would divide by zero. The tiny span still prints as 0.000001,
            // and clip() bounds the quotient.
            const double span = b.t - a.t == 0 ? 1e-6 : b.t - a.t;
            // The clip is needed even inside the segment: a key counts as reached up to KEY_REACH
            // early, so at 1.99995 s a key at 2 s would give a slightly negative progress.
            progress_ = "clip((";
            progress_ += local_;
            progress_ += '-';
            progress_ += toFixed(a.t, 6);
            progress_ += ")/";
            progress_ += toFixed(span, 6);
            progress_ += ",0,1)";
        }
        out_ += '(';
        out_ += toFixed(a.v, 6);
        out_ += "+(";
        out_ += toFixed(b.v - a.v, 6);
        out_ += ")*";
        // Has to mirror applyEase case by case, or the exported motion drifts from the sampled
        // one.
        switch (a.ease) {
            case Ease::Hold:
                // A factor of 0 keeps the first key's value until the next key is reached, where
                // the chain jumps to the new value.
                out_ += '0';
                break;
            case Ease::EaseIn:
                out_ += "pow(";
                out_ += progress_;
                out_ += ",2)";
                break;
            case Ease::EaseOut:
                out_ += "(1-pow(1-";
                out_ += progress_;
                out_ += ",2))";
                break;
            case Ease::EaseInOut:
                out_ += "(pow(";
                out_ += progress_;
                out_ += ",2)*(3-2*";
                out_ += progress_;
                out_ += "))";
                break;
            case Ease::Linear:
                out_ += progress_;
                break;
        }
        out_ += ')';
    }

    const std::vector<CurveKey>& keys_;
    std::string_view local_;
    std::string& out_;
    // The progress text of the current segment; ease-in-out writes it twice, and as a member its
    // buffer is reused from segment to segment.
    std::string progress_;
};

}  // namespace

// The length picks the one name that can match, so at most one string comparison is made. Matching
// is exact, including case.
Ease parseEase(const Json& ease) {
    if (!ease.is_string()) return Ease::Linear;
    const std::string_view name = ease.get_ref<const std::string&>();
    // Each name has its own length.
    switch (name.size()) {
        case 4:
            return name == "hold" ? Ease::Hold : Ease::Linear;
        case 7:
            return name == "ease-in" ? Ease::EaseIn : Ease::Linear;
        case 8:
            return name == "ease-out" ? Ease::EaseOut : Ease::Linear;
        case 11:
            return name == "ease-in-out" ? Ease::EaseInOut : Ease::Linear;
        default:
            return Ease::Linear;
    }
}

// Expects p already clamped to [0, 1], as Curve::sample does; outside that range the formulas
// overshoot. For p = 0.25, ease-in gives 0.0625, ease-out 0.4375 and ease-in-out 0.15625.
double applyEase(double p, Ease ease) {
    switch (ease) {
        case Ease::Hold:
            return 0;
        case Ease::EaseIn:
            return p * p;
        case Ease::EaseOut:
            return 1 - (1 - p) * (1 - p);
        case Ease::EaseInOut:
            return p * p * (3 - 2 * p);
        case Ease::Linear:
            break;
    }
    return p;
}

// The result points into the constant table, so it stays valid for the whole run and need not be
// freed.
const AnimProp* AnimPropIndex::find(std::string_view path) const {
    for (const AnimProp& prop : ANIM_PROPS)
        if (prop.path == path) return &prop;
    return nullptr;
}

Curve Curve::read(const Animatable& value, double fallback) {
    Curve curve;
    // Set before anything is parsed, so a list whose rows all prove unusable still samples and
    // compiles as the fallback.
    curve.constant_ = fallback;
    if (value.is_number()) {
        curve.constant_ = finiteNumber(&value).value_or(fallback);
        return curve;
    }
    if (!value.is_array()) return curve;
    curve.keys_.reserve(value.size());
    for (const Json& row : value)
        if (std::optional<CurveKey> key = readKey(row)) curve.keys_.push_back(*key);
    // Rows mostly in order need no sort, so the check comes first. The sort must be stable: of two
    // keys at one time the later row has to stay last, since that is the one sample() takes from
    // that time on.
    if (!std::is_sorted(curve.keys_.begin(), curve.keys_.end(), before))
        std::stable_sort(curve.keys_.begin(), curve.keys_.end(), before);
    return curve;
}

double Curve::sample(double at) const {
    if (keys_.empty()) return constant_;
    // Written so that a NaN time takes the first value.
    if (!(at >= keys_.front().t - KEY_REACH)) return keys_.front().v;
    // Together with the check above, this leaves a time between the first and last thresholds, so
    // the search below finds neither begin() nor end() and both next - 1 and next can be read.
    if (at >= keys_.back().t - KEY_REACH) return keys_.back().v;
    // The first key not yet reached; the one before it starts the segment.
    const auto next =
        std::upper_bound(keys_.begin(), keys_.end(), at,
                         [](double time, const CurveKey& key) { return time < key.t - KEY_REACH; });
    const CurveKey& a = *(next - 1);
    const CurveKey& b = *next;
    const double span = b.t - a.t;
    // The clamp covers a time up to KEY_REACH before a.t, which would give a negative p. For
    // ease-in keys (0, 0) and (10, 100), time 5 gives p = 0.5, eased 0.25, value 25.
    const double p = span > 0 ? std::clamp((at - a.t) / span, 0.0, 1.0) : 0.0;
    return a.v + (b.v - a.v) * applyEase(p, a.ease);
}

std::string Curve::compile(std::string_view timeVar, double offset) const {
    if (keys_.empty()) return toFixed(constant_, 6);
    // A single key holds its value at all times, and CurveWriter expects two or more.
    if (keys_.size() == 1) return toFixed(keys_.front().v, 6);
    std::string local;
    // An offset this small would print as 0.000000, so the bare variable is used. An offset of 2.5
    // on "t" gives "(t-2.500000)".
    if (std::abs(offset) < 1e-9) {
        local = timeVar;
    } else {
        local = "(";
        local += timeVar;
        local += '-';
        local += toFixed(offset, 6);
        local += ')';
    }
    std::string out;
    // An estimate to save regrowth, not a limit: per segment `local` appears once in the threshold
    // and up to twice in the progress.
    out.reserve(keys_.size() * (150 + 3 * local.size()));
    CurveWriter(keys_, local, out).whole();
    return out;
}

// Looks at the JSON type alone: an empty list counts as a value here, although Curve::read gives
// the fallback for it.
bool hasVal(const Animatable& value) {
    return value.is_number() || value.is_array();
}

bool isAnimated(const Animatable& value) {
    return value.is_array();
}

// Parses the whole value on each call; code that samples many frames does better to keep one Curve
// and call sample() on it.
double sampleAnim(const Animatable& value, double at, double fallback) {
    return Curve::read(value, fallback).sample(at);
}

// A fade length of zero or less adds no ramp, which also avoids dividing by zero. With dur 100,
// fin 20 and fout 40, rel 10 gives 0.5 from the fade-in and rel 80 gives 0.5 from the fade-out.
// Where the ramps overlap, the lower one counts; they are not multiplied.
double fadeMul(double rel, double dur, double fin, double fout) {
    double m = 1;
    if (fin > 0) m = std::min(m, std::clamp(rel / fin, 0.0, 1.0));
    if (fout > 0) m = std::min(m, std::clamp((dur - rel) / fout, 0.0, 1.0));
    return m;
}

std::string compileAnim(const Animatable& value, std::string_view timeVar, double offset,
                        double fallback) {
    return Curve::read(value, fallback).compile(timeVar, offset);
}

Json normalizeKeyframes(const Json& rows) {
    // Anything but a list is treated as an empty one.
    Json sorted = rows.is_array() ? rows : Json::array();
    sortRows(sorted);
    Json out = Json::array();
    for (Json& row : sorted) {
        const std::optional<double> t = rowTime(row);
        // Sorting has put equal times side by side, so a look at the last row kept is enough. `t`
        // is tested first because two missing times would compare as equal and untimed rows would
        // swallow one another.
        if (t && !out.empty() && rowTime(out.back()) == t)
            out.back() = std::move(row);
        else
            out.push_back(std::move(row));
    }
    return out;
}

Animatable toKeyframes(const Animatable& value, double t, double fallback) {
    if (isAnimated(value)) return value;
    // A finite number is copied as stored JSON rather than rebuilt from a double.
    const Json v = finiteNumber(&value) ? value : jsonNumber(fallback);
    return Json::array({Json{{"t", jsonNumber(jsRound(t))}, {"v", v}}});
}

// Unlike the editing helpers around it, this samples at the exact t, without rounding.
double toConstant(const Animatable& value, double t, double fallback) {
    return sampleAnim(value, t, fallback);
}

Animatable upsertKeyframe(const Animatable& value, double t, double v,
                          std::optional<std::string> ease) {
    const double at = jsRound(t);
    // A constant becomes one key at this very frame, which the loop then picks up and overwrites:
    // 5 edited to 8 at frame 30 gives the single key {t: 30, v: 8}, and the 5 is gone.
    const Json keys = toKeyframes(value, at);
    Json out = Json::array();
    Json key = Json::object();
    for (const Json& row : keys) {
        // Rounding applies to the argument, not to the rows, so a stored t of 29.6 is not replaced
        // by an edit at 30. Several rows at the frame collapse into one, with the members of the
        // last.
        if (rowTime(row) == at)
            key = row;  // replaced, but its other members (ease among them) stay
        else
            out.push_back(row);
    }
    key["t"] = jsonNumber(at);
    key["v"] = jsonNumber(v);
    if (ease) key["ease"] = std::move(*ease);
    out.push_back(std::move(key));
    // The key was appended after everything else, untimed rows included, so the sort is what puts
    // it in its place.
    sortRows(out);
    return out;
}

Animatable removeKeyframe(const Animatable& value, double t) {
    if (!isAnimated(value)) return value;
    const double at = jsRound(t);
    Json out = Json::array();
    // A row without a time compares unequal to the frame and is therefore kept.
    for (const Json& row : value)
        if (rowTime(row) != at) out.push_back(row);
    // Removing the last usable key gives back the input, so callers can't take a changed curve for
    // granted.
    return hasUsableKey(out) ? out : value;
}

// The pointer leads into `value`, which must outlive it. The loop runs to the end so that the last
// of several keys at the frame wins, the same one Curve::sample uses there.
const Json* keyframeAt(const Animatable& value, double t) {
    if (!isAnimated(value)) return nullptr;
    const double at = jsRound(t);
    const Json* found = nullptr;
    for (const Json& row : value) {
        const std::optional<CurveKey> key = readKey(row);
        if (key && key->t == at) found = &row;
    }
    return found;
}

// Keys are in time order, so the first one past the frame is the nearest: with keys at 0, 30 and
// 60, frame 30 gives 60. A constant has no keys and gives nullopt.
std::optional<double> nextKeyframeTime(const Animatable& value, double t) {
    const double at = jsRound(t);
    const Curve curve = Curve::read(value);
    for (const CurveKey& key : curve.keys())
        if (key.t > at) return key.t;
    return std::nullopt;
}

// Walks the ordered keys backwards, so the first one before the frame is the nearest: with keys at
// 0, 30 and 60, frame 30 gives 0.
std::optional<double> prevKeyframeTime(const Animatable& value, double t) {
    const double at = jsRound(t);
    const Curve curve = Curve::read(value);
    const std::vector<CurveKey>& keys = curve.keys();
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        if (it->t < at) return it->t;
    return std::nullopt;
}

std::vector<double> keyframeTimes(std::span<const Json* const> values) {
    std::vector<double> times;
    for (const Json* value : values) {
        if (value == nullptr) continue;
        const Curve curve = Curve::read(*value);
        for (const CurveKey& key : curve.keys()) times.push_back(key.t);
    }
    // std::unique drops only neighbouring repeats, so the sort must come first. Unusable keys were
    // filtered out by Curve::read, so no NaN can upset the ordering.
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

std::span<const AnimProp> animPropsFor(std::string_view kind) {
    // Both slices below rely on volume being the last entry. A new visual property belongs before
    // it; a second audio one would need both slice sizes changed.
    static_assert(ANIM_PROPS.back().path == "volume");
    const std::span<const AnimProp> all(ANIM_PROPS);
    return kind == "audio" ? all.last(1) : all.first(all.size() - 1);
}

const Json& readAnim(const Json& clip, std::string_view path) {
    // Static, so that the returned reference stays valid. Otherwise the reference leads into
    // `clip`, which must outlive its use.
    static const Json unset;
    const Json* node = &clip;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = path.find('.', start);
        // In "transform.scale" the dot is at 9, so this reads "transform" and then "scale" from
        // 10. On the last step dot is npos, and substr cuts the oversized count at the end of the
        // path.
        node = member(*node, path.substr(start, dot - start));
        if (node == nullptr) return unset;
        if (dot == std::string_view::npos) return *node;
        start = dot + 1;
    }
}

Json writeAnim(const Json& clip, std::string_view path, Animatable value) {
    const std::size_t dot = path.find('.');
    const std::string top(path.substr(0, dot));
    if (dot == std::string_view::npos) return Json{{top, std::move(value)}};

    const Json* current = member(clip, top);
    // Starts from a copy of the stored object, so siblings survive and the clip itself is
    // untouched. Writing 0.3 to transform.position.x over {scale: 2} yields {scale: 2, position:
    // {x: 0.3}} under transform.
    Json merged = current && current->is_object() ? *current : Json::object();
    Json* node = &merged;
    std::size_t start = dot + 1;
    while (true) {
        const std::size_t next = path.find('.', start);
        // operator[] adds a missing step as null, which the is_object test below turns into an
        // object before the walk goes deeper.
        Json& child = (*node)[std::string(path.substr(start, next - start))];
        if (next == std::string_view::npos) {
            child = std::move(value);
            break;
        }
        if (!child.is_object()) child = Json::object();
        node = &child;
        start = next + 1;
    }
    return Json{{top, std::move(merged)}};
}

}  // namespace reelmint
