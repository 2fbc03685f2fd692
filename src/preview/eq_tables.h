// The 8-bit tables the export's eq filter maps its luma and chroma codes through, built the
// way ffmpeg 5.1 builds them (measured code by code on ramps of every luma and chroma value).
// Two paths: with gamma 1 an integer formula whose brightness steps are uneven at small
// values, otherwise a table of the power curve. The values are those the export writes (4
// decimals), held in single precision as the filter holds them.
#pragma once

#include "timeline/render/color_filters.h"

namespace reelmint {

struct EqTables {
    ByteTable luma;
    ByteTable chroma;  // both chroma planes: saturation scales them about 128
};

EqTables eqTables(double brightness, double contrast, double saturation, double gamma);

}  // namespace reelmint
