/*
 * Looks a family up by exact name and converts its font units to ems, with fixed fallbacks for
 * unlisted families.
 */
#include "timeline/render/caption_faces.h"

namespace reelmint {

namespace {

const CaptionFaceMetrics* metricsOf(std::string_view family) {
    for (const CaptionFaceMetrics& face : CAPTION_FACE_METRICS)
        if (face.family == family) return &face;
    return nullptr;
}

}  // namespace

double captionLineHeightEms(std::string_view family) {
    const CaptionFaceMetrics* face = metricsOf(family);
    if (face == nullptr) return FALLBACK_LINE_HEIGHT_EMS;
    return double(face->winAscent + face->winDescent) / face->unitsPerEm;
}

double captionBaselineShiftEms(std::string_view family) {
    const CaptionFaceMetrics* face = metricsOf(family);
    if (face == nullptr) return 0;
    // Poppins gives (700 - 508) / 2000 = 0.096 ems down; Anton's result is negative, which moves
    // the line up.
    return double((face->ascent - face->descent) - (face->winAscent - face->winDescent)) /
           (2.0 * face->unitsPerEm);
}

}  // namespace reelmint
