#include "api/sse.h"

#include <stdexcept>

#include "lib/paths.h"
#include "lib/text.h"

namespace reelmint {
namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// jsTrim for a field value that may be megabytes long: the start is cheap to trim, and the
// end usually closes with a printable ASCII byte, which needs no walk through the text.
std::string_view trimValue(std::string_view value) {
    value = jsTrimStart(value);
    if (value.empty()) return value;
    const auto last = static_cast<unsigned char>(value.back());
    if (last > 0x20 && last < 0x7F) return value;
    return jsTrimEnd(value);
}

}  // namespace

SSEDecoder::SSEDecoder(std::size_t maxEventBytes) : maxEventBytes_(maxEventBytes) {}

void SSEDecoder::checkSize() const {
    if (pending_.size() + data_.size() > maxEventBytes_)
        throw std::length_error("a server-sent event exceeds " + std::to_string(maxEventBytes_) +
                                " bytes");
}

void SSEDecoder::feed(std::string_view chunk, const SSEHandler& onEvent) {
    if (atStart_) {
        // A decoder drops the byte-order mark that opens a stream; it may arrive split.
        // Until it is settled, pending_ holds only the mark's first bytes.
        const std::string_view take = chunk.substr(0, BOM.size() - pending_.size());
        const std::string head = pending_ + std::string(take);
        if (!startsWith(BOM, head)) {
            atStart_ = false;
        } else if (head.size() < BOM.size()) {
            pending_ = head;
            return;
        } else {
            atStart_ = false;
            pending_.clear();
            chunk.remove_prefix(take.size());
        }
    }
    // Lines that end inside this chunk are taken straight from it; only the unfinished
    // tail is copied, so a long line is scanned once however it is chunked.
    std::size_t from = 0;
    for (;;) {
        const std::size_t lf = chunk.find('\n', from);
        if (lf == std::string_view::npos) break;
        std::string_view line = chunk.substr(from, lf - from);
        if (!pending_.empty()) {
            pending_.append(line);
            std::string whole = std::move(pending_);
            pending_.clear();
            takeLine(whole, onEvent);
        } else {
            takeLine(line, onEvent);
        }
        from = lf + 1;
    }
    pending_.append(chunk.substr(from));
    checkSize();
}

void SSEDecoder::finish(const SSEHandler& onEvent) {
    if (!pending_.empty()) {
        std::string last = std::move(pending_);
        pending_.clear();
        takeLine(last, onEvent);
    }
    dispatch(onEvent);
}

void SSEDecoder::takeLine(std::string_view raw, const SSEHandler& onEvent) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.empty()) {
        dispatch(onEvent);
        return;
    }
    if (raw.front() == ':') return;
    if (startsWith(raw, "event:")) {
        event_ = toValidUtf8(trimValue(raw.substr(6)));
        return;
    }
    if (startsWith(raw, "data:")) {
        // Kept as bytes: the JSON reader checks the encoding itself, and only data that is
        // not JSON is repaired into text.
        if (hasData_) data_.push_back('\n');
        data_.append(trimValue(raw.substr(5)));
        hasData_ = true;
        checkSize();
    }
    // Any other field (id:, retry:) is of no use to this client.
}

void SSEDecoder::dispatch(const SSEHandler& onEvent) {
    if (!hasData_) return;
    SSEMessage message;
    message.event = std::move(event_);
    std::optional<Json> parsed = parseJson(data_);
    if (parsed) {
        message.data = std::move(*parsed);
    } else {
        // Decoded text has every invalid byte replaced before anything reads it.
        std::string text = toValidUtf8(data_);
        if (text != data_) parsed = parseJson(text);
        message.data = parsed ? std::move(*parsed) : Json(std::move(text));
    }
    event_ = "message";
    data_.clear();
    hasData_ = false;
    onEvent(std::move(message));
}

QCoro::Task<void> readSSE(FetchResponsePtr body, SSEHandler onEvent) {
    SSEDecoder decoder;
    for (;;) {
        std::optional<QByteArray> chunk = co_await body->read();
        if (!chunk) break;
        decoder.feed(std::string_view(chunk->constData(), size_t(chunk->size())), onEvent);
    }
    decoder.finish(onEvent);
}

}  // namespace reelmint
