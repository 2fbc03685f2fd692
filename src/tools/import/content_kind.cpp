/*
 * Decides whether content fits a media kind by one of two routes. Images are matched against
 * signatures in the bytes already read, with no process started. Other kinds go to ffprobe, whose
 * listed stream types are compared with the kind. Both routes end in the same refusal text or in
 * nullopt, and a probe that fails counts as a refusal.
 */
#include "tools/import/content_kind.h"

#include <array>
#include <sstream>
#include <vector>

#include "lib/text.h"

namespace reelmint {

namespace {

// ffprobe refuses input whose demuxer is missing here, so a new container or subtitle format must
// be added before it can be imported.
constexpr const char* FORMAT_WHITELIST =
    "mov,matroska,avi,mp3,wav,aac,flac,ogg,aiff,caf,srt,webvtt";

bool startsWith(std::string_view head, std::string_view tag) {
    return head.substr(0, tag.size()) == tag;
}

// An ISO base media file whose major or compatible brand is a still-image one.
bool isoImageBrand(std::string_view head) {
    static constexpr std::array<std::string_view, 10> BRANDS{
        "avif", "avis", "heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"};
    if (head.size() < 16 || head.substr(4, 4) != "ftyp") return false;
    // The box size is big-endian, and each byte is made unsigned first so that high values don't
    // sign-extend.
    const auto box = std::size_t(static_cast<unsigned char>(head[0])) << 24 |
                     std::size_t(static_cast<unsigned char>(head[1])) << 16 |
                     std::size_t(static_cast<unsigned char>(head[2])) << 8 |
                     std::size_t(static_cast<unsigned char>(head[3]));
    // The scan stays inside both the box and the bytes at hand. A box of 24 checks offsets 8, 16
    // and 20; a stated size below 16 still checks the major brand at 8.
    const std::size_t end = std::min(head.size(), std::max<std::size_t>(box, 16));
    for (std::size_t at = 8; at + 4 <= end; at += 4) {
        if (at == 12) continue;  // the minor version
        for (std::string_view brand : BRANDS) {
            if (head.substr(at, 4) == brand) return true;
        }
    }
    return false;
}

}  // namespace

bool looksLikeImage(std::string_view head) {
    // The TIFF tags need an explicit length because they contain a NUL, at which a plain literal
    // would be cut short. The RIFF container is shared with other formats, so its inner tag is
    // checked too.
    return startsWith(head, "\x89PNG\r\n\x1a\n") || startsWith(head, "\xff\xd8\xff") ||
           startsWith(head, "GIF87a") || startsWith(head, "GIF89a") ||
           (startsWith(head, "RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP") ||
           startsWith(head, "BM") || startsWith(head, std::string_view("II*\0", 4)) ||
           startsWith(head, std::string_view("MM\0*", 4)) || isoImageBrand(head);
}

QCoro::Task<std::optional<std::string>> contentMismatch(std::shared_ptr<CommandRunner> runner,
                                                        ResolvedPath file, QByteArray head,
                                                        MediaKind kind, std::string filename) {
    const std::string refusal = "'" + filename + "' is not a readable " +
                                std::string(mediaKindName(kind)) +
                                " file — its content doesn't match its name.";
    if (kind == MediaKind::Image) {
        if (looksLikeImage(std::string_view(head.data(), head.size()))) co_return std::nullopt;
        co_return refusal;
    }
    // The output is reduced to one bare stream type per line, which the loop below relies on.
    std::vector<std::string> args{"-v",
                                  "error",
                                  "-protocol_whitelist",
                                  "file",
                                  "-format_whitelist",
                                  FORMAT_WHITELIST,
                                  "-show_entries",
                                  "stream=codec_type",
                                  "-of",
                                  "csv=p=0",
                                  programFileArgument(file)};
    const CommandResult result = co_await runner->run("ffprobe", std::move(args));
    if (result.code != 0) co_return refusal;
    std::istringstream lines(result.stdout);
    for (std::string line; std::getline(lines, line);) {
        const std::string type(jsTrim(line));
        // A video name is also satisfied by an audio stream alone, while an audio file needs an
        // audio stream and a subtitle file a subtitle stream. One fitting stream is enough,
        // whatever the others are.
        const bool fits = kind == MediaKind::Video   ? type == "video" || type == "audio"
                          : kind == MediaKind::Audio ? type == "audio"
                                                     : type == "subtitle";
        if (fits) co_return std::nullopt;
    }
    // Reached when ffprobe succeeds but lists no stream that fits, including when it lists none.
    co_return refusal;
}

}  // namespace reelmint
